// The conversion's recovery record: writing it before the first disk write, adding to it before
// each later one, removing it after the last, finding it again at the next start and putting the
// old sectors back.
//
// Record layout (little-endian): a head, "DWUNDO04", disk number (u32), sector size (u32), total
// sectors (u64), the style the run converts to (u32: 0 not told, 1 MBR, 2 GPT), image path (u32
// length + bytes), letters (u32 count, then u64 offset + u32 letter each), partitions (u32 count,
// then u64 offset + u64 length + u32 CRC32 of the first sector's unchanging part + u32 flags (1:
// the run formats it anew) each) and a CRC32 of the head; then parts, each "RUNS", the body's
// length (u32), the body and its CRC32. A body is runs (u32 count, then u32 kind + u32 flags + u64
// first sector + u32 sectors + the run's bytes each). Kinds: 0 the table's sectors and 1 a file
// system's (their old bytes; flags 1: all zero, no bytes follow); 2 the sectors a file change of
// the run is about to write (no bytes); 3 the CRC32 of each of those sectors once that change was
// done (4 bytes a sector). Kinds 2 and 3 are kept only for sectors of partitions the run does not
// format anew.
//
// The head and the table's sectors appear whole: they are written to a temporary file, flushed
// and renamed into place. What the run saves later (the sectors a file change or a format is
// about to overwrite) is appended as further parts and flushed before the run writes over it, so
// the record grows with what the run overwrites, never rewritten whole. A kill can cut short only
// the last of the parts: one cut short (or, at the record's very end, failing its CRC32) is
// ignored when the record is read, and cut off before the next part is appended: the writes it was
// to protect had not started. A part that fails its check with anything after it, a first part
// that is not whole, or a part that does not begin with its tag make the record damaged: it is
// not used at all (putting back part of it would leave a partition half old, half new).
// Since the writes a cut part protects had not started, the disk still holds what it began to
// save: every old byte, zero run and CRC32 of it that is there equals what the disk holds at those
// sectors. Where one does not, the cut is not a kill's (a copy of the record that ran out of room
// cuts it anywhere, a middle part too, whose writes were done): the record is damaged.
// A record whose saved table already reads in the style its run converts to (a GPT's protective
// MBR in a conversion to GPT, an MBR table in one to MBR) is none a conversion writes: damaged too.
//
// A record knows its disk by what the disk holds, never by where its image lies: the same size
// and sector size, every partition it names still beginning with the file system header it
// recorded (the part of it no conversion writes: the name, the layout and the serial number,
// without the hidden-sector count; a partition the run formats anew is not asked), and the table
// either as it recorded it (every table sector still holding its old bytes) or written from it
// (every partition the disk's table now holds is one it recorded). A copy of the disks folder taken
// midway is put back like the original. Where the table tells neither, the record belongs only
// to the image file it was made on. The new table is there once the disk reads in the other style
// than the saved sector 0 gives: both writers make the new style current with one write (GPT's
// protective MBR last, the MBR first), so before it the old table is the disk's.
//
// The start's put-back writes only what must go back. The table's sectors always. A partition the
// run formats anew: whole once its format began (its first sector is no longer the recorded one),
// else not at all (the format writes that sector first; anything else there is not the run's). A
// partition the run changed files in keeps its own file system: each of its saved sectors that no
// longer holds its old bytes must hold what the run's last finished change of it left there (kind
// 3), or belong to the change the run had under way when it stopped (kind 2 after it); any other
// sector was changed after the run stopped, and the put-back is refused rather than undo that
// change. Sectors outside every partition the record names go back as saved.
//
// After the put-back the disk must read in the old style again, and every partition it wrote into
// as the file system its first sector names (PartitionReadBack.h); where one does not, the record
// is set aside beside the disk ("<record>.set-aside"), nothing deleted, and the start says so.
//
// Records of earlier builds are still read and put back as those builds did: "DWUNDO03" (the
// present layout without the style the run converts to; one that formats a partition anew is a
// conversion to GPT, the only one that does), "DWUNDO02" (one
// whole file: the head without partition flags, runs without flags, one CRC32 at the end) and
// "DWUNDO01" (no partitions, runs without their kind, all of them the table's; such a record
// belongs to the disk of the table with its number, its image path, its sector size and its size).
// New records are always written in the present layout.
#include "ConversionRecovery.h"

#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include <zlib.h>

#include "LogWriter.h"
#include "PartitionReadBack.h"
#include "RecordFile.h"
#include "platform/AtomicFile.h"
#include "platform/DiskLock.h"
#include "platform/DiskTable.h"
#include "platform/PartitionTableIO.h"
#include "platform/WriteRecord.h"

