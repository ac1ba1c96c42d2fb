// CSurfaceScanner: the surface test's worker. It reads every sector of a range of a disk of the
// disk table (the disk's image opened read-only through the disk layer) in blocks of 1 MiB;
// a block that cannot be read whole is read again sector by sector, and every sector that
// fails is an unreadable sector. It never writes. Progress and unreadable sectors reach the
// window through queued signals; Stop asks it to end before its next block. Owned by the
// surface-test window, which starts it, stops it and waits for it before it goes.
#pragma once

#include <QThread>
#include <QVector>

#include <atomic>
#include <cstdint>

namespace panelhost {

class CSurfaceScanner : public QThread {
    Q_OBJECT
public:
    // A run of unreadable sectors: the first and how many.
    struct BadRun {
        int64_t first = 0;
        int64_t count = 0;
    };
    // firstSector and sectors in the disk's sectors.
    CSurfaceScanner(int diskNumber, int64_t firstSector, int64_t sectors, QObject* parent = nullptr);
    ~CSurfaceScanner() override;

    void Stop() { m_stop = true; }
    // After the run: whether every sector was tried, whether the disk could be opened, and
    // the unreadable runs in sector order.
    bool Completed() const { return m_completed; }
    bool Opened() const { return m_opened; }
    QVector<BadRun> BadRuns() const { return m_bad; }

signals:
    // Sectors tried so far (relative to the range's first sector).
    void sigProgress(qint64 done);
    // Unreadable sectors found, in disk sectors.
    void sigUnreadable(qint64 first, qint64 count);

protected:
    void run() override;

private:
    void Note(int64_t first, int64_t count);

    const int m_diskNumber;
    const int64_t m_first;
    const int64_t m_sectors;
    std::atomic<bool> m_stop{false};
    bool m_completed = false;
    bool m_opened = false;
    QVector<BadRun> m_bad;
};

}  // namespace panelhost
