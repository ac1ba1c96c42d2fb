#include "LostPartitionScan.h"

#include <QCoreApplication>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "DeviceItems.h"
#include "platform/DiskTable.h"

namespace {

constexpr size_t kHeadBytes = 4096;
constexpr int64_t kStepBytes = 1 << 20;
// The geometry older partitioning tools aligned to: 63 sectors a track, 255 tracks a cylinder.
// Partitions began at a cylinder's first sector or at its second track (sector 63 of the disk,
// and logical partitions after their boot record).
constexpr uint64_t kTrack = 63;
constexpr uint64_t kCylinder = 255 * kTrack;

uint64_t Le(const uint8_t* p, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

bool Has(const uint8_t* head, size_t size, size_t at, const char* text) {
    const size_t length = std::strlen(text);
    return size >= at + length && std::memcmp(head + at, text, length) == 0;
}

bool AllZero(const uint8_t* p, size_t size) {
    return std::all_of(p, p + size, [](uint8_t b) { return b == 0; });
}

// A logical partition's boot record: the 0x55AA mark, a partition in its first slot, at most a
// link to the next record in its second, nothing in the other two.
struct BootRecord {
    uint64_t target = 0;  // the partition's first sector
    uint64_t count = 0;
    uint8_t type = 0;
    bool boot = false;
    uint64_t link = 0;  // the next record's place from the container's start (0: the chain ends)
};

bool ReadBootRecord(const uint8_t* s, uint64_t lba, uint64_t total, BootRecord* out) {
    if (s[510] != 0x55 || s[511] != 0xAA || !AllZero(s + 446 + 32, 32)) return false;
    const uint8_t* part = s + 446;
    const uint8_t* link = s + 446 + 16;
    const uint64_t start = Le(part + 8, 4), count = Le(part + 12, 4);
    if ((part[0] != 0 && part[0] != 0x80) || part[4] == 0 || IsContainerPartition(part[4]) || start == 0 || count == 0)
        return false;
    if (!AllZero(link, 16) &&
        (link[0] != 0 || !IsContainerPartition(link[4]) || Le(link + 8, 4) == 0 || Le(link + 12, 4) == 0))
        return false;
    if (lba + start + count > total) return false;
    *out = BootRecord{lba + start, count, part[4], part[0] == 0x80, AllZero(link, 16) ? 0 : Le(link + 8, 4)};
    return true;
}

// The disk as the backup GPT alone shows it: sector 0 reads as a protective MBR and the primary
// header as zeros, so the table reader falls back to the header at the disk's end.
class BackupView : public platform::SectorDevice {
public:
    explicit BackupView(const platform::SectorDevice& disk) : m_disk(disk) {}
    uint32_t SectorSize() const override { return m_disk.SectorSize(); }
    uint64_t SizeBytes() const override { return m_disk.SizeBytes(); }
    bool Read(uint64_t lba, uint32_t count, void* buffer) const override {
        if (!m_disk.Read(lba, count, buffer)) return false;
        auto* bytes = static_cast<uint8_t*>(buffer);
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t* s = bytes + size_t(i) * SectorSize();
            if (lba + i == 1) std::memset(s, 0, SectorSize());
            if (lba + i != 0) continue;
            std::memset(s, 0, SectorSize());
            const uint64_t covered = std::min<uint64_t>(SectorCount() - 1, 0xFFFFFFFFull);
            s[446 + 4] = PARTITION_GPT;
            for (int b = 0; b < 4; ++b) s[446 + 8 + b] = uint8_t(1 >> (8 * b));
            for (int b = 0; b < 4; ++b) s[446 + 12 + b] = uint8_t(covered >> (8 * b));
            s[510] = 0x55;
            s[511] = 0xAA;
        }
        return true;
    }
    bool Write(uint64_t, uint32_t, const void*) override { return false; }

private:
    const platform::SectorDevice& m_disk;
};

bool IsTablePartition(const platform::DiskLayout& table, const platform::PartitionRecord& p) {
    return p.sectorCount > 0 &&
           (table.style == PARTITION_STYLE_GPT || (p.mbrType != 0 && !IsContainerPartition(p.mbrType)));
}

class Search {
public:
    Search(const platform::SectorDevice& device, const std::atomic<bool>* stop)
        : m_device(device),
          m_sectorSize(device.SectorSize()),
          m_total(device.SectorCount()),
          m_headSectors(unsigned(std::max<size_t>(1, kHeadBytes / m_sectorSize))),
          m_head(size_t(m_headSectors) * m_sectorSize),
          m_step(std::max<int64_t>(1, kStepBytes / m_sectorSize)),
          m_stop(stop) {}

