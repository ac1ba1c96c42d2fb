/*
 * Turns a Windows-style library name into a path in the library folder and fetches an export from
 * there. The folder override is shared between threads under g_folderLock.
 */
#include "dialogs/region/LibraryLookup.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <dlfcn.h>

#include "LogWriter.h"
#include "ProgramFolder.h"

namespace {
QMutex g_folderLock;
QString g_folder;
}  // namespace

void SetOptionalLibraryFolder(const QString& folder) {
    QMutexLocker lock(&g_folderLock);
    g_folder = folder;
}

QString OptionalLibraryPath(const char* dllName) {
    // Keeps the file name alone, so a folder in dllName has no effect. A null name or a bare
    // ".dll" ends up empty and gives an empty path.
    QString name = QFileInfo(QString::fromUtf8(dllName ? dllName : "")).fileName();
    if (name.endsWith(QLatin1String(".dll"), Qt::CaseInsensitive)) name.chop(4);
    if (name.isEmpty()) return QString();
    QString folder;
    {
        QMutexLocker lock(&g_folderLock);
        folder = g_folder;
    }
    if (folder.isEmpty()) folder = QString::fromStdString(dw::ProgramFolder());
    return folder + QStringLiteral("/lib") + name + QStringLiteral(".so");
}

void* OptionalLibraryProc(const char* dllName, const char* exportName) {
    const QString path = OptionalLibraryPath(dllName);
    if (path.isEmpty() || !exportName) return nullptr;
    // There is no matching dlclose, so returned exports stay valid; loading again yields the same
    // library.
    void* library = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        CLogWriter::Log("Loadd %s err=%s", dllName, dlerror());
        return nullptr;
    }
    return dlsym(library, exportName);
}
