// Benchmarks of the hub's disk questions over an in-memory model: walking a disk with many
// partitions, saving its partition states, the size range of a partition, and reading a
// boot.ini with many entries.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <BootFixer.h>

#include "CUIPublic.h"
#include "FakeModel.h"
#include "PartState.h"
#include "SizeRules.h"

namespace {

fake::Disk* BigDisk(fake::Model& model, int partitions) {
    fake::Disk* disk = model.AddDisk(0, 2, int64_t(1) << 34);
    for (int i = 0; i < partitions; ++i) disk->Add(2048 + int64_t(i) * 4096, 4096, 0xEE);
    disk->partitions.back()->boot = true;
    return disk;
}

void BM_DiskHasBootOrSystemPartition(benchmark::State& state) {
    fake::Model model;
    fake::Disk* disk = BigDisk(model, static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(CUIPublic::DiskHasBootOrSystemPartition(disk));
}
BENCHMARK(BM_DiskHasBootOrSystemPartition)->Arg(4)->Arg(128);

void BM_SnapshotDiskPartitions(benchmark::State& state) {
    fake::Model model;
    fake::Disk* disk = BigDisk(model, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<PartitionState> states;
        CUIPublic::SnapshotDiskPartitions(disk, states);
        benchmark::DoNotOptimize(states.data());
    }
}
BENCHMARK(BM_SnapshotDiskPartitions)->Arg(4)->Arg(128);

void BM_SizeRange(benchmark::State& state) {
    PartInfo info;
    info.fileSystem = 4;
    info.size = int64_t(20) << 30;
    info.used = int64_t(10) << 30;
    for (auto _ : state) {
        CVerifyPartitionSize verify(info, false);
        int64_t lo = 0, hi = 0;
        benchmark::DoNotOptimize(verify.GetSizeRange(lo, hi, 4));
    }
}
BENCHMARK(BM_SizeRange);

class Offsets : public IArcAccess {
public:
    std::string path;
    std::vector<int64_t> starts{63, 2048, 10000, 20000};
    const char* GetBootIniPath() override { return path.c_str(); }
    const std::vector<int64_t>* GetPartitionOffsets(uint32_t) override { return &starts; }
    void SetPartitionFlag(uint32_t, int64_t, uint32_t) override {}
    uint32_t GetPartitionFlag(uint32_t, int64_t) override { return 0; }
};

void BM_BootIniInit(benchmark::State& state) {
    Offsets access;
    access.path = "/tmp/bench_hubdisks_boot.ini";
    {
        std::ofstream f(access.path);
        f << "[boot loader]\ntimeout=30\ndefault=multi(0)disk(0)rdisk(0)partition(2)\\WINDOWS\n[operating systems]\n";
        for (int i = 0; i < 64; ++i)
            f << "multi(0)disk(0)rdisk(0)partition(" << (i % 4 + 1) << ")\\WINDOWS=\"Entry\" /fastdetect\n";
    }
    for (auto _ : state) {
        BootIni_Reset();
        benchmark::DoNotOptimize(BootIni_Init(&access));
    }
    BootIni_Reset();
    std::remove(access.path.c_str());
}
BENCHMARK(BM_BootIniInit);

}  // namespace

BENCHMARK_MAIN();
