// The hub's merged configuration: its file list, loading and reloading, the flags and
// texts kept in it, the web links and the companion-tool catalogue.
#include <QApplication>
#include <QRegularExpression>
#include <QStringList>

#include "CBPIniParser.h"
#include "CBPMenu.h"
#include "HubState.h"
#include "LogWriter.h"
#include "Util.h"

namespace {

// Guards the hub's m_config and m_retiredConfigs. It must be recursive: GetConfigIni holds it
// while ConfigLocked calls LoadConfigIni, which takes it again, and ReloadConfigIni holds it
// around DropConfigIni and LoadConfigIni. GetToolsApps and IsKSV leave the scope of one lock
// before taking the other, so no order between this lock and m_stateLock arises there.
std::recursive_mutex g_configLock;

// A folder name below "../multi": letters, digits, "_", "-" and ".", not starting with a
// dot, so it cannot leave that folder.
bool IsPlainFolderName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.\\-]{0,63}$"));
    // The second test is needed because the pattern allows dots after the first character: "a..b"
    // matches it and is refused only here.
    return pattern.match(name).hasMatch() && !name.contains(QStringLiteral(".."));
}

// A language name as it may appear in a settings key: letters, digits, "_" and "-".
bool IsPlainLanguageName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_\\-]{1,64}$"));
    return pattern.match(name).hasMatch();
}

