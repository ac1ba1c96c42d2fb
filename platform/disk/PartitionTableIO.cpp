#include "platform/PartitionTableIO.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "LayoutInternals.h"
#include "LogWriter.h"
#include "platform/DiskTable.h"

namespace platform {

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

bool ReadSectors(const SectorDevice& device, uint64_t lba, uint32_t count, std::vector<uint8_t>* buffer) {
    buffer->assign(static_cast<size_t>(count) * device.SectorSize(), 0);
    return device.Read(lba, count, buffer->data());
}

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

void NumberPartitions(DiskLayout* layout) {
    DWORD next = 1;
    for (auto& p : layout->partitions) {
        bool container = layout->style == PARTITION_STYLE_MBR && IsContainerPartition(p.mbrType);
        p.number = container ? 0 : next++;
    }
}

bool HasOverlap(std::vector<std::pair<uint64_t, uint64_t>> ranges) {
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].first < ranges[i - 1].first + ranges[i - 1].second) return true;
    return false;
}

}  // namespace layout

namespace {
bool ValidSectorSize(uint32_t size) { return size >= 512 && size <= 65536 && (size & (size - 1)) == 0; }
}  // namespace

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
    if (sector0[510] != 0x55 || sector0[511] != 0xAA) {
        layout->style = PARTITION_STYLE_RAW;
        return ERROR_SUCCESS;
    }
    bool protective = false;
    for (int i = 0; i < 4; ++i)
        if (sector0[layout::kMbrTableOffset + i * 16 + 4] == PARTITION_GPT) protective = true;
    DWORD result = protective ? layout::ReadGptLayout(device, layout) : layout::ReadMbrLayout(device, sector0, layout);
    if (result == ERROR_SUCCESS) layout::NumberPartitions(layout);
    return result;
}

DWORD WriteDiskLayout(SectorDevice& device, const DiskLayout& layout) {
    if (!ValidSectorSize(device.SectorSize()) || device.SectorCount() < 2) {
        CLogWriter::Log("Partition table: cannot write a layout on a disk of %llu sectors of %u bytes",
                        static_cast<unsigned long long>(device.SectorCount()), device.SectorSize());
        return ERROR_INVALID_PARAMETER;
    }
    switch (layout.style) {
    case PARTITION_STYLE_MBR:
        return layout::WriteMbrLayout(device, layout);
    case PARTITION_STYLE_GPT:
        return layout::WriteGptLayout(device, layout);
    default:
        CLogWriter::Log("Partition table: a raw layout cannot be written");
        return ERROR_INVALID_PARAMETER;
    }
}

DWORD CreateDiskLayout(SectorDevice& device, const CREATE_DISK& request) {
    DiskLayout layout;
    layout.sectorSize = device.SectorSize();
    layout.totalSectors = device.SectorCount();
    if (request.PartitionStyle == PARTITION_STYLE_MBR) {
        layout.style = PARTITION_STYLE_MBR;
        layout.signature = request.Mbr.Signature;
        if (!ValidSectorSize(device.SectorSize()) || device.SectorCount() < 2) return ERROR_INVALID_PARAMETER;
        layout::WipeGptStructures(device);
        return layout::WriteMbrLayout(device, layout);
    }
    if (request.PartitionStyle == PARTITION_STYLE_GPT) {
        layout.style = PARTITION_STYLE_GPT;
        layout.diskGuid = request.Gpt.DiskId == PARTITION_ENTRY_UNUSED_GUID ? NewRandomGuid() : request.Gpt.DiskId;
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
    std::fill(sector0.begin() + layout::kMbrTableOffset, sector0.begin() + 512, 0);
    if (!device.Write(0, 1, sector0.data())) return GetLastError();
    layout::WipeGptStructures(device);
    return ERROR_SUCCESS;
}

void GptUsableRange(uint64_t totalSectors, uint32_t sectorSize, uint32_t entryCount, uint64_t* firstUsable,
                    uint64_t* lastUsable) {
    uint64_t arraySectors = (static_cast<uint64_t>(entryCount) * layout::kGptEntrySize + sectorSize - 1) / sectorSize;
    *firstUsable = 2 + arraySectors;
    *lastUsable = totalSectors > 2 + arraySectors ? totalSectors - 2 - arraySectors : 0;
}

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
