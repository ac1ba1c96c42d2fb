/*
 * Carries a switch from one UI language to another into file names, shortcut links and registry
 * values. A Start-menu step builds a map from old to new file names out of both languages' tables,
 * hands it with the group folder to MoveEntries, and then edits links only in files that were
 * really moved. UpdateUninstallUrls is the registry half: it looks up links by language and writes
 * through WriteUninstallValue and WriteInstallValue, which share WriteRegValue. No state is kept
 * between calls, so the caller has to supply the old language as well as the new one.
 */
#include "dialogs/settings/InstallerData.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <cstring>
#include <vector>

#include "CBPIniParser.h"
#include "CUIPublic.h"
#include "LogWriter.h"
#include "Util.h"
#include "platform/WinRegistry.h"

namespace {

// The order matters to GetStartMenuEntryNames, which stops at the first key without a name: if
// "UninstallProgram" is missing in either language, the first two entries are still mapped and
// "CleanupAndOptimization" is not.
const char* const kEntryKeys[] = {"ProgramOnTheWeb", "Help", "UninstallProgram", "CleanupAndOptimization"};

// Covers the codes below 0x20 and 0x7F, so a table value with a line break can neither become a
// file name nor split a line of a shortcut.
bool HasControlCharacters(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return true;
    return false;
}

// A name that stays inside the folder it is joined to.
bool IsPlainFileName(const QString& name) {
    // The length is counted in UTF-8 bytes, as common Linux file systems do for their limit of
    // 255: a name of 100 Korean syllables takes 300 bytes and is refused.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !HasControlCharacters(name) &&
           name.toUtf8().size() <= 255;
}

bool IsWebLink(const QString& link) {
    if (link.isEmpty() || HasControlCharacters(link)) return false;
    // Strict parsing makes a malformed link invalid instead of letting QUrl repair it, so what is
    // checked is what gets written.
    const QUrl url(link, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

// Folds a failed read into an empty text, which callers then treat like an empty value.
QString ReadValue(const QString& group, const QString& key, const QString& file) {
    QString value;
    return Util::readIni(group, key, value, file) ? value : QString();
}

bool IsSymLink(const QString& path) { return QFileInfo(path).isSymLink(); }

// "Help" and "UninstallProgram" carry %1 for the Start-menu group name.
QString WithGroupName(const char* key, const QString& name) {
    // With the group name "App 5.0", "%1 Help" becomes "App 5.0 Help". For the other two keys the
    // name stays as read, so a %1 in them would remain.
    if (std::strcmp(key, "Help") == 0 || std::strcmp(key, "UninstallProgram") == 0)
        return QString(name).replace(QStringLiteral("%1"), GetStartMenuGroupName());
    return name;
}

// An empty result stands for both a language without a configuration path and a missing key; the
// name checks of the callers then drop the entry.
QString SiblingSetupName(const std::string& language, const char* key) {
    const QString file = CUIPublic::GetLangConfigPath(language);
    return file.isEmpty() ? QString()
                          : ReadValue(QStringLiteral("Setup"), QString::fromLatin1(key), Util::getResFullPath(file));
}

// Gives "../multi/setup_urls/default/ksvsetupurls.ini" when IsKSV holds. The other file name also
// exists directly under "../multi/", where WriteStartMenuUrlFilesKlt reads it; the two paths are
// not interchangeable.
QString SetupUrlsFile() {
    return Util::getResFullPath(QStringLiteral("../multi/setup_urls/%1/%2")
                                    .arg(QString::fromLatin1(kSetupUrlSet), CUIPublic::IsKSV()
                                                                                ? QStringLiteral("ksvsetupurls.ini")
                                                                                : QStringLiteral("kltsetupurls.ini")));
}

// Moves every file of the folder whose name is a key of `names` to its new name; answers
// the new paths of the files moved. "." and ".." and symbolic links are left alone.
QStringList MoveEntries(const QString& folder, const QMap<QString, QString>& names,
                        QStringList* movedOldNames = nullptr) {
    QStringList moved;
    const QDir dir(folder);
    // The listing is complete before the first rename, so a moved file is not met again under its
    // new name. Names come sorted: with A to B and B to C mapped and both files present, A is
    // skipped because B is still there, and then B moves.
    for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (!names.contains(entry)) continue;
        const QString from = dir.filePath(entry);
        const QString to = dir.filePath(names.value(entry));
        // An existing target is left as it is, and the entry keeps its old name. A failed rename
        // is skipped in the same way, so `moved` lists only files that now bear the new name.
        if (IsSymLink(from) || QFileInfo::exists(to) || !QFile::rename(from, to)) continue;
        moved << to;
        // Filled in step with `moved`, so one index names the same file in both lists;
        // RenameStartMenuEntriesKsv depends on that.
        if (movedOldNames) *movedOldNames << entry;
    }
    return moved;
}

// With create, a missing key is made (the installation's own key, which a fresh tree lacks);
// otherwise it is only opened.
int WriteRegValue(const QString& key, const char* valueName, const QString& text, bool create = false) {
    HKEY handle = nullptr;
    const QByteArray path = key.toLatin1();
    // RegCreateKeyExA opens a key that is already there and keeps its values, so create makes a
    // difference only when the key is missing. Both branches ask for no more than the right to set
    // values.
    const LSTATUS opened = create ? RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.constData(), 0, nullptr,
                                                    REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &handle, nullptr)
                                  : RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.constData(), 0, KEY_SET_VALUE, &handle);
    if (opened != ERROR_SUCCESS) return -1;
    const std::u16string name = QString::fromLatin1(valueName).toStdU16String();
    char16_t data[260];
    const int length = QStringToWChars(text, data, 260);
    // The size is in bytes and includes the closing zero, as REG_SZ data requires: "French" has 6
    // units, so (6 + 1) * 2 = 14 bytes are written.
    const LSTATUS status = RegSetValueExW(handle, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                                          static_cast<DWORD>((length + 1) * sizeof(char16_t)));
    RegCloseKey(handle);
    return status == ERROR_SUCCESS ? 0 : -1;
}

