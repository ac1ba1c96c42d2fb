/*
 * Copies sectors between two storage devices on a worker thread, treating the list of stretches as
 * one continuous run, so that a single sector count serves as progress and as resume point. The
 * constructor adds up the total and fits the resume point into it; run then walks the stretches
 * and hands each chunk to CopyChunk, whose result decides whether the walk goes on. Both share two
 * buffers that run sizes once. The chunk size and the test hook are process-wide. Results are to
 * be read after the thread has ended.
 */
#include "CCloneCopyThread.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "DeviceModel.h"
#include "LogWriter.h"

namespace {

// Atomic because it may be set while a copy runs; run reads it once at its start, so a change
// applies to the next copy.
std::atomic<unsigned> g_chunkBytes{4u << 20};
std::mutex g_hookLock;
CCloneCopyThread::ChunkHook g_chunkHook;
// The resume point is saved at most this often (and at the end).
constexpr qint64 kSaveIntervalMs = 2000;

}  // namespace

void CCloneCopyThread::SetChunkBytes(unsigned bytes) { g_chunkBytes = bytes ? bytes : (4u << 20); }

void CCloneCopyThread::SetChunkHookForTests(ChunkHook hook) {
    std::lock_guard<std::mutex> hold(g_hookLock);
    g_chunkHook = std::move(hook);
}

CCloneCopyThread::CCloneCopyThread(IManagerItem* source, IManagerItem* target, std::vector<Stretch> stretches,
                                   int64_t copied, ProgressSaver saver)
    : m_source(source), m_target(target), m_stretches(std::move(stretches)), m_saver(std::move(saver)) {
    for (const Stretch& stretch : m_stretches) m_total += std::max<int64_t>(stretch.count, 0);
    // A saved count above the total becomes the total: nothing is left to copy and the run ends as
    // kDone.
    m_copied = std::clamp<int64_t>(copied, 0, m_total);
}

// Waits for the chunk in hand to end, since run uses the members and a QThread must not be
// destroyed while running.
CCloneCopyThread::~CCloneCopyThread() {
    Stop();
    wait();
}

void CCloneCopyThread::run() {
    auto* source = m_source ? InterfaceCast<IStorageDevice>(m_source.Get()) : nullptr;
    auto* target = m_target ? InterfaceCast<IStorageDevice>(m_target.Get()) : nullptr;
    const unsigned sectorSize = source ? source->GetSectorSize() : 0;
    // One sector count is applied to both sides, so the sector sizes must match. This early exit
    // reports kReadFailed and saves nothing.
    if (!source || !target || sectorSize == 0 || target->GetSectorSize() != sectorSize) {
        m_result = kReadFailed;
        return;
    }
    // The default 4194304 bytes with 512-byte sectors make 8192 sectors a chunk.
    const unsigned chunk = std::max(1u, g_chunkBytes.load() / sectorSize);
    m_sourceBuffer.resize(size_t(chunk) * sectorSize);
    m_targetBuffer.resize(size_t(chunk) * sectorSize);
    CLogWriter::Log("Clone: copying %lld sectors from sector %lld on", static_cast<long long>(m_total - m_copied),
                    static_cast<long long>(m_copied));

    QElapsedTimer sinceSave;
    sinceSave.start();
    int64_t saved = m_copied;
    int64_t before = 0;  // sectors of the stretches already passed
    m_result = kDone;
    for (const Stretch& stretch : m_stretches) {
        if (m_result != kDone) break;
        // Turns the overall count into a place in this stretch. With stretches of 100 and 50
        // sectors and 120 copied, the first starts at 120 and is passed over; the second starts at
        // 120 - 100 = 20.
        for (int64_t done = std::max<int64_t>(m_copied - before, 0); done < stretch.count;) {
            if (m_stop) {
                m_result = kStopped;
                break;
            }
            const auto count = static_cast<unsigned>(std::min<int64_t>(chunk, stretch.count - done));
            m_result =
                CopyChunk(source, target, stretch.sourceStart + done, stretch.targetStart + done, count, sectorSize);
            if (m_result != kDone) break;
            done += count;
            // Moves on only after CopyChunk succeeded, so a failed chunk is never part of a saved
            // resume point.
            m_copied = before + done;
            emit sigProgress(m_copied, m_total);
            ChunkHook hook;
            {
                std::lock_guard<std::mutex> hold(g_hookLock);
                // The hook is copied under the lock and called outside it, so it may replace
                // itself without a deadlock.
                hook = g_chunkHook;
            }
            if (hook) hook(m_copied);
            if (m_saver && sinceSave.elapsed() >= kSaveIntervalMs) {
                m_saver(m_copied);
                saved = m_copied;
                sinceSave.restart();
            }
        }
        before += stretch.count;
    }
    // Also reached after a stop or a failed chunk; skipped if the last count is already saved.
    if (m_saver && saved != m_copied) m_saver(m_copied);
    CLogWriter::Log("Clone: ended with %d after %lld of %lld sectors", m_result, static_cast<long long>(m_copied),
                    static_cast<long long>(m_total));
}

int CCloneCopyThread::CopyChunk(IStorageDevice* source, IStorageDevice* target, int64_t sourceSector,
                                int64_t targetSector, unsigned count, unsigned sectorSize) {
    const size_t bytes = size_t(count) * sectorSize;
    if (source->ReadSectors(m_sourceBuffer.data(), sourceSector, count) != count) {
        m_failedSector = sourceSector;
        return kReadFailed;
    }
    if (target->ReadSectors(m_targetBuffer.data(), targetSector, count) != count) {
        m_failedSector = targetSector;
        return kReadFailed;
    }
    // Equal data needs no write, and the target has just been read, so the chunk already counts as
    // checked. On a resumed copy this passes over chunks written but not yet recorded.
    if (std::memcmp(m_sourceBuffer.data(), m_targetBuffer.data(), bytes) == 0) return kDone;
    if (target->WriteSectors(m_sourceBuffer.data(), targetSector, count) != count) {
        m_failedSector = targetSector;
        return kWriteFailed;
    }
    // Reads into the target buffer again, so the comparison is with what the target now returns.
    if (target->ReadSectors(m_targetBuffer.data(), targetSector, count) != count ||
        std::memcmp(m_sourceBuffer.data(), m_targetBuffer.data(), bytes) != 0) {
        m_failedSector = targetSector;
        return kCheckFailed;
    }
    return kDone;
}