namespace {

constexpr char kMagic[8] = {'D', 'W', 'U', 'N', 'D', 'O', '0', '4'};
constexpr char kUntoldMagic[8] = {'D', 'W', 'U', 'N', 'D', 'O', '0', '3'};
constexpr char kWholeMagic[8] = {'D', 'W', 'U', 'N', 'D', 'O', '0', '2'};
constexpr char kEarliestMagic[8] = {'D', 'W', 'U', 'N', 'D', 'O', '0', '1'};
constexpr char kPartTag[4] = {'R', 'U', 'N', 'S'};

constexpr uint32_t kPartitionReformatted = 1;
constexpr uint32_t kRunZeros = 1;
// Run kinds besides the table's (0) and a file system's (1) sectors.
constexpr uint32_t kKindChanging = 2;
constexpr uint32_t kKindChanged = 3;
// The style the run converts to, in the head.
constexpr uint32_t kTargetUntold = 0, kTargetMbr = 1, kTargetGpt = 2;

// Records of the earlier whole-file layouts held a disk's table sectors and a few boot sectors.
constexpr uint64_t kMaxWholeRecordBytes = 64ull << 20;
// A head names a disk's image, letters and partitions: far fewer than these.
constexpr uint32_t kMaxHeadEntries = 1u << 16;
constexpr uint32_t kMaxPathBytes = 1u << 16;
constexpr uint64_t kMaxHeadBytes = 32 + kMaxPathBytes + 8 + kMaxHeadEntries * (12ull + 24) + 4;
// What one part saves at most, and the pieces a run is read, checked for zeros and written back in.
constexpr uint64_t kPartBytes = 8ull << 20;
constexpr uint64_t kZeroCheckBytes = 64ull << 10;

// One run of a loaded record: its bytes in the record file (at), in memory (earlier layouts), or
// none (zeros).
struct Run {
    uint64_t first = 0;
    uint32_t count = 0;
    bool content = false;
    bool zeros = false;
    uint64_t at = 0;
    std::vector<uint8_t> bytes;
};

// A descriptor closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Fd& operator=(Fd&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// A file change of the run in sectors of a partition it keeps: about to be written (changing), or
// done, with the CRC32 of each sector as the change left it at `at` in the record file.
struct ChangeMark {
    uint64_t first = 0;
    uint32_t count = 0;
    bool done = false;
    uint64_t at = 0;
};

// What a part cut short began to save (its bytes there, from `at` in the record file): old bytes
// of sectors from first (kinds 0 and 1), a zero run, or CRC32s of sectors (kind 3).
struct TornRun {
    uint32_t kind = 0;
    bool zeros = false;
    uint64_t first = 0;
    uint64_t at = 0;
    uint64_t bytes = 0;  // of old bytes or CRC32s there; sectors * sector size for a zero run
};

struct Record {
    int diskNumber = -1;
    uint32_t sectorSize = 0;
    uint64_t totalSectors = 0;
    uint32_t target = kTargetUntold;
    std::string imagePath;
    std::vector<std::pair<uint64_t, char>> letters;
    std::vector<ConversionPartitionMark> partitions;
    std::vector<Run> runs;
    std::vector<ChangeMark> changes;  // in the record's order
    std::vector<TornRun> torn;        // of the part a kill cut short at the record's end
    bool earliest = false;            // "DWUNDO01" (see the head of this file)
    Fd file;                          // the record, open for reading the runs' bytes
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
uint32_t Get32At(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    bool Get32(uint32_t* v) {
        if (m_at + 4 > m_bytes.size()) return false;
        *v = Get32At(m_bytes.data() + m_at);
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
    size_t At() const { return m_at; }

private:
    const std::vector<uint8_t>& m_bytes;
    size_t m_at = 0;
};

bool ReadAt(int fd, uint64_t at, void* buffer, size_t size) {
    auto* out = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        at += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteAt(int fd, uint64_t at, const void* buffer, size_t size) {
    const auto* in = static_cast<const uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, in, size, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        in += n;
        at += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool AllZero(const uint8_t* p, size_t n) { return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0); }

// Where a sparse disk image's holes lie, asked of its file system as the pieces go by (each
// stretch of data or hole asked once): a piece wholly in a hole reads as zeros without a read.
// Where the file system cannot tell, every piece is taken for data.
class CImageHoles {
public:
    explicit CImageHoles(int fd) : m_fd(fd) {}
    bool Hole(uint64_t at, uint64_t bytes) {
        if (at >= m_dataFrom && at < m_dataTo) return false;
        if (at >= m_holeFrom && at + bytes <= m_holeTo) return true;
        const off_t data = ::lseek(m_fd, static_cast<off_t>(at), SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) {  // nothing but a hole from here to the image's end
                m_holeFrom = at;
                m_holeTo = UINT64_MAX;
                return true;
            }
            m_dataFrom = 0;
            m_dataTo = UINT64_MAX;
            return false;
        }
        if (uint64_t(data) > at) {
            m_holeFrom = at;
            m_holeTo = uint64_t(data);
            return at + bytes <= m_holeTo;
        }
        const off_t hole = ::lseek(m_fd, static_cast<off_t>(at), SEEK_HOLE);
        m_dataFrom = at;
        m_dataTo = hole > data ? uint64_t(hole) : UINT64_MAX;
        return false;
    }

private:
    int m_fd;
    uint64_t m_dataFrom = 0, m_dataTo = 0, m_holeFrom = 0, m_holeTo = 0;
};

// The head of the present layout, its CRC32 included.
std::vector<uint8_t> SerialiseHead(int diskNumber, uint32_t sectorSize, uint64_t totalSectors, uint32_t target,
                                   const std::string& imagePath, const std::vector<std::pair<uint64_t, char>>& letters,
                                   const std::vector<ConversionPartitionMark>& partitions) {
    std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
    Put32(out, static_cast<uint32_t>(diskNumber));
    Put32(out, sectorSize);
    Put64(out, totalSectors);
    Put32(out, target);
    Put32(out, static_cast<uint32_t>(imagePath.size()));
    out.insert(out.end(), imagePath.begin(), imagePath.end());
    Put32(out, static_cast<uint32_t>(letters.size()));
    for (const auto& l : letters) {
        Put64(out, l.first);
        Put32(out, static_cast<uint8_t>(l.second));
    }
    Put32(out, static_cast<uint32_t>(partitions.size()));
    for (const ConversionPartitionMark& p : partitions) {
        Put64(out, p.offset);
        Put64(out, p.length);
        Put32(out, p.crc);
        Put32(out, p.reformatted ? kPartitionReformatted : 0);
    }
    Put32(out, platform::GptCrc32(out.data(), out.size()));
    return out;
}

// A part's bytes: its tag, length, body and CRC32. The runs' `at` become their bytes' offsets in
// the record once the part is placed at partAt.
std::vector<uint8_t> SerialisePart(std::vector<ConversionSavedRun>& runs, const std::vector<const uint8_t*>& bytes,
                                   uint32_t sectorSize, uint64_t partAt) {
    std::vector<uint8_t> body;
    Put32(body, static_cast<uint32_t>(runs.size()));
    for (size_t i = 0; i < runs.size(); ++i) {
        ConversionSavedRun& run = runs[i];
        Put32(body, run.content ? 1 : 0);
        Put32(body, run.zeros ? kRunZeros : 0);
        Put64(body, run.first);
        Put32(body, run.count);
        run.at = partAt + 8 + body.size();
        if (!run.zeros) body.insert(body.end(), bytes[i], bytes[i] + size_t(run.count) * sectorSize);
    }
    std::vector<uint8_t> out(kPartTag, kPartTag + sizeof kPartTag);
    Put32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    Put32(out, platform::GptCrc32(body.data(), body.size()));
    return out;
}

// A part of kind 2 (crcs empty) or 3 (crcs: 4 bytes for each sector of the ranges, in order) for
// the sector ranges (first, end).
std::vector<uint8_t> SerialiseChangePart(uint32_t kind, const std::vector<std::pair<uint64_t, uint64_t>>& sectors,
                                         const std::vector<uint8_t>& crcs) {
    std::vector<uint8_t> body;
    Put32(body, 0);
    uint32_t count = 0;
    size_t crcAt = 0;
    for (const auto& range : sectors) {
        for (uint64_t first = range.first; first < range.second;) {
            const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(range.second - first, UINT32_MAX));
            Put32(body, kind);
            Put32(body, 0);
            Put64(body, first);
            Put32(body, take);
            if (kind == kKindChanged) {
                body.insert(body.end(), crcs.begin() + static_cast<long>(crcAt),
                            crcs.begin() + static_cast<long>(crcAt + size_t(take) * 4));
                crcAt += size_t(take) * 4;
            }
            first += take;
            ++count;
        }
    }
    for (int i = 0; i < 4; ++i) body[size_t(i)] = static_cast<uint8_t>(count >> (8 * i));
    std::vector<uint8_t> out(kPartTag, kPartTag + sizeof kPartTag);
    Put32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    Put32(out, platform::GptCrc32(body.data(), body.size()));
    return out;
}

// The earlier whole-file layouts ("DWUNDO02", "DWUNDO01"), held in memory.
bool ParseWhole(const std::vector<uint8_t>& bytes, Record* r) {
    if (bytes.size() < sizeof kWholeMagic + 4) return false;
    r->earliest = std::memcmp(bytes.data(), kEarliestMagic, sizeof kEarliestMagic) == 0;
    if (!r->earliest && std::memcmp(bytes.data(), kWholeMagic, sizeof kWholeMagic) != 0) return false;
    const size_t body = bytes.size() - 4;
    if (Get32At(bytes.data() + body) != platform::GptCrc32(bytes.data(), body)) return false;
    const std::vector<uint8_t> content(bytes.begin() + sizeof kWholeMagic, bytes.begin() + static_cast<long>(body));
    Reader in(content);
    uint32_t number = 0, pathLength = 0, letters = 0, partitions = 0, runs = 0;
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
    if (!r->earliest && !in.Get32(&partitions)) return false;
    for (uint32_t i = 0; i < partitions; ++i) {
        ConversionPartitionMark p;
        if (!in.Get64(&p.offset) || !in.Get64(&p.length) || !in.Get32(&p.crc)) return false;
        r->partitions.push_back(p);
    }
    if (!in.Get32(&runs) || r->sectorSize == 0) return false;
    for (uint32_t i = 0; i < runs; ++i) {
        Run run;
        uint32_t kind = 0;
        if (!r->earliest && (!in.Get32(&kind) || kind > 1)) return false;
        run.content = kind == 1;
        if (!in.Get64(&run.first) || !in.Get32(&run.count) ||
            !in.Bytes(static_cast<size_t>(run.count) * r->sectorSize, &at))
            return false;
        run.bytes.assign(at, at + static_cast<size_t>(run.count) * r->sectorSize);
        r->runs.push_back(std::move(run));
    }
    return true;
}

// The CRC32 of size bytes of the file from at, read in pieces.
bool FileCrc(int fd, uint64_t at, uint64_t size, uint32_t* crc) {
    std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(size, kPartBytes)));
    uLong running = ::crc32(0L, Z_NULL, 0);
    while (size > 0) {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(size, piece.size()));
        if (!ReadAt(fd, at, piece.data(), take)) return false;
        running = ::crc32(running, piece.data(), static_cast<uInt>(take));
        at += take;
        size -= take;
    }
    *crc = static_cast<uint32_t>(running);
    return true;
}

// A run's header in a part's body: its kind, its flags, the sectors it covers.
struct RunHeader {
    uint32_t kind = 0, flags = 0, sectors = 0;
    uint64_t first = 0;
    bool Zeros() const { return kind <= 1 && (flags & kRunZeros); }
    // The bytes that follow the header: a changed run's CRC32 per sector, a saved run's sectors.
    uint64_t StoredBytes(uint32_t sectorSize) const {
        return kind == kKindChanged               ? uint64_t(sectors) * 4
               : kind == kKindChanging || Zeros() ? 0
                                                  : uint64_t(sectors) * sectorSize;
    }
};

// Decodes a run's 20-byte header; false when it names no run of a disk of totalSectors.
bool DecodeRunHeader(const uint8_t* header, uint64_t totalSectors, RunHeader* h) {
    h->kind = Get32At(header);
    h->flags = Get32At(header + 4);
    h->first = uint64_t(Get32At(header + 8)) | uint64_t(Get32At(header + 12)) << 32;
    h->sectors = Get32At(header + 16);
    return h->kind <= kKindChanged && h->sectors != 0 && h->first <= totalSectors &&
           h->sectors <= totalSectors - h->first;
}

