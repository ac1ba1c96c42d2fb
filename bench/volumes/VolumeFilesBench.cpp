// Writing the boot files a conversion to GPT leaves on the system partition (19 files in nested
// folders, 4.3 MiB) through the program's own volume files, beside the plain tools doing it:
//  - Ours/<fs>: volfs::OpenVolumeFiles over a CImageFileRange, MakeFolder for every folder,
//    Write for every file (must be new), Flush (the range's fdatasync), the volume closed.
//  - Peer/<fs>: FAT32: one `mcopy -s -i image@@offset tree/EFI ::/` (mcopy makes the folders
//    itself; the fewest runs of the tool, so its fastest way); NTFS: one `ntfscp` per file into
//    folders already there: ntfscp cannot make folders, so ours makes them on the peer's image
//    before its timed part, and the peer's time and bytes leave them out. The peer's image is
//    flushed (fsync) at the end of its run, as ours is by Flush.
// FAT32: 256 MiB made by mkfs.fat on a sparse file, placed at 1 MiB of a sparse disk image (both
// sides write there). NTFS: mkntfs -F -Q on a 256 MiB sparse file, written at offset 0 by both
// sides (ntfscp takes no offset). Every iteration works on a fresh copy of that image, made with
// the timing paused; the contents are fixed pseudo-random bytes, held in memory for ours and in a
// folder (in the page cache) for the peer.
// Counters: time is real time per iteration; files_B the files' total size; image_B the bytes
// handed to write calls on the image in one more run under strace -f -y (WriteTrace.h; ours in
// a child of this program, main's kWriteOnce); allocated_B the image's allocated bytes grown in
// the last timed run; sound 1 when fsck.fat -n / ntfsfix -n passes the last image and every file
// reads back as written (through ours, read-only), both checked once and not timed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchKit.h"
#include "CImageFileRange.h"
#include "IVolumeFiles.h"
#include "WriteTrace.h"

