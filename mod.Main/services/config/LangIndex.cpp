// The language index "res/langind.ini" below the program root: translation files and
// the UI font of a language, read as the system's private-profile reader reads.
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <mutex>

#include "HubFunctions.h"
#include "Util.h"

namespace {
std::mutex g_exeLock;
QString g_exePathForTests;

QString ExecutablePath() {
    {
        std::lock_guard<std::mutex> guard(g_exeLock);
        if (!g_exePathForTests.isEmpty()) return g_exePathForTests;
    }
    // On Linux this link names the running executable, so the result does not depend on the
    // current folder.
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

// A path below the program root: relative, no ".." component, no line breaks.
bool IsPlainRelativePath(const QString& path) {
    // A leading backslash is refused like a leading slash because GetTranslationFile later turns
    // backslashes into slashes.
    if (path.isEmpty() || QDir::isAbsolutePath(path) || path.startsWith(QLatin1Char('\\')) ||
        path.contains(QLatin1Char(':')))
        return false;
    // Splitting at both separators catches "..\x" as well as "../x". Only a component that is
    // exactly ".." is refused; "a..b" passes.
    static const QRegularExpression parts(QStringLiteral("[/\\\\]"));
    for (const QString& part : path.split(parts))
        if (part == QStringLiteral("..")) return false;
    return !path.contains(QLatin1Char('\n')) && !path.contains(QLatin1Char('\r'));
}
}  // namespace

void SetExecutablePathForTests(const QString& path) {
    std::lock_guard<std::mutex> guard(g_exeLock);
    g_exePathForTests = path;
}

// Strips the file name and then its folder: "/opt/app/bin/main" becomes "/opt/app/". The result
// ends in a slash, which callers rely on when they append a relative path.
void GetProgramRoot(QString& root) {
    QString path = ExecutablePath().left(260);
    int cut = path.lastIndexOf(QLatin1Char('/'));
    if (cut >= 0) path.truncate(cut);
    cut = path.lastIndexOf(QLatin1Char('/'));
    if (cut >= 0) path.truncate(cut);
    root = path + QLatin1Char('/');
}

// out is empty when the entry is absent, and a longer value is cut to 200 characters.
void ReadIniString(const QString& file, const QString& section, const QString& key, QString& out) {
    out.clear();
    QString value;
    if (Util::readIni(section, key, value, file)) out = value.left(200);
}

void ReadLangIndexEntry(const QString& section, const QString& key, QString& out) {
    QString root;
    GetProgramRoot(root);
    ReadIniString(root + QStringLiteral("res/langind.ini"), section, key, out);
}

// An empty out means there is nothing to load: no entry, or a path that could leave the program
// root. An entry "lang\de.qm" becomes the root plus "lang/de.qm".
void GetTranslationFile(QString& out, bool qt) {
    out.clear();
    QString language;
    GetLanguage(language);
    QString file;
    ReadLangIndexEntry(language, qt ? QStringLiteral("tsqt") : QStringLiteral("ts"), file);
    if (file.isEmpty() || !IsPlainRelativePath(file)) return;
    QString root;
    GetProgramRoot(root);
    out = root + QString(file).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// The name comes back as written in the index, so a caller must check it before use, as
// SetApplicationLanguage does with IsPlainFontName.
void GetLanguageFont(QString& out) {
    QString language;
    GetLanguage(language);
    ReadLangIndexEntry(language, QStringLiteral("font"), out);
}
