// The clone service client. No clone service is installed with this build: the client keeps
// the service folder it is given, reports in the product log whether a service is there, and
// never starts anything. 0 means success.
#include <sys/stat.h>

#include <mutex>
#include <string>

#include "LogWriter.h"
#include "platform/HiveFile.h"

#define VKCLONE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::mutex g_lock;
std::string g_folder;
bool g_created = false;
}  // namespace

VKCLONE_EXPORT int SetServerPath(const std::u16string& path) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_folder = platform::Utf16ToUtf8(path.data(), path.size());
    return g_folder.empty() ? 1 : 0;
}

VKCLONE_EXPORT int CreateServer() {
    std::lock_guard<std::mutex> guard(g_lock);
    struct stat st {};
    if (g_folder.empty() || stat(g_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        CLogWriter::Log("Clone service: no service in \"%s\"", g_folder.c_str());
        return 1;
    }
    g_created = true;
    CLogWriter::Log("Clone service: server ready in \"%s\"", g_folder.c_str());
    return 0;
}

VKCLONE_EXPORT int CloseServer() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_created) return 1;
    g_created = false;
    CLogWriter::Log("Clone service: server closed");
    return 0;
}
