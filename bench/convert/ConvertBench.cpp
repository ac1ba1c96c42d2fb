// Whole conversions between MBR and GPT, wall time, beside sgdisk doing the same on a copy of
// the same image (sgdisk -g: MBR to GPT; sgdisk -m: GPT to MBR, with the partitions the
// conversion carries over). The program's run is what a conversion costs the user: the device
// model of the disk built, then ConvertDiskStyle with the program's own waits (each step polls
// for what it waits for, with its bound) through the letters restored on the new table.
//  - BM_MbrToGpt, BM_GptToMbr: a 2 TiB sparse image with 4, 16, 64 and 128 partitions.
//  - BM_DemoDataDisk: the demo data disk (32 GiB: EFI system, reserved, NTFS and ext4
//    partitions) to MBR (arg 0), and that disk made MBR by sgdisk -m back to GPT (arg 1).
//  - BM_DemoSystemDisk: the demo system disk (40 GiB MBR holding Windows) to GPT, with its
//    UEFI boot files and store.
// Counters of these: ours_ms and sgdisk_ms (wall, the median of the iterations), wall_ratio, both
// sides' CPU (ours: the process's own; sgdisk: the child's user and system time) and the bytes read.
//  - BM_SetupBiosDisk: a BIOS Windows disk as Setup lays it out (SetupBiosDisk.h: NTFS System
//    Reserved holding a Winre.wim of 50, 200 or 400 MiB or 1 GiB, the argument in MiB; C: with
//    28 MiB of boot files) to GPT, beside the plain tools doing the same job (SetupPeer.h:
//    ntfscat, sgdisk, mkfs.fat, mcopy). Both sides run three times in turns on fresh copies, each
//    after a sync; ours in a child process of its own (main's kConvertOnce). Counters, medians of
//    the three: wall time, CPU (the side's processes), peak resident memory (ours: the child's,
//    under /usr/bin/time; the plain tools: the largest of their commands', from one more run with
//    each under /usr/bin/time, not timed), the bytes read and written through calls
//    (rchar, wchar) and to and from storage (read_bytes, write_bytes), and the ratio of the bytes
//    read and written through calls to the floor (the files carried over read once and written
//    twice, aside and onto the disk, as the plain tools do); the peer's steps (peer_<step>_ms),
//    record_peak_MiB (the largest size the conversion's record beside the image reached), and the
//    image's allocated bytes after the last run of each (alloc_MiB; the master's beside). One
//    more run of each under strace -f -y gives the bytes handed to write calls (_w_): to the image,
//    to the conversion's record, to the write records of the file changes (ours: .write-undo and
//    its temporaries), beside the image (ours) or to the folder kept aside (peer), and elsewhere.
//    Each side's last result is checked (sound_*: SetupPeer's Converted, not timed).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchKit.h"
#include "DeviceItems.h"
#include "SetupBiosDisk.h"
#include "SetupPeer.h"
#include "WriteTrace.h"
#include "DeviceModel.h"
#include "DiskStyleConversion.h"
#include "Module.h"
#include "platform/DiskTable.h"
#include "platform/PartitionTableIO.h"
#include "platform/WinFirmware.h"
#include "platform/WinRegistry.h"

namespace {

constexpr uint64_t kDiskBytes = 2ull << 40;             // 2 TiB
constexpr uint64_t kPartSectors = 2 * 1024 * 1024 * 2;  // 2 GiB each
constexpr uint64_t kGapSectors = 2048;                  // 1 MiB between partitions

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// Bytes this process has read so far (any file, page cache included).
double OwnReadBytes() { return double(benchkit::IoCounter("rchar")); }

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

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
        return found;
    }();
    return module;
}

IManagerItem* LoadDisk(IDeviceManagerModule* module, int number) {
    IManager* model = module->OnlyCreateDeviceManager(0);
    if (!model) return nullptr;
    module->SetDeviceManager(model);
    IIterator* disks = model->GetDisks();
    IManagerItem* disk = nullptr;
    disks->AddRef();
    while (IObject* object = disks->Next()) {
        auto* entry = InterfaceCast<IDiskEntry>(object);
        if (entry && entry->GetDiskNumber() == number) disk = InterfaceCast<IManagerItem>(object);
    }
    disks->Release();
    return disk;
}

