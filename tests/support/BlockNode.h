// A block device node a disk table can list without it ever being opened: one made in the
// test's folder (naming a loop device that is never opened), or else one the system has.
// Empty when there is none; the node is only ever looked at.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>

namespace dwtest {
inline std::string BlockDeviceNode(const std::string& folder) {
    std::string node = folder + "/blockdev";
    if (mknod(node.c_str(), S_IFBLK | 0600, makedev(7, 250)) == 0) return node;
    for (const char* candidate : {"/dev/loop0", "/dev/sda", "/dev/vda", "/dev/nvme0n1", "/dev/xvda"}) {
        struct stat st {};
        if (stat(candidate, &st) == 0 && S_ISBLK(st.st_mode)) return candidate;
    }
    return std::string();
}
}  // namespace dwtest