// 64-bit Windows keeps the machine-wide keys of 32-bit programs under Wow6432Node. The uninstall
// entry and the installation key both start from this root, so they stay in the same registry
// view.
QString SoftwareRoot() {
    return CUIPublic::IsWow64() ? QStringLiteral("SOFTWARE\\Wow6432Node\\") : QStringLiteral("SOFTWARE\\");
}

}  // namespace

QString ReadLangIndValue(const std::string& language) {
    const QString folder = ReadValue(QString::fromStdString(language), QStringLiteral("res"),
                                     Util::getResFullPath(QStringLiteral("../res/langind.ini")));
    // The value becomes a folder inside a longer path, so one like "../x" must not get through.
    return IsPlainFileName(folder) ? folder : QString();
}

void ReadSetupMessage(const std::string& language, const QString& key, QString& out) {
    const QString folder = ReadLangIndValue(language);
    if (folder.isEmpty()) return;
    const QString relative = QStringLiteral("../multi/%1/Setup.ini").arg(folder);
    // Counts the UTF-8 bytes of the relative path before it is resolved. The fixed parts take 19,
    // so a folder name of 240 bytes gives 259 and passes, while 241 gives 260 and leaves `out`
    // untouched.
    if (relative.toUtf8().size() >= 260) return;
    QString value;
    if (Util::readIni(QStringLiteral("Setup"), key, value, Util::getResFullPath(relative))) out = value;
}

QString GetStartMenuGroupName() {
    return CUIPublic::GetProductName(false) + QLatin1Char(' ') + CUIPublic::GetShortReleaseVer();
}

QString GetStartMenuFolder() {
    CBPIniParser* config = CUIPublic::GetConfigIni();
    const QString programs =
        config ? config->GetString(QStringLiteral("CommonProgramsFolder"), QStringLiteral("Public")) : QString();
    const QString group = GetStartMenuGroupName();
    // A relative programs folder would be resolved against the current directory, and a group name
    // with a slash would lead to another folder; both count as not configured.
    if (programs.isEmpty() || !QDir::isAbsolutePath(programs) || !IsPlainFileName(group)) return QString();
    return QDir(programs).filePath(group);
}

void GetStartMenuEntryNames(const std::string& oldLanguage, const std::string& newLanguage,
                            QMap<QString, QString>& names) {
    for (const char* key : kEntryKeys) {
        QString oldName;
        QString newName;
        ReadSetupMessage(oldLanguage, QString::fromLatin1(key), oldName);
        ReadSetupMessage(newLanguage, QString::fromLatin1(key), newName);
        // A missing name ends the scan but keeps the pairs already inserted. A name that is
        // present but not plain drops only its own pair, and the loop goes on.
        if (oldName.isEmpty() || newName.isEmpty()) return;
        oldName = WithGroupName(key, oldName);
        newName = WithGroupName(key, newName);
        if (IsPlainFileName(oldName) && IsPlainFileName(newName)) names.insert(oldName, newName);
    }
}

void GetStartMenuEntryNamesKlt(const std::string& oldLanguage, const std::string& newLanguage,
                               QMap<QString, QString>& names) {
    for (const char* key : kEntryKeys) {
        // A missing name stays empty through WithGroupName and fails the plain-name test, so it
        // needs no test of its own here.
        const QString oldName = WithGroupName(key, SiblingSetupName(oldLanguage, key));
        const QString newName = WithGroupName(key, SiblingSetupName(newLanguage, key));
        if (IsPlainFileName(oldName) && IsPlainFileName(newName)) names.insert(oldName, newName);
    }
}

int RenameStartMenuEntriesKsv(const std::string& oldLanguage, const std::string& newLanguage) {
    QMap<QString, QString> names;
    GetStartMenuEntryNames(oldLanguage, newLanguage, names);
    if (names.isEmpty()) return 0;
    QString webName;
    // WithGroupName does not alter this key's name, so the text as read equals the key in `names`
    // and can be searched for in movedOldNames.
    ReadSetupMessage(oldLanguage, QStringLiteral("ProgramOnTheWeb"), webName);
    const QString folder = GetStartMenuFolder();
    if (folder.isEmpty()) return 0;
    QStringList movedOldNames;
    const QStringList moved = MoveEntries(folder, names, &movedOldNames);
    const int web = movedOldNames.indexOf(webName);
    if (web >= 0) {
        QString link;
        ReadSetupMessage(newLanguage, QStringLiteral("ID_LINK_APP_SUPPORT"), link);
        // The path already carries the new name. MoveEntries has left out symbolic links, so no
        // further link test is needed before writing.
        if (IsWebLink(link))
            Util::writeIni(QStringLiteral("InternetShortcut"), QStringLiteral("URL"), link, moved.at(web));
    }
    return 0;
}

