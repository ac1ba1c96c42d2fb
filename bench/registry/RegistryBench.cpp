// The registry over hive files, through the Reg* calls as the program makes them, on a user hive
// of 0 or 200 keys of ten values each below the key used:
//  - WriteDword: one value set; each write commits the whole hive (a temporary file written and
//    flushed, renamed over the hive, the folder flushed). Beside it, in turns, the plain floor of
//    that commit: the hive's bytes written to a new file, fsync, rename over a copy of the hive,
//    fsync of the folder. Counters: ms and peer_ms, the medians of the two; ratio; hive_KiB.
//  - ReadDword, OpenNestedKey: a value read, a key three levels down opened and closed; both are
//    look-ups in the hive held in memory. unchanged is 1 when the hive file afterwards has the
//    same inode, size and change time as before the reads (a read writes nothing).
// The hive is made once per run with libhivex in one commit, untimed.
#include "platform/HiveFile.h"
#include "platform/WinRegistry.h"

#include "BenchKit.h"
#include "LogWriter.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Folder {
    Folder() {
        char pattern[] = "/tmp/dw-registry-bench-XXXXXX";
        const char* made = mkdtemp(pattern);
        path = made ? made : "";
        platform::SetRegistryFolder(path);
        CLogWriter::SetLogFile(path + "/bench.log");
    }
    ~Folder() {
        platform::SetRegistryFolder(path + "/gone");
        if (!path.empty()) benchkit::Spawn({"rm", "-rf", "--", path});
    }
    std::string Hive() const { return path + "/NTUSER.DAT"; }
    std::string path;
};

// Writes the user hive with Software\Bench holding keys subkeys of ten DWORD values each, in one
// commit; then opens Software\Bench through the registry. Null when the hive cannot be made.
HKEY Prepare(const Folder& folder, int keys) {
    if (folder.path.empty() || platform::HiveFile::CreateEmpty(folder.Hive(), "ROOT", true) != ERROR_SUCCESS)
        return nullptr;
    {
        DWORD error = 0;
        std::unique_ptr<platform::HiveFile> hive = platform::HiveFile::Open(folder.Hive(), true, &error);
        if (!hive || hive->CreateKey("Software\\Bench") != ERROR_SUCCESS) return nullptr;
        for (int k = 0; k < keys; ++k) {
            const std::string key = "Software\\Bench\\Key" + std::to_string(k);
            if (hive->CreateKey(key) != ERROR_SUCCESS) return nullptr;
            for (DWORD v = 0; v < 10; ++v)
                if (hive->SetValue(key, "Value" + std::to_string(v), REG_DWORD, &v, 4) != ERROR_SUCCESS) return nullptr;
        }
        if (hive->Commit() != ERROR_SUCCESS) return nullptr;
    }
    HKEY root = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Bench", 0, KEY_ALL_ACCESS, &root) != ERROR_SUCCESS) return nullptr;
    return root;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double MedianOf(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The plain commit of bytes over target: a new file written and flushed, renamed over it, the
// folder flushed.
bool PlainCommit(const std::vector<char>& bytes, const std::string& target, const std::string& folder) {
    const std::string temp = target + ".new";
    const int fd = ::open(temp.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0) return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && ::fsync(fd) == 0;
    ::close(fd);
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ok = ok && dir >= 0 && ::fsync(dir) == 0;
    if (dir >= 0) ::close(dir);
    return ok;
}

std::vector<char> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void BM_WriteDword(benchmark::State& state) {
    Folder folder;
    HKEY key = Prepare(folder, static_cast<int>(state.range(0)));
    if (!key) {
        state.SkipWithError("the hive could not be made");
        return;
    }
    // The peer works on a copy of the hive in a folder of its own.
    const std::string peerFolder = folder.path + "/peer", peerHive = peerFolder + "/NTUSER.DAT";
    ::mkdir(peerFolder.c_str(), 0755);
    std::vector<double> ours, peer;
    DWORD n = 0;
    for (auto _ : state) {
        ++n;
        const auto start = std::chrono::steady_clock::now();
        if (RegSetValueExA(key, "Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4) != ERROR_SUCCESS) {
            state.SkipWithError("write failed");
            break;
        }
        ours.push_back(Seconds(start));
        state.PauseTiming();
        const std::vector<char> bytes = FileBytes(folder.Hive());
        const auto peerStart = std::chrono::steady_clock::now();
        if (!PlainCommit(bytes, peerHive, peerFolder)) {
            state.SkipWithError("the plain commit failed");
            break;
        }
        peer.push_back(Seconds(peerStart));
        state.ResumeTiming();
    }
    RegCloseKey(key);
    struct stat st {};
    ::stat(folder.Hive().c_str(), &st);
    state.counters["hive_KiB"] = double(st.st_size) / 1024;
    state.counters["ms"] = MedianOf(ours) * 1000;
    state.counters["peer_ms"] = MedianOf(peer) * 1000;
    state.counters["ratio"] = MedianOf(peer) > 0 ? MedianOf(ours) / MedianOf(peer) : 0;
}
BENCHMARK(BM_WriteDword)->Arg(0)->Arg(200)->Unit(benchmark::kMicrosecond);

struct Stamp {
    ino_t inode = 0;
    off_t size = 0;
    timespec changed{};
};

Stamp StampOf(const std::string& path) {
    struct stat st {};
    Stamp s;
    if (::stat(path.c_str(), &st) == 0) s = {st.st_ino, st.st_size, st.st_mtim};
    return s;
}

bool Same(const Stamp& a, const Stamp& b) {
    return a.inode == b.inode && a.size == b.size && a.changed.tv_sec == b.changed.tv_sec &&
           a.changed.tv_nsec == b.changed.tv_nsec;
}

void BM_ReadDword(benchmark::State& state) {
    Folder folder;
    HKEY key = Prepare(folder, static_cast<int>(state.range(0)));
    DWORD one = 1;
    if (!key || RegSetValueExA(key, "Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4) != ERROR_SUCCESS) {
        state.SkipWithError("the hive could not be made");
        return;
    }
    const Stamp before = StampOf(folder.Hive());
    for (auto _ : state) {
        DWORD value = 0, size = 4;
        RegQueryValueExA(key, "counter", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
        benchmark::DoNotOptimize(value);
    }
    RegCloseKey(key);
    state.counters["unchanged"] = Same(before, StampOf(folder.Hive())) ? 1 : 0;
}
BENCHMARK(BM_ReadDword)->Arg(0)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_OpenNestedKey(benchmark::State& state) {
    Folder folder;
    HKEY key = Prepare(folder, 50);
    if (!key) {
        state.SkipWithError("the hive could not be made");
        return;
    }
    RegCloseKey(key);
    const Stamp before = StampOf(folder.Hive());
    for (auto _ : state) {
        HKEY k = nullptr;
        RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\bench\\KEY42", 0, KEY_READ, &k);
        RegCloseKey(k);
    }
    state.counters["unchanged"] = Same(before, StampOf(folder.Hive())) ? 1 : 0;
}
BENCHMARK(BM_OpenNestedKey)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
