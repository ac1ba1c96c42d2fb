// GPT: headers and entry arrays checked field by field and by CRC32, the backup used when the
// primary is corrupt; writing puts a protective MBR, the primary and the backup in place.
#include <algorithm>
#include <cstring>

#include "LayoutInternals.h"
#include "LogWriter.h"
#include "platform/DiskTable.h"

namespace platform {
namespace layout {

namespace {

// Bytes of the header that carry fields. Headers written here have exactly this size, and
// ReadHeader takes nothing smaller, since its last field ends at byte 92.
constexpr uint32_t kHeaderSize = 92;
constexpr uint32_t kRevision = 0x00010000;
// 4 MiB. It bounds the buffer a header can make the reader allocate and keeps the array's sector
// count within 32 bits.
constexpr uint64_t kMaxArrayBytes = 4u << 20;

// Decoded header fields. ReadHeader fills them before its range checks, so they may be used only
// after it has returned true.
struct GptHeader {
    uint64_t myLba = 0;
    uint64_t alternateLba = 0;
    uint64_t firstUsable = 0;
    uint64_t lastUsable = 0;
    GUID diskGuid{};
    uint64_t entryLba = 0;
    uint32_t entryCount = 0;
    uint32_t entrySize = 0;
    uint32_t entryCrc = 0;
};

unsigned long long U(uint64_t v) { return static_cast<unsigned long long>(v); }

// Reads and checks the header at lba; the reason for a refusal is logged.
bool ReadHeader(const SectorDevice& device, uint64_t lba, GptHeader* h) {
    const uint64_t total = device.SectorCount();
    std::vector<uint8_t> s;
    if (lba >= total || !ReadSectors(device, lba, 1, &s)) {
        CLogWriter::Log("Partition table: cannot read the GPT header at sector %llu", U(lba));
        return false;
    }
    if (std::memcmp(s.data(), "EFI PART", 8) != 0) {
        CLogWriter::Log("Partition table: no GPT header at sector %llu", U(lba));
        return false;
    }
    uint32_t headerSize = Le32(s.data() + 12);
    // The CRC below runs over headerSize bytes of a buffer one sector long, so the size has to be
    // bounded before it is used.
    if (headerSize < kHeaderSize || headerSize > device.SectorSize()) {
        CLogWriter::Log("Partition table: GPT header at %llu has a bad size %u", U(lba), headerSize);
        return false;
    }
    uint32_t crc = Le32(s.data() + 16);
    // The CRC is defined over the header with its own field as zero, so the stored value is saved
    // first and the field cleared in the buffer.
    PutLe32(s.data() + 16, 0);
    if (GptCrc32(s.data(), headerSize) != crc) {
        CLogWriter::Log("Partition table: GPT header at %llu fails its CRC", U(lba));
        return false;
    }
    h->myLba = Le64(s.data() + 24);
    h->alternateLba = Le64(s.data() + 32);
    h->firstUsable = Le64(s.data() + 40);
    h->lastUsable = Le64(s.data() + 48);
    h->diskGuid = GuidFromDisk(s.data() + 56);
    h->entryLba = Le64(s.data() + 72);
    h->entryCount = Le32(s.data() + 80);
    h->entrySize = Le32(s.data() + 84);
    h->entryCrc = Le32(s.data() + 88);
    const uint64_t ss = device.SectorSize();
    // An empty usable range such as 34..33 passes because of the + 1. The entry size and count are
    // multiplied in 64 bits, so a huge count cannot wrap past the limit.
    bool ok = h->myLba == lba && h->firstUsable <= h->lastUsable + 1 && h->lastUsable < total && h->firstUsable >= 2 &&
              h->entrySize >= 128 && h->entrySize % 8 == 0 && h->entrySize <= 4096 && h->entryCount > 0 &&
              static_cast<uint64_t>(h->entryCount) * h->entrySize <= kMaxArrayBytes;
    if (ok) {
        // Rounded up to whole sectors: 128 entries of 128 bytes are 16384 bytes, which is 32
        // sectors of 512 or 4 of 4096.
        uint64_t arraySectors = (static_cast<uint64_t>(h->entryCount) * h->entrySize + ss - 1) / ss;
        uint64_t arrayEnd = h->entryLba + arraySectors;
        bool insideDisk = h->entryLba >= 1 && h->entryLba < total && arrayEnd <= total;
        // The primary array lies before the usable sectors and the backup array after them. With
        // 32 sectors at LBA 2 the end is 34, which may equal firstUsable because the end is
        // exclusive.
        bool clearOfUsable = arrayEnd <= h->firstUsable || h->entryLba > h->lastUsable;
        bool clearOfHeader = lba < h->entryLba || lba >= arrayEnd;
        ok = insideDisk && clearOfUsable && clearOfHeader;
    }
    if (!ok) CLogWriter::Log("Partition table: GPT header at %llu holds impossible values", U(lba));
    return ok;
}

// Reads the header's array and fills the layout's partitions.
bool ReadEntries(const SectorDevice& device, const GptHeader& h, DiskLayout* layout, DWORD* error) {
    const uint64_t ss = device.SectorSize();
    uint64_t bytes = static_cast<uint64_t>(h.entryCount) * h.entrySize;
    // The narrowing loses nothing for a header that passed ReadHeader, which limits the array to
    // kMaxArrayBytes.
    uint32_t sectors = static_cast<uint32_t>((bytes + ss - 1) / ss);
    std::vector<uint8_t> array;
    if (!ReadSectors(device, h.entryLba, sectors, &array)) {
        CLogWriter::Log("Partition table: cannot read the GPT entries at sector %llu", U(h.entryLba));
        *error = ERROR_SECTOR_NOT_FOUND;
        return false;
    }
    // The CRC covers exactly entryCount * entrySize bytes; padding that follows them in the last
    // sector does not count.
    if (GptCrc32(array.data(), bytes) != h.entryCrc) {
        CLogWriter::Log("Partition table: GPT entries at sector %llu fail their CRC", U(h.entryLba));
        *error = ERROR_CRC;
        return false;
    }
    // ReadGptLayout passes the same layout for the primary and then the backup, so records left by
    // a failed attempt must go.
    layout->partitions.clear();
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (uint32_t i = 0; i < h.entryCount; ++i) {
        // The step is the size the header gives, not kGptEntrySize, so tables with larger entries
        // are read too; the fields used all lie in the first 128 bytes.
        const uint8_t* e = array.data() + static_cast<size_t>(i) * h.entrySize;
        GUID type = GuidFromDisk(e);
        // Unused entries may stand between used ones, so the scan goes on to the end of the array.
        if (type == PARTITION_ENTRY_UNUSED_GUID) continue;
        uint64_t first = Le64(e + 32), last = Le64(e + 40);
        // Both ends are inclusive. The error differs from ERROR_CRC on purpose: ReadGptLayout does
        // not turn to the backup when a primary with a matching CRC holds such an entry.
        if (first > last || first < h.firstUsable || last > h.lastUsable) {
            CLogWriter::Log("Partition table: GPT entry %u (%llu..%llu) lies outside the usable sectors %llu..%llu", i,
                            U(first), U(last), U(h.firstUsable), U(h.lastUsable));
            *error = ERROR_INVALID_DATA;
            return false;
        }
        PartitionRecord p;
        p.startLba = first;
        // The last sector is inclusive on disk: 2048..4095 gives 2048 sectors.
        p.sectorCount = last - first + 1;
        p.typeGuid = type;
        p.partitionGuid = GuidFromDisk(e + 16);
        p.attributes = Le64(e + 48);
        // The name has 36 UTF-16 units from byte 56, ending at byte 128. A full-length name has no
        // terminating zero, so the count bounds the loop.
        for (int c = 0; c < 36; ++c) {
            char16_t ch = static_cast<char16_t>(Le16(e + 56 + 2 * c));
            if (ch == 0) break;
            p.name.push_back(ch);
        }
        // The entry index is kept so that WriteGptLayout can put the partition back into the same
        // entry.
        p.gptEntry = static_cast<int32_t>(i);
        ranges.emplace_back(p.startLba, p.sectorCount);
        layout->partitions.push_back(p);
    }
    if (HasOverlap(ranges)) {
        CLogWriter::Log("Partition table: GPT entries overlap");
        *error = ERROR_INVALID_DATA;
        return false;
    }
    // The header's values reach the layout after every check has passed; on a failure above, the
    // layout may already hold some partitions.
    layout->diskGuid = h.diskGuid;
    layout->firstUsableLba = h.firstUsable;
    layout->lastUsableLba = h.lastUsable;
    layout->entryCount = h.entryCount;
    return true;
}

// Fills the 92 header bytes at s and leaves the rest of the sector as it is, so callers pass a
// zeroed buffer. The same layout serves both copies; the three LBAs tell them apart.
void PutHeader(uint8_t* s, const DiskLayout& l, uint64_t myLba, uint64_t alternateLba, uint64_t entryLba,
               uint32_t entryCount, uint32_t arrayCrc) {
    std::memcpy(s, "EFI PART", 8);
    PutLe32(s + 8, kRevision);
    PutLe32(s + 12, kHeaderSize);
    PutLe32(s + 16, 0);
    PutLe32(s + 20, 0);
    PutLe64(s + 24, myLba);
    PutLe64(s + 32, alternateLba);
    PutLe64(s + 40, l.firstUsableLba);
    PutLe64(s + 48, l.lastUsableLba);
    GuidToDisk(l.diskGuid, s + 56);
    PutLe64(s + 72, entryLba);
    PutLe32(s + 80, entryCount);
    PutLe32(s + 84, kGptEntrySize);
    PutLe32(s + 88, arrayCrc);
    // This has to be the last store: the CRC covers all the fields above, with its own field still
    // zero.
    PutLe32(s + 16, GptCrc32(s, kHeaderSize));
}

}  // namespace

DWORD ReadGptLayout(const SectorDevice& device, DiskLayout* layout) {
    layout->style = PARTITION_STYLE_GPT;
    const uint64_t total = device.SectorCount();
    // Stays the result when no header passes its checks, as ReadEntries is then never called to
    // set another.
    DWORD error = ERROR_CRC;
    GptHeader primary;
    bool primaryHeader = ReadHeader(device, 1, &primary);
    if (primaryHeader && ReadEntries(device, primary, layout, &error)) {
        // After a disk has grown, the backup sits short of the new end. The primary is still good,
        // so this is reported through a flag and not as an error.
        if (primary.alternateLba < total - 1) {
            CLogWriter::Log("Partition table: the backup GPT header is at sector %llu, not at the last sector %llu",
                            U(primary.alternateLba), U(total - 1));
            layout->backupNotAtEnd = true;
        }
        return ERROR_SUCCESS;
    }
    if (primaryHeader && error == ERROR_INVALID_DATA) return error;  // a consistent table with impossible entries

    // The backup: at the disk's last sector, or where the primary header says it is.
    std::vector<uint64_t> candidates{total - 1};
    // The second candidate needs a primary header that passed its checks, even though its entries
    // did not. It is left out when it would repeat the last sector or lie past the disk.
    if (primaryHeader && primary.alternateLba != total - 1 && primary.alternateLba < total)
        candidates.push_back(primary.alternateLba);
    for (uint64_t lba : candidates) {
        GptHeader backup;
        // Sectors 0 and 1 belong to the MBR and the primary header, so neither can serve as a
        // backup.
        if (lba < 2 || !ReadHeader(device, lba, &backup)) continue;
        DWORD backupError = ERROR_CRC;
        if (ReadEntries(device, backup, layout, &backupError)) {
            CLogWriter::Log("Partition table: the primary GPT is corrupt; the backup at sector %llu is used", U(lba));
            layout->usedBackupGpt = true;
            layout->backupNotAtEnd = lba < total - 1;
            return ERROR_SUCCESS;
        }
        error = backupError;
    }
    CLogWriter::Log("Partition table: neither GPT header holds a usable table");
    return error == ERROR_SUCCESS ? ERROR_CRC : error;
}

DWORD WriteGptLayout(SectorDevice& device, const DiskLayout& input) {
    const uint64_t total = device.SectorCount();
    const uint32_t ss = device.SectorSize();
    // A working copy, because the usable range and perhaps the disk GUID are set below. The
    // caller's layout does not change, so a new GUID is seen there after reading the disk again.
    DiskLayout l = input;
    uint32_t perSector = ss / kGptEntrySize;
    uint32_t count = std::min(std::max(l.entryCount, kGptMinEntries), kGptMaxEntries);
    // Rounds the count up so that the array fills whole sectors. With 512-byte sectors four
    // entries fit each, so 130 becomes 132 entries in 33 sectors.
    count = (count + perSector - 1) / perSector * perSector;
    uint32_t arraySectors = count / perSector;
    // Two arrays, the MBR, two headers and at least one usable sector must fit: with 32-sector
    // arrays that takes 68 sectors.
    if (total < 2ull * arraySectors + 4) {
        CLogWriter::Log("Partition table: the disk is too small for a GPT (%llu sectors)", U(total));
        return ERROR_INVALID_PARAMETER;
    }
    // The range follows from the device's present size and the array size, so whatever range the
    // caller's layout held is replaced.
    GptUsableRange(total, ss, count, &l.firstUsableLba, &l.lastUsableLba);
    if (l.diskGuid == PARTITION_ENTRY_UNUSED_GUID) l.diskGuid = NewRandomGuid();

    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    std::vector<const PartitionRecord*> used;
    for (const auto& p : l.partitions) {
        if (p.typeGuid == PARTITION_ENTRY_UNUSED_GUID) continue;
        // The size is compared with the room left after startLba, not by adding start and count,
        // which could wrap. The test of startLba against lastUsableLba must come first to keep the
        // subtraction from going below zero.
        if (p.sectorCount == 0 || p.startLba < l.firstUsableLba || p.startLba > l.lastUsableLba ||
            p.sectorCount > l.lastUsableLba - p.startLba + 1) {
            CLogWriter::Log(
                "Partition table: GPT partition at %llu (%llu sectors) lies outside the usable sectors %llu..%llu",
                U(p.startLba), U(p.sectorCount), U(l.firstUsableLba), U(l.lastUsableLba));
            return ERROR_INVALID_PARAMETER;
        }
        ranges.emplace_back(p.startLba, p.sectorCount);
        used.push_back(&p);
    }
    if (used.size() > count) {
        CLogWriter::Log("Partition table: %zu partitions do not fit %u GPT entries", used.size(), count);
        return ERROR_INVALID_PARAMETER;
    }
    if (HasOverlap(ranges)) {
        CLogWriter::Log("Partition table: GPT partitions overlap");
        return ERROR_INVALID_PARAMETER;
    }

    // Each partition keeps the entry it was read from; new ones (and any whose entry is taken or
    // past the array) take the first free entries, in layout order.
    std::vector<const PartitionRecord*> slots(count, nullptr);
    std::vector<const PartitionRecord*> unplaced;
    for (const PartitionRecord* p : used) {
        // A negative index marks a partition without an entry. When two records claim one entry,
        // the first in layout order keeps it.
        const bool keeps = p->gptEntry >= 0 && static_cast<uint32_t>(p->gptEntry) < count && !slots[p->gptEntry];
        if (keeps)
            slots[p->gptEntry] = p;
        else
            unplaced.push_back(p);
    }
    size_t next = 0;
    // The search ends because used.size() is at most count, so a free slot remains for each
    // record. With entries 0 and 2 kept, a new partition goes into entry 1.
    for (const PartitionRecord* p : unplaced) {
        while (slots[next]) ++next;
        slots[next] = p;
    }

    std::vector<uint8_t> array(static_cast<size_t>(arraySectors) * ss, 0);
    for (size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i]) continue;
        const PartitionRecord& p = *slots[i];
        uint8_t* e = array.data() + i * kGptEntrySize;
        GuidToDisk(p.typeGuid, e);
        // A partition without an identifier gets a new one on disk; the record passed in stays
        // without it.
        GUID id = p.partitionGuid == PARTITION_ENTRY_UNUSED_GUID ? NewRandomGuid() : p.partitionGuid;
        GuidToDisk(id, e + 16);
        PutLe64(e + 32, p.startLba);
        // The disk stores the inclusive last sector; the count was checked to be non-zero above.
        PutLe64(e + 40, p.startLba + p.sectorCount - 1);
        PutLe64(e + 48, p.attributes);
        // Longer names are cut at 36 units. Shorter ones end in zeros, since the array starts out
        // zeroed.
        for (size_t c = 0; c < p.name.size() && c < 36; ++c) PutLe16(e + 56 + 2 * c, static_cast<uint16_t>(p.name[c]));
    }
    uint32_t arrayCrc = GptCrc32(array.data(), static_cast<size_t>(count) * kGptEntrySize);

