// Image loading with a once-per-path log line for missing files.
#include "ResImage.h"

#include <QSet>

#include <mutex>

#include "LogWriter.h"
#include "Util.h"

namespace WidgetKit {
namespace {
std::mutex g_missingLock;
// The list keeps the order of first failure and the set answers lookups. Both change together
// under the lock.
QStringList g_missing;
QSet<QString> g_missingSet;
}  // namespace

QPixmap LoadResPixmap(const QString& path) {
    const QString full = Util::getResFullPath(path);
    QPixmap pixmap;
    // An empty path would resolve to the program folder, so it is not loaded but counts as
    // missing.
    if (!path.isEmpty() && pixmap.load(full)) return pixmap;
    std::lock_guard<std::mutex> guard(g_missingLock);
    if (!g_missingSet.contains(full)) {
        g_missingSet.insert(full);
        g_missing << full;
        // Named so the bytes outlive the pointer passed to Log.
        const QByteArray shown = full.toUtf8();
        CLogWriter::Log("WidgetKit: image missing or unreadable: %s", shown.constData());
    }
    return QPixmap();
}

QStringList MissingResImages() {
    std::lock_guard<std::mutex> guard(g_missingLock);
    return g_missing;
}

}  // namespace WidgetKit