    bool Stopped() const { return m_stop && *m_stop; }

    // The file system that starts at the sector (fileSystem empty when none does). A boot record
    // there is kept, and the sectors it points at are looked at too.
    LostPartition Probe(uint64_t at) {
        LostPartition found;
        if (at + m_headSectors > m_total || !m_device.Read(at, m_headSectors, m_head.data())) return found;
        found = RecogniseFileSystem(m_head.data(), m_head.size(), m_sectorSize);
        if (found.fileSystem.isEmpty()) {
            BootRecord record;
            if (ReadBootRecord(m_head.data(), at, m_total, &record)) {
                m_records.emplace(record.target, std::make_pair(at, record));
                Point(record.target);
                // A link counts from the container's start: the MBR's entry says it, else the
                // first boot record the walk meets is the container's first sector.
                if (!m_extendedStart) m_extendedStart = at;
                const uint8_t* link = m_head.data() + 446 + 16;
                if (!AllZero(link, 16)) Point(m_extendedStart + Le(link + 8, 4));
            }
        }
        found.startSector = int64_t(at);
        return found;
    }

    // A sector a table entry or a boot record points at: the walk looks at it wherever it lies.
    void Point(uint64_t lba) {
        if (lba > 0 && lba < m_total) m_pointed.insert(lba);
    }
    // The MBR's container, whose start the links of its boot records count from.
    void SetContainer(uint64_t lba, uint64_t count) {
        m_extendedStart = lba;
        m_containerCount = count;
        m_containerKnown = true;
    }

    // Where the extended partition lies: as the MBR's entry says; else from the boot records the
    // walk met, when one links to the next (a link counts from the container's start, so the
    // record it leads to lies that far past it), up to the last partition a record describes.
    // False when nothing tells.
    bool Container(uint64_t* start, uint64_t* count) const {
        if (m_containerKnown) {
            *start = m_extendedStart;
            *count = m_containerCount;
            return true;
        }
        std::map<uint64_t, BootRecord> byPlace;
        uint64_t end = 0;
        for (const auto& found : m_records) {
            byPlace.emplace(found.second.first, found.second.second);
            end = std::max(end, found.second.second.target + found.second.second.count);
        }
        for (auto it = byPlace.begin(); it != byPlace.end(); ++it) {
            const auto next = std::next(it);
            if (!it->second.link || next == byPlace.end() || next->first <= it->second.link) continue;
            const uint64_t first = next->first - it->second.link;
            if (first > byPlace.begin()->first) continue;
            *start = first;
            *count = end - first;
            return true;
        }
        return false;
    }

    // The next sector after `at` where a partition may begin: a 1 MiB boundary, a cylinder's
    // first sector or its second track, or a sector something points at.
    uint64_t NextCandidate(uint64_t at) const {
        uint64_t next = (at / m_step + 1) * m_step;
        const uint64_t cylinder = at / kCylinder * kCylinder;
        next = std::min(next, at < cylinder + kTrack ? cylinder + kTrack : cylinder + kCylinder);
        const auto pointed = m_pointed.upper_bound(at);
        if (pointed != m_pointed.end()) next = std::min(next, *pointed);
        return next;
    }

