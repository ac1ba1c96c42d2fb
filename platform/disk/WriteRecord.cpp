// The write record: saving ranges before an in-place change writes them, and finding, restoring
// or discarding the record an interrupted change left.
#include "platform/WriteRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "ByteOrder.h"
#include "LogWriter.h"
#include "RecordFile.h"
#include "platform/AtomicFile.h"
#include "platform/DiskLock.h"
#include "platform/DiskTable.h"
#include "platform/PartitionTableIO.h"

namespace platform {

namespace {

constexpr char kMagic[8] = {'D', 'W', 'W', 'R', 'E', 'C', '0', '1'};
constexpr uint32_t kPartMagic = 0x534E5552;  // "RUNS"
constexpr uint64_t kPieceBytes = 4u << 20;   // one saved range per part at most this long
constexpr uint64_t kTableArea = 64u << 10;   // restored last: MBR, GPT header and entries
constexpr uint8_t kOldZero = 1;
constexpr uint8_t kNewKnown = 2;
constexpr uint8_t kOldUnused = 4;  // the old bytes matter to nobody: none kept, none put back
constexpr size_t kRunHead = 8 + 8 + 1 + 4;

struct Run {
    uint64_t offset = 0;
    uint64_t length = 0;
    uint8_t flags = 0;
    uint32_t newCrc = 0;
    std::vector<uint8_t> old;  // empty when kOldZero or kOldUnused
};

struct Record {
    int diskNumber = -1;
    uint32_t sectorSize = 0;
    uint64_t diskBytes = 0;
    std::string imagePath;
    WriteRecordInfo info;
    std::vector<Run> runs;
};

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    PutLe32(b, v);
    out.insert(out.end(), b, b + 4);
}
void Put64(std::vector<uint8_t>& out, uint64_t v) {
    uint8_t b[8];
    PutLe64(b, v);
    out.insert(out.end(), b, b + 8);
}
void PutText(std::vector<uint8_t>& out, const std::string& text) {
    Put32(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Get32(uint32_t* v) { return Take(4) && (*v = Le32(m_data + m_at - 4), true); }
    bool Get64(uint64_t* v) { return Take(8) && (*v = Le64(m_data + m_at - 8), true); }
    bool Get8(uint8_t* v) { return Take(1) && (*v = m_data[m_at - 1], true); }
    bool Bytes(size_t n, const uint8_t** at) {
        if (!Take(n)) return false;
        *at = m_data + m_at - n;
        return true;
    }
    bool Text(std::string* text) {
        uint32_t n = 0;
        const uint8_t* at = nullptr;
        if (!Get32(&n) || !Bytes(n, &at)) return false;
        text->assign(reinterpret_cast<const char*>(at), n);
        return true;
    }
    size_t At() const { return m_at; }
    size_t Left() const { return m_size - m_at; }

private:
    bool Take(size_t n) {
        if (n > m_size - m_at) return false;
        m_at += n;
        return true;
    }
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

std::vector<uint8_t> Head(const Record& r) {
    std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
    Put32(out, static_cast<uint32_t>(r.diskNumber));
    Put32(out, r.sectorSize);
    Put64(out, r.diskBytes);
    PutText(out, r.imagePath);
    PutText(out, r.info.operation);
    Put64(out, r.info.partitionOffset);
    Put64(out, r.info.partitionLength);
    Put32(out, GptCrc32(out.data(), out.size()));
    return out;
}

void PutPart(std::vector<uint8_t>& out, const Run& run) {
    std::vector<uint8_t> body;
    body.reserve(kRunHead + run.old.size());
    Put64(body, run.offset);
    Put64(body, run.length);
    body.push_back(run.flags);
    Put32(body, run.newCrc);
    body.insert(body.end(), run.old.begin(), run.old.end());
    Put32(out, kPartMagic);
    Put32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    Put32(out, GptCrc32(body.data(), body.size()));
}

// Reads the head and every whole part; a part cut short ends the record.
bool Parse(const std::vector<uint8_t>& bytes, Record* r) {
    if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
    Reader in(bytes.data(), bytes.size());
    const uint8_t* skip = nullptr;
    uint32_t number = 0, crc = 0;
    if (!in.Bytes(sizeof kMagic, &skip) || !in.Get32(&number) || !in.Get32(&r->sectorSize) ||
        !in.Get64(&r->diskBytes) || !in.Text(&r->imagePath) || !in.Text(&r->info.operation) ||
        !in.Get64(&r->info.partitionOffset) || !in.Get64(&r->info.partitionLength))
        return false;
    const size_t headEnd = in.At();
    if (!in.Get32(&crc) || crc != GptCrc32(bytes.data(), headEnd)) return false;
    r->diskNumber = static_cast<int>(number);
    while (in.Left() > 0) {
        uint32_t magic = 0, length = 0, partCrc = 0;
        const uint8_t* body = nullptr;
        if (!in.Get32(&magic) || magic != kPartMagic || !in.Get32(&length) || !in.Bytes(length, &body) ||
            !in.Get32(&partCrc) || partCrc != GptCrc32(body, length))
            break;  // a part cut short by a kill: the writes after it never started
        Reader part(body, length);
        Run run;
        if (!part.Get64(&run.offset) || !part.Get64(&run.length) || !part.Get8(&run.flags) || !part.Get32(&run.newCrc))
            return false;
        if (!(run.flags & (kOldZero | kOldUnused))) {
            const uint8_t* old = nullptr;
            if (run.length != part.Left() || !part.Bytes(run.length, &old)) return false;
            run.old.assign(old, old + run.length);
        } else if (part.Left() != 0) {
            return false;
        }
        if (run.offset > r->diskBytes || run.length > r->diskBytes - run.offset) return false;
        r->runs.push_back(std::move(run));
    }
    return true;
}

bool ReadFully(int fd, uint64_t offset, uint8_t* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WriteFully(int fd, uint64_t offset, const uint8_t* in, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pwrite(fd, in + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool AllZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

void SyncFolderOf(const std::string& path) {
    int fd = ::open(FolderOfPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

void RemoveRecordFile(const std::string& path) {
    if (::unlink(path.c_str()) == 0) SyncFolderOf(path);
}

// The most a record of a disk of diskBytes is read up to: every byte saved once, in parts of at
// most kPieceBytes, each with its head, and the record's own head; never more than a change in
// place saves (tables, boot sectors, a file system's metadata), far below the memory it is read
// into.
constexpr uint64_t kMaxRecordBytes = 1ull << 30;
uint64_t RecordCap(uint64_t diskBytes) {
    return std::min(kMaxRecordBytes, diskBytes + (diskBytes / kPieceBytes + 1) * 64 + (1u << 20));
}

// Reads the record of the disk numbered diskNumber in the table; nothing larger than that disk's
// record can be is read.
bool LoadRecord(const std::string& path, int diskNumber, Record* r) {
    DiskRecord disk;
    if (!FindDisk(diskNumber, &disk)) return false;
    const int imageFd = OpenDiskImage(disk, false);
    if (imageFd < 0) return false;
    const int64_t size = DiskImageSize(imageFd);
    ::close(imageFd);
    if (size <= 0) return false;
    std::vector<uint8_t> bytes;
    const dw::RecordCheck check = dw::ReadRecordFile(path, RecordCap(uint64_t(size)), &bytes);
    if (check != dw::RecordCheck::Regular) {
        if (check != dw::RecordCheck::Missing)
            CLogWriter::Log("Write record: %s is not used: %s", path.c_str(), dw::RecordCheckText(check));
        return false;
    }
    if (!Parse(bytes, r)) {
        CLogWriter::Log("Write record: %s is damaged and is not used", path.c_str());
        return false;
    }
    return true;
}

// The disk of the table numbered diskNumber, when its size and sector size are the record's.
bool SizeMatches(const Record& r, int diskNumber, DiskRecord* disk) {
    if (!FindDisk(diskNumber, disk) || disk->sectorSize != r.sectorSize) return false;
    int fd = OpenDiskImage(*disk, false);
    if (fd < 0) return false;
    const int64_t size = DiskImageSize(fd);
    ::close(fd);
    return size > 0 && uint64_t(size) == r.diskBytes;
}

// Whether two paths name one file, however they are spelt.
bool SameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    struct stat x {
    }, y{};
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// Whether the disk is the one the record was made on, known by what it holds (as the move
// journal knows its disk), not by where its file lies: a copy of the disks folder, or the same
// folder reached by another path, is the same disk. A saved range speaks for the disk when it
// holds the bytes the change meant to write there, or when a sector of its old bytes that were
// not zero is still in place; a disk where every range still holds its old bytes is the record's
// too (nothing was written; putting back changes nothing). Where no range can tell (only zeros
// were saved and they are partly overwritten), the image file the record names decides.
bool HoldsRecordedBytes(const Record& r, int fd, const std::string& imagePath) {
    bool speaks = false, allOld = true;
    std::vector<uint8_t> now;
    const size_t sector = r.sectorSize;
    for (const Run& run : r.runs) {
        const bool unused = run.flags & kOldUnused, zero = run.flags & kOldZero, known = run.flags & kNewKnown;
        if (unused && !known) continue;
        uLong crc = crc32(0L, Z_NULL, 0);
        for (uint64_t done = 0; done < run.length;) {
            const size_t take = static_cast<size_t>(std::min<uint64_t>(kPieceBytes, run.length - done));
            now.resize(take);
            if (!ReadFully(fd, run.offset + done, now.data(), take)) return false;
            crc = crc32(crc, now.data(), static_cast<uInt>(take));
            for (size_t at = 0; !unused && at < take; at += sector) {
                const size_t n = std::min(sector, take - at);
                const uint8_t* was = zero ? nullptr : run.old.data() + done + at;
                const bool old = zero ? AllZero(now.data() + at, n) : std::memcmp(now.data() + at, was, n) == 0;
                allOld = allOld && old;
                speaks = speaks || (old && was && !AllZero(was, n));
            }
            done += take;
        }
        speaks = speaks || (known && uint32_t(crc) == run.newCrc);
    }
    return speaks || allOld || SameFile(imagePath, r.imagePath);
}

// The disk of the table numbered diskNumber, when it is the disk the record was made on.
bool MatchingDisk(const Record& r, int diskNumber, DiskRecord* disk) {
    if (!SizeMatches(r, diskNumber, disk)) return false;
    int fd = OpenDiskImage(*disk, false);
    if (fd < 0) return false;
    const bool holds = HoldsRecordedBytes(r, fd, disk->imagePath);
    ::close(fd);
    return holds;
}

InterruptedWrite::State StateOf(const Record& r, int fd) {
    bool allOld = true, allNew = true;
    std::vector<uint8_t> now;
    for (const Run& run : r.runs) {
        // Piece by piece: a run of zeros may name far more than one piece. An unused run's old
        // bytes matter to nobody: it reads as unchanged whatever it holds.
        bool isOld = true;
        if ((run.flags & kOldUnused) && !(run.flags & kNewKnown)) {
            allNew = false;
            continue;
        }
        uLong crc = crc32(0L, Z_NULL, 0);
        for (uint64_t done = 0; done < run.length;) {
            const size_t take = static_cast<size_t>(std::min<uint64_t>(kPieceBytes, run.length - done));
            now.resize(take);
            if (!ReadFully(fd, run.offset + done, now.data(), take)) return InterruptedWrite::kPartial;
            isOld = isOld && ((run.flags & kOldUnused) ? true
                              : (run.flags & kOldZero) ? AllZero(now.data(), take)
                                                       : std::memcmp(now.data(), run.old.data() + done, take) == 0);
            crc = crc32(crc, now.data(), static_cast<uInt>(take));
            done += take;
        }
        allOld = allOld && isOld;
        allNew = allNew && (run.flags & kNewKnown) && uint32_t(crc) == run.newCrc;
    }
    if (allOld) return InterruptedWrite::kNothingWritten;
    return allNew ? InterruptedWrite::kComplete : InterruptedWrite::kPartial;
}

// Writes the saved bytes back: everything past the table area first, the table area last, each
// half flushed.
bool WriteBack(const Record& r, int fd) {
    std::vector<uint8_t> zeros;
    auto put = [&](const Run& run) {
        if (run.flags & kOldUnused) return true;  // free before the change: nothing to put back
        if (!(run.flags & kOldZero)) return WriteFully(fd, run.offset, run.old.data(), run.old.size());
        zeros.assign(static_cast<size_t>(std::min<uint64_t>(run.length, kPieceBytes)), 0);
        for (uint64_t done = 0; done < run.length; done += zeros.size())
            if (!WriteFully(fd, run.offset + done, zeros.data(),
                            static_cast<size_t>(std::min<uint64_t>(zeros.size(), run.length - done))))
                return false;
        return true;
    };
    bool ok = true;
    for (auto it = r.runs.rbegin(); ok && it != r.runs.rend(); ++it)
        if (it->offset >= kTableArea) ok = put(*it);
    ok = ok && ::fdatasync(fd) == 0;
    for (auto it = r.runs.rbegin(); ok && it != r.runs.rend(); ++it)
        if (it->offset < kTableArea) ok = put(*it);
    return ok && ::fdatasync(fd) == 0;
}

bool RestoreRecord(const std::string& path, const Record& r, const DiskRecord& disk) {
    int fd = OpenDiskImage(disk, true);
    if (fd < 0) return false;
    const bool ok = WriteBack(r, fd);
    if (ok) {
        FileSectorDevice device(fd, r.sectorSize, r.diskBytes);
        NoteTableWritten(device);  // whatever table the old bytes hold is this process's doing
    }
    ::close(fd);
    if (!ok) {
        CLogWriter::Log("Write record: disk %d could not be given its former bytes back", disk.number);
        return false;
    }
    RemoveRecordFile(path);
    CLogWriter::Log("Write record: disk %d holds again what it held before \"%s\"", disk.number,
                    r.info.operation.c_str());
    return true;
}

std::string RecordPathOf(const DiskRecord& disk) {
    struct stat st {};
    if (::stat(disk.imagePath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return disk.imagePath + ".write-undo";
    return DisksFolder() + "/disk" + std::to_string(disk.number) + ".write-undo";
}

}  // namespace

std::string WriteRecordPathOf(int diskNumber) {
    DiskRecord disk;
    return FindDisk(diskNumber, &disk) ? RecordPathOf(disk) : std::string();
}

namespace {
WriteRecordObserver g_observer = nullptr;
void* g_observerContext = nullptr;
int g_observerKeepsDisk = -1;
}  // namespace

void SetWriteRecordObserver(WriteRecordObserver observer, void* context, int keepsOldBytesOfDisk) {
    g_observer = observer;
    g_observerContext = context;
    g_observerKeepsDisk = observer ? keepsOldBytesOfDisk : -1;
}

CWriteRecord::~CWriteRecord() {
    if (m_saved)
        CLogWriter::Log("Write record: \"%s\" on disk %d did not end; %s stays for the next start",
                        m_info.operation.c_str(), m_diskNumber, m_recordPath.c_str());
}

bool CWriteRecord::Begin(int diskNumber, const WriteRecordInfo& info) {
    DiskRecord disk;
    if (!FindDisk(diskNumber, &disk)) return false;
    int fd = OpenDiskImage(disk, true);
    if (fd < 0) return false;
    const int64_t size = DiskImageSize(fd);
    ::close(fd);
    if (size <= 0) {
        SetLastError(ERROR_READ_FAULT);
        return false;
    }
    const std::string path = RecordPathOf(disk);
    RemoveStaleTemporaries(path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        CLogWriter::Log("Write record: %s of an earlier change is still there; disk %d is not changed", path.c_str(),
                        diskNumber);
        SetLastError(ERROR_ALREADY_EXISTS);
        return false;
    }
    m_diskNumber = diskNumber;
    m_imagePath = disk.imagePath;
    m_recordPath = path;
    m_sectorSize = disk.sectorSize;
    m_diskBytes = uint64_t(size);
    m_info = info;
    m_protected.clear();
    m_saved = false;
    m_savedBytes = 0;
    return true;
}

bool CWriteRecord::Protect(uint64_t offset, uint64_t length, const void* newBytes) {
    return Protect(std::vector<Range>{{offset, length, newBytes}});
}

bool CWriteRecord::Protect(const std::vector<Range>& ranges) {
    if (m_diskNumber < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // The parts of the ranges not saved before, each with where its new bytes are.
    struct Piece {
        uint64_t offset, length;
        const uint8_t* newBytes;
        bool unused;
    };
    std::vector<Piece> pieces;
    std::vector<std::pair<uint64_t, uint64_t>> used;
    for (const Range& range : ranges) {
        if (range.offset > m_diskBytes || range.length > m_diskBytes - range.offset) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        if (!range.unused && range.length) used.emplace_back(range.offset, range.length);
    }
    if (g_observer && !used.empty() && !g_observer(g_observerContext, m_diskNumber, used)) {
        SetLastError(ERROR_WRITE_FAULT);
        return false;
    }
    // An observer that keeps the old bytes itself has saved them by now: this record only marks
    // where the change writes, so that the next start still knows of it.
    const bool observed = g_observer && g_observerKeepsDisk >= 0 && g_observerKeepsDisk == m_diskNumber;
    for (const Range& range : ranges) {
        uint64_t at = range.offset;
        const uint64_t end = range.offset + range.length;
        auto addPiece = [&](uint64_t from, uint64_t to) {
            for (uint64_t p = from; p < to; p += kPieceBytes) {
                const uint8_t* fresh =
                    range.newBytes ? static_cast<const uint8_t*>(range.newBytes) + (p - range.offset) : nullptr;
                pieces.push_back({p, std::min(kPieceBytes, to - p), fresh, range.unused || observed});
            }
        };
        for (const auto& done : m_protected) {
            if (done.first + done.second <= at) continue;
            if (done.first >= end) break;
            if (done.first > at) addPiece(at, done.first);
            at = std::max(at, done.first + done.second);
        }
        if (at < end) addPiece(at, end);
    }
    if (pieces.empty()) return true;

    DiskRecord disk;
    if (!FindDisk(m_diskNumber, &disk)) return false;
    int fd = OpenDiskImage(disk, false);
    if (fd < 0) return false;
    std::vector<uint8_t> part;
    if (!m_saved) {
        Record head;
        head.diskNumber = m_diskNumber;
        head.sectorSize = m_sectorSize;
        head.diskBytes = m_diskBytes;
        head.imagePath = m_imagePath;
        head.info = m_info;
        part = Head(head);
    }
    uint64_t saved = 0;
    bool read = true;
    for (const Piece& piece : pieces) {
        Run run;
        run.offset = piece.offset;
        run.length = piece.length;
        if (piece.unused) {
            run.flags |= kOldUnused;
        } else {
            run.old.resize(static_cast<size_t>(piece.length));
            if (!ReadFully(fd, piece.offset, run.old.data(), run.old.size())) {
                read = false;
                break;
            }
        }
        if (!piece.unused && AllZero(run.old.data(), run.old.size())) {
            run.flags |= kOldZero;
            run.old.clear();
        }
        saved += run.old.size();
        if (piece.newBytes) {
            run.flags |= kNewKnown;
            run.newCrc = GptCrc32(piece.newBytes, static_cast<size_t>(piece.length));
        }
        PutPart(part, run);
    }
    ::close(fd);
    if (!read) {
        CLogWriter::Log("Write record: disk %d cannot be read where \"%s\" writes", m_diskNumber,
                        m_info.operation.c_str());
        SetLastError(ERROR_READ_FAULT);
        return false;
    }
    bool written;
    if (!m_saved) {
        const DWORD error =
            ReplaceFileAtomically(m_recordPath, std::string(reinterpret_cast<const char*>(part.data()), part.size()));
        written = error == ERROR_SUCCESS;
        if (!written) SetLastError(error);
    } else {
        written = Append(part);
    }
    if (!written) {
        CLogWriter::Log("Write record: %s could not be written; \"%s\" writes nothing", m_recordPath.c_str(),
                        m_info.operation.c_str());
        return false;
    }
    m_saved = true;
    m_savedBytes += saved;
    for (const Piece& piece : pieces) m_protected.emplace_back(piece.offset, piece.length);
    std::sort(m_protected.begin(), m_protected.end());
    std::vector<std::pair<uint64_t, uint64_t>> merged;
    for (const auto& r : m_protected) {
        if (!merged.empty() && r.first <= merged.back().first + merged.back().second)
            merged.back().second =
                std::max(merged.back().first + merged.back().second, r.first + r.second) - merged.back().first;
        else
            merged.push_back(r);
    }
    m_protected.swap(merged);
    return true;
}

bool CWriteRecord::Append(const std::vector<uint8_t>& part) {
    int fd = ::open(m_recordPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        SetLastError(ErrorFromErrno(errno, ERROR_WRITE_FAULT));
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (ok && done < part.size()) {
        ssize_t n = ::write(fd, part.data() + done, part.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = ok && ::fdatasync(fd) == 0;
    if (!ok) SetLastError(ErrorFromErrno(errno, ERROR_WRITE_FAULT));
    ::close(fd);
    return ok;
}

void CWriteRecord::Finish() {
    if (m_saved) RemoveRecordFile(m_recordPath);
    m_saved = false;
    m_protected.clear();
    m_savedBytes = 0;
}

bool CWriteRecord::RollBack() {
    if (!m_saved) return true;
    Record record;
    DiskRecord disk;
    if (!LoadRecord(m_recordPath, m_diskNumber, &record) || !SizeMatches(record, m_diskNumber, &disk) ||
        !RestoreRecord(m_recordPath, record, disk))
        return false;
    m_saved = false;
    m_protected.clear();
    m_savedBytes = 0;
    return true;
}

std::vector<InterruptedWrite> FindInterruptedWrites() {
    std::vector<InterruptedWrite> found;
    for (const DiskRecord& disk : ListDisks()) {
        const std::string path = RecordPathOf(disk);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        Record record;
        DiskRecord now;
        if (!LoadRecord(path, disk.number, &record) || !MatchingDisk(record, disk.number, &now)) {
            CLogWriter::Log("Write record: %s does not belong to disk %d as it is now", path.c_str(), disk.number);
            continue;
        }
        InterruptedWrite write;
        write.diskNumber = disk.number;
        write.recordPath = path;
        write.imagePath = disk.imagePath;
        write.info = record.info;
        int fd = OpenDiskImage(now, false);
        if (fd < 0) continue;
        write.state = StateOf(record, fd);
        ::close(fd);
        found.push_back(write);
    }
    return found;
}

bool RestoreInterruptedWrite(const InterruptedWrite& write) {
    DiskLock lock(write.diskNumber);
    Record record;
    DiskRecord disk;
    if (!LoadRecord(write.recordPath, write.diskNumber, &record) || !MatchingDisk(record, write.diskNumber, &disk))
        return false;
    return RestoreRecord(write.recordPath, record, disk);
}

namespace {
std::mutex g_keptMutex;
std::set<int> g_kept;
}  // namespace

bool DiscardInterruptedWrite(const InterruptedWrite& write) {
    if (write.state != InterruptedWrite::kNothingWritten) {
        std::lock_guard<std::mutex> lock(g_keptMutex);
        g_kept.insert(write.diskNumber);
    }
    RemoveRecordFile(write.recordPath);
    CLogWriter::Log("Write record: disk %d is kept as \"%s\" left it", write.diskNumber, write.info.operation.c_str());
    return true;
}

bool InterruptedChangeKept(int diskNumber) {
    std::lock_guard<std::mutex> lock(g_keptMutex);
    return g_kept.count(diskNumber) != 0;
}

}  // namespace platform
