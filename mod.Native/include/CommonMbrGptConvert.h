// CMbrGptConverter: turns one basic disk from MBR into GPT partitioning or back, in place and
// without moving data. One object per run, on the caller's stack: Attach (or
// AttachWithSource), exactly one of ConvertMbrToGpt / ConvertGptToMbr, destruction.
//
// Every run collects, checks and plans the whole new layout, and locks the disk's volumes,
// before it writes anything of any kind; a refusal leaves the disk, its boot files and the
// registry as they were, and says in the log and in GetRefusalText which partition broke
// which rule. The disk always holds a valid table: the sectors a run will write are saved
// in a recovery record beside the disk first (ConversionRecovery.h), the disk is never
// re-created empty, and the new table becomes current with its last sector write (MBR to
// GPT: backup GPT, primary GPT, protective MBR; GPT to MBR: boot sectors, extended boot
// records, the MBR, then the old GPT's remains); the disk is flushed before the record goes.
// Results are the codes of CommonMbrGptConvertCodes.h.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>
#include <string>

#include "CommonMbrGptConvertCodes.h"
#include "CommonMbrGptConvertRecords.h"
#include "ConversionRecovery.h"
#include "DiskStyleConversion.h"
#include "PartTable.h"
#include "ProgressPump.h"
#include "SystemFileGenerator.h"
#include "platform/WinTypes.h"

struct IManagerItem;
struct IStorageDevice;
struct IDeviceManagerModule;
struct DRIVE_LAYOUT_INFORMATION_EX;
struct EspSortedFiles;
namespace platform {
struct VolumeRecord;
}

class DW_NATIVE_EXPORT CMbrGptConverter {
public:
    CMbrGptConverter();
    ~CMbrGptConverter();
    CMbrGptConverter(const CMbrGptConverter&) = delete;
    CMbrGptConverter& operator=(const CMbrGptConverter&) = delete;

    // 1 when the disk was read (number, style, geometry, size); 0 otherwise, also for null.
    int Attach(IManagerItem* disk);
    // As Attach; the source disk (whose identity the disk takes over) is kept in any case.
    int AttachWithSource(IManagerItem* disk, IManagerItem* sourceDisk);
    // Progress reports while a volume is being locked; 1.
    int SetProgressCallback(OC_CALLBACK callback, void* context);
    // An optional progress operator told of the run's progress (not owned).
    void SetProgressOperator(CCallBackOperate* progress) { m_progress = progress; }

    uint32_t ConvertMbrToGpt();
    uint32_t ConvertGptToMbr();
    // Collects, checks and plans the conversion of the attached disk as the run would,
    // without locking or writing anything: 0 with the new table in plan, else the code the
    // run would refuse with (GetRefusalText says why). On a system disk turned into GPT it
    // also asks the UEFI boot-file step to locate its partitions (reading only).
    uint32_t PlanConversion(DiskStylePlan& plan);

    // After a run that answered CONVERT_ERR_NEEDS_MOVES: the moves the plan needs.
    const PartitionMoveList& GetPlannedMoves() const { return m_plannedMoves; }
    // After a plan that failed: the record that could not be placed, and its text.
    const ConvertPartitionRecord& GetUnplacedRecord() const { return m_unplaced; }
    bool HasUnplacedRecord() const { return m_hasUnplaced; }
    static std::string ReportUnconvertiblePartition(const ConvertPartitionRecord& record);
    // After a refused run: which partition (or volume, or disk) broke which rule; empty
    // after a run that wrote its table.
    const std::string& GetRefusalText() const { return m_refusal; }

    int GetTargetStyle() const { return m_targetStyle; }
    uint32_t GetDiskNumber() const { return m_diskNumber; }
    int64_t GetDiskSize() const { return static_cast<int64_t>(m_diskSize); }
    int32_t GetBytesPerSector() const { return m_bytesPerSector; }

    // The run's steps, open to tests.
    int ReadDiskInfo();
    int CollectPartitions(IManagerItem* disk, ConvertRecordList& records, int skipEsp);
    int ValidatePartitionRanges(ConvertRecordList& records, uint32_t& code);
    // Locks every volume of the disk and releases them (mount point, flush, dismount,
    // unlock, offline); 0 when a volume could not be locked (none is released then).
    int DismountDiskVolumes(IManagerItem* disk);
    int WipeDiskLayout(IManagerItem* disk);
    // Re-creates the disk as an empty GPT disk. The old table is not wiped first: the new
    // one replaces it with its last sector write.
    int CreateGptDisk(IManagerItem* disk, const GPT_GUID& diskId);
    int CreateMbrDisk(IManagerItem* disk, uint32_t signature);
    int WriteDiskSignature(IManagerItem* disk, uint32_t signature);
    int UpdateDiskProperties(IManagerItem* disk);
    int RestoreDriveLetters(IManagerItem* disk, const ConvertRecordList& records);
    static void LogConvertError(const char* format, const char* file, int line, uint64_t code, DWORD lastError);

