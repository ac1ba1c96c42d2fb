// Starts the tools the program runs (file-system tools, its own helpers) so that none outlives
// it and none writes on a disk without the disk's lock:
//  - the tool dies with the program: it starts as dw-tool-leash (beside this library), which
//    has the kernel kill it when the thread that started it ends (PR_SET_PDEATHSIG) and then
//    becomes the tool; a program killed at any moment leaves no tool running;
//  - the tool holds every disk lock the process holds at its start (DiskLock): it inherits a
//    descriptor of each lock's open file, so a lock is free again only once the tool, and
//    anything it started, has ended. The next start's recovery takes the disk's lock before
//    it reads a journal, and so waits for any writer still left on the image.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace platform {

// As posix_spawnp (posix_spawn when the program names a folder): argv[0] is the program.
// Descriptors of the held disk locks are added to *actions (which the caller still destroys).
// Answers 0 or an errno value (ENOENT for a program that is not there, as posix_spawnp does, and
// when the leash is missing: nothing is started then).
DW_PLATFORM_EXPORT int SpawnTool(pid_t* pid, const std::string& program, const std::vector<std::string>& argv,
                                 posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attributes,
                                 char* const envp[]);

// The leash's path (dw-tool-leash in this library's folder).
DW_PLATFORM_EXPORT std::string ToolLeashPath();

}  // namespace platform
