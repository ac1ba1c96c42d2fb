// Clone a system file system of 40 GiB holding 4 GiB of files (EXT4, NTFS) onto a 16 GiB disk,
// where it has to be shrunk on the way: the copy engine's job (its staged copy of the used
// blocks beside the target, the resizer shrinking it there, the copy of the shrunk file
// system's used blocks into the new partition, its table), side by side with the same done by
// hand with the plain tools: e2image -ra to a sparse file, resize2fs, e2image -ra -O into the
// target (EXT4); ntfsclone to a sparse file, ntfsresize, ntfsclone onto a bare target (NTFS).
// The source is made once per kind (mkfs.ext4 -d, mkntfs with ntfscp) in a temporary folder;
// every run starts from a fresh sparse target and ends with it on storage. The machine is shared:
// the CPU time and the flushes tell more than the wall time when it is loaded. Counters:
//   ms, peer_ms             wall time
//   cpu_s, peer_cpu_s       CPU time, the children's included
//   syncs, peer_syncs       fsync and fdatasync calls of one more run of each, counted by
//                           strace -f -c (each side run as a child of its own: --clone-probe)
//   written_MiB, peer_MiB   bytes sent to storage (/proc/self/io write_bytes, children included)
//   alloc_MiB, peer_alloc   the target's allocated bytes afterwards
//   used_MiB                what the source file system uses (its allocation map)
//   goal                    1 when ms <= 1.5 x peer_ms and written <= peer written + 16 MiB
// DW_BENCH_SMALLER_SCALE=n divides every size by n (a quick look; the figures are for n = 1).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "AllocationReader.h"
#include "BenchKit.h"
#include "CCopyJobRunner.h"
#include "CDiskImage.h"
#include "DeviceItems.h"
#include "FileSystemResize.h"
#include "platform/DiskTable.h"
#include "platform/PartitionTableIO.h"

namespace {

constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kGiB = 1ll << 30;
constexpr int kFiles = 64;

using benchkit::Allocated;
using benchkit::Measure;
using benchkit::Spawn;
using benchkit::SyncFile;
using benchkit::Time;

int64_t Scale() {
    const char* text = std::getenv("DW_BENCH_SMALLER_SCALE");
    const int64_t n = text ? std::atoll(text) : 1;
    return n >= 1 ? n : 1;
}
int64_t FileSystemBytes() { return 40 * kGiB / Scale(); }
int64_t TargetDiskBytes() { return 16 * kGiB / Scale(); }
int64_t FileBytes() { return 4 * kGiB / Scale() / kFiles; }
// The partition the copy gets: from 1 MiB to 1 MiB before the disk's end.
int64_t PartitionBytes() { return TargetDiskBytes() - 2 * kMiB; }

struct Kind {
    const char* name;
    int code;
    uint8_t mbrType;
};
const Kind kKinds[] = {{"EXT4", devmodel::kFsExt4, 0x83}, {"NTFS", devmodel::kFsNtfs, 0x07}};

double Seconds(const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; }
// CPU time so far, of this process and of the children it waited for.
double Cpu() {
    rusage self{}, children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    return Seconds(self.ru_utime) + Seconds(self.ru_stime) + Seconds(children.ru_utime) + Seconds(children.ru_stime);
}

class Workspace {
public:
    static Workspace& Get() {
        static Workspace space;
        return space;
    }
    // A workspace in a folder made already (a probe run of one side in a process of its own).
    static Workspace& At(const std::string& folder) {
        static Workspace space(folder);
        return space;
    }
    const std::string& Folder() const { return m_folder; }
    std::string Source(const Kind& kind) const { return m_folder + "/source-" + kind.name + ".img"; }
    std::string Target() const { return m_folder + "/target.img"; }
    std::string Staged() const { return m_folder + "/staged.img"; }

    bool MakeSource(const Kind& kind) {
        const std::string image = Source(kind);
        if (Allocated(image) > 0) return true;
        if (!MakeFiles() || !benchkit::Sparse(image, uint64_t(FileSystemBytes()))) return false;
        bool ok = false;
        if (kind.code == devmodel::kFsExt4) {
            ok = Spawn({"mkfs.ext4", "-F", "-q", "-d", m_files, image});
        } else {
            ok = Spawn({"mkntfs", "-F", "-Q", "-q", image});
            for (int i = 0; ok && i < kFiles; ++i) ok = Spawn({"ntfscp", "-f", image, FilePath(i), "/" + FileName(i)});
        }
        return ok && SyncFile(image);
    }

