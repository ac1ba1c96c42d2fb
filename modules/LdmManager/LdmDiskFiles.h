// What the LDM readers and writers share about the disks they open: a descriptor closed when it
// goes, a disk's record in the table by its number, whole reads and writes at an offset, and the
// partition table of an opened image.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/DiskTable.h"
#include "platform/PartitionTableIO.h"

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

// Reads or writes all `size` bytes at `offset`; false on an error or at the end of the file.
bool PreadAll(int fd, uint8_t* buffer, size_t size, int64_t offset);
bool PwriteAll(int fd, const uint8_t* buffer, size_t size, int64_t offset);

// The partition table of the image open at `fd` in sectors of `sectorSize`; false when the image
// is smaller than a sector or holds no table that reads.
bool ReadDiskTable(int fd, uint32_t sectorSize, platform::DiskLayout* layout);

}  // namespace ldm
