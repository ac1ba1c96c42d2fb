// One move/resize of a partition of disk 0, as its own process, so that a test can end it at any
// write (the write-kill shim) and look at what is left:
//   moveresize_kill_child <disks folder> <file system> <old start> <old count> <new start> <new count>
//                         [a library preloaded into the resize tools after the guard]
// (sectors). Prints the engine's result; exit status 0 when it ran.
#include <cstdio>
#include <cstdlib>

#include "CMoveResizeEngine.h"
#include "FileSystemResize.h"
#include "platform/DiskTable.h"

int main(int argc, char** argv) {
    if (argc != 7 && argc != 8) return 2;
    platform::SetDisksFolder(argv[1]);
    if (argc == 8) panelhost::moveresize::SetResizeToolPreloadForTests(argv[7]);
    panelhost::moveresize::MoveResizeRequest request;
    request.diskNumber = 0;
    request.fileSystem = std::atoi(argv[2]);
    request.oldStart = std::atoll(argv[3]);
    request.oldCount = std::atoll(argv[4]);
    request.newStart = std::atoll(argv[5]);
    request.newCount = std::atoll(argv[6]);
    request.hiddenSectors = request.newStart;
    panelhost::moveresize::CMoveResizeEngine engine;
    std::printf("%d\n", engine.Run(request));
    return 0;
}
