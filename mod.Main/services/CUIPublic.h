// CUIPublic: the one process-wide services object of the front end. Every window, the
// operation manager and the start-up code reach it through CUIPublic::GetInstance and the
// static operations below, which look the instance up themselves and, without one, do
// nothing and answer null, false, an empty text or their stated neutral value.
#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTranslator>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MomObject.h"
#include "PendingOperation.h"
#include <platform/WinTypes.h>
#include <platform/WinHost.h>
#include "CNamedMutex.h"
#include "DwServicesExport.h"
#include "HubTypes.h"

class QApplication;
class QEvent;
class QWidget;
class CBPIniParser;
class CBPMenu;
class PanelHostRoot;
struct IMainModule;
struct IManager;
struct IManagerItem;
struct IOperation;
struct IOperationController;
struct IOperationManager;
struct IPendingOperation;
struct PartInfo;
namespace DevNotifyProc {
class CDevNotifyManager;
}

class DWSERVICES_EXPORT CUIPublic : public QObject {
    Q_OBJECT
public:
    CUIPublic();
    ~CUIPublic() override;

    // ---------------------------------------------------------------------------------
    // Instance and lifetime
    // ---------------------------------------------------------------------------------

    // The instance handed out by the UI-manager library (loaded by absolute path from the
    // program folder, export "CreateObject", root's GetUIPublic); an instance installed
    // with SetInstanceForTests answers first. Null without library, export or root.
    static CUIPublic* GetInstance();
    // Test seam: makes GetInstance answer this instance without the UI-manager library
    // (null removes it). The caller keeps ownership.
    static void SetInstanceForTests(CUIPublic* instance);
    // The folder the UI-manager library is loaded from; default: the program's own folder.
    static void SetPanelHostFolder(const QString& absoluteFolder);

    static void SetPanelHostObject(PanelHostRoot* root);
    static PanelHostRoot* GetPanelHostObject();
    static void SetMainModule(IMainModule* registry);
    static IMainModule* GetControllerRegistry();
    static IOperationManager* GetOperationManager();
    // At the end of the run: drops the merged configuration and the two animation widgets
    // and empties the per-disk store.
    static void Cleanup();
    // Clears the cached link-key suffix ("Windows_Trial_<language>") and its index.
    static void ResetUrlSection();

    // ---------------------------------------------------------------------------------
    // Configuration
    // ---------------------------------------------------------------------------------

    // The merged configuration, loaded when missing. Every read and write of it that goes
    // through the hub is serialised by the configuration lock (GUI and worker threads).
    static CBPIniParser* GetConfigIni();
    static void LoadConfigIni(CUIPublic* hub);
    static void ReloadConfigIni();
    static void DropConfigIni();
    // The lock guarding the merged configuration; hold it around direct parser use from a
    // thread other than the GUI thread.
    static std::recursive_mutex& ConfigLock();
    // "../multi/<res>/UIConfigAdd.ini" for the language (the stored UI language when
    // empty); empty when no usable folder is configured.
    static QString GetLangConfigPath(std::string language);

    static bool IsFirstRun();
    static void ClearFirstRun();
    static bool IsSaveUiDebugInfo();
    static bool IsShowNewDiskHint();
    static void SetShowNewDiskHint(bool show);

    static QString GetProductName(bool longForm);
    static QString GetShortReleaseVer();
    static QString GetCompanyName();
    static QStringList GetLoadingFrames();
    static void StyleMenu(CBPMenu* menu);

    // A link of the merged configuration for the stored UI language, as UTF-8; empty
    // when no language is stored, no link is configured or the link is not http(s).
    static std::string GetUrl(const QString& linkName);
    static bool GetUrlOrDefault(const std::string& key, const std::string& defaultUrl, std::string& out);

    // The companion-tool catalogue (group "App"), filled on the first use that finds entries.
    static std::map<int, ToolsAppInfo> GetToolsApps();
    static void SetApplicationLanguage(QApplication* app);

    // Disk marks of group "QuickPartition".
    static void MarkDisk(IManagerItem* item, bool pending);
    static void UpdatePendingMarkedDisk(IManagerItem* item, bool remove);
    static void ClearPendingMarkedDisks();

    // Switch configuration "../res/switchconfig.ini", under the switch-configuration lock.
    static bool IsSmartAdjustOn();
    static void ResetSwitchConfig(const QString& downloadedFile);

