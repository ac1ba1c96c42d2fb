// CMainWin: the advertised companion tools, their install queue, the download thread, the
// downloader's message channel and its progress messages.
//
// Decided here:
//  - the downloader's messages arrive through CToolMessageServer, made (once) when the handle
//    file is written; it accepts only the downloader the download thread started and hands
//    each message to nativeEvent as a copy-data message;
//  - an installed tool is started only from an absolute, existing executable path inside the
//    programs folder ("ProgramsFolder" of group "Downloader", by default "../programs");
//    one that cannot be started counts as not installed, so the install prompt is offered;
//  - a tool installed by the downloader that then cannot be started shows the failure image;
//  - a final message for a catalogue tool that has no menu entry still takes it off the
//    queue, reports it and starts it (only the entry's display is missing);
//  - a tool's web page opens only when it is an http or https link;
//  - when the download thread ends while a tool is still queued (it had just looked at an
//    empty queue), it is started again.
#include "shell/mainwin/CMainWin.h"

#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMutexLocker>
#include <QPixmap>
#include <QPointer>
#include <QSpacerItem>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

#include <cerrno>

#include <platform/WinRegistry.h>

#include "CBPIniParser.h"
#include "CMsgBox.h"
#include "CUIPublic.h"
#include "HubFunctions.h"
#include "LogWriter.h"
#include "Util.h"
#include "dialogs/stats/UsageEvents.h"
#include "shell/common/UrlOpener.h"
#include "shell/toolsbar/CToolsBarFrame.h"
#include "shell/toolsbar/CToolsMenuItem.h"
#include "shell/toolsbar/download/CDownloadInstallThread.h"
#include "shell/toolsbar/download/CToolMessageServer.h"
#include "shell/toolsbar/download/ToolMessage.h"
#include "shell/toolsbar/download/ToolPaths.h"

namespace {

// The usage-event source of a tool id.
QString SourceOf(int id) {
    // Ids 4 to 8 are the ones InitToolTable fills in. A tool added there needs a case here too, or
    // its usage events carry an empty source.
    switch (id) {
    case 4:
        return QStringLiteral("Home_ClickBrightbox");
    case 5:
        return QStringLiteral("Home_ClickFMW");
    case 6:
        return QStringLiteral("Home_ClickKPB");
    case 7:
        return QStringLiteral("Home_ClickKPM");
    case 8:
        return QStringLiteral("Home_ClickCarry");
    default:
        return QString();
    }
}

// The setting is looked up at every call, not cached here. A value made of blanks counts as
// missing and gives the default folder.
QString ProgramsFolder() {
    QString folder;
    {
        // The guard lives only in this block, so the configuration lock is already released when
        // the path is resolved below. The mutex is recursive, so a caller that already holds it
        // does not block itself.
        std::lock_guard<std::recursive_mutex> guard(CUIPublic::ConfigLock());
        if (CBPIniParser* config = CUIPublic::GetConfigIni())
            folder = config->GetString(QStringLiteral("ProgramsFolder"), QLatin1String(toolpaths::kSettingsGroup),
                                       QString());
    }
    if (folder.trimmed().isEmpty()) folder = QLatin1String(toolpaths::kDefaultProgramsFolder);
    return Util::getResFullPath(folder.trimmed());
}

// What the failure image of a tool's entry says: the general sentence and why.
QString ToolFailureText(int value) {
    // ReportToolResult builds this text for value 0 as well, where it is passed along with a
    // failure flag of false; the wording is meant only for values other than 0.
    QString reason;
    switch (value) {
    case toolmsg::kToolBadParameters:
    case toolmsg::kToolUnsafeParameter:
        reason = CMainWin::tr("The download was refused because its settings are not valid.");
        break;
    case toolmsg::kToolNoManifest:
        reason = CMainWin::tr("No download list is configured, or it could not be read.");
        break;
    case toolmsg::kToolNotInManifest:
    case toolmsg::kToolNoCatalogueEntry:
        reason = CMainWin::tr("The download list does not offer this program.");
        break;
    case toolmsg::kToolHashMismatch:
        reason = CMainWin::tr("The downloaded installer did not match its checksum and was deleted.");
        break;
    case toolmsg::kToolDownloadFailed:
        reason = CMainWin::tr("The installer could not be downloaded. Check the network connection.");
        break;
    case toolmsg::kToolInstallFailed:
        reason = CMainWin::tr("The installer did not finish.");
        break;
    case toolmsg::kToolRegistryFailed:
        reason = CMainWin::tr("The program could not be registered as installed.");
        break;
    case toolmsg::kToolNoFinalMessage:
        reason = CMainWin::tr("The downloader ended without reporting a result.");
        break;
    case toolmsg::kToolNotStarted:
        reason = CMainWin::tr("The downloader could not be started.");
        break;
    default:
        // The raw number goes into the text, so a code that has no case above can still be told
        // apart when a user quotes it.
        reason = CMainWin::tr("The downloader reported error %1.").arg(value);
        break;
    }
    return CMainWin::tr("Program is not successfully installed. Please try again.") + QLatin1Char('\n') + reason;
}

// What a final message (or a tool dropped from the queue) leads to: the usage event, the
// entry's final status and, on success, the tool started.
void ReportToolResult(CMainWin& window, int id, int value) {
    // Both callers, nativeEvent and the sigToolAbandoned handler, take the tool off the queue
    // before they come here. Value 0 means success and any other value is a failure code, which
    // also becomes the event's reason.
    SendStatInfoMap(QStringLiteral("Home"), QStringLiteral("Result_Install"),
                    {{QStringLiteral("Result"), value != 0 ? QStringLiteral("Fail") : QStringLiteral("Success")},
                     {QStringLiteral("Reason"), QStringLiteral("%1").arg(value)}},
                    SourceOf(id));
    CToolsMenuItem* item = window.GetToolMenuItem(id);
    // The entry gets its final state before the start is tried. If the start then fails, the
    // second SetFinished call below turns the success into a failure.
    if (item) item->SetFinished(value != 0, ToolFailureText(value));
    if (value != 0 || id < 0) return;
    // This is also true when the "Pelix" branch of LaunchInstalledTool took over with the web
    // page, so in that case the entry keeps its success state.
    if (window.LaunchInstalledTool(id)) return;
    CLogWriter::Log("CMainWin: companion tool %d was installed but could not be started.", id);
    if (item) item->SetFinished(true, CMainWin::tr("The program was installed but could not be started."));
}

}  // namespace

