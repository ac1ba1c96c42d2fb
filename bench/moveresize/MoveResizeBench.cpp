// Moving and resizing in place, side by side with the plain tools doing the same job:
//  - Move/<dir>: a 4 GiB EXT4 partition holding 3 GiB of files moved by 1 GiB towards the disk's
//    start (Left) or end (Right) by the move engine with its journal, beside `sfdisk --move-data`
//    on a copy of the same image (peer) and `dd conv=sparse,fsync` of the same 4 GiB (dd_ms, the
//    physical limit; to a second file for Right, where an in-place forward copy would overwrite
//    what it has still to read). Three runs, ours, the peer and dd in turns; the medians.
//  - Resize/<fs>/<Grow|Shrink>: EXT4, FAT32 and NTFS of 1 GiB holding 512 MiB of files grown to
//    1.5 GiB or shrunk to 768 MiB (or the least the tool allows, new_MiB) in their partition by
//    ResizeFileSystem (the undo journal on, the file system checked afterwards), beside resize2fs,
//    fatresize and ntfsresize on a bare file-system image (fatresize: on an image with the
//    partition alone, as it resizes a partition). Five runs, ours and the peer in turns.
// Counters (ours, then the peer's): ms / peer_ms wall time; cpu_ms / peer_cpu_ms CPU time (user
// and system, children included: the load of a shared machine stretches wall time far more than
// CPU time); written_MiB / peer_MiB bytes sent to storage (/proc/self/io write_bytes, reaped
// children included: it counts whole page-cache folios each time one is dirtied again, so it
// runs above the bytes written); alloc_MiB / peer_alloc_MiB the images' allocated bytes
// afterwards. A resize also gives check_ms, what the read-only check that every resize runs on
// its result takes alone (CheckSoundness on the result, run after ours); a move gives image_MiB /
// dd_image_MiB, the bytes handed to write calls (every file; strace -f -y over one more run of
// each: ours through --move-probe, run as a child of its own). goal 1 when the move takes at
// most 1.2 x dd's time and writes (image_MiB) at most what dd writes plus 1 MiB, or a resize
// takes at most 1.5 x the plain tool's time and writes at most the peer's bytes plus 1 MiB
// (bound_MiB). Each run works on fresh copies of images made once in a temporary folder,
// removed at the end. The figures are those of the median run (by time), each side apart.
//  - Resize/FAT32/ShrinkMoving: FAT32 of 1 GiB whose 512 MiB of files lie from 448 MiB on (a
//    448 MiB file written first and deleted), shrunk to 768 MiB: the resizer moves every cluster
//    beyond the new end. Besides time: journal_MiB, the most the undo journal held (sampled every
//    5 ms), against peer_MiB, what fatresize wrote (an upper bound of what it overwrote); syncs /
//    peer_syncs, the fsync, fdatasync, sync_file_range, msync, syncfs and sync calls of one more
//    run of each, counted by strace -f -c (ours: this program's resize alone, run as a child of
//    its own through --shrink-probe). Goal: ms <= 2 x peer_ms, journal_MiB <= peer_MiB, and the
//    syncs batched: at most two (the journal's, then the image's) per 64 MiB written plus four
//    for the start and the end.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "BenchKit.h"
#include "WriteTrace.h"
#include "CMoveResizeEngine.h"
#include "FileSystemResize.h"
#include "platform/DiskTable.h"
#include "writer/check/SoundnessCheck.h"

