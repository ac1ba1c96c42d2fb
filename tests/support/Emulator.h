// A whole emulated machine (qemu-system-x86_64) started on a disk image by the tests that check a
// converted disk starts: its firmware, BIOS or UEFI, runs the image's boot code as a computer's
// would. The machine is ended when it has not powered off by itself within the wait.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace emulator {

struct Run {
    bool started = false;
    bool endedByItself = false;
    int status = 0;  // waitpid's status
};

// True when `program` is an executable in a folder of PATH.
bool OnPath(const std::string& program);

// Runs qemu-system-x86_64 with `args`, its standard output and errors in `folder`'s
// qemu-out.txt and qemu-err.txt; waits for it at most `wait` and kills it past that.
Run RunMachine(const std::vector<std::string>& args, const std::string& folder,
               std::chrono::seconds wait = std::chrono::seconds(120));

// The whole text of a file ("" when it cannot be read).
std::string Text(const std::string& path);

}  // namespace emulator
