/*
 * Wraps the curlfetch file download in C exports that work on numbered handles. The table under
 * g_lock maps each number to a shared Handle holding the limits and the cancel flag; vkd_download
 * looks it up, copies the limits and blocks in FetchToFile without the lock, so vkd_cancel can
 * reach the same Handle from another thread.
 */
#include "VkDownload.h"

#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "CurlFetch.h"

#define VKD_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The fields are atomic because vkd_cancel and vkd_set_limits write them without g_lock while a
// download may be reading.
struct Handle {
    std::atomic<bool> cancelled{false};
    std::atomic<int> timeoutMs{vkd::kDefaultTimeoutMs};
    std::atomic<int64_t> maxBytes{vkd::kDefaultMaxBytes};
};

std::mutex g_lock;
std::map<uint64_t, std::shared_ptr<Handle>> g_handles;
uint64_t g_next = 1;

// Returns a shared copy, so a Handle in use outlives its removal from the table by vkd_uninit.
std::shared_ptr<Handle> Find(uint64_t id) {
    std::lock_guard<std::mutex> lock(g_lock);
    const auto it = g_handles.find(id);
    return it == g_handles.end() ? nullptr : it->second;
}

// Reads at most 4096 units even if no terminator comes. An address cut there is still over
// IsAllowedUrl's 2048 and is refused.
QString FromUtf16(const char16_t* text) {
    if (!text) return QString();
    int length = 0;
    while (length < 4096 && text[length]) ++length;
    return QString::fromUtf16(text, length);
}

int ToCode(curlfetch::Result result) {
    switch (result) {
    case curlfetch::Result::Ok:
        return vkd::kOk;
    case curlfetch::Result::Refused:
        return vkd::kRefusedUrl;
    case curlfetch::Result::Network:
        return vkd::kNetwork;
    case curlfetch::Result::TooLarge:
        return vkd::kTooLarge;
    case curlfetch::Result::Cancelled:
        return vkd::kCancelled;
    case curlfetch::Result::HttpStatus:
        return vkd::kHttpStatus;
    case curlfetch::Result::WriteFailed:
        return vkd::kWriteFailed;
    }
    return vkd::kNetwork;
}

}  // namespace

VKD_EXPORT int vkd_init(uint64_t* handle) {
    if (!handle) return vkd::kBadArgument;
    std::lock_guard<std::mutex> lock(g_lock);
    // Numbers start at 1 and are not reused, so 0 or a closed handle's number finds nothing.
    const uint64_t id = g_next++;
    g_handles.emplace(id, std::make_shared<Handle>());
    *handle = id;
    return vkd::kOk;
}

VKD_EXPORT int vkd_download(uint64_t id, const char16_t* url, const char16_t* path, int, void*, int) {
    const std::shared_ptr<Handle> handle = Find(id);
    const QString address = FromUtf16(url);
    const QString target = FromUtf16(path);
    if (!handle || address.isEmpty() || target.isEmpty()) return vkd::kBadArgument;
    curlfetch::Limits limits;
    limits.timeoutMs = handle->timeoutMs;
    limits.maxBytes = handle->maxBytes;
    return ToCode(curlfetch::FetchToFile(address, target, limits, &handle->cancelled));
}

VKD_EXPORT void vkd_uninit(uint64_t id) {
    std::lock_guard<std::mutex> lock(g_lock);
    // Does not cancel: a running download holds its own reference and goes on to its end.
    g_handles.erase(id);
}

VKD_EXPORT int vkd_set_limits(uint64_t id, int timeoutMs, int64_t maxBytes) {
    const std::shared_ptr<Handle> handle = Find(id);
    // One bad value rejects the call before either limit is changed.
    if (!handle || timeoutMs < 1000 || maxBytes < 1) return vkd::kBadArgument;
    handle->timeoutMs = timeoutMs;
    handle->maxBytes = maxBytes;
    return vkd::kOk;
}

VKD_EXPORT void vkd_cancel(uint64_t id) {
    if (const std::shared_ptr<Handle> handle = Find(id)) handle->cancelled = true;
}
