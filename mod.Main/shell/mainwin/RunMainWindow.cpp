// The main-window runner.
#include "shell/mainwin/RunMainWindow.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>

#include <algorithm>

#include <sys/syscall.h>
#include <unistd.h>

#include "CBPIniParser.h"
#include "CUIPublic.h"
#include "CVKCloneMgr.h"
#include "LdmModel.h"
#include "LogWriter.h"
#include "Module.h"
#include "dialogs/clone/CWinPEWizardSheet.h"
#include "dialogs/fscheck/CCheckFileSystemDlg.h"
#include "shell/mainwin/CMainWin.h"
#include "shell/startup/process/ProcessHelpers.h"
#include "shell/startup/splash/SplashRun.h"

namespace {

// The dynamic-disk manager of module "LdmManager"; `out` stays empty without one.
void GetLdmManager(CMomPtr<ILdmManager>& out) {
    // A null module skips InterfaceCast, and a failed cast skips the request, so the caller gets
    // an empty pointer and leaves out its dynamic-disk steps.
    IObject* module = GetModuleInterface("LdmManager");
    if (auto* ldm = module ? InterfaceCast<ILdmManagerModule>(module) : nullptr) ldm->GetLdmManager(out);
}

}  // namespace

bool HasWinPECloneTask(bool& isDiskCopy) {
    // Cleared before the early returns, so the caller reads a defined value even when the answer
    // is false.
    isDiskCopy = false;
    const unsigned language = static_cast<unsigned>(CUIPublic::GetCloneLanguageCode());
    CVKCloneMgr* manager = CVKCloneMgr::GetVKCloneMgrInst();
    if (!manager) return false;
    manager->SetLanguageCode(language);
    if (!IsWinPE()) return false;
    const bool saved = manager->GetSavedCloneParameter(isDiskCopy);
    CLogWriter::Log("CVKCloneMgr::GetSavedCloneParameter() ret: %d", saved ? 1 : 0);
    return saved;
}

bool LoadMainWndSize(QSize& size, const QSize& available) {
    const QString key = IsWinPE() ? QStringLiteral("MainWndSizePE") : QStringLiteral("MainWndSize");
    {
        // The lock covers both fetching the ini object and reading from it, and the inner block
        // releases it before the screen is queried.
        std::lock_guard<std::recursive_mutex> guard(CUIPublic::ConfigLock());
        CBPIniParser* config = CUIPublic::GetConfigIni();
        // This exit comes before the minimum is applied, so size stays exactly as the caller
        // passed it.
        if (!config) return false;
        config->GetSize(key, size, QStringLiteral("Public"), QString());
    }
    // expandedTo takes the larger value of each dimension separately: a saved 1000 x 900 becomes
    // 1200 x 900.
    size = size.expandedTo(QSize(1200, 850));
    QSize area = available;
    // The default argument QSize() is invalid (-1 x -1), which is what selects the primary screen
    // here.
    if (!area.isValid()) {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return false;
        area = screen->availableGeometry().size();
    }
    // One dimension that reaches the area is enough to maximise. On an area of 1366 x 768 the
    // minimum 1200 x 850 is too tall, so size becomes 1366 x 768 and the answer is true.
    if (size.width() < area.width() && size.height() < area.height()) return false;
    size = area;
    return true;
}

QPoint CentredWindowPos(const QSize& window, int captionHeight, const QSize& available) {
    // With a 1200 x 850 window, a caption of 40 and an area of 1920 x 1040 this gives (360, 75). A
    // window of 1920 x 1040 would give y = -20, which is raised to 0.
    return QPoint(std::max(0, (available.width() - window.width()) / 2),
                  std::max(0, (available.height() - (window.height() + captionHeight)) / 2));
}

void StartPromoPopup(QWidget* parent) {
    if (IsWinPE()) return;
    QString folder;
    GetAppDir(folder);
    const QString program = folder + QStringLiteral("/PromoPopup");
    // Without the program nothing would start: spare the start-up a process launch.
    if (!QFileInfo(program).isExecutable()) return;
    // The parent owns the process object, and destroying a QProcess kills a child that is still
    // running, so the pop-up does not outlive the window.
    auto* process = new QProcess(parent);
    // Nobody reads the child's output: it must never block on a full pipe.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(program, {QStringLiteral("KSV")}, QIODevice::ReadWrite);
}

