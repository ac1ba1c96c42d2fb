/*
 * Works through the window's tool queue one tool at a time, on a worker thread that polls instead
 * of running an event loop. Each pass waits while a downloader runs, then asks for the head of the
 * queue and either starts a downloader for a new id or gives the window time to drop the old one.
 * One mutex guards the window pointer and another the current process id, while the stop flag and
 * tool id are atomic. Stop() clears the window pointer for good, so a stopped object cannot be
 * started again to any effect.
 */
#include "shell/toolsbar/download/CDownloadInstallThread.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutexLocker>

#include <string>

#include "CUIPublic.h"
#include "HubFunctions.h"
#include "Util.h"
#include "shell/mainwin/CMainWin.h"
#include "shell/toolsbar/download/DownloaderParams.h"
#include "shell/toolsbar/download/ProcessScan.h"
#include "shell/toolsbar/download/ToolMessage.h"
#include "shell/toolsbar/download/ToolPaths.h"

namespace {

constexpr int kDefaultPassMs = 1000;
constexpr int kDefaultGraceMs = 2000;
constexpr int kSliceMs = 50;
std::atomic<int> g_passMs{kDefaultPassMs};
std::atomic<int> g_graceMs{kDefaultGraceMs};

}  // namespace

CDownloadInstallThread::CDownloadInstallThread(CMainWin* owner) : QThread(nullptr), m_owner(owner) {
    qRegisterMetaType<QProcess::ProcessState>("QProcess::ProcessState");
    qRegisterMetaType<QProcess::ExitStatus>("QProcess::ExitStatus");
}

CDownloadInstallThread::~CDownloadInstallThread() { Stop(); }

void CDownloadInstallThread::SetTimingForTests(int passMs, int graceMs) {
    g_passMs = passMs > 0 ? passMs : kDefaultPassMs;
    g_graceMs = graceMs > 0 ? graceMs : kDefaultGraceMs;
}

QString CDownloadInstallThread::DownloaderPath() {
    return Util::getResFullPath(QStringLiteral("%1/%2").arg(QLatin1String(toolpaths::kDownloaderFolder),
                                                            QLatin1String(toolpaths::kDownloaderProgram)));
}

bool CDownloadInstallThread::IsCurrentDownloader(qint64 pid) const {
    QMutexLocker hold(&m_pidLock);
    // 0 stands for no downloader, so a pid of 0 must not match an unset m_pid.
    return pid > 0 && pid == m_pid;
}

void CDownloadInstallThread::SetCurrentPid(qint64 pid) {
    QMutexLocker hold(&m_pidLock);
    m_pid = pid;
}

bool CDownloadInstallThread::Stop(unsigned long timeoutMs) {
    // The flag goes first so that waits break off; taking the lock then lets a queue read in
    // progress finish before the window pointer is cleared.
    m_stop = true;
    {
        QMutexLocker hold(&m_ownerLock);
        m_owner = nullptr;
    }
    return !isRunning() || wait(timeoutMs);
}

int CDownloadInstallThread::PopQueue() {
    // Holding the lock during the call keeps Stop() from detaching the window halfway. The id must
    // stay queued after the read, since run() recognises an unfinished tool by seeing the same id
    // again.
    QMutexLocker hold(&m_ownerLock);
    return m_owner ? m_owner->PopToolQueue() : -1;
}

void CDownloadInstallThread::slotProcessFinished(int exitCode, QProcess::ExitStatus exitStatus) {
    qDebug().noquote() << "slotProcessFinished: exitCode=" << exitCode << " status=" << exitStatus;
}

void CDownloadInstallThread::slotProcessStateChanged(QProcess::ProcessState state) {
    qDebug().noquote() << "slotProcessStateChanged: " << state;
}

