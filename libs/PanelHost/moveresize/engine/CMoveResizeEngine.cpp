#include "CMoveResizeEngine.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "BlockingFiles.h"
#include "FailureTexts.h"
#include "FileBytes.h"
#include "FileSystemResize.h"
#include "HiddenSectors.h"
#include "LogWriter.h"
#include "MoveResizeCodes.h"
#include "TableRewrite.h"
#include "platform/DiskLock.h"
#include "platform/DiskTable.h"
#include "platform/WriteRecord.h"

namespace panelhost::moveresize {

namespace {
constexpr uint64_t kChunk = 8ull << 20;
constexpr uint64_t kBlock = 4096;
constexpr uint64_t kMiB = 1ull << 20;

bool Exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool IsZero(const uint8_t* data, uint64_t size) {
    static const uint8_t zeros[kBlock] = {};
    for (uint64_t at = 0; at < size; at += kBlock)
        if (std::memcmp(data + at, zeros, std::min(kBlock, size - at)) != 0) return false;
    return true;
}

// The disk's image, open for the run; closed when it goes.
class Image {
public:
    explicit Image(int diskNumber) {
        if (!platform::FindDisk(diskNumber, &m_disk)) return;
        m_fd = platform::OpenDiskImage(m_disk, true);
        struct stat st {};
        m_regular = m_fd >= 0 && ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode);
        m_size = m_fd >= 0 ? platform::DiskImageSize(m_fd) : -1;
    }
    ~Image() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    int Fd() const { return m_fd; }
    bool Regular() const { return m_regular; }
    int64_t Size() const { return m_size; }
    const platform::DiskRecord& Disk() const { return m_disk; }

private:
    platform::DiskRecord m_disk;
    int m_fd = -1;
    bool m_regular = false;
    int64_t m_size = -1;
};

// Makes [offset, offset + length) read as zeros: a hole on an image, zeros on a device.
bool Clear(int fd, bool regular, uint64_t offset, uint64_t length) {
    if (length == 0) return true;
    if (regular && ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(offset), off_t(length)) == 0)
        return true;
    static const std::vector<uint8_t> zeros(kChunk, 0);
    for (uint64_t at = 0; at < length;) {
        const uint64_t take = std::min(kChunk, length - at);
        if (!WriteAt(fd, zeros.data(), take, offset + at)) return false;
        at += take;
    }
    return true;
}

// Writes a buffer at offset; whole blocks of zeros become holes.
bool WriteSparse(int fd, bool regular, const uint8_t* data, uint64_t length, uint64_t offset) {
    uint64_t runStart = 0;
    bool runZero = false;
    auto flush = [&](uint64_t end) {
        return runZero ? Clear(fd, regular, offset + runStart, end - runStart)
                       : WriteAt(fd, data + runStart, end - runStart, offset + runStart);
    };
    for (uint64_t at = 0; at < length; at += kBlock) {
        const bool zero = IsZero(data + at, std::min(kBlock, length - at));
        if (at > 0 && zero != runZero) {
            if (!flush(at)) return false;
            runStart = at;
        }
        runZero = zero;
    }
    return length == 0 || flush(length);
}

// What the partition's old place holds outside its new one (the stale copy a move left, the
// tail a shrink gave up) is free space now: on an image it becomes a hole again, so the image
// takes no more room than before. The sectors of the new table that lie there (a logical
// partition's boot record that moved with it) keep their bytes.
void ReleaseVacatedRoom(int fd, const CMoveJournal::Plan& plan) {
    struct stat st {};
    const MoveResizeRequest& r = plan.request;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    const uint64_t ss = plan.sectorSize;
    const uint64_t oldStart = uint64_t(r.oldStart) * ss;
    const uint64_t oldEnd = oldStart + uint64_t(r.oldCount) * ss;
    const uint64_t newStart = uint64_t(r.newStart) * ss;
    const uint64_t newEnd = newStart + uint64_t(r.newCount) * ss;
    std::vector<std::pair<uint64_t, uint64_t>> free = {{oldStart, std::min(oldEnd, newStart)},
                                                       {std::max(oldStart, newEnd), oldEnd}};
    for (const TableRun& run : plan.table) {
        const uint64_t from = run.lba * ss, to = from + run.bytes.size();
        std::vector<std::pair<uint64_t, uint64_t>> rest;
        for (const auto& [a, b] : free) {
            if (to <= a || from >= b) {
                rest.emplace_back(a, b);
                continue;
            }
            if (from > a) rest.emplace_back(a, from);
            if (to < b) rest.emplace_back(to, b);
        }
        free = std::move(rest);
    }
    for (const auto& [from, to] : free)
        if (to > from) ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(from), off_t(to - from));
}

