// Converting a 2 TiB sparse image with 4, 16, 64 and 128 partitions between MBR and GPT, side
// by side with sgdisk doing the same on a copy of the same image (sgdisk -g: MBR to GPT;
// sgdisk -m: GPT to MBR, which carries at most four partitions over). Each benchmark reports
// CPU time: the engine's (the process's own CPU while it converts, settle waits set to 0, the
// model rebuilt after the write included), sgdisk's (the child's user and system time; its
// wall time holds a fixed one-second pause) and one device-model build of the same disk; the
// CPU ratio of the conversion to sgdisk and the goal, at most 3 x sgdisk; and the bytes read
// per partition by one model build, by the conversion and by sgdisk (the goal: at most 64 KiB
// for a model build).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "BenchKit.h"
#include "DeviceItems.h"
#include "DeviceModel.h"
#include "DiskStyleConversion.h"
#include "Module.h"
#include "platform/DiskTable.h"
#include "platform/PartitionTableIO.h"

namespace {

constexpr uint64_t kDiskBytes = 2ull << 40;             // 2 TiB
constexpr uint64_t kPartSectors = 2 * 1024 * 1024 * 2;  // 2 GiB each
constexpr uint64_t kGapSectors = 2048;                  // 1 MiB between partitions

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// Bytes this process has read so far (any file, page cache included).
double OwnReadBytes() { return double(benchkit::IoCounter("rchar")); }

double OwnCpu() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// Runs a program; its CPU time (user + system) goes to *cpu. True on exit status 0.
bool Run(const std::vector<std::string>& argv, double* cpu = nullptr) {
    return benchkit::Spawn(argv, std::string(), cpu, true);
}

bool Sparse(const std::string& path) { return benchkit::Sparse(path, kDiskBytes); }

class Images {
public:
    Images() {
        char tmpl[] = "/tmp/dw-convert-bench-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        m_dir = tmpl;
        ::mkdir((m_dir + "/disks").c_str(), 0755);
    }
    ~Images() {
        if (!m_dir.empty()) Run({"rm", "-rf", m_dir});
    }

    // The master image of a style and partition count, made once.
    std::string Master(bool mbr, int partitions) {
        const std::string path = m_dir + (mbr ? "/mbr-" : "/gpt-") + std::to_string(partitions) + ".master";
        if (m_made.count(path)) return m_made[path] ? path : std::string();
        const bool ok = mbr ? MakeMbr(path, partitions) : MakeGpt(path, partitions);
        if (!ok) std::fprintf(stderr, "image %s not made\n", path.c_str());
        m_made[path] = ok;
        return ok ? path : std::string();
    }

    // A fresh copy of a master as disk 0 of the disk table.
    std::string Disk0From(const std::string& master) {
        const std::string image = m_dir + "/disks/disk0.img";
        Run({"cp", "--sparse=always", master, image});
        ::unlink((image + ".ini").c_str());
        std::ofstream table(m_dir + "/disks/disks.ini");
        table << "[Disk0]\nImage=disk0.img\nSectorSize=512\n";
        table.close();
        platform::SetDisksFolder(m_dir + "/disks");
        platform::ReloadDiskTable();
        return image;
    }

private:
    // Three primaries, then an extended partition with the rest as logical partitions,
    // written by the platform's own table writer (sfdisk stops at 60 partitions).
    static bool MakeMbr(const std::string& path, int partitions) {
        if (!Sparse(path)) return false;
        int fd = ::open(path.c_str(), O_RDWR);
        if (fd < 0) return false;
        platform::FileSectorDevice device(fd, 512, kDiskBytes);
        platform::DiskLayout layout;
        layout.style = PARTITION_STYLE_MBR;
        layout.sectorSize = 512;
        layout.totalSectors = kDiskBytes / 512;
        layout.signature = 0x5eed1234;
        uint64_t start = 2048;
        for (int i = 0; i < partitions; ++i, start += kPartSectors + kGapSectors) {
            platform::PartitionRecord p;
            p.startLba = start;
            p.sectorCount = kPartSectors;
            p.mbrType = 0x83;
            p.logical = partitions > 4 && i >= 3;
            p.ebrLba = p.logical ? start - kGapSectors / 2 : 0;
            p.number = static_cast<DWORD>(i + 1);
            if (p.logical && i == 3) layout.extendedStart = start - kGapSectors / 2;
            layout.partitions.push_back(p);
        }
        if (partitions > 4) {
            layout.extendedCount = start - layout.extendedStart;
            platform::PartitionRecord container;
            container.startLba = layout.extendedStart;
            container.sectorCount = layout.extendedCount;
            container.mbrType = 0x0F;
            layout.partitions.push_back(container);
        }
        const DWORD written = platform::WriteDiskLayout(device, layout);
        ::close(fd);
        return written == 0;
    }
    static bool MakeGpt(const std::string& path, int partitions) {
        if (!Sparse(path)) return false;
        std::vector<std::string> args = {"sgdisk"};
        uint64_t start = 2048;
        for (int i = 1; i <= partitions; ++i, start += kPartSectors + kGapSectors)
            args.insert(args.end(), {"-n", std::to_string(i) + ":" + std::to_string(start) + ":" +
                                               std::to_string(start + kPartSectors - 1)});
        args.push_back(path);
        return Run(args);
    }

