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

uint32_t CMbrGptConverter::PrepareUefiBootFiles(IManagerItem* disk, bool fromSource, const UefiEspPlace* espPlace) {
    // The UEFI boot files and store for the disk the new table is taken from; the identities
    // the store names are kept for that table.
    ISystemFileGenerator* generator = GetSystemFileGenerator();
    uint32_t status = CONVERT_ERR_LOCATE_PARTITIONS;
    std::unique_ptr<IUefiSystemFileJob> job = CreateUefiJob(disk, status, espPlace);
    if (status != 0 || !job) return status ? status : CONVERT_ERR_LOCATE_PARTITIONS;
    // A step that fails says why: the record's failure where saving the old bytes failed, else
    // the failed read or write.
    const auto failed = [this](uint32_t code) {
        const DWORD error = GetLastError();
        CONVERT_LOG_ERROR(code);
        if (m_refusal.empty())
            m_refusal = !m_journal.LastFailure().empty() ? m_journal.LastFailure() : DescribeIoError(error);
        return code;
    };
    if (!job->CopyBootFiles()) return failed(CONVERT_ERR_UEFI_BOOT_FILES);
    if (!job->GenerateBcd(fromSource)) return failed(CONVERT_ERR_BCD);
    m_identitiesSaved = 1;
    job->GetIdentities(m_savedDiskId, m_savedWindowsId, m_savedEspId);
    if (job->IsUefiFirmware()) generator->CreateUefiBootEntry(job->GetBootEntryDescriptor());
    if (m_progress) m_progress->SetCurChildOperationValue(30);
    return CONVERT_OK;
}

std::unique_ptr<IUefiSystemFileJob> CMbrGptConverter::CreateUefiJob(IManagerItem* disk, uint32_t& status,
                                                                    const UefiEspPlace* espPlace) {
    ISystemFileGenerator* generator = GetSystemFileGenerator();
    if (!generator) return nullptr;
    return generator->CreateUefiJob(disk, status, espPlace);
}

uint32_t CMbrGptConverter::PrepareGptWrite(IManagerItem* bootFilesDisk, bool fromSource) {
    if (uint32_t code = LockAndSaveRecoveryRecord([this] { ProtectGptAreas(); })) return code;
    if (m_systemDisk) {
        // Every change of the partition that becomes the EFI system partition (its format, the
        // boot files) is saved in the record first, so that putting the record back gives it
        // back as it was too.
        m_journal.ObserveFileChanges(true);
        UefiEspPlace place;
        uint32_t status = PrepareEsp(&place);
        const bool placed = m_esp.kind != EspPlan::kNone;
        if (status == CONVERT_OK) status = PrepareUefiBootFiles(bootFilesDisk, fromSource, placed ? &place : nullptr);
        m_journal.ObserveFileChanges(false);
        if (status) {
            if (m_refusal.empty() && !m_journal.LastFailure().empty())
                m_refusal = "the UEFI boot files could not be written: " + m_journal.LastFailure();
            const uint32_t code = StopBeforeWriting(status);
            EndEspPreparation();
            return code;
        }
    }
    return CONVERT_OK;
}