// Copies [from, from + length) to [to, to + length), which must not overlap, in chunks; what reads
// as holes or zeros becomes holes. `done` learns the bytes copied so far.
bool CopyRange(int fd, bool regular, uint64_t from, uint64_t to, uint64_t length,
               const std::function<void(uint64_t)>& done = {}) {
    std::vector<uint8_t> buffer(std::min(kChunk, length));
    for (uint64_t at = 0; at < length;) {
        const uint64_t take = std::min(kChunk, length - at);
        uint64_t cursor = from + at;
        for (const auto& [start, size] : DataExtents(fd, from + at, from + at + take)) {
            if (!Clear(fd, regular, to + (cursor - from), start - cursor)) return false;
            if (!ReadAt(fd, buffer.data(), size, start) ||
                !WriteSparse(fd, regular, buffer.data(), size, to + (start - from)))
                return false;
            cursor = start + size;
        }
        if (!Clear(fd, regular, to + (cursor - from), from + at + take - cursor)) return false;
        // Start writing the chunk out now, so that copying and the disk's writing overlap and
        // the flush at the segment's end has little left to wait for.
        ::sync_file_range(fd, off_t(to + at), off_t(take), SYNC_FILE_RANGE_WRITE);
        at += take;
        if (done) done(at);
    }
    return true;
}

// The boot sector's hidden-sectors field at offset, -1 when it holds no boot sector.
int64_t HiddenSectorsAt(int fd, uint64_t offset) {
    uint8_t sector[512];
    if (!ReadAt(fd, sector, sizeof sector, offset) || sector[510] != 0x55 || sector[511] != 0xAA) return -1;
    return int64_t(uint32_t(sector[28]) | uint32_t(sector[29]) << 8 | uint32_t(sector[30]) << 16 |
                   uint32_t(sector[31]) << 24);
}

uint64_t SegmentCount(const DataMove& move) {
    return move.length ? (move.length + move.segment - 1) / move.segment : 0;
}
}  // namespace

DataMove CMoveResizeEngine::PlanMove(const MoveResizeRequest& request, unsigned sectorSize) {
    DataMove move;
    if (!request.Moves()) return move;
    move.from = uint64_t(request.oldStart) * sectorSize;
    move.to = uint64_t(request.newStart) * sectorSize;
    move.length = uint64_t(std::min(request.oldCount, request.newCount)) * sectorSize;
    const uint64_t distance = move.from < move.to ? move.to - move.from : move.from - move.to;
    if (distance >= move.length) {
        move.segment = std::min(move.length, kLargestSegment);
    } else if (distance >= kProgressShift) {
        move.segment = std::min(distance / kMiB * kMiB, kLargestSegment);
    } else {
        move.segment = kSavedSegment;
        move.savesSegments = true;
    }
    return move;
}

void CMoveResizeEngine::Report(double fraction) {
    const int percent = std::clamp(int(fraction * 100), 0, 100);
    if (!m_progress || percent == m_lastPercent) return;
    m_lastPercent = percent;
    m_progress(percent);
}

int CMoveResizeEngine::ResizeStep(const CMoveJournal::Plan& plan, bool grow) {
    const MoveResizeRequest& r = plan.request;
    if (!PutBackInterruptedResize(r.diskNumber)) return kFailRollBack;
    FileSystemPlace place;
    place.diskNumber = r.diskNumber;
    place.offset = uint64_t(grow ? r.newStart : r.oldStart) * plan.sectorSize;
    place.length = uint64_t(r.oldCount) * plan.sectorSize;
    place.fileSystem = r.fileSystem;
    return ResizeFileSystem(place, uint64_t(r.newCount) * plan.sectorSize);
}

