/*
 * Screens a link before the desktop sees it: OpenUrl first asks IsOpenableUrl, then calls the
 * installed handler or, without one, QDesktopServices. The handler is shared state, and its mutex
 * is held just long enough to copy or replace it.
 */
#include "shell/common/UrlOpener.h"

#include <QDesktopServices>
#include <QMutex>
#include <QUrl>

#include "LogWriter.h"

namespace shell {

namespace {

QMutex g_handlerLock;
std::function<bool(const QString&)> g_handler;

bool HasControlCharacters(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return true;
    return false;
}

}  // namespace

bool IsOpenableUrl(const QString& link) {
    if (link.isEmpty() || link.size() > 4096 || HasControlCharacters(link)) return false;
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    // A web link must name a host, so "http:page" is refused although its scheme is accepted.
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return !url.host().isEmpty();
    if (scheme == QLatin1String("mailto")) return url.path().contains(QLatin1Char('@'));
    return false;
}

bool OpenUrl(const QString& link) {
    if (!IsOpenableUrl(link)) {
        CLogWriter::Log("OpenUrl: refused a link that is not http, https or mailto.");
        return false;
    }
    std::function<bool(const QString&)> handler;
    {
        // The call is made on a copy after the lock is released, so a handler may itself call
        // SetUrlHandlerForTests without deadlocking on this non-recursive mutex.
        QMutexLocker lock(&g_handlerLock);
        handler = g_handler;
    }
    const bool opened = handler ? handler(link) : QDesktopServices::openUrl(QUrl(link, QUrl::StrictMode));
    if (!opened) CLogWriter::Log("OpenUrl: the desktop could not open the link.");
    return opened;
}

void SetUrlHandlerForTests(std::function<bool(const QString&)> handler) {
    QMutexLocker lock(&g_handlerLock);
    g_handler = std::move(handler);
}

}  // namespace shell
