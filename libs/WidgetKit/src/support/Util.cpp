// Util: resource paths and the plain ini reader and writer.
#include "Util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <QTextStream>

#include <mutex>

#include "RegularFile.h"

namespace Util {
namespace {

// Guards g_programFolder, which readers copy out under the lock.
std::mutex g_folderLock;
QString g_programFolder;

constexpr size_t kMaxIniBytes = dw::kMaxSettingsFileBytes;

// One parsed line of an ini file.
struct IniLine {
    // Other covers blank lines, comments and lines that fit neither form. writeIni keeps them as
    // they are.
    enum Kind { Other, Section, Entry } kind = Other;
    QString name;   // section name or key
    QString value;  // entry value, quotes removed
};

// Classifies one line without knowing its section, so callers track the current section
// themselves.
IniLine ParseLine(const QString& raw) {
    IniLine line;
    const QString text = raw.trimmed();
    if (text.isEmpty() || text.startsWith(';') || text.startsWith('#')) return line;
    if (text.startsWith('[')) {
        const int close = text.indexOf(']');
        // Text after the bracket is dropped: "[Main] x" names Main. Without a closing bracket the
        // line is Other.
        if (close > 0) {
            line.kind = IniLine::Section;
            line.name = text.mid(1, close - 1).trimmed();
        }
        return line;
    }
    const int eq = text.indexOf('=');
    // Zero means there is nothing before the sign, so no key. Only the first sign splits: a=b=c
    // gives key a and value b=c.
    if (eq <= 0) return line;
    line.kind = IniLine::Entry;
    line.name = text.left(eq).trimmed();
    QString value = text.mid(eq + 1).trimmed();
    // Removes one pair of quotes, after trimming, so blanks inside them survive. The size check
    // leaves a lone quote alone.
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) value = value.mid(1, value.size() - 2);
    line.value = value;
    return line;
}

// Only a regular file within the cap is read, opened without blocking (a FIFO or a device in
// its place is refused and noted for the user).
bool ReadLines(const QString& file, QStringList& lines) {
    std::string bytes;
    const std::string path = QFile::encodeName(QFileInfo(file).absoluteFilePath()).toStdString();
    if (dw::ReadRegularFile(path, kMaxIniBytes, &bytes) != dw::FileCheck::Regular) return false;
    lines = QString::fromUtf8(bytes.data(), int(bytes.size())).split('\n');
    for (QString& l : lines)
        if (l.endsWith('\r')) l.chop(1);
    return true;
}

bool SameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

}  // namespace

void setProgramFolder(const QString& absoluteFolder) {
    std::lock_guard<std::mutex> guard(g_folderLock);
    g_programFolder = absoluteFolder;
}

QString programFolder() {
    std::lock_guard<std::mutex> guard(g_folderLock);
    // Until a folder is set, paths resolve against the current directory.
    return g_programFolder.isEmpty() ? QDir::currentPath() : g_programFolder;
}

// With program folder /opt/app/bin, "../res/a.png" becomes /opt/app/res/a.png. Absolute paths are
// only cleaned.
QString getResFullPath(const QString& relativePath) {
    const QString base = QDir::isAbsolutePath(relativePath) ? relativePath : programFolder() + '/' + relativePath;
    QString full = QDir::cleanPath(base);
    // cleanPath drops a trailing slash, so it is put back for callers that append a file name.
    if ((relativePath.endsWith('/') || relativePath.endsWith('\\')) && !full.endsWith('/')) full += '/';
    return full;
}

// The first matching entry wins, ignoring case, and a section that appears twice is searched in
// both places. On failure the value is left empty.
bool readIni(const QString& group, const QString& key, QString& value, const QString& file) {
    value.clear();
    QStringList lines;
    // A relative file is the program tree's ("../res/UIConfig.ini"), whatever folder is current.
    if (group.isEmpty() || key.isEmpty() || !ReadLines(getResFullPath(file), lines)) return false;
    bool inGroup = false;
    for (const QString& raw : lines) {
        const IniLine line = ParseLine(raw);
        if (line.kind == IniLine::Section)
            inGroup = SameName(line.name, group);
        else if (inGroup && line.kind == IniLine::Entry && SameName(line.name, key)) {
            value = line.value;
            return true;
        }
    }
    return false;
}

bool writeIni(const QString& group, const QString& key, const QString& value, const QString& file) {
    auto hasBreak = [](const QString& s) { return s.contains('\n') || s.contains('\r'); };
    // Such names or values would read back as a different line or section, so they are refused
    // before the file is touched.
    if (group.isEmpty() || key.trimmed().isEmpty() || hasBreak(group) || hasBreak(key) || hasBreak(value) ||
        group.contains(']') || key.contains('=') || key.trimmed().startsWith('['))
        return false;

    const QString path = getResFullPath(file);
    QStringList lines;
    // An existing file that cannot be read stops the write. Going on would replace all its content
    // with this one entry.
    if (QFileInfo::exists(path) && !ReadLines(path, lines)) return false;
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty()) lines.removeLast();

    // A value with surrounding blanks or quotes is written quoted so it reads back as is.
    QString stored = value;
    // The value "a", quotes included, is stored as ""a"", and ParseLine takes off just the outer
    // pair.
    if (value != value.trimmed() || (value.startsWith('"') && value.endsWith('"') && value.size() >= 2))
        stored = '"' + value + '"';
    const QString entry = key.trimmed() + '=' + stored;

    int groupLine = -1;
    int lastInGroup = -1;
    bool inGroup = false;
    bool written = false;
    for (int i = 0; i < lines.size() && !written; ++i) {
        const IniLine line = ParseLine(lines[i]);
        if (line.kind == IniLine::Section) {
            inGroup = SameName(line.name, group);
            if (inGroup && groupLine < 0) {
                groupLine = i;
                lastInGroup = i;
            }
        } else if (inGroup && line.kind == IniLine::Entry) {
            // Tracks the last entry of the group, so a new key goes right after it and ahead of
            // blank lines or comments that follow.
            lastInGroup = i;
            if (SameName(line.name, key)) {
                lines[i] = entry;
                written = true;
            }
        }
    }
    if (!written) {
        if (groupLine >= 0) {
            lines.insert(lastInGroup + 1, entry);
        } else {
            lines << '[' + group + ']' << entry;
        }
    }

    // QSaveFile writes to a temporary file and replaces the target on commit. A failed write makes
    // commit return false and leaves the old file in place.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return false;
    out.write((lines.join('\n') + '\n').toUtf8());
    return out.commit();
}

}  // namespace Util
