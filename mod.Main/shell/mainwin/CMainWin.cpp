// CMainWin: construction, the two layouts, the main menu, the window size and the language
// files of the rescue-disk builder.
#include "shell/mainwin/CMainWin.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QLibrary>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QSaveFile>
#include <QTextCodec>
#include <QTimer>
#include <QUuid>

#include "CBPBox.h"
#include "CBPIniParser.h"
#include "CBPMenu.h"
#include "CUIPublic.h"
#include "DeviceModel.h"
#include "LogWriter.h"
#include "Util.h"
#include "dialogs/stats/CStatWrapper.h"
#include "dialogs/stats/UsageEvents.h"
#include "shell/diskpanel/CDiskOperationFrame.h"
#include "shell/pending/CPendingOperationFrame.h"
#include "shell/toolsbar/CToolsBarFrame.h"

namespace {

// The product variant the rating library is told about.
constexpr char16_t kRateVariant[] = u"free";

QString ResPath(const char* relative) { return Util::getResFullPath(QString::fromLatin1(relative)); }

// The main menu drops from the blue caption in its colours (its icons are white).
void StyleMainMenu(CBPMenu* menu) {
    menu->SetBackgroundGradient({QColor(78, 133, 236)});
    menu->SetFrameColor(QColor(72, 124, 220));
    menu->SetTextColor(Qt::white);
    menu->SetMenuItemHeight(36);
}

}  // namespace

// Only a nonzero mode builds a layout here. With mode 0 CreateSheetLayout has to be called
// separately, and AddContentWidget and AddHeaderWidget drop their widget while the box they fill
// is null.
CMainWin::CMainWin(int mode) : CBaseWin(nullptr) {
    m_mode = mode != 0;
    m_toolQueue = QVector<int>();
    m_toolTable = QMap<int, AdvertisedToolInfo>();
    // Qt can queue an argument only if its type is registered. Just the pointer is copied, so the
    // item must still exist when the slot runs.
    qRegisterMetaType<IManagerItem*>("IManagerItem*");
    // sigUpdateWindow carries the model across threads as well.
    qRegisterMetaType<IManager*>("IManager*");
    InitToolTable();
    if (CUIPublic::GetInstance()) CUIPublic::BuildControllerTables();
    LoadUserRateLibrary();
    WritePeLanguage();
    if (m_mode) CreateMainLayout();
}

// Listeners, the update check and the download thread are stopped in the body, before Qt and C++
// take the members and child widgets apart. The rating library is closed last, and only if
// m_vkUnInitialize was set, which happens only after a successful initialization.
CMainWin::~CMainWin() {
    DisarmListeners();
    HandOverDevNotify();
    StopUpdateCheck();
    StopDownloadThread();
    if (m_vkUnInitialize) m_vkUnInitialize();
    delete m_rateLibrary;  // the library itself stays loaded
}

// ---- Layouts ----

void CMainWin::CreateSheetLayout() {
    setObjectName(QStringLiteral("id_klt_MainUI"));
    SetTitle(CUIPublic::GetProductName(true));
    CBaseWin::SetTitleButtonVisible(2, false);
    auto* central = new CBPBox(true);
    central->SetSpacing(0);
    // The sheet's 24-pixel margins lie inside the client area: the window's own contents
    // margins are the frame and caption the base draws.
    central->SetBorderWidth(24, 24, 24, 24);
    setCentralWidget(central);
    m_contentBox = new CBPBox(true);
    // The content box takes the spare room; the 60-pixel row packed after it keeps its height when
    // the window grows.
    central->PackStart(m_contentBox, true, true, 0);
    m_headerBox = new CBPBox(false);
    m_headerBox->SetSpacing(12);
    m_headerBox->setFixedHeight(60);
    central->PackStart(m_headerBox, false, false, 0);
    CreateMainMenu();
    StartDeviceNotify();
    // The window filters its own events: eventFilter sees each one before the handlers such as
    // keyPressEvent do.
    installEventFilter(this);
    ConnectUpdateSignals();
}