    std::string m_dir;
    std::map<std::string, bool> m_made;
};

Images& Shared() {
    static Images images;
    return images;
}

IDeviceManagerModule* Module() {
    static IDeviceManagerModule* module = [] {
        const char* dist = std::getenv("DW_DIST");
        MomSetModuleFolder(std::string(dist ? dist : "..") + "/bin");
        IObject* object = GetModuleInterface("DeviceManager");
        auto* found = object ? InterfaceCast<IDeviceManagerModule>(object) : nullptr;
        if (found) found->Initialize();
        SetConversionWaits(ConversionWaits::None());
        return found;
    }();
    return module;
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

// One conversion of a fresh copy by the engine (from a model built beforehand, as the program
// has one), by sgdisk, and one model build of the disk, per iteration.
void Convert(benchmark::State& state, bool fromMbr) {
    const int partitions = static_cast<int>(state.range(0));
    IDeviceManagerModule* module = Module();
    const std::string master = Shared().Master(fromMbr, partitions);
    if (!module || master.empty()) {
        state.SkipWithError("images or the DeviceManager module missing");
        return;
    }
    double ours = 0, sgdisk = 0, build = 0, oursRead = 0, buildRead = 0, sgdiskRead = 0;
    for (auto _ : state) {
        const std::string image = Shared().Disk0From(master);
        double before = OwnCpu(), read = OwnReadBytes();
        IManagerItem* disk = LoadDisk0(module);
        build += OwnCpu() - before;
        buildRead += OwnReadBytes() - read;
        before = OwnCpu();
        read = OwnReadBytes();
        const DWORD result = disk ? ConvertDiskStyle(disk) : 0xFFFFFFFF;
        ours += OwnCpu() - before;
        oursRead += OwnReadBytes() - read;
        if (result != 0) {
            state.SkipWithError("conversion failed");
            return;
        }
        Shared().Disk0From(master);
        double cpu = 0;
        read = OwnReadBytes();  // a reaped child's reads count as the process's own
        const bool ok = fromMbr ? Run({"sgdisk", "-g", image}, &cpu) : Run({"sgdisk", "-m", "1:2:3:4", image}, &cpu);
        const double peerRead = OwnReadBytes() - read;
        if (!ok) {
            state.SkipWithError("sgdisk failed");
            return;
        }
        sgdisk += cpu;
        sgdiskRead += peerRead;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_cpu_ms"] = 1000 * ours / n;
    state.counters["sgdisk_cpu_ms"] = 1000 * sgdisk / n;
    state.counters["model_build_cpu_ms"] = 1000 * build / n;
    state.counters["cpu_ratio"] = sgdisk > 0 ? ours / sgdisk : 0;
    state.counters["goal_ms"] = 1000 * 3 * sgdisk / n;
    state.counters["within_goal"] = ours <= 3 * sgdisk ? 1 : 0;
    state.counters["ours_read_MB"] = oursRead / n / 1e6;
    state.counters["model_build_read_MB"] = buildRead / n / 1e6;
    state.counters["ours_read_KiB_per_part"] = oursRead / n / partitions / 1024;
    state.counters["build_read_KiB_per_part"] = buildRead / n / partitions / 1024;
    state.counters["sgdisk_read_KiB_per_part"] = sgdiskRead / n / partitions / 1024;
}

void BM_MbrToGpt(benchmark::State& state) { Convert(state, true); }
void BM_GptToMbr(benchmark::State& state) { Convert(state, false); }

}  // namespace

BENCHMARK(BM_MbrToGpt)->Arg(4)->Arg(16)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GptToMbr)->Arg(4)->Arg(16)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