    // Steps no run takes; callers may.
    // Releases the disk's volumes through the device model: each partition's volume is
    // locked (CVolumeLock, with the progress callback), dismounted, unlocked, dismounted in
    // the model and loses its letter. 0 when an item lacks its partition entry, else 1.
    int DismountPartitionVolumes(IManagerItem* disk);
    // Gives the disk's volumes the records' letters through the system's mount points. 1.
    int RestoreDriveLettersByMountPoint(const ConvertRecordList& records);
    // Gives the disk's partitions that are not hidden the letters of the records of the same
    // range through the model's volume manager; 0 when the disk or a letter could not be had.
    int ReassignRecordedLetters(IManagerItem* disk, const ConvertRecordList& records);
    // True when the running Windows is older than 6.0 (false when the version is unknown).
    static bool IsPreVistaWindows();
    // Repoints the machine's boot store from the disk's MBR identity of its Windows
    // partition to the GPT identity given; false when something it needs is missing.
    bool PatchBcdWithGuids(const GPT_GUID& diskId, const GPT_GUID& partitionId);

    // MBR to GPT.
    int BuildGptLayout(const GPT_GUID& diskId, const ConvertRecordList& records, DRIVE_LAYOUT_INFORMATION_EX* layout,
                       bool windowsFlag);
    bool IsSystemPartitionMatch(const ConvertPartitionRecord& record, bool which);
    // GPT to MBR.
    int FindSystemAndBootPartitions(IManagerItem* item, uint64_t& systemStart, uint64_t& windowsStart);
    uint64_t GetAlignmentUnit(IManagerItem* disk);
    void BuildMbrLayout(const ConvertRecordList& layoutList, uint32_t signature, int64_t activeOffset,
                        DRIVE_LAYOUT_INFORMATION_EX* layout);
    // The BIOS boot code of the MBR and of the Windows partition (`windowsBytes` long), in the
    // boot sector and in every copy of it.
    uint32_t WriteSystemBootCode(IStorageDevice* storage, uint64_t windowsStart, uint64_t windowsBytes);

private:
    struct HeldVolume {
        std::string name;    // "\\?\Volume{...}\"
        std::string device;  // "\\.\Volume{...}"
        HANDLE handle;
    };

