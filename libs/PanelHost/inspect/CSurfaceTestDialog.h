// CSurfaceTestDialog: the surface test's window (on the operation frame). It reads every sector
// of a disk or partition on its worker (CSurfaceScanner) from the moment Start is called and
// shows the map of the range (CSurfaceMap), a progress bar, what has been read of how much, and
// the unreadable sectors found. Its one button reads "Stop" while the test runs (pressing it
// asks the worker to stop and keeps the window) and "Close" afterwards; closing the window
// stops the test and waits for its worker. It never writes. Object names: "surface_progress",
// "surface_status", "surface_unreadable", "surface_map"; the window's property "finished" turns
// true when the test has ended. GUI thread only.
#pragma once

#include <QPointer>

#include "COperationDialog.h"
#include "CSurfaceScanner.h"

class QProgressBar;
class QLabel;

namespace panelhost {

class CSurfaceMap;

class CSurfaceTestDialog : public COperationDialog {
    Q_OBJECT
public:
    // The range of disk `diskNumber`: firstSector and sectors in the disk's sectors.
    CSurfaceTestDialog(QWidget* parent, IManagerItem* target, int diskNumber, int64_t firstSector, int64_t sectors,
                       unsigned sectorSize);
    ~CSurfaceTestDialog() override;

    void Start();
    bool IsRunning() const { return m_scanner && m_scanner->isRunning(); }
    bool HasFinished() const { return m_finished; }
    // The unreadable sectors found (disk sectors), as the window lists them.
    QVector<CSurfaceScanner::BadRun> Unreadable() const { return m_bad; }
    CSurfaceMap* Map() const { return m_map; }
    QString StatusText() const;

protected:
    bool proceedBtnClicked(int id) override;
    void done(int result) override;

private:
    void OnProgress(qint64 done);
    void OnUnreadable(qint64 first, qint64 count);
    void OnFinished();
    void ShowStatus();

    const int m_diskNumber;
    const int64_t m_first;
    const int64_t m_sectors;
    const unsigned m_sectorSize;
    int64_t m_done = 0;
    int64_t m_unreadableSectors = 0;
    bool m_finished = false;
    bool m_stopped = false;
    QVector<CSurfaceScanner::BadRun> m_bad;
    CSurfaceScanner* m_scanner = nullptr;
    CSurfaceMap* m_map;
    QProgressBar* m_progress;
    QLabel* m_status;
    QLabel* m_unreadable;
};

}  // namespace panelhost