    // Walks [first, end) and adds what it finds: only the first sectors of each candidate are
    // read, and none inside a file system found.
    void Walk(uint64_t first, uint64_t end, QVector<LostPartition>* rows) {
        for (uint64_t at = first; at < end && !Stopped();) {
            LostPartition found = Probe(at);
            uint64_t next = NextCandidate(at);
            if (!found.fileSystem.isEmpty()) {
                rows->push_back(found);
                const uint64_t past = at + uint64_t(std::max<int64_t>(found.sectorCount, 0));
                next = std::max(next, past);  // the sector after it, where a partition often follows
            }
            at = next;
        }
    }

    // The boot record that points at the sector: one the walk passed, or one in the sectors
    // where partitioning tools put it (a 1 MiB or a track's gap before, or right before).
    bool RecordFor(uint64_t start, uint64_t* lba, BootRecord* record) {
        auto it = m_records.find(start);
        if (it != m_records.end()) {
            *lba = it->second.first;
            *record = it->second.second;
            return true;
        }
        std::vector<uint8_t> sector(m_sectorSize);
        for (uint64_t gap : {uint64_t(m_step), uint64_t(63), uint64_t(1)}) {
            if (start <= gap) continue;
            if (m_device.Read(start - gap, 1, sector.data()) &&
                ReadBootRecord(sector.data(), start - gap, m_total, record) && record->target == start) {
                *lba = start - gap;
                return true;
            }
        }
        return false;
    }

private:
    const platform::SectorDevice& m_device;
    const uint32_t m_sectorSize;
    const uint64_t m_total;
    const unsigned m_headSectors;
    std::vector<uint8_t> m_head;
    const int64_t m_step;
    const std::atomic<bool>* m_stop;
    std::map<uint64_t, std::pair<uint64_t, BootRecord>> m_records;  // by the partition's start
    std::set<uint64_t> m_pointed;
    uint64_t m_extendedStart = 0;  // the MBR's container, else the first boot record met
    uint64_t m_containerCount = 0;
    bool m_containerKnown = false;  // the MBR's entry said where the container lies
};

GUID GuidAt(const uint8_t* p) {
    GUID guid;
    guid.Data1 = uint32_t(Le(p, 4));
    guid.Data2 = uint16_t(Le(p + 4, 2));
    guid.Data3 = uint16_t(Le(p + 6, 2));
    std::memcpy(guid.Data4, p + 8, 8);
    return guid;
}

// The partitions a GPT entry array of 128 entries still lists, whatever became of the header
// that described it: entries that lie past sector 2 and before the disk's last sector, with
// their type, unique GUID, attributes, name and slot.
std::vector<platform::PartitionRecord> ArrayEntries(const platform::SectorDevice& device, uint64_t lba) {
    std::vector<platform::PartitionRecord> entries;
    const uint32_t size = device.SectorSize();
    const uint32_t arraySectors = std::max<uint32_t>(1, 128 * 128 / size);
    const uint64_t total = device.SectorCount();
    std::vector<uint8_t> array(size_t(arraySectors) * size);
    if (lba < 2 || lba + arraySectors > total || !device.Read(lba, arraySectors, array.data())) return entries;
    for (size_t at = 0; at + 128 <= array.size(); at += 128) {
        const uint8_t* e = array.data() + at;
        const uint64_t first = Le(e + 32, 8), last = Le(e + 40, 8);
        if (AllZero(e, 16) || first <= 2 || last < first || last + 1 >= total) continue;
        platform::PartitionRecord p;
        p.startLba = first;
        p.sectorCount = last - first + 1;
        p.typeGuid = GuidAt(e);
        p.partitionGuid = GuidAt(e + 16);
        p.attributes = Le(e + 48, 8);
        for (int c = 0; c < 36 && Le(e + 56 + 2 * c, 2) != 0; ++c) p.name.push_back(char16_t(Le(e + 56 + 2 * c, 2)));
        p.gptEntry = int32_t(at / 128);
        entries.push_back(p);
    }
    return entries;
}

// The entries of the array after the primary header's place, else of the one before the
// backup header's place.
std::vector<platform::PartitionRecord> SurvivingEntries(const platform::SectorDevice& device) {
    std::vector<platform::PartitionRecord> entries = ArrayEntries(device, 2);
    const uint64_t arraySectors = std::max<uint32_t>(1, 128 * 128 / device.SectorSize());
    if (entries.empty() && device.SectorCount() > arraySectors + 1)
        entries = ArrayEntries(device, device.SectorCount() - 1 - arraySectors);
    return entries;
}

// The starts the disk's first sectors still point at, read as raw entries whether or not the
// table reads: the MBR's four (without its mark too) and a GPT entry array (without its header
// too).
void PointAtRawEntries(const platform::SectorDevice& device, Search* search) {
    const uint32_t size = device.SectorSize();
    std::vector<uint8_t> mbr(size);
    if (device.Read(0, 1, mbr.data()))
        for (int i = 0; i < 4; ++i) {
            const uint8_t* e = mbr.data() + 446 + i * 16;
            const uint64_t start = Le(e + 8, 4);
            if (e[4] == 0 || e[4] == PARTITION_GPT || start == 0) continue;
            search->Point(start);
            if (IsContainerPartition(e[4])) search->SetContainer(start, Le(e + 12, 4));
        }
    for (const platform::PartitionRecord& p : SurvivingEntries(device)) search->Point(p.startLba);
}

// The first logical partition, whose boot record is the container's first sector: where the
// container's start is known, the first find in it has its record there. Where nothing tells
// it, a find right before the first one a boot record describes was the first logical one
// when there is room for its record before it, a partition before that, and nothing between
// it and the boot record found.
void MarkFirstLogical(const QVector<LostPartition>& tableRows, QVector<LostPartition>* found, bool container,
                      uint64_t containerStart) {
    struct Span {
        int64_t start;
        int64_t end;
        LostPartition* find;  // null for a table partition
    };
    std::vector<Span> spans;
    for (const LostPartition& row : tableRows)
        spans.push_back({row.startSector, row.startSector + row.sectorCount, nullptr});
    for (LostPartition& f : *found) spans.push_back({f.startSector, f.startSector + f.sectorCount, &f});
    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    if (container) {
        for (const Span& span : spans)
            if (span.find && span.find->entry.logical && uint64_t(span.start) > containerStart) {
                if (span.find->entry.ebrLba == 0) span.find->entry.ebrLba = containerStart;
                return;
            }
        return;
    }
    for (size_t k = 2; k < spans.size(); ++k) {
        if (!spans[k].find || !spans[k].find->entry.logical) continue;
        const Span& before = spans[k - 1];
        if (before.find && !before.find->entry.logical && !before.find->inTable && spans[k - 2].end < before.start &&
            uint64_t(before.end) <= spans[k].find->entry.ebrLba)
            before.find->entry.logical = true;
        return;
    }
}

}  // namespace

