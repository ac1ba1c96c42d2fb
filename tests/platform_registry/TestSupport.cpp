/*
 * Gives each platform test its own folder and a reset platform state, and lets tests run programs
 * and capture log lines. The fixture's folder member exists before SetUp, which points the
 * registry, named objects and log file into it. TearDown moves the registry and log away before
 * that member is destroyed and the folder deleted through RunTool.
 */
#include "TestSupport.h"

#include "platform/HiveFile.h"
#include "platform/WinFirmware.h"
#include "platform/WinHost.h"
#include "platform/WinRegistry.h"
#include "platform/WinServices.h"
#include "platform/WinSync.h"

#include "LogWriter.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace regtest {

TempFolder::TempFolder() {
    // mkdtemp replaces the X characters in place, so this must be a writable array. On failure the
    // path stays empty, which SetUp checks.
    char pattern[] = "/tmp/dw-registry-XXXXXX";
    const char* made = mkdtemp(pattern);
    m_path = made ? made : "";
}

TempFolder::~TempFolder() {
    if (!m_path.empty()) RunTool({"rm", "-rf", "--", m_path});
}

// Returns -1 when a pipe cannot be made or the child is ended by a signal, and 127 when the
// program cannot be executed.
int RunTool(const std::vector<std::string>& argv, std::string* out, const std::string& input) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        close(toChild[1]);
        close(fromChild[0]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(toChild[0]);
    // The parent must drop its copy of the write end, or the read loop below would never reach end
    // of file.
    close(fromChild[1]);
    if (!input.empty() && write(toChild[1], input.data(), input.size()) < 0) {
    }
    // Closing the pipe is what tells a child reading standard input that the text is complete.
    close(toChild[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fromChild[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(fromChild[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

LogCapture::LogCapture() {
    CLogWriter::SetCaptureHook([this](const std::string& line) { m_lines.push_back(line); });
}
// The hook holds a pointer to this object, so it must be removed before the object goes away.
LogCapture::~LogCapture() { CLogWriter::SetCaptureHook(nullptr); }
bool LogCapture::Contains(const std::string& text) const {
    for (const std::string& l : m_lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}
size_t LogCapture::Count() const { return m_lines.size(); }
void LogCapture::Clear() { m_lines.clear(); }

void PlatformTest::SetUp() {
    // The assertion leaves SetUp at once; with an empty path, File("registry") would yield
    // "/registry" at the file system root.
    ASSERT_FALSE(m_temp.Path().empty());
    CLogWriter::SetLogFile(m_temp.File("test.log"));
    platform::SetRegistryFolder(m_temp.File("registry"));
    platform::SetNamedObjectFolder(m_temp.File("objects"));
    platform::SetFirmwareFolder("");
    platform::SetHostProfile(platform::HostProfile());
    platform::ResetServiceTable();
}

void PlatformTest::TearDown() {
    platform::SetRegistryFolder(m_temp.File("gone"));
    platform::ResetHostProfile();
    CLogWriter::SetLogFile("");
}

std::u16string U(const std::string& utf8) { return platform::Utf8ToUtf16(utf8); }

}  // namespace regtest
