// Whole disk images as the kill tests handle them between runs: a folder in memory where the
// machine has one (the operations flush every record; a flush to memory costs nothing), a copy
// that writes only the source's data (holes stay holes, the target keeps its inode), zero blocks
// made holes in place, and a byte-for-byte comparison in place of digests of whole images.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace killtest {

// A pattern for QTemporaryDir (or mkdtemp) under /dev/shm where it is there, else under `fallback`.
inline std::string ScratchPattern(const std::string& fallback, const std::string& name) {
    struct stat st {};
    const bool shm = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0;
    return (shm ? std::string("/dev/shm") : fallback) + "/" + name + "-XXXXXX";
}

// One of two buffers of 4 MiB a thread reuses for every read here: a buffer made afresh for each
// call costs more than the reads in a sanitizer build (fresh pages, cleared, poisoned).
inline std::vector<char>& ScratchBuffer(int which) {
    thread_local std::vector<char> buffers[2] = {std::vector<char>(4 << 20), std::vector<char>(4 << 20)};
    return buffers[which];
}

// Copies a file keeping its holes: only the source's data ranges are written.
inline bool CopySparse(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const off_t size = in >= 0 ? ::lseek(in, 0, SEEK_END) : -1;
    bool ok = in >= 0 && out >= 0 && size >= 0 && ::ftruncate(out, size) == 0;
    std::vector<char>& buffer = ScratchBuffer(0);
    for (off_t at = ok ? ::lseek(in, 0, SEEK_DATA) : -1; ok && at >= 0 && at < size;) {
        const off_t hole = ::lseek(in, at, SEEK_HOLE);
        while (ok && at < hole) {
            const ssize_t n = ::pread(in, buffer.data(), size_t(std::min<off_t>(hole - at, off_t(buffer.size()))), at);
            ok = n > 0 && ::pwrite(out, buffer.data(), size_t(n), at) == n;
            at += n > 0 ? n : 0;
        }
        at = ::lseek(in, hole, SEEK_DATA);
    }
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    return ok;
}

// Makes every 4 KiB block of zeros of the file at `path` a hole (it reads the same; a file system
// that cannot punch holes leaves it as it was); false when it cannot be read.
inline bool DigHoles(const std::string& path) {
    constexpr off_t kBlock = 4096;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    const off_t size = fd >= 0 ? ::lseek(fd, 0, SEEK_END) : -1;
    bool ok = size >= 0;
    static const char kZeros[kBlock] = {};
    std::vector<char>& buffer = ScratchBuffer(0);
    off_t zeros = -1;  // where the run of zero blocks being read started
    const auto punch = [&](off_t end) {
        if (zeros >= 0 && end > zeros)
            ok = ok && (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, zeros, end - zeros) == 0 ||
                        errno == EOPNOTSUPP);
        zeros = -1;
    };
    for (off_t at = ok ? ::lseek(fd, 0, SEEK_DATA) : -1; ok && at >= 0 && at < size;) {
        const off_t hole = ::lseek(fd, at, SEEK_HOLE);
        while (ok && at < hole) {
            const ssize_t n = ::pread(fd, buffer.data(), size_t(std::min<off_t>(hole - at, off_t(buffer.size()))), at);
            ok = n > 0;
            for (off_t b = 0; ok && b < n; b += kBlock) {
                const size_t length = size_t(std::min<off_t>(kBlock, n - b));
                if (std::memcmp(buffer.data() + b, kZeros, length) != 0)
                    punch(at + b);
                else if (zeros < 0)
                    zeros = at + b;
            }
            at += n > 0 ? n : 0;
        }
        punch(hole);
        at = ::lseek(fd, hole, SEEK_DATA);
    }
    if (fd >= 0) ::close(fd);
    return ok;
}

// Whether two files hold the same bytes over [offset, offset + length) (a hole reads as zeros).
inline bool SameRange(const std::string& a, const std::string& b, off_t offset, off_t length) {
    const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC), fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
    bool same = fa >= 0 && fb >= 0;
    std::vector<char>&x = ScratchBuffer(0), &y = ScratchBuffer(1);
    for (off_t at = offset; same && at < offset + length; at += off_t(x.size())) {
        const size_t want = size_t(std::min<off_t>(offset + length - at, off_t(x.size())));
        same = ::pread(fa, x.data(), want, at) == ssize_t(want) && ::pread(fb, y.data(), want, at) == ssize_t(want) &&
               std::memcmp(x.data(), y.data(), want) == 0;
    }
    if (fa >= 0) ::close(fa);
    if (fb >= 0) ::close(fb);
    return same;
}

// Whether two files are the same size and hold the same bytes, reading only where either of
// them has data (a hole reads as zeros): cheap for sparse images.
inline bool SameData(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0 || sa.st_size != sb.st_size) return false;
    for (const std::string& file : {a, b}) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        bool same = true;
        for (off_t at = ::lseek(fd, 0, SEEK_DATA); same && at >= 0 && at < sa.st_size;) {
            const off_t hole = ::lseek(fd, at, SEEK_HOLE);
            same = hole > at && SameRange(a, b, at, hole - at);
            at = ::lseek(fd, hole, SEEK_DATA);
        }
        ::close(fd);
        if (!same) return false;
    }
    return true;
}

// Whether two files are the same size and hold the same bytes.
inline bool SameBytes(const std::string& a, const std::string& b) {
    struct stat sa = {}, sb = {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_size == sb.st_size &&
           SameRange(a, b, 0, sa.st_size);
}

}  // namespace killtest
