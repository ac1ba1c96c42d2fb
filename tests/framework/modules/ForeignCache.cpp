// A library that is not one of the program's modules and keeps a cache in a global, as a
// desktop's Qt plugins and the libraries they load do.
#include <cstdlib>
#include <cstring>

namespace {
void* g_cache = nullptr;
}

extern "C" __attribute__((visibility("default"))) void FillForeignCache() {
    if (!g_cache) g_cache = std::malloc(128);
    std::memset(g_cache, 0x5a, 128);
}
