// Merge two partitions (the second's files into a folder of the first, which grows over both)
// through the UI-manager library's controllers and the queue as the apply runs it, side by side
// with the plain tools copying the same files on bare file-system images: debugfs dump and write,
// mcopy out and in, ntfscp; and Convert to NTFS of a FAT32 partition holding the files, beside
// mcopy out, mkntfs and ntfscp. Each partition's MBR type is its file system's (the conversion is
// offered for a FAT type only).
// The files: 300 MiB in 30 files (DW_BENCH_FILES_MIB sets another total); the merge into ext4
// also runs with 2 000 small files of 1 to 16 KiB beside them (small:2000). (Into NTFS the source
// is FAT32, which mcopy takes minutes to fill with that many files, and the peer's ntfscp runs
// once per file: not run.)
// read_x counts every byte of files, the small ones included.
// Counters per case (ours, then the peer's):
//   ms, peer_ms          wall time of the operation alone; ratio = ms / peer_ms
//   cpu_s, peer_cpu_s    CPU time, the children's included
//   read_x, peer_read_x  bytes read (/proc/self/io rchar, children included) per byte of files
//   reads, peer_reads    read calls (/proc/self/io syscr, children included)
//   staging_x            the most the staging folder and the write record held beside the image
//                        at once, per byte of files (sampled every 10 ms)
//   mem_MiB              the process's peak resident memory during the operation above what it
//                        held before (VmHWM after clear_refs)
//   goal                 1 when ratio <= 1.5, read_x <= 2, staging_x <= 1 and mem_MiB <= 64
// Each figure is the median of three runs, each on fresh images in the temporary folder.
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BenchKit.h"
#include "BenchStack.h"
#include "DeviceItems.h"

namespace {

constexpr uint64_t kMiB = 1ull << 20;

using benchkit::IoCounter;
using benchkit::Sparse;
using benchkit::Spawn;
using benchkit::Stack;

double Seconds(const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; }
double Cpu() {
    rusage self{}, children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    return Seconds(self.ru_utime) + Seconds(self.ru_stime) + Seconds(children.ru_utime) + Seconds(children.ru_stime);
}

// A figure of /proc/self/status in KiB ("VmRSS", "VmHWM").
uint64_t StatusKiB(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(name + ":", 0) == 0) return std::strtoull(line.c_str() + name.size() + 1, nullptr, 10);
    return 0;
}

// Allocated bytes of a file or of everything below a folder (links not followed); 0 if missing.
std::atomic<uint64_t> g_walked{0};
uint64_t AllocatedBelow(const std::string& path) {
    g_walked = 0;
    ::nftw(
        path.c_str(),
        [](const char*, const struct stat* st, int, FTW*) {
            g_walked += uint64_t(st->st_blocks) * 512;
            return 0;
        },
        16, FTW_PHYS);
    return g_walked;
}