uint32_t CMbrGptConverter::PlanMbrToGpt(ConvertRecordList& records, IManagerItem*& windows) {
    // 1. The system disk and the Windows partition.
    m_systemDisk = DiskHasBootPartition(m_disk) ? 1 : 0;
    windows = m_systemDisk ? nullptr : FindSystemPartitionOnDisk(m_disk);
    if (m_systemDisk && !GetSystemFileGenerator())
        return CONVERT_REFUSE(CONVERT_ERR_PRECONDITION,
                              "the disk holds the system partition and no boot-file "
                              "generator is available to make it start again");
    if (m_sourceDisk) return CONVERT_OK;

    // 2. Collect, check and plan everything before the first write.
    if (!CollectPartitions(m_disk, records, 1))
        return CONVERT_REFUSE(CONVERT_ERR_PARTITIONS,
                              "a partition of the disk could not be read from the device model");
    if (!Facet<IDiskEntry>(m_disk)) return CONVERT_ERR_PARTITIONS;
    if (!records.empty()) {
        uint32_t code = CONVERT_ERR_PARTITIONS;
        if (!ValidatePartitionRanges(records, code)) return CONVERT_REFUSE(code, m_refusal);
        // The new GPT and its backup must not land on a partition: a partition starting in
        // the entry array, or one reaching into the backup area with its file system, is
        // refused rather than overwritten or cut under its file system.
        const int64_t usableEnd = MbrGptPlan::GptUsableEnd(static_cast<int64_t>(m_diskSize), m_bytesPerSector);
        for (ConvertPartitionRecord& r : records) {
            if (r.End() > usableEnd) r.fileSystemSize = ProbeFileSystemSize(m_disk, r.start);
        }
        std::string why;
        if (!MbrGptPlan::CheckGptUsableRange(records, static_cast<int64_t>(m_diskSize), m_bytesPerSector, code, &why))
            return CONVERT_REFUSE(code, why);
    }
    if (records.size() > (kLayoutBufferSize - 48) / sizeof(PARTITION_INFORMATION_EX))
        return CONVERT_REFUSE(CONVERT_ERR_PARTITIONS, "the disk has more partitions than one layout can hold");

    m_esp = EspPlan();
    if (m_systemDisk) {
        // The UEFI boot files come from the installed Windows: without them the disk would not
        // start after the conversion, so nothing is written.
        for (const ConvertPartitionRecord& r : records) {
            if (!r.bootFlag) continue;
            const std::string missing =
                MissingWindowsFile(r, {"Windows\\Boot\\EFI\\bootmgfw.efi", "Windows\\System32\\config\\SYSTEM"});
            if (!missing.empty())
                return CONVERT_REFUSE(CONVERT_ERR_BOOT_FILES,
                                      MbrGptPlan::DescribeRecord(r) + " " + missing +
                                          ", which the disk needs to start after the conversion");
        }
        // The partition just before Windows becomes the EFI system partition.
        uint32_t code = CONVERT_ERR_LOCATE_PARTITIONS;
        const std::string why = PlanEsp(records, &code);
        if (!why.empty()) return CONVERT_REFUSE(code, why);
    }
    const std::string unreadable = UnreadableBootData(records, m_systemDisk != 0);
    if (!unreadable.empty()) return CONVERT_REFUSE(CONVERT_ERR_BOOT_FILES, unreadable);
    return CONVERT_OK;
}

uint32_t CMbrGptConverter::ConvertMbrToGpt() {
    if (!m_disk) return CONVERT_ERR_PARTITIONS;
    m_plannedMoves.clear();
    m_hasUnplaced = false;
    m_refusal.clear();

    // 1 and 2: every check before the first write.
    ConvertRecordList records;
    IManagerItem* windows = nullptr;
    if (uint32_t code = PlanMbrToGpt(records, windows)) return code;
    // The with-source form takes its table from the source disk.
    if (m_sourceDisk) return ConvertWithSourceDisk(windows != nullptr);
    const uint32_t oldSignature = Facet<IDiskEntry>(m_disk)->GetSignature();

    // 3. The volumes locked, the sectors the table takes saved beside the disk, then the UEFI
    // boot files and store on the partitions as they are.
    if (uint32_t code = PrepareGptWrite(m_disk, false)) return code;

    // 5. The new table, written over the old one: its last write, the protective MBR, makes
    // it current.
    GPT_GUID diskId{};
    if (m_identitiesSaved)
        diskId = m_savedDiskId;
    else
        GPT_GenerateGUID(&diskId);
    std::vector<uint8_t> buffer(kLayoutBufferSize, 0);
    auto* layout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(buffer.data());
    if (!records.empty()) BuildGptLayout(diskId, records, layout, windows != nullptr && !m_identitiesSaved);

    // The EFI system partition made in free space is listed by the table from now on.
    EndEspPreparation();
    ReleaseLockedVolumes();
    if (records.empty()) {
        if (!CreateGptDisk(m_disk, diskId)) {
            CONVERT_LOG_ERROR(CONVERT_ERR_CREATE_DISK);
            BringVolumesOnline();
            EndRecoveryRecord(false);
            return CONVERT_ERR_CREATE_DISK;
        }
    } else if (uint32_t code = WriteDriveLayout(m_disk, buffer.data(), __LINE__)) {
        BringVolumesOnline();
        EndRecoveryRecord(false);
        EndEspPreparation();
        return code;
    }
    // The protective MBR keeps the disk's former signature.
    WriteDiskSignature(m_disk, oldSignature);
    FlushDisk();
    LeaveLettersRestored(m_disk, records);
    EndRecoveryRecord(true);
    EndEspPreparation();
    return CONVERT_OK;
}