    // Disk 0 the kind's bare file system, disk 1 the target.
    void UseDisks(const Kind& kind) {
        std::ofstream(m_folder + "/disks.ini")
            << "[Disk0]\nImage=" << Source(kind) << "\n[Disk1]\nImage=" << Target() << "\n";
        platform::SetDisksFolder(m_folder);
    }

private:
    Workspace() : m_run("/var/tmp/dw-bench-smaller-XXXXXX"), m_folder(m_run.Path()), m_files(m_folder + "/files") {}
    explicit Workspace(const std::string& folder) : m_run(""), m_folder(folder), m_files(folder + "/files") {}
    static std::string FileName(int i) { return "file-" + std::to_string(i) + ".bin"; }
    std::string FilePath(int i) const { return m_files + "/" + FileName(i); }
    bool MakeFiles() {
        if (m_madeFiles) return true;
        if (!benchkit::RandomFiles(m_files, kFiles, uint64_t(FileBytes()), 37)) return false;
        m_madeFiles = true;
        return true;
    }

    benchkit::RunFolder m_run;  // not a memory-backed /tmp
    std::string m_folder, m_files;
    bool m_madeFiles = false;
};

// The engine's job: disk 0's file system into a partition from 1 MiB on the raw disk 1.
bool EngineClone(const Kind& kind) {
    copyengine::CopyJob job;
    job.kind = "CloneDisk";
    job.targetDisk = 1;
    const uint64_t sectors = uint64_t(TargetDiskBytes() / 512);
    job.before.totalSectors = sectors;
    job.after.style = PARTITION_STYLE_MBR;
    job.after.totalSectors = sectors;
    job.after.signature = 0x5EED5EED;
    platform::PartitionRecord record;
    record.startLba = 2048;
    record.sectorCount = uint64_t(PartitionBytes() / 512);
    record.mbrType = kind.mbrType;
    job.after.partitions = {record};
    job.clearTarget = true;
    job.cleared = job.after;
    job.cleared.partitions.clear();
    copyengine::PartitionCopy copy;
    copy.sourceDisk = 0;
    copy.sourceLength = FileSystemBytes();
    copy.targetOffset = kMiB;
    copy.targetLength = PartitionBytes();
    copy.fileSystem = kind.code;
    copy.hiddenSectors = 2048;
    job.copies = {copy};
    copyengine::CCopyJobRunner runner(job);
    runner.SetShrinker(
        [](const std::string& path, int64_t length, int fileSystem, uint32_t sectorSize, int64_t newBytes) {
            return panelhost::moveresize::ResizeFileSystemInFile(path, uint64_t(length), fileSystem, sectorSize,
                                                                 uint64_t(newBytes));
        });
    return runner.Run(nullptr) == copyengine::CCopyJobRunner::kOk;
}

// The same by hand with the plain tools.
bool PeerClone(const Kind& kind, const std::string& source, const std::string& staged, const std::string& target) {
    const std::string size = std::to_string(PartitionBytes() / 1024) + "K";
    if (kind.code == devmodel::kFsExt4)
        return benchkit::Sparse(staged, uint64_t(FileSystemBytes())) && Spawn({"e2image", "-ra", source, staged}) &&
               Spawn({"resize2fs", staged, size}) &&
               Spawn({"e2image", "-ra", "-O", std::to_string(kMiB), staged, target}) && SyncFile(target) &&
               ::unlink(staged.c_str()) == 0;
    // ntfsclone writes a device or file from its start: a bare target of the partition's size.
    return Spawn({"ntfsclone", "-f", "--overwrite", staged, source}) &&
           Spawn({"ntfsresize", "-f", "-f", "--no-progress-bar", "--size", std::to_string(PartitionBytes()), staged},
                 "y\n") &&
           benchkit::Sparse(target, uint64_t(PartitionBytes())) &&
           Spawn({"ntfsclone", "-f", "--overwrite", target, staged}) && SyncFile(target) &&
           ::unlink(staged.c_str()) == 0;
}

// The fsync and fdatasync calls strace -f -c counted over one run of `program`; -1 when it failed.
long CountSyncs(const std::string& folder, const std::vector<std::string>& program) {
    const std::string out = folder + "/strace.txt";
    std::vector<std::string> argv = {"strace", "-f", "-c", "--seccomp-bpf", "-o", out, "-e", "trace=fsync,fdatasync"};
    argv.insert(argv.end(), program.begin(), program.end());
    if (!Spawn(argv)) return -1;
    std::ifstream in(out);
    long calls = 0;
    for (std::string line; std::getline(in, line);) {
        // "% time  seconds  usecs/call  calls  errors syscall"; the total line is left out.
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.size() >= 5 && w.back() != "total" && std::isdigit(static_cast<unsigned char>(w[0][0])))
            calls += std::atol(w[3].c_str());
    }
    return calls;
}