struct Sides {
    std::vector<double> ours, sgdisk;
    double oursCpu = 0, sgdiskCpu = 0, oursRead = 0, sgdiskRead = 0;

    // The program's whole run on disk `number` of the table in place now: its model built,
    // then the conversion. False when it failed.
    bool RunOurs(IDeviceManagerModule* module, int number) {
        const double start = Now(), cpu = OwnCpu(), read = OwnReadBytes();
        IManagerItem* disk = LoadDisk(module, number);
        const DWORD result = disk ? ConvertDiskStyle(disk) : 0xFFFFFFFF;
        ours.push_back(Now() - start);
        oursCpu += OwnCpu() - cpu;
        oursRead += OwnReadBytes() - read;
        if (result != 0)
            std::fprintf(stderr, "conversion failed (0x%X): %s\n", unsigned(result),
                         GetLastConversionRefusalText().c_str());
        return result == 0;
    }
    bool RunSgdisk(const std::vector<std::string>& argv) {
        double cpu = 0;
        const double start = Now(), read = OwnReadBytes();  // a reaped child's reads count as the process's own
        const bool ok = Run(argv, &cpu);
        sgdisk.push_back(Now() - start);
        sgdiskCpu += cpu;
        sgdiskRead += OwnReadBytes() - read;
        return ok;
    }
    void Report(benchmark::State& state) const {
        const double n = static_cast<double>(state.iterations());
        const double oursMs = 1000 * Median(ours), sgdiskMs = 1000 * Median(sgdisk);
        state.counters["ours_ms"] = oursMs;
        state.counters["sgdisk_ms"] = sgdiskMs;
        state.counters["wall_ratio"] = sgdiskMs > 0 ? oursMs / sgdiskMs : 0;
        state.counters["ours_cpu_ms"] = 1000 * oursCpu / n;
        state.counters["sgdisk_cpu_ms"] = 1000 * sgdiskCpu / n;
        state.counters["ours_read_MB"] = oursRead / n / 1e6;
        state.counters["sgdisk_read_MB"] = sgdiskRead / n / 1e6;
    }
};

// One conversion of a fresh copy by the program, and one by sgdisk, per iteration.
void Convert(benchmark::State& state, bool fromMbr) {
    const int partitions = static_cast<int>(state.range(0));
    IDeviceManagerModule* module = Module();
    const std::string master = Shared().Master(fromMbr, partitions);
    if (!module || master.empty()) {
        state.SkipWithError("images or the DeviceManager module missing");
        return;
    }
    Sides sides;
    for (auto _ : state) {
        const std::string image = Shared().Disk0From(master);
        if (!sides.RunOurs(module, 0)) {
            state.SkipWithError("conversion failed");
            return;
        }
        Shared().Disk0From(master);
        const bool ok =
            fromMbr ? sides.RunSgdisk({"sgdisk", "-g", image}) : sides.RunSgdisk({"sgdisk", "-m", "1:2:3:4", image});
        if (!ok) {
            state.SkipWithError("sgdisk failed");
            return;
        }
    }
    sides.Report(state);
}

// The demo disks, made once by the program's own maker; every run works on a fresh copy of
// the whole disks folder, with a registry and firmware folder of its own.
class DemoDisks {
public:
    DemoDisks() {
        char tmpl[] = "/tmp/dw-convert-demo-bench-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        m_dir = tmpl;
        const char* dist = std::getenv("DW_DIST");
        const std::string maker = std::string(dist ? dist : "..") + "/bin/make-demo-disks";
        if (!Run({maker, m_dir + "/master"})) return;
        // The data disk as MBR, made by sgdisk from the GPT one: its NTFS and ext4 partitions.
        Run({"cp", "--sparse=always", m_dir + "/master/data.img", m_dir + "/data-mbr.img"});
        m_ok = Run({"sgdisk", "-m", "3:4", m_dir + "/data-mbr.img"});
    }
    ~DemoDisks() {
        if (!m_dir.empty()) Run({"rm", "-rf", m_dir});
    }
    bool Ok() const { return m_ok; }

