// Moving and resizing in place, side by side with the plain tools doing the same job:
//  - Move/<dir>: a 4 GiB EXT4 partition holding 3 GiB of files moved by 1 GiB towards the disk's
//    start (Left) or end (Right) by the move engine with its journal, beside `sfdisk --move-data`
//    on a copy of the same image (peer) and `dd conv=sparse,fsync` of the same 4 GiB (dd_ms, the
//    physical limit; to a second file for Right, where an in-place forward copy would overwrite
//    what it has still to read);
//  - Resize/<fs>/<Grow|Shrink>: EXT4, FAT32 and NTFS of 1 GiB holding 512 MiB of files grown to
//    1.5 GiB or shrunk to 768 MiB (or the least the tool allows, new_MiB) in their partition by
//    ResizeFileSystem (the undo journal on), beside resize2fs, fatresize and ntfsresize on a bare
//    file-system image (fatresize: on an image with the partition alone, as it resizes a partition).
// Counters (ours, then the peer's): ms / peer_ms wall time; written_MiB / peer_MiB bytes sent to
// storage (/proc/self/io write_bytes, reaped children included); alloc_MiB / peer_alloc_MiB the
// images' allocated bytes afterwards; goal 1 when the move takes at most 1.2 x dd's time, a
// resize at most 1.5 x the plain tool's, and ours writes at most what moves plus the file
// system's own changes plus 1 MiB (bound_MiB). Each run works on fresh copies of images made once
// in a temporary folder, removed at the end. A resize's figures are those of the median of five
// runs (by time), each side apart.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "BenchKit.h"
#include "CMoveResizeEngine.h"
#include "FileSystemResize.h"
#include "platform/DiskTable.h"

