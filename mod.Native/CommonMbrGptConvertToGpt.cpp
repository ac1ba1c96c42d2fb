// The MBR-to-GPT run: every partition keeps its byte range and gets a GPT entry; the disk is
// re-created empty with a GPT identifier and given the new table in one layout write. On a
// system disk the UEFI boot files are prepared first on the partition before Windows, which
// becomes the EFI system partition.
#include <cstring>
#include <memory>
#include <vector>

#include "CommonMbrGptConvert.h"
#include "CommonMbrGptConvertInternal.h"
#include "CommonMbrGptConvertPlan.h"
#include "Module.h"
#include "SystemFileGenerator.h"

using namespace convert_detail;

namespace {

constexpr size_t kLayoutBufferSize = 0x100000;

std::u16string Widen(const char* text) {
    std::u16string out;
    for (; text && *text; ++text) out.push_back(static_cast<unsigned char>(*text));
    return out;
}

}  // namespace

uint32_t CMbrGptConverter::ConvertMbrToGpt() {
    if (!m_disk) return CONVERT_ERR_PARTITIONS;
    m_plannedMoves.clear();
    m_hasUnplaced = false;

    // 1. The system disk and the Windows partition.
    m_systemDisk = DiskHasBootPartition(m_disk) ? 1 : 0;
    IManagerItem* windows = m_systemDisk ? nullptr : FindSystemPartitionOnDisk(m_disk);
    ISystemFileGenerator* generator = GetSystemFileGenerator();
    if (m_systemDisk && !generator) {
        CONVERT_LOG_ERROR(CONVERT_ERR_PRECONDITION);
        return CONVERT_ERR_PRECONDITION;
    }

    // The UEFI boot files and store for the disk the new table is taken from; the disk's
    // identities are kept for that table. Returns 0 or the code that stopped it.
    auto prepareUefiBootFiles = [&](IManagerItem* disk, bool fromSource) -> uint32_t {
        uint32_t status = CONVERT_ERR_LOCATE_PARTITIONS;
        std::unique_ptr<IUefiSystemFileJob> job = generator->CreateUefiJob(disk, status);
        if (status != 0 || !job) return status ? status : CONVERT_ERR_LOCATE_PARTITIONS;
        if (!job->CopyBootFiles()) {
            CONVERT_LOG_ERROR(CONVERT_ERR_BOOT_FILES);
            return CONVERT_ERR_BOOT_FILES;
        }
        if (!job->GenerateBcd(fromSource)) {
            CONVERT_LOG_ERROR(CONVERT_ERR_BCD);
            return CONVERT_ERR_BCD;
        }
        m_identitiesSaved = 1;
        job->GetIdentities(m_savedDiskId, m_savedWindowsId, m_savedEspId);
        if (job->IsUefiFirmware()) generator->CreateUefiBootEntry(job->GetBootEntryDescriptor());
        if (m_progress) m_progress->SetCurChildOperationValue(30);
        Wait(m_waits.bootFilesMs);
        return CONVERT_OK;
    };

    if (m_sourceDisk) {
        // The with-source form takes its table from the source disk; its boot files are
        // prepared for the source as the UEFI generator finds it.
        if (m_systemDisk) {
            if (uint32_t status = prepareUefiBootFiles(m_sourceDisk, true)) return status;
        }
        return ConvertWithSourceDisk(windows != nullptr);
    }

    // 2. Collect, check and plan everything before the first write.
    ConvertRecordList records;
    if (!CollectPartitions(m_disk, records, 1)) {
        CONVERT_LOG_ERROR(CONVERT_ERR_PARTITIONS);
        return CONVERT_ERR_PARTITIONS;
    }
    auto* entry = Facet<IDiskEntry>(m_disk);
    if (!entry) return CONVERT_ERR_PARTITIONS;
    const uint32_t oldSignature = entry->GetSignature();
    if (!records.empty()) {
        uint32_t code = CONVERT_ERR_PARTITIONS;
        if (!ValidatePartitionRanges(records, code)) return code;
        // The new GPT and its backup must not land on a partition: a partition starting in
        // the entry array, or one reaching into the backup area with its file system, is
        // refused rather than overwritten or cut under its file system.
        const int64_t usableEnd = MbrGptPlan::GptUsableEnd(static_cast<int64_t>(m_diskSize), m_bytesPerSector);
        for (ConvertPartitionRecord& r : records) {
            if (r.End() > usableEnd) r.fileSystemSize = ProbeFileSystemSize(m_disk, r.start);
        }
        if (!MbrGptPlan::CheckGptUsableRange(records, static_cast<int64_t>(m_diskSize), m_bytesPerSector, code)) {
            CONVERT_LOG_ERROR(code);
            return code;
        }
    }
    if (records.size() > (kLayoutBufferSize - 48) / sizeof(PARTITION_INFORMATION_EX)) {
        CONVERT_LOG_ERROR(CONVERT_ERR_PARTITIONS);
        return CONVERT_ERR_PARTITIONS;
    }

    if (m_systemDisk) {
        // The partition before Windows becomes the EFI system partition: it must be the
        // system partition and carry a FAT file system, or firmware could not start from it.
        const ConvertPartitionRecord* esp = nullptr;
        for (const ConvertPartitionRecord& r : records) {
            if (IsSystemPartitionMatch(r, false)) {
                esp = &r;
                break;
            }
        }
        if (!esp || !esp->systemFlag || esp->fileSystem < 1 || esp->fileSystem > 3) {
            CONVERT_LOG_ERROR(CONVERT_ERR_LOCATE_PARTITIONS);
            return CONVERT_ERR_LOCATE_PARTITIONS;
        }

        // 3. The UEFI boot files and store, on the partitions as they are.
        if (uint32_t status = prepareUefiBootFiles(m_disk, false)) return status;
    }

    // 4. The new table.
    GPT_GUID diskId{};
    if (m_identitiesSaved)
        diskId = m_savedDiskId;
    else
        GPT_GenerateGUID(&diskId);
    std::vector<uint8_t> buffer(kLayoutBufferSize, 0);
    auto* layout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(buffer.data());
    if (!records.empty()) BuildGptLayout(diskId, records, layout, windows != nullptr && !m_identitiesSaved);

    // 5. The writes.
    if (uint32_t code = RecreateAsGptDisk(diskId)) return code;
    WriteDiskSignature(m_disk, oldSignature);
    if (!records.empty()) {
        if (uint32_t code = WriteDriveLayout(m_disk, buffer.data(), __LINE__)) {
            BringVolumesOnline();
            return code;
        }
        // The layout write lays a fresh protective MBR; the former signature goes back in.
        WriteDiskSignature(m_disk, oldSignature);
        LeaveLettersRestored(m_disk, records);
    } else {
        BringVolumesOnline();
    }
    return CONVERT_OK;
}