// The runs of the part a kill cut short (or left failing its CRC32 at the record's end), as far as
// its bytes go: available of the body's declared bodyBytes are there. Their headers must read as
// the whole part's would (a kill cuts a part, it does not change one); what their bytes began to
// save goes to r->torn, to be held against the disk (TornPartHeld).
bool ReadTornPart(int fd, uint64_t bodyAt, uint64_t bodyBytes, uint64_t available, Record* r) {
    uint8_t countBytes[4];
    if (available < sizeof countBytes) return true;
    if (!ReadAt(fd, bodyAt, countBytes, sizeof countBytes)) return false;
    const uint32_t count = Get32At(countBytes);
    const uint64_t bodyEnd = bodyAt + bodyBytes, there = bodyAt + available;
    uint64_t runAt = bodyAt + 4;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t header[20];
        if (runAt + sizeof header > there) return true;
        RunHeader h;
        if (!ReadAt(fd, runAt, header, sizeof header)) return false;
        if (!DecodeRunHeader(header, r->totalSectors, &h)) return false;
        const uint64_t dataAt = runAt + sizeof header, bytes = h.StoredBytes(r->sectorSize);
        if (bytes > bodyEnd - dataAt) return false;
        TornRun run;
        run.kind = h.kind;
        run.zeros = h.Zeros();
        run.first = h.first;
        run.at = dataAt;
        run.bytes = run.zeros ? uint64_t(h.sectors) * r->sectorSize : std::min(bytes, there - dataAt);
        if (h.kind != kKindChanging && run.bytes > 0) r->torn.push_back(run);
        runAt = dataAt + bytes;
    }
    return true;
}

// The present layout, read from the file: the head whole, each part's runs by their headers.
// Every length is bounded by the file's own size; the record's end may be a part a kill cut short,
// anything else that fails its check makes the record damaged (see the head of this file).
bool ParseParts(int fd, uint64_t fileBytes, Record* r) {
    // The head, whole: its counts bound it well below this.
    std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(fileBytes, kMaxHeadBytes)));
    if (!ReadAt(fd, 0, head.data(), head.size())) return false;
    Reader in(head);
    const uint8_t* at = nullptr;
    uint32_t number = 0, pathLength = 0, letters = 0, partitions = 0;
    if (!in.Bytes(sizeof kMagic, &at)) return false;
    const bool told = std::memcmp(at, kMagic, sizeof kMagic) == 0;
    if (!told && std::memcmp(at, kUntoldMagic, sizeof kUntoldMagic) != 0) return false;
    if (!in.Get32(&number) || !in.Get32(&r->sectorSize) || !in.Get64(&r->totalSectors) ||
        (told && (!in.Get32(&r->target) || r->target > kTargetGpt)) || !in.Get32(&pathLength) ||
        pathLength > kMaxPathBytes || !in.Bytes(pathLength, &at) || r->sectorSize == 0)
        return false;
    r->diskNumber = static_cast<int>(number);
    r->imagePath.assign(reinterpret_cast<const char*>(at), pathLength);
    if (!in.Get32(&letters) || letters > kMaxHeadEntries) return false;
    for (uint32_t i = 0; i < letters; ++i) {
        uint64_t offset = 0;
        uint32_t letter = 0;
        if (!in.Get64(&offset) || !in.Get32(&letter)) return false;
        r->letters.emplace_back(offset, static_cast<char>(letter));
    }
    if (!in.Get32(&partitions) || partitions > kMaxHeadEntries) return false;
    for (uint32_t i = 0; i < partitions; ++i) {
        ConversionPartitionMark p;
        uint32_t flags = 0;
        if (!in.Get64(&p.offset) || !in.Get64(&p.length) || !in.Get32(&p.crc) || !in.Get32(&flags)) return false;
        p.reformatted = flags & kPartitionReformatted;
        r->partitions.push_back(p);
    }
    const size_t headBytes = in.At();
    uint32_t crc = 0;
    if (!in.Get32(&crc) || crc != platform::GptCrc32(head.data(), headBytes)) return false;

    // A record saves at most its disk's sectors once, with a few bytes of header each.
    if (r->totalSectors > (1ull << 52) / r->sectorSize ||
        fileBytes > r->totalSectors * (r->sectorSize + 32ull) + headBytes + (64ull << 20))
        return false;
    const uint64_t firstPart = headBytes + 4;
    for (uint64_t partAt = firstPart; partAt < fileBytes;) {
        const bool first = partAt == firstPart;  // written with the head: never cut short
        const uint64_t left = fileBytes - partAt;
        uint8_t tag[8] = {};
        if (!ReadAt(fd, partAt, tag, static_cast<size_t>(std::min<uint64_t>(left, sizeof tag))) ||
            std::memcmp(tag, kPartTag, static_cast<size_t>(std::min<uint64_t>(left, sizeof kPartTag))) != 0)
            return false;
        const uint64_t bodyBytes = left >= 8 ? Get32At(tag + 4) : 0;
        const uint64_t bodyAt = partAt + 8;
        if (left >= 8 && bodyBytes < 4) return false;
        if (left < 8 || bodyAt + bodyBytes + 4 > fileBytes)  // cut short, by a kill if what it holds says so
            return !first && ReadTornPart(fd, bodyAt, bodyBytes, left < 8 ? 0 : std::min(bodyBytes, left - 8), r);
        const uint64_t end = bodyAt + bodyBytes + 4;
        uint8_t stored[4];
        uint32_t actual = 0;
        if (!ReadAt(fd, bodyAt + bodyBytes, stored, 4) || !FileCrc(fd, bodyAt, bodyBytes, &actual)) return false;
        if (actual != Get32At(stored))
            return !first && end == fileBytes && ReadTornPart(fd, bodyAt, bodyBytes, bodyBytes, r);
        // The runs, by their headers.
        uint8_t countBytes[4];
        if (!ReadAt(fd, bodyAt, countBytes, 4)) return false;
        const uint32_t count = Get32At(countBytes);
        uint64_t runAt = bodyAt + 4;
        std::vector<Run> runs;
        std::vector<ChangeMark> changes;
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t header[20];
            RunHeader h;
            if (runAt + sizeof header > bodyAt + bodyBytes || !ReadAt(fd, runAt, header, sizeof header)) return false;
            if (!DecodeRunHeader(header, r->totalSectors, &h)) return false;
            const uint64_t dataAt = runAt + sizeof header, bytes = h.StoredBytes(r->sectorSize);
            if (h.kind == kKindChanging || h.kind == kKindChanged) {
                changes.push_back({h.first, h.sectors, h.kind == kKindChanged, dataAt});
            } else {
                Run run;
                run.content = h.kind == 1;
                run.zeros = h.Zeros();
                run.first = h.first;
                run.count = h.sectors;
                run.at = dataAt;
                runs.push_back(std::move(run));
            }
            if (bytes > bodyAt + bodyBytes - dataAt) return false;
            runAt = dataAt + bytes;
        }
        for (Run& run : runs) r->runs.push_back(std::move(run));
        r->changes.insert(r->changes.end(), changes.begin(), changes.end());
        partAt = end;
    }
    return true;
}

// Calls use with the run's bytes piece by piece (sector, sectors, bytes; zeros for a zero run).
bool ForEachPiece(const Record& r, const Run& run, const std::function<bool(uint64_t, uint32_t, const uint8_t*)>& use) {
    const uint32_t perPiece = static_cast<uint32_t>(std::max<uint64_t>(1, kPartBytes / r.sectorSize));
    std::vector<uint8_t> piece;
    for (uint32_t done = 0; done < run.count;) {
        const uint32_t take = std::min(perPiece, run.count - done);
        const size_t bytes = size_t(take) * r.sectorSize;
        if (!run.bytes.empty()) {
            if (!use(run.first + done, take, run.bytes.data() + size_t(done) * r.sectorSize)) return false;
        } else {
            piece.assign(bytes, 0);
            if (!run.zeros && !ReadAt(r.file.Get(), run.at + uint64_t(done) * r.sectorSize, piece.data(), bytes))
                return false;
            if (!use(run.first + done, take, piece.data())) return false;
        }
        done += take;
    }
    return true;
}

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