namespace {

using benchkit::Allocated;
using benchkit::Measure;
using benchkit::Median;
using benchkit::Sparse;
using benchkit::Spawn;
using benchkit::Time;
using benchkit::WrittenSoFar;
using panelhost::moveresize::CMoveResizeEngine;
using panelhost::moveresize::FileSystemPlace;
using panelhost::moveresize::MoveResizeRequest;

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kGiB = 1ull << 30;

bool Copy(const std::string& from, const std::string& to) {
    ::unlink(to.c_str());
    return Spawn({"cp", "--sparse=always", from, to});
}

// A folder of files of position-telling bytes (no zeros, so nothing becomes a hole).
bool MakeFiles(const std::string& folder, int count, uint64_t bytes) {
    Spawn({"rm", "-rf", folder});
    if (::mkdir(folder.c_str(), 0755) != 0) return false;
    std::mt19937_64 random(7);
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

// Places a bare file-system image at `offset` of a disk image, holes kept.
bool PlaceAt(const std::string& fsImage, const std::string& disk, uint64_t offset) {
    return Spawn({"dd", "if=" + fsImage, "of=" + disk, "bs=4M", "seek=" + std::to_string(offset), "oflag=seek_bytes",
                  "conv=sparse,notrunc", "status=none"});
}

// The run's own folder under /tmp, removed with everything in it when the program ends.
class RunFolder {
public:
    RunFolder() {
        char name[] = "/tmp/dw-bench-moveresize-XXXXXX";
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
        if (!MakeFiles(folder + "/files", 3, kGiB) || !Sparse(fs, kPartBytes) ||
            !Spawn({"mkfs.ext4", "-q", "-F", "-d", folder + "/files", fs}) || !Sparse(disk, kDiskBytes) ||
            !Spawn({"sfdisk", "-q", disk}, script) || !PlaceAt(fs, disk, kPartStart))
            return std::string();
        ::unlink(fs.c_str());
        Spawn({"rm", "-rf", folder + "/files"});
        return disk;
    }();
    return base;
}

void BM_Move(benchmark::State& state) {
    const bool right = state.range(0) != 0;
    const std::string& base = MoveBase();
    if (base.empty()) {
        state.SkipWithError("cannot make the 4 GiB image (mkfs.ext4, sfdisk)");
        return;
    }
    // Left: from 1 GiB + 1 MiB to 1 MiB of the base image. Right: the base image moved left first
    // (untimed), then back by 1 GiB.
    const std::string image = Folder() + "/move.img", peerImage = Folder() + "/move-peer.img";
    const std::string ddTarget = Folder() + "/move-dd.img";
    const uint64_t from = right ? kMiB : kPartStart, to = right ? kPartStart : kMiB;
    Measure ours, peer, dd;
    for (auto _ : state) {
        state.PauseTiming();
        Copy(base, image);
        UseImage(image);
        MoveResizeRequest request;
        request.diskNumber = 0;
        request.fileSystem = 22;  // EXT4
        request.oldCount = request.newCount = int64_t(kPartBytes / 512);
        request.oldStart = int64_t(kPartStart / 512);
        request.newStart = int64_t(kMiB / 512);
        if (right && CMoveResizeEngine().Run(request) != 0) {
            state.SkipWithError("the untimed first move failed");
            return;
        }
        request.oldStart = int64_t(from / 512);
        request.newStart = int64_t(to / 512);
        Copy(image, peerImage);
        // dd copies the same bytes from its own copy of the image as it was before the move.
        const std::string ddImage = Folder() + "/move-dd-source.img";
        Copy(image, ddImage);
        if (right) Sparse(ddTarget, kDiskBytes);
        ::sync();
        state.ResumeTiming();
        ours = Time([&] { return CMoveResizeEngine().Run(request) == 0; });
        state.PauseTiming();
        ::sync();
        peer = Time([&] {
            return Spawn({"sfdisk", "-q", "--no-reread", "--move-data=" + Folder() + "/move.log", "-N", "1", peerImage},
                         right ? "+1G,\n" : "-1G,\n");
        });
        ::sync();
        dd = Time([&] {
            return Spawn({"dd", "if=" + ddImage, "of=" + (right ? ddTarget : ddImage), "bs=8M",
                          "skip=" + std::to_string(from), "seek=" + std::to_string(to),
                          "count=" + std::to_string(kPartBytes), "iflag=skip_bytes,count_bytes", "oflag=seek_bytes",
                          "conv=sparse,notrunc,fsync", "status=none"});
        });
        ::unlink(Folder().append("/move.log").c_str());
        ::unlink(ddImage.c_str());
        state.ResumeTiming();
    }
    state.counters["dd_ms"] = dd.ms;
    state.counters["dd_MiB"] = double(dd.written) / kMiB;
    // What moves: the partition's data (3 GiB of files plus the file system's metadata), as dd writes it.
    Report(state, ours, peer, 1.2 * dd.ms, dd.written + kMiB, image);
    state.counters["peer_alloc_MiB"] = double(Allocated(peerImage)) / kMiB;
    ::unlink(peerImage.c_str());
    ::unlink(ddTarget.c_str());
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
    if (!made || !Sparse(disk, 3 * kGiB) || !Spawn({"sfdisk", "-q", disk}, script) || !PlaceAt(fs, disk, kFsStart))
        return b;
    if (kind == kFat32) {
        // fatresize works on a partition of a disk: the peer's image is the disk itself.
        ::unlink(fs.c_str());
        b.bare = folder + "/disk" + name + "-peer.img";
        Copy(disk, b.bare);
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
        Copy(base.disk, image);
        UseImage(image);
        const uint64_t least = panelhost::moveresize::QueryResizeLimits(place).minimumBytes;
        newBytes = std::max<uint64_t>(768 * kMiB, (least + 4 * kMiB - 1) / (4 * kMiB) * (4 * kMiB));
    }
    state.counters["new_MiB"] = double(newBytes) / kMiB;
    std::vector<Measure> oursRuns, peerRuns;
    for (auto _ : state) {
        state.PauseTiming();
        Copy(base.disk, image);
        Copy(base.bare, peerImage);
        UseImage(image);
        // Growing: the partition reaches the new size first (as the move engine writes the table first).
        if (grow)
            Spawn({"sfdisk", "-q", "--no-reread", "-N", "1", image}, "2048," + std::to_string(newBytes / 512) + "\n");
        if (grow && kind != kFat32) (void)!::truncate(peerImage.c_str(), off_t(newBytes));
        ::sync();
        state.ResumeTiming();
        oursRuns.push_back(Time([&] { return panelhost::moveresize::ResizeFileSystem(place, newBytes) == 0; }));
        state.PauseTiming();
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
}

}  // namespace

BENCHMARK(BM_Move)->ArgName("right")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Resize)
    ->ArgNames({"fs", "grow"})
    ->ArgsProduct({{kExt4, kFat32, kNtfs}, {1, 0}})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
