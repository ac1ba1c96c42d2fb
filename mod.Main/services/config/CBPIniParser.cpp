// CBPIniParser: the merged settings over several ini files.
#include "CBPIniParser.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include "LogWriter.h"
#include "RegularFile.h"
#include "Util.h"

namespace {

// 4 * 1024 * 1024 is 4,194,304 bytes, the size limit the constructor hands to the file check
// before a file is opened as settings.
constexpr size_t kMaxFileBytes = 4 * 1024 * 1024;

// What the settings library yields from plain ini text and its own escapes for bytes,
// points, sizes and rectangles, and what the setters put there in this run; anything
// else came from "@Variant" data.
bool IsPlainValue(const QVariant& value) {
    // An invalid variant also ends in the default branch, so callers test isValid() first. A
    // setter for a further type needs its type listed here, or GetValue refuses the value that was
    // just set.
    switch (value.userType()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QStringList:
    case QMetaType::QByteArray:
    case QMetaType::QPoint:
    case QMetaType::QSize:
    case QMetaType::QRect:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Opens one QSettings per accepted file. The map key is the path as the caller spelled it, not the
// resolved one, so later calls must name a file by that same spelling.
CBPIniParser::CBPIniParser(const QStringList& files, QObject* parent) {
    for (const QString& path : files) {
        if (path.isEmpty()) continue;
        // Only a regular file within the cap (or none yet) is handed to the settings library,
        // which would block on a FIFO or read a device without end; a refusal is noted.
        // A relative name ("../res/UIConfig.ini") is the program tree's, never the current folder's.
        const QString full = Util::getResFullPath(path);
        const std::string file = QFile::encodeName(full).toStdString();
        if (dw::CheckRegularFile(file, kMaxFileBytes) == dw::FileCheck::Refused) {
            CLogWriter::Log("[CBPIniParser] %s left out.", path.toUtf8().constData());
            // A refused file gets no map entry, so a later call that names it finds no settings
            // object.
            continue;
        }
        auto* settings = new QSettings(full, QSettings::IniFormat, parent);
        // Qt 5 reads ini text as Latin-1 unless told otherwise. The codec has to be set before the
        // first access, or non-ASCII text would come out garbled.
        settings->setIniCodec("UTF-8");
        auto it = m_files.find(path);
        if (it != m_files.end()) {
            // The same path given twice keeps one object: the newer replaces the older, which is
            // deleted here because the map would no longer reach it.
            delete it.value();
            it.value() = settings;
        } else {
            m_files.insert(path, settings);
        }
    }
}

// Deleting a QSettings also writes out its pending changes, which matters for RemoveGroup since it
// does not sync.
CBPIniParser::~CBPIniParser() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    qDeleteAll(m_files);
    m_files.clear();
}

QStringList CBPIniParser::Files() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_files.keys();
}

// An empty name means all files, in the map's sorted order rather than the order given to the
// constructor. An unknown name gives a list holding one null pointer, so each caller must cope
// with null. Callers hold the lock and do not own the pointers.
QList<QSettings*> CBPIniParser::Candidates(const QString& file) const {
    if (file.isEmpty()) return m_files.values();
    return {m_files.value(file, nullptr)};
}

// childGroups() lists one level below the currently open group. The check is therefore right only
// while no group is open, which is why every beginGroup() here is paired with endGroup(). A nested
// name such as "a/b" is not found.
bool CBPIniParser::HasGroupIn(QSettings* settings, const QString& group) {
    return settings && settings->childGroups().contains(group, Qt::CaseSensitive);
}

// The first file with a usable value wins. If the first file has the group without the key and the
// second holds "5", the result is "5". An invalid result means not found, and the typed getters
// turn it into their defaults.
QVariant CBPIniParser::GetValue(const QString& key, const QString& group, const QString& file) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    QVariant result;
    for (QSettings* settings : Candidates(file)) {
        if (!HasGroupIn(settings, group)) continue;
        settings->beginGroup(group);
        result = settings->value(key, QVariant());
        settings->endGroup();
        if (result.isValid() && !IsPlainValue(result)) {
            CLogWriter::Log("[CBPIniParser] refused a non-text value of %s/%s.", group.toUtf8().constData(),
                            key.toUtf8().constData());
            // Cleared so that the search goes on to the next file, and so that the caller gets
            // "not found" if this was the last one.
            result = QVariant();
        }
        if (result.isValid()) break;
    }
    return result;
}

