// The conversion's recovery record: writing it before the first disk write, removing it
// after the last, finding it again at the next start and putting the old sectors back.
//
// Record layout (little-endian): "DWUNDO02", disk number (u32), sector size (u32), total
// sectors (u64), image path (u32 length + bytes), letters (u32 count, then u64 offset +
// u32 letter each), partitions (u32 count, then u64 offset + u64 length + u32 CRC32 of the
// first sector's unchanging part each), runs (u32 count, then u32 kind (0 the table's sectors,
// 1 a file system's) + u64 first sector + u32 sectors + the sectors' bytes each), and a CRC32
// of everything before it.
//
// A record knows its disk by what the disk holds, never by where its image lies: the same size
// and sector size, every partition it names still beginning with the file system header it
// recorded (the part of it no conversion writes: the name, the layout and the serial number,
// without the hidden-sector count), and the table either as it recorded it (a table sector
// still holding its old bytes) or written from it (every partition the disk's table now holds
// is one it recorded). A copy of the disks folder taken midway is put back like the original.
// Where the table tells neither, the record belongs only to the image file it was made on.
//
// Records of earlier builds ("DWUNDO01": no partitions, runs without their kind, all of them
// the table's) are still read and put back as those builds did: such a record belongs to the
// disk of the table with its number, its image path, its sector size and its size. New records
// are always written in the present layout.
#include "ConversionRecovery.h"

#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "LogWriter.h"
#include "RecordFile.h"
#include "platform/AtomicFile.h"
#include "platform/DiskLock.h"
#include "platform/DiskTable.h"
#include "platform/PartitionTableIO.h"
#include "platform/WriteRecord.h"

