// The statistics library. Everything stays on this machine:
//  - the state file "state.json" keeps whether the user agreed to the experience programme
//    ("collect", false until the user agrees) and the user identifier ("uid", made once);
//  - each event, and each closed session, is appended as one JSON line to "events.jsonl",
//    only while "collect" is true; events sent before the user agreed are dropped. A line is
//    {"kind":"event"|"session","uid":..,"app":..,"flags":[0,1],"pairs":[[key,value],...]}.
// Both files live in the folder named by the environment variable DW_STATWRAP_DIR, else
// in "../stats" beside the folder this library was loaded from. Strings arrive as UTF-16
// (keys and values) and are written as UTF-8; the pairs keep the order of the call.
// Calls may come from several threads and from several binding instances at once: one
// lock serialises the files.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QString>
#include <QUuid>

#include <dlfcn.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#define STATWRAP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kMaxPairs = 4;
constexpr int kMaxText = 64 * 1024;          // UTF-16 units kept of one key or value
constexpr qint64 kMaxStateFile = 64 * 1024;  // a larger state file is treated as absent

std::recursive_mutex g_lock;
std::set<void*> g_sessions;

struct Session {
    std::vector<std::pair<QString, QString>> params;
};

QString Folder() {
    const QByteArray configured = qgetenv("DW_STATWRAP_DIR");
    if (!configured.isEmpty()) return QString::fromLocal8Bit(configured);
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&Folder), &info) && info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + QStringLiteral("/../stats");
    return QStringLiteral("stats");
}

QString FromUtf16(const char16_t* text) {
    if (!text) return QString();
    int length = 0;
    while (length < kMaxText && text[length]) ++length;
    return QString::fromUtf16(text, length);
}

QJsonObject ReadState() {
    QFile file(Folder() + QStringLiteral("/state.json"));
    if (file.size() > kMaxStateFile || !file.open(QIODevice::ReadOnly)) return {};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    return doc.isObject() ? doc.object() : QJsonObject();
}

bool WriteState(const QJsonObject& state) {
    if (!QDir().mkpath(Folder())) return false;
    QSaveFile file(Folder() + QStringLiteral("/state.json"));
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(QJsonDocument(state).toJson(QJsonDocument::Indented));
    return file.commit();
}

QString EnsureUid(QJsonObject& state) {
    QString uid = state.value(QStringLiteral("uid")).toString();
    if (QUuid(uid).isNull()) {
        uid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        state.insert(QStringLiteral("uid"), uid);
        WriteState(state);
    }
    return uid;
}

bool Collecting() { return ReadState().value(QStringLiteral("collect")).toBool(false); }

QByteArray JsonString(const QString& text) {
    // The array form escapes the string exactly as JSON needs; strip the brackets.
    QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// Appends one line {"kind":..,"uid":..,<head>,"pairs":[[key,value],...]} while the user agrees.
bool AppendEvent(const char* kind, const QByteArray& head, const std::vector<std::pair<QString, QString>>& pairs) {
    QJsonObject state = ReadState();
    if (!state.value(QStringLiteral("collect")).toBool(false)) return false;
    const QString uid = EnsureUid(state);
    QByteArray line = "{\"kind\":\"" + QByteArray(kind) + "\",\"uid\":" + JsonString(uid);
    if (!head.isEmpty()) line += "," + head;
    line += ",\"pairs\":[";
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (i) line += ",";
        line += "[" + JsonString(pairs[i].first) + "," + JsonString(pairs[i].second) + "]";
    }
    line += "]}\n";
    if (!QDir().mkpath(Folder())) return false;
    QFile file(Folder() + QStringLiteral("/events.jsonl"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
    return file.write(line) == line.size() && file.flush();
}

}  // namespace

STATWRAP_EXPORT void* AliyunOpenSession(uint8_t) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    auto* session = new Session;
    g_sessions.insert(session);
    return session;
}

STATWRAP_EXPORT bool AliyunCloseSession(void* handle) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (!g_sessions.erase(handle)) return false;
    auto* session = static_cast<Session*>(handle);
    const bool written = AppendEvent("session", QByteArray(), session->params);
    delete session;
    return written;
}

STATWRAP_EXPORT bool AliyunAddParamToSessionA(void* handle, const char* key, const char* value) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (!key || !value || !g_sessions.count(handle)) return false;
    static_cast<Session*>(handle)->params.emplace_back(QString::fromUtf8(key), QString::fromUtf8(value));
    return true;
}

STATWRAP_EXPORT bool AliyunAddParamToSessionW(void* handle, const char16_t* key, const char16_t* value) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (!key || !value || !g_sessions.count(handle)) return false;
    static_cast<Session*>(handle)->params.emplace_back(FromUtf16(key), FromUtf16(value));
    return true;
}

// (byte, byte, key1, value1, ... up to four pairs, application identifier). The list ends
// at the first argument in a key's place that begins with "ALIYUN_".
STATWRAP_EXPORT bool AliyunSendInfo(uint8_t first, uint8_t second, ...) {
    std::vector<std::pair<QString, QString>> pairs;
    QByteArray application;
    va_list args;
    va_start(args, second);
    for (int i = 0; i <= kMaxPairs; ++i) {
        const char* word = va_arg(args, const char*);
        if (!word) break;
        if (std::strncmp(word, "ALIYUN_", 7) == 0) {
            application = QByteArray(word, static_cast<int>(strnlen(word, 128)));
            break;
        }
        if (i == kMaxPairs) break;  // more pairs than the library takes: refuse below
        const auto* value = va_arg(args, const char16_t*);
        if (!value) break;
        pairs.emplace_back(FromUtf16(reinterpret_cast<const char16_t*>(word)), FromUtf16(value));
    }
    va_end(args);
    if (application.isEmpty() || pairs.empty()) return false;
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    const QByteArray head = "\"app\":" + JsonString(QString::fromLatin1(application)) + ",\"flags\":[" +
                            QByteArray::number(first) + "," + QByteArray::number(second) + "]";
    return AppendEvent("event", head, pairs);
}

STATWRAP_EXPORT bool AliyunEnableUserInfoCollect(bool on) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    QJsonObject state = ReadState();
    state.insert(QStringLiteral("collect"), on);
    EnsureUid(state);
    return WriteState(state);
}

STATWRAP_EXPORT bool AliyunIsEnableUserInfoCollect() {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    return Collecting();
}

STATWRAP_EXPORT bool AliyunInstallConfigFilePath(const char16_t*) { return false; }

STATWRAP_EXPORT bool AliyunInstallInitUid() {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    QJsonObject state = ReadState();
    return !EnsureUid(state).isEmpty();
}

// Leaving the programme on uninstall: collection off, then the state and events removed.
STATWRAP_EXPORT bool AliyunUninstallStart() { return AliyunEnableUserInfoCollect(false); }

STATWRAP_EXPORT bool AliyunUninstallEnd() {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    QFile::remove(Folder() + QStringLiteral("/events.jsonl"));
    return QFile::remove(Folder() + QStringLiteral("/state.json"));
}

// Events are written as they come; nothing is held back.
STATWRAP_EXPORT bool AliyunEndCache() { return true; }

STATWRAP_EXPORT bool AliyunGetUserUid(char16_t* buffer, uint32_t capacity) {
    if (!buffer || capacity == 0) return false;
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    QJsonObject state = ReadState();
    const QString uid = EnsureUid(state);
    if (uid.isEmpty() || static_cast<uint32_t>(uid.size()) >= capacity) return false;
    std::memcpy(buffer, uid.utf16(), sizeof(char16_t) * uid.size());
    buffer[uid.size()] = 0;
    return true;
}