namespace {

using benchkit::Allocated;
using benchkit::CopySparse;
using benchkit::MakeFiles;
using benchkit::Measure;
using benchkit::Median;
using benchkit::PlaceAt;
using benchkit::Sparse;
using benchkit::Spawn;
using benchkit::Time;
using benchkit::TimeWatching;
using benchkit::WrittenSoFar;
using panelhost::moveresize::CMoveResizeEngine;
using panelhost::moveresize::FileSystemPlace;
using panelhost::moveresize::MoveResizeRequest;

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kGiB = 1ull << 30;

std::string Folder() {
    static const benchkit::RunFolder folder("/tmp/dw-bench-moveresize-XXXXXX");
    return folder.Path();
}

// The disk table holds the image as disk 0.
void UseImage(const std::string& image) {
    std::ofstream(Folder() + "/disks.ini") << "[Disk0]\nImage=" << image << "\nSectorSize=512\n";
    platform::SetDisksFolder(Folder());
    platform::ReloadDiskTable();
}

void Report(benchmark::State& state, const Measure& ours, const Measure& peer, double limitMs, uint64_t bound,
            const std::string& image) {
    state.counters["ms"] = ours.ms;
    state.counters["peer_ms"] = peer.ms;
    state.counters["cpu_ms"] = ours.cpuMs;
    state.counters["peer_cpu_ms"] = peer.cpuMs;
    state.counters["written_MiB"] = double(ours.written) / kMiB;
    state.counters["peer_MiB"] = double(peer.written) / kMiB;
    state.counters["bound_MiB"] = double(bound) / kMiB;
    state.counters["alloc_MiB"] = double(Allocated(image)) / kMiB;
    state.counters["goal"] = ours.ok && ours.ms <= limitMs && ours.written <= bound ? 1 : 0;
}

// ---- move ----

constexpr uint64_t kPartStart = kGiB + kMiB;  // the partition's first byte on the base image
constexpr uint64_t kPartBytes = 4 * kGiB;
constexpr uint64_t kDiskBytes = 6 * kGiB + 2 * kMiB;

const std::string& MoveBase() {
    static const std::string base = [] {
        const std::string folder = Folder(), disk = folder + "/move-base.img", fs = folder + "/move-fs.img";
        std::string script = "label: dos\nstart=" + std::to_string(kPartStart / 512) +
                             ", size=" + std::to_string(kPartBytes / 512) + ", type=83\n";
        if (!MakeFiles(folder + "/files", 3, kGiB, 7) || !Sparse(fs, kPartBytes) ||
            !Spawn({"mkfs.ext4", "-q", "-F", "-d", folder + "/files", fs}) || !Sparse(disk, kDiskBytes) ||
            !Spawn({"sfdisk", "-q", disk}, script) || !PlaceAt(fs, disk, kPartStart))
            return std::string();
        ::unlink(fs.c_str());
        Spawn({"rm", "-rf", folder + "/files"});
        return disk;
    }();
    return base;
}

// The engine's request for the 4 GiB partition moved from byte `from` to byte `to` of disk 0.
MoveResizeRequest MoveRequest(uint64_t from, uint64_t to) {
    MoveResizeRequest request;
    request.diskNumber = 0;
    request.fileSystem = 22;  // EXT4
    request.oldCount = request.newCount = int64_t(kPartBytes / 512);
    request.oldStart = int64_t(from / 512);
    request.newStart = int64_t(to / 512);
    return request;
}

// The image for a move from `from`: the base image, moved left first (untimed) for a move right.
bool PrepareMove(const std::string& image, bool right) {
    CopySparse(MoveBase(), image);
    UseImage(image);
    return !right || CMoveResizeEngine().Run(MoveRequest(kPartStart, kMiB)) == 0;
}

// dd's copy of the 4 GiB from `from` to `to` (into target: the source image itself, or a second file).
std::vector<std::string> DdCommand(const std::string& source, const std::string& target, uint64_t from, uint64_t to) {
    return {"dd",
            "if=" + source,
            "of=" + target,
            "bs=8M",
            "skip=" + std::to_string(from),
            "seek=" + std::to_string(to),
            "count=" + std::to_string(kPartBytes),
            "iflag=skip_bytes,count_bytes",
            "oflag=seek_bytes",
            "conv=sparse,notrunc,fsync",
            "status=none"};
}

// --move-probe IMAGE FOLDER FROM TO: one move of the partition at byte FROM of IMAGE (disk table
// in FOLDER) to byte TO, for strace to count its writes.
int MoveProbe(const std::string& image, const std::string& folder, const std::string& from, const std::string& to) {
    std::ofstream(folder + "/disks.ini") << "[Disk0]\nImage=" << image << "\nSectorSize=512\n";
    platform::SetDisksFolder(folder);
    platform::ReloadDiskTable();
    return CMoveResizeEngine().Run(MoveRequest(std::stoull(from), std::stoull(to))) == 0 ? 0 : 1;
}

void BM_Move(benchmark::State& state) {
    const bool right = state.range(0) != 0;
    if (MoveBase().empty()) {
        state.SkipWithError("cannot make the 4 GiB image (mkfs.ext4, sfdisk)");
        return;
    }
    // Left: from 1 GiB + 1 MiB to 1 MiB of the base image. Right: the base image moved left first
    // (untimed), then back by 1 GiB.
    const std::string image = Folder() + "/move.img", peerImage = Folder() + "/move-peer.img";
    const std::string ddImage = Folder() + "/move-dd-source.img", ddTarget = Folder() + "/move-dd.img";
    const uint64_t from = right ? kMiB : kPartStart, to = right ? kPartStart : kMiB;
    // dd copies the same bytes from its own copy of the image as it was before the move.
    auto prepareDd = [&] {
        CopySparse(image, ddImage);
        if (right) Sparse(ddTarget, kDiskBytes);
    };
    const std::vector<std::string> dd = DdCommand(ddImage, right ? ddTarget : ddImage, from, to);
    std::vector<Measure> oursRuns, peerRuns, ddRuns;
    for (auto _ : state) {
        state.PauseTiming();
        if (!PrepareMove(image, right)) {
            state.SkipWithError("the untimed first move failed");
            return;
        }
        CopySparse(image, peerImage);
        prepareDd();
        ::sync();
        state.ResumeTiming();
        oursRuns.push_back(Time([&] { return CMoveResizeEngine().Run(MoveRequest(from, to)) == 0; }));
        state.PauseTiming();
        ::sync();
        peerRuns.push_back(Time([&] {
            return Spawn({"sfdisk", "-q", "--no-reread", "--move-data=" + Folder() + "/move.log", "-N", "1", peerImage},
                         right ? "+1G,\n" : "-1G,\n");
        }));
        ::sync();
        ddRuns.push_back(Time([&] { return Spawn(dd); }));
        ::unlink(Folder().append("/move.log").c_str());
        state.ResumeTiming();
    }
    const Measure ours = Median(oursRuns), peer = Median(peerRuns), ddRun = Median(ddRuns);
    state.counters["peer_alloc_MiB"] = double(Allocated(peerImage)) / kMiB;
    // One more run of ours and of dd under strace: the bytes each hands to write calls.
    benchkit::WrittenByPath oursWrites, ddWrites;
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const bool traced =
        length > 0 && PrepareMove(image, right) && (prepareDd(), true) &&
        benchkit::TraceWrites({self, "--move-probe", image, Folder(), std::to_string(from), std::to_string(to)},
                              Folder() + "/move-trace.txt", &oursWrites) &&
        benchkit::TraceWrites(dd, Folder() + "/dd-trace.txt", &ddWrites);
    const uint64_t oursBytes = benchkit::WrittenUnder(oursWrites, image);
    const uint64_t ddBytes = benchkit::WrittenUnder(ddWrites, right ? ddTarget : ddImage);
    UseImage(image);
    state.counters["dd_ms"] = ddRun.ms;
    state.counters["dd_cpu_ms"] = ddRun.cpuMs;
    state.counters["dd_MiB"] = double(ddRun.written) / kMiB;
    state.counters["image_MiB"] = traced ? double(oursBytes) / kMiB : -1;
    state.counters["dd_image_MiB"] = traced ? double(ddBytes) / kMiB : -1;
    // What moves: the partition's data (3 GiB of files plus the file system's metadata), as dd writes it.
    Report(state, ours, peer, 1.2 * ddRun.ms, ddBytes + kMiB, image);
    state.counters["goal"] = ours.ok && traced && ours.ms <= 1.2 * ddRun.ms && oursBytes <= ddBytes + kMiB ? 1 : 0;
    for (const std::string& file : {peerImage, ddImage, ddTarget}) ::unlink(file.c_str());
}

// ---- resize ----

enum Kind { kExt4, kFat32, kNtfs };
constexpr uint64_t kFsBytes = kGiB;
constexpr uint64_t kFsStart = kMiB;

struct ResizeBase {
    std::string disk;  // the file system in a partition at 1 MiB of a 3 GiB disk
    std::string bare;  // the bare file system (for fatresize: a disk image with the partition alone)
};

int Code(Kind kind) { return kind == kExt4 ? 22 : kind == kFat32 ? 3 : 4; }

const ResizeBase& Base(Kind kind) {
    static ResizeBase bases[3];
    ResizeBase& b = bases[kind];
    if (!b.disk.empty()) return b;
    const std::string folder = Folder(), name = std::to_string(int(kind));
    const std::string files = folder + "/files" + name, fs = folder + "/fs" + name + ".img";
    const std::string disk = folder + "/disk" + name + ".img";
    const char* type = kind == kExt4 ? "83" : kind == kFat32 ? "c" : "7";
    const std::string script =
        "label: dos\nstart=2048, size=" + std::to_string(kFsBytes / 512) + ", type=" + type + "\n";
    if (!MakeFiles(files, 4, 128 * kMiB, 7) || !Sparse(fs, kFsBytes)) return b;
    const bool made = benchkit::MakeFileSystem(kind == kExt4    ? benchkit::FsKind::kExt4
                                               : kind == kFat32 ? benchkit::FsKind::kFat32
                                                                : benchkit::FsKind::kNtfs,
                                               fs, files, 4);
    Spawn({"rm", "-rf", files});
    if (!made || !Sparse(disk, 3 * kGiB) || !Spawn({"sfdisk", "-q", disk}, script) || !PlaceAt(fs, disk, kFsStart))
        return b;
    if (kind == kFat32) {
        // fatresize works on a partition of a disk: the peer's image is the disk itself.
        ::unlink(fs.c_str());
        b.bare = folder + "/disk" + name + "-peer.img";
        CopySparse(disk, b.bare);
    } else {
        b.bare = fs;
    }
    b.disk = disk;
    return b;
}

void BM_Resize(benchmark::State& state) {
    const Kind kind = Kind(state.range(0));
    const bool grow = state.range(1) != 0;
    const ResizeBase& base = Base(kind);
    if (base.disk.empty()) {
        state.SkipWithError("cannot make the file-system image");
        return;
    }
    FileSystemPlace place;
    place.diskNumber = 0;
    place.offset = kFsStart;
    place.length = kFsBytes;
    place.fileSystem = Code(kind);
    const std::string image = Folder() + "/resize.img", peerImage = Folder() + "/resize-peer.img";
    // A shrink goes to 768 MiB, or to the least the file system's tool allows when that is more
    // (resize2fs's estimate for EXT4 lies above 768 MiB here); both sides get the same size.
    uint64_t newBytes = kFsBytes + kFsBytes / 2;
    if (!grow) {
        CopySparse(base.disk, image);
        UseImage(image);
        const uint64_t least = panelhost::moveresize::QueryResizeLimits(place).minimumBytes;
        newBytes = std::max<uint64_t>(768 * kMiB, (least + 4 * kMiB - 1) / (4 * kMiB) * (4 * kMiB));
    }
    state.counters["new_MiB"] = double(newBytes) / kMiB;
    std::vector<Measure> oursRuns, peerRuns, checkRuns;
    for (auto _ : state) {
        state.PauseTiming();
        CopySparse(base.disk, image);
        CopySparse(base.bare, peerImage);
        UseImage(image);
        // Growing: the partition reaches the new size first (as the move engine writes the table first).
        if (grow)
            Spawn({"sfdisk", "-q", "--no-reread", "-N", "1", image}, "2048," + std::to_string(newBytes / 512) + "\n");
        if (grow && kind != kFat32) (void)!::truncate(peerImage.c_str(), off_t(newBytes));
        ::sync();
        state.ResumeTiming();
        oursRuns.push_back(Time([&] { return panelhost::moveresize::ResizeFileSystem(place, newBytes) == 0; }));
        state.PauseTiming();
        // The check ours ran on its result, alone.
        checkRuns.push_back(
            Time([&] { return !inplace::CheckSoundness(image, kFsStart, newBytes, Code(kind)).IsUnsound(); }));
        ::sync();
        const std::string size = std::to_string(newBytes / 1024) + "K";
        peerRuns.push_back(Time([&] {
            switch (kind) {
            case kExt4:
                return Spawn({"resize2fs", "-f", peerImage, size});
            case kFat32:
                return Spawn({"fatresize", "-f", "-n", "1", "-s", std::to_string(newBytes), peerImage});
            default:
                return Spawn({"ntfsresize", "-f", "-f", "-s", std::to_string(newBytes), peerImage}, "y\n");
            }
        }));
        state.ResumeTiming();
    }
    const Measure ours = Median(oursRuns), peer = Median(peerRuns);
    // The bound: the peer's own writes are what the file system needs changed.
    Report(state, ours, peer, 1.5 * peer.ms, peer.written + kMiB, image);
    state.counters["peer_alloc_MiB"] = double(Allocated(peerImage)) / kMiB;
    const Measure check = Median(checkRuns);
    state.counters["check_ms"] = check.ok ? check.ms : -1;
}

// ---- FAT32 shrink that moves data ----

int ShrinkProbe(const std::string& image, const std::string& folder, const std::string& newBytes) {
    std::ofstream(folder + "/disks.ini") << "[Disk0]\nImage=" << image << "\nSectorSize=512\n";
    platform::SetDisksFolder(folder);
    platform::ReloadDiskTable();
    FileSystemPlace place;
    place.diskNumber = 0;
    place.offset = kFsStart;
    place.length = kFsBytes;
    place.fileSystem = Code(kFat32);
    return panelhost::moveresize::ResizeFileSystem(place, std::stoull(newBytes)) == 0 ? 0 : 1;
}

// The sync calls strace -f -c counted for a program run; -1 when it could not run.
long CountSyncs(const std::vector<std::string>& program) {
    const std::string out = Folder() + "/strace.txt";
    std::vector<std::string> argv = {
        "strace", "-f", "-c", "-o", out, "-e", "trace=fsync,fdatasync,sync_file_range,msync,syncfs,sync"};
    argv.insert(argv.end(), program.begin(), program.end());
    if (!Spawn(argv)) return -1;
    std::ifstream in(out);
    std::string line;
    long calls = 0;
    while (std::getline(in, line)) {
        // "% time  seconds  usecs/call  calls  errors syscall"; the total line is left out.
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.size() >= 5 && w.back() != "total" && std::isdigit(static_cast<unsigned char>(w[0][0])))
            calls += std::atol(w[3].c_str());
    }
    return calls;
}

