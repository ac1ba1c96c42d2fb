// Clone a file system of 4 GiB holding 1 GiB of files (EXT4, NTFS, FAT32) to the 1 MiB mark
// of another disk with the copy engine (its used map, the copy of the used ranges, the copy's
// hidden sectors and new identity), side by side with the plain tools:
//   e2image -ra (EXT4) and ntfsclone (NTFS), the peers that also copy only used blocks, and
//   dd of the whole file system (every kind).
// The source is a bare file-system image made once per kind by mkfs.ext4 -d, mkfs.fat with
// mcopy, mkntfs with ntfscp; each run copies to a fresh sparse target. Every time counts until
// the target is on storage (the peers' runs end with an fsync of the target; the engine flushes
// its own). Counters:
//   ms, peer_ms, dd_ms       wall time
//   written_MiB, peer_MiB, dd_MiB
//                            bytes sent to storage (/proc/self/io write_bytes, children
//                            included)
//   alloc_MiB, peer_alloc    the target's allocated bytes afterwards
//   used_MiB                 what the file system uses (its allocation map)
//   goal                     1 when ms <= 1.2 x the used-block peer's (dd's for FAT32, which
//                            has no used-block peer here), ms < dd_ms / 2, and written <=
//                            used + 1 MiB
// ms and the peers' are the median of three runs; dd runs once.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "AllocationReader.h"
#include "BenchKit.h"
#include "CDiskImage.h"
#include "CRangeCopier.h"
#include "CopyPlan.h"
#include "DeviceItems.h"
#include "FileSystemIdentity.h"
#include "platform/DiskTable.h"

namespace {

constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kFileSystemBytes = 4096 * kMiB;
constexpr int kFiles = 64;
constexpr int64_t kFileBytes = 16 * kMiB;  // 1 GiB in all
constexpr int64_t kTargetOffset = kMiB;

using benchkit::Allocated;
using benchkit::Measure;
using benchkit::Median;
using benchkit::Spawn;
using benchkit::SyncFile;
using benchkit::Time;
using benchkit::WrittenSoFar;

bool Sparse(const std::string& path, int64_t bytes) { return benchkit::Sparse(path, uint64_t(bytes)); }

struct Kind {
    const char* name;
    int code;
};
const Kind kKinds[] = {{"EXT4", devmodel::kFsExt4}, {"NTFS", devmodel::kFsNtfs}, {"FAT32", devmodel::kFsFat32}};

// The bench's folder: the files, the source images, the targets, the disk table.
class Workspace {
public:
    static Workspace& Get() {
        static Workspace space;
        return space;
    }
    const std::string& Folder() const { return m_folder; }
    std::string Source(const Kind& kind) const { return m_folder + "/source-" + kind.name + ".img"; }
    std::string Target() const { return m_folder + "/target.img"; }

    // The kind's source, made on first use.
    bool MakeSource(const Kind& kind) {
        const std::string image = Source(kind);
        if (Allocated(image) > 0) return true;
        if (!MakeFiles() || !Sparse(image, kFileSystemBytes)) return false;
        bool ok = false;
        if (kind.code == devmodel::kFsExt4) {
            ok = Spawn({"mkfs.ext4", "-F", "-q", "-d", m_files, image});
        } else if (kind.code == devmodel::kFsFat32) {
            ok = Spawn({"mkfs.fat", "-F", "32", image}) && Spawn({"mcopy", "-s", "-i", image, m_files, "::/"});
        } else {
            ok = Spawn({"mkntfs", "-F", "-Q", "-q", image});
            for (int i = 0; ok && i < kFiles; ++i) ok = Spawn({"ntfscp", "-f", image, FilePath(i), "/" + FileName(i)});
        }
        return ok && SyncFile(image);
    }

    // The disk table: disk 0 the kind's source, disk 1 the target.
    void UseDisks(const Kind& kind) {
        std::ofstream(m_folder + "/disks.ini")
            << "[Disk0]\nImage=" << Source(kind) << "\n[Disk1]\nImage=" << Target() << "\n";
        platform::SetDisksFolder(m_folder);
    }

private:
    Workspace() : m_run("/var/tmp/dw-bench-copy-XXXXXX"), m_folder(m_run.Path()), m_files(m_folder + "/files") {}
    static std::string FileName(int i) { return "file-" + std::to_string(i) + ".bin"; }
    std::string FilePath(int i) const { return m_files + "/" + FileName(i); }
    bool MakeFiles() {
        if (m_madeFiles) return true;
        if (!benchkit::RandomFiles(m_files, kFiles, uint64_t(kFileBytes), 31)) return false;
        m_madeFiles = true;
        return true;
    }