// Whether every one of the record's table sectors still holds its old bytes: nothing of the new
// table was written (sectors that are zeros in both tables say nothing by themselves).
bool TableAsRecorded(const Record& r, const platform::FileSectorDevice& device) {
    std::vector<uint8_t> now;
    bool any = false;
    for (const Run& run : r.runs) {
        if (run.content) continue;
        any = true;
        const bool same = ForEachPiece(r, run, [&](uint64_t sector, uint32_t count, const uint8_t* bytes) {
            now.resize(size_t(count) * r.sectorSize);
            return device.Read(sector, count, now.data()) && std::memcmp(now.data(), bytes, now.size()) == 0;
        });
        if (!same) return false;
    }
    return any;
}

// The table style the record's saved sector 0 gives (RAW when it saved none or none is there).
PARTITION_STYLE RecordedStyle(const Record& r) {
    PARTITION_STYLE style = PARTITION_STYLE_RAW;
    for (const Run& run : r.runs) {
        if (run.content || run.first != 0) continue;
        ForEachPiece(r, run, [&](uint64_t, uint32_t, const uint8_t* bytes) {
            if (r.sectorSize < 512 || bytes[510] != 0x55 || bytes[511] != 0xAA) return false;
            style = PARTITION_STYLE_MBR;
            for (int i = 0; i < 4; ++i)
                if (bytes[446 + i * 16 + 4] == PARTITION_GPT) style = PARTITION_STYLE_GPT;
            return false;
        });
    }
    return style;
}

// The style the record's run converts to: as its head says, else (earlier builds) GPT for a run
// that formats a partition anew, the only kind that does, else the style other than the saved
// table's (RAW when that tells none either).
PARTITION_STYLE TargetStyle(const Record& r) {
    if (r.target == kTargetGpt) return PARTITION_STYLE_GPT;
    if (r.target == kTargetMbr) return PARTITION_STYLE_MBR;
    for (const ConversionPartitionMark& p : r.partitions)
        if (p.reformatted) return PARTITION_STYLE_GPT;
    switch (RecordedStyle(r)) {
    case PARTITION_STYLE_MBR:
        return PARTITION_STYLE_GPT;
    case PARTITION_STYLE_GPT:
        return PARTITION_STYLE_MBR;
    default:
        return PARTITION_STYLE_RAW;
    }
}

const char* StyleName(PARTITION_STYLE style) { return style == PARTITION_STYLE_GPT ? "GPT" : "MBR"; }
const char* DiskOfStyle(PARTITION_STYLE style) { return style == PARTITION_STYLE_GPT ? "a GPT disk" : "an MBR disk"; }

// Whether the disk holds, at the sectors of the part a kill cut short, what that part began to save
// (see the head of this file). False also when the record or the disk cannot be read.
bool TornPartHeld(const Record& r, const platform::FileSectorDevice& device) {
    std::vector<uint8_t> saved, now;
    const uint64_t perPiece = std::max<uint64_t>(1, kPartBytes / r.sectorSize);
    for (const TornRun& run : r.torn) {
        // Old bytes or zeros: sector by sector from first, the last one perhaps in part.
        const uint64_t perSector = run.kind == kKindChanged ? 4 : r.sectorSize;
        const uint64_t sectors = (run.bytes + perSector - 1) / perSector;
        for (uint64_t done = 0; done < sectors;) {
            const uint64_t take = std::min(perPiece, sectors - done);
            const uint64_t from = done * perSector, bytes = std::min(run.bytes - from, take * perSector);
            saved.assign(size_t(bytes), 0);
            now.resize(size_t(take) * r.sectorSize);
            if ((!run.zeros && !ReadAt(r.file.Get(), run.at + from, saved.data(), saved.size())) ||
                !device.Read(run.first + done, static_cast<uint32_t>(take), now.data()))
                return false;
            if (run.kind == kKindChanged) {
                for (uint64_t i = 0; i * 4 + 4 <= bytes; ++i)
                    if (Get32At(saved.data() + i * 4) !=
                        platform::GptCrc32(now.data() + i * r.sectorSize, r.sectorSize))
                        return false;
            } else if (std::memcmp(saved.data(), now.data(), saved.size()) != 0) {
                return false;
            }
            done += take;
        }
    }
    return true;
}

std::string Where(const ConversionPartitionMark& p);

// Why the record is damaged for its disk though it reads (see the head of this file); empty when
// it is not.
std::string DamageOf(const Record& r, const platform::DiskRecord& disk) {
    const PARTITION_STYLE saved = RecordedStyle(r), target = TargetStyle(r);
    if (saved != PARTITION_STYLE_RAW && saved == target)
        return std::string("the partition table it saved is already ") + StyleName(saved) +
               ", the style its conversion was to write: no conversion saves such a table";
    if (r.earliest) return std::string();
    Fd fd(platform::OpenDiskImage(disk, false));
    if (fd.Get() < 0) return "the disk could not be opened";
    platform::FileSectorDevice device(fd.Get(), r.sectorSize, r.totalSectors * r.sectorSize);
    if (!TornPartHeld(r, device))
        return "it ends inside a part whose sectors no longer hold what it saved of them: it was cut short after "
               "the conversion wrote them (as a copy that ran out of room leaves it), not by a stop";
    // A format writes its partition's first sector first, saved before it: a partition whose
    // format began is put back from the record, which must hold that sector.
    for (const ConversionPartitionMark& p : r.partitions) {
        if (!p.reformatted || PartitionMarkOf(device, r.sectorSize, p.offset) == p.crc) continue;
        const uint64_t first = p.offset / r.sectorSize;
        bool held = false;
        for (const Run& run : r.runs) held = held || (first >= run.first && first - run.first < run.count);
        if (!held)
            return "it does not hold the first sector of the partition at " + Where(p) +
                   ", whose format had begun: it was cut short before the part that saves it";
    }
    return std::string();
}

// What the disk shows of the run, told by HoldsRecordedDisk.
struct DiskState {
    bool tableAsRecorded = false;  // every table sector as saved
    bool newTable = false;         // the disk reads in the other style: the new table was written
    bool halfFormatted = false;    // a partition the run formats anew no longer begins as it did
};

