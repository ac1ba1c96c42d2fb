// CTaskAnimatedPendingItem: the last stage of the add-operation animation: a light-blue
// ripple spreading over the apply button. A frameless, translucent, parentless tool window
// laid over the button; its owner (the animation chain) deletes it. GUI thread.
#pragma once

#include <QRect>
#include <QTimer>
#include <QWidget>

class CTaskAnimatedPendingItem : public QWidget {
    Q_OBJECT
public:
    explicit CTaskAnimatedPendingItem(QWidget* parent = nullptr);

    // Starts the ripple at the widget's centre, growing 5 px per side every 11 ms until it
    // is 100 px wider than the widget; shows the widget application-modal.
    void Start();
    QRect RippleRect() const { return m_ripple; }

signals:
    void sigAniFinished();

public slots:
    void slotTimeOut();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer m_timer;
    QRect m_ripple;
};
