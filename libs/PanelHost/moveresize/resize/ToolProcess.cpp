/*
 * Runs one program to its end, with its own argument list and environment, and gathers both output
 * streams through a single pipe. The pipe is read to its end before the exit status is collected,
 * because a tool with much to print would otherwise block on a full pipe while this side waits for
 * it.
 */
#include "ToolProcess.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/ToolSpawn.h"

extern char** environ;

namespace panelhost::moveresize {

namespace {
// Inherited entries that are about to be set again are left out, so no name appears twice.
// LD_PRELOAD goes even when no new value is given.
bool Replaced(const std::string& entry, const ToolEnvironment& environment) {
    const size_t eq = entry.find('=');
    const std::string name = entry.substr(0, eq);
    if (name == "LD_PRELOAD" || name == "LC_ALL") return true;
    for (const auto& pair : environment)
        if (pair.first == name) return true;
    return false;
}
}  // namespace

ToolResult RunToolProcess(const std::string& program, const std::vector<std::string>& arguments,
                          const ToolEnvironment& environment) {
    ToolResult result;
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (!Replaced(*e, environment)) env.emplace_back(*e);
    env.emplace_back("LC_ALL=C");
    for (const auto& pair : environment) env.push_back(pair.first + "=" + pair.second);
    // These pointers lead into the strings of env, which must not change until the spawn is done.
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    std::vector<std::string> args;
    args.push_back(program);
    args.insert(args.end(), arguments.begin(), arguments.end());

    int pipeFds[2];
    // Close-on-exec keeps the write end out of other children, which would delay the end of file;
    // the copies made as 1 and 2 do stay open in the tool.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    pid_t pid = 0;
    const int rc = platform::SpawnTool(&pid, program, args, &actions, nullptr, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        result.output = program + ": " + std::strerror(rc);
        return result;
    }
    result.started = true;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Past 1 MiB the output is still read but dropped, so the tool can finish.
        if (result.output.size() < (1u << 20)) result.output.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A tool ended by a signal gives -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string HelperFolder() {
    Dl_info info{};
    // The loader is asked which library holds this very function; "/a/b/lib.so" gives "/a/b".
    if (!::dladdr(reinterpret_cast<void*>(&HelperFolder), &info) || !info.dli_fname) return ".";
    std::string file = info.dli_fname;
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? "." : file.substr(0, slash);
}

}  // namespace panelhost::moveresize
