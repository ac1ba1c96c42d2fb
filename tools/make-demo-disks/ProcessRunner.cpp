/*
 * Runs an external program to its end and hands back its exit code with everything it printed. The
 * name is first resolved to a path, then the child is spawned with both output streams on one
 * pipe, which is drained before the child is reaped.
 */
#include "ProcessRunner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace {
// The program's path: PATH first, then the system folders where the file-system makers live
// (a user's PATH often lacks /usr/sbin).
std::string FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string folders = std::string(path ? path : "") + ":/usr/sbin:/sbin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t colon = folders.find(':', start);
        std::string folder = folders.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // Empty and relative entries are skipped, so an unset PATH, giving ":/usr/sbin:...",
        // starts at /usr/sbin.
        if (!folder.empty() && folder[0] == '/' && access((folder + "/" + name).c_str(), X_OK) == 0)
            return folder + "/" + name;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return {};
}
}  // namespace

int RunProgram(const std::vector<std::string>& argv, std::string* output) {
    if (argv.empty()) return -1;
    std::string program = FindProgram(argv[0]);
    if (program.empty()) {
        if (output) *output = argv[0] + ": not found";
        return -1;
    }
    int pipeFds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copies made on 1 and 2
    // stay open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end, the read loop below would never see end of file.
    close(pipeFds[1]);
    std::string text;
    if (rc == 0) {
        char buffer[4096];
        ssize_t n;
        // Reading precedes waitpid because a child blocked on a full pipe would never exit.
        while ((n = read(pipeFds[0], buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) text.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    if (output) *output = text;
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit code and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
