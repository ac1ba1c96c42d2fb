/*
 * Gives each disk test a fresh temporary folder with its own disk table and captured log, and runs
 * outside programs with all three standard streams piped. SetUp points the platform layer and the
 * log at the folder, and TearDown undoes that before deleting it. In between, a test makes images,
 * lists them through WriteTable, and reads results back through the platform's own reader or
 * through RunTool.
 */
#include "DiskFixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "LogWriter.h"

extern char** environ;

namespace {
// A name with a slash is returned unchecked, so a wrong path shows up later as a failed spawn.
// Otherwise the first executable match wins, with PATH searched before the system folders. Empty
// entries are skipped, so an unset PATH, which leaves a leading colon, does no harm.
std::string FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    std::string path = std::string(getenv("PATH") ? getenv("PATH") : "") + ":/sbin:/usr/sbin:/usr/bin:/bin";
    std::stringstream parts(path);
    std::string dir;
    while (std::getline(parts, dir, ':')) {
        std::string candidate = dir + "/" + name;
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// Reads until end of file, which comes once every write end of the pipe is closed. A read
// interrupted by a signal is retried; any other error ends the loop with the text gathered so far.
std::string Drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}
}  // namespace

bool HaveTool(const std::string& name) { return !FindProgram(name).empty(); }

ToolResult RunTool(const std::vector<std::string>& argv, const std::string& input) {
    ToolResult result;
    std::string program = FindProgram(argv.at(0));
    if (program.empty()) return result;
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The child keeps only the copies on 0, 1 and 2. If it still held in[1], it would be a writer
    // of its own input and would never see that input end.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char*> args;
    // The child sees argv[0] as the caller wrote it, not the resolved path. The pointers refer to
    // the strings in argv, which outlive the spawn.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends at once; while it held out[1] or err[1], Drain would wait
    // for ever for end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        return result;
    }
    // Input, output and errors are moved at the same time because a pipe holds a limited amount: a
    // child blocked on a full error pipe would stop producing the output awaited here. Closing
    // in[1] tells the child its input is over; with empty input that happens straight away.
    std::thread writer([&] {
        size_t done = 0;
        while (done < input.size()) {
            ssize_t n = write(in[1], input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(in[1]);
    });
    std::string errors;
    std::thread errorReader([&] { errors = Drain(err[0]); });
    result.output = Drain(out[0]);
    // The join must come before errors is read below, since the thread assigns it.
    errorReader.join();
    writer.join();
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and is reported as -1, like one that did not
    // start.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.errors = errors;
    return result;
}

void DiskFixture::SetUp() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char pattern[] = "/tmp/dw-disks-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    platform::SetDisksFolder(m_dir);
    CLogWriter::SetLogFile(m_dir + "/test.log");
    CLogWriter::SetCaptureHook([this](const std::string& line) { m_log.push_back(line); });
}

void DiskFixture::TearDown() {
    // The hook holds a pointer to this fixture, so it is removed before the fixture goes away.
    CLogWriter::SetCaptureHook(nullptr);
    CLogWriter::SetLogFile({});
    platform::SetDisksFolder({});
    RunTool({"rm", "-rf", "--one-file-system", m_dir});
}

std::string DiskFixture::MakeImage(const std::string& name, uint64_t bytes) {
    std::string path = m_dir + "/" + name;
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    EXPECT_GE(fd, 0);
    // Growing an empty file by ftruncate leaves a hole that reads as zeros, so a large disk takes
    // almost no space.
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(bytes)), 0);
    close(fd);
    return path;
}

// A row {3, "a.img", 4096, "Offline=1"} becomes the section [Disk3] with Image=a.img,
// SectorSize=4096 and Offline=1. The file is closed when WriteText returns, so the reload finds
// the full text.
void DiskFixture::WriteTable(const std::vector<Row>& rows) {
    std::string text;
    for (const auto& r : rows) {
        text += "[Disk" + std::to_string(r.number) + "]\nImage=" + r.image +
                "\nSectorSize=" + std::to_string(r.sectorSize) + "\n" + r.extra + "\n";
    }
    WriteText(m_dir + "/disks.ini", text);
    platform::ReloadDiskTable();
}

void DiskFixture::WriteText(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::trunc);
    f << text;
}

std::string DiskFixture::ReadText(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The device's length is the file's size in bytes, and the descriptor stays open until the layout
// has been read.
DWORD DiskFixture::ReadLayout(const std::string& image, uint32_t sectorSize, platform::DiskLayout* layout) {
    int fd = open(image.c_str(), O_RDONLY);
    if (fd < 0) return ERROR_FILE_NOT_FOUND;
    struct stat st {};
    fstat(fd, &st);
    platform::FileSectorDevice device(fd, sectorSize, static_cast<uint64_t>(st.st_size));
    DWORD r = platform::ReadDiskLayout(device, layout);
    close(fd);
    return r;
}

bool DiskFixture::Logged(const std::string& fragment) const {
    for (const auto& line : m_log)
        if (line.find(fragment) != std::string::npos) return true;
    return false;
}
