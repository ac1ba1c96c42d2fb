// MBR and EBR chain: reading with every bound checked, writing the four slots and one EBR
// before each logical partition.
#include <algorithm>
#include <cstring>
#include <set>

#include "LayoutInternals.h"
#include "LogWriter.h"

namespace platform {
namespace layout {

namespace {

// One raw table slot. What start counts from depends on where the slot stands: the disk's start in
// the MBR, the EBR's own sector in its first entry, and the container's start in its link entry.
struct MbrSlot {
    uint8_t boot;
    uint8_t type;
    uint32_t start;
    uint32_t count;
};

MbrSlot SlotAt(const std::vector<uint8_t>& sector, int index) {
    // Slots are 16 bytes each, so slot 3 covers bytes 494 to 509, just before the 0x55AA mark.
    const uint8_t* e = sector.data() + kMbrTableOffset + index * 16;
    return MbrSlot{e[0], e[4], Le32(e + 8), Le32(e + 12)};
}

// CHS of an LBA on the usual 255-head, 63-sector geometry; the maximum past cylinder 1023.
void PutChs(uint8_t* p, uint64_t lba) {
    const uint64_t heads = 255, sectors = 63;
    uint64_t cylinder = lba / (heads * sectors);
    if (cylinder > 1023) {
        p[0] = 0xFE;
        p[1] = 0xFF;
        p[2] = 0xFF;
        return;
    }
    // LBA 2048 gives cylinder 0, head 32 and sector 33, stored as 0x20 0x21 0x00. Sectors count
    // from 1, hence the + 1 below.
    uint64_t head = (lba / sectors) % heads;
    uint64_t sector = lba % sectors + 1;
    p[0] = static_cast<uint8_t>(head);
    // The sector number needs six bits; bits 8 and 9 of the cylinder go into the top two. Cylinder
    // 1023 adds 0xC0 here and leaves 0xFF for the last byte.
    p[1] = static_cast<uint8_t>(sector | ((cylinder >> 2) & 0xC0));
    p[2] = static_cast<uint8_t>(cylinder & 0xFF);
}

void PutSlot(uint8_t* sector, int index, uint8_t type, bool boot, uint64_t start, uint64_t count) {
    uint8_t* e = sector + kMbrTableOffset + index * 16;
    std::memset(e, 0, 16);
    // A zero type leaves the slot all zero, and returning here keeps the end computation below
    // from running on a zero count.
    if (type == 0) return;
    e[0] = boot ? 0x80 : 0x00;
    PutChs(e + 1, start);
    e[4] = type;
    PutChs(e + 5, start + count - 1);
    PutLe32(e + 8, static_cast<uint32_t>(start));
    // Both values are cut to 32 bits, so the caller must have checked their range, as
    // WriteMbrLayout does.
    PutLe32(e + 12, static_cast<uint32_t>(count));
}

// Logs the reason with two numbers and returns the error, so that a failed check in ReadMbrLayout
// is a single return statement.
DWORD Invalid(const char* what, unsigned long long a, unsigned long long b) {
    CLogWriter::Log("Partition table: %s (%llu, %llu)", what, a, b);
    return ERROR_INVALID_DATA;
}

}  // namespace

DWORD ReadMbrLayout(const SectorDevice& device, const std::vector<uint8_t>& sector0, DiskLayout* layout) {
    const uint64_t total = device.SectorCount();
    layout->style = PARTITION_STYLE_MBR;
    layout->signature = Le32(sector0.data() + kMbrSignatureOffset);
    std::vector<std::pair<uint64_t, uint64_t>> primaries;
    for (int i = 0; i < 4; ++i) {
        MbrSlot s = SlotAt(sector0, i);
        if (s.type == 0) continue;
        if (s.count == 0) {
            CLogWriter::Log("Partition table: MBR slot %d of type 0x%02X has no sectors; passed over", i, s.type);
            continue;
        }
        if (s.start == 0) return Invalid("MBR entry starts in sector 0", i, s.start);
        // The sum is taken in 64 bits, because two 32-bit fields can add up to more than 32 bits
        // hold.
        if (static_cast<uint64_t>(s.start) + s.count > total)
            return Invalid("MBR entry ends past the end of the disk", static_cast<uint64_t>(s.start) + s.count, total);
        PartitionRecord p;
        p.startLba = s.start;
        p.sectorCount = s.count;
        p.mbrType = s.type;
        p.bootIndicator = (s.boot & 0x80) != 0;
        if (IsContainerPartition(s.type)) {
            // Zero means that no container was found yet, which works because a slot starting in
            // sector 0 was refused above. The layout must therefore arrive with extendedStart at
            // 0.
            if (layout->extendedStart != 0) return Invalid("MBR holds more than one extended partition", i, s.start);
            layout->extendedStart = s.start;
            layout->extendedCount = s.count;
        }
        // The container is recorded as a partition too, so the overlap check covers it along with
        // the primaries.
        primaries.emplace_back(p.startLba, p.sectorCount);
        layout->partitions.push_back(p);
    }
    if (HasOverlap(primaries)) return Invalid("MBR entries overlap", primaries.size(), 0);
    if (layout->extendedStart == 0) return ERROR_SUCCESS;

    // The EBR chain: each EBR lies in the container, is visited once, and describes one logical
    // partition inside the container after the EBR itself.
    const uint64_t extStart = layout->extendedStart;
    const uint64_t extEnd = extStart + layout->extendedCount;
    std::set<uint64_t> visited;
    std::vector<std::pair<uint64_t, uint64_t>> logicals;
    uint64_t ebr = extStart;
    std::vector<uint8_t> sector;
    while (ebr != 0) {
        if (ebr < extStart || ebr >= extEnd) return Invalid("EBR lies outside the extended partition", ebr, extStart);
        // Together with the length limit below, this ensures that the walk ends whatever the links
        // on disk say.
        if (!visited.insert(ebr).second) return Invalid("EBR chain loops", ebr, visited.size());
        if (visited.size() > kMaxLogicalPartitions) return Invalid("EBR chain is too long", ebr, visited.size());
        if (!ReadSectors(device, ebr, 1, &sector)) {
            CLogWriter::Log("Partition table: cannot read the EBR at sector %llu",
                            static_cast<unsigned long long>(ebr));
            return ERROR_SECTOR_NOT_FOUND;
        }
        if (sector[510] != 0x55 || sector[511] != 0xAA) {
            // WriteMbrLayout zeroes the first sector of a container without logical partitions,
            // and that reads back here as no logicals. Further along the chain a missing mark
            // means damage.
            if (ebr == extStart) break;  // an empty container
            return Invalid("EBR lacks its 0x55AA mark", ebr, 0);
        }
        MbrSlot part = SlotAt(sector, 0);
        MbrSlot link = SlotAt(sector, 1);
        // An EBR whose first entry is empty describes no partition, but its link is still
        // followed.
        if (part.type != 0 && part.count != 0) {
            if (IsContainerPartition(part.type)) return Invalid("EBR's first entry is a container", ebr, part.type);
            // The start counts from this EBR: with the EBR at 20000 and a start of 63, the
            // partition begins at 20063.
            uint64_t start = ebr + part.start;
            if (part.start == 0) return Invalid("logical partition overlaps its EBR", ebr, start);
            if (start + part.count > extEnd) return Invalid("logical partition ends past its container", start, extEnd);
            PartitionRecord p;
            p.startLba = start;
            p.sectorCount = part.count;
            p.mbrType = part.type;
            p.bootIndicator = (part.boot & 0x80) != 0;
            p.logical = true;
            p.ebrLba = ebr;
            logicals.emplace_back(start, part.count);
            // The EBR's own sector is entered as a range, so a logical partition that covers
            // another one's EBR is found as an overlap.
            logicals.emplace_back(ebr, 1);
            layout->partitions.push_back(p);
        }
        if (link.type == 0 || link.count == 0) break;
        if (!IsContainerPartition(link.type)) return Invalid("EBR link is not a container", ebr, link.type);
        if (link.start == 0) return Invalid("EBR chain loops", ebr, 0);
        // Links count from the container's start, not from the current EBR: with the container at
        // 10000 and a link of 10000, the next EBR is at 20000.
        ebr = extStart + link.start;
    }
    if (HasOverlap(logicals)) return Invalid("logical partitions overlap", logicals.size(), 0);
    return ERROR_SUCCESS;
}

// Checks the whole layout and works out every EBR position before the first write, so a refused
// layout leaves the disk as it was. Then the EBRs are written, the MBR after them, and old GPT
// headers are cleared at the end.
DWORD WriteMbrLayout(SectorDevice& device, const DiskLayout& layout) {
    const uint64_t total = device.SectorCount();
    std::vector<const PartitionRecord*> primaries;
    std::vector<const PartitionRecord*> logicals;
    const PartitionRecord* container = nullptr;
    for (const auto& p : layout.partitions) {
        if (p.sectorCount == 0 || p.mbrType == 0) continue;
        // Start and count are each limited to 32 bits before they are added, so the sum cannot
        // wrap.
        if (p.startLba == 0 || p.startLba > 0xFFFFFFFFull || p.sectorCount > 0xFFFFFFFFull ||
            p.startLba + p.sectorCount > total) {
            CLogWriter::Log("Partition table: MBR partition at %llu (%llu sectors) does not fit the disk or the MBR",
                            static_cast<unsigned long long>(p.startLba),
                            static_cast<unsigned long long>(p.sectorCount));
            return ERROR_INVALID_PARAMETER;
        }
        if (p.logical) {
            logicals.push_back(&p);
            continue;
        }
        if (IsContainerPartition(p.mbrType)) {
            if (container) {
                CLogWriter::Log("Partition table: more than one extended partition");
                return ERROR_INVALID_PARAMETER;
            }
            container = &p;
        }
        // The container takes one of the four slots, so it leaves room for three other primaries.
        primaries.push_back(&p);
    }
    if (primaries.size() > 4) {
        CLogWriter::Log("Partition table: %zu primary partitions do not fit the MBR", primaries.size());
        return ERROR_INVALID_PARAMETER;
    }
    if (!logicals.empty() && !container) {
        CLogWriter::Log("Partition table: logical partitions without an extended partition");
        return ERROR_INVALID_PARAMETER;
    }
    if (logicals.size() > kMaxLogicalPartitions) return ERROR_INVALID_PARAMETER;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (auto* p : primaries) ranges.emplace_back(p->startLba, p->sectorCount);
    if (HasOverlap(ranges)) {
        CLogWriter::Log("Partition table: MBR partitions overlap");
        return ERROR_INVALID_PARAMETER;
    }

    // Place the EBRs: the first at the container's start, the others where the record says when
    // that is free, else right after the previous logical partition.
    std::sort(logicals.begin(), logicals.end(),
              [](const PartitionRecord* a, const PartitionRecord* b) { return a->startLba < b->startLba; });
    std::vector<uint64_t> ebrs;
    uint64_t extStart = container ? container->startLba : 0;
    uint64_t extEnd = container ? container->startLba + container->sectorCount : 0;
    uint64_t previousEnd = extStart;  // first sector after the previous logical partition
    for (size_t i = 0; i < logicals.size(); ++i) {
        const PartitionRecord* p = logicals[i];
        uint64_t ebr = extStart;
        if (i > 0) {
            // With the container at 2048 and a first logical at 4096 of 1000 sectors, previousEnd
            // is 5096. A second one at 6144 without a usable ebrLba then gets its EBR at 5096.
            ebr = (p->ebrLba >= previousEnd && p->ebrLba < p->startLba) ? p->ebrLba : previousEnd;
        }
        // At least one sector must be free before each logical partition for its EBR. Overlapping
        // logicals fail here too, because previousEnd then lies past the start of the later one.
        if (ebr < extStart || ebr >= p->startLba || p->startLba + p->sectorCount > extEnd || ebr < previousEnd) {
            CLogWriter::Log("Partition table: logical partition at %llu does not fit its container (%llu..%llu)",
                            static_cast<unsigned long long>(p->startLba), static_cast<unsigned long long>(extStart),
                            static_cast<unsigned long long>(extEnd));
            return ERROR_INVALID_PARAMETER;
        }
        ebrs.push_back(ebr);
        previousEnd = p->startLba + p->sectorCount;
    }

    std::vector<uint8_t> sector0;
    // The present sector is read first so that the boot code in front of the signature is kept.
    if (!ReadSectors(device, 0, 1, &sector0)) return ERROR_SECTOR_NOT_FOUND;
    PutLe32(sector0.data() + kMbrSignatureOffset, layout.signature);
    sector0[444] = 0;
    sector0[445] = 0;
    for (int i = 0; i < 4; ++i) {
        if (i < static_cast<int>(primaries.size())) {
            const PartitionRecord* p = primaries[i];
            PutSlot(sector0.data(), i, p->mbrType, p->bootIndicator, p->startLba, p->sectorCount);
        } else {
            // Unused slots are cleared, or entries of the former table would stay in force.
            PutSlot(sector0.data(), i, 0, false, 0, 0);
        }
    }
    sector0[510] = 0x55;
    sector0[511] = 0xAA;

    for (size_t i = 0; i < logicals.size(); ++i) {
        std::vector<uint8_t> ebrSector(device.SectorSize(), 0);
        const PartitionRecord* p = logicals[i];
        PutSlot(ebrSector.data(), 0, p->mbrType, p->bootIndicator, p->startLba - ebrs[i], p->sectorCount);
        // The last EBR gets no link, and its zeroed second slot is what ends the chain for the
        // reader.
        if (i + 1 < logicals.size()) {
            const PartitionRecord* n = logicals[i + 1];
            // The link covers the next EBR through the end of its partition. In the example with
            // EBRs at 2048 and 5096, its start is 3048, and with 1000 sectors at 6144 its count is
            // 2048.
            PutSlot(ebrSector.data(), 1, PARTITION_EXTENDED, false, ebrs[i + 1] - extStart,
                    n->startLba + n->sectorCount - ebrs[i + 1]);
        }
        ebrSector[510] = 0x55;
        ebrSector[511] = 0xAA;
        if (!device.Write(ebrs[i], 1, ebrSector.data())) return GetLastError();
    }
    // An old EBR at the container's start would otherwise bring back a former chain of logical
    // partitions.
    if (container && logicals.empty()) {
        std::vector<uint8_t> empty(device.SectorSize(), 0);
        if (!device.Write(extStart, 1, empty.data())) return GetLastError();
    }
    // The MBR follows the EBRs, so the new table does not point at a container whose chain has yet
    // to be written.
    if (!device.Write(0, 1, sector0.data())) return GetLastError();

    // Stale GPT headers outside every partition go last (the MBR above already makes the disk read
    // as MBR), so that no tool restores them.
    std::vector<uint8_t> sector;
    // A sector inside an ordinary partition now belongs to that partition's data and is left
    // alone. The container does not protect its sectors, since the logical partitions in it are
    // listed with their own ranges.
    auto clearStaleGpt = [&](uint64_t lba) {
        for (const auto& p : layout.partitions)
            if (lba >= p.startLba && lba < p.startLba + p.sectorCount && !IsContainerPartition(p.mbrType)) return;
        if (ReadSectors(device, lba, 1, &sector) && std::memcmp(sector.data(), "EFI PART", 8) == 0) {
            std::fill(sector.begin(), sector.end(), 0);
            device.Write(lba, 1, sector.data());
        }
    };
    // From three sectors on, LBA 1 and the last sector are two different places, neither of them
    // the MBR just written.
    if (total > 2) {
        clearStaleGpt(1);
        clearStaleGpt(total - 1);
    }
    return ERROR_SUCCESS;
}

}  // namespace layout
}  // namespace platform