    std::vector<uint8_t> header(ss, 0);
    // The backup array ends right before the last sector: on 1000 sectors with a 32-sector array
    // it takes 967..998 and the header 999.
    uint64_t backupArray = total - 1 - arraySectors;
    // Backup first, so that a torn write leaves at least one consistent table.
    PutHeader(header.data(), l, total - 1, 1, backupArray, count, arrayCrc);
    // The array goes before the header whose CRC covers it, and a failed array write skips the
    // header.
    if (!device.Write(backupArray, arraySectors, array.data()) || !device.Write(total - 1, 1, header.data()))
        return GetLastError();
    std::fill(header.begin(), header.end(), 0);
    PutHeader(header.data(), l, 1, total - 1, 2, count, arrayCrc);
    if (!device.Write(2, arraySectors, array.data()) || !device.Write(1, 1, header.data())) return GetLastError();

    // Protective MBR; the boot code and the disk signature stay (the signature the disk had as
    // an MBR disk, which a conversion back to MBR gives it again).
    std::vector<uint8_t> mbr;
    if (!ReadSectors(device, 0, 1, &mbr)) return ERROR_SECTOR_NOT_FOUND;
    // Clears bytes 444 to 509, which include all four partition slots; bytes 0 to 443 with the
    // boot code and signature are kept.
    std::fill(mbr.begin() + kMbrSignatureOffset + 4, mbr.begin() + 510, 0);
    uint8_t* e = mbr.data() + kMbrTableOffset;
    // The start is cylinder 0, head 0, sector 2, the CHS form of LBA 1. The end bytes below are
    // set to their maximum.
    e[1] = 0x00;
    e[2] = 0x02;
    e[3] = 0x00;
    e[4] = PARTITION_GPT;
    e[5] = 0xFF;
    e[6] = 0xFF;
    e[7] = 0xFF;
    PutLe32(e + 8, 1);
    // The MBR field has 32 bits, so a disk with more sectors gets 0xFFFFFFFF here while the GPT
    // holds the real size.
    PutLe32(e + 12, static_cast<uint32_t>(std::min<uint64_t>(total - 1, 0xFFFFFFFFull)));
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    if (!device.Write(0, 1, mbr.data())) return GetLastError();
    return ERROR_SUCCESS;
}

