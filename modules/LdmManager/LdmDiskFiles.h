// What the LDM writers share about the disks they open: a descriptor closed when it goes, and a
// disk's record in the table by its number.
#pragma once

#include <unistd.h>

#include <vector>

#include "platform/DiskTable.h"

namespace ldm {

// Closes a descriptor when it goes.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// The record of disk `number` in `disks`, or null.
inline const platform::DiskRecord* RecordOf(const std::vector<platform::DiskRecord>& disks, int number) {
    for (const platform::DiskRecord& d : disks)
        if (d.number == number) return &d;
    return nullptr;
}

}  // namespace ldm
