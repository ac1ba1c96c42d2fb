// CMainWin: the program's top-level window. Mode 1 is the partition manager's main window (a
// top bar with the pending-operation frame and the tools bar, the home page below); mode 0 is
// the base of the wizard sheets, which call CreateSheetLayout and fill its content and header
// boxes. One class, one source file per concern: CMainWin.cpp (construction, layouts, menu,
// size, language files), CMainWinListeners.cpp (device-model listeners, view refresh,
// device-change prompt, start-up sequence), CMainWinActions.cpp (menu, tool-bar and title-bar
// actions, custom events 1000-1004), CMainWinTools.cpp (companion tools).
//
// Owns (as Qt children) its boxes, frames, menu and timer, and the update-check and download
// threads; the device-change monitor is process-wide and never owned. It holds one reference
// to the last model it handed on to the frames, so that a second notice of that same model (a
// rebuild notifies once when the model is made and again when it is made current) does not
// rebuild the views again.
//
// Threads: everything runs on the GUI thread except OnDeviceManagerSelect/OnDeviceManagerUpdate
// (whichever thread creates or switches a model; a model from another thread reaches the views
// through the blocking-queued sigUpdateWindow, so that thread waits until the views have taken
// it; the GUI thread must be serving an event loop then, as the splash and wait windows do),
// OnDevNotify (the monitor's worker, with the monitor's mutex held; it only sets a flag under
// the flag mutex) and PopToolQueue (the download thread, under the tool-queue mutex).
//
// Decided here:
//  - Listeners are registered with RegisterModelListeners, which binds them to a guard that the
//    destructor disarms, so a model change after the window is gone calls nobody.
//  - The monitor holds one callback. The destructor hands it back to the window that held it
//    before this one (a wizard sheet closing gives it back to the main window), or clears it.
//  - The update-check thread is stopped cooperatively (interruption request, bounded wait); one
//    that does not end in time is disconnected and deletes itself when it ends.
//  - Links open only through shell::OpenUrl; programs start by absolute path from the program
//    folder with argument lists.
//  - The language written into the rescue-disk builder's files must be a plain name of letters.
//  - The installation folder is the parent of the program folder when that folder is named
//    "bin"; otherwise no language file is written.
#pragma once

#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <string>

#include "CNamedMutex.h"
#include "DeviceModel.h"
#include "shell/basewin/CBaseWin.h"
#include "shell/mainwin/AdvertisedToolInfo.h"

class QAction;
class QEvent;
class QKeyEvent;
class QLibrary;
class QResizeEvent;
class QTimer;
class CBPBox;
class CBPMenu;
class CCheckVerThread;
class CDiskOperationFrame;
class CDownloadInstallThread;
class CPendingOperationFrame;
class CToolsBarFrame;
class CToolsMenuItem;
namespace DevNotifyProc {
class CDevNotifyManager;
}

class CMainWin : public CBaseWin {
    Q_OBJECT
public:
    // Main-menu ids.
    enum MenuId {
        kMenuSettings = 0,
        kMenuCheckUpdate = 1,
        kMenuReport = 2,
        kMenuHelp = 3,
        kMenuFacebook = 4,
        kMenuTwitter = 5,
        kMenuGoogle = 6,
        kMenuEmail = 7,
        kMenuTechSupport = 8,
        kMenuFollowUs = 9,
        kMenuAbout = 10,
    };
    // Tool-bar ids (4 to 8 are the companion tools, 11 the "Tools" drop-down).
    enum ToolId {
        kToolMigrateOS = 0,
        kToolClone = 1,
        kToolRecovery = 2,
        kToolWinPE = 3,
        kToolDriverAdder = 9,
        kToolShellCommand = 10,
        kToolTools = 11,
    };
    // Custom event types the window accepts from any code that holds it.
    enum EventType {
        kEventRefreshWindow = 1000,
        kEventUserRate = 1001,
        kEventLaunchTool = 1002,
        kEventPendingButtons = 1003,
        kEventNewDiskHint = 1004,
    };

    // 1: the main window; 0: the base of a wizard sheet (no layout; the sheet builds it).
    explicit CMainWin(int mode);
    ~CMainWin() override;

