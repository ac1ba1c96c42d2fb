// make-demo-disks <disks-folder>: creates the default disks of a first run in the folder,
// unless it already holds a disk table. --help prints the usage; any other option is refused
// with it, and neither makes anything ("--" ends the options, for a folder named like one).
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "DemoDiskMaker.h"

namespace {

const char kUsage[] =
    "usage: make-demo-disks [--help] [--] <disks-folder>\n"
    "Makes the demo disk images, their sidecars and disks.ini in <disks-folder>,\n"
    "unless it already holds a disks.ini. The images are sparse.\n";

}  // namespace

int main(int argc, char** argv) {
    std::string folder;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!optionsEnd && arg[0] == '-' && arg[1] != '\0') {
            if (std::strcmp(arg, "--") == 0) {
                optionsEnd = true;
                continue;
            }
            if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
                std::fputs(kUsage, stdout);
                return 0;
            }
            std::fprintf(stderr, "make-demo-disks: unknown option %s\n%s", arg, kUsage);
            return 2;
        }
        if (!folder.empty() || !arg[0]) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        folder = arg;
    }
    if (folder.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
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
