/*
 * Carries out a copy plan chunk by chunk, in plan order. Run turns the resume point into a place
 * in the plan and hands each chunk to CopyRange, which splits it into stretches of data and holes
 * for CopyData and ClearRange. The first failure ends the run and is passed up unchanged. Extents
 * are offsets within the file system; the source and target offsets are added only where a disk is
 * touched.
 */
#include "CRangeCopier.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace copyengine {

namespace {
// 8 MiB, the size of the copy buffer and also the most that is copied between two looks at the
// stop flags.
constexpr int64_t kChunkBytes = 8 << 20;
// Each checkpoint flushes the target and rewrites the job's record (three flushes): spaced by
// bytes alone, a clone waits on a few of them per GiB whatever the disk's speed.
constexpr int64_t kCheckpointBytes = 256ll << 20;
std::atomic<int64_t> g_checkpointBytes{kCheckpointBytes};
std::atomic<int> g_checkpointMs{-1};  // -1: no time limit
}  // namespace

// The spacing is shared by all copiers of the process and read after each chunk, so a change also
// reaches a run under way. Values out of range bring back the default.
void CRangeCopier::SetCheckpointSpacing(int64_t bytes, int milliseconds) {
    g_checkpointBytes = bytes > 0 ? bytes : kCheckpointBytes;
    g_checkpointMs = milliseconds >= 0 ? milliseconds : -1;
}

CRangeCopier::CRangeCopier(const CDiskImage& source, int64_t sourceOffset, const CDiskImage& target,
                           int64_t targetOffset)
    : m_source(source), m_target(target), m_sourceOffset(sourceOffset), m_targetOffset(targetOffset) {}

bool CRangeCopier::ClearHead(int64_t bytes) { return ClearRange(0, bytes) == kDone; }

// `done` counts bytes of the plan, not a disk offset. With extents of 10 and 20 MiB and done at 14
// MiB, the first extent is passed over and the second starts 4 MiB in.
CRangeCopier::Result CRangeCopier::Run(const std::vector<ByteExtent>& plan, int64_t done, const Checkpoint& checkpoint,
                                       const Progress& progress) {
    int64_t total = 0;
    for (const ByteExtent& e : plan) total += e.length;
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastSave = Clock::now();
    int64_t savedAt = done;
    int64_t position = 0;  // plan bytes before the current extent
    auto save = [&](int64_t at) {
        // The flush must come before the callback: a recorded point that outran the disk would
        // make a resumed copy skip bytes that were lost.
        if (!m_target.Sync()) return false;
        if (checkpoint) checkpoint(at);
        savedAt = at;
        lastSave = Clock::now();
        return true;
    };
    for (const ByteExtent& e : plan) {
        for (int64_t in = std::max<int64_t>(done - position, 0); in < e.length;) {
            if (m_stop || (m_externalStop && *m_externalStop)) {
                // Stopping saves the exact place, so a resumed run repeats nothing.
                if (!save(position + in)) return kWriteFailed;
                return kStopped;
            }
            const int64_t n = std::min(kChunkBytes, e.length - in);
            const Result r = CopyRange(e.offset + in, n);
            // No checkpoint is taken on a failure; the last recorded point stays valid because
            // everything before it was flushed.
            if (r != kDone) return r;
            in += n;
            const int64_t now = position + in;
            if (progress) progress(now, total);
            // Without a callback nobody records a point: the run flushes once, at its end.
            if (!checkpoint) continue;
            const int limitMs = g_checkpointMs;
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastSave);
            if (now - savedAt >= g_checkpointBytes || (limitMs >= 0 && elapsed.count() >= limitMs)) {
                if (!save(now)) return kWriteFailed;
            }
        }
        position += e.length;
    }
    // Also reached with an empty plan or one already finished, so kDone always means that the
    // target was flushed.
    if (!save(total)) return kWriteFailed;
    return kDone;
}