const ResizeBase& MovingBase() {
    static ResizeBase b;
    if (!b.disk.empty()) return b;
    const std::string folder = Folder(), files = folder + "/files-moving", fs = folder + "/fs-moving.img";
    const std::string disk = folder + "/disk-moving.img";
    if (!MakeFiles(files, 4, 128 * kMiB, 7) || !Sparse(fs, kFsBytes) ||
        !Spawn({"mkfs.fat", "-F", "32", "-h", "2048", fs}))
        return b;
    // The filler takes the first 448 MiB of clusters; the files come after it; then it goes.
    const std::string filler = folder + "/filler";
    bool made = Sparse(filler, 448 * kMiB) && Spawn({"mcopy", "-i", fs, filler, "::/"});
    ::unlink(filler.c_str());
    for (int f = 0; made && f < 4; ++f) made = Spawn({"mcopy", "-i", fs, files + "/file" + std::to_string(f), "::/"});
    made = made && Spawn({"mdel", "-i", fs, "::/filler"});
    Spawn({"rm", "-rf", files});
    const std::string script = "label: dos\nstart=2048, size=" + std::to_string(kFsBytes / 512) + ", type=c\n";
    if (!made || !Sparse(disk, 3 * kGiB) || !Spawn({"sfdisk", "-q", disk}, script) || !PlaceAt(fs, disk, kFsStart))
        return b;
    ::unlink(fs.c_str());
    b.bare = folder + "/disk-moving-peer.img";
    CopySparse(disk, b.bare);
    b.disk = disk;
    return b;
}