LostPartition RecogniseFileSystem(const uint8_t* head, size_t size, unsigned sectorSize) {
    LostPartition found;
    if (!head || size < 512 || sectorSize == 0) return found;
    const bool bootSignature = head[510] == 0x55 && head[511] == 0xAA;
    const uint64_t bytesPerSector = Le(head + 11, 2);
    auto sectorsOf = [sectorSize](uint64_t bytes) { return int64_t(bytes / sectorSize); };
    if (bootSignature && Has(head, size, 3, "NTFS    ")) {
        found.fileSystem = QStringLiteral("NTFS");
        found.sectorCount = sectorsOf((Le(head + 40, 8) + 1) * bytesPerSector);
    } else if (bootSignature && Has(head, size, 3, "EXFAT   ")) {
        found.fileSystem = QStringLiteral("exFAT");
        found.sectorCount = sectorsOf(Le(head + 72, 8) << head[108]);
    } else if (bootSignature && (Has(head, size, 82, "FAT32   ") || Has(head, size, 54, "FAT1"))) {
        const bool fat32 = Has(head, size, 82, "FAT32   ");
        found.fileSystem =
            fat32 ? QStringLiteral("FAT32") : QString::fromLatin1(reinterpret_cast<const char*>(head + 54), 5);
        const uint64_t small = Le(head + 19, 2);
        found.sectorCount = sectorsOf((small ? small : Le(head + 32, 4)) * bytesPerSector);
    } else if (size >= 2048 && Le(head + 1024 + 56, 2) == 0xEF53) {
        found.fileSystem = QStringLiteral("ext");
        const uint64_t blockSize = 1024ull << Le(head + 1024 + 24, 4);
        found.sectorCount = sectorsOf(Le(head + 1024 + 4, 4) * blockSize);
    }
    return found;
}

