// The settle waits of a conversion and its boot.ini hook, shared by every run in the process.
#include <atomic>
#include <mutex>

#include "DiskStyleConversion.h"

namespace {
std::mutex g_lock;
ConversionWaits g_waits;
}  // namespace

void SetConversionWaits(const ConversionWaits& waits) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_waits = waits;
}

ConversionWaits GetConversionWaits() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_waits;
}

namespace {
std::atomic<ConversionModelHook> g_bootIniHook{nullptr};
}

void SetConversionBootIniHook(ConversionModelHook hook) { g_bootIniHook.store(hook); }

ConversionModelHook GetConversionBootIniHook() { return g_bootIniHook.load(); }