    int Mode() const { return m_mode; }

    // ---- Construction and layouts ----
    void CreateSheetLayout();
    void AddContentWidget(QWidget* widget, bool expand, bool fill, int margin);
    void AddHeaderWidget(QWidget* widget, bool expand, int margin, Qt::Alignment alignment);
    void CreateMainLayout();
    CBPBox* CreateTopBar();
    // Builds (or rebuilds, for a new language) the main menu; an old menu is released later.
    void CreateMainMenu();
    CBPMenu* MainMenu() const { return m_mainMenu; }
    void SetTitleButtonEnabled(int button, bool enabled);
    void SetTitleButtonVisible(int button, bool visible);
    void ResizeWindow(const QSize& size);
    void LoadUserRateLibrary();
    // The statistics library's user id, else a fresh GUID text, else empty.
    QString GetUserId() const;
    void WritePeLanguage();
    // Writes the language into <installFolder>/VEREROV/<bits>/software.reg; false when the
    // name is not plain letters, the folder is missing (never created) or the write failed.
    static bool WritePeLanguageFile(const QString& installFolder, const QString& language, const QString& bits);
    // The installation folder for a program file: the parent of its folder when that folder
    // is named "bin", else empty.
    static QString PeInstallFolderOf(const QString& programFile);

    CDiskOperationFrame* DiskOperationFrame() const { return m_diskOperationFrame; }
    CPendingOperationFrame* PendingOperationFrame() const { return m_pendingFrame; }
    CToolsBarFrame* ToolsBarFrame() const { return m_toolsBar; }
    CBPBox* ContentBox() const { return m_contentBox; }
    CBPBox* HeaderBox() const { return m_headerBox; }

    // ---- Device-model listeners, view refresh, device-change prompt ----
    // Registers the select listener, then the update listener, with the device-model module.
    void RegisterModelListeners(IDeviceManagerModule* module);
    bool OnDeviceManagerSelect(IManager* model);
    bool OnDeviceManagerUpdate(IManager* model);
    // Test seam: the next model update counts as the run's first again.
    static void ResetFirstUpdateForTests();
    void SendDiskInfoStats(IManager* model);
    void SendPartitionInfoStats(IManager* model);
    void StartDeviceNotify();
    static bool OnDevNotify(int eventType, void* user);
    void SuspendDevNotify(bool suspend);
    DevNotifyProc::CDevNotifyManager* DevNotifyManager() const { return m_devNotify; }
    bool IsDeviceChanged();
    QTimer* NotifyTimer() const { return m_notifyTimer; }
    bool ShowMainWindow();
    void StartUpdateCheck();
    void StopUpdateCheck();
    bool CheckNewDiskGuide();
    void ShowStartupWarnings();
    void UpdateNewDiskList();
    // After the new-disk guide showed disks (they are no longer new): the notice counts the rest.
    void RefreshNewDiskNotice();
    bool HasDiskCountChanged();
    int FirstDiskCount() const { return m_firstDiskCount; }

    // ---- Actions ----
    void PopupUserRateWnd();
    void Retranslate();
    void RunMigrateOS();
    void RunClone();
    void RunPartitionRecovery();
    void RunReportTool();
    void RunDriverAdder();
    void RunShellCommand();
    void OpenContactUrl(int id);
    void OpenTechSupport();
    void ShowFollowUs();
    // The settings window; after a language change the window follows the new language.
    void ShowSettings();

    // Test seam: how programs are started (absolute path, arguments); empty restores the
    // detached start.
    using ProgramStarter = std::function<bool(const QString& program, const QStringList& arguments)>;
    static void SetProgramStarterForTests(ProgramStarter starter);