void CMainWin::AddContentWidget(QWidget* widget, bool expand, bool fill, int margin) {
    if (!m_contentBox || !widget) return;
    m_contentBox->PackStart(widget, expand, fill, margin);
}

void CMainWin::AddHeaderWidget(QWidget* widget, bool expand, int margin, Qt::Alignment alignment) {
    if (!m_headerBox || !widget) return;
    m_headerBox->PackStart(widget, expand, false, margin, alignment);
}

void CMainWin::CreateMainLayout() {
    setObjectName(QStringLiteral("id_ksv_MainUI"));
    // The window's contents margins are the frame and caption the base draws (they change with
    // the window state): the layout starts below the caption, never under it.
    auto* central = new CBPBox(true);
    central->SetSpacing(0);
    setCentralWidget(central);
    central->PackStart(CreateTopBar(), false, false, 0);
    m_diskOperationFrame = new CDiskOperationFrame();
    central->PackStart(m_diskOperationFrame, true, true, 0);
    CreateMainMenu();
    StartDeviceNotify();
    installEventFilter(this);
    ClearPendingMarks();
    ConnectUpdateSignals();
}

// Besides building the bar it sets m_pendingFrame and m_toolsBar, so both exist before
// CreateMainLayout creates the disk operation frame. The caller must pack the returned bar.
CBPBox* CMainWin::CreateTopBar() {
    auto* bar = new CBPBox(false);
    bar->setObjectName(QStringLiteral("id_ksv_TopBar"));
    bar->SetBorderWidth(16, 20, 0, 0);
    bar->SetDrawFrame(true);
    bar->SetFrameClr(QColor(78, 133, 236));
    bar->SetBgClr(QColor(78, 133, 236));
    bar->SetSpacing(42);
    m_pendingFrame = new CPendingOperationFrame();
    bar->PackStart(m_pendingFrame, false, false, 0);
    m_toolsBar = new CToolsBarFrame();
    bar->PackStart(m_toolsBar, false, false, 0, Qt::AlignRight);
    connect(m_toolsBar, &CToolsBarFrame::sigBtnClick, this, &CMainWin::slotBtnClick);
    return bar;
}

void CMainWin::ClearPendingMarks() {
    // Empty at every start; a write (and its flush) only when something is left from the last run.
    CBPIniParser* config = CUIPublic::GetConfigIni();
    // Without a configuration object the test fails and the clearing call is still made; only a
    // stored value known to be empty skips it.
    if (config && config->GetString(QStringLiteral("pendingMarkedDisk"), QStringLiteral("QuickPartition")).isEmpty())
        return;
    CUIPublic::ClearPendingMarkedDisks();
}

void CMainWin::ConnectUpdateSignals() {
    // The emitting thread waits until slotUpdateWindow has returned, so the model stays in place
    // meanwhile. Emitting from the window's own thread would deadlock, as would holding a lock the
    // slot needs. sigRefreshWindow has the default connection: direct within the window's thread,
    // queued from another.
    connect(this, &CMainWin::sigUpdateWindow, this, &CMainWin::slotUpdateWindow, Qt::BlockingQueuedConnection);
    connect(this, &CMainWin::sigRefreshWindow, this, &CMainWin::slotRefreshWindow);
}

// ---- Main menu ----