// Whether the disk holds what the record recorded (see the head of this file), and what it shows.
bool HoldsRecordedDisk(const Record& r, const platform::DiskRecord& disk, DiskState* state = nullptr) {
    if (disk.sectorSize != r.sectorSize) return false;
    if (r.earliest && (disk.number != r.diskNumber || disk.imagePath != r.imagePath)) return false;
    Fd fd(platform::OpenDiskImage(disk, false));
    if (fd.Get() < 0) return false;
    const int64_t size = platform::DiskImageSize(fd.Get());
    bool same = size > 0 && uint64_t(size) / r.sectorSize == r.totalSectors;
    if (r.earliest) return same;
    platform::FileSectorDevice device(fd.Get(), r.sectorSize, r.totalSectors * r.sectorSize);
    DiskState found;
    for (const ConversionPartitionMark& p : r.partitions) {
        const bool marked = PartitionMarkOf(device, r.sectorSize, p.offset) == p.crc;
        same = same && (p.reformatted || marked);
        found.halfFormatted = found.halfFormatted || (p.reformatted && !marked);
    }
    found.tableAsRecorded = same && TableAsRecorded(r, device);
    platform::DiskLayout layout;
    const bool read = same && platform::ReadDiskLayout(device, &layout) == ERROR_SUCCESS;
    const PARTITION_STYLE old = RecordedStyle(r);
    found.newTable = read && old != PARTITION_STYLE_RAW && layout.style != PARTITION_STYLE_RAW && layout.style != old;
    if (same && !found.tableAsRecorded) {
        bool written = read && !layout.partitions.empty();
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
    if (state) *state = found;
    return same;
}

bool LoadRecord(const std::string& path, Record* r) {
    uint64_t size = 0;
    dw::RecordCheck check = dw::RecordCheck::Unreadable;
    // A record saves at most what its disk holds: its own head names the disk's size, which
    // bounds it (ParseParts).
    Fd fd(dw::OpenRecordFile(path, UINT64_MAX, &size, &check));
    if (fd.Get() < 0) {
        if (check != dw::RecordCheck::Missing)
            CLogWriter::Log("Conversion recovery: %s is not used: %s", path.c_str(), dw::RecordCheckText(check));
        return false;
    }
    char magic[sizeof kMagic] = {};
    bool parsed = false;
    if (size >= sizeof magic && ReadAt(fd.Get(), 0, magic, sizeof magic) &&
        (std::memcmp(magic, kMagic, sizeof kMagic) == 0 || std::memcmp(magic, kUntoldMagic, sizeof magic) == 0)) {
        parsed = ParseParts(fd.Get(), size, r);
        r->file = std::move(fd);
    } else if (size <= kMaxWholeRecordBytes) {
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        parsed = ReadAt(fd.Get(), 0, bytes.data(), bytes.size()) && ParseWhole(bytes, r);
    }
    if (!parsed) CLogWriter::Log("Conversion recovery: %s is damaged and is not used", path.c_str());
    return parsed;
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

// A stretch of a saved run to write back.
struct Piece {
    const Run* run;
    uint64_t first;
    uint32_t count;
};

// count saved sectors of the run from first (inside it) into out.
bool SavedSectors(const Record& r, const Run& run, uint64_t first, uint32_t count, uint8_t* out) {
    const size_t bytes = size_t(count) * r.sectorSize, skip = size_t(first - run.first) * r.sectorSize;
    if (run.zeros) {
        std::memset(out, 0, bytes);
        return true;
    }
    if (!run.bytes.empty()) {
        std::memcpy(out, run.bytes.data() + skip, bytes);
        return true;
    }
    return ReadAt(r.file.Get(), run.at + skip, out, bytes);
}

// Where a partition's sectors lie: first sector and the one after its last.
std::pair<uint64_t, uint64_t> SectorsOf(const ConversionPartitionMark& p, uint32_t sectorSize) {
    return {p.offset / sectorSize, (p.offset + p.length + sectorSize - 1) / sectorSize};
}

std::string Where(const ConversionPartitionMark& p) {
    if (p.offset % (1u << 20) == 0) return std::to_string(p.offset >> 20) + " MiB";
    return "byte " + std::to_string(p.offset);
}

// What goes back of a partition's saved sectors: all of them, none, or those the run changed.
enum class PutBackRule { kAll, kNone, kRunsChanges };

// Whether the sector holds what the run may have left there: what its last finished change of it
// left, or anything while a change of it was under way when the run stopped (or the record, of an
// earlier build, does not say). False also when the record cannot be read.
bool LeftByTheRun(const Record& r, uint64_t sector, const uint8_t* now, bool* readable) {
    for (auto it = r.changes.rbegin(); it != r.changes.rend(); ++it) {
        if (sector < it->first || sector - it->first >= it->count) continue;
        if (!it->done) return true;
        uint8_t crc[4];
        if (!ReadAt(r.file.Get(), it->at + (sector - it->first) * 4, crc, sizeof crc)) {
            *readable = false;
            return false;
        }
        return Get32At(crc) == platform::GptCrc32(now, r.sectorSize);
    }
    return true;
}

// The stretches of the record's runs that go back (see the head of this file). all: every saved
// sector as it is (the run's own put-back after a failure, when nothing else wrote the disk).
// False, with *why, when a partition the run kept was changed after the run stopped.
bool PiecesToWrite(const Record& r, const platform::FileSectorDevice& device, bool all, std::vector<Piece>* pieces,
                   std::string* why) {
    std::vector<PutBackRule> rules;
    for (const ConversionPartitionMark& p : r.partitions)
        rules.push_back(!p.reformatted                                             ? PutBackRule::kRunsChanges
                        : PartitionMarkOf(device, r.sectorSize, p.offset) == p.crc ? PutBackRule::kNone
                                                                                   : PutBackRule::kAll);
    const uint32_t perPiece = static_cast<uint32_t>(std::max<uint64_t>(1, kPartBytes / r.sectorSize));
    std::vector<uint8_t> saved, now;
    for (const Run& run : r.runs) {
        if (all || !run.content) {
            for (uint32_t done = 0; done < run.count; done += std::min(perPiece, run.count - done))
                pieces->push_back({&run, run.first + done, std::min(perPiece, run.count - done)});
            continue;
        }
        // Cut where partitions begin and end; each stretch by its partition's rule.
        std::vector<uint64_t> cuts = {run.first, run.first + run.count};
        for (const ConversionPartitionMark& p : r.partitions) {
            const auto range = SectorsOf(p, r.sectorSize);
            for (uint64_t cut : {range.first, range.second})
                if (cut > run.first && cut < run.first + run.count) cuts.push_back(cut);
        }
        std::sort(cuts.begin(), cuts.end());
        for (size_t c = 0; c + 1 < cuts.size(); ++c) {
            const uint64_t from = cuts[c], to = cuts[c + 1];
            if (from == to) continue;
            PutBackRule rule = PutBackRule::kAll;
            const ConversionPartitionMark* owner = nullptr;
            for (size_t i = 0; i < r.partitions.size() && !owner; ++i) {
                const auto range = SectorsOf(r.partitions[i], r.sectorSize);
                if (from >= range.first && from < range.second) {
                    owner = &r.partitions[i];
                    rule = rules[i];
                }
            }
            if (rule == PutBackRule::kNone) continue;
            for (uint64_t sector = from; sector < to;) {
                const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(perPiece, to - sector));
                if (rule == PutBackRule::kAll) {
                    pieces->push_back({&run, sector, take});
                    sector += take;
                    continue;
                }
                // Only sectors that changed, each one the run's.
                saved.resize(size_t(take) * r.sectorSize);
                now.resize(saved.size());
                if (!SavedSectors(r, run, sector, take, saved.data()) || !device.Read(sector, take, now.data())) {
                    *why = "the record or the disk could not be read";
                    return false;
                }
                for (uint32_t i = 0; i < take; ++i) {
                    const size_t at = size_t(i) * r.sectorSize;
                    if (std::memcmp(saved.data() + at, now.data() + at, r.sectorSize) == 0) continue;
                    bool readable = true;
                    if (!LeftByTheRun(r, sector + i, now.data() + at, &readable)) {
                        *why = readable ? "the partition at " + Where(*owner) +
                                              " was changed after the conversion stopped (its sector " +
                                              std::to_string(sector + i) +
                                              " holds neither what the conversion saved nor what it wrote there); "
                                              "putting the record back would undo that change"
                                        : "the record could not be read";
                        return false;
                    }
                    if (!pieces->empty() && pieces->back().run == &run &&
                        pieces->back().first + pieces->back().count == sector + i && pieces->back().count < perPiece)
                        ++pieces->back().count;
                    else
                        pieces->push_back({&run, sector + i, 1});
                }
                sector += take;
            }
        }
    }
    return true;
}

// Writes the pieces back, sector 0's last (it makes the old table current again), the disk
// flushed before and after it; then checks that they read back as saved, that every partition the
// record names begins as recorded and that the disk's table reads. False, with *why, otherwise.
bool WritePieces(const platform::DiskRecord& disk, const Record& r, const std::vector<Piece>& pieces, std::string* why,
                 bool* unreadable) {
    Fd fd(platform::OpenDiskImage(disk, true));
    if (fd.Get() < 0) {
        *why = "the disk could not be opened for writing";
        return false;
    }
    platform::FileSectorDevice device(fd.Get(), r.sectorSize, r.totalSectors * r.sectorSize);
    std::vector<uint8_t> saved, now;
    const auto write = [&](const Piece& p) {
        saved.resize(size_t(p.count) * r.sectorSize);
        return SavedSectors(r, *p.run, p.first, p.count, saved.data()) && device.Write(p.first, p.count, saved.data());
    };
    bool ok = true;
    for (const Piece& p : pieces)
        if (p.first != 0) ok = ok && write(p);
    ok = ok && ::fdatasync(fd.Get()) == 0;
    for (const Piece& p : pieces)
        if (p.first == 0) ok = ok && write(p);
    ok = ok && ::fdatasync(fd.Get()) == 0;
    if (!ok) {
        *why = "a sector could not be written back";
        return false;
    }
    for (const Piece& p : pieces) {
        saved.resize(size_t(p.count) * r.sectorSize);
        now.resize(saved.size());
        if (!SavedSectors(r, *p.run, p.first, p.count, saved.data()) || !device.Read(p.first, p.count, now.data()) ||
            saved != now) {
            *why = "sector " + std::to_string(p.first) + " does not read back as it was saved";
            return false;
        }
    }
    for (const ConversionPartitionMark& p : r.partitions) {
        if (!r.earliest && PartitionMarkOf(device, r.sectorSize, p.offset) != p.crc) {
            *why = "the partition at " + Where(p) + " does not begin as it did before the conversion";
            return false;
        }
    }
    platform::DiskLayout layout;
    if (platform::ReadDiskLayout(device, &layout) != ERROR_SUCCESS) {
        *why = "the partition table put back does not read";
        return false;
    }
    // The style the disk had: the saved table's (the record of an earlier build may save none).
    const PARTITION_STYLE old = RecordedStyle(r);
    if (old != PARTITION_STYLE_RAW && layout.style != old) {
        *why = std::string("the disk does not read as ") + DiskOfStyle(old) + " again after the put-back";
        *unreadable = true;
        return false;
    }
    // Every partition written into reads as its file system again.
    for (const ConversionPartitionMark& p : r.partitions) {
        const auto range = SectorsOf(p, r.sectorSize);
        bool written = false;
        for (const Piece& piece : pieces)
            written = written || (piece.first < range.second && piece.first + piece.count > range.first);
        std::string unread;
        if (written && !readback::ReadsAsItsFileSystem(disk.number, range.first, range.second - range.first, &unread)) {
            *why = "the partition at " + Where(p) + " was written back but " + unread;
            *unreadable = true;
            return false;
        }
    }
    return true;
}

// Renames the record beside itself ("<record>.set-aside", "-2" ...), never over another file;
// the new path, or empty when it could not be renamed.
std::string SetAside(const std::string& path) {
    for (int n = 1; n < 100; ++n) {
        const std::string aside = path + ".set-aside" + (n > 1 ? "-" + std::to_string(n) : std::string());
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            SyncFolder(FolderOf(path));
            CLogWriter::Log("Conversion recovery: %s was set aside as %s", path.c_str(), aside.c_str());
            return aside;
        }
        if (errno != EEXIST) break;
    }
    CLogWriter::Log("Conversion recovery: %s could not be set aside (errno %d)", path.c_str(), errno);
    return std::string();
}

