// Whether a program is running, read from /proc (no program is started to ask). Any thread.
// A process counts when its executable (/proc/<pid>/exe) is the program's file; a process
// whose executable cannot be read (another user's) counts when the file name of its first
// argument is the program's file name. Zombies (ended, not yet reaped) do not count.
#pragma once

#include <QString>

namespace toolproc {

bool IsProgramRunning(const QString& programPath);

}  // namespace toolproc
