// Checking a file system where it lies, and repairing it there, side by side with the plain
// tools on the bare file system:
//  - Check/<fs>: FAT32, NTFS and EXT4 of 1 GiB holding 512 MiB of files, at 1 MiB of a disk
//    image, checked by inplace::CheckFamily (what Check File System and every operation's check
//    run: fsck.fat -n and ntfsfix -n through the resize guard's window, ntfsresize --info the
//    same way for NTFS's cluster accounting, e2fsck -f -n at the offset), beside the same
//    checkers on the file system's own image (peer: fsck.fat -n; ntfsfix -n then ntfsresize
//    --info --force; e2fsck -f -n). For NTFS ntfsfix_ms is ntfsfix -n alone, the check this
//    program ran before (on a copy of the partition). Goal 1 when ours writes nothing and takes
//    at most 1.5 x the peer's time.
//  - Repair/<fs>: the same FAT32 with ten lost clusters (marked end of chain in both FATs, owned
//    by no file) and the same NTFS whose $MFTMirr differs from $MFT in its first four records,
//    repaired at 1 MiB of a disk image by Check File System's queued repair
//    (CRepairFileSystemPendingOperation::Repair: fsck.fat -a -w or ntfsfix through the guard's
//    window, each changed block saved in the undo journal first, then the read-only check),
//    beside fsck.fat -a -w and ntfsfix on a bare copy of the same damaged file system. Each run
//    works on fresh copies; a run counts only when the read-only check passes both results
//    afterwards (and it failed the damaged file system). journal_MiB is the most the undo
//    journal held, sampled every 5 ms while the repair runs (it holds its full size during the
//    check after the repairer, until it is removed). The peer's image is flushed in its run (ours
//    flushes the image and the journal). Goal 1 when ours writes at most what the peer writes
//    plus its journal, in bytes handed to write calls: one more run of each under strace -f -y
//    (WriteTrace.h) gives image_B / peer_image_B, the bytes written to the disk image by ours
//    (the repairer through the guard's window) and to the bare image by the peer, journal_B
//    those written to the undo journal and other_B ours to any other file (the log line); the
//    goal is image_B <= peer_image_B. written_MiB / peer_MiB are write_bytes, as for the checks;
//    at these sizes it counts whole page-cache folios (a write of a few bytes may count 16 KiB)
//    and part of a flush: it shows the order of the writes, not their bytes.
// Counters: ms / peer_ms wall time, written_MiB / peer_MiB bytes sent to storage
// (/proc/self/io write_bytes, reaped children included), each the median of five runs taken
// in turns.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "BenchKit.h"
#include "WriteTrace.h"
#include "CRepairFileSystemPendingOperation.h"
#include "FileSystemResize.h"
#include "platform/DiskTable.h"
#include "writer/check/SoundnessCheck.h"