// The group decides the target, not the key: the first candidate with the group takes the value
// even if a later file already holds the key. GetValue searches in the same order, so it then
// meets the new value first.
void CBPIniParser::SetValue(const QString& key, const QVariant& value, const QString& group, const QString& file) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto write = [&](QSettings* settings) {
        settings->beginGroup(group);
        settings->setValue(key, value);
        settings->endGroup();
        // Writes the change to disk now instead of waiting for the event loop or the destructor.
        settings->sync();
    };
    for (QSettings* settings : Candidates(file)) {
        if (HasGroupIn(settings, group)) {
            write(settings);
            return;
        }
    }
    // With the group in no candidate, the first file of the map gets it. With no files at all, the
    // value is dropped.
    if (!m_files.isEmpty()) write(m_files.first());
}

bool CBPIniParser::HasGroup(const QString& group, const QString& file) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (QSettings* settings : Candidates(file))
        if (HasGroupIn(settings, group)) return true;
    return false;
}

// Looks at names only, so a key whose value GetValue refuses still counts as present.
bool CBPIniParser::HasKey(const QString& key, const QString& group, const QString& file) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (QSettings* settings : Candidates(file)) {
        if (!HasGroupIn(settings, group)) continue;
        settings->beginGroup(group);
        const bool found = settings->childKeys().contains(key, Qt::CaseSensitive);
        settings->endGroup();
        if (found) return true;
    }
    return false;
}

// Without a group, the full "group/key" names of all candidates are joined, and a name found in
// two files appears twice. With a group, only the first file that has it is listed, so keys from
// later files are missing although GetValue can reach them.
QStringList CBPIniParser::GetKeys(const QString& group, const QString& file) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    QStringList keys;
    for (QSettings* settings : Candidates(file)) {
        if (!settings) continue;
        if (group.isEmpty()) {
            keys += settings->allKeys();
        } else if (HasGroupIn(settings, group)) {
            settings->beginGroup(group);
            keys = settings->childKeys();
            settings->endGroup();
            break;
        }
    }
    return keys;
}

void CBPIniParser::RemoveGroup(const QString& group, const QString& file) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (QSettings* settings : Candidates(file)) {
        if (!HasGroupIn(settings, group)) continue;
        settings->beginGroup(group);
        // An empty key removes everything in the open group; without beginGroup() it would empty
        // the whole file.
        settings->remove(QString());
        settings->endGroup();
    }
}

// -1 stands for a missing key, while text that is no number gives 0.
int CBPIniParser::GetInt(const QString& key, const QString& group, const QString& file) {
    const QVariant v = GetValue(key, group, file);
    return v.isValid() ? v.toInt() : -1;
}

// Reads the text as base 16: "1F" gives 31. SetInt stores decimal, so a 16 set there reads back
// here as 22. Text beyond the int range, such as "FFFFFFFF", gives 0.
int CBPIniParser::GetHexInt(const QString& key, const QString& group, const QString& file) {
    const QVariant v = GetValue(key, group, file);
    return v.isValid() ? v.toString().toInt(nullptr, 16) : -1;
}

unsigned int CBPIniParser::GetUInt(const QString& key, const QString& group, const QString& file) {
    const QVariant v = GetValue(key, group, file);
    return v.isValid() ? v.toUInt() : 0u;
}