uint32_t CMbrGptConverter::RecreateAsGptDisk(const GPT_GUID& diskId) {
    if (!DismountDiskVolumes(m_disk)) {
        CONVERT_LOG_ERROR(CONVERT_ERR_VOLUMES_IN_USE);
        return CONVERT_ERR_VOLUMES_IN_USE;
    }
    if (!CreateGptDisk(m_disk, diskId)) {
        CONVERT_LOG_ERROR(CONVERT_ERR_CREATE_DISK);
        BringVolumesOnline();
        return CONVERT_ERR_CREATE_DISK;
    }
    return CONVERT_OK;
}

uint32_t CMbrGptConverter::ConvertWithSourceDisk(bool patchBcd) {
    auto* sourceEntry = Facet<IDiskEntry>(m_sourceDisk);
    if (!m_sourceDisk || !m_disk || !sourceEntry) return CONVERT_ERR_SOURCE_DISK;
    const uint32_t signature = sourceEntry->GetSignature();
    GPT_GUID diskId{};
    sourceEntry->GetDiskGuid(&diskId);
    auto* sourcePartitions = Facet<IPartitionManager>(m_sourceDisk);
    auto* chain = Facet<IPartitionTableChainWriter>(m_sourceDisk);
    if (!sourcePartitions || !chain) return CONVERT_ERR_SOURCE_DISK;
    if (patchBcd) {
        if (!GetSystemFileGenerator()) return CONVERT_ERR_PRECONDITION;
        PatchBcdForGptDisk();
    }
    RemoveDiskDriveLetters(m_disk);
    // The disk's volumes are released like in the plain run: re-creating a disk under
    // mounted file systems would corrupt them.
    if (uint32_t code = RecreateAsGptDisk(diskId)) return code;
    WriteDiskSignature(m_disk, signature);
    UpdateDiskProperties(m_disk);
    const bool written = chain->WritePartitionTableChain();
    BringVolumesOnline();
    if (!written) {
        CONVERT_LOG_ERROR(CONVERT_ERR_WRITE_LAYOUT);
        return CONVERT_ERR_WRITE_LAYOUT;
    }
    SyncDiskDriveLetters(m_sourceDisk);
    return CONVERT_OK;
}

