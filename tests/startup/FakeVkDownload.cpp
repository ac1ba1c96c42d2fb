// A download library for tests: "file://<path>" addresses are copied to the target; any
// other address, or a missing source, fails and leaves the partial file "<target>.vkd".
// Records the calls so that a test can see what the program asked for.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int g_downloads = 0;
std::u16string g_lastUrl;

std::string Narrow(const char16_t* text) {
    std::string out;
    for (; text && *text; ++text) out += static_cast<char>(*text < 0x80 ? *text : '?');
    return out;
}
}  // namespace

FAKE_EXPORT int vkd_init(uint64_t* handle) {
    if (!handle) return 1;
    *handle = 7;
    return 0;
}

FAKE_EXPORT int vkd_download(uint64_t handle, const char16_t* url, const char16_t* target, int, void*, int) {
    ++g_downloads;
    g_lastUrl = url ? std::u16string(url) : std::u16string();
    const std::string address = Narrow(url), path = Narrow(target);
    std::ofstream(path + ".vkd") << "partial";
    if (handle != 7 || address.rfind("file://", 0) != 0) return 1;
    std::ifstream in(address.substr(7), std::ios::binary);
    if (!in) return 2;
    std::ofstream out(path, std::ios::binary);
    out << in.rdbuf();
    out.close();
    std::remove((path + ".vkd").c_str());
    return 0;
}

FAKE_EXPORT int fake_download_calls() { return g_downloads; }
FAKE_EXPORT int fake_last_url_length() { return static_cast<int>(g_lastUrl.size()); }
FAKE_EXPORT void fake_reset() {
    g_downloads = 0;
    g_lastUrl.clear();
}