int CMoveResizeEngine::MoveData(CMoveJournal& journal, int imageFd) {
    const DataMove& move = journal.GetPlan().move;
    struct stat st {};
    const bool regular = ::fstat(imageFd, &st) == 0 && S_ISREG(st.st_mode);
    const uint64_t segments = SegmentCount(move);
    std::vector<uint8_t> buffer;
    for (uint64_t k = journal.NextSegment(); k < segments; ++k) {
        m_inFlight = k;
        const auto [a, b] = move.Segment(k);
        const uint64_t from = move.from + a, to = move.to + a, length = b - a;
        if (move.savesSegments) {
            // The segment overlaps its own old bytes: they go into the journal first, unless it
            // holds them already (a run interrupted while writing this segment).
            if (!journal.SavedSegment(k, &buffer)) {
                buffer.resize(length);
                if (!ReadAt(imageFd, buffer.data(), length, from)) return kFailMoveData;
                if (!journal.SaveSegment(k, buffer.data(), length)) return kFailMoveJournal;
            }
            if (buffer.size() != length || !WriteSparse(imageFd, regular, buffer.data(), length, to))
                return kFailMoveData;
        } else if (!CopyRange(imageFd, regular, from, to, length, [&](uint64_t at) {
                       Report(0.1 + 0.8 * double(k * move.segment + at) / double(std::max<uint64_t>(move.length, 1)));
                   })) {
            return kFailMoveData;
        }
        if (::fdatasync(imageFd) != 0) return kFailMoveData;
        if (!journal.SetPosition(CMoveJournal::kMove, k + 1, CMoveJournal::MovedSample(imageFd, move, k)))
            return kFailMoveJournal;
        Report(0.1 + 0.8 * double(std::min(move.length, (k + 1) * move.segment)) /
                         double(std::max<uint64_t>(move.length, 1)));
    }
    m_inFlight = segments;
    return 0;
}

int CMoveResizeEngine::Fail(CMoveJournal& journal, int imageFd, int result, bool putBack, bool tableTouched) {
    if (!putBack) return result;  // the journal stays: the next start goes on from here
    const int disk = journal.GetPlan().request.diskNumber;
    if (!PutBack(journal, imageFd, tableTouched)) {
        CLogWriter::Log(
            "Move: disk %d could not be put back after the failure (0x%X); the next start finishes the move", disk,
            static_cast<unsigned>(result));
        return kFailMoveUnfinished;
    }
    CLogWriter::Log("Move: disk %d is back as it was after the failure (0x%X)", disk, static_cast<unsigned>(result));
    return result;
}

