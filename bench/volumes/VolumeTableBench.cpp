// Building the volume table again after a change of an image, on a disk holding an installed
// Windows whose SYSTEM hive is 12 MiB (near a used installation's), as a conversion does after
// each of its writes:
//  - Unchanged: the change was elsewhere (the sidecar rewritten, with the timing paused); the
//    hive is not read again, its facts come from what the table kept for its file record.
//  - HiveChanged: one byte of the hive changed in place (the same size, written through the
//    program's own volume files with the timing paused): the build reads the hive again.
// The disk: a sparse 160 MiB image, MBR, NTFS (mkntfs -F -Q) at 1 MiB holding
// Windows\System32\config\SYSTEM made with libhivex (MountedDevices naming the volume C:, and
// 60 values of 200,000 bytes beside it).
// The peer, in turns with every build (timing paused): the plain tools learning the same on a
// bare copy of the NTFS holding the same hive: for Unchanged, `ntfsinfo -F` of the hive (its
// record's size and times, what tells a change); for HiveChanged, `ntfscat` of the hive into a
// file and `hivexget` of MountedDevices from it.
// Counters: time is real time per build (ListVolumes after the change); ms and peer_ms the
// medians of ours and of the peer, ratio ms / peer_ms; hive_reads the hives read per build
// (SystemHiveReads); letter_ok 1 when every build gave the volume C:.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchKit.h"
#include "CImageFileRange.h"
#include "IVolumeFiles.h"
#include "platform/DiskTable.h"
#include "platform/HiveFile.h"
#include "platform/WinFile.h"
#include "platform/WinRegistry.h"

namespace {

using benchkit::Spawn;

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kStart = kMiB;
constexpr uint64_t kNtfsBytes = 150 * kMiB;
constexpr uint32_t kSignature = 0x5EEDF00D;
const volfs::FsPath kHive = {"Windows", "System32", "config", "SYSTEM"};

struct Disk {
    std::unique_ptr<benchkit::RunFolder> folder;
    std::string image;
    std::string bare;  // the peer's: the same NTFS and hive at offset 0 of a file of its own
    bool made = false;
    std::string why;
};

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return bool(out);
}

// The hive's bytes: MountedDevices giving the NTFS volume C:, and the filler.
bool MakeHive(const std::string& path, std::vector<uint8_t>* bytes) {
    if (platform::HiveFile::CreateEmpty(path, "SYSTEM", true) != ERROR_SUCCESS) return false;
    DWORD error = 0;
    std::unique_ptr<platform::HiveFile> hive = platform::HiveFile::Open(path, true, &error);
    if (!hive || hive->CreateKey("MountedDevices") != ERROR_SUCCESS) return false;
    std::vector<uint8_t> id(12);
    std::memcpy(id.data(), &kSignature, 4);
    std::memcpy(id.data() + 4, &kStart, 8);
    if (hive->SetValue("MountedDevices", "\\DosDevices\\C:", REG_BINARY, id.data(), id.size()) != ERROR_SUCCESS)
        return false;
    // 60 keys of one value of 200,000 bytes each (libhivex rewrites a key's values for each
    // value set, so the hive is made of few large ones).
    std::vector<uint8_t> filler(200000);
    for (int i = 0; i < 60; ++i) {
        const std::string key = "Filler" + std::to_string(i);
        std::memset(filler.data(), i + 1, filler.size());
        if (hive->CreateKey(key) != ERROR_SUCCESS ||
            hive->SetValue(key, "Value", REG_BINARY, filler.data(), filler.size()) != ERROR_SUCCESS)
            return false;
    }
    if (hive->Commit() != ERROR_SUCCESS) return false;
    hive.reset();
    std::ifstream in(path, std::ios::binary);
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !bytes->empty();
}

// Runs work on the files of the NTFS at offset of the image for a change, flushed.
template <typename Work>
bool ChangeFiles(const std::string& image, Work work, uint64_t offset = kStart) {
    volfs::CImageFileRange device;
    if (!device.Open(image, offset, kNtfsBytes, true)) return false;
    std::string why;
    std::unique_ptr<volfs::IVolumeFiles> files = volfs::OpenVolumeFiles(device, true, &why);
    return files && work(*files) && files->Flush();
}