void CMainWin::InitToolTable() {
    struct Row {
        int id;
        const char* name;
        const char* logo;
        const char* question;
        const char* description;
    };
    // The table is static and set up once, so it holds only the marked source strings. The tr()
    // calls in the loop translate them, which gives the texts in the language that is active when
    // InitToolTable runs.
    static const Row kRows[] = {
        {4, "Varnok Brightbox", "../res/logocolour_brightbox.png", QT_TR_NOOP("Install Varnok Brightbox Now?"),
         QT_TR_NOOP("Utilities that solve common computer problems and make your computer run faster.")},
        {5, "Varnok Filemend Wizard", "../res/logocolour_FMW.png", QT_TR_NOOP("Install Varnok Filemend Wizard Now?"),
         QT_TR_NOOP("Recovers files lost to deletion, formatting or a RAW file system.")},
        {6, "Varnok Keepsafe Backup", "../res/logocolour_KPB.png", QT_TR_NOOP("Install Varnok Keepsafe Backup Now?"),
         QT_TR_NOOP("Backs up your files and restores them whenever you need them.")},
        {7, "Varnok Keepsafe Mover", "../res/logocolour_kpm.png", QT_TR_NOOP("Install Varnok Keepsafe Mover Now?"),
         QT_TR_NOOP("Moves data, applications and accounts from one computer to another.")},
        {8, "Varnok Phonecarry", "../res/logocolour_PY.png", QT_TR_NOOP("Install Varnok Phonecarry Now?"),
         QT_TR_NOOP("Moves photos, contacts, messages and other data between phones.")},
    };
    // Clearing first lets the method be called again to rebuild all rows, for instance with other
    // translations.
    m_toolTable.clear();
    for (const Row& row : kRows) {
        AdvertisedToolInfo info;
        info.id = row.id;
        info.name = QString::fromLatin1(row.name);
        info.logo = Util::getResFullPath(QString::fromLatin1(row.logo));
        info.title = tr("Install Advanced Utility");
        info.question = tr(row.question);
        info.description = tr(row.description);
        m_toolTable.insert(row.id, info);
    }
}

