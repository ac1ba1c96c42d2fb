// The GPT-to-MBR run: the partitions keep their byte ranges; the first three stay primary
// and the rest go into one extended partition whose boot records sit in free space in front
// of the logical partitions. On a system disk the BIOS boot files and the offline registry
// are prepared, the Windows partition becomes active and the MBR and NTFS boot code are
// written. A layout that would need a partition moved or shrunk is refused untouched.
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "CommonMbrGptConvert.h"
#include "CommonMbrGptConvertInternal.h"
#include "CommonMbrGptConvertPlan.h"
#include "Module.h"
#include "SystemFileGenerator.h"

using namespace convert_detail;

namespace {

constexpr size_t kLayoutBufferSize = 0x100000;

// The MBR signatures of the model's other disks.
std::set<uint32_t> SignaturesInUse(IManagerItem* disk) {
    std::set<uint32_t> used;
    IManager* model = disk ? disk->GetManager() : nullptr;
    IIterator* disks = model ? model->GetDisks() : nullptr;
    if (!disks) return used;
    disks->AddRef();
    while (IObject* object = disks->Next()) {
        auto* entry = Facet<IDiskEntry>(object);
        if (entry && Facet<IManagerItem>(object) != disk) used.insert(entry->GetSignature());
    }
    disks->Release();
    return used;
}

}  // namespace

int CMbrGptConverter::FindSystemAndBootPartitions(IManagerItem* item, uint64_t& systemStart, uint64_t& windowsStart) {
    IManagerItem* disk = (item && item->GetParent()) ? item->GetParent() : item;
    int flags = 0;
    ForEachPartitionItem(disk, [&](IManagerItem* partition) {
        auto* entry = Facet<IPartitionEntry>(partition);
        auto* gpt = Facet<IPartitionEntryGPT>(partition);
        auto* boot = Facet<IPartitionBootInfo>(partition);
        if (!entry || !gpt || !boot) return true;
        if (boot->IsSystem()) {
            flags |= 1;
            systemStart = static_cast<uint64_t>(entry->GetStartSector());
        }
        if (boot->IsBoot()) {
            flags |= 2;
            windowsStart = static_cast<uint64_t>(entry->GetStartSector());
        }
        return true;
    });
    return flags;
}

uint64_t CMbrGptConverter::GetAlignmentUnit(IManagerItem* disk) {
    auto* geometry = Facet<IDiskGeometry>(disk);
    if (!geometry) return MbrGptPlan::GetAlignmentUnit(0, 0, static_cast<unsigned>(m_bytesPerSector));
    return MbrGptPlan::GetAlignmentUnit(geometry->GetTracksPerCylinder(), geometry->GetSectorsPerTrack(),
                                        geometry->GetBytesPerSector());
}

uint32_t CMbrGptConverter::GenerateBiosSystemFiles(uint32_t signature, uint64_t systemStart, uint64_t windowsStart) {
    ISystemFileGenerator* generator = GetSystemFileGenerator();
    std::unique_ptr<IBiosSystemFileJob> job = generator ? generator->CreateBiosJob(m_disk) : nullptr;
    if (!job) return CONVERT_ERR_PRECONDITION;
    if (uint32_t code = job->Init(signature, systemStart, windowsStart, static_cast<uint32_t>(m_bytesPerSector)))
        return code;
    if (!job->CopyBootFiles()) return CONVERT_ERR_BOOT_FILES;
    if (!job->GenerateBcd()) return CONVERT_ERR_BCD;
    return CONVERT_OK;
}

uint32_t CMbrGptConverter::ChangeBiosRegistry(uint32_t signature, uint64_t systemStart, uint64_t windowsStart) {
    ISystemFileGenerator* generator = GetSystemFileGenerator();
    std::unique_ptr<IBiosRegistryJob> job = generator ? generator->CreateBiosRegistryJob(m_disk) : nullptr;
    if (!job) return CONVERT_ERR_PRECONDITION;
    if (uint32_t code = job->Init(signature, systemStart, windowsStart, static_cast<uint32_t>(m_bytesPerSector)))
        return code;
    return job->Apply() ? CONVERT_OK : CONVERT_ERR_BOOT_FILES;
}

