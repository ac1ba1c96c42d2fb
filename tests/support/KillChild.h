// The kill-at-every-write tests' child runner: a test program of its own (the "child") is run
// with the write-kill shim (tests/convert/crash/WriteKillShim.c) told to end it at one write
// below a folder, whole or torn, and the test looks at what the child left.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace killtest {

// The folder of the running test program, where the children and the shim are built.
inline std::string ProgramFolder() {
    char path[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string self(path, n > 0 ? static_cast<size_t>(n) : 0);
    return self.substr(0, self.rfind('/'));
}

// The child program `name` and the write-kill shim, both beside the test program; a fatal
// failure when either is missing.
inline void FindChildAndShim(const std::string& name, std::string* child, std::string* shim) {
    *child = ProgramFolder() + "/" + name;
    *shim = ProgramFolder() + "/libconvert_write_kill.so";
    ASSERT_EQ(::access(child->c_str(), X_OK), 0) << *child;
    ASSERT_EQ(::access(shim->c_str(), R_OK), 0) << *shim;
}

struct KillChild {
    std::string program;            // the child
    std::vector<std::string> args;  // its arguments
    std::string shim;               // the write-kill shim
    bool shimInChild = true;        // false: only tools the child runs preload it (they inherit the rest)
    std::string killDir;            // writes to files below it are counted
    std::string countFile;          // receives the number of counted writes when the run ends
    bool quiet = false;             // standard error to /dev/null too (standard output always goes)
    bool failInstead = false;       // the chosen write fails (EIO) and the child goes on
    bool killParent = false;        // a tool's chosen write kills the child that ran it too
    int* exitStatus = nullptr;      // when given, receives the status of a run not killed (any accepted)
};

// Runs the child, ended at write killAt (0: never; torn: after half of it). True when the shim
// killed it; otherwise it must have ended with status 0 (or any, given exitStatus), and *count (when given) receives
// the number of writes it made, *tearable (when given) the numbers of those a torn stop cuts in a
// part of their own (at the others a torn stop leaves what the whole one does).
inline bool RunKillChild(const KillChild& child, long killAt, bool torn, long* count = nullptr,
                         std::vector<long>* tearable = nullptr) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0 && std::strncmp(*e, "LD_PRELOAD=", 11) != 0) env.push_back(*e);
    if (child.shimInChild) env.push_back("LD_PRELOAD=" + child.shim);
    // The shim comes before the sanitizer's runtime; a killed run's memory is not a leak.
    env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
    env.push_back("DW_KILL_DIR=" + child.killDir);
    env.push_back("DW_KILL_AT=" + std::to_string(killAt));
    env.push_back(std::string("DW_KILL_TORN=") + (torn ? "1" : "0"));
    env.push_back(std::string("DW_KILL_FAIL=") + (child.failInstead ? "1" : "0"));
    env.push_back(std::string("DW_KILL_PARENT=") + (child.killParent ? "1" : "0"));
    env.push_back("DW_KILL_COUNT_FILE=" + child.countFile);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<std::string> all = {child.program};
    all.insert(all.end(), child.args.begin(), child.args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (child.quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, child.program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGKILL;
    EXPECT_TRUE(WIFEXITED(status)) << child.program << " status " << status;
    if (child.exitStatus)
        *child.exitStatus = WEXITSTATUS(status);
    else
        EXPECT_EQ(WEXITSTATUS(status), 0) << child.program << " status " << status;
    std::ifstream counted(child.countFile);
    long writes = 0, number = 0;
    counted >> writes;
    if (count) *count = writes;
    if (tearable) {
        tearable->clear();
        while (counted >> number) tearable->push_back(number);
    }
    return false;
}

}  // namespace killtest