Disk& TheDisk() {
    static Disk disk;
    if (disk.folder) return disk;
    disk.folder = std::make_unique<benchkit::RunFolder>("/tmp/dw-bench-volume-table-XXXXXX");
    const std::string dir = disk.folder->Path();
    disk.image = dir + "/disk0.img";
    const std::string ntfs = dir + "/ntfs.img";
    std::vector<uint8_t> hive;
    const char* step = "the image";
    bool ok = !dir.empty() && Spawn({"truncate", "-s", std::to_string(160 * kMiB), disk.image});
    ok = ok && (step = "sfdisk") &&
         Spawn({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", disk.image},
               "label: dos\nlabel-id: 0x5eedf00d\nstart=2048, size=" + std::to_string(kNtfsBytes / 512) + ", type=7\n");
    ok = ok && (step = "mkntfs") && Spawn({"truncate", "-s", std::to_string(kNtfsBytes), ntfs}) &&
         Spawn({"mkntfs", "-q", "-F", "-Q", "-p", "2048", ntfs}) && benchkit::PlaceAt(ntfs, disk.image, kStart);
    ok = ok && (step = "the hive") && MakeHive(dir + "/SYSTEM", &hive);
    auto writeHive = [&](volfs::IVolumeFiles& files) {
        for (size_t n = 1; n < kHive.size(); ++n)
            if (files.MakeFolder(volfs::FsPath(kHive.begin(), kHive.begin() + long(n))) != volfs::FsStatus::Ok)
                return false;
        return files.Write(kHive, hive, true) == volfs::FsStatus::Ok;
    };
    ok = ok && (step = "writing the hive") && ChangeFiles(disk.image, writeHive) && ChangeFiles(ntfs, writeHive, 0);
    ok = ok && (step = "the disk table") &&
         WriteText(dir + "/disks.ini", "[Disk0]\nImage=disk0.img\nSectorSize=512\n") &&
         WriteText(disk.image + ".ini", "");
    if (!ok) disk.why = std::string(step) + " could not be made";
    disk.bare = ntfs;
    if (ok) platform::SetDisksFolder(dir);
    disk.made = ok;
    return disk;
}

// Runs a program (no shell) with its standard output into a file; true on exit status 0.
bool SpawnInto(const std::vector<std::string>& argv, const std::string& output) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (rc != 0 || ::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The plain tools learning what a build learns, on the bare NTFS.
bool Peer(const Disk& disk, bool hiveChanged) {
    const std::string path = "/Windows/System32/config/SYSTEM", folder = disk.folder->Path();
    if (!hiveChanged) return SpawnInto({"ntfsinfo", "-F", path, disk.bare}, folder + "/peer-info.txt");
    const std::string copy = folder + "/peer-SYSTEM";
    const bool ok = SpawnInto({"ntfscat", disk.bare, path}, copy) &&
                    SpawnInto({"hivexget", copy, "MountedDevices"}, folder + "/peer-values.txt");
    ::unlink(copy.c_str());
    return ok;
}

double MedianOf(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool BuildGivesC() {
    const std::vector<platform::VolumeRecord> volumes = platform::ListVolumes();
    return volumes.size() == 1 && volumes[0].letter == 'C';
}

void Run(benchmark::State& state, bool changeHive) {
    Disk& disk = TheDisk();
    if (!disk.made) {
        state.SkipWithError(disk.why.c_str());
        return;
    }
    BuildGivesC();  // the hive's facts kept before the first timed build
    bool letters = true;
    unsigned turn = 0;
    std::vector<double> ours, peer;
    const uint64_t readsBefore = platform::SystemHiveReads();
    for (auto _ : state) {
        state.PauseTiming();
        ++turn;
        bool changed = false;
        if (changeHive) {
            changed = ChangeFiles(disk.image, [&](volfs::IVolumeFiles& files) {
                std::vector<uint8_t> bytes;
                if (files.Read(kHive, 64 * kMiB, &bytes) != volfs::FsStatus::Ok || bytes.size() < 8192) return false;
                bytes[bytes.size() - 100] ^= 0x5A;  // a filler value's byte
                return files.Write(kHive, bytes, false) == volfs::FsStatus::Ok;
            });
        } else {
            changed = WriteText(disk.image + ".ini", "; turn " + std::to_string(turn) + "\n");
        }
        if (!changed) {
            state.SkipWithError("the change could not be made");
            break;
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        letters = BuildGivesC() && letters;
        ours.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        state.PauseTiming();
        const auto peerStart = std::chrono::steady_clock::now();
        if (!Peer(disk, changeHive)) {
            state.SkipWithError("the plain tools failed (ntfsinfo, ntfscat, hivexget)");
            break;
        }
        peer.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - peerStart).count());
        state.ResumeTiming();
    }
    state.counters["ms"] = MedianOf(ours);
    state.counters["peer_ms"] = MedianOf(peer);
    state.counters["ratio"] = MedianOf(peer) > 0 ? MedianOf(ours) / MedianOf(peer) : 0;
    const double builds = double(state.iterations());
    state.counters["hive_reads"] = builds ? double(platform::SystemHiveReads() - readsBefore) / builds : 0;
    state.counters["letter_ok"] = letters ? 1 : 0;
}

void Unchanged(benchmark::State& state) { Run(state, false); }
void HiveChanged(benchmark::State& state) { Run(state, true); }

BENCHMARK(Unchanged)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(HiveChanged)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
