// CRangeCopier: writes the ranges of a copy plan from a file system's place on one disk to
// its new place on another (or the same) disk, from a resume point on. Data is read in large
// chunks and written past the page cache (CDiskImage::WriteAt); a range that is a hole in the
// source image is not read: it stays a hole in the target when it already is
// one, is punched out of an image target otherwise, and written as zeros to a device. At
// each checkpoint (every 256 MiB of the plan by default, and at the end) the target is
// flushed before the checkpoint callback hears how far the copy got, so that a point the
// callback recorded is always on the disk; a run without a callback flushes once, at its end.
// Stop asks the run to end at the next chunk.
// Run blocks on the calling thread; Stop may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "CDiskImage.h"
#include "UsedMap.h"

namespace copyengine {

class CRangeCopier {
public:
    enum Result { kDone = 0, kStopped, kReadFailed, kWriteFailed };

    // Bytes of the plan written and flushed so far.
    using Checkpoint = std::function<void(int64_t done)>;
    // Bytes written so far, of the plan's total.
    using Progress = std::function<void(int64_t done, int64_t total)>;

    CRangeCopier(const CDiskImage& source, int64_t sourceOffset, const CDiskImage& target, int64_t targetOffset);

    // Clears the target's first `bytes` (the head a probe looks at) before a copy starts.
    bool ClearHead(int64_t bytes);
    // Writes the plan from byte `done` of it on.
    Result Run(const std::vector<ByteExtent>& plan, int64_t done, const Checkpoint& checkpoint,
               const Progress& progress);
    void Stop() { m_stop = true; }
    // A flag of the caller's that stops the run as Stop does (it must outlive the run).
    void StopWhen(const std::atomic<bool>* flag) { m_externalStop = flag; }
    // Bytes actually handed to the target (zero ranges left as holes not counted).
    int64_t BytesWritten() const { return m_written; }

    // Checkpoint spacing: every `bytes` of the plan, or also whenever `milliseconds` passed since
    // the last (0: after every chunk); tests and the kill test make it small. (0, -1): the
    // default, by bytes alone.
    static void SetCheckpointSpacing(int64_t bytes, int milliseconds);

private:
    Result CopyRange(int64_t offset, int64_t length);
    Result CopyData(int64_t offset, int64_t length);
    Result ClearRange(int64_t offset, int64_t length);
    // True when [offset, offset + length) of the image is a hole (reads as zeros, holds nothing).
    static bool IsHole(const CDiskImage& disk, int64_t offset, int64_t length);
    // The end of the stretch of the same kind (hole or data) that starts at offset, at most limit.
    static int64_t StretchEnd(const CDiskImage& disk, int64_t offset, int64_t limit, bool* hole);

    const CDiskImage& m_source;
    const CDiskImage& m_target;
    int64_t m_sourceOffset;
    int64_t m_targetOffset;
    std::atomic<bool> m_stop{false};
    const std::atomic<bool>* m_externalStop = nullptr;
    int64_t m_written = 0;
    std::unique_ptr<uint8_t, void (*)(void*)> m_buffer{nullptr, &std::free};
};

}  // namespace copyengine