uint32_t CMbrGptConverter::ConvertGptToMbr() {
    if (!m_disk) return CONVERT_ERR_PARTITIONS;
    m_plannedMoves.clear();
    m_hasUnplaced = false;

    // 1. The system and Windows partitions.
    uint64_t systemStart = 0;
    uint64_t windowsStart = 0;
    const bool bootable = FindSystemAndBootPartitions(m_disk, systemStart, windowsStart) == 3;
    if (bootable && !GetSystemFileGenerator()) {
        CONVERT_LOG_ERROR(CONVERT_ERR_PRECONDITION);
        return CONVERT_ERR_PRECONDITION;
    }

    // 2. Collect, check and plan everything before the first write.
    ConvertRecordList records;
    if (!CollectPartitions(m_disk, records, 1)) {
        CONVERT_LOG_ERROR(CONVERT_ERR_PARTITIONS);
        return CONVERT_ERR_PARTITIONS;
    }
    auto* entry = Facet<IDiskEntry>(m_disk);
    uint32_t signature = entry ? entry->GetSignature() : 0;
    if (signature == 0) {
        // A GPT disk seldom carries an MBR signature. Signature 0 means "none" to the system,
        // which would replace it and lose the boot store's and the registry's references:
        // the disk gets a fresh signature no other disk uses.
        const std::set<uint32_t> used = SignaturesInUse(m_disk);
        do signature = GPT_GenerateSignature();
        while (used.count(signature));
    }

    ConvertRecordList layoutList;
    const int64_t activeOffset = bootable ? static_cast<int64_t>(windowsStart) * m_bytesPerSector : -1;
    std::vector<uint8_t> buffer(kLayoutBufferSize, 0);
    auto* layout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(buffer.data());
    if (!records.empty()) {
        uint32_t code = CONVERT_ERR_PARTITIONS;
        if (!ValidatePartitionRanges(records, code)) return code;
        ConvertRecordList withGaps;
        MbrGptPlan::CollectFreeGaps(records, withGaps);
        MbrGptPlan::MbrPlanInput input;
        input.diskSize = static_cast<int64_t>(m_diskSize);
        input.bytesPerSector = m_bytesPerSector;
        input.alignmentUnit = GetAlignmentUnit(m_disk);
        PartitionMoveList moves;
        if (!MbrGptPlan::PlanMbrLayout(input, withGaps, layoutList, moves, m_unplaced)) {
            m_hasUnplaced = m_unplaced.IsPartition() && m_unplaced.length > 0;
            CONVERT_LOG_ERROR(CONVERT_ERR_PARTITIONS);
            return CONVERT_ERR_PARTITIONS;
        }
        if (!moves.empty()) {
            // Nothing has been written; the caller learns that the partitions must be moved
            // or shrunk first, and which.
            m_plannedMoves = moves;
            return CONVERT_ERR_NEEDS_MOVES;
        }
        if (layoutList.size() > (kLayoutBufferSize - 48) / sizeof(PARTITION_INFORMATION_EX)) {
            CONVERT_LOG_ERROR(CONVERT_ERR_PARTITIONS);
            return CONVERT_ERR_PARTITIONS;
        }
        if (bootable) {
            if (uint32_t check = CheckWindowsBootSector(m_disk, windowsStart, layoutList)) {
                CONVERT_LOG_ERROR(check);
                return check;
            }
        }
        BuildMbrLayout(layoutList, signature, activeOffset, layout);
    }

    // 3. The BIOS boot files and the offline registry, now that the write will happen.
    if (bootable) {
        if (uint32_t code = GenerateBiosSystemFiles(signature, systemStart, windowsStart)) {
            CONVERT_LOG_ERROR(code);
            return code;
        }
        if (uint32_t code = ChangeBiosRegistry(signature, systemStart, windowsStart)) {
            CONVERT_LOG_ERROR(code);
            return code;
        }
    }

    // 4. The writes.
    if (!DismountDiskVolumes(m_disk)) {
        CONVERT_LOG_ERROR(CONVERT_ERR_VOLUMES_IN_USE);
        return CONVERT_ERR_VOLUMES_IN_USE;
    }
    if (!CreateMbrDisk(m_disk, signature)) {
        CONVERT_LOG_ERROR(CONVERT_ERR_CREATE_DISK);
        BringVolumesOnline();
        return CONVERT_ERR_CREATE_DISK;
    }
    ClearStaleBackupGpt(m_disk, layoutList);
    if (records.empty()) {
        BringVolumesOnline();
        return CONVERT_OK;
    }
    IStorageDevice* storage = StorageOf(m_disk);
    if (!storage) {
        CONVERT_LOG_ERROR(CONVERT_ERR_PARTITIONS);
        BringVolumesOnline();
        return CONVERT_ERR_PARTITIONS;
    }
    // Each FAT or NTFS boot sector learns where its partition now starts.
    std::vector<uint8_t> sector(static_cast<size_t>(m_bytesPerSector), 0);
    for (const ConvertPartitionRecord& r : layoutList) {
        if (!r.IsPartition() || r.placement == ConvertPartitionRecord::kExtended || r.fileSystem < 1 ||
            r.fileSystem > 4)
            continue;
        const int64_t first = r.start / m_bytesPerSector;
        if (storage->ReadSectors(sector.data(), first, 1) != 1) break;
        uint8_t field[4];
        for (int i = 0; i < 4; ++i) field[i] = static_cast<uint8_t>(r.hiddenSectors >> (8 * i));
        if (std::memcmp(sector.data() + 28, field, 4) != 0) {
            std::memcpy(sector.data() + 28, field, 4);
            storage->WriteSectors(sector.data(), first, 1);
        }
    }
    uint32_t result = CONVERT_OK;
    if (bootable) result = WriteSystemBootCode(storage, windowsStart);
    if (uint32_t code = WriteDriveLayout(m_disk, buffer.data(), __LINE__)) {
        BringVolumesOnline();
        return code;
    }
    LeaveLettersRestored(m_disk, layoutList);

    if (bootable) {
        auto* module = Facet<IDeviceManagerModule>(GetModuleInterface("DeviceManager"));
        IManager* model = module ? module->GetDeviceManager() : nullptr;
        IManagerItem* fresh = model ? model->FindItem(m_disk->GetManager(), m_disk) : nullptr;
        ISystemFileGenerator* generator = GetSystemFileGenerator();
        if (fresh && generator) {
            if (std::unique_ptr<IBiosSystemFileJob> job = generator->CreateBiosJob(fresh)) job->ConvertBcdToUefi();
        }
    }
    return result;
}