uint32_t CMbrGptConverter::ConvertWithSourceDisk(bool patchBcd) {
    auto* sourceEntry = Facet<IDiskEntry>(m_sourceDisk);
    if (!m_sourceDisk || !m_disk || !sourceEntry) return CONVERT_ERR_SOURCE_DISK;
    const uint32_t signature = sourceEntry->GetSignature();
    GPT_GUID diskId{};
    sourceEntry->GetDiskGuid(&diskId);
    auto* sourceType = Facet<IDiskDeviceType>(m_sourceDisk);
    auto* sourcePartitions = Facet<IPartitionManager>(m_sourceDisk);
    auto* chain = Facet<IPartitionTableChainWriter>(m_sourceDisk);
    if (!sourcePartitions || !chain || !sourceType) return CONVERT_ERR_SOURCE_DISK;
    if (sourceType->GetDiskType() != devmodel::kDiskGpt)
        return CONVERT_REFUSE(CONVERT_ERR_SOURCE_DISK, "the source disk has no GPT whose table the disk could take");
    if (sourceEntry->GetBytesPerSector() != static_cast<unsigned>(m_bytesPerSector))
        return CONVERT_REFUSE(CONVERT_ERR_SOURCE_DISK, "the source disk's sectors are of another size");

    // The source's table as its model holds it, every partition where it lies on the source,
    // inside this disk's GPT usable area.
    std::vector<uint8_t> buffer(kLayoutBufferSize, 0);
    auto* layout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(buffer.data());
    const int64_t firstUsable = MbrGptPlan::GptFirstUsable(m_bytesPerSector);
    const int64_t usableEnd = MbrGptPlan::GptUsableEnd(static_cast<int64_t>(m_diskSize), m_bytesPerSector);
    layout->PartitionStyle = PARTITION_STYLE_GPT;
    layout->Gpt.DiskId = diskId;
    layout->Gpt.StartingUsableOffset.QuadPart = firstUsable;
    layout->Gpt.UsableLength.QuadPart = usableEnd - firstUsable;
    layout->Gpt.MaxPartitionCount = 128;
    std::string misfit;
    const size_t room = (kLayoutBufferSize - 48) / sizeof(PARTITION_INFORMATION_EX);
    ForEachPartitionItem(m_sourceDisk, [&](IManagerItem* item) {
        auto* part = Facet<IPartitionEntry>(item);
        auto* gpt = Facet<IPartitionEntryGPT>(item);
        if (!part || !gpt || part->GetPartitionType() == 0) return true;
        ConvertPartitionRecord r;
        r.start = part->GetStartSector() * m_bytesPerSector;
        r.length = part->GetSectorCount() * m_bytesPerSector;
        r.bytesPerSector = m_bytesPerSector;
        if (r.start < firstUsable || r.End() > usableEnd || layout->PartitionCount >= room) {
            misfit = MbrGptPlan::DescribeRecord(r) + " of the source disk does not fit this disk's GPT";
            return false;
        }
        PARTITION_INFORMATION_EX& e = layout->PartitionEntry[layout->PartitionCount];
        e.PartitionStyle = PARTITION_STYLE_GPT;
        e.StartingOffset.QuadPart = r.start;
        e.PartitionLength.QuadPart = r.length;
        e.PartitionNumber = ++layout->PartitionCount;
        e.RewritePartition = 1;
        gpt->GetPartitionTypeGuid(&e.Gpt.PartitionType);
        gpt->GetPartitionGuid(&e.Gpt.PartitionId);
        e.Gpt.Attributes = gpt->GetAttributes();
        return true;
    });
    if (!misfit.empty()) return CONVERT_REFUSE(CONVERT_ERR_PARTITIONS, misfit);

    // Every check before the first write of any kind; the boot files are prepared for the
    // source as the UEFI generator finds it.
    if (uint32_t code = PrepareGptWrite(m_sourceDisk, true)) return code;
    if (patchBcd) PatchBcdForGptDisk();
    RemoveDiskDriveLetters(m_disk);

    // The disk's volumes are released like in the plain run: re-creating a disk under
    // mounted file systems would corrupt them. The source's table then replaces the old one
    // in one layout write.
    ReleaseLockedVolumes();
    if (uint32_t code = WriteDriveLayout(m_disk, buffer.data(), __LINE__)) {
        BringVolumesOnline();
        EndRecoveryRecord(false);
        return code;
    }
    WriteDiskSignature(m_disk, signature);
    FlushDisk();
    UpdateDiskProperties(m_disk);
    BringVolumesOnline();
    SyncDiskDriveLetters(m_sourceDisk);
    EndRecoveryRecord(true);
    return CONVERT_OK;
}

