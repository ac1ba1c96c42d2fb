// CBPWaitBtn: a push button (CBPPushBtn) that can show a busy animation: the frame images
// given at construction turn every 100 ms left of the waiting text while StartWaiting is in
// force. Built as CBPWaitBtn(frames, text, waitingText, parent, keepWidth). Decided here:
//  - setWaitingText(text, waitingText) sets the normal text and the text shown while waiting
//    (an empty waiting text keeps the normal text while waiting);
//  - keepWidth: the button's minimum width fits the wider of both texts (plus the animation),
//    so it does not jump when waiting starts;
//  - a waiting button is disabled (no clicks) and shows the normal look again on StopWaiting.
// GUI thread only.
#pragma once

#include <QStringList>
#include <QTimer>
#include <QVector>

#include "CBPPushBtn.h"

class WIDGETKIT_EXPORT CBPWaitBtn : public CBPPushBtn {
    Q_OBJECT
public:
    CBPWaitBtn(const QStringList& frames, const QString& text, const QString& waitingText = QString(),
               QWidget* parent = nullptr, bool keepWidth = true);

    void setWaitingText(const QString& text, const QString& waitingText);
    void StartWaiting();
    void StopWaiting();
    bool IsWaiting() const { return m_waiting; }
    int GetFrameIndex() const { return m_frame; }
    int GetFrameCount() const { return m_frames.size(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void UpdateWidth();

    QVector<QPixmap> m_frames;
    QString m_text;
    QString m_waitingText;
    bool m_keepWidth;
    bool m_waiting = false;
    int m_frame = 0;
    QTimer m_timer;
};
