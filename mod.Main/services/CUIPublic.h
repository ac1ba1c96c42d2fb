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
#if __has_include(<platform/WinHost.h>)
#include <platform/WinHost.h>
#define DW_HAVE_WINHOST 1
#endif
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
    static int ShowMessage(int kind, const QString& text, QWidget* parent = nullptr,
                           const QString& title = QString(), int buttons = 4,
                           const QString& detail = QString());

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
    static bool IsControllerApplicable(const std::string& name, IManagerItem* item);
    static QStringList GetHiddenMenuControllers(IManagerItem* item);
    static void GetApplicableControllers(IManagerItem* item, QStringList& labels, QStringList& icons,
                                         QStringList& indexes);
    static void GetFuncMenuEntries(IManagerItem* item, QHash<QString, FuncMenuEntry>& entries);
    static FuncMenuEntry ParseFuncMenuEntry(const QString& name, const QStringList& fields);
    static void GetControllerDisplayInfo(IManagerItem* item, const QString& name, QString& label,
                                         QString& icon, int& index);
    static QString AdjustVolumeWording(IManagerItem* item, const QString& text, bool toVolume);
    static void RegisterControllers(const QList<IObject*>& controllers);
    // The operation the last controller dialog yielded (no reference for the caller).
    static IOperation* GetCurrentOperation();

    // ---------------------------------------------------------------------------------
    // Operating-system predicates and process services
    // ---------------------------------------------------------------------------------

#ifdef DW_HAVE_WINHOST
    // Fills dst (156 bytes, zeroed first) when given; true when the version was read.
    static bool GetOSVersion(OSVERSIONINFOEXA* dst = nullptr);
#endif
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

    // Hook of the shell: how ShutdownSystem asks the system to power off or restart
    // (flags 0x0C or 0x06, reason 0x80020003); without a hook nothing is shut down.
    using ExitWindowsHook = std::function<bool(unsigned flags, unsigned reason)>;
    static void SetExitWindowsHook(ExitWindowsHook hook);

    // ---------------------------------------------------------------------------------
    // Device-model queries, dynamic volumes, boot configuration, refresh and size rules
    // (members of the disk half of the hub; each is added inside this section only)
    // ---------------------------------------------------------------------------------

    // ---- end of the disk half ----

private:
    struct Catalogue;
    struct VersionCache;

    static CUIPublic* Instance();

    PanelHostRoot* m_root = nullptr;
    IMainModule* m_registry = nullptr;
    CBPIniParser* m_config = nullptr;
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
