// Device model benchmarks over 32 GPT images of 128 partitions each, every partition
// holding a small FAT file system: building a model from the images (tables read once,
// each partition probed once), cloning it, and finding every item of one model in another.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DeviceItems.h"
#include "Module.h"
#include "platform/DiskTable.h"
#include "platform/PartitionTableIO.h"

namespace {

// Times building, cloning and searching a device model over real image files. The first benchmark
// to run creates the images in a temporary folder, with one disk table per disk count, and a
// static object removes them at normal exit. The benchmarks share that folder, one loaded module
// and the platform's current disks folder, so the images are prepared before a model is requested.
// A benchmark that switches to a smaller table must switch back to the full one, because the next
// benchmark builds from whatever is selected.
constexpr int kDisks = 32;
constexpr int kPartitions = 128;
constexpr int64_t kPartitionSectors = 4096;  // 2 MiB

struct Images {
    std::string folder;
    Images() {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/dw-devicemodel-bench-XXXXXX";
        folder = mkdtemp(pattern);
        // The file system is made once and its bytes go into every partition, so mkfs.fat runs a
        // single time for 32 * 128 = 4096 partitions.
        const std::vector<char> fs = MakeFat();
        for (int d = 0; d < kDisks; ++d) MakeDisk(Image(d), fs);
        // Disk tables naming the first 4, 8, 16 and all 32 images.
        for (int count = 4; count <= kDisks; count *= 2) {
            const std::string sub = TableFolder(count);
            std::filesystem::create_directory(sub);
            std::ofstream ini(sub + "/disks.ini");
            for (int d = 0; d < count; ++d) ini << "[Disk" << d << "]\nImage=" << Image(d) << "\nSectorSize=512\n";
        }
        // All 32 disks are the default selection; benchmarks that never call Use rely on it.
        Use(kDisks);
    }
    std::string Image(int d) const { return folder + "/disk" + std::to_string(d) + ".img"; }
    std::string TableFolder(int count) const { return folder + "/table" + std::to_string(count); }
    void Use(int count) const { platform::SetDisksFolder(TableFolder(count)); }
    ~Images() {
        std::error_code ignored;
        // The error_code overload reports a failed removal through its argument, where the other
        // overload would throw from a destructor.
        std::filesystem::remove_all(folder, ignored);
    }

    // A 2 MiB FAT file system made once by mkfs.fat.
    std::vector<char> MakeFat() {
        const std::string path = folder + "/fat.fs";
        int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        // ftruncate sets the size, because mkfs.fat takes the size of the volume from the existing
        // file: 4096 * 512 = 2097152 bytes.
        if (fd < 0 || ftruncate(fd, kPartitionSectors * 512) != 0) std::abort();
        close(fd);
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            // Set in the child only, so that mkfs.fat is found even when the caller's PATH lacks
            // the sbin folders; the benchmark's own environment stays as it was.
            setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
            execlp("mkfs.fat", "mkfs.fat", "-n", "BENCH", path.c_str(), static_cast<char*>(nullptr));
            // Reached only when execlp fails. _exit ends the child without running exit handlers
            // or flushing stdio buffers copied from the parent.
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        std::ifstream in(path, std::ios::binary);
        // The extra parentheses around the first argument keep this from being parsed as a
        // function declaration.
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::remove(path.c_str());
        return bytes;
    }