// Samples the bytes beside the image (the given paths) every 10 ms until stopped; the peak.
class Beside {
public:
    explicit Beside(std::vector<std::string> paths) : m_paths(std::move(paths)) {
        m_thread = std::thread([this] {
            while (!m_stop) {
                uint64_t now = 0;
                for (const std::string& path : m_paths) now += AllocatedBelow(path);
                m_peak = std::max<uint64_t>(m_peak, now);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    uint64_t Stop() {
        m_stop = true;
        m_thread.join();
        return m_peak;
    }

private:
    std::vector<std::string> m_paths;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_peak{0};
    std::thread m_thread;
};

// Queues the controller's operation on the item, the dialog's fields set by name.
bool Queue(const char* name, IManagerItem* item, const std::map<QString, QString>& fields) {
    return Stack::Get("bench_merge").Queue(name, item, [&](QWidget* window) {
        for (const auto& [field, value] : fields) {
            if (auto* edit = window->findChild<QLineEdit*>(field)) edit->setText(value);
            if (auto* box = window->findChild<QComboBox*>(field)) {
                int index = box->findData(value);
                if (index < 0) index = box->findText(value);
                if (index >= 0) box->setCurrentIndex(index);
            }
        }
        // A dialog that refuses says why; the run then fails with the reason printed.
        auto* reason = window->findChild<QLabel*>(QStringLiteral("id_opdlg_reason"));
        if (reason && !reason->isHidden() && !reason->text().isEmpty()) {
            std::fprintf(stderr, "refused: %s\n", qPrintable(reason->text()));
            return 0;
        }
        return 1;
    });
}

uint64_t FilesMiB() {
    const char* set = std::getenv("DW_BENCH_FILES_MIB");
    return set && std::atoi(set) > 0 ? uint64_t(std::atoi(set)) : 300;
}

// 30 files of the total size and `small` files of 1 to 16 KiB, pseudo-random bytes, in a folder
// of their own; *bytes gets the bytes of them all.
std::vector<std::string> MakeFiles(const std::string& folder, uint64_t total, int small, uint64_t* bytes) {
    Spawn({"rm", "-rf", folder});
    ::mkdir(folder.c_str(), 0755);
    std::vector<std::string> names;
    uint64_t state = 88172645463325252ull;
    std::vector<uint64_t> block(kMiB / 8);
    for (int i = 0; i < 30; ++i) {
        names.push_back("file-" + std::to_string(i) + ".bin");
        std::ofstream out(folder + "/" + names.back(), std::ios::binary);
        for (uint64_t written = 0; written < total / 30; written += kMiB) {
            for (uint64_t& word : block) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                word = state;
            }
            out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(kMiB));
        }
    }
    *bytes = (total / 30 + kMiB - 1) / kMiB * kMiB * 30;
    for (int i = 0; i < small; ++i) {
        names.push_back("small-" + std::to_string(i) + ".bin");
        const uint64_t size = 1024 * (1 + uint64_t(i) * 7 % 16);
        for (uint64_t& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        std::ofstream(folder + "/" + names.back(), std::ios::binary)
            .write(reinterpret_cast<const char*>(block.data()), std::streamsize(size));
        *bytes += size;
    }
    return names;
}

// A file system of the kind over [offset, offset + bytes) of image, holding the files of folder.
bool MakeFileSystem(const std::string& image, uint64_t offset, uint64_t bytes, const std::string& kind,
                    const std::string& folder, const std::vector<std::string>& names) {
    if (kind == "ext4") {
        std::vector<std::string> mkfs = {
            "mkfs.ext4", "-q", "-F", "-b", "4096", "-E", "offset=" + std::to_string(offset)};
        if (!names.empty()) mkfs.insert(mkfs.end(), {"-d", folder});
        mkfs.insert(mkfs.end(), {image, std::to_string(bytes / 4096)});
        return Spawn(mkfs);
    }
    if (kind == "fat32") {
        if (!Spawn({"mkfs.fat", "-F", "32", "-s", "8", "--offset=" + std::to_string(offset / 512), image,
                    std::to_string(bytes / 1024)}))
            return false;
        std::vector<std::string> mcopy = {"mcopy", "-n", "-i", image + "@@" + std::to_string(offset)};
        for (const std::string& name : names) mcopy.push_back(folder + "/" + name);
        mcopy.push_back("::/");
        return names.empty() || Spawn(mcopy);
    }
    // NTFS: made on a bare file, copied into the range.
    const std::string bare = image + ".ntfs-bare";
    if (!Sparse(bare, bytes) || !Spawn({"mkntfs", "-F", "-Q", "-q", bare})) return false;
    for (const std::string& name : names)
        if (!Spawn({"ntfscp", "-f", bare, folder + "/" + name, name})) return false;
    const bool copied = Spawn({"dd", "if=" + bare, "of=" + image, "bs=1M", "seek=" + std::to_string(offset / kMiB),
                               "conv=notrunc,sparse", "status=none"});
    ::unlink(bare.c_str());
    return copied;
}

struct Case {
    const char* name;
    bool convert;       // else a merge
    const char* first;  // the first partition's file system (the converted one's)
    const char* second;
};
const Case kCases[] = {
    {"merge ext4 into ext4", false, "ext4", "ext4"},
    {"merge ext4 into fat32", false, "fat32", "ext4"},
    {"merge fat32 into ntfs", false, "ntfs", "fat32"},
    {"convert fat32 to ntfs", true, "ntfs", ""},
};

struct Side {
    double ms = 0, cpu = 0;
    uint64_t read = 0, reads = 0, beside = 0, memory = 0;
};
struct Outcome {
    bool ok = false;
    Side ours, peer;
};

template <class F>
Side Measure(const std::function<bool()>& work, F besidePaths, bool* ok) {
    Side side;
    ::sync();
    std::ofstream("/proc/self/clear_refs") << "5";
    const uint64_t rss = StatusKiB("VmRSS");
    const uint64_t read = IoCounter("rchar"), reads = IoCounter("syscr");
    const double cpu = Cpu();
    Beside beside(besidePaths());
    const auto start = std::chrono::steady_clock::now();
    *ok = work();
    side.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    side.beside = beside.Stop();
    side.cpu = Cpu() - cpu;
    side.read = IoCounter("rchar") - read;
    side.reads = IoCounter("syscr") - reads;
    const uint64_t peak = StatusKiB("VmHWM");
    side.memory = peak > rss ? (peak - rss) * 1024 : 0;
    return side;
}

// The plain tools' copy of the files of `from` (a bare image of kind c.second) into `into` (a bare
// image of kind c.first, into the folder "Merged" unless a conversion), through host folder tmp.
bool PeerCopy(const Case& c, const std::string& from, const std::string& into, uint64_t intoBytes,
              const std::string& tmp, const std::vector<std::string>& names) {
    const std::string source = c.convert ? "fat32" : c.second;
    Spawn({"rm", "-rf", tmp});
    ::mkdir(tmp.c_str(), 0755);
    if (source == "ext4") {
        std::string script;
        for (const std::string& name : names) script += "dump /" + name + " " + tmp + "/" + name + "\n";
        std::ofstream(tmp + ".cmds") << script;
        if (!Spawn({"debugfs", "-f", tmp + ".cmds", from})) return false;
    } else if (!Spawn({"mcopy", "-s", "-n", "-m", "-i", from, "::/*", tmp})) {
        return false;
    }
    const std::string target = c.first;
    if (c.convert && !Spawn({"mkntfs", "-F", "-Q", "-q", into})) return false;
    if (target == "ext4") {
        std::string script = "mkdir Merged\ncd Merged\n";
        for (const std::string& name : names) script += "write " + tmp + "/" + name + " " + name + "\n";
        std::ofstream(tmp + ".cmds") << script;
        return Spawn({"debugfs", "-w", "-f", tmp + ".cmds", into});
    }
    if (target == "fat32") {
        std::vector<std::string> mcopy = {"mcopy", "-n", "-m", "-i", into};
        for (const std::string& name : names) mcopy.push_back(tmp + "/" + name);
        mcopy.push_back("::/Merged");
        return Spawn({"mmd", "-i", into, "::/Merged"}) && Spawn(mcopy);
    }
    (void)intoBytes;
    for (const std::string& name : names)
        if (!Spawn({"ntfscp", "-f", into, tmp + "/" + name, (c.convert ? "" : "Merged-") + name})) return false;
    return true;
}

Outcome RunOnce(const Case& c, int small, uint64_t* fileBytes) {
    Stack& stack = Stack::Get("bench_merge");
    Outcome out;
    const std::string dir = stack.Folder();
    const uint64_t files = FilesMiB() * kMiB;
    const std::vector<std::string> names = MakeFiles(dir + "/files", files, small, fileBytes);
    // The second holds the files; the first has room for them (the converted one holds them).
    const uint64_t second = files + files / 4 + 64 * kMiB, first = c.convert ? second : files + files / 2 + 128 * kMiB;
    const std::string disk = dir + "/disk.img";
    const uint64_t diskBytes = first + (c.convert ? 0 : second) + 2 * kMiB;
    Sparse(disk, diskBytes);
    auto type = [](const std::string& kind) { return kind == "fat32" ? "c" : kind == "ntfs" ? "7" : "83"; };
    std::string table = "label: dos\nstart=2048, size=" + std::to_string(first / 512) +
                        ", type=" + type(c.convert ? "fat32" : c.first) + "\n";
    if (!c.convert)
        table += "start=" + std::to_string(2048 + first / 512) + ", size=" + std::to_string(second / 512) +
                 ", type=" + type(c.second) + "\n";
    bool ok = Spawn({"sfdisk", "-q", disk}, table);
    if (c.convert) {
        ok = ok && MakeFileSystem(disk, kMiB, first, "fat32", dir + "/files", names);
    } else {
        ok = ok && MakeFileSystem(disk, kMiB, first, c.first, dir + "/files", {}) &&
             MakeFileSystem(disk, kMiB + first, second, c.second, dir + "/files", names);
    }
    // The peer's bare images of the same file systems.
    const std::string peerFrom = dir + "/peer-from.img", peerInto = dir + "/peer-into.img";
    Sparse(peerFrom, second);
    Sparse(peerInto, first);
    ok = ok && MakeFileSystem(peerFrom, 0, second, c.convert ? "fat32" : c.second, dir + "/files", names);
    if (!c.convert) ok = ok && MakeFileSystem(peerInto, 0, first, c.first, dir + "/files", {});
    if (!ok) return out;

    stack.UseImage(disk);
    bool queued = false;
    if (c.convert) {
        queued = Queue("15_CConvertPartitionController", stack.Entry(0), {});
    } else {
        auto* entry = InterfaceCast<IPartitionEntry>(stack.Entry(1));
        const QString key = QStringLiteral("0:%1").arg(entry ? entry->GetStartSector() : 0);
        queued = Queue("03_MergePartitionController", stack.Entry(0),
                       {{QStringLiteral("mergeWith"), key}, {QStringLiteral("mergeFolder"), "Merged"}});
    }
    bool ran = false, peerRan = false;
    out.ours = Measure([&] { return queued && stack.Run(); },
                       [&] {
                           return std::vector<std::string>{disk + (c.convert ? ".to-ntfs" : ".merge"),
                                                           disk + ".write-undo", disk + ".resize-undo"};
                       },
                       &ran);
    const std::string tmp = dir + "/peer-files";
    out.peer = Measure([&] { return PeerCopy(c, peerFrom, peerInto, first, tmp, names); },
                       [&] { return std::vector<std::string>{tmp}; }, &peerRan);
    out.ok = queued && ran && peerRan;
    for (const std::string& path : {disk, peerFrom, peerInto}) ::unlink(path.c_str());
    Spawn({"rm", "-rf", tmp, dir + "/files"});
    return out;
}

template <class T, class F>
T Median(std::vector<Outcome>& runs, F field) {
    std::sort(runs.begin(), runs.end(), [&](const Outcome& a, const Outcome& b) { return field(a) < field(b); });
    return field(runs[runs.size() / 2]);
}

void BM_MergeAndConvert(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    if (!Stack::Get("bench_merge").Ready()) {
        state.SkipWithError("the program's stack did not load");
        return;
    }
    const int small = int(state.range(1));
    uint64_t fileBytes = 0;
    for (auto _ : state) {
        std::vector<Outcome> runs;
        for (int i = 0; i < 3; ++i) {
            runs.push_back(RunOnce(c, small, &fileBytes));
            if (!runs.back().ok) {
                state.SkipWithError("an operation failed");
                return;
            }
        }
        const double files = double(fileBytes);
        const double ms = Median<double>(runs, [](const Outcome& o) { return o.ours.ms; });
        const double peerMs = Median<double>(runs, [](const Outcome& o) { return o.peer.ms; });
        const double read = double(Median<uint64_t>(runs, [](const Outcome& o) { return o.ours.read; })) / files;
        const double staging = double(Median<uint64_t>(runs, [](const Outcome& o) { return o.ours.beside; })) / files;
        const double memory =
            double(Median<uint64_t>(runs, [](const Outcome& o) { return o.ours.memory; })) / double(kMiB);
        state.SetIterationTime(ms / 1000);
        state.counters["ms"] = ms;
        state.counters["peer_ms"] = peerMs;
        state.counters["ratio"] = ms / peerMs;
        state.counters["cpu_s"] = Median<double>(runs, [](const Outcome& o) { return o.ours.cpu; });
        state.counters["peer_cpu_s"] = Median<double>(runs, [](const Outcome& o) { return o.peer.cpu; });
        state.counters["read_x"] = read;
        state.counters["peer_read_x"] =
            double(Median<uint64_t>(runs, [](const Outcome& o) { return o.peer.read; })) / files;
        state.counters["reads"] = double(Median<uint64_t>(runs, [](const Outcome& o) { return o.ours.reads; }));
        state.counters["peer_reads"] = double(Median<uint64_t>(runs, [](const Outcome& o) { return o.peer.reads; }));
        state.counters["staging_x"] = staging;
        state.counters["peer_staging_x"] =
            double(Median<uint64_t>(runs, [](const Outcome& o) { return o.peer.beside; })) / files;
        state.counters["mem_MiB"] = memory;
        state.counters["goal"] = ms <= 1.5 * peerMs && read <= 2 && staging <= 1 && memory <= 64;
    }
    state.SetLabel(std::string(c.name) + ", " + std::to_string(FilesMiB()) + " MiB of files" +
                   (small ? " and " + std::to_string(small) + " small ones" : std::string()));
}

}  // namespace

BENCHMARK(BM_MergeAndConvert)
    ->ArgNames({"case", "small"})
    ->ArgsProduct({{0, 1, 2, 3}, {0}})
    ->Args({0, 2000})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