    // A fresh copy of the demo folder, the data disk MBR when asked; the image of disk `number`.
    std::string Fresh(int number, bool dataMbr) {
        const std::string work = m_dir + "/work";
        Run({"rm", "-rf", work, m_dir + "/registry"});
        Run({"cp", "-a", "--sparse=always", m_dir + "/master", work});
        if (dataMbr) Run({"cp", "--sparse=always", m_dir + "/data-mbr.img", work + "/data.img"});
        std::filesystem::create_directories(m_dir + "/registry/firmware");
        platform::SetRegistryFolder(m_dir + "/registry");
        platform::SetFirmwareFolder(m_dir + "/registry/firmware");
        platform::SetDisksFolder(work);
        platform::ReloadDiskTable();
        return work + (number == 0 ? "/system.img" : "/data.img");
    }

private:
    std::string m_dir;
    bool m_ok = false;
};

DemoDisks& Demo() {
    static DemoDisks demo;
    return demo;
}

void DemoConvert(benchmark::State& state, int number, bool fromMbr, const std::vector<std::string>& sgdiskArgs) {
    IDeviceManagerModule* module = Module();
    if (!module || !Demo().Ok()) {
        state.SkipWithError("demo disks or the DeviceManager module missing");
        return;
    }
    Sides sides;
    for (auto _ : state) {
        state.PauseTiming();
        Demo().Fresh(number, number == 1 && fromMbr);
        state.ResumeTiming();
        if (!sides.RunOurs(module, number)) {
            state.SkipWithError("conversion failed");
            return;
        }
        state.PauseTiming();
        std::vector<std::string> args = sgdiskArgs;
        args.push_back(Demo().Fresh(number, number == 1 && fromMbr));
        state.ResumeTiming();
        if (!sides.RunSgdisk(args)) {
            state.SkipWithError("sgdisk failed");
            return;
        }
    }
    sides.Report(state);
}

void BM_DemoDataDisk(benchmark::State& state) {
    const bool toGpt = state.range(0) == 1;
    DemoConvert(state, 1, toGpt,
                toGpt ? std::vector<std::string>{"sgdisk", "-g"} : std::vector<std::string>{"sgdisk", "-m", "3:4"});
}
void BM_DemoSystemDisk(benchmark::State& state) { DemoConvert(state, 0, true, {"sgdisk", "-g"}); }

// The Setup BIOS disk with a Winre.wim of one size, made once for that size; every run works on a
// fresh copy of its disks folder, with a registry and firmware folder of its own.
class SetupDisk {
public:
    explicit SetupDisk(uint64_t winreBytes) : m_run("/tmp/dw-convert-setup-bench-XXXXXX") {
        if (m_run.Path().empty()) return;
        const char* dist = std::getenv("DW_DIST");
        m_bcd = std::string(dist ? dist : "..") + "/../bcd-templates/";
        std::string why;
        const double start = Now();
        m_ok = setupdisk::Make(m_run.Path() + "/master", m_bcd + "bios_win10.bcd", winreBytes, &m_master, &why);
        if (!m_ok)
            std::fprintf(stderr, "the Setup disk was not made: %s\n", why.c_str());
        else
            std::fprintf(stderr, "the Setup disk with a Winre.wim of %llu MiB was made in %.1f s\n",
                         (unsigned long long)(winreBytes >> 20), Now() - start);
    }
    bool Ok() const { return m_ok; }
    const setupdisk::Master& Master() const { return m_master; }
    std::string Path() const { return m_run.Path(); }
    std::string UefiTemplate() const { return m_bcd + "uefi_win10.bcd"; }
    std::string Work() const { return m_run.Path() + "/work"; }
    std::string Registry() const { return m_run.Path() + "/registry"; }

    // A fresh copy of the disks folder as the table in place, flushed; the image's path.
    std::string Fresh() {
        Run({"rm", "-rf", Work(), Registry()});
        Run({"cp", "-a", "--sparse=always", m_master.folder, Work()});
        UseFolders(Work(), Registry());
        ::sync();
        return Work() + "/setup.img";
    }
    static void UseFolders(const std::string& disks, const std::string& registry) {
        std::filesystem::create_directories(registry + "/firmware");
        platform::SetRegistryFolder(registry);
        platform::SetFirmwareFolder(registry + "/firmware");
        platform::SetDisksFolder(disks);
        platform::ReloadDiskTable();
    }

private:
    benchkit::RunFolder m_run;
    std::string m_bcd;
    setupdisk::Master m_master;
    bool m_ok = false;
};

