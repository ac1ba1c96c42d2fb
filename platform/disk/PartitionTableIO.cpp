/*
 * Reads, checks and replaces the partition table of a SectorDevice. ReadDiskLayout looks at sector
 * 0 and hands over to the GPT or MBR reader. Writes, creation and deletion all go through
 * WriteChecked, which stages the sectors, reads them back, compares Placement results and only
 * then commits. A process-wide record of the table last written to each file, guarded by its own
 * mutex, lets TableIsAsPlanned tell this process's changes from those made elsewhere.
 * CheckDiskLayout runs the same write path against a blank device as a dry run.
 */
#include "platform/PartitionTableIO.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <tuple>

#include "LayoutInternals.h"
#include "LogWriter.h"
#include "StagedSectorDevice.h"
#include "platform/DiskTable.h"

namespace platform {

// zlib takes a 32-bit length, so a larger buffer is fed in pieces of at most 1 GiB, with the
// running CRC carried from one to the next: 2.5 GiB takes three calls. An empty buffer gives 0.
uint32_t GptCrc32(const void* data, size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    const auto* p = static_cast<const Bytef*>(data);
    while (size > 0) {
        uInt chunk = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
        crc = crc32(crc, p, chunk);
        p += chunk;
        size -= chunk;
    }
    return static_cast<uint32_t>(crc);
}

namespace layout {

// The buffer is resized and zeroed before the read, so it has its full size even on failure; only
// the return value tells whether its contents came from the device.
bool ReadSectors(const SectorDevice& device, uint64_t lba, uint32_t count, std::vector<uint8_t>* buffer) {
    buffer->assign(static_cast<size_t>(count) * device.SectorSize(), 0);
    return device.Read(lba, count, buffer->data());
}

// The first three fields are little-endian on disk and the last eight bytes are stored in plain
// order, so a Data1 of 0x11223344 lies there as 44 33 22 11. GuidToDisk must stay the exact
// inverse.
GUID GuidFromDisk(const uint8_t* p) {
    GUID g;
    g.Data1 = Le32(p);
    g.Data2 = Le16(p + 4);
    g.Data3 = Le16(p + 6);
    std::memcpy(g.Data4, p + 8, 8);
    return g;
}

void GuidToDisk(const GUID& guid, uint8_t* p) {
    PutLe32(p, guid.Data1);
    PutLe16(p + 4, guid.Data2);
    PutLe16(p + 6, guid.Data3);
    std::memcpy(p + 8, guid.Data4, 8);
}

// Numbers follow the order of the partitions vector, not their position on the disk. MBR
// containers get 0 and use up no number, so primary, container, logical become 1, 0, 2.
void NumberPartitions(DiskLayout* layout) {
    DWORD next = 1;
    for (auto& p : layout->partitions) {
        bool container = layout->style == PARTITION_STYLE_MBR && IsContainerPartition(p.mbrType);
        p.number = container ? 0 : next++;
    }
}

// Takes (start, count) pairs by value because it sorts them. Once sorted, checking neighbours is
// enough: if a range reaches into a later one, it also reaches into the one right after it. Ranges
// (10,5) and (15,5) only touch, since 15 < 15 is false.
bool HasOverlap(std::vector<std::pair<uint64_t, uint64_t>> ranges) {
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].first < ranges[i - 1].first + ranges[i - 1].second) return true;
    return false;
}

}  // namespace layout

