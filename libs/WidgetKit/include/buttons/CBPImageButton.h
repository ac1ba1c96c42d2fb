// CBPImageButton: a button drawn only by its state images (normal, hover, pressed, disabled),
// given as four files or as one strip of `frames` equal frames (a strip of fewer than four
// frames shows frame 0 for the states it lacks; a missing state image shows the normal one).
// Its size is fixed to the image's. The state is the state widget's (CBPStateWidget, whose
// colours it does not paint); a left press shows the pressed image, and releasing the mouse
// over the button emits btn_released(id); releasing elsewhere cancels. GUI thread only.
#pragma once

#include <QPixmap>
#include <QVector>

#include "CBPStateWidget.h"

class WIDGETKIT_EXPORT CBPImageButton : public CBPStateWidget {
    Q_OBJECT
public:
    CBPImageButton(const QString& normal, const QString& hover, const QString& pressed, const QString& disabled, int id,
                   QWidget* parent = nullptr);
    CBPImageButton(const QString& strip, int frames, int id, QWidget* parent = nullptr);

    int GetId() const { return m_id; }
    QPixmap GetStatePixmap(int state) const;
    QPixmap CurrentPixmap() const { return GetStatePixmap(GetState()); }
    QSize sizeHint() const override;

signals:
    void btn_released(int id);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void FixSize();

    QVector<QPixmap> m_images;
    int m_id;
};