namespace {

constexpr char kMagic[8] = {'D', 'W', 'U', 'N', 'D', 'O', '0', '2'};
constexpr char kEarlierMagic[8] = {'D', 'W', 'U', 'N', 'D', 'O', '0', '1'};

using Run = ConversionRun;

struct Record {
    int diskNumber = -1;
    uint32_t sectorSize = 0;
    uint64_t totalSectors = 0;
    std::string imagePath;
    std::vector<std::pair<uint64_t, char>> letters;
    std::vector<ConversionPartitionMark> partitions;
    std::vector<Run> runs;
    bool earlier = false;  // an earlier build's layout (see the head of this file)
};

std::string RecordPathOf(const platform::DiskRecord& disk) {
    struct stat st {};
    if (::stat(disk.imagePath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return disk.imagePath + ".convert-undo";
    return platform::DisksFolder() + "/disk" + std::to_string(disk.number) + ".convert-undo";
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    bool Get32(uint32_t* v) {
        if (m_at + 4 > m_bytes.size()) return false;
        *v = 0;
        for (int i = 0; i < 4; ++i) *v |= uint32_t(m_bytes[m_at + i]) << (8 * i);
        m_at += 4;
        return true;
    }
    bool Get64(uint64_t* v) {
        uint32_t lo = 0, hi = 0;
        if (!Get32(&lo) || !Get32(&hi)) return false;
        *v = uint64_t(hi) << 32 | lo;
        return true;
    }
    bool Bytes(size_t n, const uint8_t** at) {
        if (n > m_bytes.size() - m_at) return false;
        *at = m_bytes.data() + m_at;
        m_at += n;
        return true;
    }

private:
    const std::vector<uint8_t>& m_bytes;
    size_t m_at = 0;
};

std::vector<uint8_t> Serialise(const Record& r) {
    std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
    Put32(out, static_cast<uint32_t>(r.diskNumber));
    Put32(out, r.sectorSize);
    Put64(out, r.totalSectors);
    Put32(out, static_cast<uint32_t>(r.imagePath.size()));
    out.insert(out.end(), r.imagePath.begin(), r.imagePath.end());
    Put32(out, static_cast<uint32_t>(r.letters.size()));
    for (const auto& l : r.letters) {
        Put64(out, l.first);
        Put32(out, static_cast<uint8_t>(l.second));
    }
    Put32(out, static_cast<uint32_t>(r.partitions.size()));
    for (const ConversionPartitionMark& p : r.partitions) {
        Put64(out, p.offset);
        Put64(out, p.length);
        Put32(out, p.crc);
    }
    Put32(out, static_cast<uint32_t>(r.runs.size()));
    for (const Run& run : r.runs) {
        Put32(out, run.content ? 1 : 0);
        Put64(out, run.first);
        Put32(out, run.count);
        out.insert(out.end(), run.bytes.begin(), run.bytes.end());
    }
    Put32(out, platform::GptCrc32(out.data(), out.size()));
    return out;
}

bool Parse(const std::vector<uint8_t>& bytes, Record* r) {
    if (bytes.size() < sizeof kMagic + 4) return false;
    r->earlier = std::memcmp(bytes.data(), kEarlierMagic, sizeof kEarlierMagic) == 0;
    if (!r->earlier && std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
    const size_t body = bytes.size() - 4;
    uint32_t stored = 0;
    for (int i = 0; i < 4; ++i) stored |= uint32_t(bytes[body + i]) << (8 * i);
    if (stored != platform::GptCrc32(bytes.data(), body)) return false;
    const std::vector<uint8_t> content(bytes.begin() + sizeof kMagic, bytes.begin() + static_cast<long>(body));
    Reader in(content);
    uint32_t number = 0, pathLength = 0, letters = 0, runs = 0;
    const uint8_t* at = nullptr;
    if (!in.Get32(&number) || !in.Get32(&r->sectorSize) || !in.Get64(&r->totalSectors) || !in.Get32(&pathLength) ||
        !in.Bytes(pathLength, &at))
        return false;
    r->diskNumber = static_cast<int>(number);
    r->imagePath.assign(reinterpret_cast<const char*>(at), pathLength);
    if (!in.Get32(&letters)) return false;
    for (uint32_t i = 0; i < letters; ++i) {
        uint64_t offset = 0;
        uint32_t letter = 0;
        if (!in.Get64(&offset) || !in.Get32(&letter)) return false;
        r->letters.emplace_back(offset, static_cast<char>(letter));
    }
    uint32_t partitions = 0;
    if (!r->earlier && !in.Get32(&partitions)) return false;
    for (uint32_t i = 0; i < partitions; ++i) {
        ConversionPartitionMark p;
        if (!in.Get64(&p.offset) || !in.Get64(&p.length) || !in.Get32(&p.crc)) return false;
        r->partitions.push_back(p);
    }
    if (!in.Get32(&runs) || r->sectorSize == 0) return false;
    for (uint32_t i = 0; i < runs; ++i) {
        Run run;
        uint32_t kind = 0;
        if (!r->earlier && (!in.Get32(&kind) || kind > 1)) return false;
        run.content = kind == 1;
        if (!in.Get64(&run.first) || !in.Get32(&run.count) ||
            !in.Bytes(static_cast<size_t>(run.count) * r->sectorSize, &at))
            return false;
        run.bytes.assign(at, at + static_cast<size_t>(run.count) * r->sectorSize);
        r->runs.push_back(std::move(run));
    }
    return true;
}

// The record holds a disk's table sectors and a few boot sectors: far less than this.
constexpr uint64_t kMaxRecordBytes = 64ull << 20;

std::string FolderOf(const std::string& path) {
    std::string copy = path;
    return ::dirname(&copy[0]);
}

void SyncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The record as a whole new file: a temporary file in the same folder, flushed, renamed.
// Temporaries an earlier run killed in this step left beside the record go first; the
// caller holds the disk's lock, which keeps the disk's other writers out meanwhile.
bool PublishRecord(const std::string& path, const std::vector<uint8_t>& bytes) {
    platform::RemoveStaleTemporaries(path);
    return platform::ReplaceFileAtomically(path, std::string(bytes.begin(), bytes.end())) == ERROR_SUCCESS;
}

void RemoveRecord(const std::string& path) {
    if (::unlink(path.c_str()) == 0) SyncFolder(FolderOf(path));
}

// The part of a partition's first sector no conversion writes: its file system's name, layout
// and serial number (bytes 3 to 0x50), without the hidden-sector count a conversion to MBR sets.
uint32_t PartitionMarkOf(const platform::FileSectorDevice& device, uint32_t sectorSize, uint64_t offset) {
    std::vector<uint8_t> sector(sectorSize);
    if (sectorSize < 0x50 || offset % sectorSize || !device.Read(offset / sectorSize, 1, sector.data())) return 0;
    std::fill(sector.begin() + 0x1C, sector.begin() + 0x20, 0);
    return platform::GptCrc32(sector.data() + 3, 0x50 - 3);
}

// Whether two paths name one file, however they are spelt.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat x {
    }, y{};
    return a == b ||
           (::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino);
}

// Whether the disk holds what the record recorded (see the head of this file).
bool HoldsRecordedDisk(const Record& r, const platform::DiskRecord& disk) {
    if (disk.sectorSize != r.sectorSize) return false;
    if (r.earlier && (disk.number != r.diskNumber || disk.imagePath != r.imagePath)) return false;
    int fd = platform::OpenDiskImage(disk, false);
    if (fd < 0) return false;
    const int64_t size = platform::DiskImageSize(fd);
    bool same = size > 0 && uint64_t(size) / r.sectorSize == r.totalSectors;
    if (r.earlier) {
        ::close(fd);
        return same;
    }
    platform::FileSectorDevice device(fd, r.sectorSize, r.totalSectors * r.sectorSize);
    for (const ConversionPartitionMark& p : r.partitions)
        same = same && PartitionMarkOf(device, r.sectorSize, p.offset) == p.crc;
    bool tableAsRecorded = false;
    std::vector<uint8_t> now(r.sectorSize);
    for (const Run& run : r.runs) {
        for (uint32_t i = 0; same && !tableAsRecorded && !run.content && i < run.count; ++i)
            tableAsRecorded = device.Read(run.first + i, 1, now.data()) &&
                              std::equal(now.begin(), now.end(), run.bytes.begin() + size_t(i) * r.sectorSize);
    }
    if (same && !tableAsRecorded) {
        platform::DiskLayout layout;
        bool written = platform::ReadDiskLayout(device, &layout) == ERROR_SUCCESS && !layout.partitions.empty();
        for (const platform::PartitionRecord& p : layout.partitions) {
            if (layout.style == PARTITION_STYLE_MBR && (p.mbrType == 0x05 || p.mbrType == 0x0F)) continue;
            bool known = false;
            for (const ConversionPartitionMark& mark : r.partitions)
                known =
                    known || (mark.offset == p.startLba * r.sectorSize && mark.length == p.sectorCount * r.sectorSize);
            written = written && known;
        }
        // A table neither as recorded nor written from it (a test of the record, a tool's write
        // over it): only the image the record was made on is still its disk.
        same = written || SameFile(disk.imagePath, r.imagePath);
    }
    ::close(fd);
    return same;
}

bool LoadRecord(const std::string& path, Record* r) {
    std::vector<uint8_t> bytes;
    const dw::RecordCheck check = dw::ReadRecordFile(path, kMaxRecordBytes, &bytes);
    if (check != dw::RecordCheck::Regular) {
        if (check != dw::RecordCheck::Missing)
            CLogWriter::Log("Conversion recovery: %s is not used: %s", path.c_str(), dw::RecordCheckText(check));
        return false;
    }
    if (!Parse(bytes, r)) {
        CLogWriter::Log("Conversion recovery: %s is damaged and is not used", path.c_str());
        return false;
    }
    return true;
}

void GiveLettersBack(const Record& r, int diskNumber) {
    platform::ReloadDiskTable();
    for (const auto& wanted : r.letters) {
        if (!wanted.second) continue;
        platform::VolumeRecord taken;
        if (platform::FindVolumeByLetter(wanted.second, &taken)) continue;
        for (const platform::VolumeRecord& v : platform::ListVolumes()) {
            if (v.diskNumber == diskNumber && v.offset == wanted.first && !v.letter)
                platform::SetVolumeLetter(v, wanted.second);
        }
    }
}

// Writes the runs back, sector 0 last (it makes the old table current again), the disk flushed
// before and after it.
bool WriteRunsBack(const platform::DiskRecord& disk, uint32_t sectorSize, uint64_t totalSectors,
                   const std::vector<Run>& runs) {
    int fd = platform::OpenDiskImage(disk, true);
    if (fd < 0) return false;
    platform::FileSectorDevice device(fd, sectorSize, totalSectors * sectorSize);
    bool ok = true;
    const Run* first = nullptr;
    for (const Run& run : runs) {
        if (run.first == 0)
            first = &run;
        else
            ok = ok && device.Write(run.first, run.count, run.bytes.data());
    }
    ok = ok && ::fdatasync(fd) == 0;
    if (ok && first) ok = device.Write(first->first, first->count, first->bytes.data()) && ::fdatasync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

CConversionJournal::~CConversionJournal() {
    if (m_observing) platform::SetWriteRecordObserver(nullptr, nullptr);
}

bool CConversionJournal::Attach(int diskNumber) {
    platform::DiskRecord disk;
    if (!platform::FindDisk(diskNumber, &disk)) return false;
    int fd = platform::OpenDiskImage(disk, false);
    if (fd < 0) return false;
    const int64_t size = platform::DiskImageSize(fd);
    ::close(fd);
    if (size <= 0 || disk.sectorSize == 0) return false;
    m_diskNumber = diskNumber;
    m_imagePath = disk.imagePath;
    m_recordPath = RecordPathOf(disk);
    m_sectorSize = disk.sectorSize;
    m_totalSectors = uint64_t(size) / disk.sectorSize;
    return true;
}

void CConversionJournal::Protect(uint64_t firstSector, uint64_t count) {
    if (firstSector >= m_totalSectors || count == 0) return;
    count = std::min(count, m_totalSectors - firstSector);
    m_ranges.emplace_back(firstSector, count);
    std::sort(m_ranges.begin(), m_ranges.end());
    std::vector<std::pair<uint64_t, uint64_t>> merged;
    for (const auto& r : m_ranges) {
        if (!merged.empty() && r.first <= merged.back().first + merged.back().second)
            merged.back().second =
                std::max(merged.back().first + merged.back().second, r.first + r.second) - merged.back().first;
        else
            merged.push_back(r);
    }
    m_ranges.swap(merged);
}

bool CConversionJournal::Publish() {
    Record record;
    record.diskNumber = m_diskNumber;
    record.sectorSize = m_sectorSize;
    record.totalSectors = m_totalSectors;
    record.imagePath = m_imagePath;
    record.letters = m_letters;
    record.partitions = m_partitions;
    record.runs = m_runs;
    if (PublishRecord(m_recordPath, Serialise(record))) return true;
    CLogWriter::Log("Conversion recovery: the record %s could not be written", m_recordPath.c_str());
    return false;
}

bool CConversionJournal::Save() {
    if (m_diskNumber < 0) return false;
    platform::DiskLock lock(m_diskNumber);  // passes at once inside an apply, which holds it already
    platform::DiskRecord disk;
    if (!lock.Held() || !platform::FindDisk(m_diskNumber, &disk)) return false;
    int fd = platform::OpenDiskImage(disk, false);
    if (fd < 0) return false;
    platform::FileSectorDevice device(fd, m_sectorSize, m_totalSectors * m_sectorSize);
    m_runs.clear();
    bool read = true;
    for (const auto& range : m_ranges) {
        Run run;
        run.first = range.first;
        run.count = static_cast<uint32_t>(range.second);
        run.bytes.resize(static_cast<size_t>(range.second) * m_sectorSize);
        read = read && device.Read(run.first, run.count, run.bytes.data());
        m_runs.push_back(std::move(run));
    }
    for (ConversionPartitionMark& p : m_partitions) p.crc = PartitionMarkOf(device, m_sectorSize, p.offset);
    ::close(fd);
    if (!read || !Publish()) {
        m_runs.clear();
        return false;
    }
    m_saved = true;
    return true;
}

bool CConversionJournal::ProtectContent(const std::vector<std::pair<uint64_t, uint64_t>>& byteRanges) {
    if (!m_saved) return false;
    m_filesChanged = true;
    platform::DiskRecord disk;
    if (!platform::FindDisk(m_diskNumber, &disk)) return false;
    // The sectors not saved yet, each saved once: the record keeps what they held before the run.
    // A sector is held when a run of the record or a piece found here holds it already.
    std::vector<std::pair<uint64_t, uint64_t>> fresh;  // first sector, count
    const auto heldUntil = [&](uint64_t sector, uint64_t* end) {
        for (const Run& run : m_runs) {
            if (run.first <= sector && sector < run.first + run.count) {
                *end = run.first + run.count;
                return true;
            }
        }
        for (const auto& f : fresh) {
            if (f.first <= sector && sector < f.first + f.second) {
                *end = f.first + f.second;
                return true;
            }
        }
        return false;
    };
    for (const auto& range : byteRanges) {
        uint64_t sector = range.first / m_sectorSize;
        const uint64_t end = std::min(m_totalSectors, (range.first + range.second + m_sectorSize - 1) / m_sectorSize);
        while (sector < end) {
            uint64_t next = 0;
            if (heldUntil(sector, &next)) {
                sector = next;
                continue;
            }
            // Up to the next held sector or the range's end.
            uint64_t stop = end;
            for (const Run& run : m_runs)
                if (run.first > sector && run.first < stop) stop = run.first;
            for (const auto& f : fresh)
                if (f.first > sector && f.first < stop) stop = f.first;
            fresh.emplace_back(sector, stop - sector);
            sector = stop;
        }
    }
    if (fresh.empty()) return true;
    int fd = platform::OpenDiskImage(disk, false);
    if (fd < 0) return false;
    platform::FileSectorDevice device(fd, m_sectorSize, m_totalSectors * m_sectorSize);
    const size_t before = m_runs.size();
    bool read = true;
    for (const auto& f : fresh) {
        Run run;
        run.content = true;
        run.first = f.first;
        run.count = static_cast<uint32_t>(f.second);
        run.bytes.resize(static_cast<size_t>(f.second) * m_sectorSize);
        read = read && device.Read(run.first, run.count, run.bytes.data());
        m_runs.push_back(std::move(run));
    }
    ::close(fd);
    uint64_t held = 0;
    for (const Run& run : m_runs) held += run.bytes.size();
    if (read && held < kMaxRecordBytes - (1 << 20) && Publish()) return true;
    m_runs.resize(before);
    return false;
}

namespace {
bool ObserveChange(void* context, int diskNumber, const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
    auto* journal = static_cast<CConversionJournal*>(context);
    return diskNumber != journal->DiskNumber() || journal->ProtectContent(ranges);
}

bool WriteRecordLies(int diskNumber) {
    struct stat st {};
    return ::lstat(platform::WriteRecordPathOf(diskNumber).c_str(), &st) == 0;
}

// The write record of a file change of the run, which the run's record makes needless.
void RemoveRunsWriteRecord(int diskNumber) {
    const std::string write = platform::WriteRecordPathOf(diskNumber);
    platform::RemoveStaleTemporaries(write);
    struct stat st {};
    if (::lstat(write.c_str(), &st) != 0) return;
    CLogWriter::Log("Conversion recovery: the write record %s of a file change of the conversion goes with it",
                    write.c_str());
    RemoveRecord(write);
}
}  // namespace

void CConversionJournal::ObserveFileChanges(bool on) {
    if (on == m_observing) return;
    if (on && !m_filesChanged) m_writeRecordBefore = WriteRecordLies(m_diskNumber);
    platform::SetWriteRecordObserver(on ? &ObserveChange : nullptr, on ? this : nullptr);
    m_observing = on;
}

bool CConversionJournal::PutBack() {
    platform::DiskRecord disk;
    if (!m_saved || !platform::FindDisk(m_diskNumber, &disk) ||
        !WriteRunsBack(disk, m_sectorSize, m_totalSectors, m_runs)) {
        CLogWriter::Log("Conversion recovery: disk %d could not be put back; the record %s stays", m_diskNumber,
                        m_recordPath.c_str());
        return false;
    }
    Finish();
    return true;
}

void CConversionJournal::Finish() {
    ObserveFileChanges(false);
    if (m_saved && m_filesChanged && !m_writeRecordBefore) RemoveRunsWriteRecord(m_diskNumber);
    m_filesChanged = false;
    if (m_saved) RemoveRecord(m_recordPath);
    m_saved = false;
    m_runs.clear();
}

bool CConversionJournal::DiskUnchanged() const {
    platform::DiskRecord disk;
    if (!m_saved || !platform::FindDisk(m_diskNumber, &disk)) return false;
    int fd = platform::OpenDiskImage(disk, false);
    if (fd < 0) return false;
    platform::FileSectorDevice device(fd, m_sectorSize, m_totalSectors * m_sectorSize);
    bool same = true;
    std::vector<uint8_t> now;
    for (const Run& run : m_runs) {
        now.resize(run.bytes.size());
        same = same && device.Read(run.first, run.count, now.data()) && now == run.bytes;
    }
    ::close(fd);
    return same;
}

void CConversionJournal::RestoreLetters() const {
    Record record;
    record.letters = m_letters;
    GiveLettersBack(record, m_diskNumber);
}

std::string ConversionRecordPathOf(int diskNumber) {
    platform::DiskRecord disk;
    return platform::FindDisk(diskNumber, &disk) ? RecordPathOf(disk) : std::string();
}

std::vector<InterruptedConversion> FindInterruptedConversions() {
    std::vector<InterruptedConversion> found;
    for (const platform::DiskRecord& disk : platform::ListDisks()) {
        const std::string path = RecordPathOf(disk);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        Record record;
        if (!LoadRecord(path, &record) || !HoldsRecordedDisk(record, disk)) {
            CLogWriter::Log("Conversion recovery: %s does not belong to disk %d as it is now", path.c_str(),
                            disk.number);
            continue;
        }
        found.push_back({disk.number, path, disk.imagePath});
    }
    return found;
}

bool RestoreInterruptedConversion(const InterruptedConversion& conversion) {
    Record record;
    platform::DiskRecord disk;
    if (!LoadRecord(conversion.recordPath, &record) || !platform::FindDisk(conversion.diskNumber, &disk) ||
        RecordPathOf(disk) != conversion.recordPath || !HoldsRecordedDisk(record, disk))
        return false;
    if (!WriteRunsBack(disk, record.sectorSize, record.totalSectors, record.runs)) {
        CLogWriter::Log("Conversion recovery: disk %d could not be restored", disk.number);
        return false;
    }
    // A file change of the conversion's boot files stopped midway saved nothing the record had
    // not saved before it: with the file system put back, its own record has nothing to add.
    bool content = false;
    for (const Run& run : record.runs) content = content || run.content;
    if (content) {
        const std::string write = platform::WriteRecordPathOf(disk.number);
        platform::RemoveStaleTemporaries(write);
        RemoveRecord(write);
    }
    GiveLettersBack(record, disk.number);
    RemoveRecord(conversion.recordPath);
    CLogWriter::Log("Conversion recovery: disk %d has its former partition table again", disk.number);
    return true;
}

bool DiscardInterruptedConversion(const InterruptedConversion& conversion) {
    Record record;
    if (LoadRecord(conversion.recordPath, &record)) GiveLettersBack(record, conversion.diskNumber);
    RemoveRecord(conversion.recordPath);
    return true;
}