namespace {

using benchkit::CopySparse;
using benchkit::Spawn;

constexpr uint64_t kKiB = 1ull << 10;
constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kFsBytes = 256 * kMiB;
constexpr uint64_t kFatStart = kMiB;

enum Kind { kFat32, kNtfs };

// Sizes near those of a current 64-bit installation's boot files.
struct BootFile {
    const char* path;
    uint64_t bytes;
};
const BootFile kBootFiles[] = {
    {"EFI/Microsoft/Boot/bootmgfw.efi", 1024 * kKiB},
    {"EFI/Microsoft/Boot/bootmgr.efi", 500 * kKiB},
    {"EFI/Microsoft/Boot/memtest.efi", 480 * kKiB},
    {"EFI/Microsoft/Boot/BCD", 32 * kKiB},
    {"EFI/Microsoft/Boot/boot.stl", 12 * kKiB},
    {"EFI/Microsoft/Boot/kdstub.dll", 40 * kKiB},
    {"EFI/Microsoft/Boot/kd_02_10df.dll", 300 * kKiB},
    {"EFI/Microsoft/Boot/kd_02_8086.dll", 320 * kKiB},
    {"EFI/Microsoft/Boot/kdnet_uart16550.dll", 100 * kKiB},
    {"EFI/Microsoft/Boot/Fonts/wgl4_boot.ttf", 45 * kKiB},
    {"EFI/Microsoft/Boot/Fonts/segmono_boot.ttf", 42 * kKiB},
    {"EFI/Microsoft/Boot/Fonts/segoe_slboot.ttf", 90 * kKiB},
    {"EFI/Microsoft/Boot/Fonts/malgun_boot.ttf", 150 * kKiB},
    {"EFI/Microsoft/Boot/Resources/bootres.dll", 90 * kKiB},
    {"EFI/Microsoft/Boot/Resources/en-US/bootres.dll.mui", 20 * kKiB},
    {"EFI/Microsoft/Boot/en-US/bootmgfw.efi.mui", 80 * kKiB},
    {"EFI/Microsoft/Boot/en-US/bootmgr.efi.mui", 80 * kKiB},
    {"EFI/Microsoft/Boot/en-US/memtest.efi.mui", 40 * kKiB},
    {"EFI/Boot/bootx64.efi", 1024 * kKiB},
};

struct FileSet {
    std::vector<volfs::FsPath> folders;  // parents before children
    std::vector<std::pair<volfs::FsPath, std::vector<uint8_t>>> files;
    uint64_t total = 0;
};

// The same bytes in every process (the traced child makes them again).
const FileSet& Files() {
    static FileSet set;
    if (!set.files.empty()) return set;
    std::mt19937_64 random(2024);
    for (const BootFile& file : kBootFiles) {
        volfs::FsPath path;
        volfs::SplitPath(file.path, &path);
        for (size_t depth = 1; depth < path.size(); ++depth) {
            const volfs::FsPath folder(path.begin(), path.begin() + long(depth));
            bool known = false;
            for (const volfs::FsPath& f : set.folders) known = known || f == folder;
            if (!known) set.folders.push_back(folder);
        }
        std::vector<uint8_t> bytes(file.bytes);
        for (uint8_t& b : bytes) b = uint8_t(random() | 1);
        set.total += file.bytes;
        set.files.emplace_back(path, std::move(bytes));
    }
    return set;
}

std::string Folder() {
    static const benchkit::RunFolder folder("/tmp/dw-bench-volfiles-XXXXXX");
    return folder.Path();
}

std::string Joined(const volfs::FsPath& path) {
    std::string text;
    for (const std::string& name : path) text += (text.empty() ? "" : "/") + name;
    return text;
}

uint64_t StartOf(Kind kind) { return kind == kFat32 ? kFatStart : 0; }

// The empty image of the kind (FAT32 at 1 MiB of a disk image, NTFS bare) and the files as a
// folder tree for the peer; empty when they cannot be made.
struct Base {
    std::string image, tree;
};

const Base& BaseOf(Kind kind) {
    static Base bases[2];
    Base& b = bases[kind];
    if (!b.image.empty()) return b;
    const std::string folder = Folder(), tree = folder + "/tree";
    if (folder.empty()) return b;
    if (::access(tree.c_str(), F_OK) != 0) {
        for (const volfs::FsPath& f : Files().folders) Spawn({"mkdir", "-p", tree + "/" + Joined(f)});
        for (const auto& [path, bytes] : Files().files) {
            std::ofstream out(tree + "/" + Joined(path), std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            if (!out) return b;
        }
    }
    const std::string fs = folder + "/fs" + std::to_string(int(kind)) + ".img";
    const benchkit::FsKind fsKind = kind == kNtfs ? benchkit::FsKind::kNtfs : benchkit::FsKind::kFat32;
    if (!benchkit::Sparse(fs, kFsBytes) || !benchkit::MakeFileSystem(fsKind, fs, tree, 0)) return b;
    std::string image = fs;
    if (kind == kFat32) {
        image = folder + "/disk.img";
        if (!benchkit::Sparse(image, kFsBytes + 2 * kMiB) || !benchkit::PlaceAt(fs, image, kFatStart)) return b;
    }
    b.image = image;
    b.tree = tree;
    return b;
}

// Ours: the folders and/or the files written through the volume's files, then flushed.
bool WriteOurs(const std::string& image, uint64_t start, bool folders, bool files) {
    volfs::CImageFileRange device;
    if (!device.Open(image, start, kFsBytes, true)) return false;
    std::string why;
    std::unique_ptr<volfs::IVolumeFiles> volume = volfs::OpenVolumeFiles(device, true, &why);
    if (!volume) return false;
    const FileSet& set = Files();
    for (size_t i = 0; folders && i < set.folders.size(); ++i)
        if (volume->MakeFolder(set.folders[i]) != volfs::FsStatus::Ok) return false;
    for (size_t i = 0; files && i < set.files.size(); ++i)
        if (volume->Write(set.files[i].first, set.files[i].second, true) != volfs::FsStatus::Ok) return false;
    return volume->Flush();
}

std::vector<std::vector<std::string>> PeerCommands(Kind kind, const std::string& image, const std::string& tree) {
    if (kind == kFat32) return {{"mcopy", "-s", "-i", image + "@@" + std::to_string(kFatStart), tree + "/EFI", "::/"}};
    std::vector<std::vector<std::string>> commands;
    for (const auto& [path, bytes] : Files().files)
        commands.push_back({"ntfscp", "-q", image, tree + "/" + Joined(path), "/" + Joined(path)});
    return commands;
}

bool RunPeer(Kind kind, const std::string& image, const std::string& tree) {
    for (const std::vector<std::string>& command : PeerCommands(kind, image, tree))
        if (!Spawn(command)) return false;
    return benchkit::SyncFile(image);
}

// The plain checker passes the file system, and every file reads back as written.
bool Sound(Kind kind, const std::string& image) {
    // fsck.fat takes no offset: it checks a copy of the file system's range.
    bool checked = false;
    if (kind == kFat32) {
        const std::string bare = image + ".fs";
        checked = Spawn({"dd", "if=" + image, "of=" + bare, "bs=1M", "skip=" + std::to_string(kFatStart / kMiB),
                         "count=" + std::to_string(kFsBytes / kMiB), "conv=sparse", "status=none"}) &&
                  Spawn({"fsck.fat", "-n", bare});
        ::unlink(bare.c_str());
    } else {
        checked = Spawn({"ntfsfix", "-n", image});
    }
    if (!checked) return false;
    volfs::CImageFileRange device;
    if (!device.Open(image, StartOf(kind), kFsBytes, false)) return false;
    std::string why;
    std::unique_ptr<volfs::IVolumeFiles> volume = volfs::OpenVolumeFiles(device, false, &why);
    if (!volume) return false;
    for (const auto& [path, bytes] : Files().files) {
        std::vector<uint8_t> read;
        if (volume->Read(path, 64 * kMiB, &read) != volfs::FsStatus::Ok || read != bytes) return false;
    }
    return true;
}

constexpr const char* kWriteOnce = "--write-once";

// The bytes each side hands to write calls on its image in one more run on a fresh copy: ours
// in a child of this program under strace, the peer's tool runs each under strace.
bool TraceImageBytes(Kind kind, bool peer, uint64_t* bytes) {
    const Base& base = BaseOf(kind);
    const std::string image = Folder() + "/traced.img";
    if (!CopySparse(base.image, image)) return false;
    *bytes = 0;
    std::vector<std::vector<std::string>> commands;
    if (peer) {
        if (kind == kNtfs && !WriteOurs(image, 0, true, false)) return false;
        commands = PeerCommands(kind, image, base.tree);
    } else {
        char self[4096];
        const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (length <= 0) return false;
        self[length] = 0;
        commands.push_back({self, kWriteOnce, std::to_string(int(kind)), image});
    }
    for (const std::vector<std::string>& command : commands) {
        benchkit::WrittenByPath written;
        if (!benchkit::TraceWrites(command, Folder() + "/writes.trace", &written)) return false;
        *bytes += written[image];
    }
    return *bytes > 0 && Sound(kind, image);
}

void Run(benchmark::State& state, bool peer) {
    const Kind kind = Kind(state.range(0));
    const Base& base = BaseOf(kind);
    if (base.image.empty()) {
        state.SkipWithError("cannot make the file-system image or the files");
        return;
    }
    const std::string image = Folder() + "/work.img";
    const uint64_t start = StartOf(kind);
    bool ok = true;
    uint64_t before = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ok = ok && CopySparse(base.image, image);
        if (ok && peer && kind == kNtfs) ok = WriteOurs(image, 0, true, false);
        before = benchkit::Allocated(image);
        ::sync();
        state.ResumeTiming();
        ok = ok && (peer ? RunPeer(kind, image, base.tree) : WriteOurs(image, start, true, true));
    }
    if (!ok) {
        state.SkipWithError(peer ? "the peer's tool failed" : "our write failed");
        return;
    }
    uint64_t traced = 0;
    if (!TraceImageBytes(kind, peer, &traced)) {
        state.SkipWithError("the traced run failed (is strace installed?)");
        return;
    }
    state.counters["files_B"] = double(Files().total);
    state.counters["files"] = double(Files().files.size());
    state.counters["image_B"] = double(traced);
    state.counters["allocated_B"] = double(benchkit::Allocated(image) - before);
    state.counters["sound"] = Sound(kind, image) ? 1 : 0;
}

void BM_Ours(benchmark::State& state) { Run(state, false); }
void BM_Peer(benchmark::State& state) { Run(state, true); }

}  // namespace

BENCHMARK(BM_Ours)
    ->ArgName("fat32_ntfs")
    ->DenseRange(0, 1)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Peer)
    ->ArgName("fat32_ntfs")
    ->DenseRange(0, 1)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// `bench_volume_files --write-once <kind> <image>`: ours writes the files once into the image,
// the child TraceImageBytes runs under strace; exit status 0 when it did.
int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == kWriteOnce) {
        const Kind kind = Kind(std::atoi(argv[2]));
        return WriteOurs(argv[3], StartOf(kind), true, true) ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