CRangeCopier::Result CRangeCopier::CopyRange(int64_t offset, int64_t length) {
    for (int64_t at = offset, end = offset + length; at < end;) {
        bool hole = false;
        // StretchEnd works in offsets of the source disk; taking m_sourceOffset off again gives an
        // offset in the file system. A block device is one stretch of data.
        const int64_t stretch =
            m_source.IsImageFile()
                ? StretchEnd(m_source, m_sourceOffset + at, m_sourceOffset + end, &hole) - m_sourceOffset
                : end;
        const Result r = hole ? ClearRange(at, stretch - at) : CopyData(at, stretch - at);
        if (r != kDone) return r;
        at = stretch;
    }
    return kDone;
}

CRangeCopier::Result CRangeCopier::CopyData(int64_t offset, int64_t length) {
    // Allocated at the first data and kept for later chunks; the alignment lets WriteAt write it
    // without a copy.
    if (!m_buffer) {
        void* buffer = nullptr;
        if (::posix_memalign(&buffer, CDiskImage::kDirectAlignment, size_t(kChunkBytes)) != 0) return kReadFailed;
        m_buffer.reset(static_cast<uint8_t*>(buffer));
    }
    for (int64_t at = 0; at < length;) {
        const size_t n = size_t(std::min<int64_t>(length - at, kChunkBytes));
        if (!m_source.ReadAt(m_sourceOffset + offset + at, m_buffer.get(), n)) return kReadFailed;
        if (!m_target.WriteAt(m_targetOffset + offset + at, m_buffer.get(), n)) return kWriteFailed;
        at += int64_t(n);
        m_written += int64_t(n);
    }
    return kDone;
}

CRangeCopier::Result CRangeCopier::ClearRange(int64_t offset, int64_t length) {
    const int64_t start = m_targetOffset + offset;
    if (m_target.IsImageFile()) {
        if (IsHole(m_target, start, length)) return kDone;
        // KEEP_SIZE leaves the image's length alone. If the file system cannot punch holes, the
        // zeros are written out below.
        if (::fallocate(m_target.Fd(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, start, length) == 0) return kDone;
    }
    // One block of zeros, at most 8 MiB, is written over and over, so a long range needs no more
    // memory.
    const size_t zeroBytes = size_t(std::min<int64_t>(length, kChunkBytes));
    std::unique_ptr<void, void (*)(void*)> zeros(nullptr, &std::free);
    void* block = nullptr;
    if (::posix_memalign(&block, CDiskImage::kDirectAlignment, zeroBytes) != 0) return kWriteFailed;
    zeros.reset(block);
    std::memset(block, 0, zeroBytes);
    for (int64_t at = 0; at < length;) {
        const size_t n = size_t(std::min<int64_t>(length - at, int64_t(zeroBytes)));
        if (!m_target.WriteAt(start + at, block, n)) return kWriteFailed;
        at += int64_t(n);
        m_written += int64_t(n);
    }
    return kDone;
}

bool CRangeCopier::IsHole(const CDiskImage& disk, int64_t offset, int64_t length) {
    bool hole = false;
    // Both tests are needed: a stretch of data can also reach the end, and a hole may stop short
    // of it.
    return StretchEnd(disk, offset, offset + length, &hole) == offset + length && hole;
}

int64_t CRangeCopier::StretchEnd(const CDiskImage& disk, int64_t offset, int64_t limit, bool* hole) {
    const off_t data = ::lseek(disk.Fd(), offset, SEEK_DATA);
    if (data < 0) {
        // Past the last data (ENXIO): a hole to the end; anything else: treat as data.
        *hole = errno == ENXIO;
        return limit;
    }
    // The next data lies further on, so the hole ends there or at the limit: from 0 with data at 3
    // MiB and a limit of 8 MiB, the result is 3 MiB.
    if (data > offset) {
        *hole = true;
        return std::min<int64_t>(data, limit);
    }
    *hole = false;
    const off_t end = ::lseek(disk.Fd(), offset, SEEK_HOLE);
    return end > offset ? std::min<int64_t>(end, limit) : limit;
}

}  // namespace copyengine
