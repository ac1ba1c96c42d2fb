// make-demo-disks <disks-folder>: creates the default disks of a first run in the folder,
// unless it already holds a disk table.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "DemoDiskMaker.h"

int main(int argc, char** argv) {
    if (argc != 2 || !argv[1][0]) {
        std::fprintf(stderr, "usage: make-demo-disks <disks-folder>\n");
        return 2;
    }
    std::string folder = argv[1];
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    struct stat st {};
    if (stat((folder + "/disks.ini").c_str(), &st) == 0) {
        std::printf("%s already holds a disk table; nothing made\n", folder.c_str());
        return 0;
    }
    DemoDiskMaker maker(folder);
    std::string error;
    if (!maker.Make(DemoDiskMaker::DefaultDisks(), &error)) {
        std::fprintf(stderr, "make-demo-disks: %s\n", error.c_str());
        return 1;
    }
    std::printf("demo disks made in %s\n", folder.c_str());
    return 0;
}
