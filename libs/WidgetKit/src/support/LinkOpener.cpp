// The library's link opener: one guarded function.
#include "LinkOpener.h"

#include <mutex>

namespace WidgetKit {
namespace {
std::mutex g_openerLock;
LinkOpener g_opener;
}  // namespace

void SetLinkOpener(LinkOpener opener) {
    std::lock_guard<std::mutex> guard(g_openerLock);
    g_opener = std::move(opener);
}

bool OpenLink(const QString& link) {
    LinkOpener opener;
    {
        std::lock_guard<std::mutex> guard(g_openerLock);
        opener = g_opener;
    }
    return opener && !link.isEmpty() && opener(link);
}

}  // namespace WidgetKit