    void MakeDisk(const std::string& image, const std::vector<char>& fs) {
        // 2048 sectors in front, the partitions, and 2048 behind: 2048 + 128 * 4096 + 2048 =
        // 528384 sectors, or 258 MiB. At 512 bytes a sector, 128 GPT entries of 128 bytes fill 32
        // sectors, so both margins have ample room for the primary and backup tables.
        const uint64_t total = 2048 + uint64_t(kPartitions) * kPartitionSectors + 2048;
        int fd = open(image.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
        if (fd < 0 || ftruncate(fd, int64_t(total) * 512) != 0) std::abort();
        platform::DiskLayout layout;
        layout.style = PARTITION_STYLE_GPT;
        layout.sectorSize = 512;
        layout.totalSectors = total;
        layout.diskGuid = platform::NewRandomGuid();
        layout.entryCount = 128;
        platform::GptUsableRange(total, 512, 128, &layout.firstUsableLba, &layout.lastUsableLba);
        for (int p = 0; p < kPartitions; ++p) {
            platform::PartitionRecord r;
            // Partitions lie back to back: p = 0 starts at 2048, p = 1 at 6144, and p = 127 at
            // 522240, ending just before sector 526336 where the rear margin begins.
            r.startLba = 2048 + uint64_t(p) * kPartitionSectors;
            r.sectorCount = kPartitionSectors;
            r.number = DWORD(p + 1);
            r.typeGuid = PARTITION_BASIC_DATA_GUID;
            // The partitions hold identical file systems, so the table's GUID, number and position
            // are what tell them apart.
            r.partitionGuid = platform::NewRandomGuid();
            layout.partitions.push_back(r);
            // Only the blocks of the file system that hold something.
            for (size_t at = 0; at < fs.size(); at += 4096) {
                size_t n = std::min<size_t>(4096, fs.size() - at);
                bool zero = true;
                // Stops at the first byte that is not zero, so a block in use is usually
                // recognised early.
                for (size_t i = 0; i < n && zero; ++i) zero = fs[at + i] == 0;
                // A skipped block remains a hole that reads back as zeros, so the content is the
                // same as after a full copy. Writing everything would take 4096 * 2 MiB = 8 GiB
                // over all disks.
                if (!zero && pwrite(fd, fs.data() + at, n, int64_t(r.startLba) * 512 + int64_t(at)) != ssize_t(n))
                    std::abort();
            }
        }
        platform::FileSectorDevice device(fd, 512, total * 512);
        if (platform::WriteDiskLayout(device, layout) != ERROR_SUCCESS) std::abort();
        close(fd);
    }
};

// Built on the first call and shared afterwards, so the cost of making the images falls outside
// the timed loops as long as callers ask for it before their loop.
Images& TheImages() {
    static Images images;
    return images;
}

// The lookup runs once and its result is kept, null included; each benchmark therefore tests for
// null and skips itself. DW_DIST has to be set before the first call to have an effect.
IDeviceManagerModule* Module() {
    static IDeviceManagerModule* module = [] {
        if (const char* dist = std::getenv("DW_DIST")) MomSetModuleFolder(std::string(dist) + "/bin");
        return static_cast<IDeviceManagerModule*>(GetModuleInterface("DeviceManager"));
    }();
    return module;
}

// Flattens a model into one list: a disk, then its partitions, then the next disk, until Next
// returns null. The smart pointers hold the iterators only; the items are returned as plain
// pointers, to be used while their model exists.
std::vector<IManagerItem*> AllItems(IManager* model) {
    std::vector<IManagerItem*> items;
    CMomPtr<IIterator> disks(model->GetDisks());
    while (IObject* d = disks->Next()) {
        auto* disk = InterfaceCast<IManagerItem>(d);
        items.push_back(disk);
        CMomPtr<IIterator> parts(InterfaceCast<IPartitionManager>(disk)->GetPartitions());
        while (IObject* p = parts->Next()) items.push_back(InterfaceCast<IManagerItem>(p));
    }
    return items;
}

void BM_BuildModel(benchmark::State& state) {
    TheImages();
    IDeviceManagerModule* module = Module();
    if (!module) {
        state.SkipWithError("DeviceManager module not found");
        return;
    }
    size_t items = 0;
    for (auto _ : state) {
        IManager* model = module->OnlyCreateDeviceManager(0);
        benchmark::DoNotOptimize(model);
        // This walk over the model is inside the loop, so its time is part of the result.
        items = AllItems(model).size();
    }
    state.counters["items"] = double(items);
}
BENCHMARK(BM_BuildModel)->Unit(benchmark::kMillisecond);

// The same with the platform's cached disk and volume tables dropped first, as after a
// change to the disks: the volume table is read again as well.
void BM_BuildModelAfterChange(benchmark::State& state) {
    TheImages();
    IDeviceManagerModule* module = Module();
    if (!module) {
        state.SkipWithError("DeviceManager module not found");
        return;
    }
    for (auto _ : state) {
        platform::ReloadDiskTable();
        benchmark::DoNotOptimize(module->OnlyCreateDeviceManager(0));
    }
}
BENCHMARK(BM_BuildModelAfterChange)->Unit(benchmark::kMillisecond);

// Cloning models of 4 to 32 disks (133 items per disk): the time grows with the items.
void BM_CloneModel(benchmark::State& state) {
    // The argument must be one of the counts the constructor made a table for: 4, 8, 16 or 32. The
    // range registered below yields exactly these.
    TheImages().Use(int(state.range(0)));
    IDeviceManagerModule* module = Module();
    if (!module) {
        state.SkipWithError("DeviceManager module not found");
        return;
    }
    IManager* model = module->CreateDeviceManager(0);
    const size_t items = AllItems(model).size();
    // The model is already built from the smaller table, so the full one can be restored before
    // the timing starts.
    TheImages().Use(kDisks);
    for (auto _ : state) {
        // The copy goes out of scope within the iteration, so letting go of it is timed along with
        // the cloning.
        CMomPtr<IManager> copy(model->Clone());
        benchmark::DoNotOptimize(copy.Get());
    }
    state.counters["items"] = double(items);
    // The fit uses the number of items, not the number of disks, as N.
    state.SetComplexityN(int64_t(items));
}
BENCHMARK(BM_CloneModel)
    ->RangeMultiplier(2)
    ->Range(4, kDisks)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// Builds two models separately from the same disks and looks up each item of the first in the
// second. The key's own model is passed along with the key, since the key is no item of the model
// being searched.
void BM_FindItemAcrossModels(benchmark::State& state) {
    TheImages();
    IDeviceManagerModule* module = Module();
    if (!module) {
        state.SkipWithError("DeviceManager module not found");
        return;
    }
    IManager* first = module->CreateDeviceManager(0);
    IManager* second = module->OnlyCreateDeviceManager(0);
    const std::vector<IManagerItem*> keys = AllItems(first);
    size_t found = 0;
    for (auto _ : state) {
        // Reset for each pass, so the counter reports the matches of one pass and can be compared
        // directly with lookups.
        found = 0;
        for (IManagerItem* key : keys) found += second->FindItem(first, key) != nullptr;
    }
    state.counters["lookups"] = double(keys.size());
    state.counters["found"] = double(found);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(keys.size()));
}
BENCHMARK(BM_FindItemAcrossModels)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