    // Per-disk store keyed by the disk GUID text.
    static bool StoreDiskMaps(const GUID& disk, const DiskMapFirst& first, const DiskMapSecond& second);
    static bool FetchDiskMaps(const GUID& disk, DiskMapFirst& first, DiskMapSecond& second, bool remove);

    // ---------------------------------------------------------------------------------
    // Windows, device model and state
    // ---------------------------------------------------------------------------------

    static void SetMainWindow(QWidget* window);
    static QWidget* GetMainWindow();
    static void SetAnimationHost(QWidget* host);
    static QWidget* GetAnimationHost();
    static void SetRightKeyMenu(bool fromContextMenu);
    static bool IsRightKeyMenu();
    static IManager* GetDeviceManager();
    static void SetDeviceManager(IManager* model);
    static IManagerItem* GetSelectedItem();
    static void SetSelectedItem(IManagerItem* item);

    // The widget library's message box: answers 256 without showing anything for an empty
    // text or without an instance; a null parent means the main window.
    static int ShowMessage(int kind, const QString& text, QWidget* parent = nullptr, const QString& title = QString(),
                           int buttons = 4, const QString& detail = QString());

    static QString WStringToQString(const std::wstring& text);
    // Copies at most capacity - 1 UTF-16 units without a terminator; answers the count.
    static int CopyToWideBuffer(const QString& text, char16_t* buffer, int capacity);
    static unsigned MapHiddenPartitionType(bool hide, unsigned type);

    // Kept inert, as they always were.
    static int InertQuery();
    static bool InertCheck(void* pointer);
    static bool InertCheck(int value, void* first, void* second);

    // Hooks of the shell: the fly-to-queue animation of an added operation. The starter
    // answers false when the animation cannot start; without a starter it never starts.
    using AnimationStarter = std::function<bool()>;
    static void SetAddOperationAnimationStarter(AnimationStarter starter);
    static bool StartAddOperationAnimation();
    // Hook of the shell: sees the progress stages of an apply (stage and value of the
    // operation manager's progress records), on the thread that runs the queue; without a
    // sink nothing is reported. The sink must not block and must not call the queue.
    using ApplyProgressSink = std::function<void(int stage, int64_t value)>;
    // A stage of the apply controller's own, after a failed run: the value is the address of
    // a QString with the failure in words, valid while the sink is called.
    static constexpr int kApplyFailureStage = 0x7F01;
    static void SetApplyProgressSink(ApplyProgressSink sink);
    static void ReportApplyProgress(int stage, int64_t value);
    // The two animation widgets (owned by the hub from here on; Cleanup deletes them).
    static void SetAnimationWidgets(QWidget* animationItem, QWidget* pendingItem);
    static QWidget* GetAnimationItem();
    static QWidget* GetPendingItem();

    // ---------------------------------------------------------------------------------
    // Operation catalogue
    // ---------------------------------------------------------------------------------

    static void BuildControllerTables();
    static void BuildClickEventTable();
    static QString GetControllerIconOrLabel(const QString& name, bool icon);
    static int GetControllerIndex(const QString& name);
    static QString GetControllerNameByIndex(int index);
    static QString GetClickEventName(const QString& name);
    static QString GetOperationTypeName(int code);
    static QString GetPendingOperationName(IPendingOperation* operation);
    static QString GetOperationDescription(int index);

    // ---------------------------------------------------------------------------------
    // Adding an operation
    // ---------------------------------------------------------------------------------

    // 0 queued or animation started, -1 refused, -2 no controller or hub, -8 cancelled.
    static int AddOperation(const QString& name, QWidget* parent, bool bRightKeyMenu, bool bShowAnimation);
    static int doAddOperation();
    static IOperationController* GetController(const QString& name);
    static int AddNewDiskOperation(DevNotifyProc::CDevNotifyManager* monitor, QWidget* parent);
    // Whether the controller is offered on the item. Neither this nor GetApplicableControllers
    // offers anything on a disk whose image could not be opened.
    static bool IsControllerApplicable(const std::string& name, IManagerItem* item);
    static QStringList GetHiddenMenuControllers(IManagerItem* item);
    static void GetApplicableControllers(IManagerItem* item, QStringList& labels, QStringList& icons,
                                         QStringList& indexes);
    static void GetFuncMenuEntries(IManagerItem* item, QHash<QString, FuncMenuEntry>& entries);
    static FuncMenuEntry ParseFuncMenuEntry(const QString& name, const QStringList& fields);
    static void GetControllerDisplayInfo(IManagerItem* item, const QString& name, QString& label, QString& icon,
                                         int& index);
    static QString AdjustVolumeWording(IManagerItem* item, const QString& text, bool toVolume);
    static void RegisterControllers(const QList<IObject*>& controllers);
    // The operation the last controller dialog yielded (no reference for the caller).
    static IOperation* GetCurrentOperation();

