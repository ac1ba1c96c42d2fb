// CMainWin: what the main menu, the tool bar, the title-bar buttons, F1 and the custom events
// do.
#include "shell/mainwin/CMainWin.h"

#include <QAction>
#include <QApplication>
#include <QLibrary>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMutexLocker>
#include <QPointer>
#include <QProcess>
#include <QSpacerItem>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "CBPIniParser.h"
#include "CBPMenu.h"
#include "CBPPopWnd.h"
#include "CMsgBox.h"
#include "CRecoveryWizard.h"
#include "CUIPublic.h"
#include "CVKCloneMgr.h"
#include "LogWriter.h"
#include "PendingOperation.h"
#include "Util.h"
#include "dialogs/about/CAboutDlg.h"
#include "dialogs/settings/CSettingDlg.h"
#include "dialogs/stats/UsageEvents.h"
#include "dialogs/update/UpdateCheck.h"
#include "shell/common/UrlOpener.h"
#include "shell/diskpanel/CDiskOperationFrame.h"
#include "shell/pending/CPendingOperationFrame.h"
#include "shell/toolsbar/CToolsBarFrame.h"

namespace {

const QString kHome = QStringLiteral("Home");

// QMutex is not recursive, so StartProgram copies the starter under this lock and calls the copy
// after letting go. A starter that itself called SetProgramStarterForTests would otherwise wait
// for its own thread.
QMutex g_starterLock;
CMainWin::ProgramStarter g_starter;

// The configured link of key in group of the merged configuration; empty without one.
QString ConfiguredLink(const QString& key, const QString& group) {
    // The lock spans both fetching the parser and reading from it. The answer is a QString of its
    // own, so callers keep no hold on the parser once this returns.
    std::lock_guard<std::recursive_mutex> guard(CUIPublic::ConfigLock());
    CBPIniParser* config = CUIPublic::GetConfigIni();
    return config ? config->GetString(key, group, QString()) : QString();
}

}  // namespace

// ---- Entry points ----

void CMainWin::slotMainActionClicked(QAction* action) {
    if (!action) return;
    // An action without data reads as 0, because toInt() of an empty QVariant is 0, and so acts as
    // kMenuSettings. An action added to the menu therefore needs its id set as data.
    const int id = action->data().toInt();
    // In a mode-0 window ids 0, 1 and 3 go to the virtual OnSheetMenuAction, which a sheet can
    // override. The remaining ids run the same code in both modes, so their handlers cannot count
    // on the main window's frames being there.
    if (!m_mode && (id == kMenuSettings || id == kMenuCheckUpdate || id == kMenuHelp)) {
        OnSheetMenuAction(id);
        return;
    }
    switch (id) {
    case kMenuSettings:
        SendStatInfo(kHome, QStringLiteral("Click_Setting"));
        ShowSettings();
        break;
    case kMenuCheckUpdate:
        SendStatInfo(kHome, QStringLiteral("Click_Checkupdate"));
        CheckForUpdates(this, true);
        break;
    case kMenuReport:
        RunReportTool();
        break;
    case kMenuHelp:
        ShowHelp();
        break;
    case kMenuTechSupport:
        OpenTechSupport();
        break;
    case kMenuFollowUs:
        ShowFollowUs();
        break;
    case kMenuAbout: {
        // The dialog is a child of this window, and exec() runs an event loop in which the window
        // could be destroyed and take the dialog with it. The QPointer is then null and the delete
        // does nothing, where a plain pointer would be deleted twice.
        QPointer<CAboutDlg> about = new CAboutDlg(this);
        about->exec();
        delete about.data();
        break;
    }
    default:  // 4 to 7 and every unknown id
        OpenContactUrl(id);
        break;
    }
}