    benchkit::RunFolder m_run;  // not a memory-backed /tmp
    std::string m_folder, m_files;
    bool m_madeFiles = false;
};

// The engine's clone of disk 0's file system to the target's 1 MiB mark.
bool EngineCopy(const Kind& kind, int64_t* used) {
    copyengine::CDiskImage source, target;
    std::string why;
    if (!source.Open(0, false, &why) || !target.Open(1, true, &why)) return false;
    copyengine::UsedMap map;
    if (!copyengine::ReadUsedMap(source, 0, kFileSystemBytes, kind.code, &map, &why)) return false;
    *used = map.UsedBytes();
    copyengine::CRangeCopier copier(source, 0, target, kTargetOffset);
    return copier.ClearHead(copyengine::kHeadBytes) &&
           copier.Run(copyengine::MakeCopyPlan(map), 0, nullptr, nullptr) == copyengine::CRangeCopier::kDone &&
           copyengine::SetBootSectorHiddenSectors(target, kTargetOffset, kFileSystemBytes, kind.code,
                                                  kTargetOffset / 512, &why) &&
           copyengine::RenewFileSystemIdentity(target, kTargetOffset, kFileSystemBytes, kind.code, &why) &&
           target.Sync();
}

void BM_CloneFileSystem(benchmark::State& state) {
    const Kind& kind = kKinds[state.range(0)];
    state.SetLabel(kind.name);
    Workspace& space = Workspace::Get();
    if (space.Folder().empty() || !space.MakeSource(kind)) {
        state.SkipWithError("could not make the source file system");
        return;
    }
    space.UseDisks(kind);
    const std::string source = space.Source(kind), target = space.Target();
    const int64_t targetBytes = kFileSystemBytes + kTargetOffset;
    for (auto _ : state) {
        int64_t used = 0;
        std::vector<Measure> ours, peer;
        int64_t alloc = 0, peerAlloc = 0;
        for (int run = 0; run < 3; ++run) {
            Sparse(target, targetBytes);
            ours.push_back(Time([&] { return EngineCopy(kind, &used); }));
            alloc = Allocated(target);
            if (kind.code == devmodel::kFsFat32) continue;
            Sparse(target, targetBytes);
            peer.push_back(Time([&] {
                if (kind.code == devmodel::kFsExt4)
                    return Spawn({"e2image", "-ra", "-O", std::to_string(kTargetOffset), source, target}) &&
                           SyncFile(target);
                // ntfsclone writes a device or file from its start: a bare target of its own.
                return Sparse(target, kFileSystemBytes) && Spawn({"ntfsclone", "-f", "--overwrite", target, source}) &&
                       SyncFile(target);
            }));
            peerAlloc = Allocated(target);
        }
        Sparse(target, targetBytes);
        const Measure dd = Time([&] {
            return Spawn({"dd", "if=" + source, "of=" + target, "bs=4M", "seek=" + std::to_string(kTargetOffset),
                          "oflag=seek_bytes", "conv=notrunc,fsync", "status=none"});
        });
        const Measure mine = Median(ours);
        const Measure usedPeer = peer.empty() ? dd : Median(peer);
        if (!mine.ok || !usedPeer.ok || !dd.ok) {
            state.SkipWithError("a copy failed");
            break;
        }
        state.SetIterationTime(mine.ms / 1000);
        state.counters["ms"] = mine.ms;
        state.counters["peer_ms"] = peer.empty() ? 0 : usedPeer.ms;
        state.counters["dd_ms"] = dd.ms;
        state.counters["written_MiB"] = double(mine.written) / kMiB;
        state.counters["peer_MiB"] = peer.empty() ? 0 : double(usedPeer.written) / kMiB;
        state.counters["dd_MiB"] = double(dd.written) / kMiB;
        state.counters["alloc_MiB"] = double(alloc) / kMiB;
        state.counters["peer_alloc"] = double(peerAlloc) / kMiB;
        state.counters["used_MiB"] = double(used) / kMiB;
        state.counters["goal"] =
            mine.ms <= 1.2 * usedPeer.ms && mine.ms < dd.ms / 2 && int64_t(mine.written) <= used + kMiB;
    }
    ::unlink(target.c_str());
}
BENCHMARK(BM_CloneFileSystem)->DenseRange(0, 2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