// Puts the record back (PiecesToWrite, WritePieces); false, with *why, when it must not or failed
// (*unreadable: it was written, and the disk or a partition does not read as it did before).
bool PutRecordBack(const platform::DiskRecord& disk, const Record& r, bool all, std::string* why, bool* unreadable) {
    std::vector<Piece> pieces;
    {
        Fd fd(platform::OpenDiskImage(disk, false));
        if (fd.Get() < 0) {
            *why = "the disk could not be opened";
            return false;
        }
        platform::FileSectorDevice device(fd.Get(), r.sectorSize, r.totalSectors * r.sectorSize);
        if (!PiecesToWrite(r, device, all, &pieces, why)) return false;
    }
    return WritePieces(disk, r, pieces, why, unreadable);
}

}  // namespace

CConversionJournal::~CConversionJournal() {
    if (m_observing) platform::SetWriteRecordObserver(nullptr, nullptr);
    CloseBeforeReads();
}

void CConversionJournal::CloseBeforeReads() {
    if (m_beforeImage >= 0) ::close(m_beforeImage);
    if (m_beforeRecord >= 0) ::close(m_beforeRecord);
    if (m_keepRecord >= 0) ::close(m_keepRecord);
    m_beforeImage = m_beforeRecord = m_keepRecord = -1;
    m_keptUnflushed = false;
}