void CMainWin::slotBtnClick(int id) {
    // Indexed by id - 4, so the order must follow tool ids 4 to 8: id 6 takes entry 2,
    // "Click_KPB". The case labels below keep the index within the table, so a new companion tool
    // needs both a label and an entry.
    static const char* const kToolEvents[] = {"Click_Brightbox", "Click_FMW", "Click_KPB", "Click_KPM", "Click_Carry"};
    // The wizards change disks: no device-change notices while they run.
    auto runSuspended = [this](const char* activity, void (CMainWin::*run)()) {
        SendStatInfo(kHome, QString::fromLatin1(activity));
        // RunPartitionRecovery can return early, but that happens inside the call below, so the
        // monitor is still started again. Stops are not counted here: one SuspendDevNotify(false)
        // calls StartMonitor however many stops came before.
        SuspendDevNotify(true);
        (this->*run)();
        SuspendDevNotify(false);
    };
    switch (id) {
    case kToolMigrateOS:
        runSuspended("Click_MigrateOS", &CMainWin::RunMigrateOS);
        break;
    case kToolClone:
        runSuspended("Click_Clone", &CMainWin::RunClone);
        break;
    case kToolRecovery:
        runSuspended("Click_DKM", &CMainWin::RunPartitionRecovery);
        break;
    case kToolWinPE:
        SendStatInfo(kHome, QStringLiteral("Click_PE"));
        CUIPublic::AddOperation(QStringLiteral("CCreateWinPEController"), this, false, true);
        break;
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
        SendStatInfo(kHome, QString::fromLatin1(kToolEvents[id - 4]));
        LaunchOrInstallTool(id);
        break;
    case kToolDriverAdder:
        RunDriverAdder();
        break;
    case kToolShellCommand:
        RunShellCommand();
        break;
    default:  // 11, the "Tools" drop-down, opens its own list
        break;
    }
}

bool CMainWin::TitleButtonHook(int button) {
    switch (button) {
    case 1:
        // m_mainMenu is read at the moment of the click, so after Retranslate has rebuilt the menu
        // the new one opens, at the mouse position in screen coordinates.
        if (m_mainMenu) m_mainMenu->Run(QCursor::pos());
        break;
    case 2:
        ShowHelp();
        break;
    case 8:
        shell::OpenUrl(ConfiguredLink(QStringLiteral("QQUrl"), QStringLiteral("MainLand")));
        break;
    default:
        break;
    }
    return false;
}

void CMainWin::ShowHelp() {
    // Sent before the link is looked up, so the click is counted even when no help link is
    // configured.
    SendStatInfo(kHome, QStringLiteral("Click_Help"));
    const QString link = QString::fromStdString(CUIPublic::GetUrl(QStringLiteral("ID_LINK_HELP_MAIN")));
    if (link.isEmpty()) return;
    shell::OpenUrl(link + QStringLiteral("?=MainWindow"));
}

bool CMainWin::eventFilter(QObject* watched, QEvent* event) {
    if (!watched || !event) return false;
    // The custom numbers are not members of QEvent::Type, hence the comparison as plain int. True
    // consumes the event, false lets it go on to its receiver. The watched object is only tested
    // for null, so an object with this filter must not use 1000 to 1004 for events of its own.
    switch (static_cast<int>(event->type())) {
    case kEventRefreshWindow:
        RefreshWindow();
        return true;
    case kEventUserRate:
        PopupUserRateWnd();
        return true;
    case kEventLaunchTool:
        // The event's content is not read: it stands for companion tool 4, whoever sent it.
        LaunchOrInstallTool(4);
        return true;
    case kEventPendingButtons:
        if (m_pendingFrame) m_pendingFrame->UpdateButtonStates(nullptr);
        return true;
    case kEventNewDiskHint:
        if (m_diskOperationFrame) m_diskOperationFrame->UpdateNewDiskHint(CUIPublic::IsShowNewDiskHint());
        return true;
    default:
        return false;
    }
}

void CMainWin::slotCopyClicked(const QString& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text, QClipboard::Clipboard);
}