// Tries to start the tool and offers the installation only if that fails. An id without a row in
// m_toolTable, or one that is already queued or in work, ends here without a prompt.
void CMainWin::LaunchOrInstallTool(int id) {
    if (LaunchInstalledTool(id)) return;
    const auto row = m_toolTable.constFind(id);
    if (row == m_toolTable.constEnd()) return;
    {
        // The lock covers only the lookup. ShowInstallPrompt below waits for the user, and
        // everything else that needs the queue would have to wait with it.
        QMutexLocker hold(&m_toolQueueMutex);
        if (m_toolQueue.contains(id)) return;
    }
    // The queue alone is not enough: nativeEvent removes a tool at its final message, and the
    // thread may still be busy with it at that moment.
    if (m_downloadThread && m_downloadThread->ProcessingId() == id) return;
    if (!ShowInstallPrompt(this, row.value())) return;
    if (m_toolsBar) m_toolsBar->PopupToolsMenu();
    {
        // The id has to be in the queue before the thread is started, since a thread that finds
        // the queue empty ends again.
        QMutexLocker hold(&m_toolQueueMutex);
        m_toolQueue.append(id);
    }
    StartDownloadThread(id);
}

// True means the click is dealt with and the caller must not offer an installation. That covers a
// started program and, under the "Pelix" tag, the web page branch.
bool CMainWin::LaunchInstalledTool(int id) {
    QString path;
    if (GetToolInstallPath(id, path)) {
        // The path comes from the registry, so it is held against the programs folder before
        // anything is run. A refused path is logged and then treated like a tool that is not
        // installed.
        if (!toolpaths::IsStartableTool(path, ProgramsFolder())) {
            CLogWriter::Log("CMainWin: companion tool %d not started: %s is not a program of the programs folder.", id,
                            path.toLocal8Bit().constData());
        } else if (StartProgram(path, {})) {
            return true;
        } else {
            CLogWriter::Log("CMainWin: companion tool %d could not be started from %s.", id,
                            path.toLocal8Bit().constData());
        }
    }
    // OpenToolWebPage returns true in every case, so under this tag LaunchOrInstallTool never
    // reaches its install prompt.
    if (IsOemTag("Pelix", false)) return OpenToolWebPage(id);
    return false;
}

// Takes the executable from the DisplayIcon value of the tool's uninstall key. The result is only
// a candidate: whether the file exists and may be started is checked by LaunchInstalledTool. Use
// path only when true is returned, because it may have been overwritten on failure too.
bool CMainWin::GetToolInstallPath(int id, QString& path) {
    const std::map<int, ToolsAppInfo> tools = CUIPublic::GetToolsApps();
    const auto tool = tools.find(id);
    if (tool == tools.end() || tool->second.uninstallKey.isEmpty()) return false;
    const QByteArray key = tool->second.uninstallKey.toLocal8Bit();
    // The process's own view, then the 32-bit and the 64-bit views.
    const REGSAM views[] = {KEY_READ, KEY_READ | KEY_WOW64_32KEY, KEY_READ | KEY_WOW64_64KEY};
    HKEY handle = nullptr;
    bool opened = false;
    // The first view in which the key opens wins, even if its DisplayIcon turns out to be absent;
    // the later views are not tried then.
    for (REGSAM view : views) {
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.constData(), 0, view, &handle) == ERROR_SUCCESS) {
            opened = true;
            break;
        }
    }
    if (!opened) return false;
    // The registry may hand back a string without its terminator. At most 520 bytes are read into
    // 521 zeroed ones, so value[520] stays zero and ends the string.
    char value[521] = {};
    DWORD size = 520;
    DWORD type = 0;
    // A missing value, or one longer than 520 bytes, makes the query fail. The text is then
    // emptied, no comma is found below and the method returns false.
    if (RegQueryValueExA(handle, "DisplayIcon", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS)
        value[0] = '\0';
    RegCloseKey(handle);
    path = QString::fromLocal8Bit(value);
    // DisplayIcon has the form "path,icon index". The last comma is the separator, so
    // "C:\A,B\tool.exe,0" gives "C:\A,B\tool.exe". A value without a comma is not accepted.
    const int comma = path.lastIndexOf(QLatin1Char(','));
    if (comma < 0) return false;
    path = path.left(comma);
    return true;
}

