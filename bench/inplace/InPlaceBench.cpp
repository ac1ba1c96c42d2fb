// Create (with its file system), change the label, format over the file system, and delete a
// partition of 256 MiB and of 4 GiB holding FAT32, NTFS or EXT4, each run through the UI-manager
// library's controllers and the queue as the apply runs it, side by side with the plain tools
// doing the same job: sfdisk plus mkfs.fat, mkntfs or mkfs.ext4 on a bare file-system image of
// the partition's size, fatlabel, ntfslabel or e2label on that image, sfdisk --delete.
// Counters per operation (ours, then the peer's):
//   ms, peer_ms            wall time of the operation alone
//   written_MiB, peer_MiB  bytes sent to storage (/proc/self/io write_bytes, children included)
//   alloc_MiB, peer_alloc  the image's allocated bytes afterwards (the peer's: its disk image
//                          with the table plus the bare file-system image)
//   goal                   1 when ms <= 2 x peer_ms (+ 5 ms for timer noise) and written <=
//                          peer + 1 MiB
// Each figure is the median of three runs, each on fresh sparse images in the temporary folder.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "BenchKit.h"
#include "BenchStack.h"
#include "DeviceItems.h"

namespace {

constexpr uint64_t kMiB = 1ull << 20;

using benchkit::Allocated;
using benchkit::Measure;
using benchkit::Sparse;
using benchkit::Spawn;
using benchkit::Stack;
using benchkit::Time;

// Queues the controller's operation on the item with the dialog answered: the file system, the
// label and the first drive letter.
bool Queue(const char* name, IManagerItem* item, int fileSystem, const QString& label) {
    return Stack::Get("bench_inplace").Queue(name, item, [&](QWidget* window) {
        if (auto* box = window->findChild<QComboBox*>(QStringLiteral("fileSystem")))
            box->setCurrentIndex(box->findData(fileSystem));
        if (auto* edit = window->findChild<QLineEdit*>(QStringLiteral("label"))) edit->setText(label);
        if (auto* box = window->findChild<QComboBox*>(QStringLiteral("letter"))) box->setCurrentIndex(0);
        return 1;
    });
}

struct Kind {
    const char* name;
    int code;
    std::vector<std::string> peerMkfs;  // the image path and size follow
    std::vector<std::string> peerLabel;
};

const Kind& KindOf(int index) {
    static const Kind kinds[] = {
        {"FAT32", devmodel::kFsFat32, {"mkfs.fat", "-F", "32", "-n", "BENCH"}, {"fatlabel"}},
        {"NTFS", devmodel::kFsNtfs, {"mkntfs", "-F", "-Q", "-q", "-L", "BENCH"}, {"ntfslabel", "--force"}},
        {"EXT4", devmodel::kFsExt4, {"mkfs.ext4", "-F", "-q", "-L", "BENCH"}, {"e2label"}},
    };
    return kinds[index];
}

void Report(benchmark::State& state, const Measure& ours, const Measure& peer, uint64_t alloc, uint64_t peerAlloc) {
    state.SetIterationTime(ours.ms / 1000);
    state.counters["ms"] = ours.ms;
    state.counters["peer_ms"] = peer.ms;
    state.counters["written_MiB"] = double(ours.written) / kMiB;
    state.counters["peer_MiB"] = double(peer.written) / kMiB;
    state.counters["alloc_MiB"] = double(alloc) / kMiB;
    state.counters["peer_alloc"] = double(peerAlloc) / kMiB;
    state.counters["goal"] = ours.ms <= 2 * peer.ms + 5 && ours.written <= peer.written + kMiB;
}

enum Step { kCreate, kLabel, kFormat, kDelete };

struct Outcome {
    bool ok = false;
    Measure ours, peer;
    uint64_t alloc = 0, peerAlloc = 0;
};

// One operation on a partition of `size` holding the kind's file system (made by the program's
// own create first, for the steps after create), then the peer doing the same job.
Outcome RunOnce(Step step, const Kind& kind, uint64_t size) {
    Stack& stack = Stack::Get("bench_inplace");
    Outcome out;
    const std::string disk = stack.Folder() + "/disk.img", peerDisk = stack.Folder() + "/peer-disk.img",
                      bare = stack.Folder() + "/bare.img";
    const uint64_t diskBytes = size + 2 * kMiB;
    const std::string entry = "start=2048, size=" + std::to_string(size / 512) + ", type=7\n";
    Sparse(disk, diskBytes);
    Sparse(peerDisk, diskBytes);
    Spawn({"sfdisk", "-q", disk}, "label: dos\n");
    Spawn({"sfdisk", "-q", peerDisk}, "label: dos\n");
    Sparse(bare, size);
    bool ok = true, peerOk = true;
    if (step != kCreate) {
        stack.UseImage(disk);
        ok = Queue("07_CCreateController", stack.Entry(0), kind.code, "BENCH") && stack.Run();
        std::vector<std::string> mkfs = kind.peerMkfs;
        mkfs.push_back(bare);
        peerOk = Spawn({"sfdisk", "-q", "--append", peerDisk}, entry) && Spawn(mkfs);
    }
    ::sync();
    stack.UseImage(disk);
    IManagerItem* item = stack.Entry(0);
    switch (step) {
    case kCreate:
        ok = ok && Queue("07_CCreateController", item, kind.code, "BENCH");
        break;
    case kLabel:
        ok = ok && Queue("20_CPartitionLabelController", item, 0, "NEWLABEL");
        break;
    case kFormat:
        ok = ok && Queue("04_CFormatPartitionController", item, kind.code, "FORMATTED");
        break;
    case kDelete:
        ok = ok && Queue("05_CDeletePartitionController", item, 0, QString());
        break;
    }
    out.ours = Time([&] { return stack.Run(); });
    out.alloc = Allocated(disk);
    switch (step) {
    case kCreate:
    case kFormat: {
        std::vector<std::string> mkfs = kind.peerMkfs;
        mkfs.push_back(bare);
        out.peer = Time([&] {
            return (step == kFormat || Spawn({"sfdisk", "-q", "--append", peerDisk}, entry)) && Spawn(mkfs);
        });
        break;
    }
    case kLabel: {
        std::vector<std::string> label = kind.peerLabel;
        label.insert(label.end(), {bare, "NEWLABEL"});
        out.peer = Time([&] { return Spawn(label); });
        break;
    }
    case kDelete:
        out.peer = Time([&] { return Spawn({"sfdisk", "-q", "--delete", peerDisk, "1"}); });
        break;
    }
    out.peerAlloc = Allocated(peerDisk) + (step == kDelete ? 0 : Allocated(bare));
    out.ok = ok && peerOk && out.ours.ok && out.peer.ok;
    return out;
}

template <class T, class F>
T Median(std::vector<Outcome>& runs, F field) {
    std::sort(runs.begin(), runs.end(), [&](const Outcome& a, const Outcome& b) { return field(a) < field(b); });
    return field(runs[runs.size() / 2]);
}

// The median of three runs of each side, each on fresh images.
void BM_InPlace(benchmark::State& state) {
    const Step step = Step(state.range(0));
    const Kind& kind = KindOf(int(state.range(1)));
    const uint64_t size = uint64_t(state.range(2)) * kMiB;
    if (!Stack::Get("bench_inplace").Ready()) {
        state.SkipWithError("the program's stack did not load");
        return;
    }
    for (auto _ : state) {
        std::vector<Outcome> runs;
        for (int i = 0; i < 3; ++i) {
            runs.push_back(RunOnce(step, kind, size));
            if (!runs.back().ok) {
                state.SkipWithError("an operation failed");
                return;
            }
        }
        Measure ours, peer;
        ours.ms = Median<double>(runs, [](const Outcome& o) { return o.ours.ms; });
        ours.written = Median<uint64_t>(runs, [](const Outcome& o) { return o.ours.written; });
        peer.ms = Median<double>(runs, [](const Outcome& o) { return o.peer.ms; });
        peer.written = Median<uint64_t>(runs, [](const Outcome& o) { return o.peer.written; });
        Report(state, ours, peer, Median<uint64_t>(runs, [](const Outcome& o) { return o.alloc; }),
               Median<uint64_t>(runs, [](const Outcome& o) { return o.peerAlloc; }));
    }
    static const char* steps[] = {"create", "label", "format", "delete"};
    state.SetLabel(std::string(steps[step]) + " " + kind.name + " " + std::to_string(size / kMiB) + " MiB");
}

void Cases(benchmark::internal::Benchmark* b) {
    for (int step : {kCreate, kLabel, kFormat, kDelete})
        for (int kind = 0; kind < 3; ++kind)
            for (int mib : {256, 4096}) b->Args({step, kind, mib});
}

}  // namespace

BENCHMARK(BM_InPlace)->Apply(Cases)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
