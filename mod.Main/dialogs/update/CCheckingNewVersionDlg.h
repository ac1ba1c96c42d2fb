// CCheckingNewVersionDlg: a small window that reads "<product> is checking for the latest
// version" with dots that cycle 0, 1, 2, 3 every 200 ms, runs a manual update check right
// after it is shown and then closes itself with result 0. No menu opens it. GUI thread.
#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>

class CBPLabel;

class CCheckingNewVersionDlg : public QDialog {
    Q_OBJECT
public:
    explicit CCheckingNewVersionDlg(QWidget* parent);
    CBPLabel* Label() const { return m_label; }

public slots:
    void slotInitialize();
    void slotUpdateText();

private:
    CBPLabel* m_label = nullptr;
    QTimer m_timer;
    int m_dots = 0;
    QString m_baseText;
};