bool CMbrGptConverter::PatchBcdForGptDisk() {
    ISystemFileGenerator* generator = GetSystemFileGenerator();
    if (!m_disk || !m_sourceDisk || !generator) return false;
    auto* module = Facet<IDeviceManagerModule>(GetModuleInterface("DeviceManager"));
    IManager* model = module ? module->GetDeviceManager() : nullptr;
    IVolumeManager* volumes = model ? model->GetVolumeManager() : nullptr;
    if (!volumes) return false;
    IManagerItem* system = FindBootPartitionInModel(model);
    IManagerItem* windows = FindSystemPartitionOnDisk(m_disk);
    IManagerItem* sourceWindows = FindSystemPartitionOnDisk(m_sourceDisk);
    if (!system || !windows || !sourceWindows) return false;
    const char* volumePath = volumes->GetVolumePath(system);
    auto* diskEntry = Facet<IDiskEntry>(m_disk);
    auto* sourceEntry = Facet<IDiskEntry>(m_sourceDisk);
    auto* windowsEntry = Facet<IPartitionEntry>(windows);
    auto* sourceGpt = Facet<IPartitionEntryGPT>(sourceWindows);
    if (!volumePath || !diskEntry || !sourceEntry || !windowsEntry || !sourceGpt) return false;
    std::string path(volumePath);
    if (!path.empty() && path.back() == '\\') path.pop_back();  // the store path is built as "<volume>\Boot\BCD"
    GPT_GUID sourceDiskId{}, sourcePartitionId{};
    sourceEntry->GetDiskGuid(&sourceDiskId);
    sourceGpt->GetPartitionGuid(&sourcePartitionId);
    std::unique_ptr<IBcdIdentityPatch> patch = generator->CreateBcdPatch();
    if (!patch) return false;
    const std::u16string widePath = Widen(path.c_str());
    patch->SetBcdPath(widePath.c_str(), 1);
    patch->SetMbrIdentity(
        diskEntry->GetSignature(),
        static_cast<uint64_t>(windowsEntry->GetStartSector()) * static_cast<uint64_t>(m_bytesPerSector), 1);
    patch->SetGptIdentity(sourceDiskId, sourcePartitionId, 0);
    return patch->Process();
}

void CMbrGptConverter::RemoveDiskDriveLetters(IManagerItem* disk) {
    IManager* model = disk ? disk->GetManager() : nullptr;
    IVolumeManager* volumes = model ? model->GetVolumeManager() : nullptr;
    auto* partitions = Facet<IPartitionManager>(disk);
    if (!volumes || !partitions) return;
    ForEachPartitionItem(disk, [&](IManagerItem* item) {
        auto* volume = Facet<IVolumeEntryInfo>(item);
        if (volume && volumes->IsDriveLetterUsed(volume->GetDriveLetter())) volumes->RemoveDriveLetter(item);
        return true;
    });
    partitions->Refresh();
}

void CMbrGptConverter::SyncDiskDriveLetters(IManagerItem* disk) {
    IManager* model = disk ? disk->GetManager() : nullptr;
    IVolumeManager* volumes = model ? model->GetVolumeManager() : nullptr;
    if (!volumes) return;
    ForEachPartitionItem(disk, [&](IManagerItem* item) {
        auto* volume = Facet<IVolumeEntryInfo>(item);
        if (!volume) return true;
        const char modelLetter = volume->GetDriveLetter();
        const char mounted = volumes->GetMountedDriveLetter(item);
        if (!mounted || mounted == modelLetter) return true;
        if (volumes->IsDriveLetterUsed(mounted)) {
            volume->SetDriveLetter(mounted);
            volumes->DismountVolume(item);
        }
        if (volumes->IsDriveLetterUsed(modelLetter)) {
            volume->SetDriveLetter(modelLetter);
            volumes->AssignDriveLetter(item);
        }
        return true;
    });
}