bool CMoveResizeEngine::PutBack(CMoveJournal& journal, int imageFd, bool tableTouched) {
    const CMoveJournal::Plan& plan = journal.GetPlan();
    const MoveResizeRequest& r = plan.request;
    const DataMove& move = plan.move;
    const uint64_t ss = plan.sectorSize;
    struct stat st {};
    const bool regular = ::fstat(imageFd, &st) == 0 && S_ISREG(st.st_mode);
    const uint64_t segments = SegmentCount(move);
    const uint64_t destFrom = move.to, destTo = move.to + move.length;
    auto inDest = [&](const TableRun& run) {
        return move.length && run.lba * ss < destTo && run.lba * ss + run.bytes.size() > destFrom;
    };
    auto position = [&](uint64_t next) {
        return journal.SetPosition(CMoveJournal::kMove, next,
                                   next ? CMoveJournal::MovedSample(imageFd, move, next - 1) : 0);
    };
    uint64_t moved = std::min(m_inFlight, segments);
    if (tableTouched) {
        // The table sectors get the bytes the run found while the journal says the table step is
        // on (a kill meanwhile: the next start writes the new table again).
        if (!journal.SetPosition(CMoveJournal::kTable)) return false;
        for (auto run = plan.found.rbegin(); run != plan.found.rend(); ++run)
            if (!inDest(*run) && !WriteAt(imageFd, run->bytes.data(), run->bytes.size(), run->lba * ss)) return false;
        if (::fdatasync(imageFd) != 0) return false;
        if (m_volumeMoved &&
            !platform::MoveVolumeSection(r.diskNumber, uint64_t(r.newStart) * ss, uint64_t(r.oldStart) * ss))
            CLogWriter::Log("Move: the volume table of disk %d could not follow the partition back", r.diskNumber);
        m_volumeMoved = false;
        moved = segments;
    }
    // From here the journal always names a position from which the next start finishes the move.
    if (!position(moved)) return false;
    std::vector<uint8_t> buffer;
    // The segment in flight overwrote part of its own old bytes: the journal has them.
    if (move.savesSegments && moved < segments && journal.SavedSegment(moved, &buffer)) {
        const auto [a, b] = move.Segment(moved);
        if (buffer.size() != b - a || !WriteSparse(imageFd, regular, buffer.data(), b - a, move.from + a) ||
            ::fdatasync(imageFd) != 0)
            return false;
    }
    // The moved segments go back, last first; each one's position is written so that the
    // journal says it is still to move once its bytes at the old place may differ.
    for (uint64_t j = moved; j-- > 0;) {
        const auto [a, b] = move.Segment(j);
        const uint64_t length = b - a, from = move.to + a, to = move.from + a;
        if (move.savesSegments) {
            buffer.resize(length);
            if (!ReadAt(imageFd, buffer.data(), length, from) || !journal.SaveSegment(j, buffer.data(), length) ||
                !position(j) || !WriteSparse(imageFd, regular, buffer.data(), length, to) || ::fdatasync(imageFd) != 0)
                return false;
        } else if (!CopyRange(imageFd, regular, from, to, length) || ::fdatasync(imageFd) != 0 || !position(j)) {
            return false;
        }
    }
    // What the moved data covered outside the old place was free space (a hole again on an
    // image) and the table sectors found there, which get their bytes back.
    if (regular && move.length) {
        const uint64_t oldFrom = move.from, oldTo = move.from + move.length;
        std::vector<std::pair<uint64_t, uint64_t>> free = {{destFrom, std::min(destTo, oldFrom)},
                                                           {std::max(destFrom, oldTo), destTo}};
        for (const auto& [from, to] : free)
            if (to > from)
                ::fallocate(imageFd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(from), off_t(to - from));
    }
    for (const TableRun& run : plan.found)
        if (inDest(run) && !WriteAt(imageFd, run.bytes.data(), run.bytes.size(), run.lba * ss)) return false;
    const uint64_t kept = uint64_t(std::min(r.oldCount, r.newCount)) * ss;
    if (m_oldHidden >= 0 && !SetHiddenSectors(imageFd, uint64_t(r.oldStart) * ss, kept, m_oldHidden)) return false;
    if (::fdatasync(imageFd) != 0) return false;
    if (r.Shrinks() && PutBackInterruptedResize(r.diskNumber)) {
        // The file system was shrunk for the move: it gets its old size again.
        FileSystemPlace place;
        place.diskNumber = r.diskNumber;
        place.offset = uint64_t(r.oldStart) * ss;
        place.length = kept;
        place.fileSystem = r.fileSystem;
        if (ResizeFileSystem(place, uint64_t(r.oldCount) * ss) != 0)
            CLogWriter::Log("Move: the file system on disk %d keeps its smaller size", r.diskNumber);
    }
    journal.Remove();
    return true;
}