void CDownloadInstallThread::run() {
    {
        QMutexLocker hold(&m_ownerLock);
        if (!m_owner) return;
    }
    qDebug("CDownloadInstallThread run enter.");
    const QString downloader = DownloaderPath();
    std::unique_ptr<QProcess> process;
    QElapsedTimer endedFor;  // since the current tool's downloader ended (or never started)
    bool abandoned = false;
    while (!m_stop) {
        const bool ours = process && process->state() != QProcess::NotRunning;
        if (ours || toolproc::IsProgramRunning(downloader)) {
            Pause(process.get());
            continue;
        }
        const int id = PopQueue();
        if (id < 0) break;
        if (id == m_processing) {
            // Its downloader has ended, but the tool is still queued.
            if (!endedFor.isValid()) endedFor.start();
            // With the default times the clock starts on the first pass at 0 ms, and the signal
            // goes out on the third, once 2000 ms have gone by. The flag keeps it to one signal
            // per tool.
            if (!abandoned && endedFor.elapsed() >= g_graceMs) {
                abandoned = true;
                emit sigToolAbandoned(id, toolmsg::kToolNoFinalMessage);
            }
            Pause(nullptr);
            continue;
        }
        m_processing = id;
        endedFor.invalidate();
        abandoned = false;
        // The earlier pid is withdrawn before its process object goes, so messages from that
        // downloader no longer match.
        SetCurrentPid(0);
        process.reset();
        const int reason = StartDownloader(id, process);
        if (reason != 0) {
            abandoned = true;
            emit sigToolAbandoned(id, reason);
        }
    }
    // A process can still be alive here when Stop() interrupted the loop. It is ended and
    // destroyed on this thread, because a QProcess belongs to the thread that made it.
    if (process && process->state() != QProcess::NotRunning) EndProcess(process.get());
    process.reset();
    SetCurrentPid(0);
    m_processing = -1;
    qDebug("CDownloadInstallThread run leave.");
}

int CDownloadInstallThread::StartDownloader(int id, std::unique_ptr<QProcess>& process) {
    const std::map<int, ToolsAppInfo> tools = CUIPublic::GetToolsApps();
    const auto tool = tools.find(id);
    if (tool == tools.end()) {
        qDebug("CDownloadInstallThread: tool %d has no catalogue entry.", id);
        return toolmsg::kToolNoCatalogueEntry;
    }
    std::string language;
    if (ReadUiLanguage(language) != 0 || language.empty()) language = "English";
    const QString parameters = toolparams::BuildParameterText(tool->second.name, QString::fromStdString(language),
                                                              CUIPublic::GetProductName(true));
    if (parameters.isEmpty()) {
        qDebug("CDownloadInstallThread: a parameter of tool %d is not safe; nothing started.", id);
        return toolmsg::kToolUnsafeParameter;
    }
    const QString program = DownloaderPath();
    qDebug().noquote() << "qsFullPath: " << program << parameters;
    if (!QFileInfo(program).isExecutable()) {
        qDebug().noquote() << "CDownloadInstallThread: no downloader at" << program;
        return toolmsg::kToolNotStarted;
    }
    process = std::make_unique<QProcess>();
    process->setWorkingDirectory(QFileInfo(program).absolutePath());
    // Discarding the output leaves no pipe that this thread would have to drain.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // This object lives in the thread that created it, so a default connection would queue the
    // calls there; direct ones run on the worker.
    connect(process.get(), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &CDownloadInstallThread::slotProcessFinished, Qt::DirectConnection);
    connect(process.get(), &QProcess::stateChanged, this, &CDownloadInstallThread::slotProcessStateChanged,
            Qt::DirectConnection);
    {
        // The window checks a sender against this id; it waits here until the id is known.
        QMutexLocker hold(&m_pidLock);
        // The braces make a one-element list, so spaces in the text do not split it into several
        // arguments. The lock is released before the wait below, which can take 30 seconds.
        process->start(program, {parameters});
        m_pid = process->processId();
    }
    if (!process->waitForStarted(30000)) {
        qDebug().noquote() << "CDownloadInstallThread: the downloader did not start:" << process->errorString();
        SetCurrentPid(0);
        return toolmsg::kToolNotStarted;
    }
    return 0;
}

void CDownloadInstallThread::Pause(QProcess* process) {
    QElapsedTimer timer;
    timer.start();
    while (!m_stop && timer.elapsed() < g_passMs) {
        // With no event loop, waitForFinished is what lets QProcess notice the exit and update its
        // state. A pass of 1000 ms takes about 20 slices, with the stop flag checked before each.
        if (process && process->state() != QProcess::NotRunning) {
            process->waitForFinished(kSliceMs);
        } else {
            msleep(kSliceMs);
        }
    }
}

// Can hold the worker for about 4000 ms: 3000 after terminate and 1000 after kill.
void CDownloadInstallThread::EndProcess(QProcess* process) {
    process->terminate();
    if (process->waitForFinished(3000)) return;
    process->kill();
    process->waitForFinished(1000);
}
