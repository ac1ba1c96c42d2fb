// Conversion between our layout and the Windows drive-layout records (both forms).
#include <algorithm>
#include <cstring>

#include "LayoutInternals.h"
#include "LogWriter.h"
#include "platform/DiskTable.h"

namespace platform {

namespace {

// The entries of a layout in Windows order: the four MBR slots, then four per logical
// partition (the partition, the link to the next EBR, two unused); null marks an unused slot.
struct Slot {
    // Points into the layout's own partition list, so slots are valid only while that layout lives
    // and its list is unchanged.
    const PartitionRecord* partition = nullptr;
    // Set only while partition is null. Both writers test partition first, then link; a slot with
    // neither is written as an unused entry.
    bool link = false;
    uint64_t linkStart = 0;  // sectors
    uint64_t linkCount = 0;
};

// Partitions not marked logical, an extended container among them, take the first four slots in
// list order; any beyond four are left out. Padding to four must come before the logicals, because
// the readers tell a logical entry by an index of 4 or more. Two logical partitions thus give 4 +
// 2 * 4 = 12 slots.
std::vector<Slot> MbrSlots(const DiskLayout& l) {
    std::vector<Slot> slots;
    std::vector<const PartitionRecord*> logicals;
    for (const auto& p : l.partitions) {
        if (p.logical)
            logicals.push_back(&p);
        else if (slots.size() < 4)
            slots.push_back(Slot{&p});
    }
    while (slots.size() < 4) slots.push_back(Slot{});
    for (size_t i = 0; i < logicals.size(); ++i) {
        slots.push_back(Slot{logicals[i]});
        Slot link;
        if (i + 1 < logicals.size()) {
            const PartitionRecord* n = logicals[i + 1];
            link.link = true;
            link.linkStart = n->ebrLba;
            // The link spans from the next EBR to the end of its partition: an EBR at 206848 and a
            // partition at 208896 with 204800 sectors give 208896 + 204800 - 206848 = 206848.
            link.linkCount = n->startLba + n->sectorCount - n->ebrLba;
        }
        // After the last logical partition this link is empty, which ends the chain yet keeps the
        // group at four entries.
        slots.push_back(link);
        slots.push_back(Slot{});
        slots.push_back(Slot{});
    }
    return slots;
}

bool Recognized(uint8_t type) { return type != 0 && !IsContainerPartition(type); }

DWORD CheckRecordSize(size_t size, size_t header, size_t entry, DWORD count) {
    // Dividing the room left avoids the overflow that multiplying the caller's count could bring,
    // and the first test keeps size - header from wrapping. With a 48-byte header and 144-byte
    // entries, 624 bytes hold (624 - 48) / 144 = 4 entries, so a count of 5 is refused.
    if (size < header || (size - header) / entry < count) {
        CLogWriter::Log("Drive layout: a record of %zu bytes cannot hold %u entries", size, count);
        return ERROR_INVALID_PARAMETER;
    }
    return ERROR_SUCCESS;
}

// Offsets and lengths in bytes to whole sectors of the device.
bool ToSectors(int64_t offset, int64_t length, uint32_t ss, uint64_t* start, uint64_t* count) {
    // The outputs are written only on success. With 512-byte sectors, offset 1048576 becomes
    // sector 2048, while 1048832 leaves a remainder of 256 and is refused. The sector size must
    // not be zero, since it divides.
    if (offset < 0 || length < 0 || offset % ss != 0 || length % ss != 0) return false;
    *start = static_cast<uint64_t>(offset) / ss;
    *count = static_cast<uint64_t>(length) / ss;
    return true;
}

// One MBR entry (either record form) into the layout; logical when past the four slots.
DWORD AddMbrEntry(DiskLayout* l, size_t index, uint8_t type, bool boot, int64_t offset, int64_t length, uint32_t hidden,
                  uint32_t ss, uint64_t* pendingLink) {
    // Unused entries are skipped before the alignment check, and pendingLink is kept across them:
    // in Windows order two unused slots stand between a link and the logical partition that needs
    // it.
    if (type == 0 || length == 0) return ERROR_SUCCESS;
    uint64_t start = 0, count = 0;
    if (!ToSectors(offset, length, ss, &start, &count)) {
        CLogWriter::Log("Drive layout: entry %zu is not aligned to %u-byte sectors", index, ss);
        return ERROR_INVALID_PARAMETER;
    }
    // A container past the fourth slot is a link of the EBR chain, not a partition, so only its
    // start is carried to the next call and no record is added.
    if (index >= 4 && IsContainerPartition(type)) {
        *pendingLink = start;  // where the next logical partition's EBR goes
        return ERROR_SUCCESS;
    }
    PartitionRecord p;
    p.startLba = start;
    p.sectorCount = count;
    p.mbrType = type;
    p.bootIndicator = boot;
    if (index >= 4) {
        p.logical = true;
        // Hidden sectors count from the EBR to the partition: start 208896 with 2048 hidden puts
        // the EBR at 206848. A hidden value above start would wrap, so the preceding link is used
        // instead if it lies before the partition; failing that, ebrLba keeps its default.
        if (hidden > 0 && hidden <= start)
            p.ebrLba = start - hidden;
        else if (*pendingLink != 0 && *pendingLink < start)
            p.ebrLba = *pendingLink;
        *pendingLink = 0;
    } else if (IsContainerPartition(type)) {
        // Noted as the bounds that link offsets are measured from. The container is also stored as
        // a partition below, so MbrSlots can give it a slot again.
        l->extendedStart = start;
        l->extendedCount = count;
    }
    l->partitions.push_back(p);
    return ERROR_SUCCESS;
}

void BaseLayout(const SectorDevice& device, DiskLayout* l) {
    *l = DiskLayout{};
    // Geometry comes from the device, not from the caller's record. The reset above also means
    // that a reader which fails later has already discarded the old layout.
    l->sectorSize = device.SectorSize();
    l->totalSectors = device.SectorCount();
}

}  // namespace

PARTITION_INFORMATION_EX ToPartitionInformationEx(const DiskLayout& l, const PartitionRecord& p) {
    PARTITION_INFORMATION_EX e;
    // Clearing first zeroes the union bytes that the chosen style leaves alone and terminates a
    // GPT name shorter than 36 units.
    std::memset(&e, 0, sizeof(e));
    e.PartitionStyle = l.style == PARTITION_STYLE_GPT ? PARTITION_STYLE_GPT : PARTITION_STYLE_MBR;
    e.StartingOffset.QuadPart = static_cast<LONGLONG>(p.startLba * l.sectorSize);
    e.PartitionLength.QuadPart = static_cast<LONGLONG>(p.sectorCount * l.sectorSize);
    e.PartitionNumber = p.number;
    if (l.style == PARTITION_STYLE_GPT) {
        e.Gpt.PartitionType = p.typeGuid;
        e.Gpt.PartitionId = p.partitionGuid;
        e.Gpt.Attributes = p.attributes;
        for (size_t i = 0; i < p.name.size() && i < 36; ++i) e.Gpt.Name[i] = p.name[i];
    } else {
        e.Mbr.PartitionType = p.mbrType;
        e.Mbr.BootIndicator = p.bootIndicator;
        e.Mbr.RecognizedPartition = Recognized(p.mbrType);
        // For a logical partition this is the distance from its EBR, which AddMbrEntry subtracts
        // to find the EBR again; for the others it is the distance from the start of the disk.
        e.Mbr.HiddenSectors = static_cast<DWORD>(p.logical ? p.startLba - p.ebrLba : p.startLba);
    }
    return e;
}

std::vector<uint8_t> ToDriveLayoutEx(const DiskLayout& l) {
    std::vector<Slot> slots;
    if (l.style == PARTITION_STYLE_MBR)
        slots = MbrSlots(l);
    else if (l.style == PARTITION_STYLE_GPT)
        for (const auto& p : l.partitions) slots.push_back(Slot{&p});
    // Room for one entry is kept even when there are no slots, while PartitionCount still says 0.
    // The zero fill matters, since link and unused entries set only some of their fields below.
    std::vector<uint8_t> bytes(DriveLayoutExSize(std::max<size_t>(slots.size(), 1)), 0);
    auto* d = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(bytes.data());
    d->PartitionStyle = static_cast<DWORD>(l.style);
    d->PartitionCount = static_cast<DWORD>(slots.size());
    if (l.style == PARTITION_STYLE_MBR) {
        d->Mbr.Signature = l.signature;
    } else if (l.style == PARTITION_STYLE_GPT) {
        d->Gpt.DiskId = l.diskGuid;
        d->Gpt.StartingUsableOffset.QuadPart = static_cast<LONGLONG>(l.firstUsableLba * l.sectorSize);
        // The last usable sector is included, hence the + 1: sectors 34 to 100 give 101 - 34 = 67.
        // The min turns a range that starts past its end into length 0 instead of a huge wrapped
        // number.
        d->Gpt.UsableLength.QuadPart = static_cast<LONGLONG>(
            (l.lastUsableLba + 1 - std::min(l.firstUsableLba, l.lastUsableLba + 1)) * l.sectorSize);
        d->Gpt.MaxPartitionCount = l.entryCount;
    }
    for (size_t i = 0; i < slots.size(); ++i) {
        PARTITION_INFORMATION_EX& e = d->PartitionEntry[i];
        const Slot& s = slots[i];
        if (s.partition) {
            e = ToPartitionInformationEx(l, *s.partition);
        } else {
            e.PartitionStyle = l.style == PARTITION_STYLE_GPT ? PARTITION_STYLE_GPT : PARTITION_STYLE_MBR;
            if (s.link) {
                e.StartingOffset.QuadPart = static_cast<LONGLONG>(s.linkStart * l.sectorSize);
                e.PartitionLength.QuadPart = static_cast<LONGLONG>(s.linkCount * l.sectorSize);
                e.Mbr.PartitionType = PARTITION_EXTENDED;
                // Links are measured from the start of the extended partition, not of the disk: a
                // link to 206848 in a container at 2048 gets 204800.
                e.Mbr.HiddenSectors = static_cast<DWORD>(s.linkStart - l.extendedStart);
            }
        }
    }
    return bytes;
}

DWORD FromDriveLayoutEx(const void* record, size_t size, const SectorDevice& device, DiskLayout* l) {
    BaseLayout(device, l);
    if (!record) return ERROR_INVALID_PARAMETER;
    if (size < offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry)) return ERROR_INVALID_PARAMETER;
    DRIVE_LAYOUT_INFORMATION_EX header;
    // Only the bytes before the entries are copied, as a record with no entries may end there.
    // header.PartitionEntry stays unset and must not be read.
    std::memcpy(&header, record, offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry));
    DWORD check = CheckRecordSize(size, offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry),
                                  sizeof(PARTITION_INFORMATION_EX), header.PartitionCount);
    if (check != ERROR_SUCCESS) return check;
    const auto* entries = static_cast<const uint8_t*>(record) + offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry);
    const uint32_t ss = device.SectorSize();
    if (header.PartitionStyle == PARTITION_STYLE_GPT) {
        l->style = PARTITION_STYLE_GPT;
        l->diskGuid = header.Gpt.DiskId;
        l->entryCount = header.Gpt.MaxPartitionCount;
        for (DWORD i = 0; i < header.PartitionCount; ++i) {
            PARTITION_INFORMATION_EX e;
            std::memcpy(&e, entries + i * sizeof(e), sizeof(e));
            if (e.Gpt.PartitionType == PARTITION_ENTRY_UNUSED_GUID) continue;
            PartitionRecord p;
            if (!ToSectors(e.StartingOffset.QuadPart, e.PartitionLength.QuadPart, ss, &p.startLba, &p.sectorCount)) {
                CLogWriter::Log("Drive layout: GPT entry %u is not aligned to %u-byte sectors", i, ss);
                return ERROR_INVALID_PARAMETER;
            }
            p.typeGuid = e.Gpt.PartitionType;
            p.partitionGuid = e.Gpt.PartitionId;
            p.attributes = e.Gpt.Attributes;
            // A name that fills all 36 units has no terminator, so the count has to end the loop
            // as well as a zero.
            for (int c = 0; c < 36 && e.Gpt.Name[c]; ++c) p.name.push_back(e.Gpt.Name[c]);
            l->partitions.push_back(p);
        }
    } else if (header.PartitionStyle == PARTITION_STYLE_MBR) {
        l->style = PARTITION_STYLE_MBR;
        l->signature = header.Mbr.Signature;
        uint64_t pendingLink = 0;
        for (DWORD i = 0; i < header.PartitionCount; ++i) {
            PARTITION_INFORMATION_EX e;
            std::memcpy(&e, entries + i * sizeof(e), sizeof(e));
            // The index is the place in the record, unused entries included, since it alone
            // decides between primary and logical.
            DWORD r = AddMbrEntry(l, i, e.Mbr.PartitionType, e.Mbr.BootIndicator != 0, e.StartingOffset.QuadPart,
                                  e.PartitionLength.QuadPart, e.Mbr.HiddenSectors, ss, &pendingLink);
            // Entries converted so far stay in the layout on failure, so the return code decides
            // whether it may be used.
            if (r != ERROR_SUCCESS) return r;
        }
    } else {
        CLogWriter::Log("Drive layout: style %u cannot be written", header.PartitionStyle);
        return ERROR_INVALID_PARAMETER;
    }
    // Numbering waits until all entries are in; the PartitionNumber values in the record are not
    // read.
    layout::NumberPartitions(l);
    return ERROR_SUCCESS;
}

