// Program entry of the partition manager's front end: prepares the process, runs the
// environment checks, hands over to the main-window runner and tears everything down.
#include <QApplication>
#include <QFile>
#include <QTimer>

#include <exception>
#include <string>

#include "CUIPublic.h"
#include "DiskAutoPlay.h"
#include "HubFunctions.h"
#include "LogWriter.h"
#include "MainModule.h"
#include "WinPeLetters.h"
#include "dialogs/region/MainLandUpdateThread.h"
#include "dialogs/stats/UsageEvents.h"
#include "shell/basewin/DisplayScale.h"
#include "shell/devnotify/CDevNotifyManager.h"
#include "shell/mainwin/RunMainWindow.h"
#include "shell/startup/checks/StartupChecks.h"
#include "shell/startup/crash/CExceptionHandler.h"
#include "shell/startup/process/CQuitSignal.h"
#include "shell/startup/process/CSwitchConfigDownload.h"
#include "shell/startup/process/CloneClient.h"
#include "shell/startup/process/ProcessHelpers.h"
#include "shell/startup/process/SystemShutdownRequest.h"

namespace {

// How long the end of the run waits for the switch-configuration download.
constexpr int kSwitchDownloadWaitMs = 5000;

void LogBanner() {
    const std::string rule(51, '=');
    CLogWriter::Log("%s", rule.c_str());
    CLogWriter::Log("Version: %s", CUIPublic::GetProductName(true).toLocal8Bit().constData());
    CLogWriter::Log("BuildDate: %s", __DATE__);
    CLogWriter::CurrentDate();
    CLogWriter::AppPath();
    CLogWriter::OSPath();
    CLogWriter::OSVersionInfo();
    CLogWriter::MemoryInfo();
    CLogWriter::Log("%s", rule.c_str());
}

// Under a test display the program can be asked to end by itself (DW_QUIT_AFTER_MS) once
// its window is shown, so that no start-up loop is cut short.
void ArmQuitTimer(QApplication* app) {
    const QByteArray quitAfter = qgetenv("DW_QUIT_AFTER_MS");
    if (!quitAfter.isEmpty()) QTimer::singleShot(quitAfter.toInt(), app, &CQuitSignal::QuitWhenMainWindowShown);
}

}  // namespace

int main(int argc, char** argv) {
    CLogWriter::Log("Main enter.");
    TraceLog("[KSV]now running...");
    g_ExceptionHandler.Install();
    DisableFma3InNewerRuntime();
    SetAppCurrentDir();
    const int scale = GetDisplayScaleFactor();
    if (scale > 1) qputenv("QT_SCALE_FACTOR", QByteArray::number(scale));

    QApplication app(argc, argv);
    CQuitSignal::Install(&app);
    GetModule(nullptr);
    LoadStyleSheet(&app);

    const bool winPE = IsWinPE() != 0;
    if (!winPE) {
        CSwitchConfigDownload::Start();
        StartMainLandUpdate();
    }

    CUIPublic::GetInstance();
    SendStatInfo(QStringLiteral("Home"), QStringLiteral("Info_Start"));
    CUIPublic::SetApplicationLanguage(&app);
    CExceptionHandler::RefreshProductTexts();

    if (winPE) {
        const uint32_t restored = RestoreWindowsPeDriveLetters();
        CLogWriter::Log("Windows PE: drive letters of the installed Windows restored (load result 0x%08X)", restored);
        SetAppCurrentDir();
    }
    LogBanner();

    int ret = 255;
    bool cloneClient = false;
    try {
        if (RunEnvironmentChecks()) {
            // Only the instance that runs touches what a running instance owns: its Qt debug
            // log, the clone service client and the autoplay value.
            if (CUIPublic::IsSaveUiDebugInfo()) {
                QFile::remove(QStringLiteral("UIDebugInfo.log"));
                qInstallMessageHandler(&UiDebugInfoMessageHandler);
            }
            QString appDir;
            GetAppDir(appDir);
            CloneClientSetServerPath(QStringToWString(appDir + QStringLiteral("/../DC/bin")));
            CloneClientCreateServer();
            cloneClient = true;
            DiskAutoPlay::RestoreAfterCrash();
            InstallSystemShutdownHook();

            StartServiceByName("KSVNTDRV");
            ArmQuitTimer(&app);
            ret = RunMainWindow(&app);
            // The window is gone; its device-change monitor ends before the services do.
            DevNotifyProc::CDevNotifyManager::GetInstance()->StopMonitor();
            FlushStatCache();
        }
    } catch (const std::exception& e) {
        CLogWriter::Log("Main: start-up failed (%s) at %s:%d", e.what(), __FILE__, __LINE__);
    }

    CSwitchConfigDownload::Finish(kSwitchDownloadWaitMs);
    StopMainLandUpdate();
    if (cloneClient) CloneClientCloseServer();
    CUIPublic::Cleanup();
    CLogWriter::Log("Main leave.(ret=%d)", ret);
    return ret;
}
