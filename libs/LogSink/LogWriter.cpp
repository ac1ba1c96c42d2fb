#include "LogWriter.h"

#include "ProgramFolder.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <vector>

namespace {
std::mutex g_mutex;
std::string g_file;
CLogWriter::CaptureHook g_hook;

std::string DefaultFile() {
    std::string folder = dw::ProgramFolder() + "/../log";
    mkdir(folder.c_str(), 0755);
    return folder + "/diskwright.log";
}

void Write(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_file.empty()) g_file = DefaultFile();
    if (FILE* f = std::fopen(g_file.c_str(), "a")) {
        char stamp[32];
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &tm);
        std::fprintf(f, "[%s] %s\n", stamp, line.c_str());
        std::fclose(f);
    }
    if (g_hook) g_hook(line);
}

std::string ReadFirstLine(const char* path, const char* prefix) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return line;
    return {};
}
}  // namespace

void CLogWriter::Log(const char* format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string line;
    if (n > 0) {
        std::vector<char> buffer(static_cast<size_t>(n) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        line.assign(buffer.data(), static_cast<size_t>(n));
    }
    va_end(args);
    Write(line);
}

void CLogWriter::CurrentDate() {
    char stamp[64];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &tm);
    Log("CurrentDate: %s", stamp);
}

void CLogWriter::AppPath() { Log("AppPath: %s", dw::ProgramFolder().c_str()); }

void CLogWriter::OSPath() { Log("OSPath: /"); }

void CLogWriter::GetOSVersionInfo(char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    struct utsname u {};
    uname(&u);
    std::string pretty = ReadFirstLine("/etc/os-release", "PRETTY_NAME=");
    if (!pretty.empty()) {
        pretty = pretty.substr(12);
        if (!pretty.empty() && pretty.front() == '"') pretty = pretty.substr(1, pretty.size() - 2);
    }
    std::snprintf(buffer, size, "%s %s %s %s", pretty.empty() ? u.sysname : pretty.c_str(), u.release, u.version,
                  u.machine);
}

void CLogWriter::OSVersionInfo() {
    char text[520] = {};
    GetOSVersionInfo(text, sizeof(text));
    Log("OSVersion: %s", text);
}

void CLogWriter::MemoryInfo() {
    std::string total = ReadFirstLine("/proc/meminfo", "MemTotal:");
    std::string avail = ReadFirstLine("/proc/meminfo", "MemAvailable:");
    Log("Memory: %s; %s", total.c_str(), avail.c_str());
}

void CLogWriter::SetLogFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_file = path;
}

std::string CLogWriter::LogFile() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_file.empty()) g_file = DefaultFile();
    return g_file;
}

void CLogWriter::SetCaptureHook(CaptureHook hook) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_hook = std::move(hook);
}

CLogInRiraDUZ::CLogInRiraDUZ(int diskIndex) : m_disk(diskIndex) {}

CLogInRiraDUZ::~CLogInRiraDUZ() = default;

void CLogInRiraDUZ::RecDiskInfo(const char* text) {
    m_text = text ? text : "";
    CLogWriter::Log("Disk %d: %s", m_disk, m_text.c_str());
}

void CLogInRiraDUZ::RecSectorsInfo(int64_t sector, const void* data, unsigned size) {
    if (!data) return;
    std::string log = CLogWriter::LogFile();
    auto slash = log.rfind('/');
    std::string path = (slash == std::string::npos ? std::string(".") : log.substr(0, slash)) + "/disk" +
                       std::to_string(m_disk) + ".sectors.log";
    std::lock_guard<std::mutex> lock(g_mutex);
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "sector %lld (%u bytes)\n", static_cast<long long>(sector), size);
        auto* bytes = static_cast<const unsigned char*>(data);
        for (unsigned i = 0; i < size; i += 16) {
            std::fprintf(f, "%08x ", i);
            for (unsigned j = i; j < i + 16 && j < size; ++j) std::fprintf(f, " %02x", bytes[j]);
            std::fputc('\n', f);
        }
        std::fclose(f);
    }
}