void BM_FatShrinkMoving(benchmark::State& state) {
    const ResizeBase& base = MovingBase();
    if (base.disk.empty()) {
        state.SkipWithError("cannot make the FAT32 image (mkfs.fat, mcopy, sfdisk)");
        return;
    }
    FileSystemPlace place;
    place.diskNumber = 0;
    place.offset = kFsStart;
    place.length = kFsBytes;
    place.fileSystem = Code(kFat32);
    const uint64_t newBytes = 768 * kMiB;
    const std::string image = Folder() + "/moving.img", peerImage = Folder() + "/moving-peer.img";
    std::vector<Measure> oursRuns, peerRuns;
    uint64_t journal = 0;
    const std::vector<std::string> peerTool = {"fatresize", "-f", "-n", "1", "-s", std::to_string(newBytes)};
    for (auto _ : state) {
        state.PauseTiming();
        CopySparse(base.disk, image);
        CopySparse(base.bare, peerImage);
        UseImage(image);
        ::sync();
        state.ResumeTiming();
        uint64_t peak = 0;
        oursRuns.push_back(TimeWatching(panelhost::moveresize::ResizeJournalPath(0), &peak,
                                        [&] { return panelhost::moveresize::ResizeFileSystem(place, newBytes) == 0; }));
        journal = std::max(journal, peak);
        state.PauseTiming();
        ::sync();
        std::vector<std::string> peer = peerTool;
        peer.push_back(peerImage);
        peerRuns.push_back(Time([&] { return Spawn(peer); }));
        state.ResumeTiming();
    }
    // One more run of each, under strace, for the syncs.
    CopySparse(base.disk, image);
    CopySparse(base.bare, peerImage);
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const long syncs =
        length > 0 ? CountSyncs({self, "--shrink-probe", image, Folder(), std::to_string(newBytes)}) : -1;
    std::vector<std::string> peer = peerTool;
    peer.push_back(peerImage);
    const long peerSyncs = CountSyncs(peer);
    UseImage(image);
    const Measure ours = Median(oursRuns), peerRun = Median(peerRuns);
    state.counters["ms"] = ours.ms;
    state.counters["peer_ms"] = peerRun.ms;
    state.counters["ratio"] = ours.ms / peerRun.ms;
    state.counters["written_MiB"] = double(ours.written) / kMiB;
    state.counters["peer_MiB"] = double(peerRun.written) / kMiB;
    state.counters["journal_MiB"] = double(journal) / kMiB;
    state.counters["syncs"] = double(syncs);
    state.counters["peer_syncs"] = double(peerSyncs);
    const long syncBound = long(2 * ((ours.written + 64 * kMiB - 1) / (64 * kMiB))) + 4;
    state.counters["goal"] =
        ours.ok && ours.ms <= 2 * peerRun.ms && journal <= peerRun.written && syncs >= 0 && syncs <= syncBound;
}

}  // namespace

BENCHMARK(BM_FatShrinkMoving)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Move)->ArgName("right")->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Resize)
    ->ArgNames({"fs", "grow"})
    ->ArgsProduct({{kExt4, kFat32, kNtfs}, {1, 0}})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// --shrink-probe IMAGE FOLDER NEW_BYTES: one FAT32 resize of the partition at 1 MiB of IMAGE
// (disk table in FOLDER), for strace to count its syncs; --move-probe: MoveProbe above.
int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--shrink-probe") return ShrinkProbe(argv[2], argv[3], argv[4]);
    if (argc == 6 && std::string(argv[1]) == "--move-probe") return MoveProbe(argv[2], argv[3], argv[4], argv[5]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