    // ---------------------------------------------------------------------------------
    // Operating-system predicates and process services
    // ---------------------------------------------------------------------------------

    // Fills dst (156 bytes, zeroed first) when given; true when the version was read.
    static bool GetOSVersion(OSVERSIONINFOEXA* dst = nullptr);
    static bool IsXPOrLater();
    static bool IsWindowsXP32();
    static bool IsGptDiskSupported();
    static bool OsSupportsGptDisks();
    static bool IsGptDiskUnsupported();
    static bool IsWindows7Sp1();
    static bool IsWindows7OrLater();
    static bool IsServerSystem();
    static bool IsNonHomeEdition();
    static bool Is64BitWindows();
    static bool IsWow64();
    static bool IsNotWinPE();

    static bool IsKSV();
    static HKEY OpenProductRegKey();
    static HKEY CreateProductRegSubKey(const char* subKey);
    static bool WriteRegString(const char* subKey, const char* valueName, const char* text);
    static bool WriteRegDword(const char* subKey, const char* valueName, int value);
    static int ReadRegDword(const char* subKey, const char* valueName, int defaultValue);
    static std::string ReadRegString(const char* subKey, const char* valueName, const char* defaultText = nullptr);

    static int GetCloneLanguageCode();
    static int ConfirmExitWithPendingOperations(QWidget* parent);
    static bool ShutdownSystem(bool powerOff);
    static void PrintConsoleError(const char* text);
    static void PostOrSendEvent(QObject* target, int eventType, bool send);
    static void SetSuppressBootIniNotice(bool suppress);
    static bool IsBootIniNoticeSuppressed();
    static void SetUserPointer(void* pointer);
    static void* GetUserPointer();

    // The file-system check of a list of partitions (the check window of the dialogs):
    // keeps the items with a FAT or NTFS code (1 to 4) and, of those whose check is to be
    // skipped, only the boot manager's partitions; true at once when none is left, and true
    // (logged) without a check window. Else the window's runner checks the kept list, each
    // result is written into the caller's own record (the other records stay as they were)
    // and the answer is whether every checked partition passed.
    using FileSystemCheckRecords = QList<QPair<IManagerItem*, bool>>;
    using FileSystemCheckRunner =
        std::function<void(FileSystemCheckRecords& records, QWidget* parent, const QString& title)>;
    static void SetFileSystemCheckRunner(FileSystemCheckRunner runner);
    static bool CheckFileSystems(FileSystemCheckRecords& records, QWidget* parent);

    // Hook of the shell: how ShutdownSystem asks the system to power off or restart
    // (flags 0x0C or 0x06, reason 0x80020003); without a hook nothing is shut down.
    using ExitWindowsHook = std::function<bool(unsigned flags, unsigned reason)>;
    static void SetExitWindowsHook(ExitWindowsHook hook);

    // ---------------------------------------------------------------------------------
    // Device-model queries, dynamic volumes, boot configuration, refresh and size rules
    // (members of the disk half of the hub; each is added inside this section only)
    // ---------------------------------------------------------------------------------

    // Disk style, size and kind. Every query answers false, 0 or null for a null item or an
    // item without the facet it needs. Sector sizes come from the item's disk (512 when unknown).
    static bool IsGptDisk(IManagerItem* item);
    static bool IsMbrDisk(IManagerItem* item);
    static QString GetDiskStyleName(IManagerItem* disk, bool showDynamic);
    static int64_t GetDiskSizeBytes(IManagerItem* disk);
    static int64_t GetPartitionSizeBytes(IManagerItem* partition);
    static bool IsStorageSpaceDisk(IManagerItem* item);
    static bool IsSystemOnVirtualDisk(IManagerItem* disk);
    static bool IsDiskUnsupportedForSystem(IManagerItem* disk);

