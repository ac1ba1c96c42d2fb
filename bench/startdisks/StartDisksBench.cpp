// The disk enumeration of a start over disk tables of 50 to 10 000 rows, as the program runs
// it: the table read afresh, the device model built from it (every row's image opened or
// refused, its table read, its volumes listed). Three kinds of table: every row naming one
// 32 MiB image (the same path, another spelling, a hard link, a symbolic link: one disk, the
// others refused as its file), rows naming three images in turn (three disks, the rest refused),
// and every row naming an image of its own (sparse copies). Wall time per enumeration;
// counters: the rows, the disks that opened, the disks of the model, and the time per row,
// which stays flat when the enumeration is linear in the rows.
// BM_ProgramStart runs the whole program (offscreen, in a program tree of its own linked from
// the build's dist/) over a table of rows naming three images, from its start until its main
// window is shown (DW_QUIT_AFTER_MS ends it then, closing the start's notices): one run each.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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

    enum class Kind { OneImage, ThreeImages, OwnImages };

    // Points the disk table at a table of `rows` rows of the kind.
    void Use(int rows, Kind kind) { platform::SetDisksFolder(Table(rows, kind)); }

    // The folder of a table of `rows` rows of the kind (made once).
    std::string Table(int rows, Kind kind) {
        const char* names[] = {"/one-", "/three-", "/own-"};
        const std::string folder = m_folder + names[int(kind)] + std::to_string(rows);
        if (!m_made.count(folder)) {
            std::filesystem::create_directory(folder);
            std::ofstream table(folder + "/disks.ini");
            const char* spellings[] = {"a.img", "sub/../a.img", "hard.img", "soft.img"};
            for (int n = 0; n < rows; ++n) {
                std::string image;
                if (kind == Kind::OneImage) {
                    image = m_folder + "/" + spellings[n % 4];
                } else {
                    image = OwnImage(kind == Kind::ThreeImages ? n % 3 : n);
                }
                table << "[Disk" << n << "]\nImage=" << image << "\nSectorSize=512\n";
            }
            m_made[folder] = true;
        }
        return folder;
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

// The disks of the model, and those of them that opened.
std::pair<int, int> CountDisks(IManager* model) {
    int all = 0, opened = 0;
    CMomPtr<IIterator> disks(model->GetDisks());
    while (IObject* object = disks->Next()) {
        auto* state = InterfaceCast<IDiskOpenState>(object);
        ++all;
        opened += state && state->GetOpenFailure() == devmodel::kDiskOpened;
    }
    return {all, opened};
}

void Enumerate(benchmark::State& state, Tables::Kind kind) {
    const int rows = static_cast<int>(state.range(0));
    IDeviceManagerModule* module = Module();
    if (!module) {
        state.SkipWithError("DeviceManager module not found");
        return;
    }
    TheTables().Use(rows, kind);
    std::pair<int, int> counted;
    for (auto _ : state) {
        platform::ReloadDiskTable();
        IManager* model = module->OnlyCreateDeviceManager(0);
        if (!model) {
            state.SkipWithError("no model");
            return;
        }
        state.PauseTiming();
        model->AddRef();
        counted = CountDisks(model);
        model->Release();
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
    state.counters["disks"] = counted.first;
    state.counters["opened"] = counted.second;
    // Seconds per row (printed with its unit prefix: 25u is 25 microseconds).
    state.counters["per_row"] = benchmark::Counter(double(rows) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RowsNamingOneImage(benchmark::State& state) { Enumerate(state, Tables::Kind::OneImage); }
void BM_RowsNamingThreeImages(benchmark::State& state) { Enumerate(state, Tables::Kind::ThreeImages); }
void BM_RowsWithImagesOfTheirOwn(benchmark::State& state) { Enumerate(state, Tables::Kind::OwnImages); }

// A program tree of its own: the build's bin/ linked file by file (the program finds its
// libraries, settings and disks beside itself), res/ and multi/ copied, disks/ a table's folder.
class ProgramTree {
public:
    ProgramTree() {
        const char* dist = std::getenv("DW_DIST");
        m_dist = dist ? dist : "..";
        std::string pattern = m_dist + "/../bench-start-XXXXXX";
        if (::mkdtemp(&pattern[0])) m_root = pattern;
    }

    // Starts the program over the table's folder and waits for it; its wall time in ms, or -1.
    double Start(const std::string& tableFolder) {
        if (!Made()) return -1;
        std::filesystem::remove_all(m_root + "/disks");
        std::filesystem::create_directory_symlink(tableFolder, m_root + "/disks");
        std::filesystem::remove_all(m_root + "/res");
        std::filesystem::copy(m_dist + "/res", m_root + "/res", std::filesystem::copy_options::recursive);
        ::setenv("DW_QUIT_AFTER_MS", "1", 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // A runtime folder of its own: another copy of the program running for this user does not
        // make this start hand over to it.
        ::setenv("XDG_RUNTIME_DIR", (m_root + "/runtime").c_str(), 1);
        const auto start = std::chrono::steady_clock::now();
        const bool ran = benchkit::Spawn({m_root + "/bin/diskwright"});
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return ran ? ms : -1;
    }
    ~ProgramTree() {
        if (!m_root.empty()) benchkit::Spawn({"rm", "-rf", m_root});
    }

private:
    bool Made() {
        if (m_made || m_root.empty()) return m_made;
        std::error_code error;
        std::filesystem::create_directories(m_root + "/bin");
        for (const auto& entry : std::filesystem::directory_iterator(m_dist + "/bin")) {
            const std::string to = m_root + "/bin/" + entry.path().filename().string();
            if (::link(entry.path().c_str(), to.c_str()) != 0) std::filesystem::copy(entry.path(), to, error);
        }
        std::filesystem::copy(m_dist + "/multi", m_root + "/multi", std::filesystem::copy_options::recursive, error);
        std::filesystem::create_directories(m_root + "/runtime");
        ::chmod((m_root + "/runtime").c_str(), 0700);
        m_made = true;
        return m_made;
    }

    std::string m_dist, m_root;
    bool m_made = false;
};

void BM_ProgramStart(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    static ProgramTree tree;
    const std::string table = TheTables().Table(rows, Tables::Kind::ThreeImages);
    for (auto _ : state) {
        const double ms = tree.Start(table);
        if (ms < 0) {
            state.SkipWithError("the program did not run");
            return;
        }
        state.SetIterationTime(ms / 1000);
    }
    state.counters["rows"] = rows;
    state.counters["per_row"] = benchmark::Counter(double(rows) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_RowsNamingOneImage)->Arg(50)->Arg(200)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowsNamingThreeImages)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowsWithImagesOfTheirOwn)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgramStart)
    ->Arg(3)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
