/*
 * Starts external tools through the helper dw-tool-leash, which is looked for beside the library
 * holding this code. SpawnTool checks the helper, resolves the tool to a path, and runs the helper
 * with this process's id, the tool and its arguments. File locks marked for tools are passed on in
 * the same step. Failures come back as errno values, with 0 for success.
 */
#include "platform/ToolSpawn.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "LogWriter.h"
#include "platform/ProcessFileLock.h"

namespace platform {

namespace {
// The program as posix_spawnp finds it: a name without a folder in this process's PATH, the
// first executable file of that name. Empty, with *error set, when there is none.
std::string Resolve(const std::string& program, int* error) {
    *error = 0;
    if (program.find('/') != std::string::npos) {
        if (::access(program.c_str(), X_OK) == 0) return program;
        *error = errno;
        return std::string();
    }
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    *error = ENOENT;
    // An empty PATH element means the current folder, so ":/bin" tries "./tool" and then
    // "/bin/tool". The <= lets a trailing colon count as such an element.
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = end > start ? folders.substr(start, end - start) : ".";
        const std::string candidate = folder + "/" + program;
        struct stat st {};
        // Folders often carry the execute bit too, so only regular files qualify. A file that
        // cannot be executed does not end the search; it only turns the final error into EACCES.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            *error = EACCES;
        }
        start = end + 1;
    }
    return std::string();
}
}  // namespace

std::string ToolLeashPath() {
    // The address of this very function tells dladdr which loaded library to name.
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&ToolLeashPath), &info) || !info.dli_fname) return "dw-tool-leash";
    const std::string library = info.dli_fname;
    const size_t slash = library.rfind('/');
    return (slash == std::string::npos ? std::string(".") : library.substr(0, slash)) + "/dw-tool-leash";
}

int SpawnTool(pid_t* pid, const std::string& program, const std::vector<std::string>& argv,
              posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attributes, char* const envp[]) {
    const std::string leash = ToolLeashPath();
    if (::access(leash.c_str(), X_OK) != 0) {
        CLogWriter::Log("Tools: %s is missing; %s is not started (it could outlive the program)", leash.c_str(),
                        program.c_str());
        return ENOENT;
    }
    int error = 0;
    const std::string tool = Resolve(program, &error);
    if (tool.empty()) return error;
    // With argv {"mkfs", "-t", "ext4"} this gives the leash, our pid, "/sbin/mkfs", "-t", "ext4".
    // argv[0] is dropped, as the resolved path takes its place.
    std::vector<std::string> all{leash, std::to_string(::getpid()), tool};
    if (argv.size() > 1) all.insert(all.end(), argv.begin() + 1, argv.end());
    std::vector<char*> args;
    // The pointers refer into the strings of `all`, which must not change until the spawn is done.
    for (std::string& a : all) args.push_back(&a[0]);
    args.push_back(nullptr);
    int result = 0;
    // Spawning inside the callback keeps the lock table locked, so no listed descriptor can be
    // closed or reused before the child has it. The actions are appended to the caller's own and
    // run after them.
    ProcessFileLock::WithToolLocks([&](const std::vector<int>& locks) {
        // dup2 onto itself keeps a descriptor open across exec: the tool holds the lock's open file.
        for (int fd : locks) posix_spawn_file_actions_adddup2(actions, fd, fd);
        result = ::posix_spawn(pid, leash.c_str(), actions, attributes, args.data(), envp);
    });
    return result;
}

}  // namespace platform