std::vector<uint8_t> ToDriveLayout(const DiskLayout& l) {
    // This older record has no style field, so a layout that is not MBR comes out as a count of 0
    // with one blank entry.
    std::vector<Slot> slots = l.style == PARTITION_STYLE_MBR ? MbrSlots(l) : std::vector<Slot>{};
    size_t header = offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry);
    std::vector<uint8_t> bytes(header + std::max<size_t>(slots.size(), 1) * sizeof(PARTITION_INFORMATION), 0);
    auto* d = reinterpret_cast<DRIVE_LAYOUT_INFORMATION*>(bytes.data());
    d->PartitionCount = static_cast<DWORD>(slots.size());
    d->Signature = l.signature;
    for (size_t i = 0; i < slots.size(); ++i) {
        PARTITION_INFORMATION& e = d->PartitionEntry[i];
        const Slot& s = slots[i];
        if (s.partition) {
            // Going through the extended form keeps the hidden-sector and recognized rules in one
            // place. Reading its Mbr half is valid because slots exist here only for MBR layouts.
            PARTITION_INFORMATION_EX x = ToPartitionInformationEx(l, *s.partition);
            e.StartingOffset = x.StartingOffset;
            e.PartitionLength = x.PartitionLength;
            e.HiddenSectors = x.Mbr.HiddenSectors;
            e.PartitionNumber = x.PartitionNumber;
            e.PartitionType = x.Mbr.PartitionType;
            e.BootIndicator = x.Mbr.BootIndicator;
            e.RecognizedPartition = x.Mbr.RecognizedPartition;
        } else if (s.link) {
            e.StartingOffset.QuadPart = static_cast<LONGLONG>(s.linkStart * l.sectorSize);
            e.PartitionLength.QuadPart = static_cast<LONGLONG>(s.linkCount * l.sectorSize);
            e.PartitionType = PARTITION_EXTENDED;
            e.HiddenSectors = static_cast<DWORD>(s.linkStart - l.extendedStart);
        }
    }
    return bytes;
}