    // ---- Companion tools ----
    void InitToolTable();
    const QMap<int, AdvertisedToolInfo>& ToolTable() const { return m_toolTable; }
    void LaunchOrInstallTool(int id);
    bool LaunchInstalledTool(int id);
    bool GetToolInstallPath(int id, QString& path);
    bool OpenToolWebPage(int id);
    bool ShowInstallPrompt(QWidget* parent, const AdvertisedToolInfo& info);
    void StartDownloadThread(int id);
    int PopToolQueue();
    void RemoveQueuedTool(int id);
    int FindToolIdByName(const QString& name);
    CToolsMenuItem* GetToolMenuItem(int id);
    CToolsMenuItem* FindToolMenuItemByName(const QString& name);
    void StopDownloadThread();
    void WriteWindowHandleFile();

    // ---- Virtuals ----
    void CloseWindow(bool confirm) override;
    bool TitleButtonHook(int button) override;
    virtual void RefreshWindow();
    virtual bool ShowWindow();
    virtual void ShowHelp();
    // Main-menu ids 0, 1 and 3 of a mode-0 window; nothing here.
    virtual void OnSheetMenuAction(int id);

signals:
    void sigUpdateWindow(IManager* model);
    void sigRefreshWindow();

public slots:
    void slotUpdateWindow(IManager* model);
    void slotMainActionClicked(QAction* action);
    void slotBtnClick(int id);
    void slotNotifyTimeOut();
    void slotRefreshWindow();
    void slotShowNewVersionDlg(QString current, QString latest, QString link);
    void slotCopyClicked(const QString& text);
    void ShowNewDiskGuid();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;

private:
    struct ListenerGuard;
    void ConnectUpdateSignals();
    void ClearPendingMarks();
    // After a language change: every tool still queued shows "waiting" again.
    void ResetWaitingTools();
    void DisarmListeners();
    void HandOverDevNotify();
    void OpenLinkOrOfferCopy(const QString& link, bool offerCopy);
    static bool StartProgram(const QString& program, const QStringList& arguments);

    CBPBox* m_contentBox = nullptr;
    CBPBox* m_headerBox = nullptr;
    CPendingOperationFrame* m_pendingFrame = nullptr;
    CToolsBarFrame* m_toolsBar = nullptr;
    CDiskOperationFrame* m_diskOperationFrame = nullptr;
    CBPMenu* m_mainMenu = nullptr;
    CCheckVerThread* m_checkVerThread = nullptr;
    CDownloadInstallThread* m_downloadThread = nullptr;
    bool m_deviceChanged = false;
    bool m_mode = false;
    CNamedMutex m_flagMutex;
    QTimer* m_notifyTimer = nullptr;
    DevNotifyProc::CDevNotifyManager* m_devNotify = nullptr;
    QVector<int> m_toolQueue;
    QMutex m_toolQueueMutex;
    QMap<int, AdvertisedToolInfo> m_toolTable;
    int m_firstDiskCount = 0;
    QLibrary* m_rateLibrary = nullptr;
    // The rating library's entry points: texts are zero-terminated UTF-16.
    using VkInitializeFn = int (*)(const char16_t* folder, const char16_t* userId, const char16_t* variant);
    using VkShowWindowFn = int (*)(quintptr window, const char16_t* product, const char16_t* language, int mode);
    using VkUnInitializeFn = void (*)();
    using VkUpdateVersionFn = int (*)(const char16_t* variant);
    VkInitializeFn m_vkInitialize = nullptr;
    VkShowWindowFn m_vkShowWindow = nullptr;
    VkUnInitializeFn m_vkUnInitialize = nullptr;
    VkUpdateVersionFn m_vkUpdateVersion = nullptr;
    CMomPtr<IManager> m_shownModel;            // the model last handed on to the frames
    ListenerGuard* m_listenerGuard = nullptr;  // not owned: the model's callbacks keep it
    bool m_askingReload = false;               // the reload question is open
};

// Text conversions shared by the window's concerns. Wide buffers hold UTF-16 units.
namespace mainwin {
// Writes at most size - 1 units of text into buffer, no terminator; answers the count.
int QStringToWcharBuffer(const QString& text, char16_t* buffer, int size);
QString StdStringToQString(const std::string& text);
int StdStringToWcharBuffer(const std::string& text, char16_t* buffer, int size);
QString WStringToQString(const std::u16string& text);
std::u16string QStringToWString(const QString& text);
}  // namespace mainwin