void CMainWin::CreateMainMenu() {
    if (m_mainMenu) {
        m_mainMenu->deleteLater();
        m_mainMenu = nullptr;
    }
    m_mainMenu = new CBPMenu(this);
    m_mainMenu->setObjectName(QStringLiteral("id_main_menu"));
    StyleMainMenu(m_mainMenu);
    connect(m_mainMenu, &QMenu::triggered, this, &CMainWin::slotMainActionClicked);

    // WinPE leaves only About. Otherwise mode 0 gives five entries; a nonzero mode gives seven,
    // with either Follow us or the contact submenu, never both, plus technical support.
    const bool winPE = IsWinPE() != 0;
    const bool mainLand = IsOemTag("MainLand", true);
    // The menu is a parameter so that the submenu is filled the same way; the id identifies an
    // entry whatever the language of its text.
    auto add = [](CBPMenu* menu, const char* icon, const QString& text, int id) {
        menu->AddAction(ResPath(icon), text, QVariant(id));
    };
    if (!winPE) {
        add(m_mainMenu, "../res/menu_settings.png", tr("Settings"), kMenuSettings);
        add(m_mainMenu, "../res/menu_check_upgrade.png", tr("Check for updates"), kMenuCheckUpdate);
        add(m_mainMenu, "../res/menu_generate_report.png", tr("Generate report"), kMenuReport);
        add(m_mainMenu, "../res/menu_help.png", tr("Online Help"), kMenuHelp);
        if (m_mode && mainLand) add(m_mainMenu, "../res/chat.png", tr("Follow us"), kMenuFollowUs);
        if (m_mode && !mainLand) {
            // Actions of the submenu also reach the main menu's triggered signal.
            auto* contact = new CBPMenu(m_mainMenu);
            contact->setObjectName(QStringLiteral("id_contact_menu"));
            StyleMainMenu(contact);
            contact->setTitle(tr("Contact product manager"));
            contact->setIcon(QIcon(ResPath("../res/menu_pm.png")));
            add(contact, "../res/menu_fb.png", tr("Facebook"), kMenuFacebook);
            add(contact, "../res/menu_twitter.png", tr("Twitter"), kMenuTwitter);
            add(contact, "../res/menu_email.png", tr("Send E-mail"), kMenuEmail);
            m_mainMenu->addMenu(contact);
        }
        if (m_mode) add(m_mainMenu, "../res/menu_tech.png", tr("Contact technical support"), kMenuTechSupport);
    }
    add(m_mainMenu, "../res/menu_about.png", tr("About"), kMenuAbout);
}

// ---- Title-bar forwarding and size ----

void CMainWin::SetTitleButtonEnabled(int button, bool enabled) { CBaseWin::SetTitleButtonEnabled(button, enabled); }

void CMainWin::SetTitleButtonVisible(int button, bool visible) { CBaseWin::SetTitleButtonVisible(button, visible); }

void CMainWin::ResizeWindow(const QSize& size) { resize(size.width(), size.height()); }

void CMainWin::CloseWindow(bool confirm) { CBaseWin::CloseWindow(confirm); }

bool CMainWin::ShowWindow() {
    QWidget::show();
    return true;
}

void CMainWin::OnSheetMenuAction(int) {}

void CMainWin::keyPressEvent(QKeyEvent* event) {
    // The key goes on to QWidget even after the help was opened, so the default handling, which
    // passes unused keys to a parent, is kept.
    if (event->key() == Qt::Key_F1) ShowHelp();
    QWidget::keyPressEvent(event);
}

void CMainWin::resizeEvent(QResizeEvent* event) {
    if (IsWinPE()) return;
    // The lock spans reading, comparing and writing, so no other holder can change the entry in
    // between. A default QSize is invalid (-1 x -1), so if nothing is read into it, the first real
    // size differs and is stored.
    std::lock_guard<std::recursive_mutex> guard(CUIPublic::ConfigLock());
    CBPIniParser* config = CUIPublic::GetConfigIni();
    if (!config) return;
    // Every write is flushed to disk: none for the size that is stored already.
    QSize stored;
    config->GetSize(QStringLiteral("MainWndSize"), stored, QStringLiteral("Public"), QString());
    if (stored != event->size())
        config->SetSize(QStringLiteral("MainWndSize"), event->size(), QStringLiteral("Public"), QString());
}

// ---- Rating library ----