bool ReadBackupGpt(const platform::SectorDevice& device, platform::DiskLayout* backup) {
    BackupView view(device);
    return platform::ReadDiskLayout(view, backup) == ERROR_SUCCESS && backup->style == PARTITION_STYLE_GPT &&
           backup->usedBackupGpt;
}

bool ShowsGpt(const platform::SectorDevice& device) {
    const uint32_t size = device.SectorSize();
    if (device.SectorCount() > 0xFFFFFFFFull) return true;
    std::vector<uint8_t> mbr(size);
    if (device.Read(0, 1, mbr.data()))
        for (int i = 0; i < 4; ++i)
            if (mbr[446 + i * 16 + 4] == PARTITION_GPT) return true;
    return !SurvivingEntries(device).empty();
}

QVector<LostPartition> SearchDisk(const platform::SectorDevice& device, const platform::DiskLayout* table,
                                  const platform::DiskLayout* backup, const std::atomic<bool>* stop) {
    QVector<LostPartition> rows;
    const uint64_t total = device.SectorCount();
    if (total < 2 || device.SectorSize() < 512) return rows;
    Search search(device, stop);
    PointAtRawEntries(device, &search);
    // With both GPT headers gone, the entry arrays they described still say what each partition was.
    platform::DiskLayout survived;
    if (!backup && (!table || table->style == PARTITION_STYLE_RAW)) {
        survived.style = PARTITION_STYLE_GPT;
        survived.partitions = SurvivingEntries(device);
        if (!survived.partitions.empty()) backup = &survived;
    }

    // The table's partitions, and a larger file system at the start of one.
    std::vector<std::pair<uint64_t, uint64_t>> taken;
    QVector<LostPartition> found;
    if (table) {
        for (const platform::PartitionRecord& p : table->partitions) {
            if (!IsTablePartition(*table, p)) continue;
            LostPartition probed = search.Probe(p.startLba);
            LostPartition row = probed;
            row.startSector = int64_t(p.startLba);
            row.sectorCount = int64_t(p.sectorCount);
            row.inTable = true;
            row.entry = p;
            rows.push_back(row);
            if (!probed.fileSystem.isEmpty() && probed.sectorCount > int64_t(p.sectorCount)) found.push_back(probed);
            taken.emplace_back(p.startLba, p.startLba + p.sectorCount);
        }
    }
    // Every stretch the table does not account for.
    uint64_t first = 1, end = total;
    if (table && table->style == PARTITION_STYLE_GPT) {
        first = std::max<uint64_t>(1, table->firstUsableLba);
        end = std::min(total, table->lastUsableLba + 1);
    }
    std::sort(taken.begin(), taken.end());
    uint64_t cursor = first;
    for (const auto& range : taken) {
        if (range.first > cursor) search.Walk(cursor, std::min(range.first, end), &found);
        cursor = std::max(cursor, range.second);
    }
    if (cursor < end) search.Walk(cursor, end, &found);

    // Where the extended partition lay: as the table says, else as the MBR's raw entry or the
    // boot records' links tell.
    uint64_t containerStart = 0, containerCount = 0;
    bool container = false;
    if (table && table->style == PARTITION_STYLE_MBR && table->extendedCount > 0) {
        containerStart = table->extendedStart;
        containerCount = table->extendedCount;
        container = true;
    } else if (!(table && table->style == PARTITION_STYLE_GPT)) {
        container = search.Container(&containerStart, &containerCount);
    }

    // What boot records and the backup GPT say of the finds.
    for (LostPartition& f : found) {
        uint64_t lba = 0;
        BootRecord record;
        if (search.RecordFor(uint64_t(f.startSector), &lba, &record)) {
            f.entry.startLba = record.target;
            f.entry.sectorCount = record.count;
            f.entry.mbrType = record.type;
            f.entry.bootIndicator = record.boot;
            f.entry.logical = true;
            f.entry.ebrLba = lba;
        } else if (container && uint64_t(f.startSector) > containerStart &&
                   uint64_t(f.startSector) < containerStart + containerCount) {
            // Inside the extended partition a partition can only have been logical, even where
            // its boot record was emptied (the first one, when all logical ones went or the
            // first was deleted).
            f.entry.logical = true;
        }
        if (backup)
            for (const platform::PartitionRecord& p : backup->partitions)
                if (int64_t(p.startLba) == f.startSector) {
                    const platform::PartitionRecord logical = f.entry;
                    f.entry = p;
                    f.entry.logical = logical.logical;
                    f.entry.ebrLba = logical.ebrLba;
                    f.entry.mbrType = logical.mbrType;
                }
        if (f.entry.sectorCount >= uint64_t(f.sectorCount) && f.entry.startLba + f.entry.sectorCount <= total)
            f.sectorCount = int64_t(f.entry.sectorCount);
    }
    MarkFirstLogical(rows, &found, container, containerStart);
    // The backup GPT's partitions no file system marks (a reserved or swap partition) are
    // offered too when the table does not hold them.
    if (backup && !(table && table->style == PARTITION_STYLE_GPT))
        for (const platform::PartitionRecord& p : backup->partitions) {
            const bool seen = std::any_of(found.begin(), found.end(),
                                          [&](const LostPartition& f) { return f.startSector == int64_t(p.startLba); });
            if (seen || p.sectorCount == 0) continue;
            LostPartition row = search.Probe(p.startLba);
            row.startSector = int64_t(p.startLba);
            row.sectorCount = int64_t(p.sectorCount);
            row.entry = p;
            found.push_back(row);
        }
    rows += found;
    std::stable_sort(rows.begin(), rows.end(), [](const LostPartition& a, const LostPartition& b) {
        return a.startSector != b.startSector ? a.startSector < b.startSector : a.inTable > b.inTable;
    });
    return rows;
}