void CMainWin::PopupUserRateWnd() {
    CLogWriter::Log("CMainWin::PopupUserRateWnd() enter.");
    if (m_vkUpdateVersion) m_vkUpdateVersion(u"free");
    // Looked up on first need and kept in the member. If the library lacks the function, the
    // pointer stays null, the rating window is skipped and the next call looks again.
    if (!m_vkShowWindow && m_rateLibrary)
        m_vkShowWindow = reinterpret_cast<VkShowWindowFn>(m_rateLibrary->resolve("VkShowWindow"));
    if (m_vkShowWindow) {
        // Zero-filled on purpose: QStringToWcharBuffer writes at most 259 units and no terminator,
        // so the zeros left over end the text. A name of 12 units fills units 0 to 11, and unit 12
        // is its terminator.
        char16_t product[260] = {};
        mainwin::QStringToWcharBuffer(CUIPublic::GetProductName(false), product, 260);
        QString language;
        GetLanguage(language);
        // c_str() points into a temporary that lives until this call has returned. Storing the
        // pointer in a variable first would leave it dangling.
        m_vkShowWindow(static_cast<quintptr>(winId()), product, mainwin::QStringToWString(language).c_str(), 1);
    }
    CLogWriter::Log("CMainWin::PopupUserRateWnd() leave.");
}

void CMainWin::Retranslate() {
    // The language is switched first, because the steps below fetch their texts in whatever
    // language is set by then. ResetWaitingTools comes last, since it puts the waiting state of
    // queued tools back on a tool table and tools bar that have just been redone.
    CUIPublic::SetApplicationLanguage(qobject_cast<QApplication*>(QCoreApplication::instance()));
    slotRefreshWindow();
    InitToolTable();
    CreateMainMenu();
    if (m_pendingFrame) m_pendingFrame->Retranslate();
    if (m_toolsBar) m_toolsBar->Retranslate();
    if (m_diskOperationFrame) m_diskOperationFrame->Retranslate();
    ResetWaitingTools();
}

void CMainWin::ShowSettings() {
    QPointer<CSettingDlg> settings = new CSettingDlg(this);
    settings->Run(QString());
    // Read before the dialog is deleted. If the window went away during Run and took the dialog
    // along, settings is null, the result is false and the function returns without touching a
    // member.
    const bool languageChanged = settings && settings->IsLanguageChanged();
    delete settings.data();
    if (!languageChanged) return;
    Retranslate();
    CUIPublic::ReloadConfigIni();
    WritePeLanguage();
    // The clone library speaks the new language as well.
    if (CVKCloneMgr* clone = CVKCloneMgr::GetVKCloneMgrInst())
        clone->SetLanguageCode(static_cast<unsigned>(CUIPublic::GetCloneLanguageCode()));
}

// ---- Tool-bar actions ----

void CMainWin::RunMigrateOS() {
    CUIPublic::AddOperation(QStringLiteral("CMigrateOSController"), this, false, true);
    // The pending list may have changed while the operation ran, so the frame's buttons are
    // brought up to date. RunClone does the same.
    if (m_pendingFrame) m_pendingFrame->UpdateButtonStates(nullptr);
}

void CMainWin::RunClone() {
    CUIPublic::AddOperation(QStringLiteral("02_CCloneController"), this, false, true);
    if (m_pendingFrame) m_pendingFrame->UpdateButtonStates(nullptr);
}

void CMainWin::RunPartitionRecovery() {
    IOperationManager* manager = CUIPublic::GetOperationManager();
    if (!manager) return;
    // Recovery runs in its own wizard instead of through AddOperation, and it is refused while
    // even one operation is pending. The pending list itself is left as it is.
    if (manager->GetOperationCount() != 0) {
        CUIPublic::ShowMessage(0,
                               tr("Some operations are currently pending. Please execute or undo the operations, and "
                                  "then try again."),
                               this, QString(), 4, QString());
        return;
    }
    CRecoveryWizard wizard(this);
    wizard.Run();
}

void CMainWin::RunReportTool() { StartProgram(Util::getResFullPath(QStringLiteral("FaultReporter")), {}); }

void CMainWin::RunDriverAdder() {
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("DriverAdder"));
    if (QFileInfo(path).isFile()) StartProgram(path, {});
}

void CMainWin::RunShellCommand() {
    // The rescue system's command shell: the desktop's terminal, only ever in that system.
    if (!IsWinPE()) return;
    // findExecutable searches PATH and answers an empty text when nothing matches, in which case
    // nothing is started.
    const QString terminal = QStandardPaths::findExecutable(QStringLiteral("x-terminal-emulator"));
    if (!terminal.isEmpty()) StartProgram(terminal, {});
}