    uint32_t ConvertWithSourceDisk(bool patchBcd);
    // The checks and plans of the two runs, before their first write (shared with
    // PlanConversion): the records collected, sorted and checked; for MBR to GPT the Windows
    // partition of a disk that is not the system disk; for GPT to MBR the layout list and the
    // system and Windows partitions.
    uint32_t PlanMbrToGpt(ConvertRecordList& records, IManagerItem*& windows);
    // What keeps the first of files (paths below the partition's root) from serving the run, in
    // words naming it ("C:\\Windows\\..." when the volume has a letter): "lacks <file>", or
    // "holds <file> ..." when it is a link or reparse point, larger than a file the run reads,
    // or (below System32\\config) no readable registry hive. Empty when every file serves.
    std::string MissingWindowsFile(const ConvertPartitionRecord& partition, std::initializer_list<const char*> files);
    // "holds C:\<hive> without its <key> key" when the hive of the partition's volume lacks the
    // key the run rewrites; empty when it has it.
    std::string MissingRegistryKey(const ConvertPartitionRecord& partition, const char* hive, const char* key);
    // Words for a boot store the run replaces that cannot be kept beside it (a link or reparse
    // point, or larger than a file the run reads); empty when it is absent or can be kept.
    std::string UnkeepableBootStore(const ConvertPartitionRecord& partition, const char* store);
    // Words for a disk that looks like one that starts Windows (a Windows tree, a boot manager or
    // the Windows partition) whose SYSTEM hive or boot store cannot be read, which a conversion
    // would otherwise treat as a data disk and leave unable to start; empty otherwise. On a disk
    // seen as the system disk (systemDisk) only a Windows tree's hive is asked for.
    std::string UnreadableBootData(const ConvertRecordList& records, bool systemDisk);
    // Words for the EFI system partition to be that has less room free than the UEFI boot files
    // and store take, naming the room missing; empty when it has the room (or cannot tell).
    std::string MissingBootRoom(const ConvertPartitionRecord& esp);
    // Words for a Windows partition that has less room free than the BIOS boot files and store
    // a conversion to MBR writes into it, naming the room missing; empty when it has the room
    // (or cannot tell).
    std::string MissingBiosBootRoom(const ConvertPartitionRecord& windows, uint64_t systemStart, uint64_t windowsStart);
    // How a partition becomes the EFI system partition of a system disk turned into GPT
    // (CommonMbrGptConvertEsp.cpp): as it is (this Windows' FAT system partition, or an empty FAT
    // one), formatted FAT32 anew (this Windows' NTFS system partition; what it keeps copied back),
    // or made in free space.
    struct EspPlan {
        enum Kind { kNone, kAsItIs, kFormat, kCreate };
        Kind kind = kNone;
        int64_t start = 0;   // bytes
        int64_t length = 0;  // bytes
        int formerFileSystem = 0;
        uint32_t clusterBytes = 0;              // of the FAT32 made (kFormat, kCreate)
        std::vector<std::string> copiedBack;    // root entries copied back onto it (kFormat)
        std::shared_ptr<EspSortedFiles> files;  // what it holds, sorted (kFormat)
        // Windows' own files the UEFI boot files and store are written over, paths from its root
        // as "\\EFI\\Microsoft\\Boot\\BCD", and their bytes (kAsItIs).
        std::vector<std::string> overwritten;
        uint64_t overwrittenBytes = 0;
        uint32_t ordinal = 0;  // its number in the new GPT
    };
    // A stretch of the disk no partition uses, inside the GPT's usable area (bytes).
    struct FreeStretch {
        int64_t start = 0, end = 0;
    };
    // Plans m_esp on the collected records (a new one added for kCreate); the refusal's words
    // (and its code in *code), empty when the plan stands.
    std::string PlanEsp(ConvertRecordList& records, uint32_t* code);
    // The ways PlanEsp takes: a FAT partition as it is; this Windows' NTFS system partition
    // formatted, what it keeps sorted and checked; without a system partition of its own, an empty
    // FAT partition or free space; no room anywhere, with the step that makes it.
    std::string PlanEspAsItIs(const ConvertPartitionRecord& partition, uint32_t* code);
    // What lies where the UEFI boot files and store go on a FAT partition taken as it is: Windows'
    // own files (byte for byte the installed Windows' file each copies, or a store by its bytes)
    // noted in m_esp.overwritten; the refusal's words naming anything else, empty when nothing.
    std::string JudgeOverwritten(const ConvertPartitionRecord& partition);
    // storeCopy: the private copy of the system partition's Boot\BCD judged this Windows' store.
    std::string PlanEspFormat(ConvertPartitionRecord& system, const platform::VolumeRecord& windows,
                              const std::string& storeCopy, uint32_t* code);
    std::string PlanEspElsewhere(ConvertRecordList& records, const ConvertPartitionRecord& windows, uint32_t* code);
    std::string NoRoomForEsp(const ConvertRecordList& records, const ConvertPartitionRecord& windows,
                             const std::vector<FreeStretch>& stretches);
    // The room the UEFI boot files and store take in an EFI system partition there.
    uint64_t BootFilesRoom(int64_t start, int64_t length, uint32_t clusterBytes);
    // Words for too little room beside the image for the record to keep `keep` bytes; empty when
    // there is (or it cannot be told).
    std::string MissingRecordRoom(uint64_t keep, const std::string& what);
    // kFormat and kCreate: FAT32 made where the partition lies (what it overwrites saved through the
    // journal, which observes) and, kFormat, what it keeps copied back. Sets espPlace to the volume
    // the boot files go to (kAsItIs too). 0 or the code that stopped it.
    uint32_t PrepareEsp(UefiEspPlace* espPlace);
    // A failed step of PrepareEsp (code: the format or the copy back): what failed, with the
    // record's failure, kept for the caller; returns code.
    uint32_t FailEsp(uint32_t code, const std::string& why);
    // Ends what PrepareEsp left: the pending volume of a partition made in free space.
    void EndEspPreparation();
    // The UEFI job of the run: the EFI system partition as planned (espPlace), or located.
    std::unique_ptr<IUefiSystemFileJob> CreateUefiJob(IManagerItem* disk, uint32_t& status,
                                                      const UefiEspPlace* espPlace);
    uint32_t PlanGptToMbr(ConvertRecordList& records, ConvertRecordList& layoutList, bool& bootable,
                          uint64_t& systemStart, uint64_t& windowsStart);
    // The boot-store patch of both forms: the Windows partition of the disk from its MBR
    // identity to the GPT identity given.
    bool PatchBcdIdentity(const GPT_GUID& diskId, const GPT_GUID& partitionId);
    uint32_t PrepareUefiBootFiles(IManagerItem* disk, bool fromSource, const UefiEspPlace* espPlace);
    // Logs the error line and the refusal's text, keeps the text, answers the code.
    uint32_t Refuse(uint32_t code, const char* file, int line, const std::string& text);
    // Locks every volume of the disk and keeps them locked: 0, or 0x10024 (nothing kept).
    uint32_t LockDiskVolumes();
    // The locked volumes' release: mount point, flush, wait, dismount, unlock, offline.
    void ReleaseLockedVolumes();
    // A run that stops before the release gives the locks back.
    void UnlockDiskVolumes();
    // The recovery record of the sectors in the journal: 0 or CONVERT_ERR_RECORD.
    uint32_t SaveRecoveryRecord();
    // Every volume locked, the journal attached, filled by protect and saved: 0, or the
    // refusal's code with the locks given back.
    uint32_t LockAndSaveRecoveryRecord(const std::function<void()>& protect);
    // A run stopped after the record was saved and before the disk was written: the locks
    // and the record go; answers code.
    uint32_t StopBeforeWriting(uint32_t code);
    // Both MBR-to-GPT forms: locked and recorded, then on a system disk the UEFI boot files
    // of bootFilesDisk. 0 or the code that stopped it (nothing kept then).
    uint32_t PrepareGptWrite(IManagerItem* bootFilesDisk, bool fromSource);
    // After a run that stopped once it had started writing: the record stays when the disk
    // no longer is what it recorded.
    void EndRecoveryRecord(bool completed);
    // The sectors every GPT occupies (the protective MBR, the primary and the backup).
    void ProtectGptAreas();
    bool FlushDisk();
    bool PatchBcdForGptDisk();
    void RemoveDiskDriveLetters(IManagerItem* disk);
    void SyncDiskDriveLetters(IManagerItem* disk);
    uint32_t GenerateBiosSystemFiles(uint32_t signature, uint64_t systemStart, uint64_t windowsStart);
    uint32_t ChangeBiosRegistry(uint32_t signature, uint64_t systemStart, uint64_t windowsStart);
    uint32_t WriteDriveLayout(IManagerItem* disk, const void* buffer, int line);
    uint32_t CheckWindowsBootSector(IManagerItem* disk, uint64_t windowsStart, const ConvertRecordList& layoutList);
    // Writes each FAT or NTFS boot sector's (and its backup's) hidden sectors through sectors.
    void SetHiddenSectors(IStorageDevice* sectors, const ConvertRecordList& layoutList);
    void ClearStaleBackupGpt(IManagerItem* disk, const ConvertRecordList& layoutList);
    int64_t ProbeFileSystemSize(IManagerItem* disk, int64_t start);
    void BringVolumesOnline();
    // Polls ready() every pollMs until it holds or settleBoundMs have passed: no pause when it
    // holds at the first look. `what` names the condition in the log when the step had to wait.
    bool SettleUntil(const char* what, const std::function<bool()>& ready) const;
    void Pause(unsigned ms) const;
    // Whether the volume table shows a volume of this disk at every partition the records give
    // a letter: what a letter restoration needs before it can assign them.
    bool LetteredVolumesListed(const ConvertRecordList& records) const;
    // After the new table is on the disk: the volumes online, one model of the new table
    // built, and the letters and boot flags restored on it.
    void LeaveLettersRestored(IManagerItem* disk, const ConvertRecordList& records);
    // One restoration pass over the current model; changed tells whether it changed a letter.
    int RestoreLettersOnce(IDeviceManagerModule* module, IManagerItem* disk, const ConvertRecordList& records,
                           bool& changed);

    int m_systemDisk = 0;
    int32_t m_bytesPerSector = 512;
    uint64_t m_diskSize = 0;
    IManagerItem* m_disk = nullptr;
    int m_targetStyle = 0;  // 0 = MBR, 1 = GPT
    uint32_t m_diskNumber = 0xFFFF;
    CCallBackOperate* m_progress = nullptr;
    OC_CALLBACK m_callback = nullptr;
    void* m_callbackContext = nullptr;
    uint8_t m_identitiesSaved = 0;
    GPT_GUID m_savedDiskId{};
    GPT_GUID m_savedWindowsId{};
    GPT_GUID m_savedEspId{};
    IManagerItem* m_sourceDisk = nullptr;

    ConversionWaits m_waits;
    PartitionMoveList m_plannedMoves;
    ConvertPartitionRecord m_unplaced;
    bool m_hasUnplaced = false;
    std::vector<std::string> m_offlinedVolumes;  // volumes this run took offline
    std::vector<HeldVolume> m_heldVolumes;       // locked, not yet released
    CConversionJournal m_journal;
    std::string m_refusal;
    EspPlan m_esp;
    bool m_espPendingVolume = false;  // PrepareEsp's pending volume is listed
};
