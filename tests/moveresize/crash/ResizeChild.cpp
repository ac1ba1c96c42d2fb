// One file-system resize on disk 0, as its own process, with a library preloaded into the resize
// tool after the guard (the write-kill shim), so that a test can end the tool at any of its
// writes and look at what the resize leaves:
//   moveresize_resize_child <disks folder> <tool preload> <file system> <offset> <length> <new length>
// (bytes). Prints ResizeFileSystem's result; exit status 0 when it ran.
#include <cstdio>
#include <cstdlib>

#include "FileSystemResize.h"
#include "platform/DiskTable.h"

int main(int argc, char** argv) {
    if (argc != 7) return 2;
    platform::SetDisksFolder(argv[1]);
    panelhost::moveresize::SetResizeToolPreloadForTests(argv[2]);
    panelhost::moveresize::FileSystemPlace place;
    place.diskNumber = 0;
    place.fileSystem = std::atoi(argv[3]);
    place.offset = std::strtoull(argv[4], nullptr, 10);
    place.length = std::strtoull(argv[5], nullptr, 10);
    std::printf("%d\n", panelhost::moveresize::ResizeFileSystem(place, std::strtoull(argv[6], nullptr, 10)));
    return 0;
}