    // Boot and system partitions. "Boot" in a name stands for IsSystem (the boot manager),
    // "System" for IsBoot (the running Windows).
    static void GetBootSystemFlags(IManagerItem* partition, bool& bootFlag, bool& systemFlag);
    static bool IsBootOrSystemPartition(IManagerItem* partition);
    static bool IsSystemPartitionOnBasicGpt(IManagerItem* partition);
    static bool DiskHasBootOrSystemPartition(IManagerItem* item, int64_t* freeBytes = nullptr);
    static bool DiskHasBootWithoutSystemPartition(IManagerItem* item);
    static bool DiskHasBootAndSystemPartitions(IManagerItem* item);
    static bool DiskHasBootPartition(IManagerItem* item);
    static bool DiskHasSystemPartition(IManagerItem* item);
    static bool DiskHasNoBootOrSystemPartition(IManagerItem* item);
    static IManagerItem* FindSystemPartitionOnDisk(IManagerItem* item);
    static IManagerItem* FindBootPartitionOnDisk(IManagerItem* item);
    static IManagerItem* FindBootPartition();
    static IManagerItem* FindBootOrSystemVolume(bool wantBoot);
    static bool IsGptSystemCritical(IManagerItem* partition);
    static bool IsGptConversionOfBootDiskQueued();

    // Finding items and counting.
    static IManagerItem* FindPartitionByLocation(IManager* model, int diskNumber, int64_t byteOffset,
                                                 int64_t byteLength, bool matchLength);
    static IManagerItem* FindDiskByNumber(int diskNumber, IManager* model);
    static IManagerItem* FindDiskBySignature(uint32_t signature);
    static int GetDiskNumberByDeviceName(IManagerItem* item);
    static int GetPartitionIndex(IManagerItem* partition, bool allocatedOnly);
    static bool IsPrimaryTableFull(IManagerItem* item);
    static int CountAllocatedPartitions(IManagerItem* item);
    static IManagerItem* FindEmptyTargetDisk(unsigned& state, uint8_t flags[3], IManagerItem* preferred);

    // Partition position, kind and volume access.
    static bool IsFirstLogicalPartition(IManagerItem* partition);
    static bool IsLeadingPartitionOfItsKind(IManagerItem* partition);
    static bool HasNoFileSystemInterface(IManagerItem* item);
    static bool IsRecoveryPartition(IManagerItem* partition);
    static bool IsVolumeWriteProtected(IManagerItem* partition);
    static bool IsVolumeOffline(IManagerItem* partition);
    static int ForwardVolumeToDeviceModule(IManagerItem* partition);
    static bool TryOpenVolume(IManagerItem* partition);
    static bool CanOpenAllVolumes(IManagerItem* disk);
    // The pause between tries of TryOpenVolume (200 ms; tests set 0).
    static void SetVolumeRetryPauseMs(int milliseconds);

    // File-system and partition-type codes.
    static bool IsHiddenPartitionType(unsigned type);
    static bool IsFatFileSystem(int code);
    static bool IsExtFileSystem(int code);
    static bool IsBitLockerFileSystem(int code);
    static bool IsFatOrNtfsFileSystem(int code);
    static bool IsKnownFileSystem(int code);
    static bool NeedsFileSystemTypeRestore(int code);
    static bool MustCopyAllSectors(int code, bool unrecognized);
    static void NormalizeBitLockerCode(int& code, IManagerItem* partition);
    static int GetFileSystemClass(IManagerItem* partition);
    static int FileSystemIndex(const char* name);
    static const char* FileSystemName(int code, IManagerItem* partition);
    static bool ExpectsWindowsFileSystem(IManagerItem* partition);
    static QString TranslateIf(const char* text, bool translate);

    // BCD store guard around a change of the partition with this drive letter.
    static bool PrepareBcdForChange(void* context, int partition, bool& isBcdPartition);
    static void FinishBcdChange(void* context, int partition, bool locked);

    // Texts and output.
    static std::string FormatSizeStd(int64_t bytes);
    static void DumpDiskPartInfo(const QString& title, const QVector<PartInfo>& partitions, bool all);
    static QString DumpPartInfo(const PartInfo& info);
    static void ParseSectionText(const QString& text, QMap<QString, QList<QPair<QString, QString>>>& sections);
    static void NotifyNewDiskInserted();

    // Thresholds.
    static bool IsAtLeast8MiB(int64_t bytes);
    static bool IsNearlyFull(const PartInfo& info);
    static bool IsNearZero(double value);
    static int CompareDoubles(double a, double b);

