// CTaskAnimatedItem: the first stage of the add-operation animation: a blue disc over the
// place where the operation's dialog stood shrinks to the application logo. A frameless,
// translucent, parentless tool window; its owner (the animation chain) deletes it. GUI thread.
#pragma once

#include <QRect>
#include <QTimer>
#include <QWidget>

class CTaskAnimatedItem : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLogoSize = 50;

    explicit CTaskAnimatedItem(QWidget* parent = nullptr);

    // Makes the disc a square around the widget's centre, grown by 100 px on every side,
    // and starts shrinking it every 2 ms; shows the widget application-modal.
    void Start();
    QRect DiscRect() const { return m_disc; }
    int ShrinkStep() const { return m_step; }

signals:
    void sigAniFinished();

public slots:
    void slotTimeOut();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer m_timer;
    QRect m_disc;
    int m_step = 0;
};