double CBPIniParser::GetDouble(const QString& key, const QString& group, const QString& file) {
    const QVariant v = GetValue(key, group, file);
    return v.isValid() ? v.toDouble() : 0.0;
}

// Qt takes empty text, "0" and "false" as false and other text as true, so "no" reads as true.
bool CBPIniParser::GetBool(const QString& key, const QString& group, const QString& file) {
    const QVariant v = GetValue(key, group, file);
    return v.isValid() ? v.toBool() : false;
}

// Unquoted commas in ini text make a string list, and one with several items converts to an empty
// string.
QString CBPIniParser::GetString(const QString& key, const QString& group, const QString& file) {
    const QVariant v = GetValue(key, group, file);
    return v.isValid() ? v.toString() : QString();
}

QStringList CBPIniParser::GetStringList(const QString& key, const QString& group, const QString& file) {
    const QVariant v = GetValue(key, group, file);
    return v.isValid() ? v.toStringList() : QStringList();
}

// A missing key leaves out untouched, so callers can preset a default; GetSize and GetRect work
// the same way.
void CBPIniParser::GetPoint(const QString& key, QPoint& out, const QString& group, const QString& file) {
    const QVariant v = GetValue(key, group, file);
    if (v.isValid()) out = v.toPoint();
}

void CBPIniParser::GetSize(const QString& key, QSize& out, const QString& group, const QString& file) {
    const QVariant v = GetValue(key, group, file);
    if (v.isValid()) out = v.toSize();
}

void CBPIniParser::GetRect(const QString& key, QRect& out, const QString& group, const QString& file) {
    const QVariant v = GetValue(key, group, file);
    if (v.isValid()) out = v.toRect();
}

// length is optional and is written only when the key is found, so callers should preset it.
QByteArray CBPIniParser::GetByteArray(const QString& key, const QString& group, int* length, const QString& file) {
    const QVariant v = GetValue(key, group, file);
    if (!v.isValid()) return QByteArray();
    const QByteArray bytes = v.toByteArray();
    if (length) *length = bytes.size();
    return bytes;
}

void CBPIniParser::SetInt(const QString& key, int value, const QString& group, const QString& file) {
    SetValue(key, QVariant(value), group, file);
}

void CBPIniParser::SetLongLong(const QString& key, qint64 value, const QString& group, const QString& file) {
    SetValue(key, QVariant(value), group, file);
}

void CBPIniParser::SetString(const QString& key, const QString& value, const QString& group, const QString& file) {
    SetValue(key, QVariant(value), group, file);
}

void CBPIniParser::SetStringList(const QString& key, const QStringList& value, const QString& group,
                                 const QString& file) {
    SetValue(key, QVariant(value), group, file);
}

void CBPIniParser::SetBool(const QString& key, bool value, const QString& group, const QString& file) {
    SetValue(key, QVariant(value), group, file);
}

void CBPIniParser::SetDouble(const QString& key, double value, const QString& group, const QString& file) {
    SetValue(key, QVariant(value), group, file);
}

void CBPIniParser::SetPoint(const QString& key, const QPoint& value, const QString& group, const QString& file) {
    SetValue(key, QVariant(value), group, file);
}

void CBPIniParser::SetSize(const QString& key, const QSize& value, const QString& group, const QString& file) {
    SetValue(key, QVariant(value), group, file);
}

void CBPIniParser::SetRect(const QString& key, const QRect& value, const QString& group, const QString& file) {
    SetValue(key, QVariant(value), group, file);
}

void CBPIniParser::SetByteArray(const QString& key, const char* data, int count, const QString& group,
                                const QString& file) {
    // Null or empty input keeps the stored value, so this call cannot clear a key.
    if (!data || count <= 0) return;
    // QByteArray copies count bytes, embedded zeros included, so the caller's buffer may go after
    // the call.
    SetValue(key, QVariant(QByteArray(data, count)), group, file);
}