bool WipeGptStructures(SectorDevice& device) {
    const uint64_t total = device.SectorCount();
    const uint64_t ss = device.SectorSize();
    bool wiped = false;
    std::vector<uint8_t> s;
    // With fewer than three sectors, LBA 1 and the last sector would not be two separate places
    // clear of the MBR, so nothing is touched.
    for (uint64_t lba : {uint64_t{1}, total - 1}) {
        if (total < 3 || !ReadSectors(device, lba, 1, &s) || std::memcmp(s.data(), "EFI PART", 8) != 0) continue;
        // The array goes only when its header is consistent: a damaged header never points
        // the wipe at partition data.
        GptHeader h;
        if (ReadHeader(device, lba, &h)) {
            uint64_t sectors = (static_cast<uint64_t>(h.entryCount) * h.entrySize + ss - 1) / ss;
            std::vector<uint8_t> zero(static_cast<size_t>(sectors * ss), 0);
            // The array is cleared before its header, because the header is what tells where the
            // array lies. Once it is gone, a repeated wipe could not find the array.
            device.Write(h.entryLba, static_cast<uint32_t>(sectors), zero.data());
        }
        // A header with the signature but failing other checks is still cleared; just its array is
        // left alone.
        std::fill(s.begin(), s.end(), 0);
        device.Write(lba, 1, s.data());
        wiped = true;
    }
    return wiped;
}

}  // namespace layout
}  // namespace platform