namespace {

using benchkit::CopySparse;
using benchkit::Measure;
using benchkit::Median;
using benchkit::Sparse;
using benchkit::Spawn;
using benchkit::Time;
using benchkit::TimeWatching;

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

inplace::CheckerFamily FamilyOf(Kind kind) {
    return kind == kExt4   ? inplace::CheckerFamily::Ext
           : kind == kNtfs ? inplace::CheckerFamily::Ntfs
                           : inplace::CheckerFamily::Fat;
}

void BM_Check(benchmark::State& state) {
    const Kind kind = Kind(state.range(0));
    const Base& base = BaseOf(kind);
    if (base.disk.empty()) {
        state.SkipWithError("cannot make the file-system image");
        return;
    }
    const inplace::CheckerFamily family = FamilyOf(kind);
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

// ---- repair ----

uint64_t Le(const uint8_t* bytes, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

// The file system at `offset` of the image, open for reading and writing; closed when it goes.
class FsFile {
public:
    FsFile(const std::string& image, uint64_t offset) : m_fd(::open(image.c_str(), O_RDWR)), m_offset(offset) {}
    ~FsFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FsFile(const FsFile&) = delete;
    FsFile& operator=(const FsFile&) = delete;
    bool Read(uint64_t at, void* bytes, size_t count) const {
        return m_fd >= 0 && ::pread(m_fd, bytes, count, off_t(m_offset + at)) == ssize_t(count);
    }
    bool Write(uint64_t at, const void* bytes, size_t count) const {
        return m_fd >= 0 && ::pwrite(m_fd, bytes, count, off_t(m_offset + at)) == ssize_t(count);
    }

private:
    int m_fd;
    uint64_t m_offset;
};

// Ten free clusters near the volume's end marked end of chain in both FATs: lost clusters, which
// fsck.fat -a saves as files in the root folder.
bool LoseFatClusters(const std::string& image, uint64_t offset) {
    const FsFile fs(image, offset);
    uint8_t boot[512];
    if (!fs.Read(0, boot, sizeof boot)) return false;
    const uint64_t sectorBytes = Le(boot + 11, 2), perCluster = boot[13], reserved = Le(boot + 14, 2);
    const uint64_t fats = boot[16], sectors = Le(boot + 32, 4), fatSectors = Le(boot + 36, 4);
    if (sectorBytes == 0 || perCluster == 0 || fats == 0 || sectors <= reserved + fats * fatSectors) return false;
    const uint64_t clusters = (sectors - reserved - fats * fatSectors) / perCluster + 2;
    const uint8_t endOfChain[4] = {0xff, 0xff, 0xff, 0x0f}, free[4] = {0, 0, 0, 0};
    for (uint64_t cluster = clusters - 100; cluster < clusters - 90; ++cluster) {
        for (uint64_t fat = 0; fat < fats; ++fat) {
            const uint64_t at = (reserved + fat * fatSectors) * sectorBytes + 4 * cluster;
            uint8_t entry[4];
            if (!fs.Read(at, entry, 4) || !std::equal(entry, entry + 4, free) || !fs.Write(at, endOfChain, 4))
                return false;
        }
    }
    return true;
}

// A byte of the modification time in the $STANDARD_INFORMATION of $MFTMirr's four records
// changed: the mirror no longer matches $MFT, which ntfsfix mends from $MFT.
bool SpoilMftMirror(const std::string& image, uint64_t offset) {
    const FsFile fs(image, offset);
    uint8_t boot[512];
    if (!fs.Read(0, boot, sizeof boot)) return false;
    const uint64_t cluster = Le(boot + 11, 2) * boot[13], mirror = Le(boot + 0x38, 8);
    const int8_t perRecord = int8_t(boot[0x40]);
    const uint64_t recordBytes = perRecord > 0 ? uint64_t(perRecord) * cluster : 1ull << -perRecord;
    for (uint64_t record = 0; record < 4; ++record) {
        const uint64_t at = mirror * cluster + record * recordBytes;
        uint8_t head[0x60];
        if (!fs.Read(at, head, sizeof head)) return false;
        const uint64_t attribute = Le(head + 0x14, 2);  // the first: $STANDARD_INFORMATION, resident
        uint8_t header[0x18];
        if (!fs.Read(at + attribute, header, sizeof header) || Le(header, 4) != 0x10 || header[8] != 0) return false;
        const uint64_t modified = at + attribute + Le(header + 0x14, 2) + 8;
        uint8_t byte = 0;
        if (!fs.Read(modified, &byte, 1)) return false;
        byte ^= 0x5a;
        if (!fs.Write(modified, &byte, 1)) return false;
    }
    return true;
}

bool Sound(const std::string& image, uint64_t offset, Kind kind) {
    return inplace::CheckFamily(image, offset, kFsBytes, FamilyOf(kind)).state == inplace::SoundnessReport::Sound;
}

// The bench's FAT32 or NTFS with the damage, bare and in the disk image; empty when it cannot be
// made or the read-only check does not see the damage.
const Base& DamagedOf(Kind kind) {
    static Base damaged[2];
    Base& d = damaged[kind == kNtfs ? 1 : 0];
    if (!d.disk.empty()) return d;
    const Base& base = BaseOf(kind);
    if (base.disk.empty()) return d;
    const std::string name = std::to_string(int(kind));
    const std::string bare = Folder() + "/damaged" + name + ".img", disk = Folder() + "/damaged-disk" + name + ".img";
    auto damage = [&](const std::string& image, uint64_t offset) {
        return kind == kNtfs ? SpoilMftMirror(image, offset) : LoseFatClusters(image, offset);
    };
    if (!CopySparse(base.bare, bare) || !damage(bare, 0) || !CopySparse(base.disk, disk) || !damage(disk, kFsStart) ||
        Sound(disk, kFsStart, kind) || Sound(bare, 0, kind))
        return d;
    d.bare = bare;
    d.disk = disk;
    return d;
}

// The disk table holds the image as disk 0.
void UseImage(const std::string& image) {
    std::ofstream(Folder() + "/disks.ini") << "[Disk0]\nImage=" << image << "\nSectorSize=512\n";
    platform::SetDisksFolder(Folder());
    platform::ReloadDiskTable();
}

// Check File System's repair of the file system at kFsStart of the disk table's disk 0.
bool RepairDiskZero(Kind kind) {
    const int code = kind == kNtfs ? devmodel::kFsNtfs : devmodel::kFsFat32;
    return panelhost::CRepairFileSystemPendingOperation::Repair(0, int64_t(kFsStart / 512), int64_t(kFsBytes / 512),
                                                                code) == 0;
}

constexpr const char* kRepairOnce = "--repair-once";

// The bytes each side hands to write calls in one more run on fresh copies, ours in a child of
// this program started under strace (main's kRepairOnce), the peer's tool under strace itself.
struct TracedBytes {
    uint64_t image = 0, peerImage = 0, journal = 0, other = 0;
    bool ok = false;
};

TracedBytes TraceRepair(Kind kind, const Base& damaged, const std::string& image, const std::string& peerImage) {
    TracedBytes bytes;
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0 || !CopySparse(damaged.disk, image) || !CopySparse(damaged.bare, peerImage)) return bytes;
    self[length] = 0;
    UseImage(image);
    benchkit::WrittenByPath ours, theirs;
    const std::vector<std::string> peer = kind == kNtfs ? std::vector<std::string>{"ntfsfix", peerImage}
                                                        : std::vector<std::string>{"fsck.fat", "-a", "-w", peerImage};
    if (!benchkit::TraceWrites({self, kRepairOnce, std::to_string(int(kind)), Folder()}, Folder() + "/ours.trace",
                               &ours) ||
        !benchkit::TraceWrites(peer, Folder() + "/peer.trace", &theirs))
        return bytes;
    const std::string journal = panelhost::moveresize::ResizeJournalPath(0);
    bytes.image = ours[image];
    bytes.journal = benchkit::WrittenUnder(ours, journal);
    bytes.other = benchkit::WrittenUnder(ours, "/") - bytes.image - bytes.journal;
    bytes.peerImage = theirs[peerImage];
    // Both repaired the same damage: a trace that shows no write to either image was misread.
    bytes.ok = bytes.image > 0 && bytes.peerImage > 0 && Sound(image, kFsStart, kind) && Sound(peerImage, 0, kind);
    return bytes;
}

void BM_Repair(benchmark::State& state) {
    const Kind kind = Kind(state.range(0));
    const Base& damaged = DamagedOf(kind);
    if (damaged.disk.empty()) {
        state.SkipWithError("cannot make the damaged image, or the read-only check does not see its damage");
        return;
    }
    const std::string image = Folder() + "/repair.img", peerImage = Folder() + "/repair-peer.img";
    auto ours = [&] { return RepairDiskZero(kind); };
    // fsck.fat answers 1 when it repaired something: whether either tool did is what the check
    // afterwards says. The peer's image is flushed in its run, as ours is in the repair.
    auto peer = [&] {
        bool ok = true;
        if (kind == kNtfs)
            ok = Spawn({"ntfsfix", peerImage});
        else
            Spawn({"fsck.fat", "-a", "-w", peerImage});
        return benchkit::SyncFile(peerImage) && ok;
    };
    for (auto _ : state) {
        std::vector<Measure> mine, theirs;
        uint64_t journal = 0;
        for (int run = 0; run < kRuns; ++run) {
            if (!CopySparse(damaged.disk, image) || !CopySparse(damaged.bare, peerImage)) {
                state.SkipWithError("cannot copy the damaged images");
                return;
            }
            UseImage(image);
            ::sync();
            uint64_t peak = 0;
            Measure m = TimeWatching(panelhost::moveresize::ResizeJournalPath(0), &peak, ours);
            m.ok = m.ok && Sound(image, kFsStart, kind);
            mine.push_back(m);
            journal = std::max(journal, peak);
            ::sync();
            Measure p = Time(peer);
            p.ok = p.ok && Sound(peerImage, 0, kind);
            theirs.push_back(p);
        }
        const Measure m = Median(mine), p = Median(theirs);
        state.counters["ms"] = m.ms;
        state.counters["peer_ms"] = p.ms;
        state.counters["ratio"] = m.ms / p.ms;
        state.counters["written_MiB"] = double(m.written) / kMiB;
        state.counters["peer_MiB"] = double(p.written) / kMiB;
        state.counters["journal_MiB"] = double(journal) / kMiB;
        const TracedBytes traced = TraceRepair(kind, damaged, image, peerImage);
        if (!traced.ok) {
            state.SkipWithError("the traced runs failed (is strace installed?)");
            return;
        }
        state.counters["image_B"] = double(traced.image);
        state.counters["peer_image_B"] = double(traced.peerImage);
        state.counters["journal_B"] = double(traced.journal);
        state.counters["other_B"] = double(traced.other);
        state.counters["goal"] = m.ok && p.ok && traced.image <= traced.peerImage ? 1 : 0;
    }
}

}  // namespace

BENCHMARK(BM_Check)
    ->ArgName("fat32_ntfs_ext4")
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Repair)
    ->ArgName("fat32_ntfs")
    ->DenseRange(0, 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// `bench_fscheck --repair-once <kind> <folder>`: one repair of the disks folder's disk 0, the
// child TraceRepair runs under strace; exit status 0 when it was repaired.
int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == kRepairOnce) {
        platform::SetDisksFolder(argv[3]);
        platform::ReloadDiskTable();
        return RepairDiskZero(Kind(std::atoi(argv[2]))) ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