    // Operation rules.
    static bool IsSystemSensitiveOperation(IManagerItem* item, const QString& controllerName);
    static bool CheckMbrDiskGrowth(int diskStyle, IManagerItem* itemA, int64_t lengthA, IManagerItem* itemB,
                                   int64_t lengthB, bool& onOldServer);
    static bool GetSpaceBelow2TiB(IManagerItem* item, int64_t& bytes, bool aroundItem,
                                  const std::map<int64_t, int64_t>& plannedSizes);
    static void GetFreeDriveLetters(QStringList& letters);
    static bool HasGrubBootCode(IManagerItem* disk);

    // Dynamic volumes (module "LdmManager"). Records are the 629-byte LdmVolumeRecord; a
    // copy made here owns its extent array, freed with FreeVolumeRecordExtents.
    static bool GetDynamicVolumeNumber(IManagerItem* partition, int& number, unsigned& value);
    static bool GetVolumeLayoutKind(IManagerItem* partition, int* kind);
    static int LdmTypeToLayoutKind(int volumeType);
    static bool IsSameDynamicVolume(IManagerItem* a, IManagerItem* b);
    static bool SameVolumeExtents(const struct LdmVolumeRecord* a, const struct LdmVolumeRecord* b);
    // The manager goes out borrowed; the volume carries one reference for the caller.
    static bool SaveDynamicVolumeLayout(IManagerItem* partition, struct ILdmManager** manager,
                                        struct ILdmVolume** volume, struct LdmVolumeRecord* copy);
    // The manager goes out with its own reference (held by the CMomPtr); the volume, when
    // one is found, carries one reference for the caller.
    static bool OpenDynamicVolumeRestore(CMomPtr<struct ILdmManager>* manager, struct ILdmVolume** volume,
                                         const struct LdmVolumeRecord* record);
    static bool RestoreDynamicVolumeLayout(const struct LdmVolumeRecord* record);
    static bool ResizeDynamicVolumeFromRecord(const struct LdmVolumeRecord* record);
    static int QueryDynamicVolume(struct LdmVolumeRecord record);
    static bool CheckDynamicVolumeRange(IManagerItem* partition, int64_t a, int64_t b);
    static bool SetDynamicVolumeRange(IManagerItem* partition, int64_t a, int64_t b, int64_t c);
    static bool SetBootDynamicVolumeRange(IManagerItem* partition, int64_t a, int64_t b, int64_t c);
    static IManagerItem* ReplaceDynamicVolumeLayout(IManager* model, const struct LdmVolumeRecord* oldRecord,
                                                    const struct LdmVolumeRecord* newRecord, IManagerItem* item);
    static bool DiffVolumeExtents(const struct LdmVolumeRecord* a, const struct LdmVolumeRecord* b,
                                  struct LdmVolumeRecord* onlyA, struct LdmVolumeRecord* onlyB);
    static void RemoveVolumeExtents(IManager* model, const struct LdmVolumeRecord* record);
    static IManagerItem* CreateVolumeExtents(IManager* model, const struct LdmVolumeRecord* record,
                                             const struct DevicePartitionDescription& description, int index);
    static void FreeVolumeRecordExtents(struct LdmVolumeRecord* record);

    // Neighbours, the MBR limit, used space and file-system checks.
    static void FindNeighbourPartitions(IManagerItem*& previous, IManagerItem*& next, IManagerItem* partition);
    static bool ExceedsMbrLimitAfterResize(IManagerItem* partition, int64_t offsetAdjustment, int64_t length,
                                           bool useFreeSpaceBefore);
    static uint64_t GetUsedSpace(IManagerItem* item, IManagerItem* partition);