int RunMainWindow(QApplication* app) {
    // Stays the result unless the event loop runs and replaces it.
    int ret = 255;
    TagCopyDiskParam diskTask;
    TagCopyPartitionParam partitionTask;
    // Both parameter blocks are initialised before any branch, because the exits below free
    // diskTask whether or not a task was loaded into it.
    InitCopyDiskOperationParam(diskTask);
    InitCopyPartitionOperationParam(partitionTask);
    CCheckFileSystemDlg::InstallAsHubRunner();

    bool isDiskCopy = false;
    bool maximise = false;
    CMainWin* window = nullptr;
    if (HasWinPECloneTask(isDiskCopy)) {
        CLogWriter::Log("Has WinPECloneTask: bIsDiskCopy=%d", isDiskCopy ? 1 : 0);
        auto* sheet = new CWinPEWizardSheet();
        // The window is registered before the splash runs, so start-up code that asks CUIPublic
        // for the main window already finds it.
        CUIPublic::SetMainWindow(sheet);
        ShowSplashDlg();
        sheet->setFixedSize(800, 600);
        // The task's items are looked up in the device model the splash has just built.
        CVKCloneMgr* manager = CVKCloneMgr::GetVKCloneMgrInst();
        bool found = false;
        // isDiskCopy decides which block is filled; the other keeps its initial state, and the
        // sheet receives both.
        if (manager && isDiskCopy) {
            found = manager->GetSavedDiskCloneParameter(diskTask.migrateOS, diskTask.sourceDisk, diskTask.targetDisk,
                                                        diskTask.param);
        } else if (manager) {
            found = manager->GetSavedPartCloneParameter(partitionTask.sourcePartition, partitionTask.targetPartition,
                                                        partitionTask.param);
        }
        if (!found) {
            if (manager) {
                CUIPublic::ShowMessage(3,
                                       QCoreApplication::translate("CWinPEWizardSheet",
                                                                   "The operating disk or partition cannot be found. "
                                                                   "Please check the disk or partition and then try "
                                                                   "again."),
                                       sheet, QString(), 4, QString());
                manager->PostProc();
            }
            // The registration is cleared before the sheet is deleted, so CUIPublic does not hand
            // out a dangling pointer. The message box above must come earlier still, since the
            // sheet is its parent.
            CUIPublic::SetMainWindow(nullptr);
            delete sheet;
            FreeCopyDiskOperationParam(diskTask);
            return 255;
        }
        // The sheet is given the addresses of locals. They stay valid for its whole life, because
        // the window is deleted before this function returns.
        sheet->SetCloneTask(&diskTask, &partitionTask);
        window = sheet;
    } else {
        window = new CMainWin(1);
        QSize size(1200, 850);
        // The size set above is the fallback when nothing is saved. The maximise answer is kept
        // for later, because the window is not shown yet.
        maximise = LoadMainWndSize(size);
        window->resize(size);
        CUIPublic::SetMainWindow(window);
        ShowSplashDlg();
    }

    StartPromoPopup(window);
    CMomPtr<ILdmManager> ldm;
    GetLdmManager(ldm);
    // The module is told the kernel's thread id of the calling thread, which is the GUI thread,
    // and not a Qt or pthread handle.
    if (ldm) ldm->SetUiThreadId(static_cast<unsigned long>(syscall(SYS_gettid)));

    if (QScreen* screen = QGuiApplication::primaryScreen())
        window->move(CentredWindowPos(window->size(), window->GetCaptionHeight(), screen->availableGeometry().size()));
    if (window->ShowMainWindow()) {
        // Maximising follows a successful show; the window already has the area's size from the
        // resize above.
        if (maximise) window->showMaximized();
        ret = app->exec();
        CUIPublic::ResetUrlSection();
    }
    // The dynamic-disk module stops before the window goes, also when it was never shown.
    if (ldm) ldm->Stop();
    ldm.Assign(nullptr);
    // Same order as on the failure path: unregister first, then delete, and free the task data
    // after the window that was given it.
    CUIPublic::SetMainWindow(nullptr);
    delete window;
    FreeCopyDiskOperationParam(diskTask);
    return ret;
}