// The return value says that the click is handled, not that a page was opened: a tool without a
// page, or with a refused link, gives true as well.
bool CMainWin::OpenToolWebPage(int id) {
    const std::map<int, ToolsAppInfo> tools = CUIPublic::GetToolsApps();
    const auto tool = tools.find(id);
    if (tool == tools.end() || tool->second.webPage.isEmpty()) return true;
    const QString scheme = QUrl(tool->second.webPage).scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        shell::OpenUrl(tool->second.webPage);
    } else {
        CLogWriter::Log("CMainWin: the web page of companion tool %d is not an http(s) link; not opened.", id);
    }
    return true;
}

// Blocks until the box is answered. Only the Ok button counts as consent; every other result is
// returned as false and reported as a cancel.
bool CMainWin::ShowInstallPrompt(QWidget* parent, const AdvertisedToolInfo& info) {
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("id_install_prompt"));
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(5, 5, 5, 5);
    auto* logo = new QLabel(content);
    logo->setObjectName(QStringLiteral("prompt_logo"));
    logo->setPixmap(QPixmap(info.logo));
    row->addWidget(logo, 0, Qt::AlignLeft | Qt::AlignTop);
    row->addSpacing(10);
    auto* column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    // The label shows rich text, so the translated question is escaped first; a "<" or "&" in it
    // would otherwise be read as markup.
    auto* question = new QLabel(QStringLiteral("<b>%1</b>").arg(info.question.toHtmlEscaped()), content);
    question->setObjectName(QStringLiteral("prompt_question"));
    question->setTextFormat(Qt::RichText);
    column->addWidget(question);
    column->addSpacing(50);
    auto* line = new QFrame(content);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setFixedWidth(350);
    column->addWidget(line);
    auto* description = new QLabel(info.description, content);
    description->setObjectName(QStringLiteral("prompt_description"));
    description->setWordWrap(true);
    description->setFixedWidth(350);
    column->addWidget(description);
    // This spacer takes up the spare height and the one after the column takes the spare width,
    // which keeps the texts at the top left of the fixed-size box.
    column->addSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    row->addLayout(column);
    row->addSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

    // The box has a parent that may delete it while Run is waiting. The QPointer is null in that
    // case, and the delete after Run then does nothing instead of freeing the box twice.
    QPointer<CMsgBox> box = new CMsgBox(parent ? parent : this);
    box->setFixedSize(500, 300);
    box->ShowTitleBtn(8, true);
    box->messageNoRun(1, content, info.title, CBPPopWnd::Ok | CBPPopWnd::Cancel, Qt::AlignLeft | Qt::AlignTop);
    // The caption is replaced after messageNoRun, which is given the buttons, and before Run shows
    // the result to the user.
    box->ResetBtnText(CBPPopWnd::Ok, tr("Install"));
    const int answer = box->Run();
    delete box.data();
    const bool install = answer == CBPPopWnd::Ok;
    SendStatInfo(QStringLiteral("InstallPrompt"),
                 install ? QStringLiteral("Click_Install") : QStringLiteral("Click_Cancel"), QString(),
                 SourceOf(info.id));
    return install;
}

