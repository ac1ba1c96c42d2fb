// What the side-by-side benchmarks share: the process's I/O counters, running a peer tool,
// sparse images and their allocated bytes. Header only; for benchmark programs, one thread.
//  - IoCounter reads /proc/self/io, which holds this process's own I/O and that of every child
//    it has waited for: a figure taken before and after a tool's run counts the tool's bytes.
//  - Spawn runs a program found on PATH with an argument list (never a shell), its output
//    discarded (standard error too unless keepErrors), input fed to its standard input; true
//    on exit status 0. cpuSeconds, when given, receives the child's user and system time.
//  - PeakArgs wraps a command in /usr/bin/time, which writes its peak resident memory (KiB) to a
//    file PeakOf reads back: a spawned child's own ru_maxrss is never below what the spawning
//    process held when it exec'd (the kernel keeps the replaced memory's peak), so it is taken
//    from the child of a small process.
//  - Time measures one run of a piece of work (wall time, CPU time, bytes written); Median keeps the run
//    of median time out of several, failed when any of them failed; TimeWatching also gives the
//    largest size a file reached meanwhile.
//  - RunFolder, the files and file systems the benchmarks work on (made by the plain tools),
//    and copying and flushing images.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace benchkit {

// A counter of /proc/self/io ("write_bytes", "rchar", ...); 0 when it cannot be read.
inline uint64_t IoCounter(const std::string& name) {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == name + ":") return value;
    return 0;
}

// Bytes sent to storage so far by this process and its reaped children.
inline uint64_t WrittenSoFar() { return IoCounter("write_bytes"); }

// The bytes a file has allocated on its file system (holes left out); 0 when it is missing.
inline uint64_t Allocated(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_blocks) * 512 : 0;
}

// A new sparse file of the size (any old one replaced); false when it cannot be made.
inline bool Sparse(const std::string& path, uint64_t bytes) {
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0644);
    if (fd < 0) return false;
    const bool ok = ::ftruncate(fd, off_t(bytes)) == 0;
    ::close(fd);
    return ok;
}