bool ExamineDisk(int diskNumber, RecoveryDisk* disk, QString* why, const std::atomic<bool>* stop) {
    *disk = RecoveryDisk{};
    disk->diskNumber = diskNumber;
    platform::DiskRecord record;
    const int fd = platform::FindDisk(diskNumber, &record) ? platform::OpenDiskImage(record, false) : -1;
    const int64_t size = fd >= 0 ? platform::DiskImageSize(fd) : -1;
    if (fd < 0 || size < int64_t(record.sectorSize) * 2) {
        if (fd >= 0) ::close(fd);
        *why = QCoreApplication::translate("CRecoveryWizard", "Disk %1 cannot be read.").arg(diskNumber);
        return false;
    }
    platform::FileSectorDevice device(fd, record.sectorSize, uint64_t(size));
    disk->sectorSize = record.sectorSize;
    disk->totalSectors = device.SectorCount();
    disk->tableRead = platform::ReadDiskLayout(device, &disk->table) == ERROR_SUCCESS;
    disk->backupRead = ReadBackupGpt(device, &disk->backup);
    disk->showsGpt = ShowsGpt(device);
    disk->rows =
        SearchDisk(device, disk->tableRead ? &disk->table : nullptr, disk->backupRead ? &disk->backup : nullptr, stop);
    ::close(fd);
    return true;
}

QVector<LostPartition> ScanForLostPartitions(IManagerItem* disk, const std::atomic<bool>* stop) {
    QVector<LostPartition> lost;
    auto* entry = disk ? InterfaceCast<IDiskEntry>(disk) : nullptr;
    RecoveryDisk examined;
    QString why;
    if (!entry || !ExamineDisk(entry->GetDiskNumber(), &examined, &why, stop)) return lost;
    for (const LostPartition& row : examined.rows)
        if (!row.inTable) lost.push_back(row);
    return lost;
}