namespace {
// The mask test accepts powers of two only: 4096 & 4095 is 0, while 1000 & 999 is not. The lower
// bound of 512 is also what makes reading bytes 510 and 511 of sector 0 valid.
bool ValidSectorSize(uint32_t size) { return size >= 512 && size <= 65536 && (size & (size - 1)) == 0; }

// Where a layout puts its partitions and what it calls them, in start order.
struct Placed {
    uint64_t start, count;
    uint8_t mbrType;
    bool logical, boot;
    GUID type;
    bool operator==(const Placed& o) const {
        return start == o.start && count == o.count && mbrType == o.mbrType && logical == o.logical && boot == o.boot &&
               type == o.type;
    }
};

// Reduces a layout to what two tables must agree on. Empty slots are dropped, fields that belong
// to the other style are set to fixed values, and the result is sorted, so slot order and
// partition numbers don't affect a comparison.
std::vector<Placed> Placement(const DiskLayout& l) {
    const bool mbr = l.style == PARTITION_STYLE_MBR;
    std::vector<Placed> placed;
    for (const auto& p : l.partitions) {
        if (mbr ? (p.sectorCount == 0 || p.mbrType == 0) : p.typeGuid == PARTITION_ENTRY_UNUSED_GUID) continue;
        placed.push_back(Placed{p.startLba, p.sectorCount, mbr ? p.mbrType : uint8_t{0}, p.logical,
                                mbr && p.bootIndicator, mbr ? GUID{} : p.typeGuid});
    }
    std::sort(placed.begin(), placed.end(),
              [](const Placed& a, const Placed& b) { return std::tie(a.start, a.count) < std::tie(b.start, b.count); });
    return placed;
}

// What reading a disk found: the reader's answer, the style and where the partitions lie.
struct TableSeen {
    DWORD read = ERROR_SUCCESS;
    PARTITION_STYLE style = PARTITION_STYLE_RAW;
    std::vector<Placed> placed;
    bool operator==(const TableSeen& o) const { return read == o.read && style == o.style && placed == o.placed; }
};

TableSeen SeenOn(const SectorDevice& device) {
    DiskLayout layout;
    TableSeen seen;
    seen.read = ReadDiskLayout(device, &layout);
    if (seen.read == ERROR_SUCCESS) {
        seen.style = layout.style;
        seen.placed = Placement(layout);
    }
    return seen;
}

// The table this process last put on each image file, by device and inode.
struct WrittenTables {
    std::mutex mutex;
    std::map<std::pair<uint64_t, uint64_t>, TableSeen> tables;
};

// Allocated once and never destroyed, so the record stays usable by code that still runs while the
// process exits.
WrittenTables& Written() {
    static WrittenTables* w = new WrittenTables;
    return *w;
}

// A device that can't name its file leaves no record; TableIsAsPlanned can then accept its table
// only by comparing it with the plan.
void NoteWritten(const SectorDevice& device, TableSeen seen) {
    uint64_t dev = 0, ino = 0;
    if (!device.FileIdentity(&dev, &ino)) return;
    std::lock_guard<std::mutex> guard(Written().mutex);
    Written().tables[{dev, ino}] = std::move(seen);
}

// Lays the write out on a staged copy of the disk, reads the result back with the reader's own
// rules, and lets it reach the disk only when it reads as `intended` (style and partitions): a
// table this program writes is always one it can read again.
DWORD WriteChecked(SectorDevice& device, const DiskLayout& intended, const std::function<DWORD(SectorDevice&)>& write) {
    layout::StagedSectorDevice staged(device);
    // Nothing has reached the disk up to the Commit below, so each earlier return leaves it as it
    // was.
    DWORD result = write(staged);
    if (result != ERROR_SUCCESS) return result;
    DiskLayout back;
    DWORD read = ReadDiskLayout(staged, &back);
    // A layout that reads only through the backup GPT is refused too, because that means the
    // primary copy just laid out was not accepted.
    if (read != ERROR_SUCCESS || back.style != intended.style || back.usedBackupGpt ||
        Placement(back) != Placement(intended)) {
        CLogWriter::Log(
            "Partition table: the layout would not read back as written (read %u, style %d, %zu of %zu "
            "partitions); nothing is written",
            read, static_cast<int>(back.style), back.partitions.size(), Placement(intended).size());
        return ERROR_INVALID_PARAMETER;
    }
    if (!staged.Commit()) {
        // The error is fetched before logging and rereading, since either may replace the thread's
        // last error.
        DWORD error = GetLastError();
        CLogWriter::Log("Partition table: writing the layout failed (%u)", error);
        NoteWritten(device, SeenOn(device));  // whatever part of it reached the disk is ours
        return error == ERROR_SUCCESS ? ERROR_WRITE_FAULT : error;
    }
    // Recorded against the real device rather than the staged one, and only after the commit has
    // succeeded.
    NoteWritten(device, TableSeen{read, back.style, Placement(back)});
    return ERROR_SUCCESS;
}
}  // namespace

// The layout is reset first, so nothing from an earlier read survives. Sector size and count are
// filled in before the checks and stay set when the read fails.
DWORD ReadDiskLayout(const SectorDevice& device, DiskLayout* layout) {
    *layout = DiskLayout{};
    layout->sectorSize = device.SectorSize();
    layout->totalSectors = device.SectorCount();
    if (!ValidSectorSize(device.SectorSize())) {
        CLogWriter::Log("Partition table: unsupported sector size %u", device.SectorSize());
        return ERROR_INVALID_PARAMETER;
    }
    std::vector<uint8_t> sector0;
    if (layout->totalSectors == 0 || !layout::ReadSectors(device, 0, 1, &sector0)) {
        CLogWriter::Log("Partition table: the disk is too short to hold a partition table");
        return ERROR_SECTOR_NOT_FOUND;
    }
    // A missing boot signature is a successful read of a RAW disk, not an error, so callers must
    // look at the style as well as the result.
    if (sector0[510] != 0x55 || sector0[511] != 0xAA) {
        layout->style = PARTITION_STYLE_RAW;
        return ERROR_SUCCESS;
    }
    // Each MBR entry is 16 bytes with its type at offset 4, so the type of the third entry lies at
    // table offset 36. One protective entry in any of the four slots is enough to choose the GPT
    // reader.
    bool protective = false;
    for (int i = 0; i < 4; ++i)
        if (sector0[layout::kMbrTableOffset + i * 16 + 4] == PARTITION_GPT) protective = true;
    // The name before :: is looked up among namespaces and types only, so the pointer parameter
    // called layout doesn't hide the namespace.
    DWORD result = protective ? layout::ReadGptLayout(device, layout) : layout::ReadMbrLayout(device, sector0, layout);
    if (result == ERROR_SUCCESS) layout::NumberPartitions(layout);
    return result;
}

