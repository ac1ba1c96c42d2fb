// The room a conversion to MBR of a disk that starts Windows needs on the Windows volume for the
// BIOS boot manager, its folders and the boot store, known before the first write: a volume too
// full for them is refused in words naming the room missing, where the run used to stop halfway
// through the boot files.
#include <cstring>
#include <memory>

#include "CommonMbrGptConvert.h"
#include "CommonMbrGptConvertInternal.h"
#include "CommonMbrGptConvertPlan.h"
#include "SystemFileGenerator.h"
#include "platform/DiskTable.h"
#include "platform/WinVolume.h"

using namespace convert_detail;

namespace {

// An NTFS size field of the boot sector counted in clusters, or as a power of two in bytes
// when negative (file records, index blocks).
uint64_t NtfsUnit(uint8_t field, uint64_t cluster) {
    const int8_t value = static_cast<int8_t>(field);
    if (value > 0) return uint64_t(value) * cluster;
    return value < 0 && value > -32 ? uint64_t(1) << -value : 0;
}

}  // namespace

std::string CMbrGptConverter::MissingBiosBootRoom(const ConvertPartitionRecord& windows, uint64_t systemStart,
                                                  uint64_t windowsStart) {
    ISystemFileGenerator* generator = GetSystemFileGenerator();
    std::unique_ptr<IBiosSystemFileJob> job = generator ? generator->CreateBiosJob(m_disk) : nullptr;
    IStorageDevice* storage = StorageOf(m_disk);
    auto* entry = Facet<IDiskEntry>(m_disk);
    if (!job || !storage || !entry || m_bytesPerSector <= 0 || 4096 % m_bytesPerSector != 0) return {};
    if (job->Init(0, systemStart, windowsStart, static_cast<uint32_t>(m_bytesPerSector)) != 0) return {};
    // The cluster, file record and index block sizes, from the volume's boot sector.
    uint8_t boot[4096] = {};
    const unsigned count = 4096 / static_cast<unsigned>(m_bytesPerSector);
    if (storage->ReadSectors(boot, windows.start / m_bytesPerSector, count) != count ||
        std::memcmp(boot + 3, "NTFS    ", 8) != 0)
        return {};
    const uint64_t perCluster = boot[13] <= 0x80 ? boot[13] : uint64_t(1) << (256 - boot[13]);
    const uint64_t cluster = (uint64_t(boot[11]) | uint64_t(boot[12]) << 8) * perCluster;
    if (cluster == 0 || cluster > (2u << 20)) return {};
    const uint64_t needed = job->RoomNeeded(cluster, NtfsUnit(boot[0x40], cluster), NtfsUnit(boot[0x44], cluster));
    if (!needed) return {};
    for (const platform::VolumeRecord& v : platform::ListVolumes()) {
        if (v.diskNumber != static_cast<int>(entry->GetDiskNumber()) || int64_t(v.offset) != windows.start) continue;
        ULARGE_INTEGER available{};
        if (!GetDiskFreeSpaceExA(v.name.c_str(), &available, nullptr, nullptr) || available.QuadPart >= needed)
            return {};
        return MbrGptPlan::DescribeRecord(windows) + ", which holds the Windows that starts from this disk, has " +
               MbrGptPlan::DescribeBytes(available.QuadPart) +
               " free and the BIOS boot manager, its folders and the boot store need " +
               MbrGptPlan::DescribeBytes(needed) + " there: the partition is too full, " +
               MbrGptPlan::DescribeBytes(needed - available.QuadPart) + " more must be freed on it";
    }
    return {};
}