void CMainWin::LoadUserRateLibrary() {
    // The library is optional: if it can't be loaded, the three function pointers are left as they
    // were and the window works without it. Once loaded, the object is kept even if initialization
    // fails, and the destructor deletes it.
    auto* library = new QLibrary(ResPath("libVkUserRate.so"));
    if (!library->load()) {
        delete library;
        return;
    }
    m_rateLibrary = library;
    const std::u16string userId = mainwin::QStringToWString(GetUserId());
    QDir root(QCoreApplication::applicationDirPath());
    // The data folder lies beside the program's folder, not in it: a program in /opt/tool/bin gets
    // /opt/tool/UserRate.
    root.cdUp();
    char16_t folder[260] = {};
    mainwin::QStringToWcharBuffer(root.absolutePath() + QStringLiteral("/UserRate"), folder, 260);
    m_vkInitialize = reinterpret_cast<VkInitializeFn>(library->resolve("VkInitialize"));
    // The order carries the state: a failed initialization returns before the closing function is
    // resolved, so the destructor won't close what was never opened. VkUpdateVersion is looked up
    // only if the library can also be closed.
    if (!m_vkInitialize || m_vkInitialize(folder, userId.c_str(), kRateVariant) == 0) return;
    m_vkUnInitialize = reinterpret_cast<VkUnInitializeFn>(library->resolve("VkUnInitialize"));
    if (m_vkUnInitialize) m_vkUpdateVersion = reinterpret_cast<VkUpdateVersionFn>(library->resolve("VkUpdateVersion"));
}

