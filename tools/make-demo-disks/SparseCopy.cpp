/*
 * Walks the source from one data extent to the next, writing each at the same distance from offset
 * in the image. Holes are not written, so the image must already read as zeros there.
 */
#include "SparseCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

bool CopySparseInto(const std::string& file, const std::string& image, uint64_t offset, uint64_t maxBytes) {
    int in = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    int out = open(image.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat inSt {
    }, outSt{};
    // The file's full size, trailing hole included, must fit both limits before anything is
    // written.
    bool ok = out >= 0 && fstat(in, &inSt) == 0 && fstat(out, &outSt) == 0 &&
              static_cast<uint64_t>(inSt.st_size) <= maxBytes &&
              offset + static_cast<uint64_t>(inSt.st_size) <= static_cast<uint64_t>(outSt.st_size);
    std::vector<char> buffer(1 << 20);
    off_t size = inSt.st_size;
    off_t at = 0;
    while (ok && at < size) {
        off_t data = lseek(in, at, SEEK_DATA);
        if (data < 0) break;  // only a hole is left
        off_t hole = lseek(in, data, SEEK_HOLE);
        if (hole < 0) hole = size;
        for (off_t p = data; ok && p < hole;) {
            size_t chunk = static_cast<size_t>(std::min<off_t>(hole - p, static_cast<off_t>(buffer.size())));
            ssize_t n = pread(in, buffer.data(), chunk, p);
            if (n <= 0) {
                // EINTR leaves ok true and retries the same p; other errors end both loops.
                ok = n == 0 ? true : errno == EINTR;
                if (n == 0) break;
                continue;
            }
            // With offset 1048576, data at 4096 lands at 1052672. A short write counts as failure.
            ssize_t w = pwrite(out, buffer.data(), static_cast<size_t>(n), static_cast<off_t>(offset) + p);
            ok = w == n;
            p += n;
        }
        at = hole;
    }
    if (out >= 0) {
        // A failed flush turns a finished copy into a failure.
        if (ok && fsync(out) != 0) ok = false;
        close(out);
    }
    close(in);
    return ok;
}
