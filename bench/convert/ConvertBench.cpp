// Converting a 2 TiB sparse image with 64 partitions between MBR and GPT, side by side with
// sgdisk doing the same on a copy of the same image (sgdisk -g: MBR to GPT; sgdisk -m: GPT
// to MBR, which carries at most four partitions over). The settle waits are set to 0: the
// numbers are the engine's own work (device model, plan, a few sectors per partition).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "DeviceItems.h"
#include "DeviceModel.h"
#include "DiskStyleConversion.h"
#include "Module.h"
#include "platform/DiskTable.h"
#include "platform/PartitionTableIO.h"

extern char** environ;

namespace {

constexpr uint64_t kDiskBytes = 2ull << 40;  // 2 TiB
constexpr int kPartitions = 64;
constexpr uint64_t kPartSectors = 2 * 1024 * 1024 * 2;  // 2 GiB each
constexpr uint64_t kGapSectors = 2048;                  // 1 MiB between partitions

bool Run(const std::vector<std::string>& argv, const std::string& input = "") {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int pipefd[2];
    if (::pipe(pipefd) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[0], 0);
    posix_spawn_file_actions_addclose(&actions, pipefd[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipefd[0]);
    if (!input.empty() && ::write(pipefd[1], input.data(), input.size()) < 0) {
    }
    ::close(pipefd[1]);
    if (rc != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Images {
    std::string dir;
    std::string mbr;  // master copies
    std::string gpt;
    bool ok = false;

    Images() {
        char tmpl[] = "/tmp/dw-convert-bench-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir = tmpl;
        ::mkdir((dir + "/disks").c_str(), 0755);
        mbr = dir + "/mbr.master";
        gpt = dir + "/gpt.master";
        ok = MakeMbr() && MakeGpt();
        if (!ok) std::fprintf(stderr, "images not made in %s\n", dir.c_str());
    }
    ~Images() {
        if (!dir.empty()) Run({"rm", "-rf", dir});
    }
    static bool Sparse(const std::string& path) {
        int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0644);
        if (fd < 0) return false;
        const bool ok = ::ftruncate(fd, static_cast<off_t>(kDiskBytes)) == 0;
        ::close(fd);
        return ok;
    }
    bool MakeMbr() {
        // Three primaries, then an extended partition with 61 logical partitions, written by
        // the platform's own table writer (sfdisk stops at 60 partitions).
        if (!Sparse(mbr)) return false;
        int fd = ::open(mbr.c_str(), O_RDWR);
        if (fd < 0) return false;
        platform::FileSectorDevice device(fd, 512, kDiskBytes);
        platform::DiskLayout layout;
        layout.style = PARTITION_STYLE_MBR;
        layout.sectorSize = 512;
        layout.totalSectors = kDiskBytes / 512;
        layout.signature = 0x5eed1234;
        uint64_t start = 2048;
        for (int i = 0; i < kPartitions; ++i, start += kPartSectors + kGapSectors) {
            platform::PartitionRecord p;
            p.startLba = start;
            p.sectorCount = kPartSectors;
            p.mbrType = 0x83;
            p.logical = i >= 3;
            p.ebrLba = p.logical ? start - kGapSectors / 2 : 0;
            p.number = static_cast<DWORD>(i + 1);
            if (i == 3) layout.extendedStart = start - kGapSectors / 2;
            layout.partitions.push_back(p);
        }
        layout.extendedCount = start - layout.extendedStart;
        platform::PartitionRecord container;
        container.startLba = layout.extendedStart;
        container.sectorCount = layout.extendedCount;
        container.mbrType = 0x0F;
        layout.partitions.push_back(container);
        const DWORD written = platform::WriteDiskLayout(device, layout);
        ::close(fd);
        if (written) std::fprintf(stderr, "MBR image not written: %u\n", written);
        return written == 0;
    }
    bool MakeGpt() {
        if (!Sparse(gpt)) return false;
        std::vector<std::string> args = {"sgdisk"};
        uint64_t start = 2048;
        for (int i = 1; i <= kPartitions; ++i, start += kPartSectors + kGapSectors)
            args.insert(args.end(), {"-n", std::to_string(i) + ":" + std::to_string(start) + ":" +
                                               std::to_string(start + kPartSectors - 1)});
        args.push_back(gpt);
        return Run(args);
    }
    // A fresh copy of a master as disk 0 of the disk table.
    std::string Disk0From(const std::string& master) {
        const std::string image = dir + "/disks/disk0.img";
        Run({"cp", "--sparse=always", master, image});
        std::ofstream table(dir + "/disks/disks.ini");
        table << "[Disk0]\nImage=disk0.img\nSectorSize=512\n";
        table.close();
        platform::SetDisksFolder(dir + "/disks");
        platform::ReloadDiskTable();
        return image;
    }
};

Images& Shared() {
    static Images images;
    return images;
}

IManagerItem* LoadDisk0(IDeviceManagerModule* module) {
    IManager* model = module->OnlyCreateDeviceManager(0);
    if (!model) return nullptr;
    module->SetDeviceManager(model);
    IIterator* disks = model->GetDisks();
    IManagerItem* disk = nullptr;
    disks->AddRef();
    while (IObject* object = disks->Next()) {
        auto* entry = InterfaceCast<IDiskEntry>(object);
        if (entry && entry->GetDiskNumber() == 0) disk = InterfaceCast<IManagerItem>(object);
    }
    disks->Release();
    return disk;
}

void ConvertOurs(benchmark::State& state, bool fromMbr) {
    Images& images = Shared();
    if (!images.ok) {
        state.SkipWithError("images could not be made");
        return;
    }
    const char* dist = std::getenv("DW_DIST");
    MomSetModuleFolder(std::string(dist ? dist : "..") + "/bin");
    IObject* object = GetModuleInterface("DeviceManager");
    auto* module = object ? InterfaceCast<IDeviceManagerModule>(object) : nullptr;
    if (!module) {
        state.SkipWithError("DeviceManager module not found");
        return;
    }
    module->Initialize();
    ConversionWaits none;
    none.volumeReleaseMs = none.refreshMs = none.letterRestoreMs = none.bootFilesMs = 0;
    SetConversionWaits(none);
    for (auto _ : state) {
        state.PauseTiming();
        images.Disk0From(fromMbr ? images.mbr : images.gpt);
        state.ResumeTiming();
        IManagerItem* disk = LoadDisk0(module);
        const DWORD result = disk ? ConvertDiskStyle(disk) : 0xFFFFFFFF;
        if (result != 0) {
            state.SkipWithError("conversion failed");
            return;
        }
    }
}

void ConvertSgdisk(benchmark::State& state, bool fromMbr) {
    Images& images = Shared();
    if (!images.ok) {
        state.SkipWithError("images could not be made");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        const std::string image = images.Disk0From(fromMbr ? images.mbr : images.gpt);
        state.ResumeTiming();
        const bool ok = fromMbr ? Run({"sgdisk", "-g", image}) : Run({"sgdisk", "-m", "1:2:3:4", image});
        if (!ok) {
            state.SkipWithError("sgdisk failed");
            return;
        }
    }
}

void BM_MbrToGpt_Engine(benchmark::State& state) { ConvertOurs(state, true); }
void BM_MbrToGpt_Sgdisk(benchmark::State& state) { ConvertSgdisk(state, true); }
void BM_GptToMbr_Engine(benchmark::State& state) { ConvertOurs(state, false); }
void BM_GptToMbr_Sgdisk(benchmark::State& state) { ConvertSgdisk(state, false); }

}  // namespace

BENCHMARK(BM_MbrToGpt_Engine)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MbrToGpt_Sgdisk)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GptToMbr_Engine)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GptToMbr_Sgdisk)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
