// CBPImageButton: a button drawn only by its state images (normal, hover, pressed, disabled),
// given as four files or as one strip of `frames` equal frames (a strip of fewer than four
// frames shows frame 0 for the states it lacks). Its size is fixed to the image's. A left
// press shows the pressed image; releasing the mouse over the button emits
// btn_released(id); releasing elsewhere cancels. GUI thread only.
#pragma once

#include <QPixmap>
#include <QVector>
#include <QWidget>

#include "WidgetKitExport.h"

class WIDGETKIT_EXPORT CBPImageButton : public QWidget {
    Q_OBJECT
public:
    CBPImageButton(const QString& normal, const QString& hover, const QString& pressed, const QString& disabled, int id,
                   QWidget* parent = nullptr);
    CBPImageButton(const QString& strip, int frames, int id, QWidget* parent = nullptr);

    int GetId() const { return m_id; }
    // The current state (0 normal, 1 hover, 2 pressed, 3 disabled) and its image.
    int GetState() const;
    QPixmap GetStatePixmap(int state) const;
    QPixmap CurrentPixmap() const { return GetStatePixmap(GetState()); }
    QSize sizeHint() const override;

signals:
    void btn_released(int id);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void FixSize();

    QVector<QPixmap> m_images;
    int m_id;
    bool m_hover = false;
    bool m_pressed = false;
};