// The disk for a Winre.wim of winreBytes; the one made for another size goes first (room).
SetupDisk& Setup(uint64_t winreBytes) {
    static std::unique_ptr<SetupDisk> disk;
    if (!disk || disk->Master().winreBytes != winreBytes) {
        disk.reset();
        disk = std::make_unique<SetupDisk>(winreBytes);
    }
    return *disk;
}

constexpr const char* kConvertOnce = "--convert-once";

// The program's conversion of disk 0 of the disks folder, in this process; true when it converted.
bool ConvertDisk0(IDeviceManagerModule* module) {
    IManagerItem* disk = LoadDisk(module, 0);
    const DWORD result = disk ? ConvertDiskStyle(disk) : 0xFFFFFFFF;
    if (result != 0)
        std::fprintf(stderr, "conversion failed (0x%X): %s\n", unsigned(result),
                     GetLastConversionRefusalText().c_str());
    return result == 0;
}

// One run of a side: wall and CPU time (this process's and its reaped children's), the I/O
// counters of /proc/self/io over it (a reaped child's count as this process's own) and, for ours,
// the child's peak resident memory.
struct RunFigures {
    double ms = 0, cpuMs = 0, rssKiB = 0;
    double rchar = 0, wchar = 0, readBytes = 0, writeBytes = 0;
    bool ok = false;
};

RunFigures Measured(const std::function<bool()>& work) {
    static const char* const kCounters[] = {"rchar", "wchar", "read_bytes", "write_bytes"};
    double before[4];
    for (int i = 0; i < 4; ++i) before[i] = double(benchkit::IoCounter(kCounters[i]));
    const double cpu = benchkit::CpuSoFar(), start = Now();
    RunFigures f;
    f.ok = work();
    f.ms = 1000 * (Now() - start);
    f.cpuMs = 1000 * (benchkit::CpuSoFar() - cpu);
    double* after[4] = {&f.rchar, &f.wchar, &f.readBytes, &f.writeBytes};
    for (int i = 0; i < 4; ++i) *after[i] = double(benchkit::IoCounter(kCounters[i])) - before[i];
    return f;
}

// The median of one figure over the runs.
double MedianOf(const std::vector<RunFigures>& runs, double RunFigures::*figure) {
    std::vector<double> values;
    for (const RunFigures& r : runs) values.push_back(r.*figure);
    return Median(values);
}

// Bytes written by path, summed into the image, the paths below `beside` and the rest.
struct Written {
    double image = 0, record = 0, beside = 0, writeRecords = 0, other = 0;
};
Written Split(const std::vector<std::pair<std::string, uint64_t>>& paths, const std::string& image,
              const std::string& record, const std::string& beside) {
    Written w;
    for (const auto& [path, bytes] : paths) {
        if (path.rfind(image + ".write-undo", 0) == 0) {
            w.writeRecords += double(bytes);
            continue;
        }
        double& to = path == image                ? w.image
                     : path == record             ? w.record
                     : path.rfind(beside, 0) == 0 ? w.beside
                                                  : w.other;
        to += double(bytes);
    }
    return w;
}

std::string SelfPath() {
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    self[length > 0 ? length : 0] = 0;
    return self;
}