DWORD FromDriveLayout(const void* record, size_t size, const SectorDevice& device, DiskLayout* l) {
    BaseLayout(device, l);
    size_t header = offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry);
    if (!record || size < header) return ERROR_INVALID_PARAMETER;
    DRIVE_LAYOUT_INFORMATION head;
    std::memcpy(&head, record, header);
    DWORD check = CheckRecordSize(size, header, sizeof(PARTITION_INFORMATION), head.PartitionCount);
    if (check != ERROR_SUCCESS) return check;
    // The record form cannot state a style, so whatever arrives is taken as MBR.
    l->style = PARTITION_STYLE_MBR;
    l->signature = head.Signature;
    const auto* entries = static_cast<const uint8_t*>(record) + header;
    uint64_t pendingLink = 0;
    for (DWORD i = 0; i < head.PartitionCount; ++i) {
        PARTITION_INFORMATION e;
        std::memcpy(&e, entries + i * sizeof(e), sizeof(e));
        DWORD r = AddMbrEntry(l, i, e.PartitionType, e.BootIndicator != 0, e.StartingOffset.QuadPart,
                              e.PartitionLength.QuadPart, e.HiddenSectors, device.SectorSize(), &pendingLink);
        if (r != ERROR_SUCCESS) return r;
    }
    layout::NumberPartitions(l);
    return ERROR_SUCCESS;
}

}  // namespace platform