// Succeeds if the disk matches the plan, or if it holds what this process last wrote there, which
// lets a plan made before such a write still pass. A null plan stands for a disk whose table could
// not be read, and matches while reading still fails. On a mismatch the last error is
// ERROR_MEDIA_CHANGED.
bool TableIsAsPlanned(const SectorDevice& device, const DiskLayout* planned) {
    const TableSeen now = SeenOn(device);
    if (planned ? now == TableSeen{ERROR_SUCCESS, planned->style, Placement(*planned)} : now.read != ERROR_SUCCESS)
        return true;
    uint64_t dev = 0, ino = 0;
    if (device.FileIdentity(&dev, &ino)) {
        // The lock covers the comparison as well as the lookup, because another thread may replace
        // the entry that the iterator points to.
        std::lock_guard<std::mutex> guard(Written().mutex);
        auto it = Written().tables.find({dev, ino});
        if (it != Written().tables.end() && it->second == now) return true;
    }
    CLogWriter::Log(
        "Partition table: the disk changed since the change was planned (%zu partitions planned, %zu "
        "found, read %u); nothing is written",
        planned ? Placement(*planned).size() : size_t{0}, now.placed.size(), now.read);
    SetLastError(ERROR_MEDIA_CHANGED);
    return false;
}

// Takes whatever the device holds now as this process's own table, so later TableIsAsPlanned calls
// accept it.
void NoteTableWritten(const SectorDevice& device) { NoteWritten(device, SeenOn(device)); }

// Accepts MBR and GPT layouts only; removing a table is the work of DeleteDiskLayout.
DWORD WriteDiskLayout(SectorDevice& device, const DiskLayout& layout) {
    if (!ValidSectorSize(device.SectorSize()) || device.SectorCount() < 2) {
        CLogWriter::Log("Partition table: cannot write a layout on a disk of %llu sectors of %u bytes",
                        static_cast<unsigned long long>(device.SectorCount()), device.SectorSize());
        return ERROR_INVALID_PARAMETER;
    }
    if (layout.style != PARTITION_STYLE_MBR && layout.style != PARTITION_STYLE_GPT) {
        CLogWriter::Log("Partition table: a raw layout cannot be written");
        return ERROR_INVALID_PARAMETER;
    }
    return WriteChecked(device, layout, [&layout](SectorDevice& staged) {
        return layout.style == PARTITION_STYLE_MBR ? layout::WriteMbrLayout(staged, layout)
                                                   : layout::WriteGptLayout(staged, layout);
    });
}

namespace {
// A disk of zeros that lets every write go nowhere.
class BlankSectorDevice : public SectorDevice {
public:
    BlankSectorDevice(uint32_t sectorSize, uint64_t sectors) : m_sectorSize(sectorSize), m_sectors(sectors) {}
    uint32_t SectorSize() const override { return m_sectorSize; }
    uint64_t SizeBytes() const override { return m_sectors * m_sectorSize; }
    bool Read(uint64_t lba, uint32_t count, void* buffer) const override {
        if (lba > m_sectors || count > m_sectors - lba) {
            SetLastError(ERROR_SECTOR_NOT_FOUND);
            return false;
        }
        std::memset(buffer, 0, size_t(count) * m_sectorSize);
        return true;
    }
    bool Write(uint64_t lba, uint32_t count, const void*) override {
        if (lba <= m_sectors && count <= m_sectors - lba) return true;
        SetLastError(ERROR_SECTOR_NOT_FOUND);
        return false;
    }

private:
    uint32_t m_sectorSize;
    uint64_t m_sectors;
};
}  // namespace

// Tests a layout without its disk: the sector size and count come from the layout itself, and the
// answer is the one WriteDiskLayout gives on a zeroed disk of that size.
DWORD CheckDiskLayout(const DiskLayout& layout) {
    if (!ValidSectorSize(layout.sectorSize)) return ERROR_INVALID_PARAMETER;
    BlankSectorDevice blank(layout.sectorSize, layout.totalSectors);
    return WriteDiskLayout(blank, layout);
}

