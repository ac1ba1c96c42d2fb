// The disk enumeration of a start over disk tables of 50 to 3 000 rows, as the program runs
// it: the table read afresh, the device model built from it (every row's image opened or
// refused, its table read, its volumes listed). Two kinds of table: every row naming one
// 32 MiB image (the same path, another spelling, a hard link, a symbolic link: one disk, the
// others refused as its file) and every row naming an image of its own (sparse copies). Wall
// time per enumeration; counters: the rows, the disks that opened, and the time per row,
// which stays flat when the enumeration is linear in the rows.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "BenchKit.h"
#include "DeviceItems.h"
#include "Module.h"
#include "platform/DiskTable.h"

namespace {

constexpr uint64_t kImageBytes = 32ull << 20;

class Tables {
public:
    Tables() {
        char pattern[] = "/tmp/dw-startdisks-bench-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        m_folder = pattern;
        const std::string image = m_folder + "/a.img";
        if (!benchkit::Sparse(image, kImageBytes) ||
            !benchkit::Spawn({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", image},
                             "label: dos\nstart=2048, type=7\n"))
            std::abort();
        ::mkdir((m_folder + "/sub").c_str(), 0755);
        if (::link(image.c_str(), (m_folder + "/hard.img").c_str()) != 0 ||
            ::symlink("a.img", (m_folder + "/soft.img").c_str()) != 0)
            std::abort();
    }
    ~Tables() {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    // Points the disk table at a table of `rows` rows, naming one image or one image each.
    void Use(int rows, bool oneImage) {
        const std::string folder = m_folder + (oneImage ? "/one-" : "/own-") + std::to_string(rows);
        if (!m_made.count(folder)) {
            std::filesystem::create_directory(folder);
            std::ofstream table(folder + "/disks.ini");
            const char* spellings[] = {"a.img", "sub/../a.img", "hard.img", "soft.img"};
            for (int n = 0; n < rows; ++n) {
                std::string image;
                if (oneImage) {
                    image = m_folder + "/" + spellings[n % 4];
                } else {
                    image = OwnImage(n);
                }
                table << "[Disk" << n << "]\nImage=" << image << "\nSectorSize=512\n";
            }
            m_made[folder] = true;
        }
        platform::SetDisksFolder(folder);
    }

private:
    std::string OwnImage(int n) {
        const std::string path = m_folder + "/own" + std::to_string(n) + ".img";
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 && !benchkit::CopySparse(m_folder + "/a.img", path)) std::abort();
        return path;
    }

    std::string m_folder;
    std::map<std::string, bool> m_made;
};

Tables& TheTables() {
    static Tables tables;
    return tables;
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

int OpenedDisks(IManager* model) {
    int opened = 0;
    CMomPtr<IIterator> disks(model->GetDisks());
    while (IObject* object = disks->Next()) {
        auto* state = InterfaceCast<IDiskOpenState>(object);
        opened += state && state->GetOpenFailure() == devmodel::kDiskOpened;
    }
    return opened;
}

void Enumerate(benchmark::State& state, bool oneImage) {
    const int rows = static_cast<int>(state.range(0));
    IDeviceManagerModule* module = Module();
    if (!module) {
        state.SkipWithError("DeviceManager module not found");
        return;
    }
    TheTables().Use(rows, oneImage);
    int opened = 0;
    for (auto _ : state) {
        platform::ReloadDiskTable();
        IManager* model = module->OnlyCreateDeviceManager(0);
        if (!model) {
            state.SkipWithError("no model");
            return;
        }
        state.PauseTiming();
        model->AddRef();
        opened = OpenedDisks(model);
        model->Release();
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
    state.counters["opened"] = opened;
    // Seconds per row (printed with its unit prefix: 25u is 25 microseconds).
    state.counters["per_row"] = benchmark::Counter(double(rows) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RowsNamingOneImage(benchmark::State& state) { Enumerate(state, true); }
void BM_RowsWithImagesOfTheirOwn(benchmark::State& state) { Enumerate(state, false); }

}  // namespace

BENCHMARK(BM_RowsNamingOneImage)->Arg(50)->Arg(200)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowsWithImagesOfTheirOwn)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
