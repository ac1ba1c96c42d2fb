// The modal seam: one process-wide answerer, guarded because wait windows may be run from
// code started on worker threads.
#include "ModalSeam.h"

#include <QGuiApplication>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "LogWriter.h"

namespace WidgetKit {
namespace {
std::mutex g_answererLock;
ModalAnswerer g_answerer;

// Whether a person can answer a window on this platform.
bool NobodyCanAnswer() {
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

[[noreturn]] void FailUnanswered(QWidget* window, const QString& text) {
    const QByteArray name = window ? QByteArray(window->metaObject()->className()) : QByteArray("(no window)");
    const QByteArray shown = text.toUtf8();
    CLogWriter::Log("WidgetKit: modal run with no answer: %s \"%s\"", name.constData(), shown.constData());
    std::fprintf(stderr, "WidgetKit: modal run with no answer configured: %s \"%s\"\n", name.constData(),
                 shown.constData());
    std::fflush(stderr);
    std::abort();
}
}  // namespace

void SetModalAnswerer(ModalAnswerer answerer) {
    std::lock_guard<std::mutex> guard(g_answererLock);
    g_answerer = std::move(answerer);
}

bool HasModalAnswerer() {
    std::lock_guard<std::mutex> guard(g_answererLock);
    return static_cast<bool>(g_answerer);
}

int RunModal(QWidget* window, const QString& text, std::function<int()> run, ModalKind kind) {
    ModalAnswerer answerer;
    {
        std::lock_guard<std::mutex> guard(g_answererLock);
        answerer = g_answerer;
    }
    if (answerer) {
        const int answer = answerer(window, text);
        if (answer != kRunNormally) return answer;
    } else if (kind == ModalKind::NeedsAnswer && NobodyCanAnswer()) {
        FailUnanswered(window, text);
    }
    return run ? run() : 0;
}

}  // namespace WidgetKit