// Creates the thread at the first request and reuses the same object afterwards, so the two
// connections below are made once per thread object. The caller has already queued the id; here it
// only serves to reset the menu entry.
void CMainWin::StartDownloadThread(int id) {
    if (CToolsMenuItem* item = GetToolMenuItem(id)) item->Reset(tr("waiting"), true);
    if (m_downloadThread) {
        // A running thread is left alone, as it takes its work from the queue. If it ends without
        // having seen the new id, the finished handler below starts it again.
        if (!m_downloadThread->isRunning()) m_downloadThread->start(QThread::InheritPriority);
        return;
    }
    m_downloadThread = new CDownloadInstallThread(this);
    // With the window as context object the handler runs in the window's thread, even when the
    // signal is emitted from the download thread. It may therefore touch the menu entry.
    connect(m_downloadThread, &CDownloadInstallThread::sigToolAbandoned, this, [this](int tool, int reason) {
        bool queued = false;
        {
            QMutexLocker hold(&m_toolQueueMutex);
            // Whether removeOne found the id decides who reports. If the final message has already
            // come through nativeEvent, the id is gone and the result is not reported a second
            // time.
            queued = m_toolQueue.removeOne(tool);
        }
        if (!queued) return;
        CLogWriter::Log("CMainWin: companion tool %d dropped from the queue (reason %d).", tool, reason);
        ReportToolResult(*this, tool, reason);
    });
    connect(m_downloadThread, &QThread::finished, this, [this] {
        bool waiting = false;
        {
            QMutexLocker hold(&m_toolQueueMutex);
            waiting = !m_toolQueue.isEmpty();
        }
        // StopDownloadThread sets the pointer to null, so a thread that was stopped on purpose is
        // not started again although tools may still be queued.
        if (!waiting || !m_downloadThread) return;
        // QThread emits finished shortly before the thread has really ended. Waiting up to one
        // second lets it end, so that the start below is not lost on a thread that still counts as
        // running.
        m_downloadThread->wait(1000);
        if (!m_downloadThread->isRunning()) m_downloadThread->start(QThread::InheritPriority);
    });
    m_downloadThread->start(QThread::InheritPriority);
}

// Returns the head of the queue but leaves it there. With 5 and 7 queued it gives 5 at each call
// until 5 is removed, and then 7. Because the tool stays queued while it is in work,
// LaunchOrInstallTool does not queue it twice. An empty queue gives -1.
int CMainWin::PopToolQueue() {
    QMutexLocker hold(&m_toolQueueMutex);
    return m_toolQueue.isEmpty() ? -1 : m_toolQueue.first();
}

// An id that is no longer queued is ignored, so a repeated final message does no harm to the
// queue.
void CMainWin::RemoveQueuedTool(int id) {
    QMutexLocker hold(&m_toolQueueMutex);
    m_toolQueue.removeOne(id);
}

// The name must match exactly, including upper and lower case. Callers have to treat the -1 for an
// unknown name as "no tool".
int CMainWin::FindToolIdByName(const QString& name) {
    for (const auto& entry : CUIPublic::GetToolsApps())
        if (entry.second.name == name) return entry.first;
    return -1;
}

// Null is a normal result, both without a tools bar and for an id that has no entry, so callers
// check it before use.
CToolsMenuItem* CMainWin::GetToolMenuItem(int id) {
    return m_toolsBar ? m_toolsBar->GetToolItems().value(id, nullptr) : nullptr;
}

CToolsMenuItem* CMainWin::FindToolMenuItemByName(const QString& name) {
    return GetToolMenuItem(FindToolIdByName(name));
}

void CMainWin::StopDownloadThread() {
    if (!m_downloadThread) return;
    CDownloadInstallThread* thread = m_downloadThread;
    // The member is cleared before the wait, so from here on the message channel's process check
    // refuses every downloader and the finished handler does not restart anything.
    m_downloadThread = nullptr;
    thread->disconnect(this);
    // The object may be deleted only once the thread has ended, since destroying a running QThread
    // aborts the program. If Stop gives up, deletion is left to the finished signal.
    if (thread->Stop()) {
        delete thread;
        return;
    }
    CLogWriter::Log("CMainWin::StopDownloadThread: the download thread did not end in time; it goes when it ends.");
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // The thread may have ended between Stop and the connect above, and the signal would then be
    // missed. Asking after connecting closes that gap, and a second deleteLater on the same object
    // has no further effect.
    if (thread->isFinished()) thread->deleteLater();
}

void CMainWin::ResetWaitingTools() {
    QVector<int> queued;
    {
        QMutexLocker hold(&m_toolQueueMutex);
        // The loop works on a copy, so no menu entry is touched while the queue is locked.
        queued = m_toolQueue;
    }
    for (int id : queued)
        if (CToolsMenuItem* item = GetToolMenuItem(id)) item->Reset(tr("waiting"), true);
}

