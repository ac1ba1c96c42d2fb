// Runs a helper program (mkfs.fat, mkntfs, mkfs.ext4 ...) with an argument list, never through a
// shell; its output goes to the caller's error stream only when it fails.
#pragma once

#include <string>
#include <vector>

// Exit status of the program, or -1 when it could not be started; output receives what it printed.
int RunProgram(const std::vector<std::string>& argv, std::string* output);
