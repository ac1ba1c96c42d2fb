// The modal seam: one process-wide answerer, guarded because wait windows may be run from
// code started on worker threads.
#include "ModalSeam.h"

#include <QWidget>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "LogWriter.h"

namespace WidgetKit {
namespace {
std::mutex g_answererLock;
ModalAnswerer g_answerer;

// Whether this process is a test program: DW_MODAL_STRICT says so when set (1 or 0);
// otherwise a program that links GoogleTest (the test programs export its symbols) is one.
bool InTestProgram() {
    static const bool test = [] {
        bool set = false;
        const int strict = qEnvironmentVariableIntValue("DW_MODAL_STRICT", &set);
        if (set) return strict != 0;
        return dlsym(RTLD_DEFAULT, "_ZN7testing8UnitTest11GetInstanceEv") != nullptr;
    }();
    return test;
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
    } else if (kind == ModalKind::NeedsAnswer && InTestProgram()) {
        FailUnanswered(window, text);
    }
    return run ? run() : 0;
}

}  // namespace WidgetKit