void BM_SetupBiosDisk(benchmark::State& state) {
    const uint64_t winreBytes = uint64_t(state.range(0)) << 20;
    SetupDisk& setup = Setup(winreBytes);
    if (!Module() || !setup.Ok()) {
        state.SkipWithError("the Setup disk or the DeviceManager module missing");
        return;
    }
    const setupdisk::Master& master = setup.Master();
    const std::string aside = setup.Path() + "/aside", self = SelfPath(), peakFile = setup.Path() + "/peak";
    std::vector<RunFigures> ours, peer;
    std::vector<double> steps[setupdisk::kPeerSteps];
    double recordPeak = 0, oursAlloc = 0, peerAlloc = 0;
    bool oursSound = false, peerSound = false;
    std::string why;
    for (auto _ : state) {
        state.PauseTiming();
        std::string image = setup.Fresh();
        state.ResumeTiming();
        // Ours in a child process of its own, under /usr/bin/time for its peak resident memory.
        uint64_t peak = 0;
        benchkit::TimeWatching(image + ".convert-undo", &peak, [&] {
            ours.push_back(Measured([&] {
                return benchkit::Spawn(
                    benchkit::PeakArgs({self, kConvertOnce, setup.Work(), setup.Registry()}, peakFile), std::string(),
                    nullptr, true);
            }));
            ours.back().rssKiB = double(benchkit::PeakOf(peakFile));
            return ours.back().ok;
        });
        recordPeak = std::max(recordPeak, double(peak));
        state.PauseTiming();
        if (!ours.back().ok) {
            state.SkipWithError("our conversion failed");
            return;
        }
        oursAlloc = double(benchkit::Allocated(image));
        if (ours.size() == 3) oursSound = setupdisk::Converted(master, image, setup.Path() + "/check", &why);
        if (ours.size() == 3 && !oursSound) std::fprintf(stderr, "ours: %s\n", why.c_str());
        image = setup.Fresh();
        state.ResumeTiming();
        setupdisk::PeerRun run;
        peer.push_back(Measured([&] {
            run = setupdisk::RunPeer(master, image, aside, setup.UefiTemplate());
            return run.ok;
        }));
        if (!run.ok) {
            std::fprintf(stderr, "the plain tools failed at %s\n", run.failed.c_str());
            state.SkipWithError("the plain tools failed");
            return;
        }
        for (int s = 0; s < setupdisk::kPeerSteps; ++s) steps[s].push_back(run.stepMs[s]);
        state.PauseTiming();
        peerAlloc = double(benchkit::Allocated(image));
        if (peer.size() == 3) peerSound = setupdisk::Converted(master, image, setup.Path() + "/check", &why);
        if (peer.size() == 3 && !peerSound) std::fprintf(stderr, "peer: %s\n", why.c_str());
        state.ResumeTiming();
    }
    // The plain tools' peak resident memory: one more run, every command under /usr/bin/time
    // (twice as many processes: not timed).
    std::string image = setup.Fresh();
    const long peerPeakKiB = setupdisk::RunPeer(master, image, aside, setup.UefiTemplate(), peakFile).peakRssKiB;
    // One more run of each under strace: the bytes handed to write calls, by path.
    image = setup.Fresh();
    benchkit::WrittenByPath oursPaths;
    const bool oursTraced = benchkit::TraceWrites({self, kConvertOnce, setup.Work(), setup.Registry()},
                                                  setup.Path() + "/ours.trace", &oursPaths) &&
                            benchkit::Allocated(image + ".convert-undo") == 0;
    const Written oursWritten =
        Split({oursPaths.begin(), oursPaths.end()}, image, image + ".convert-undo", setup.Work());
    image = setup.Fresh();
    std::vector<std::pair<std::string, uint64_t>> peerPaths;
    const bool peerTraced =
        setupdisk::TracePeer(master, image, aside, setup.UefiTemplate(), setup.Path() + "/peer.trace", &peerPaths);
    const Written peerWritten = Split(peerPaths, image, "", aside);

    constexpr double MiB = 1 << 20;
    // The floor: the files the conversion carries into the EFI system partition (the Recovery
    // folder and C:'s boot files) read once and written twice, aside and onto the disk.
    const double files = double(master.recoveryBytes + master.bootBytes), floor = 3 * files;
    auto& c = state.counters;
    c["winre_MiB"] = double(master.winreBytes) / MiB;
    c["files_MiB"] = files / MiB;
    c["floor_MiB"] = floor / MiB;
    const auto side = [&](const char* name, const std::vector<RunFigures>& runs) {
        const std::string n = name;
        c[n + "_ms"] = MedianOf(runs, &RunFigures::ms);
        c[n + "_cpu_ms"] = MedianOf(runs, &RunFigures::cpuMs);
        c[n + "_rchar_MiB"] = MedianOf(runs, &RunFigures::rchar) / MiB;
        c[n + "_wchar_MiB"] = MedianOf(runs, &RunFigures::wchar) / MiB;
        c[n + "_read_bytes_MiB"] = MedianOf(runs, &RunFigures::readBytes) / MiB;
        c[n + "_write_bytes_MiB"] = MedianOf(runs, &RunFigures::writeBytes) / MiB;
        c[n + "_floor_ratio"] = (MedianOf(runs, &RunFigures::rchar) + MedianOf(runs, &RunFigures::wchar)) / floor;
    };
    side("ours", ours);
    side("peer", peer);
    c["ours_rss_MiB"] = MedianOf(ours, &RunFigures::rssKiB) / 1024;
    c["peer_rss_MiB"] = double(peerPeakKiB) / 1024;
    c["wall_ratio"] = c["peer_ms"] > 0 ? c["ours_ms"] / c["peer_ms"] : 0;
    c["cpu_ratio"] = c["peer_cpu_ms"] > 0 ? c["ours_cpu_ms"] / c["peer_cpu_ms"] : 0;
    for (int s = 0; s < setupdisk::kPeerSteps; ++s)
        c[std::string("peer_") + setupdisk::kPeerStepNames[s] + "_ms"] = Median(steps[s]);
    c["record_peak_MiB"] = recordPeak / MiB;
    c["ours_alloc_MiB"] = oursAlloc / MiB;
    c["peer_alloc_MiB"] = peerAlloc / MiB;
    c["master_alloc_MiB"] = double(benchkit::Allocated(master.image)) / MiB;
    c["ours_traced"] = oursTraced ? 1 : 0;
    c["ours_w_image_MiB"] = oursWritten.image / MiB;
    c["ours_w_record_MiB"] = oursWritten.record / MiB;
    c["ours_w_writerec_MiB"] = oursWritten.writeRecords / MiB;
    c["ours_w_beside_MiB"] = oursWritten.beside / MiB;
    c["ours_w_other_MiB"] = oursWritten.other / MiB;
    c["peer_traced"] = peerTraced ? 1 : 0;
    c["peer_w_image_MiB"] = peerWritten.image / MiB;
    c["peer_w_aside_MiB"] = peerWritten.beside / MiB;
    c["peer_w_other_MiB"] = peerWritten.other / MiB;
    c["sound_ours"] = oursSound ? 1 : 0;
    c["sound_peer"] = peerSound ? 1 : 0;
}