bool CMbrGptConverter::PatchBcdForGptDisk() {
    if (!m_disk || !m_sourceDisk) return false;
    IManagerItem* sourceWindows = FindSystemPartitionOnDisk(m_sourceDisk);
    auto* sourceEntry = Facet<IDiskEntry>(m_sourceDisk);
    auto* sourceGpt = Facet<IPartitionEntryGPT>(sourceWindows);
    if (!sourceEntry || !sourceGpt) return false;
    GPT_GUID sourceDiskId{}, sourcePartitionId{};
    sourceEntry->GetDiskGuid(&sourceDiskId);
    sourceGpt->GetPartitionGuid(&sourcePartitionId);
    return PatchBcdIdentity(sourceDiskId, sourcePartitionId);
}

bool CMbrGptConverter::PatchBcdWithGuids(const GPT_GUID& diskId, const GPT_GUID& partitionId) {
    return m_disk && PatchBcdIdentity(diskId, partitionId);
}

bool CMbrGptConverter::PatchBcdIdentity(const GPT_GUID& diskId, const GPT_GUID& partitionId) {
    ISystemFileGenerator* generator = GetSystemFileGenerator();
    if (!generator) return false;
    auto* module = Facet<IDeviceManagerModule>(GetModuleInterface("DeviceManager"));
    IManager* model = module ? module->GetDeviceManager() : nullptr;
    IVolumeManager* volumes = model ? model->GetVolumeManager() : nullptr;
    if (!volumes) return false;
    IManagerItem* system = FindBootPartitionInModel(model);
    IManagerItem* windows = FindSystemPartitionOnDisk(m_disk);
    if (!system || !windows) return false;
    const char* volumePath = volumes->GetVolumePath(system);
    auto* diskEntry = Facet<IDiskEntry>(m_disk);
    auto* windowsEntry = Facet<IPartitionEntry>(windows);
    if (!volumePath || !diskEntry || !windowsEntry) return false;
    std::string path(volumePath);
    if (!path.empty() && path.back() == '\\') path.pop_back();  // the store path is built as "<volume>\Boot\BCD"
    std::unique_ptr<IBcdIdentityPatch> patch = generator->CreateBcdPatch();
    if (!patch) return false;
    const std::u16string widePath = Widen(path.c_str());
    patch->SetBcdPath(widePath.c_str(), 1);
    patch->SetMbrIdentity(
        diskEntry->GetSignature(),
        static_cast<uint64_t>(windowsEntry->GetStartSector()) * static_cast<uint64_t>(m_bytesPerSector), 1);
    patch->SetGptIdentity(diskId, partitionId, 0);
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