// The channel listens before the handle is written, so whoever reads the handle from the file
// finds the channel already set up. Both the channel path and the file's line are derived from the
// same handle value.
void CMainWin::WriteWindowHandleFile() {
    const QString folder = Util::getResFullPath(QLatin1String(toolpaths::kDownloaderFolder));
    const QString title = GetTitle();
    quint32 handle = 0;
    QWidgetList windows = QApplication::topLevelWidgets();
    // The window itself is put in front, so it is preferred over another top-level window with the
    // same title. If no title matches, the handle stays 0 and is still used and written.
    windows.prepend(this);
    for (QWidget* window : windows) {
        if (window->windowTitle() != title) continue;
        // Windows keeps window handles within 32 significant bits even in 64-bit programs, so
        // cutting off the upper half loses nothing.
        handle = static_cast<quint32>(window->winId() & 0xffffffffu);
        break;
    }

    // The object name set below is how a later call finds the channel again. It then only listens
    // anew, with the path for the current handle.
    auto* channel = findChild<CToolMessageServer*>(QStringLiteral("id_tool_channel"), Qt::FindDirectChildrenOnly);
    if (!channel) {
        // The first function reads m_downloadThread at each call, so it follows a thread that is
        // created later and refuses everyone while there is none.
        channel = new CToolMessageServer(
            [this](qint64 pid) { return m_downloadThread && m_downloadThread->IsCurrentDownloader(pid); },
            [this](uint32_t type, const QByteArray& record) {
                // lpData points straight into record and is valid only during this call. That is
                // enough because nativeEvent decodes it before it returns.
                toolmsg::CopyDataMessage message;
                message.dwData = type;
                message.cbData = static_cast<uint32_t>(record.size());
                message.lpData = record.constData();
                long result = 0;
                nativeEvent(QByteArray(toolmsg::kCopyDataEventType), &message, &result);
            },
            this);
        channel->setObjectName(QStringLiteral("id_tool_channel"));
    }
    channel->Listen(toolpaths::ChannelPath(folder, handle));

    QFile file(folder + QLatin1Char('/') + QLatin1String(toolpaths::kHandleFileName));
    bool opened = false;
    // Up to ten tries with a pause of 1000 microseconds after each failure, so the caller is held
    // up for roughly ten milliseconds or a little more. If all fail, the method returns without
    // writing, while the channel keeps listening.
    for (int attempt = 0; attempt < 10 && !opened; ++attempt) {
        opened = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        if (!opened) QThread::usleep(1000);
    }
    if (!opened) return;
    const QByteArray line = toolpaths::HandleLine(handle);
    // The flush forces buffered data out here, so that a write error shows up in this check and
    // not unnoticed in close.
    if (file.write(line) != line.size() || !file.flush())
        CLogWriter::Log("Write hwnd file failure! err=0x%lx", static_cast<unsigned long>(errno));
    file.close();
}

// Serves both messages delivered by Qt and those the channel's function passes in. Whatever is not
// a valid record for a known tool goes on to the base class.
bool CMainWin::nativeEvent(const QByteArray& eventType, void* message, long* result) {
    if (eventType == toolmsg::kCopyDataEventType && message) {
        const auto* data = static_cast<const toolmsg::CopyDataMessage*>(message);
        toolmsg::ToolProgress progress;
        // The order matters: the size is compared as an unsigned number before it is cast to int.
        // A cbData of 0xffffffff would become -1 in the cast, but is already turned away by the
        // limit.
        if (data->dwData == toolmsg::kCopyDataType && data->lpData &&
            data->cbData <= uint32_t(toolmsg::kMaxRecordBytes) &&
            toolmsg::DecodeRecord(data->lpData, int(data->cbData), &progress)) {
            qDebug().noquote() << QStringLiteral("Name: %1 value: %2 is_download: %3 is_finish: %4")
                                      .arg(progress.name)
                                      .arg(progress.value)
                                      .arg(int(progress.isDownload))
                                      .arg(int(progress.isFinish));
            const int id = FindToolIdByName(progress.name);
            CToolsMenuItem* item = GetToolMenuItem(id);
            // A progress message needs an entry to show it, a final one does not. This condition
            // is what guarantees that item is not null in the progress branch.
            if (id >= 0 && (item || progress.isFinish)) {
                if (!progress.isFinish) {
                    item->SetProgress(toolmsg::ToolProgressPercent(progress.isDownload, progress.value));
                } else {
                    // Taken off first, so that a sigToolAbandoned for the same tool finds nothing
                    // left to report.
                    RemoveQueuedTool(id);
                    ReportToolResult(*this, id, progress.value);
                }
                if (result) *result = 1;
                return true;
            }
        }
    }
    return CBaseWin::nativeEvent(eventType, message, result);
}