int CMoveResizeEngine::Continue(CMoveJournal& journal, int imageFd, bool putBack) {
    const CMoveJournal::Plan& plan = journal.GetPlan();
    const MoveResizeRequest& r = plan.request;
    const uint64_t ss = plan.sectorSize;
    if (journal.GetPhase() <= CMoveJournal::kShrink) {
        if (r.Shrinks()) {
            const int result = ResizeStep(plan, false);
            if (result != 0) {
                // Nothing has moved and the file system is as it was: the run ends here.
                journal.Remove();
                return result;
            }
        }
        if (!journal.SetPosition(CMoveJournal::kMove, 0))
            return Fail(journal, imageFd, kFailMoveJournal, putBack, false);
    }
    Report(0.1);
    if (journal.GetPhase() <= CMoveJournal::kMove) {
        const int result = MoveData(journal, imageFd);
        if (result != 0) return Fail(journal, imageFd, result, putBack, false);
        if (!journal.SetPosition(CMoveJournal::kTable)) return Fail(journal, imageFd, kFailMoveJournal, putBack, false);
    }
    Report(0.9);
    if (journal.GetPhase() <= CMoveJournal::kTable) {
        if (!WriteTableRuns(imageFd, plan.sectorSize, plan.table))
            return Fail(journal, imageFd, kFailMoveData, putBack, true);
        if (r.Moves()) {
            m_volumeMoved =
                platform::MoveVolumeSection(r.diskNumber, uint64_t(r.oldStart) * ss, uint64_t(r.newStart) * ss);
            if (!m_volumeMoved)
                CLogWriter::Log("Move: the volume table of disk %d could not follow the partition", r.diskNumber);
        }
        if (!SetHiddenSectors(imageFd, uint64_t(r.newStart) * ss, uint64_t(r.newCount) * ss, r.hiddenSectors) ||
            ::fdatasync(imageFd) != 0)
            return Fail(journal, imageFd, kFailMoveData, putBack, true);
        ReleaseVacatedRoom(imageFd, plan);
        // The journal goes on only with the table read back as planned; otherwise it stays, and
        // the next start writes the table again.
        if (!TableIsInPlace(imageFd, plan.sectorSize, plan.table, r)) {
            CLogWriter::Log("Move: the table of disk %d does not read back as planned", r.diskNumber);
            return Fail(journal, imageFd, kFailMoveData, putBack, true);
        }
        if (!journal.SetPosition(CMoveJournal::kGrow)) return Fail(journal, imageFd, kFailMoveJournal, putBack, true);
    }
    int result = 0;
    if (journal.GetPhase() <= CMoveJournal::kGrow && r.Grows()) {
        // The partition has its new size already; a file system that cannot grow stays as large
        // as it was inside it.
        result = ResizeStep(plan, true);
        if (result != 0)
            CLogWriter::Log("Move: the file system on disk %d did not grow (0x%X); it keeps its size", r.diskNumber,
                            static_cast<unsigned>(result));
        else if (!SetHiddenSectors(imageFd, uint64_t(r.newStart) * ss, uint64_t(r.newCount) * ss, r.hiddenSectors))
            return kFailMoveUnfinished;  // the journal stays: the next start grows (a no-op) and writes them again
    }
    journal.Remove();
    Report(1.0);
    return result;
}