bool CConversionJournal::ReadAsBefore(uint64_t byteOffset, void* buffer, size_t size) const {
    if (!m_saved || m_sectorSize == 0 || byteOffset > m_totalSectors * m_sectorSize ||
        size > m_totalSectors * m_sectorSize - byteOffset)
        return false;
    if (m_beforeImage < 0) {
        platform::DiskRecord disk;
        if (!platform::FindDisk(m_diskNumber, &disk)) return false;
        m_beforeImage = platform::OpenDiskImage(disk, false);
    }
    if (m_beforeRecord < 0) m_beforeRecord = ::open(m_recordPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (m_beforeImage < 0 || m_beforeRecord < 0) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint64_t at = byteOffset, end = byteOffset + size; at < end;) {
        const uint64_t sector = at / m_sectorSize;
        auto later = m_runs.upper_bound(sector);
        uint64_t take = 0;
        bool ok = true;
        if (later != m_runs.begin() && sector < std::prev(later)->second.first + std::prev(later)->second.count) {
            // Saved by the record: its bytes there, or zeros.
            const ConversionSavedRun& run = std::prev(later)->second;
            const uint64_t runAt = run.first * m_sectorSize;
            take = std::min(end, (run.first + run.count) * m_sectorSize) - at;
            if (run.zeros)
                std::memset(out, 0, size_t(take));
            else
                ok = ReadAt(m_beforeRecord, run.at + (at - runAt), out, size_t(take));
        } else {
            // Never written by the run: the disk holds what it held.
            take = (later == m_runs.end() ? end : std::min(end, later->second.first * m_sectorSize)) - at;
            ok = ReadAt(m_beforeImage, at, out, size_t(take));
        }
        if (!ok) return false;
        out += take;
        at += take;
    }
    return true;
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

void CConversionJournal::NoteReformatted(uint64_t offset) {
    for (ConversionPartitionMark& p : m_partitions)
        if (p.offset == offset) p.reformatted = true;
}

bool CConversionJournal::Save() {
    if (m_diskNumber < 0) return false;
    platform::DiskLock lock(m_diskNumber);  // passes at once inside an apply, which holds it already
    platform::DiskRecord disk;
    if (!lock.Held() || !platform::FindDisk(m_diskNumber, &disk)) return false;
    Fd fd(platform::OpenDiskImage(disk, false));
    if (fd.Get() < 0) return false;
    platform::FileSectorDevice device(fd.Get(), m_sectorSize, m_totalSectors * m_sectorSize);
    // The table's sectors, whole (they are few), with the head.
    std::vector<ConversionSavedRun> runs;
    std::vector<std::vector<uint8_t>> held;
    bool read = true;
    for (const auto& range : m_ranges) {
        ConversionSavedRun run;
        run.first = range.first;
        run.count = static_cast<uint32_t>(range.second);
        held.emplace_back(static_cast<size_t>(range.second) * m_sectorSize);
        read = read && device.Read(run.first, run.count, held.back().data());
        runs.push_back(run);
    }
    for (ConversionPartitionMark& p : m_partitions) p.crc = PartitionMarkOf(device, m_sectorSize, p.offset);
    if (!read) return false;
    std::vector<const uint8_t*> bytes;
    for (const auto& h : held) bytes.push_back(h.data());
    std::vector<uint8_t> record =
        SerialiseHead(m_diskNumber, m_sectorSize, m_totalSectors, m_target, m_imagePath, m_letters, m_partitions);
    const std::vector<uint8_t> part = SerialisePart(runs, bytes, m_sectorSize, record.size());
    record.insert(record.end(), part.begin(), part.end());
    // Temporaries an earlier run killed in this step left beside the record go first; the disk's
    // lock keeps the disk's other writers out meanwhile.
    platform::RemoveStaleTemporaries(m_recordPath);
    if (platform::ReplaceFileAtomically(m_recordPath, std::string(record.begin(), record.end())) != ERROR_SUCCESS) {
        const int error = errno;
        m_failure = m_recordPath + " could not be written (" +
                    (error ? std::string(std::strerror(error)) : std::string("a write failed")) + ")";
        CLogWriter::Log("Conversion recovery: the record %s could not be written", m_recordPath.c_str());
        return false;
    }
    m_runs.clear();
    for (const ConversionSavedRun& run : runs) m_runs[run.first] = run;
    m_recordBytes = record.size();
    m_saved = true;
    return true;
}

bool CConversionJournal::HeldUntil(uint64_t sector, uint64_t* end) const {
    auto it = m_runs.upper_bound(sector);
    if (it == m_runs.begin()) return false;
    --it;
    if (sector >= it->second.first + it->second.count) return false;
    *end = it->second.first + it->second.count;
    return true;
}

bool CConversionJournal::ProtectContent(const std::vector<std::pair<uint64_t, uint64_t>>& byteRanges) {
    if (!m_saved) return false;
    m_filesChanged = true;
    // The sectors asked for, in order and merged.
    std::vector<std::pair<uint64_t, uint64_t>> asked;  // first sector, end sector
    for (const auto& range : byteRanges) {
        const uint64_t first = range.first / m_sectorSize;
        const uint64_t end = std::min(m_totalSectors, (range.first + range.second + m_sectorSize - 1) / m_sectorSize);
        if (first < end) asked.emplace_back(first, end);
    }
    std::sort(asked.begin(), asked.end());
    std::vector<std::pair<uint64_t, uint64_t>> merged;
    for (const auto& a : asked) {
        if (!merged.empty() && a.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, a.second);
        else
            merged.push_back(a);
    }
    // Of them, the sectors not saved yet, each saved once: the record keeps what they held
    // before the run.
    std::vector<std::pair<uint64_t, uint64_t>> fresh;  // first sector, count
    for (const auto& m : merged) {
        for (uint64_t sector = m.first; sector < m.second;) {
            uint64_t next = 0;
            if (HeldUntil(sector, &next)) {
                sector = next;
                continue;
            }
            const auto later = m_runs.upper_bound(sector);
            const uint64_t stop = later == m_runs.end() ? m.second : std::min(m.second, later->first);
            fresh.emplace_back(sector, stop - sector);
            sector = stop;
        }
    }
    // Of them, those of partitions the run keeps (a put-back compares them with what the run left).
    std::vector<std::pair<uint64_t, uint64_t>> changing;  // first sector, end sector
    for (const ConversionPartitionMark& p : m_partitions) {
        if (p.reformatted) continue;
        const auto range = SectorsOf(p, m_sectorSize);
        for (const auto& m : merged)
            if (std::max(m.first, range.first) < std::min(m.second, range.second))
                changing.emplace_back(std::max(m.first, range.first), std::min(m.second, range.second));
    }
    std::sort(changing.begin(), changing.end());
    // Nothing to add: what KeepRead appended is made durable before the change writes.
    if (fresh.empty() && changing.empty() && m_changing.empty()) return FlushKept();
    platform::DiskRecord disk;
    if (!platform::FindDisk(m_diskNumber, &disk)) return false;
    Fd image(platform::OpenDiskImage(disk, false));
    if (image.Get() < 0) return false;
    platform::FileSectorDevice device(image.Get(), m_sectorSize, m_totalSectors * m_sectorSize);
    // The change before this one is done: what it left in its sectors, read before the record is
    // touched.
    std::vector<uint8_t> left;
    {
        const uint64_t perRead = std::max<uint64_t>(1, kZeroCheckBytes / m_sectorSize);
        std::vector<uint8_t> sectors;
        for (const auto& range : m_changing)
            for (uint64_t at = range.first; at < range.second;) {
                const uint32_t take = static_cast<uint32_t>(std::min(perRead, range.second - at));
                sectors.resize(size_t(take) * m_sectorSize);
                if (!device.Read(at, take, sectors.data())) return false;
                for (uint32_t i = 0; i < take; ++i)
                    Put32(left, platform::GptCrc32(sectors.data() + size_t(i) * m_sectorSize, m_sectorSize));
                at += take;
            }
    }
    Fd record(::open(m_recordPath.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (record.Get() < 0 || ::fstat(record.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        uint64_t(st.st_size) < m_recordBytes || ::ftruncate(record.Get(), static_cast<off_t>(m_recordBytes)) != 0) {
        CLogWriter::Log("Conversion recovery: the record %s cannot be added to", m_recordPath.c_str());
        return false;
    }
    uint64_t appended = m_recordBytes;
    bool ok = true, unread = false;
    // What the change before left, then the sectors of this one, ahead of their old bytes.
    if (!m_changing.empty()) {
        const std::vector<uint8_t> change = SerialiseChangePart(kKindChanged, m_changing, left);
        ok = WriteAt(record.Get(), appended, change.data(), change.size());
        appended += change.size();
    }
    if (ok && !changing.empty()) {
        const std::vector<uint8_t> change = SerialiseChangePart(kKindChanging, changing, {});
        ok = WriteAt(record.Get(), appended, change.data(), change.size());
        appended += change.size();
    }
    std::vector<ConversionSavedRun> done;
    CImageHoles holes(image.Get());
    ok = ok &&
         AppendSaved(
             record.Get(), fresh,
             [&](uint64_t sector, uint32_t take, uint8_t* into) {
                 const uint64_t bytes = uint64_t(take) * m_sectorSize;
                 if (holes.Hole(sector * m_sectorSize, bytes)) {
                     std::memset(into, 0, size_t(bytes));
                     return true;
                 }
                 unread = !device.Read(sector, take, into);
                 return !unread;
             },
             &appended, &done) &&
         ::fdatasync(record.Get()) == 0;
    if (!ok) {
        const int error = errno;
        // What was appended is cut off again: the record stays as it was.
        if (::ftruncate(record.Get(), static_cast<off_t>(m_recordBytes)) == 0) ::fdatasync(record.Get());
        m_failure = "the recovery record " + m_recordPath + " beside the disk could not be added to (" +
                    (unread  ? std::string("the disk could not be read")
                     : error ? std::string(std::strerror(error))
                             : std::string("a write failed")) +
                    ")";
        CLogWriter::Log("Conversion recovery: the record %s could not be added to", m_recordPath.c_str());
        return false;
    }
    for (const ConversionSavedRun& run : done) m_runs[run.first] = run;
    m_recordBytes = appended;
    m_changing = changing;
    m_keptUnflushed = false;  // the flush above made them durable too
    return true;
}

bool CConversionJournal::AppendSaved(int record, const std::vector<std::pair<uint64_t, uint64_t>>& fresh,
                                     const std::function<bool(uint64_t, uint32_t, uint8_t*)>& fill, uint64_t* appended,
                                     std::vector<ConversionSavedRun>* done) {
    // Part by part, each at most kPartBytes of saved bytes; zero stretches are saved by their length.
    // A part is laid out as SerialisePart lays it, built in place: the old bytes go straight to
    // where they lie in it (no copy of them is made on the way to the record), and its buffer is
    // kept for the next part.
    const uint64_t perCheck = std::max<uint64_t>(1, kZeroCheckBytes / m_sectorSize);
    constexpr size_t kRunHead = 20;  // kind, flags, first sector, sectors
    auto& part = m_partBuffer;
    std::vector<ConversionSavedRun> runs;
    std::vector<size_t> heads;  // of each run in part
    uint64_t saved = 0;         // old bytes in part
    const auto begin = [&]() {
        part.assign(kPartTag, kPartTag + sizeof kPartTag);
        part.resize(12);  // the body's length and its number of runs, once known
        runs.clear();
        heads.clear();
        saved = 0;
    };
    const auto putHead = [&](size_t at, const ConversionSavedRun& run) {
        uint8_t* p = part.data() + at;
        const auto put = [&p](uint64_t v, int bytes) {
            for (int i = 0; i < bytes; ++i) *p++ = static_cast<uint8_t>(v >> (8 * i));
        };
        put(run.content ? 1 : 0, 4);
        put(run.zeros ? kRunZeros : 0, 4);
        put(run.first, 8);
        put(run.count, 4);
    };
    const auto flush = [&]() {
        if (runs.empty()) return true;
        for (size_t i = 0; i < runs.size(); ++i) putHead(heads[i], runs[i]);
        const uint32_t body = static_cast<uint32_t>(part.size() - 8), count = static_cast<uint32_t>(runs.size());
        for (int i = 0; i < 4; ++i) {
            part[4 + size_t(i)] = static_cast<uint8_t>(body >> (8 * i));
            part[8 + size_t(i)] = static_cast<uint8_t>(count >> (8 * i));
        }
        const uint32_t crc = platform::GptCrc32(part.data() + 8, body);
        for (int i = 0; i < 4; ++i) part.push_back(static_cast<uint8_t>(crc >> (8 * i)));
        if (!WriteAt(record, *appended, part.data(), part.size())) return false;
        *appended += part.size();
        done->insert(done->end(), runs.begin(), runs.end());
        begin();
        return true;
    };
    begin();
    part.reserve(12 + kPartBytes + size_t(perCheck) * m_sectorSize + 64 * kRunHead + 4);
    for (const auto& f : fresh) {
        for (uint64_t sector = f.first; sector < f.first + f.second;) {
            const uint32_t take = static_cast<uint32_t>(std::min(perCheck, f.first + f.second - sector));
            const size_t bytes = size_t(take) * m_sectorSize;
            ConversionSavedRun* last = runs.empty() ? nullptr : &runs.back();
            const bool follows =
                last && last->first + last->count == sector && uint64_t(last->count) + take <= UINT32_MAX;
            // Filled in after a new run's head, unless it goes on the run of saved bytes before it.
            const size_t mark = part.size();
            const size_t dataAt = follows && !last->zeros ? mark : mark + kRunHead;
            part.resize(dataAt + bytes);
            if (!fill(sector, take, part.data() + dataAt)) return false;
            const bool zeros = AllZero(part.data() + dataAt, bytes);
            if (zeros) part.resize(mark + (follows && last->zeros ? 0 : kRunHead));
            if (follows && last->zeros == zeros) {
                last->count += take;
            } else {
                ConversionSavedRun run;
                run.content = true;
                run.zeros = zeros;
                run.first = sector;
                run.count = take;
                run.at = *appended + mark + kRunHead;
                runs.push_back(run);
                heads.push_back(mark);
            }
            if (!zeros) saved += bytes;
            sector += take;
            if (saved >= kPartBytes && !flush()) return false;
        }
    }
    return flush();
}

bool CConversionJournal::KeepRead(uint64_t byteOffset, const void* bytes, size_t size) {
    if (!m_saved || m_sectorSize == 0 || byteOffset > m_totalSectors * m_sectorSize ||
        size > m_totalSectors * m_sectorSize - byteOffset)
        return false;
    // The whole sectors of the bytes the record does not hold: read from the disk, which the run
    // has not written there.
    const uint64_t first = (byteOffset + m_sectorSize - 1) / m_sectorSize, end = (byteOffset + size) / m_sectorSize;
    std::vector<std::pair<uint64_t, uint64_t>> fresh;  // first sector, count
    for (uint64_t sector = first; sector < end;) {
        uint64_t next = 0;
        if (HeldUntil(sector, &next)) {
            sector = next;
            continue;
        }
        const auto later = m_runs.upper_bound(sector);
        const uint64_t stop = later == m_runs.end() ? end : std::min(end, later->first);
        fresh.emplace_back(sector, stop - sector);
        sector = stop;
    }
    if (fresh.empty()) return true;
    if (m_keepRecord < 0) m_keepRecord = ::open(m_recordPath.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    // Whatever a failed append left past the record's end is cut off first.
    if (m_keepRecord < 0 || ::fstat(m_keepRecord, &st) != 0 || !S_ISREG(st.st_mode) ||
        uint64_t(st.st_size) < m_recordBytes ||
        (uint64_t(st.st_size) > m_recordBytes && ::ftruncate(m_keepRecord, static_cast<off_t>(m_recordBytes)) != 0))
        return false;
    const auto* in = static_cast<const uint8_t*>(bytes);
    uint64_t appended = m_recordBytes;
    std::vector<ConversionSavedRun> done;
    const bool ok = AppendSaved(
        m_keepRecord, fresh,
        [&](uint64_t sector, uint32_t take, uint8_t* into) {
            std::memcpy(into, in + (sector * m_sectorSize - byteOffset), size_t(take) * m_sectorSize);
            return true;
        },
        &appended, &done);
    if (!ok) return false;
    for (const ConversionSavedRun& run : done) m_runs[run.first] = run;
    m_recordBytes = appended;
    m_keptUnflushed = true;
    return true;
}

bool CConversionJournal::FlushKept() {
    if (!m_keptUnflushed) return true;
    if (m_keepRecord < 0 || ::fdatasync(m_keepRecord) != 0) {
        m_failure = "the recovery record " + m_recordPath + " beside the disk could not be flushed (" +
                    std::string(std::strerror(errno)) + ")";
        CLogWriter::Log("Conversion recovery: the record %s could not be flushed", m_recordPath.c_str());
        return false;
    }
    m_keptUnflushed = false;
    return true;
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
    // The last change observed is done: what it left goes into the record. Without it, a put-back
    // takes that change for one under way when the run stopped.
    if (!on && m_saved && !m_changing.empty() && !ProtectContent({}))
        CLogWriter::Log("Conversion recovery: what the last file change left could not be noted in %s",
                        m_recordPath.c_str());
    if (on && !m_filesChanged) m_writeRecordBefore = WriteRecordLies(m_diskNumber);
    // What the file changes overwrite is kept here alone: their own records keep no old bytes.
    platform::SetWriteRecordObserver(on ? &ObserveChange : nullptr, on ? this : nullptr, on ? m_diskNumber : -1);
    m_observing = on;
}

bool CConversionJournal::PutBack() {
    platform::DiskRecord disk;
    Record record;
    std::string why = "the record could not be read";
    bool unreadable = false;
    // Nothing but the run wrote the disk since the record was begun: every saved sector goes back.
    const bool ok = m_saved && platform::FindDisk(m_diskNumber, &disk) && LoadRecord(m_recordPath, &record) &&
                    PutRecordBack(disk, record, true, &why, &unreadable);
    if (!ok) {
        CLogWriter::Log("Conversion recovery: disk %d could not be put back (%s); the record %s stays", m_diskNumber,
                        why.c_str(), m_recordPath.c_str());
        return false;
    }
    Finish();
    return true;
}

void CConversionJournal::Finish() {
    m_changing.clear();
    ObserveFileChanges(false);
    CloseBeforeReads();
    decltype(m_partBuffer)().swap(m_partBuffer);
    if (m_saved && m_filesChanged && !m_writeRecordBefore) RemoveRunsWriteRecord(m_diskNumber);
    m_filesChanged = false;
    if (m_saved) RemoveRecord(m_recordPath);
    m_saved = false;
    m_runs.clear();
    m_recordBytes = 0;
}

bool CConversionJournal::DiskUnchanged() const {
    platform::DiskRecord disk;
    Record record;
    if (!m_saved || !platform::FindDisk(m_diskNumber, &disk) || !LoadRecord(m_recordPath, &record)) return false;
    Fd fd(platform::OpenDiskImage(disk, false));
    if (fd.Get() < 0) return false;
    platform::FileSectorDevice device(fd.Get(), m_sectorSize, m_totalSectors * m_sectorSize);
    std::vector<uint8_t> now;
    for (const Run& run : record.runs) {
        const bool same = ForEachPiece(record, run, [&](uint64_t sector, uint32_t count, const uint8_t* bytes) {
            now.resize(size_t(count) * m_sectorSize);
            return device.Read(sector, count, now.data()) && std::memcmp(now.data(), bytes, now.size()) == 0;
        });
        if (!same) return false;
    }
    return true;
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

ConversionRecordState ConversionRecordStateOf(int diskNumber, std::string* why) {
    platform::DiskRecord disk;
    if (!platform::FindDisk(diskNumber, &disk)) return ConversionRecordState::kNone;
    const std::string path = RecordPathOf(disk);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return ConversionRecordState::kNone;
    Record record;
    if (!LoadRecord(path, &record)) return ConversionRecordState::kDamaged;
    if (!HoldsRecordedDisk(record, disk)) return ConversionRecordState::kOtherDisk;
    const std::string damage = DamageOf(record, disk);
    if (damage.empty()) return ConversionRecordState::kWaiting;
    if (why) *why = damage;
    return ConversionRecordState::kDamaged;
}

std::vector<InterruptedConversion> FindInterruptedConversions() {
    std::vector<InterruptedConversion> found;
    for (const platform::DiskRecord& disk : platform::ListDisks()) {
        const std::string path = RecordPathOf(disk);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        Record record;
        DiskState state;
        if (!LoadRecord(path, &record) || !HoldsRecordedDisk(record, disk, &state)) {
            CLogWriter::Log("Conversion recovery: %s does not belong to disk %d as it is now", path.c_str(),
                            disk.number);
            continue;
        }
        if (const std::string damage = DamageOf(record, disk); !damage.empty()) {
            CLogWriter::Log("Conversion recovery: %s is damaged and is not used: %s", path.c_str(), damage.c_str());
            continue;
        }
        InterruptedConversion conversion{disk.number, path, disk.imagePath};
        conversion.mustPutBack = state.halfFormatted && !state.newTable;
        conversion.newTableWritten = state.newTable;
        found.push_back(conversion);
    }
    return found;
}

bool RestoreInterruptedConversion(const InterruptedConversion& conversion, std::string* why, std::string* setAside) {
    std::string reason;
    bool unreadable = false;
    // Any other writer of the disk (a tool a killed run left) is waited for first.
    platform::DiskLock lock(conversion.diskNumber);
    Record record;
    platform::DiskRecord disk;
    if (!lock.Held() || !LoadRecord(conversion.recordPath, &record) ||
        !platform::FindDisk(conversion.diskNumber, &disk) || RecordPathOf(disk) != conversion.recordPath ||
        !HoldsRecordedDisk(record, disk)) {
        if (why) *why = "the record no longer belongs to the disk as it is now";
        return false;
    }
    if (const std::string damage = DamageOf(record, disk); !damage.empty()) {
        if (why) *why = "the record is damaged: " + damage;
        return false;
    }
    if (!PutRecordBack(disk, record, false, &reason, &unreadable)) {
        CLogWriter::Log("Conversion recovery: disk %d could not be restored: %s", disk.number, reason.c_str());
        if (why) *why = reason;
        // Put back again it would write the same: it is set aside for the user to look at.
        if (unreadable) {
            record.file = Fd();
            const std::string aside = SetAside(conversion.recordPath);
            if (setAside) *setAside = aside;
        }
        return false;
    }
    // A file change of the conversion's boot files stopped midway saved nothing the record had
    // not saved before it: with the record put back, its own record has nothing to add (and what
    // it saved of a partition the put-back left as it is would undo later changes).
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