void CMainWin::OpenContactUrl(int id) {
    static const QMap<int, QString> kWords{{kMenuFacebook, QStringLiteral("facebook")},
                                           {kMenuTwitter, QStringLiteral("Twitter")},
                                           {kMenuGoogle, QStringLiteral("google")},
                                           {kMenuEmail, QStringLiteral("email")}};
    // value() answers an empty text for an id outside the table, which is why
    // slotMainActionClicked can send its unknown ids here: 5 finds "Twitter", 42 finds nothing and
    // returns.
    const QString word = kWords.value(id);
    if (word.isEmpty()) return;
    const QString link = ConfiguredLink(word, QStringLiteral("ContactProductManegerUrl"));
    if (link.isEmpty()) return;
    // The copy offer is made for the e-mail entry alone. A web link that does not open is dropped
    // without a message.
    OpenLinkOrOfferCopy(link, id == kMenuEmail);
}

void CMainWin::OpenTechSupport() {
    const QString link = ConfiguredLink(QStringLiteral("ts"), QStringLiteral("ContactTS"));
    if (link.isEmpty()) return;
    OpenLinkOrOfferCopy(link, true);
}

void CMainWin::OpenLinkOrOfferCopy(const QString& link, bool offerCopy) {
    if (shell::OpenUrl(link) || !offerCopy) return;
    QString address = link;
    address.remove(QStringLiteral("mailto:"));
    // The address goes into rich text twice, as visible text and inside the quoted href, so quotes
    // and angle brackets in it must be escaped or they would break the markup.
    const QString shown = address.toHtmlEscaped();
    QPointer<CMsgBox> box = new CMsgBox(this);
    // Connected before message() shows the box, so that a click on "copy" reaches the clipboard
    // slot while the box is open.
    connect(box.data(), &CMsgBox::sigLinkClicked, this, &CMainWin::slotCopyClicked);
    box->message(0,
                 tr("Cannot open the email client.<br/>You can copy email address and then send email to us "
                    "manually.<br/>%1 <a href=\"%1\">copy</a>")
                     .arg(shown),
                 QString(), 4, QString());
    delete box.data();
}

void CMainWin::ShowFollowUs() {
    QPointer<CBPPopWnd> window = new CBPPopWnd(this);
    window->Init(false);
    window->setMinimumSize(280, 260);
    window->ShowTitleBtn(8, true);
    window->SetBottomHeight(0);
    window->SetWindowTitle(tr("Follow us"));
    auto* content = new QWidget();
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    window->AppendContent(content, false, false, 0);
    // The labels are created without a parent. addWidget hands them to content, whose layout this
    // is, and they are then deleted together with it.
    auto* code = new QLabel();
    code->setPixmap(QPixmap(Util::getResFullPath(QStringLiteral("../res/Varnok_WXCode.png"))));
    layout->addWidget(code, 0, Qt::AlignHCenter);
    layout->addSpacing(5);
    auto* note = new QLabel(tr("Scan the OR code to follow us to get the latest product information."));
    note->setStyleSheet(QStringLiteral("QLabel{font-size:12px; color:rgb(165,165,165); }"));
    layout->addWidget(note, 0, Qt::AlignHCenter);
    // The expanding spacer takes up the spare height, which keeps the picture and the note at the
    // top.
    layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    window->Run(QString());
    delete window.data();
}

// ---- Programs ----

void CMainWin::SetProgramStarterForTests(ProgramStarter starter) {
    QMutexLocker hold(&g_starterLock);
    g_starter = std::move(starter);
}

bool CMainWin::StartProgram(const QString& program, const QStringList& arguments) {
    ProgramStarter starter;
    {
        QMutexLocker hold(&g_starterLock);
        starter = g_starter;
    }
    if (starter) return starter(program, arguments);
    // The started program is independent of this process and outlives it. True means that it was
    // started, not that it did its work, and the arguments are passed as a list without a shell in
    // between.
    return QProcess::startDetached(program, arguments);
}
