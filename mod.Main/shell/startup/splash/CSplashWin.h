// CSplashWin: the frameless start-up window shown while the device model is built (the wait
// object of the start-up executer). Shows the background image, the product logo and name,
// "Launching, please wait" with a dot cycle (one step every 300 ms: no dot, one, two, three)
// and the loading animation. Made, shown and destroyed by ShowSplashDlg on the UI thread.
//
// Without its background image the window keeps a size of 560 x 360; other missing images
// leave their labels empty.
#pragma once

#include <QStringList>
#include <QTimer>
#include <QWidget>

#include "CBPSyncObj.h"

class QLabel;
class QMovie;

class CSplashWin : public QWidget, public CBPSyncObj {
    Q_OBJECT
public:
    CSplashWin(QWidget* parent, Qt::WindowFlags flags);
    ~CSplashWin() override;

    // The label that shows the text and the dots (tests read it).
    QLabel* DotLabel() const { return m_dotLabel; }
    // One step of the dot cycle (the timer's slot).
    void slotTimeout();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString BaseText() const;

    QTimer m_dotTimer;
    QLabel* m_dotLabel = nullptr;
    QMovie* m_movie = nullptr;
    QStringList m_dotTexts;
};
