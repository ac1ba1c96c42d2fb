/*
 * Moves whole buffers at an offset by repeating pread or pwrite until no byte remains, and reads
 * an opened image's partition table.
 */
#include "LdmDiskFiles.h"

namespace ldm {

bool PreadAll(int fd, uint8_t* buffer, size_t size, int64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, buffer, size, offset);
        // Zero has to end the loop too: at the end of the file pread keeps returning 0 and size
        // would never shrink.
        if (n <= 0) return false;
        buffer += n;
        size -= size_t(n);
        offset += n;
    }
    return true;
}

bool PwriteAll(int fd, const uint8_t* buffer, size_t size, int64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, buffer, size, offset);
        if (n <= 0) return false;
        buffer += n;
        size -= size_t(n);
        offset += n;
    }
    return true;
}

bool ReadDiskTable(int fd, uint32_t sectorSize, platform::DiskLayout* layout) {
    const int64_t size = platform::DiskImageSize(fd);
    if (size < int64_t(sectorSize)) return false;
    platform::FileSectorDevice device(fd, sectorSize, uint64_t(size));
    return platform::ReadDiskLayout(device, layout) == ERROR_SUCCESS;
}

}  // namespace ldm
