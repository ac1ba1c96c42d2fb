// The GPT-to-MBR run: the partitions keep their byte ranges; the first three stay primary
// and the rest go into one extended partition whose boot records sit in free space in front
// of the logical partitions. On a system disk the BIOS boot files and the offline registry
// are prepared, the Windows partition becomes active and the MBR and NTFS boot code are
// written. A layout that would need a partition moved or shrunk is refused untouched.
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "BootSectorCopies.h"
#include "CommonMbrGptConvert.h"
#include "CommonMbrGptConvertInternal.h"
#include "CommonMbrGptConvertPlan.h"
#include "CSectorOverlay.h"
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

// The disk signature field of a protective MBR (sector 0 holding a 0xEE entry); 0 when
// sector 0 is no protective MBR or cannot be read.
uint32_t ProtectiveMbrSignature(IStorageDevice* storage) {
    std::vector<uint8_t> sector(4096, 0);
    if (!storage || storage->ReadSectors(sector.data(), 0, 1) != 1) return 0;
    if (sector[510] != 0x55 || sector[511] != 0xAA) return 0;
    bool protective = false;
    for (int i = 0; i < 4; ++i) protective = protective || sector[446 + 16 * i + 4] == PARTITION_GPT;
    if (!protective) return 0;
    return uint32_t(sector[440]) | uint32_t(sector[441]) << 8 | uint32_t(sector[442]) << 16 |
           uint32_t(sector[443]) << 24;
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

uint32_t CMbrGptConverter::PlanGptToMbr(ConvertRecordList& records, ConvertRecordList& layoutList, bool& bootable,
                                        uint64_t& systemStart, uint64_t& windowsStart) {
    // 1. The system and Windows partitions.
    systemStart = 0;
    windowsStart = 0;
    bootable = FindSystemAndBootPartitions(m_disk, systemStart, windowsStart) == 3;
    if (bootable && !GetSystemFileGenerator())
        return CONVERT_REFUSE(CONVERT_ERR_PRECONDITION,
                              "the disk holds the system and the Windows partition and no "
                              "boot-file generator is available to make it start again");

    // 2. Collect, check and plan everything before the first write.
    if (!CollectPartitions(m_disk, records, 1))
        return CONVERT_REFUSE(CONVERT_ERR_PARTITIONS,
                              "a partition of the disk could not be read from the device model");
    if (records.empty()) return CONVERT_OK;
    uint32_t code = CONVERT_ERR_PARTITIONS;
    if (!ValidatePartitionRanges(records, code)) return CONVERT_REFUSE(code, m_refusal);
    ConvertRecordList withGaps;
    MbrGptPlan::CollectFreeGaps(records, withGaps);
    MbrGptPlan::MbrPlanInput input;
    input.diskSize = static_cast<int64_t>(m_diskSize);
    input.bytesPerSector = m_bytesPerSector;
    input.alignmentUnit = GetAlignmentUnit(m_disk);
    PartitionMoveList moves;
    if (!MbrGptPlan::PlanMbrLayout(input, withGaps, layoutList, moves, m_unplaced)) {
        m_hasUnplaced = m_unplaced.IsPartition() && m_unplaced.length > 0;
        // Why, in words, then which partition and what to do.
        return CONVERT_REFUSE(CONVERT_ERR_PARTITIONS,
                              m_hasUnplaced ? std::string("An MBR table holds four primary partitions, so the "
                                                          "partitions from the fourth on become logical partitions, "
                                                          "and each of them needs free space in front of it for its "
                                                          "boot record. This partition has none, and its file system "
                                                          "cannot be shrunk here to make room. ") +
                                                  ReportUnconvertiblePartition(m_unplaced)
                                            : std::string("the partitions cannot be laid out in an MBR table"));
    }
    if (!moves.empty()) {
        // Nothing has been written; the caller learns that the partitions must be moved
        // or shrunk first, and which.
        m_plannedMoves = moves;
        ConvertPartitionRecord moved;
        for (const ConvertPartitionRecord& r : records) {
            if (r.start == moves.front().oldStart) moved = r;
        }
        return CONVERT_REFUSE(CONVERT_ERR_NEEDS_MOVES,
                              std::string("An MBR table holds four primary partitions, so the partitions from the "
                                          "fourth on become logical partitions, and each of them needs free space in "
                                          "front of it for its boot record. This partition would have to be shrunk "
                                          "to make that room, and a conversion moves and shrinks nothing. ") +
                                  ReportUnconvertiblePartition(moved));
    }
    if (layoutList.size() > (kLayoutBufferSize - 48) / sizeof(PARTITION_INFORMATION_EX))
        return CONVERT_REFUSE(CONVERT_ERR_PARTITIONS, "the disk has more partitions than one layout can hold");
    if (bootable) {
        if (uint32_t check = CheckWindowsBootSector(m_disk, windowsStart, layoutList))
            return CONVERT_REFUSE(check, m_refusal);
        // The BIOS boot manager and the registry the conversion rewrites come from the installed
        // Windows: without them the disk would not start after the conversion.
        for (const ConvertPartitionRecord& r : records) {
            if (!r.IsPartition() || uint64_t(r.start) != windowsStart * uint64_t(m_bytesPerSector)) continue;
            // (ntdll.dll tells the installed Windows' version, which chooses the store's template.)
            const std::string missing = MissingWindowsFile(
                r,
                {"Windows\\Boot\\PCAT\\bootmgr", "Windows\\System32\\config\\SYSTEM", "Windows\\System32\\ntdll.dll"});
            if (!missing.empty())
                return CONVERT_REFUSE(CONVERT_ERR_BOOT_FILES,
                                      MbrGptPlan::DescribeRecord(r) + " " + missing +
                                          ", which the disk needs to start after the conversion");
            // The run rewrites the volume's MountedDevices values from GPT to MBR form.
            const std::string key = MissingRegistryKey(r, "Windows\\System32\\config\\SYSTEM", "MountedDevices");
            if (!key.empty())
                return CONVERT_REFUSE(
                    CONVERT_ERR_BOOT_FILES,
                    MbrGptPlan::DescribeRecord(r) + " " + key + ", which the disk needs to start after the conversion");
            // The BIOS store the run writes replaces the one there, which is kept beside it.
            const std::string store = UnkeepableBootStore(r, "Boot\\BCD");
            if (!store.empty()) return CONVERT_REFUSE(CONVERT_ERR_BCD, store);
            // The room the boot files take, known before the first of them is written.
            const std::string room = MissingBiosBootRoom(r, systemStart, windowsStart);
            if (!room.empty()) return CONVERT_REFUSE(CONVERT_ERR_BOOT_FILES, room);
        }
    }
    const std::string unreadable = UnreadableBootData(records, bootable);
    if (!unreadable.empty()) return CONVERT_REFUSE(CONVERT_ERR_BOOT_FILES, unreadable);
    if (!StorageOf(m_disk)) return CONVERT_REFUSE(CONVERT_ERR_PARTITIONS, "the disk offers no sector access");
    return CONVERT_OK;
}

uint32_t CMbrGptConverter::ConvertGptToMbr() {
    if (!m_disk) return CONVERT_ERR_PARTITIONS;
    m_plannedMoves.clear();
    m_hasUnplaced = false;
    m_refusal.clear();

    // 1 and 2: every check before the first write.
    ConvertRecordList records;
    ConvertRecordList layoutList;
    bool bootable = false;
    uint64_t systemStart = 0;
    uint64_t windowsStart = 0;
    if (uint32_t code = PlanGptToMbr(records, layoutList, bootable, systemStart, windowsStart)) return code;
    auto* entry = Facet<IDiskEntry>(m_disk);
    uint32_t signature = entry ? entry->GetSignature() : 0;
    if (signature == 0) {
        // A GPT disk has no MBR signature of its own. The one it had as an MBR disk, which the
        // protective MBR keeps, comes back: the registry's MBR-form values still name it. Else
        // (signature 0 means "none" to the system, which would replace it and lose the boot
        // store's and the registry's references) the disk gets a fresh signature no other disk uses.
        const std::set<uint32_t> used = SignaturesInUse(m_disk);
        signature = ProtectiveMbrSignature(StorageOf(m_disk));
        while (signature == 0 || used.count(signature)) signature = GPT_GenerateSignature();
    }

    const int64_t activeOffset = bootable ? static_cast<int64_t>(windowsStart) * m_bytesPerSector : -1;
    std::vector<uint8_t> buffer(kLayoutBufferSize, 0);
    auto* layout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(buffer.data());
    IStorageDevice* storage = StorageOf(m_disk);
    CSectorOverlay patches(storage);
    uint32_t bootCodeResult = CONVERT_OK;
    if (!records.empty()) {
        BuildMbrLayout(layoutList, signature, activeOffset, layout);
        // What the run writes besides the table, laid out in memory from one read of each
        // sector: the boot sectors' hidden sectors, then the boot code.
        SetHiddenSectors(&patches, layoutList);
        if (bootable) {
            uint64_t windowsBytes = 0;
            for (const ConvertPartitionRecord& r : layoutList)
                if (r.IsPartition() && r.start == int64_t(windowsStart) * m_bytesPerSector)
                    windowsBytes = uint64_t(r.length);
            bootCodeResult = WriteSystemBootCode(&patches, windowsStart, windowsBytes);
        }
    }

    // 3. The volumes locked, the sectors the run writes saved beside the disk.
    const uint32_t locked = LockAndSaveRecoveryRecord([&] {
        ProtectGptAreas();
        for (const auto& run : patches.Runs()) m_journal.Protect(static_cast<uint64_t>(run.first), run.second);
        for (const ConvertPartitionRecord& r : layoutList) {
            // The extended boot records: at each container or link, and in front of each
            // logical partition by its hidden sectors.
            if (!r.IsPartition() || r.length <= 0) continue;
            if (r.placement == ConvertPartitionRecord::kExtended)
                m_journal.Protect(static_cast<uint64_t>(r.start / m_bytesPerSector), 1);
            else if (r.placement == ConvertPartitionRecord::kLogical && r.start / m_bytesPerSector >= r.hiddenSectors)
                m_journal.Protect(static_cast<uint64_t>(r.start / m_bytesPerSector - r.hiddenSectors), 1);
        }
    });
    if (locked) return locked;

    // 4. The BIOS boot files and the offline registry, now that the write will happen. Every
    // file change of the Windows volume from here to the run's end (the UEFI copy of the store
    // included) is saved in the record before it writes: a run that stops, and a record put
    // back, leave the volume as it was, without a file or folder the run made.
    if (bootable) {
        m_journal.ObserveFileChanges(true);
        uint32_t code = GenerateBiosSystemFiles(signature, systemStart, windowsStart);
        if (code == CONVERT_OK) code = ChangeBiosRegistry(signature, systemStart, windowsStart);
        if (code != CONVERT_OK) {
            CONVERT_LOG_ERROR(code);
            m_journal.ObserveFileChanges(false);
            return StopBeforeWriting(code);
        }
    }

    // 5. The writes: the boot sectors and boot code inside the partitions, flushed; then the
    // table, whose MBR write makes it current; then the old GPT's remains. The release gives
    // the volumes' letters up. A run that stops after it puts back what it wrote, as the next
    // start would (the record stays when that fails), and gives the letters back.
    ReleaseLockedVolumes();
    const auto stopAfterRelease = [this](uint32_t code) {
        m_journal.ObserveFileChanges(false);
        if (m_journal.IsSaved() && !m_journal.DiskUnchanged()) m_journal.PutBack();
        BringVolumesOnline();
        m_journal.RestoreLetters();
        EndRecoveryRecord(false);
        return code;
    };
    if (records.empty()) {
        if (!CreateMbrDisk(m_disk, signature)) {
            CONVERT_LOG_ERROR(CONVERT_ERR_CREATE_DISK);
            return stopAfterRelease(CONVERT_ERR_CREATE_DISK);
        }
        ClearStaleBackupGpt(m_disk, layoutList);
        FlushDisk();
        BringVolumesOnline();
        EndRecoveryRecord(true);
        return CONVERT_OK;
    }
    // The boot sectors' hidden sectors and the boot code, before the table: a write of them that
    // failed leaves them in part (a boot sector no longer like its copies), so the run stops
    // and puts them back instead of writing a table over them that could not be put back.
    if (!patches.Commit()) {
        CONVERT_LOG_ERROR(CONVERT_ERR_CREATE_DISK);
        return stopAfterRelease(CONVERT_ERR_CREATE_DISK);
    }
    FlushDisk();
    if (uint32_t code = WriteDriveLayout(m_disk, buffer.data(), __LINE__)) return stopAfterRelease(code);
    ClearStaleBackupGpt(m_disk, layoutList);
    FlushDisk();
    LeaveLettersRestored(m_disk, layoutList);

    if (bootable) {
        auto* module = Facet<IDeviceManagerModule>(GetModuleInterface("DeviceManager"));
        IManager* model = module ? module->GetDeviceManager() : nullptr;
        IManagerItem* fresh = model ? model->FindItem(m_disk->GetManager(), m_disk) : nullptr;
        ISystemFileGenerator* generator = GetSystemFileGenerator();
        if (fresh && generator) {
            if (std::unique_ptr<IBiosSystemFileJob> job = generator->CreateBiosJob(fresh)) job->ConvertBcdToUefi();
        }
        m_journal.ObserveFileChanges(false);
    }
    EndRecoveryRecord(true);
    return bootCodeResult;
}

void CMbrGptConverter::SetHiddenSectors(IStorageDevice* sectors, const ConvertRecordList& layoutList) {
    // Each FAT or NTFS boot sector learns where its partition now starts, and so does every
    // copy of it (FAT32's backup, NTFS's copies after the volume and in the partition's last
    // sector): the file-system checkers compare them.
    const int64_t bps = m_bytesPerSector;
    std::vector<uint8_t> boot(static_cast<size_t>(bps), 0), copy(static_cast<size_t>(bps), 0);
    for (const ConvertPartitionRecord& r : layoutList) {
        if (!r.IsPartition() || r.placement == ConvertPartitionRecord::kExtended || r.fileSystem < 1 ||
            r.fileSystem > 4)
            continue;
        const int64_t first = r.start / bps;
        if (sectors->ReadSectors(boot.data(), first, 1) != 1) break;
        if (bootsector::KindOf(boot.data()) == bootsector::Kind::None) continue;
        const std::vector<uint64_t> copies = bootsector::CopyOffsets(boot.data(), uint64_t(r.length));
        const std::vector<uint8_t> before = boot;
        if (bootsector::HiddenSectors(boot.data()) != r.hiddenSectors) {
            bootsector::SetHiddenSectors(boot.data(), r.hiddenSectors);
            sectors->WriteSectors(boot.data(), first, 1);
        }
        for (uint64_t offset : copies) {
            if (offset % uint64_t(bps) != 0) continue;
            const int64_t at = first + int64_t(offset) / bps;
            if (sectors->ReadSectors(copy.data(), at, 1) != 1 || !bootsector::IsCopyOf(copy.data(), before.data()))
                continue;
            if (bootsector::HiddenSectors(copy.data()) == r.hiddenSectors) continue;
            bootsector::SetHiddenSectors(copy.data(), r.hiddenSectors);
            sectors->WriteSectors(copy.data(), at, 1);
        }
    }
}
