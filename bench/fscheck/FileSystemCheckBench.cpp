// Checking a file system where it lies, side by side with its plain checker on the bare file
// system: Check/<fs>: FAT32, NTFS and EXT4 of 1 GiB holding 512 MiB of files, at 1 MiB of a
// disk image, checked by inplace::CheckFamily (what Check File System and every operation's
// check run: fsck.fat -n and ntfsfix -n through the resize guard's window, ntfsresize --info
// the same way for NTFS's cluster accounting, e2fsck -f -n at the offset), beside the same
// checkers on the file system's own image (peer: fsck.fat -n; ntfsfix -n then ntfsresize --info
// --force; e2fsck -f -n). For NTFS ntfsfix_ms is ntfsfix -n alone, the check this program ran
// before (on a copy of the partition).
// Counters: ms / peer_ms wall time, written_MiB / peer_MiB bytes sent to storage
// (/proc/self/io write_bytes, reaped children included), each the median of five runs taken
// in turns; goal 1 when ours writes nothing and takes at most 1.5 x the peer's time.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "BenchKit.h"
#include "writer/check/SoundnessCheck.h"

namespace {

using benchkit::Measure;
using benchkit::Median;
using benchkit::Sparse;
using benchkit::Spawn;
using benchkit::Time;

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kGiB = 1ull << 30;
constexpr uint64_t kFsStart = kMiB;
constexpr uint64_t kFsBytes = kGiB;
constexpr int kRuns = 5;

class RunFolder {
public:
    RunFolder() {
        char name[] = "/tmp/dw-bench-fscheck-XXXXXX";
        if (::mkdtemp(name)) m_path = name;
    }
    ~RunFolder() {
        if (!m_path.empty()) Spawn({"rm", "-rf", m_path});
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

std::string Folder() {
    static const RunFolder folder;
    return folder.Path();
}

bool MakeFiles(const std::string& folder, int count, uint64_t bytes) {
    Spawn({"rm", "-rf", folder});
    if (::mkdir(folder.c_str(), 0755) != 0) return false;
    std::mt19937_64 random(11);
    std::vector<uint64_t> block(kMiB / 8);
    for (uint64_t& word : block) word = random() | 1;
    for (int f = 0; f < count; ++f) {
        std::ofstream out(folder + "/file" + std::to_string(f), std::ios::binary);
        for (uint64_t at = 0; at < bytes; at += kMiB) {
            block[0] = (uint64_t(f) << 48) | at;
            out.write(reinterpret_cast<const char*>(block.data()), kMiB);
        }
        if (!out) return false;
    }
    return true;
}

enum Kind { kFat32, kNtfs, kExt4 };

struct Base {
    std::string bare;  // the file system's own image
    std::string disk;  // a disk image holding it at kFsStart
};

const Base& BaseOf(Kind kind) {
    static Base bases[3];
    Base& b = bases[kind];
    if (!b.disk.empty()) return b;
    const std::string folder = Folder(), name = std::to_string(int(kind));
    const std::string files = folder + "/files" + name, fs = folder + "/fs" + name + ".img";
    const std::string disk = folder + "/disk" + name + ".img";
    if (!MakeFiles(files, 4, 128 * kMiB) || !Sparse(fs, kFsBytes)) return b;
    bool made = false;
    if (kind == kExt4) {
        made = Spawn({"mkfs.ext4", "-q", "-F", "-d", files, fs});
    } else if (kind == kFat32) {
        made = Spawn({"mkfs.fat", "-F", "32", "-h", "2048", fs});
        for (int f = 0; made && f < 4; ++f)
            made = Spawn({"mcopy", "-i", fs, files + "/file" + std::to_string(f), "::/"});
    } else {
        made = Spawn({"mkntfs", "-q", "-F", "-Q", "-s", "512", "-p", "2048", fs});
        for (int f = 0; made && f < 4; ++f)
            made = Spawn({"ntfscp", "-q", fs, files + "/file" + std::to_string(f), "file" + std::to_string(f)});
    }
    Spawn({"rm", "-rf", files});
    if (!made || !Sparse(disk, kFsBytes + 2 * kMiB) ||
        !Spawn({"dd", "if=" + fs, "of=" + disk, "bs=4M", "seek=" + std::to_string(kFsStart), "oflag=seek_bytes",
                "conv=sparse,notrunc", "status=none"}))
        return b;
    b.bare = fs;
    b.disk = disk;
    return b;
}

void BM_Check(benchmark::State& state) {
    const Kind kind = Kind(state.range(0));
    const Base& base = BaseOf(kind);
    if (base.disk.empty()) {
        state.SkipWithError("cannot make the file-system image");
        return;
    }
    const inplace::CheckerFamily family = kind == kExt4   ? inplace::CheckerFamily::Ext
                                          : kind == kNtfs ? inplace::CheckerFamily::Ntfs
                                                          : inplace::CheckerFamily::Fat;
    auto ours = [&] {
        return inplace::CheckFamily(base.disk, kFsStart, kFsBytes, family).state == inplace::SoundnessReport::Sound;
    };
    auto peer = [&] {
        if (kind == kExt4) return Spawn({"e2fsck", "-f", "-n", base.bare});
        if (kind == kFat32) return Spawn({"fsck.fat", "-n", base.bare});
        return Spawn({"ntfsfix", "-n", base.bare}) &&
               Spawn({"ntfsresize", "--info", "--force", "--no-progress-bar", base.bare});
    };
    auto ntfsfix = [&] { return Spawn({"ntfsfix", "-n", base.bare}); };
    for (auto _ : state) {
        std::vector<Measure> mine, theirs, fixes;
        for (int run = 0; run < kRuns; ++run) {
            mine.push_back(Time(ours));
            theirs.push_back(Time(peer));
            if (kind == kNtfs) fixes.push_back(Time(ntfsfix));
        }
        const Measure m = Median(mine), p = Median(theirs);
        state.counters["ms"] = m.ms;
        state.counters["peer_ms"] = p.ms;
        state.counters["written_MiB"] = double(m.written) / kMiB;
        state.counters["peer_MiB"] = double(p.written) / kMiB;
        if (kind == kNtfs) state.counters["ntfsfix_ms"] = Median(fixes).ms;
        state.counters["goal"] = m.ok && p.ok && m.written == 0 && m.ms <= 1.5 * p.ms ? 1 : 0;
    }
}

}  // namespace

BENCHMARK(BM_Check)
    ->ArgName("fat32_ntfs_ext4")
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
