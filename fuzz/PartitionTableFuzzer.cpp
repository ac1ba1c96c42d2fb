// libFuzzer target for the partition-table reader. The first byte picks the sector size and
// what to exercise; the rest is a disk image (or a drive-layout record). Whatever reads
// successfully must write back and read again to the same partitions.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <vector>

#include "LogWriter.h"
#include "platform/PartitionTableIO.h"

using namespace platform;

namespace {

// The same partitions in start order: the writer lays an EBR chain out in disk order, whatever
// order the chain it was read from had, as the table writes compare tables.
std::vector<PartitionRecord> InStartOrder(std::vector<PartitionRecord> partitions) {
    std::stable_sort(partitions.begin(), partitions.end(), [](const PartitionRecord& x, const PartitionRecord& y) {
        return std::tie(x.startLba, x.sectorCount) < std::tie(y.startLba, y.sectorCount);
    });
    return partitions;
}

bool SamePartitions(const DiskLayout& first, const DiskLayout& second) {
    const std::vector<PartitionRecord> a = InStartOrder(first.partitions), b = InStartOrder(second.partitions);
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto& x = a[i];
        const auto& y = b[i];
        if (x.startLba != y.startLba || x.sectorCount != y.sectorCount || x.mbrType != y.mbrType ||
            x.typeGuid != y.typeGuid || x.logical != y.logical)
            return false;
    }
    return true;
}

void RoundTrip(const DiskLayout& layout, const MemorySectorDevice& original) {
    if (layout.style == PARTITION_STYLE_RAW) return;
    // Through the Windows record and back, onto a copy of the disk.
    std::vector<uint8_t> record = ToDriveLayoutEx(layout);
    MemorySectorDevice copy(original.Bytes(), original.SectorSize());
    DiskLayout parsed;
    if (FromDriveLayoutEx(record.data(), record.size(), copy, &parsed) != ERROR_SUCCESS) std::abort();
    if (WriteDiskLayout(copy, parsed) != ERROR_SUCCESS) return;  // e.g. a GPT too big for the rewrite
    DiskLayout again;
    if (ReadDiskLayout(copy, &again) != ERROR_SUCCESS) std::abort();
    if (!SamePartitions(layout, again)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CLogWriter::SetLogFile("/dev/null");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint8_t mode = data[0];
    uint32_t sectorSize = (mode & 1) ? 4096 : 512;
    std::vector<uint8_t> bytes(data + 1, data + size);
    if (mode & 2) {
        // A drive-layout record written to a small empty disk (room for a GPT of 128 entries).
        uint64_t sectors = sectorSize == 512 ? 80 : 16;
        MemorySectorDevice disk(std::vector<uint8_t>(sectors * sectorSize), sectorSize);
        DiskLayout layout;
        if (FromDriveLayoutEx(bytes.data(), bytes.size(), disk, &layout) == ERROR_SUCCESS &&
            WriteDiskLayout(disk, layout) == ERROR_SUCCESS) {
            DiskLayout back;
            if (ReadDiskLayout(disk, &back) != ERROR_SUCCESS) std::abort();
        }
        return 0;
    }
    MemorySectorDevice device(std::move(bytes), sectorSize);
    DiskLayout layout;
    if (ReadDiskLayout(device, &layout) == ERROR_SUCCESS) {
        for (const auto& p : layout.partitions)
            if (p.startLba + p.sectorCount > device.SectorCount()) std::abort();
        RoundTrip(layout, device);
    }
    if (mode & 4) {
        MemorySectorDevice scratch(device.Bytes(), sectorSize);
        DeleteDiskLayout(scratch);
    }
    return 0;
}
