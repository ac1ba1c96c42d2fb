// The modal seam: one process-wide answerer, guarded because wait windows may be run from
// code started on worker threads.
#include "ModalSeam.h"

#include <mutex>

namespace WidgetKit {
namespace {
std::mutex g_answererLock;
ModalAnswerer g_answerer;
}  // namespace

void SetModalAnswerer(ModalAnswerer answerer) {
    std::lock_guard<std::mutex> guard(g_answererLock);
    g_answerer = std::move(answerer);
}

int RunModal(QWidget* window, const QString& text, std::function<int()> run) {
    ModalAnswerer answerer;
    {
        std::lock_guard<std::mutex> guard(g_answererLock);
        answerer = g_answerer;
    }
    if (answerer) return answerer(window, text);
    return run ? run() : 0;
}

}  // namespace WidgetKit