// Runs one side in a child of its own under strace: its syncs.
long ProbeSyncs(const Workspace& space, const Kind& kind, const char* side) {
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return -1;
    benchkit::Sparse(space.Target(), uint64_t(TargetDiskBytes()));
    return CountSyncs(space.Folder(), {self, side, std::to_string(&kind - kKinds), space.Folder()});
}

void BM_CloneOntoSmallerDisk(benchmark::State& state) {
    const Kind& kind = kKinds[state.range(0)];
    state.SetLabel(kind.name);
    Workspace& space = Workspace::Get();
    if (space.Folder().empty() || !space.MakeSource(kind)) {
        state.SkipWithError("could not make the source file system");
        return;
    }
    space.UseDisks(kind);
    const std::string source = space.Source(kind), target = space.Target();
    for (auto _ : state) {
        int64_t used = 0;
        {
            copyengine::CDiskImage disk;
            copyengine::UsedMap map;
            std::string why;
            if (disk.Open(0, false, &why) && copyengine::ReadUsedMap(disk, 0, FileSystemBytes(), kind.code, &map, &why))
                used = map.UsedBytes();
        }
        benchkit::Sparse(target, uint64_t(TargetDiskBytes()));
        const double cpu = Cpu();
        const Measure ours = Time([&] { return EngineClone(kind); });
        const double peerCpu = Cpu(), oursCpu = peerCpu - cpu;
        const uint64_t alloc = Allocated(target);
        benchkit::Sparse(target, uint64_t(TargetDiskBytes()));
        const Measure peer = Time([&] { return PeerClone(kind, source, space.Staged(), target); });
        const double theirCpu = Cpu() - peerCpu;
        const uint64_t peerAlloc = Allocated(target);
        if (!ours.ok || !peer.ok) {
            state.SkipWithError(ours.ok ? "the plain tools failed" : "the engine's clone failed");
            break;
        }
        state.SetIterationTime(ours.ms / 1000);
        state.counters["ms"] = ours.ms;
        state.counters["peer_ms"] = peer.ms;
        state.counters["cpu_s"] = oursCpu;
        state.counters["peer_cpu_s"] = theirCpu;
        state.counters["written_MiB"] = double(ours.written) / kMiB;
        state.counters["peer_MiB"] = double(peer.written) / kMiB;
        state.counters["alloc_MiB"] = double(alloc) / kMiB;
        state.counters["peer_alloc"] = double(peerAlloc) / kMiB;
        state.counters["used_MiB"] = double(used) / kMiB;
        state.counters["goal"] = ours.ms <= 1.5 * peer.ms && ours.written <= peer.written + 16 * uint64_t(kMiB);
        state.counters["syncs"] = double(ProbeSyncs(space, kind, "--clone-probe"));
        state.counters["peer_syncs"] = double(ProbeSyncs(space, kind, "--peer-probe"));
    }
    ::unlink(target.c_str());
}
BENCHMARK(BM_CloneOntoSmallerDisk)->DenseRange(0, 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// --clone-probe KIND FOLDER, --peer-probe KIND FOLDER: one clone of the kind (0 EXT4, 1 NTFS) by
// the engine or by the plain tools in the workspace FOLDER (its source made, its target fresh),
// for strace to count its syncs.
int main(int argc, char** argv) {
    if (argc == 4 && (std::string(argv[1]) == "--clone-probe" || std::string(argv[1]) == "--peer-probe")) {
        const Kind& kind = kKinds[std::atoi(argv[2]) == 1 ? 1 : 0];
        Workspace& space = Workspace::At(argv[3]);
        if (std::string(argv[1]) == "--peer-probe")
            return PeerClone(kind, space.Source(kind), space.Staged(), space.Target()) ? 0 : 1;
        space.UseDisks(kind);
        return EngineClone(kind) ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
