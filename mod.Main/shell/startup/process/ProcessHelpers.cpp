/*
 * Gives the start-up code its access to optional libraries, the program folder and a few text
 * conversions. GetLibProc turns a library name into an absolute path and resolves one export
 * there; TraceLog is built on it, and GetLibProc in turn reports load failures through TraceLog,
 * with the trace sink exempted to break the circle. The library folder is the state shared between
 * threads here and is read and changed under a mutex.
 */
#include "shell/startup/process/ProcessHelpers.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <dlfcn.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <mutex>

#include "CUIPublic.h"
#include "ProgramFolder.h"
#include "Util.h"

namespace {

std::mutex g_folderLock;
std::string g_libFolder;  // empty: the program folder

constexpr unsigned kErrorModNotFound = 126;   // the file is not there
constexpr unsigned kErrorBadExeFormat = 193;  // there, but not loadable
constexpr unsigned kErrorInvalidName = 123;   // not a bare library name

// Returns a copy made under the lock, so a folder change on another thread cannot disturb a lookup
// in progress.
std::string LibFolder() {
    std::lock_guard<std::mutex> guard(g_folderLock);
    return g_libFolder.empty() ? dw::ProgramFolder() : g_libFolder;
}

// "Name.dll" -> "libName.so"; empty for anything but a bare file name.
std::string SharedObjectName(const std::string& name) {
    if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") return {};
    std::string base = name;
    // "VkDownload.dll" has 14 characters and is cut to 10, giving "libVkDownload.so". The
    // extension is matched in any letter case; a name without it is kept whole.
    if (base.size() > 4 && strcasecmp(base.c_str() + base.size() - 4, ".dll") == 0) base.resize(base.size() - 4);
    return "lib" + base + ".so";
}

// The trace sink's own name: its failures are never traced.
bool IsTraceSink(const char* name) { return strcasecmp(name, "TraceSink.dll") == 0; }

using LogWriteFn = void (*)(const char* format, va_list args);

}  // namespace

void SetLibProcFolder(const std::string& absoluteFolder) {
    std::lock_guard<std::mutex> guard(g_folderLock);
    g_libFolder = absoluteFolder;
}

void* GetLibProc(const char* libName, const char* procName) {
    if (!libName || !procName) return nullptr;
    const std::string file = SharedObjectName(libName);
    unsigned error = 0;
    void* library = nullptr;
    if (file.empty()) {
        error = kErrorInvalidName;
    } else {
        const std::string path = LibFolder() + "/" + file;
        struct stat st {};
        // The separate check tells a missing file (126) from one that dlopen refuses (193). It
        // also rejects folders and other non-regular files.
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            error = kErrorModNotFound;
        else if (!(library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)))
            error = kErrorBadExeFormat;
    }
    if (!library) {
        if (!IsTraceSink(libName)) TraceLog("Loadd %s err=%u", libName, error);
        return nullptr;
    }
    // The handle is never closed, so the returned address stays valid; a repeated dlopen of the
    // same file yields the library already loaded. A missing export gives null without a trace.
    return dlsym(library, procName);
}

void TraceLog(const char* format, ...) {
    if (!format) return;
    // Looked up again on each call, so the sink is found as soon as its file can be loaded.
    auto logWrite = reinterpret_cast<LogWriteFn>(GetLibProc("TraceSink.dll", "log_write"));
    if (!logWrite) return;
    va_list args;
    va_start(args, format);
    logWrite(format, args);
    va_end(args);
}

void GetAppDir(QString& out) { out = QString::fromStdString(dw::ProgramFolder()); }

void SetAppCurrentDir() {
    QString folder;
    GetAppDir(folder);
    // Settings and resources are found from the program folder even where it cannot be made current.
    Util::setProgramFolder(folder);
    // On failure Qt's current folder and library paths stay unchanged.
    if (chdir(QFile::encodeName(folder).constData()) != 0) return;
    QDir::setCurrent(folder);
    QCoreApplication::addLibraryPath(folder);
}

void LoadStyleSheet(QApplication* app) {
    if (!app) return;
    QFile file(Util::getResFullPath(QStringLiteral("../res/StyleSheet.css")));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return;
    app->setStyleSheet(QString::fromUtf8(file.readAll()));
}

void UiDebugInfoMessageHandler(QtMsgType, const QMessageLogContext&, const QString& message) {
    // The relative name follows the current folder at the time of each message. O_APPEND places
    // every write at the end, so messages from several threads do not overwrite each other.
    const int fd = open("UIDebugInfo.log", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const QByteArray line = message.toUtf8() + '\n';
    ssize_t written = write(fd, line.constData(), static_cast<size_t>(line.size()));
    (void)written;  // a message that cannot be written is lost
    close(fd);
}

std::u16string QStringToWString(const QString& text) {
    // The size counts UTF-16 units, so a character outside the basic plane counts as two. Passing
    // it explicitly keeps embedded null characters.
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

int QStringToWcharBuffer(const QString& text, char16_t* buffer, int capacity) {
    return CUIPublic::CopyToWideBuffer(text, buffer, capacity);
}