bool IsWebLink(const QString& url) {
    static const QRegularExpression pattern(QStringLiteral("^https?://[^\\s\"'<>\\\\]+$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return url.size() <= 2048 && pattern.match(url).hasMatch();
}

// Each row pairs a tool id, as text, with its uninstall key. The id has to equal the first field
// of the tool's entry in group "App", since GetToolsApps looks the row up by that number.
const char* const kUninstallKeys[][2] = {
    {"4", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{6F2C1B3E-5A47-4E1D-9C08-3B7A2D9E4F15}_is1"},
    {"5", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnok Filemend Wizard_is1"},
    {"6", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnok Keepsafe Backup_is1"},
    {"7", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnok Keepsafe Mover_is1"},
    {"8", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnok Phonecarry_is1"},
};

QString UninstallKeyFor(int id) {
    for (const auto& row : kUninstallKeys)
        if (QString::fromLatin1(row[0]).toInt() == id) return QString::fromLatin1(row[1]);
    // An id without a row, such as 3, is no error: the tool stays in the catalogue with an empty
    // uninstallKey.
    return QString();
}

}  // namespace

std::recursive_mutex& CUIPublic::ConfigLock() { return g_configLock; }

// The caller must hold ConfigLock(), because the test and the load are not guarded here. Loading
// happens on first use and again after DropConfigIni has cleared the pointer.
CBPIniParser* CUIPublic::ConfigLocked() {
    if (!m_config) LoadConfigIni(this);
    return m_config;
}

// Null only when there is no hub. The lock is released before the caller uses the parser; the
// pointer stays usable across a reload because the replaced parser is retired, but it keeps
// answering from its old file list.
CBPIniParser* CUIPublic::GetConfigIni() {
    CUIPublic* hub = Instance();
    if (!hub) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(g_configLock);
    return hub->ConfigLocked();
}

void CUIPublic::LoadConfigIni(CUIPublic* hub) {
    if (!hub) return;
    // The order of this list does not set precedence, as the parser searches by path text.
    // "../multi/de/UIConfigAdd.ini" sorts before "../multi/urls.ini", and both before
    // "../res/...", so a value in the language file hides the same key and group in UIConfig.ini.
    QStringList files{QStringLiteral("../res/UIConfig.ini"), QStringLiteral("../res/ToolsApp.ini"),
                      QStringLiteral("../multi/urls.ini")};
    // The empty argument makes GetLangConfigPath look up the current UI language, so a changed
    // language reaches the parser only with the next load. An empty path coming back is dropped by
    // the parser.
    files << GetLangConfigPath(std::string());
    // Matched as a prefix: an OEM tag that merely begins with "MainLand" adds the file too.
    if (IsOemTag("MainLand", true)) files << QStringLiteral("../res/mainland.ini");

    std::lock_guard<std::recursive_mutex> guard(g_configLock);
    // A parser another thread may still hold is retired, not deleted, until Cleanup.
    if (hub->m_config) hub->m_retiredConfigs.push_back(hub->m_config);
    hub->m_config = new CBPIniParser(files, nullptr);
}

void CUIPublic::ReloadConfigIni() {
    CUIPublic* hub = Instance();
    if (!hub) return;
    // Held over both steps, so that no other thread finds m_config null in between and loads a
    // parser of its own. What IsKSV and GetToolsApps have already cached in the hub outlives the
    // reload.
    std::lock_guard<std::recursive_mutex> guard(g_configLock);
    DropConfigIni();
    LoadConfigIni(hub);
}

// Leaves the hub without a parser; the next ConfigLocked builds one with the file list valid at
// that time.
void CUIPublic::DropConfigIni() {
    CUIPublic* hub = Instance();
    if (!hub) return;
    std::lock_guard<std::recursive_mutex> guard(g_configLock);
    if (hub->m_config) hub->m_retiredConfigs.push_back(hub->m_config);
    hub->m_config = nullptr;
}

// The language is taken by value because an empty one is filled in here. An empty result means no
// language, no "res" entry for it, or a refused folder name. A "res" value of "de" gives
// "../multi/de/UIConfigAdd.ini", while "a/b" is logged and refused.
QString CUIPublic::GetLangConfigPath(std::string language) {
    if (language.empty()) ReadUiLanguage(language);
    if (language.empty()) return QString();
    QString folder;
    if (!Util::readIni(QString::fromStdString(language), QStringLiteral("res"), folder,
                       QStringLiteral("../res/langind.ini")))
        return QString();
    if (!IsPlainFolderName(folder)) {
        if (!folder.isEmpty())
            CLogWriter::Log("[CUIPublic::GetLangConfigPath] refused the language folder \"%s\".",
                            folder.left(100).toUtf8().constData());
        return QString();
    }
    return QStringLiteral("../multi/%1/UIConfigAdd.ini").arg(folder);
}

// ---- Flags of group "Public" ----

bool CUIPublic::IsFirstRun() {
    CBPIniParser* config = GetConfigIni();
    if (!config) return true;
    // A missing key has to count as a first run, and GetBool alone would report it as false.
    if (!config->HasKey(QStringLiteral("IsFirstRun"), QStringLiteral("Public"))) return true;
    return config->GetBool(QStringLiteral("IsFirstRun"), QStringLiteral("Public"));
}

void CUIPublic::ClearFirstRun() {
    if (CBPIniParser* config = GetConfigIni())
        config->SetBool(QStringLiteral("IsFirstRun"), false, QStringLiteral("Public"));
}

// True is the answer only without a hub; once there is a parser, an absent key reads as false.
// IsShowNewDiskHint splits the two cases the same way.
bool CUIPublic::IsSaveUiDebugInfo() {
    CBPIniParser* config = GetConfigIni();
    return config ? config->GetBool(QStringLiteral("SaveUiDebugInfo"), QStringLiteral("Public")) : true;
}

bool CUIPublic::IsShowNewDiskHint() {
    CBPIniParser* config = GetConfigIni();
    return config ? config->GetBool(QStringLiteral("showNewDiskHint"), QStringLiteral("Public")) : true;
}

void CUIPublic::SetShowNewDiskHint(bool show) {
    if (CBPIniParser* config = GetConfigIni())
        config->SetBool(QStringLiteral("showNewDiskHint"), show, QStringLiteral("Public"));
}

// ---- Texts ----

QString CUIPublic::GetProductName(bool) { return IsKSV() ? tr("Varnok Diskwright") : tr("Varnok Diskmend"); }

QString CUIPublic::GetShortReleaseVer() {
    CBPIniParser* config = GetConfigIni();
    return config ? config->GetString(QStringLiteral("ShortReleaseVer"), QStringLiteral("Info")) : QString();
}

QString CUIPublic::GetCompanyName() {
    CBPIniParser* config = GetConfigIni();
    return config ? config->GetString(QStringLiteral("CompanyName"), QStringLiteral("Info")) : QString();
}

QStringList CUIPublic::GetLoadingFrames() {
    QStringList frames;
    const QString pattern = Util::getResFullPath(QStringLiteral("../res/loading/loading%1.png"));
    // The number is padded to two digits, so the frames run from loading00.png to loading07.png.
    for (int frame = 0; frame < 8; ++frame) frames << pattern.arg(frame, 2, 10, QLatin1Char('0'));
    return frames;
}

void CUIPublic::StyleMenu(CBPMenu* menu) {
    if (!menu) return;
    menu->SetBackgroundGradient(
        {QColor(73, 167, 245), QColor(109, 184, 247), QColor(91, 175, 246), QColor(73, 167, 245)});
    menu->SetBorder(0, 0, 0, 0);
    menu->SetSpacing(0);
    menu->SetIconWidth(40);
}

// ---- Web links ----

std::string CUIPublic::GetUrl(const QString& linkName) {
    CUIPublic* hub = Instance();
    if (!hub) return std::string();
    std::string language;
    ReadUiLanguage(language);
    const QString lang = QString::fromStdString(language);
    if (!IsPlainLanguageName(lang)) return std::string();

    QString key;
    {
        std::lock_guard<std::mutex> guard(hub->m_stateLock);
        // The text is rebuilt when the language no longer matches its ending, so a language switch
        // needs no reset: "Windows_Trial_English" becomes "Windows_Trial_German". The "_" in the
        // test keeps "Trad" from matching a text that ends in "ChineseTrad". The index is renewed
        // in the same step, under the same lock.
        if (hub->m_urlSection.isEmpty() || !hub->m_urlSection.endsWith(QLatin1Char('_') + lang)) {
            hub->m_urlSection =
                QStringLiteral("%1_%2_%3").arg(QStringLiteral("Windows"), QStringLiteral("Trial"), lang);
            hub->m_urlSectionIndex = GetLanguageIndex();
        }
        key = hub->m_urlSection;
    }
    // A group name holding "/" would address a nested group; no link has one.
    if (linkName.isEmpty() || linkName.contains(QLatin1Char('/')) || linkName.contains(QLatin1Char('\\')))
        return std::string();
    CBPIniParser* config = GetConfigIni();
    if (!config) return std::string();
    // The link name is the ini group and the text from m_urlSection is the key, so each link has a
    // group of its own with one entry per language.
    const QString url = config->GetString(key, linkName).trimmed();
    if (url.isEmpty()) return std::string();
    // A refused value looks to the caller like an absent one, so GetUrlOrDefault then falls back
    // to its default.
    if (!IsWebLink(url)) {
        CLogWriter::Log("[CUIPublic::GetUrl] %s is not an http(s) link, ignored.", linkName.toUtf8().constData());
        return std::string();
    }
    return ToUtf8StdString(url);
}

// The result is true in every case, even when the link and the default are both empty, so a caller
// has to look at out. The default is passed on without the IsWebLink test.
bool CUIPublic::GetUrlOrDefault(const std::string& key, const std::string& defaultUrl, std::string& out) {
    out = GetUrl(QString::fromStdString(key));
    if (out.empty()) out = defaultUrl;
    return true;
}

// ---- Companion tools ----

std::map<int, ToolsAppInfo> CUIPublic::GetToolsApps() {
    CUIPublic* hub = Instance();
    if (!hub) return {};
    {
        std::lock_guard<std::mutex> guard(hub->m_stateLock);
        // Later calls get a copy of the stored map. An empty map does not count as stored, so a
        // catalogue without a usable entry is read again on each call.
        if (!hub->m_tools.empty()) return hub->m_tools;
    }
    std::map<int, ToolsAppInfo> tools;
    {
        std::lock_guard<std::recursive_mutex> guard(g_configLock);
        CBPIniParser* config = hub->ConfigLocked();
        if (!config) return {};
        const QString group = QStringLiteral("App");
        for (const QString& key : config->GetKeys(group)) {
            const QStringList fields = config->GetStringList(key, group);
            // The fields are id, logo, display name and an optional web page: "4, a.png, Tool"
            // gives id 4 with an empty webPage. Entries with fewer than three fields, or whose id
            // is no integer, are skipped without ending the loop.
            if (fields.size() <= 2) continue;
            bool ok = false;
            const int id = fields[0].trimmed().toInt(&ok);
            if (!ok) continue;
            ToolsAppInfo info;
            info.id = id;
            info.name = key;
            info.logo = fields[1].trimmed();
            info.displayName = fields[2].trimmed();
            if (fields.size() > 3) info.webPage = fields[3].trimmed();
            info.uninstallKey = UninstallKeyFor(id);
            // When two entries share an id, the one later in GetKeys order replaces the earlier.
            tools[id] = info;
        }
    }
    std::lock_guard<std::mutex> guard(hub->m_stateLock);
    // Another thread may have stored its map while this one was reading; the first one stored is
    // kept and returned to both.
    if (hub->m_tools.empty()) hub->m_tools = tools;
    return hub->m_tools;
}