inline bool Spawn(const std::vector<std::string>& argv, const std::string& input = "", double* cpuSeconds = nullptr,
                  bool keepErrors = false) {
    if (argv.empty()) return false;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (!input.empty() && ::pipe(pipeFds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!keepErrors) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!input.empty()) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
        posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    }
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (!input.empty()) {
        ::close(pipeFds[0]);
        if (rc == 0) (void)!::write(pipeFds[1], input.data(), input.size());
        ::close(pipeFds[1]);
    }
    if (rc != 0) return false;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (cpuSeconds)
        *cpuSeconds = double(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6 + double(usage.ru_stime.tv_sec) +
                      usage.ru_stime.tv_usec / 1e6;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline std::vector<std::string> PeakArgs(const std::vector<std::string>& argv, const std::string& peakFile) {
    std::vector<std::string> wrapped = {"/usr/bin/time", "-q", "-f", "%M", "-o", peakFile};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

// The peak resident memory (KiB) /usr/bin/time wrote to peakFile; 0 when it is not there.
inline long PeakOf(const std::string& peakFile) {
    std::ifstream in(peakFile);
    long kib = 0;
    in >> kib;
    return in ? kib : 0;
}

// CPU seconds (user and system) of this process and of the children it has waited for.
inline double CpuSoFar() {
    double seconds = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        struct rusage usage {};
        ::getrusage(who, &usage);
        seconds += double(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6 + double(usage.ru_stime.tv_sec) +
                   usage.ru_stime.tv_usec / 1e6;
    }
    return seconds;
}

// One measured run: wall time, CPU time and bytes written by the process and the children it
// waited for.
struct Measure {
    double ms = 0;
    double cpuMs = 0;
    uint64_t written = 0;
    bool ok = false;
};

inline Measure Time(const std::function<bool()>& work) {
    Measure m;
    const uint64_t before = WrittenSoFar();
    const double cpuBefore = CpuSoFar();
    const auto start = std::chrono::steady_clock::now();
    m.ok = work();
    m.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    m.cpuMs = (CpuSoFar() - cpuBefore) * 1000;
    m.written = WrittenSoFar() - before;
    return m;
}

inline Measure Median(std::vector<Measure> runs) {
    std::sort(runs.begin(), runs.end(), [](const Measure& a, const Measure& b) { return a.ms < b.ms; });
    Measure m = runs[runs.size() / 2];
    for (const Measure& run : runs) m.ok = m.ok && run.ok;
    return m;
}

// Time, and the largest size the file at path reached while the work ran (sampled every 5 ms).
inline Measure TimeWatching(const std::string& path, uint64_t* peak, const std::function<bool()>& work) {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> most{0};
    std::thread watcher([&] {
        while (!stop) {
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0) most = std::max<uint64_t>(most, uint64_t(st.st_size));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const Measure m = Time(work);
    stop = true;
    watcher.join();
    *peak = most;
    return m;
}

// Flushes a file to storage.
inline bool SyncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Copies a file keeping its holes (an old copy replaced).
inline bool CopySparse(const std::string& from, const std::string& to) {
    ::unlink(to.c_str());
    return Spawn({"cp", "--sparse=always", from, to});
}

// Places a bare file-system image at `offset` of a disk image, holes kept.
inline bool PlaceAt(const std::string& fsImage, const std::string& disk, uint64_t offset) {
    return Spawn({"dd", "if=" + fsImage, "of=" + disk, "bs=4M", "seek=" + std::to_string(offset), "oflag=seek_bytes",
                  "conv=sparse,notrunc", "status=none"});
}

// The run's own folder, made from a mkdtemp pattern ("/tmp/dw-bench-<name>-XXXXXX") and removed
// with everything in it when it goes; Path() is empty when it could not be made.
class RunFolder {
public:
    explicit RunFolder(std::string pattern) {
        if (::mkdtemp(&pattern[0])) m_path = pattern;
    }
    ~RunFolder() {
        if (!m_path.empty()) Spawn({"rm", "-rf", m_path});
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

constexpr uint64_t kFileMiB = 1ull << 20;

// `count` files "file<i>" of `bytes` (whole MiBs) in a new folder (an old one replaced), of
// bytes that tell their position apart and hold no zeros (nothing becomes a hole).
inline bool MakeFiles(const std::string& folder, int count, uint64_t bytes, uint64_t seed) {
    Spawn({"rm", "-rf", folder});
    if (::mkdir(folder.c_str(), 0755) != 0) return false;
    std::mt19937_64 random(seed);
    std::vector<uint64_t> block(kFileMiB / 8);
    for (uint64_t& word : block) word = random() | 1;
    for (int f = 0; f < count; ++f) {
        std::ofstream out(folder + "/file" + std::to_string(f), std::ios::binary);
        for (uint64_t at = 0; at < bytes; at += kFileMiB) {
            block[0] = (uint64_t(f) << 48) | at;
            out.write(reinterpret_cast<const char*>(block.data()), kFileMiB);
        }
        if (!out) return false;
    }
    return true;
}

// `count` files "file-<i>.bin" of `bytes` in a new folder, of pseudo-random bytes drawn afresh
// for every MiB (a file of less than a MiB is one such piece).
inline bool RandomFiles(const std::string& folder, int count, uint64_t bytes, uint64_t seed) {
    if (::mkdir(folder.c_str(), 0755) != 0) return false;
    std::mt19937_64 random(seed);
    std::vector<uint64_t> block(kFileMiB / 8);
    for (int i = 0; i < count; ++i) {
        std::ofstream out(folder + "/file-" + std::to_string(i) + ".bin", std::ios::binary);
        for (uint64_t written = 0; written < bytes; written += kFileMiB) {
            for (uint64_t& word : block) word = random();
            out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(std::min(kFileMiB, bytes)));
        }
        if (!out) return false;
    }
    return true;
}

enum class FsKind { kExt4, kFat32, kNtfs };

// A file system of the kind over the whole of `image` (a sparse file of its size) holding the
// `count` files MakeFiles made in `files`; FAT32 and NTFS count their hidden sectors from a
// partition at 1 MiB.
inline bool MakeFileSystem(FsKind kind, const std::string& image, const std::string& files, int count) {
    bool made = false;
    if (kind == FsKind::kExt4) {
        made = Spawn({"mkfs.ext4", "-q", "-F", "-d", files, image});
    } else if (kind == FsKind::kFat32) {
        made = Spawn({"mkfs.fat", "-F", "32", "-h", "2048", image});
        for (int f = 0; made && f < count; ++f)
            made = Spawn({"mcopy", "-i", image, files + "/file" + std::to_string(f), "::/"});
    } else {
        made = Spawn({"mkntfs", "-q", "-F", "-Q", "-s", "512", "-p", "2048", image});
        for (int f = 0; made && f < count; ++f)
            made = Spawn({"ntfscp", "-q", image, files + "/file" + std::to_string(f), "file" + std::to_string(f)});
    }
    return made;
}

}  // namespace benchkit