int CMoveResizeEngine::Run(const MoveResizeRequest& request, const std::function<void()>& journaled) {
    platform::DiskLock lock(request.diskNumber);
    Image image(request.diskNumber);
    if (!lock.Held() || image.Fd() < 0 || image.Size() <= 0) return kFailMoveData;
    const unsigned ss = image.Disk().sectorSize;
    const std::string path = CMoveJournal::PathFor(request.diskNumber);
    if (Exists(path) || Exists(ResizeJournalPath(request.diskNumber)) ||
        (!journaled && Exists(platform::WriteRecordPathOf(request.diskNumber)))) {
        CLogWriter::Log("Move: disk %d has an interrupted move or resize to finish first", request.diskNumber);
        NoteFailureDetail(BlockingDetailOf(request.diskNumber).toStdString());
        return kFailUnfinishedWork;
    }
    if (request.newCount <= 0 || request.oldCount <= 0 || request.newStart < 0 || request.oldStart < 0 ||
        uint64_t(request.newStart + request.newCount) * ss > uint64_t(image.Size()))
        return kFailLayoutChanged;
    if ((request.Shrinks() || request.Grows()) && !CanResizeFileSystem(request.fileSystem, ss))
        return kFailNotResizable;

    CMoveJournal::Plan plan;
    plan.request = request;
    plan.image = image.Disk().imagePath;
    plan.sectorSize = ss;
    plan.diskBytes = uint64_t(image.Size());
    plan.move = PlanMove(request, ss);
    int64_t bootRecord = -1;
    std::vector<TableRun> read;
    const TableState state = PlanTableRewrite(image.Fd(), ss, request, &plan.table, &bootRecord, nullptr, &read);
    // The journal keeps the table as found: the sectors the run writes, and those the moved
    // data overwrite (the partition's own boot record, when it moves over it), by which a later
    // start still reads the table the run found.
    for (const TableRun& run : plan.table) {
        TableRun before{run.lba, std::vector<uint8_t>(run.bytes.size())};
        if (!ReadAt(image.Fd(), before.bytes.data(), before.bytes.size(), run.lba * ss)) return kFailMoveData;
        plan.found.push_back(std::move(before));
    }
    for (const TableRun& run : read)
        for (uint64_t k = 0; k < run.bytes.size() / ss; ++k) {
            const uint64_t lba = run.lba + k, at = lba * ss;
            const bool written = std::any_of(plan.table.begin(), plan.table.end(), [&](const TableRun& t) {
                return lba >= t.lba && lba < t.lba + t.bytes.size() / ss;
            });
            if (!written && plan.move.length && at + ss > plan.move.to && at < plan.move.to + plan.move.length)
                plan.found.push_back(
                    {lba, std::vector<uint8_t>(run.bytes.begin() + k * ss, run.bytes.begin() + (k + 1) * ss)});
        }
    // A logical partition's boot sector counts its hidden sectors from its boot record.
    if (bootRecord >= 0 && request.hiddenSectors >= 0) plan.request.hiddenSectors = request.newStart - bootRecord;
    if (state != TableState::kAsPlanned) {
        CLogWriter::Log("Move: the partition at sector %lld of disk %d is not as planned",
                        static_cast<long long>(request.oldStart), request.diskNumber);
        return kFailLayoutChanged;
    }
    CLogWriter::Log("Move: disk %d, sectors %lld+%lld to %lld+%lld (file system %d)", request.diskNumber,
                    static_cast<long long>(request.oldStart), static_cast<long long>(request.oldCount),
                    static_cast<long long>(request.newStart), static_cast<long long>(request.newCount),
                    request.fileSystem);
    CMoveJournal journal;
    if (!journal.Create(path, image.Fd(), plan, request.Shrinks() ? CMoveJournal::kShrink : CMoveJournal::kMove))
        return kFailMoveJournal;
    if (journaled) journaled();
    Report(0.0);
    m_inFlight = 0;
    m_volumeMoved = false;
    m_oldHidden = request.hiddenSectors >= 0 ? HiddenSectorsAt(image.Fd(), uint64_t(request.oldStart) * ss) : -1;
    return Continue(journal, image.Fd(), true);
}

int CMoveResizeEngine::Finish(int diskNumber) {
    const std::string path = CMoveJournal::PathFor(diskNumber);
    if (!Exists(path)) return 0;
    platform::DiskLock lock(diskNumber);
    Image image(diskNumber);
    if (!lock.Held() || image.Fd() < 0) return kFailMoveData;
    CMoveJournal journal;
    if (!journal.Load(path, image.Fd(), image.Disk().sectorSize)) return kFailMoveJournal;
    CLogWriter::Log("Move: finishing the interrupted move on disk %d (step %u, segment %llu)", diskNumber,
                    static_cast<unsigned>(journal.GetPhase()), static_cast<unsigned long long>(journal.NextSegment()));
    return Continue(journal, image.Fd(), false);
}

int FinishInterruptedWork() {
    int unfinished = 0;
    for (const platform::DiskRecord& disk : platform::ListDisks()) {
        CMoveResizeEngine engine;
        const int result = engine.Finish(disk.number);
        if (result == kFailMoveData || result == kFailMoveJournal || result == kFailMoveUnfinished) ++unfinished;
        if (!PutBackInterruptedResize(disk.number)) ++unfinished;
    }
    if (unfinished) platform::ReloadDiskTable();
    return unfinished;
}

}  // namespace panelhost::moveresize
