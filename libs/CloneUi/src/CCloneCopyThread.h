// CCloneCopyThread: the clone progress page's worker. It copies stretches of sectors from a
// source item to a target item (disks or partitions of the device model, through their sector
// access), from a resume point on, in chunks: each chunk is read from both sides, written to
// the target only where it differs, read back and compared, and only then counted as copied.
// Progress is reported by queued signal and saved to the clone task at most every few seconds
// and at the end, so that a stopped or interrupted copy resumes at a checked point.
// Stopping is cooperative (Stop, then the copy ends after the chunk in hand). The items are
// held (referenced) for the thread's life; the page owns the thread and deletes it only once it
// has ended (a page that goes away first hands it to its own finished signal).
#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "MomObject.h"

struct IManagerItem;

class CCloneCopyThread : public QThread {
    Q_OBJECT
public:
    enum Result { kDone = 0, kStopped = 1, kReadFailed = 2, kWriteFailed = 3, kCheckFailed = 4 };

    // One stretch: count sectors from sourceStart of the source to targetStart of the target.
    struct Stretch {
        int64_t sourceStart = 0;
        int64_t targetStart = 0;
        int64_t count = 0;
    };
    // Saves the resume point (sectors copied and checked); called on the worker thread.
    using ProgressSaver = std::function<void(int64_t copied)>;

    CCloneCopyThread(IManagerItem* source, IManagerItem* target, std::vector<Stretch> stretches, int64_t copied,
                     ProgressSaver saver);
    ~CCloneCopyThread() override;

    int64_t TotalSectors() const { return m_total; }
    // Asks the copy to end after the chunk in hand.
    void Stop() { m_stop = true; }
    // After the thread ended: how it ended, the sectors copied and checked, and where it failed.
    int GetResult() const { return m_result; }
    int64_t GetCopied() const { return m_copied; }
    int64_t GetFailedSector() const { return m_failedSector; }

    // Sectors per chunk (bytes per chunk / sector size, at least 1); tests make it small.
    static void SetChunkBytes(unsigned bytes);
    // Test seam: called on the worker after each chunk with the sectors copied so far (null
    // removes it).
    using ChunkHook = std::function<void(int64_t copied)>;
    static void SetChunkHookForTests(ChunkHook hook);

signals:
    void sigProgress(qint64 copied, qint64 total);

protected:
    void run() override;

private:
    int CopyChunk(IStorageDevice* source, IStorageDevice* target, int64_t sourceSector, int64_t targetSector,
                  unsigned count, unsigned sectorSize);

    CMomPtr<IManagerItem> m_source;
    CMomPtr<IManagerItem> m_target;
    std::vector<Stretch> m_stretches;
    int64_t m_total = 0;
    int64_t m_copied = 0;
    ProgressSaver m_saver;
    std::atomic<bool> m_stop{false};
    int m_result = kDone;
    int64_t m_failedSector = -1;
    std::vector<uint8_t> m_sourceBuffer;
    std::vector<uint8_t> m_targetBuffer;
};