    // Boot configuration: boot.ini check after a rebuild, BCD boot-menu queries, disk-style
    // conversion entry points.
    static void CheckBootIniAfterChange(IManager* model, class CArcAccess* accessor, QWidget* parent);
    static bool IsDiskInBootMenu(IManagerItem* disk);
    static bool IsPartitionInBootMenu(IManagerItem* partition);
    static bool FindBootMenuEntryOnDisk(uint32_t signature, bool matchOffset, int64_t byteOffset);
    static REGSAM GetRegistryAccessMask();
    static uint32_t ConvertDiskStyle(IManagerItem* disk);
    static uint32_t ConvertDiskStyleWithSource(IManagerItem* disk, IManagerItem* sourceDisk);
    // At start, before the first device model is built: for every disk whose MBR/GPT
    // conversion was interrupted (a recovery record lies beside it), asks whether to put back
    // the table the disk had before or to keep the disk as it is (once the new table is on the
    // disk, Yes keeps it converted; before, Yes puts the old table back); where the run had begun
    // to format a partition under the old table, says that it is put back (OK). Putting back
    // writes the old sectors back, keeping leaves the disk, and either way the record goes and the
    // volumes get their letters back; a put-back that fails says why and keeps the record. A
    // question that ends without an answer (closed, or the run ended) keeps this record and the
    // ones not yet asked for the next start. Without an instance nothing is asked or done.
    // Answers the number of disks put back.
    static int OfferInterruptedConversions(QWidget* parent);
    // At start, before the first device model is built: the write records in-place changes
    // (format, label ...) left beside their disks when they were interrupted. A record whose
    // change wrote nothing, or completed, goes without a question; for one that stopped part-way
    // the user is asked whether to put back what the partition held before: yes writes the
    // saved bytes back, no keeps the disk as it is, and either way the record goes. A question
    // that ends without an answer keeps the record for the next start. A record beside a disk whose
    // conversion's record still waits is a file change of that conversion: it is left for the
    // start that settles the conversion. Answers the number of partitions put back.
    static int OfferInterruptedWrites(QWidget* parent);
    // Asks about every clone or system migration that was interrupted (its record lies beside
    // its target disk): Yes finishes it behind a wait window from its last checkpoint, No
    // leaves the disks as they are and drops the record, a question closed without an answer
    // keeps the records for the next start. Answers the number of jobs finished.
    static int OfferInterruptedCopies(QWidget* parent);
    // Tells the user which settings or table files were left unread since the last call (no
    // regular file, or too large; dw::TakeRefusedFiles), in one warning; false when there
    // were none or without an instance.
    static bool ShowRefusedFiles(QWidget* parent);
    // A journal or record beside a disk that the start could not take up (a link, no regular
    // file, unreadable, damaged, another disk's): it keeps the disk's changes refused.
    struct BlockingFile {
        int diskNumber = -1;
        QString path;
        QString reason;  // a clause: "it is a link"
    };
    using BlockingFilesFinder = std::function<std::vector<BlockingFile>()>;
    // The operation library tells the hub how to find them (nullptr: none are looked for).
    static void SetBlockingFilesFinder(BlockingFilesFinder finder);
    // At start, once the interrupted work was taken up: names each blocking file, its disk and
    // why, and asks whether to move it aside (renamed beside it, nothing deleted). Answers the
    // number of files moved aside.
    static int OfferBlockedDisks(QWidget* parent);
    // Why nothing may be written to a disk now, in words naming what keeps it (a conversion's
    // record waiting beside it for the start's answer); empty when nothing does. The operation
    // library tells the hub how to find it (nullptr: nothing is looked for). AddOperation refuses
    // every operation that writes on the selected item's disk with these words.
    using DiskWriteRefusal = std::function<QString(int diskNumber)>;
    static void SetDiskWriteRefusal(DiskWriteRefusal refusal);
    static QString DiskWriteRefusalOf(int diskNumber);
    // The same for the disk of the item selected in the current model (none looked up without it).
    static QString DiskWriteRefusalOfSelection();
    static bool IsUpperCaseLetter(char letter);

    // Device-model refresh behind the wait window "Updating system information...".
    static void RefreshDevices(QWidget* parent);
    static uint64_t RunDeviceRefreshExecuter(class CBPSyncObj* sync, const QString& waitText, QWidget* parent,
                                             class CDeviceRefreshAsyncThread* object,
                                             unsigned (CDeviceRefreshAsyncThread::*member)());
    // The pause before the rebuild while an allowed block device of the disk table may still be
    // settling (1000 ms; tests set 0). With image files only there is none.
    static void SetRefreshPauseMs(int milliseconds);

