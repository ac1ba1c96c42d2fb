// Runs a file-system tool as a process with an argument list (never a shell) and collects
// what it printed, for the resizers. The program is looked up in PATH unless it is a path;
// LC_ALL=C makes its messages parseable; the variables given are set in its environment on top
// of this process's, and LD_PRELOAD is replaced (so that a library preloaded here never
// reaches the tool). The tool dies with the program and holds the disk locks the process holds
// (platform::SpawnTool). Blocks the calling thread until the tool ends.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace panelhost::moveresize {

struct ToolResult {
    bool started = false;
    int exitCode = -1;   // -1 when it did not end normally
    std::string output;  // standard output and standard error together
    bool Succeeded() const { return started && exitCode == 0; }
};

using ToolEnvironment = std::vector<std::pair<std::string, std::string>>;

ToolResult RunToolProcess(const std::string& program, const std::vector<std::string>& arguments,
                          const ToolEnvironment& environment = {});

// The folder of the program's libraries and helpers (where this library lies).
std::string HelperFolder();

}  // namespace panelhost::moveresize