int RenameStartMenuEntriesKlt(const std::string& oldLanguage, const std::string& newLanguage) {
    QMap<QString, QString> names;
    GetStartMenuEntryNamesKlt(oldLanguage, newLanguage, names);
    if (names.isEmpty()) return 0;
    const QString folder = GetStartMenuFolder();
    if (folder.isEmpty()) return 0;
    // The renames take place while the argument is evaluated, so the links are written to the
    // files under their new names.
    WriteStartMenuUrlFilesKlt(newLanguage, MoveEntries(folder, names));
    return 0;
}

void WriteStartMenuUrlFilesKlt(const std::string& newLanguage, const QStringList& movedPaths) {
    if (movedPaths.isEmpty()) return;
    const QString language = QString::fromStdString(newLanguage);
    const QString links = Util::getResFullPath(QStringLiteral("../multi/kltsetupurls.ini"));
    // The patterns are filled with the language and "Trial": for "German" the first one reads the
    // key "German.ID_LINK_HELP_ONLINE_Trial".
    const struct {
        const char* key;
        const char* link;
    } shortcuts[] = {{"Help", "%1.ID_LINK_HELP_ONLINE_%2"}, {"ProgramOnTheWeb", "%1.ID_LINK_VISIT_%2"}};
    for (const auto& shortcut : shortcuts) {
        // This name is only compared with the names of moved files and never joined to a path, so
        // an empty check is enough.
        const QString name = WithGroupName(shortcut.key, SiblingSetupName(newLanguage, shortcut.key));
        if (name.isEmpty()) continue;
        QString link;
        if (!Util::readIni(QStringLiteral("CustomMessages"),
                           QString::fromLatin1(shortcut.link).arg(language, QStringLiteral("Trial")), link, links) ||
            !IsWebLink(link))
            continue;
        for (const QString& path : movedPaths) {
            if (QFileInfo(path).fileName() != name) continue;
            if (!IsSymLink(path)) Util::writeIni(QStringLiteral("InternetShortcut"), QStringLiteral("URL"), link, path);
            break;
        }
    }
}

int UpdateUninstallUrls(const std::string& newLanguage) {
    const QString file = SetupUrlsFile();
    const QString language = QString::fromStdString(newLanguage);
    const struct {
        const char* id;
        const char* value;
    } links[] = {{"ID_LINK_APP_PUBLISHER", "URLInfoAbout"},
                 {"ID_LINK_APP_SUPPORT", "HelpLink"},
                 {"ID_LINK_APP_UPDATES", "URLUpdateInfo"}};
    for (const auto& link : links) {
        QString url;
        // For "French" the second link is read from "French.ID_LINK_APP_SUPPORT". The cut at 259
        // matches the buffer of WriteRegValue, 260 units with the closing zero.
        if (Util::readIni(QStringLiteral("CustomMessages"), QStringLiteral("%1.%2").arg(language, link.id), url,
                          file) &&
            IsWebLink(url))
            WriteUninstallValue(link.value, url.left(259));
    }
    // The results of the uninstall writes are not looked at, so an absent uninstall entry does not
    // keep the installation's own language from being stored.
    WriteUninstallValue("Inno Setup: Language", language.left(49));
    // Best effort like every step: a language that cannot be stored machine-wide still takes
    // effect for the user (the caller stores it there).
    if (WriteInstallValue("Language", language.left(49)) != 0)
        CLogWriter::Log("RelocaliseInstallerData: the installation's language could not be written.");
    return 0;
}

int WriteUninstallValue(const char* valueName, const QString& text) {
    const QString key = SoftwareRoot() + QStringLiteral("Microsoft\\Windows\\CurrentVersion\\Uninstall\\") +
                        QString::fromLatin1(CUIPublic::IsKSV() ? kUninstallKeyKsv : kUninstallKeyKlt) +
                        QLatin1Char('\\');
    return WriteRegValue(key, valueName, text);
}

int WriteInstallValue(const char* valueName, const QString& text) {
    const QString key =
        SoftwareRoot() + (CUIPublic::IsKSV() ? QStringLiteral("Varnok\\KSV\\") : QStringLiteral("Varnok\\KLT\\"));
    return WriteRegValue(key, valueName, text, true);
}

int QStringToWChars(const QString& text, char16_t* buffer, int n) {
    if (!buffer || n <= 0) return 0;
    // WriteRegValue sends one unit more than the returned count; the fill before the copy is what
    // makes the units after the text zero.
    std::fill(buffer, buffer + n, u'\0');
    return CUIPublic::CopyToWideBuffer(text, buffer, n);
}