    // Partition descriptions and states, disk re-initialisation.
    static void ResetPartitionRecord(struct DevicePartitionDescription& description);
    static void FillPartitionRecord(struct DevicePartitionDescription& description, IManagerItem* partition);
    static int FillRecordFromSnapshot(struct DevicePartitionDescription& description, const PartInfo& info,
                                      bool useStartSector);
    static bool FillPartitionState(IManagerItem* partition, struct PartitionState& state);
    static bool SnapshotDiskPartitions(IManagerItem* disk, std::vector<struct PartitionState>& states);
    static void RemoveDiskDriveLetters(IManagerItem* disk);
    static bool ConvertDiskTypeIfNeeded(IManagerItem* disk, int typeBits);
    static bool RestorePartitionStates(IManagerItem* disk, const std::vector<struct PartitionState>& states,
                                       bool pickLetters);
    static bool ConvertModelDiskToGpt(IManagerItem* disk);
    static bool MbrDiskLacksGptRoom(IManagerItem* item);
    static bool ClearPartitionTable(IManagerItem* disk);
    static bool InitializeMbrDisk(IManagerItem* disk, uint32_t signature);
    static bool ResetDiskToEmptyMbr(void* context, IManagerItem* disk);
    static bool ResetDiskToEmptyGpt(void* ignored, IManagerItem* disk);
    static void ClassifyCopyMode(PartInfo& info, bool a, bool b, bool c);

    // Cluster-size and file-system size rules.
    static unsigned RoundDownClusterSectors(unsigned sectors);
    static unsigned RoundUpClusterSectors(unsigned sectors);
    static unsigned NtfsMinClusterForSize(int64_t bytes);
    static int64_t NtfsMaxVolumeBytes();
    static int64_t NtfsMaxSizeForCluster(unsigned clusterBytes);
    static bool GetNtfsMaxSize(IManagerItem* partition, int64_t& bytes);
    static void GetExtSizeLimit(unsigned blockBytes, int64_t& bytes, bool capAt2TiB);
    static bool GetSizeForBlockChange(IManagerItem* partition, unsigned newBlockBytes, int64_t& bytes, bool force);
    static void GetExt4SizeLimit(unsigned blockBytes, int64_t& bytes, bool capAt2TiB);
    static void GetFatClusterRange(IManagerItem* partition, int fatType, unsigned& minSectors, unsigned& maxSectors);
    static void GetFatClusterRangeForSize(int64_t sectorCount, int fatType, unsigned& minSectors, unsigned& maxSectors,
                                          unsigned sectorSize);
    static void ComputeDefaultClusterSize(struct DevicePartitionDescription& description, unsigned requestedBytes);
    static void EnsureMinimumCylinder(IManagerItem* disk, unsigned sectorSize, int64_t baseBytes,
                                      unsigned sectorsPerCluster, int64_t& valueBytes);
    static void AlignNewPartitionStart(bool atDiskStart, int fileSystemCode, int64_t& startSector, int64_t& endSector,
                                       IManagerItem* partition);

    // ---- end of the disk half ----

private:
    struct Catalogue;
    struct VersionCache;

    static CUIPublic* Instance();
    void FillControllerTables();
    void FillClickEventTable();
    CBPIniParser* ConfigLocked();  // the parser, loaded when missing; caller holds ConfigLock()

    PanelHostRoot* m_root = nullptr;
    IMainModule* m_registry = nullptr;
    CBPIniParser* m_config = nullptr;
    std::vector<CBPIniParser*> m_retiredConfigs;  // replaced parsers, kept until Cleanup
    QWidget* m_mainWindow = nullptr;
    std::unique_ptr<VersionCache> m_version;
    std::unique_ptr<Catalogue> m_catalogue;
    std::map<int, ToolsAppInfo> m_tools;
    QMap<QString, QPair<DiskMapFirst, DiskMapSecond>> m_diskMaps;
    void* m_userPointer = nullptr;
    bool m_rightKeyMenu = false;
    bool m_suppressBootIniNotice = false;
    int m_isKsv = -1;
    CMomPtr<IOperation> m_currentOperation;
    QWidget* m_animationItem = nullptr;
    QWidget* m_pendingItem = nullptr;
    QWidget* m_animationHost = nullptr;
    QApplication* m_application = nullptr;
    QTranslator m_appTranslator;
    QTranslator m_qtTranslator;
    CNamedMutex m_switchLock;
    QString m_urlSection;
    int m_urlSectionIndex = -1;
    std::mutex m_stateLock;  // guards the caches filled from more than one thread
};

// Free helpers of the UI services.
DWSERVICES_EXPORT std::string ToUtf8StdString(const QString& text);

#include "HubFunctions.h"