// The fallback is not stored here, so each call without a statistics id answers a different value;
// don't compare two results.
QString CMainWin::GetUserId() const {
    char16_t buffer[260] = {};
    if (UsageEventsStatWrapper().GetUserUid(buffer, 260)) return QString::fromUtf16(buffer);
    // Without the statistics library's own id, a fresh GUID in upper case without braces.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// ---- Language files of the rescue-disk builder ----

QString CMainWin::PeInstallFolderOf(const QString& programFile) {
    const QFileInfo program(programFile);
    const QDir folder = program.absoluteDir();
    // Only a program directly in a folder named bin counts: /opt/tool/bin/app gives /opt/tool,
    // while /opt/tool/app gives an empty string, on which WritePeLanguage stops. The path is
    // shortened as text, without resolving links.
    if (folder.dirName() != QLatin1String("bin")) return QString();
    return QDir::cleanPath(folder.absolutePath() + QStringLiteral("/.."));
}

void CMainWin::WritePeLanguage() {
    std::string language;
    ReadUiLanguage(language);
    if (language.empty()) return;
    const QString folder = PeInstallFolderOf(QCoreApplication::applicationFilePath());
    if (folder.isEmpty()) return;
    const QString text = QString::fromStdString(language);
    // The two files are independent: a failure for one doesn't keep the other from being written,
    // and neither result is reported to the caller.
    WritePeLanguageFile(folder, text, QStringLiteral("x64"));
    WritePeLanguageFile(folder, text, QStringLiteral("x86"));
}

// Sets one value in a registry text file and keeps the other lines: decode, split, replace or
// insert the entry, join and encode again. False means that nothing was replaced.
bool CMainWin::WritePeLanguageFile(const QString& installFolder, const QString& language, const QString& bits) {
    // The builder imports the file as registry data: only a plain name may go into it.
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z]{1,64}$"));
    if (!plainName.match(language).hasMatch()) {
        CLogWriter::Log("WritePeLanguage: refused a language name that is not plain letters.");
        return false;
    }
    const QString path = installFolder + QStringLiteral("/VEREROV/") + bits + QStringLiteral("/software.reg");
    // The folder must exist already and is never created; the file itself may be absent.
    if (!QFileInfo(QFileInfo(path).absolutePath()).isDir()) return false;

    // Keep the file's encoding: UTF-16LE when it starts with its byte-order mark, else UTF-8.
    QByteArray raw;
    {
        // An absent file counts as empty, but one that can't be read ends the call: going on would
        // replace its contents with the new section alone. The block closes the file before it is
        // replaced below.
        QFile file(path);
        if (file.exists() && !file.open(QIODevice::ReadOnly)) return false;
        if (file.isOpen()) raw = file.readAll();
    }
    const bool utf16 = raw.startsWith("\xFF\xFE");
    QTextCodec* codec = QTextCodec::codecForName(utf16 ? "UTF-16LE" : "UTF-8");
    QString content = codec->toUnicode(utf16 ? raw.mid(2) : raw);
    const QString lineEnd =
        content.contains(QStringLiteral("\r\n")) || content.isEmpty() ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QStringList lines = content.split(lineEnd);
    // A final line end makes split return an empty last piece: "a", "b" and "" for two lines.
    // Joining adds one line end again, so keeping the piece would add a blank line on every run.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();

    const QString section = QStringLiteral("[HKEY_LOCAL_MACHINE\\PE_Soft\\VARNOK\\KSV]");
    const QString key = QStringLiteral("\"Language\"");
    const QString entry = key + QLatin1Char('=') + QLatin1Char('"') + language + QLatin1Char('"');
    // sectionLine is the header's index, or -1 until it is found; insertAt is the last line of the
    // section that isn't blank.
    int sectionLine = -1;
    int insertAt = -1;
    bool written = false;
    for (int i = 0; i < lines.size() && !written; ++i) {
        const QString trimmed = lines[i].trimmed();
        if (trimmed.startsWith(QLatin1Char('['))) {
            // The next header ends the search, so a value of the same name in a later section is
            // left alone.
            if (sectionLine >= 0) break;
            if (trimmed.compare(section, Qt::CaseInsensitive) == 0) sectionLine = insertAt = i;
        } else if (sectionLine >= 0) {
            // Skipping blank lines keeps a new entry above the gap before the next section: header
            // at 2, value at 3, blank at 4 gives insertAt 3, and the entry goes in at 4.
            if (!trimmed.isEmpty()) insertAt = i;
            // Only the text before the first equals sign is compared, quotes included and case
            // ignored, as registry names ignore case.
            if (trimmed.section(QLatin1Char('='), 0, 0).trimmed().compare(key, Qt::CaseInsensitive) == 0) {
                lines[i] = entry;
                written = true;
            }
        }
    }
    if (!written) {
        if (sectionLine >= 0) {
            lines.insert(insertAt + 1, entry);
        } else {
            lines << section << entry;
        }
    }

    // QSaveFile writes to a temporary file and replaces the target only in commit, so a failure on
    // the way leaves the old file whole. A failed write also makes commit return false.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return false;
    QByteArray bytes = codec->fromUnicode(lines.join(lineEnd) + lineEnd);
    if (utf16) {
        // The codec may put out a byte-order mark of its own; removing it before adding one leaves
        // exactly one, as the mark was cut off before decoding.
        if (bytes.startsWith("\xFF\xFE")) bytes.remove(0, 2);
        bytes.prepend("\xFF\xFE");
    }
    out.write(bytes);
    return out.commit();
}

// ---- Text conversions ----

namespace mainwin {

int QStringToWcharBuffer(const QString& text, char16_t* buffer, int size) {
    return CUIPublic::CopyToWideBuffer(text, buffer, size);
}

// Decodes in the local 8-bit encoding, so the text must not be assumed to be UTF-8; it ends at the
// first zero byte, because only the C string is passed on.
QString StdStringToQString(const std::string& text) {
    return QStringLiteral("%1").arg(QString::fromLocal8Bit(text.c_str()));
}

int StdStringToWcharBuffer(const std::string& text, char16_t* buffer, int size) {
    return QStringToWcharBuffer(StdStringToQString(text), buffer, size);
}

// Both sides are UTF-16, so this conversion and its reverse lose nothing and keep embedded zeros.
QString WStringToQString(const std::u16string& text) { return QString::fromStdU16String(text); }

std::u16string QStringToWString(const QString& text) { return text.toStdU16String(); }

}  // namespace mainwin
