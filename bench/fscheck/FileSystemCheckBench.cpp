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

std::string Folder() {
    static const benchkit::RunFolder folder("/tmp/dw-bench-fscheck-XXXXXX");
    return folder.Path();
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
    const benchkit::FsKind fsKind = kind == kExt4   ? benchkit::FsKind::kExt4
                                    : kind == kNtfs ? benchkit::FsKind::kNtfs
                                                    : benchkit::FsKind::kFat32;
    if (!benchkit::MakeFiles(files, 4, 128 * kMiB, 11) || !Sparse(fs, kFsBytes)) return b;
    const bool made = benchkit::MakeFileSystem(fsKind, fs, files, 4);
    Spawn({"rm", "-rf", files});
    if (!made || !Sparse(disk, kFsBytes + 2 * kMiB) || !benchkit::PlaceAt(fs, disk, kFsStart)) return b;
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