DWORD CreateDiskLayout(SectorDevice& device, const CREATE_DISK& request) {
    DiskLayout layout;
    layout.sectorSize = device.SectorSize();
    layout.totalSectors = device.SectorCount();
    if (request.PartitionStyle == PARTITION_STYLE_MBR) {
        layout.style = PARTITION_STYLE_MBR;
        layout.signature = request.Mbr.Signature;
        // This path calls WriteChecked directly, so it repeats the size checks that
        // WriteDiskLayout makes for GPT.
        if (!ValidSectorSize(device.SectorSize()) || device.SectorCount() < 2) return ERROR_INVALID_PARAMETER;
        return WriteChecked(device, layout, [&layout](SectorDevice& staged) {
            // The new MBR goes first, so the disk reads as the old GPT or the new MBR at every
            // step; the GPT's headers and arrays are cleared after it.
            layout::StagedSectorDevice leftovers(staged);
            // The wipe is worked out while staged still shows the old contents, but is held in
            // leftovers. Replaying it after the MBR write puts its sectors later in staged's
            // order, which Commit then keeps on the disk.
            layout::WipeGptStructures(leftovers);
            DWORD r = layout::WriteMbrLayout(staged, layout);
            if (r == ERROR_SUCCESS && !leftovers.Replay(staged)) r = GetLastError();
            return r;
        });
    }
    if (request.PartitionStyle == PARTITION_STYLE_GPT) {
        layout.style = PARTITION_STYLE_GPT;
        layout.diskGuid = request.Gpt.DiskId == PARTITION_ENTRY_UNUSED_GUID ? NewRandomGuid() : request.Gpt.DiskId;
        // A smaller requested count is raised to the minimum; a larger one is passed on as it is.
        layout.entryCount = std::max<uint32_t>(request.Gpt.MaxPartitionCount, layout::kGptMinEntries);
        return WriteDiskLayout(device, layout);
    }
    CLogWriter::Log("Partition table: create-disk with unknown style %d", static_cast<int>(request.PartitionStyle));
    return ERROR_INVALID_PARAMETER;
}

DWORD DeleteDiskLayout(SectorDevice& device) {
    std::vector<uint8_t> sector0;
    if (!ValidSectorSize(device.SectorSize()) || !layout::ReadSectors(device, 0, 1, &sector0)) {
        CLogWriter::Log("Partition table: cannot read sector 0 to delete the layout");
        return ERROR_SECTOR_NOT_FOUND;
    }
    // Clears the four entries and the signature after them, so the disk reads back as RAW. Bytes
    // before the table, and those past 512 in larger sectors, are kept.
    std::fill(sector0.begin() + layout::kMbrTableOffset, sector0.begin() + 512, 0);
    DiskLayout raw;
    return WriteChecked(device, raw, [&sector0](SectorDevice& staged) {
        if (!staged.Write(0, 1, sector0.data())) return GetLastError();
        layout::WipeGptStructures(staged);
        // Spelled as DWORD so that both returns of the lambda deduce the same type.
        return DWORD{ERROR_SUCCESS};
    });
}

// Sector 0 holds the MBR and sector 1 the header, followed by the array; the end of the disk
// mirrors the array and header. With 128 entries of 128 bytes and 512-byte sectors the array takes
// 32 sectors, so 2048 sectors give 34 to 2014. On a disk too small for both copies the last usable
// sector comes out below the first, which callers must check.
void GptUsableRange(uint64_t totalSectors, uint32_t sectorSize, uint32_t entryCount, uint64_t* firstUsable,
                    uint64_t* lastUsable) {
    uint64_t arraySectors = (static_cast<uint64_t>(entryCount) * layout::kGptEntrySize + sectorSize - 1) / sectorSize;
    *firstUsable = 2 + arraySectors;
    *lastUsable = totalSectors > 2 + arraySectors ? totalSectors - 2 - arraySectors : 0;
}

// Leaves out empty slots, containers, and reserved, protective and LDM partitions. A RAW layout
// has no volumes, whatever its records hold.
bool IsVolumePartition(const DiskLayout& layout, const PartitionRecord& p) {
    if (p.sectorCount == 0) return false;
    if (layout.style == PARTITION_STYLE_MBR)
        return p.mbrType != 0 && !IsContainerPartition(p.mbrType) && p.mbrType != PARTITION_LDM &&
               p.mbrType != PARTITION_GPT;
    if (layout.style == PARTITION_STYLE_GPT)
        return p.typeGuid != PARTITION_ENTRY_UNUSED_GUID && p.typeGuid != PARTITION_MSFT_RESERVED_GUID &&
               p.typeGuid != PARTITION_LDM_METADATA_GUID && p.typeGuid != PARTITION_LDM_DATA_GUID;
    return false;
}

}  // namespace platform