void BM_MbrToGpt(benchmark::State& state) { Convert(state, true); }
void BM_GptToMbr(benchmark::State& state) { Convert(state, false); }

}  // namespace

BENCHMARK(BM_MbrToGpt)->Arg(4)->Arg(16)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GptToMbr)->Arg(4)->Arg(16)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DemoDataDisk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DemoSystemDisk)->Unit(benchmark::kMillisecond)->Iterations(3);
// Winre.wim of 50, 200 and 400 MiB and of 1 GiB.
BENCHMARK(BM_SetupBiosDisk)
    ->Arg(50)
    ->Arg(200)
    ->Arg(400)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// `bench_convert --convert-once <disks folder> <registry folder>`: the program converts disk 0
// of that folder once, the child BM_SetupBiosDisk runs under strace; exit status 0 when it did.
// `bench_convert --make-setup-disk <folder> <Winre.wim MiB>`: makes the Setup disk's master in the
// folder (its disks folder is <folder>/disks), to convert a copy of by hand under a profiler.
int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == kConvertOnce) {
        SetupDisk::UseFolders(argv[2], argv[3]);
        IDeviceManagerModule* module = Module();
        return module && ConvertDisk0(module) ? 0 : 1;
    }
    if (argc == 4 && std::string(argv[1]) == "--make-setup-disk") {
        const char* dist = std::getenv("DW_DIST");
        setupdisk::Master master;
        std::string why;
        if (setupdisk::Make(argv[2], std::string(dist ? dist : "..") + "/../bcd-templates/bios_win10.bcd",
                            std::strtoull(argv[3], nullptr, 10) << 20, &master, &why))
            return 0;
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
