// Boot-file hot spots: the CRC-64 that keys MountedDevices data (one table step per byte), the
// BIOS template's device-data scan, and the raw BCD patch's three passes over a store file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <BcdRawPatch.h>
#include <BcdTemplates.h>
#include <SystemFileBios.h>
#include <WinPeLettersCrc64.h>

namespace {

void Crc64(benchmark::State& state) {
    std::vector<uint8_t> bytes(static_cast<size_t>(state.range(0)), 0x5A);
    for (auto _ : state) benchmark::DoNotOptimize(ComputeCrc64(bytes.data(), bytes.size()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(Crc64)->Arg(24)->Arg(128)->Arg(1 << 20);

void BiosDeviceScan(benchmark::State& state) {
    const BcdTemplate chosen = SelectBcdTemplate(BcdFirmware::Bios, 0xA00000000ull);
    std::vector<uint8_t> copy(chosen.data, chosen.data + chosen.size);
    for (auto _ : state) {
        std::memcpy(copy.data(), chosen.data, chosen.size);
        benchmark::DoNotOptimize(
            CGenBIOSSystemFile::ReplaceMbrDeviceData(copy.data(), copy.size(), 0x6500000, 0xAE3CDCE8, 0x100000, 1));
    }
    state.SetBytesProcessed(state.iterations() * chosen.size);
}
BENCHMARK(BiosDeviceScan);

// Three passes over a 28 KiB store on disk, rewriting four records, then writing it back.
void RawBcdPatch(benchmark::State& state) {
    char folder[] = "/tmp/dw-bcdbench-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string root = folder;
    const std::string store = root + "\\Boot\\BCD";
    const BcdTemplate chosen = SelectBcdTemplate(BcdFirmware::Bios, 0xA00000000ull);
    GUID disk{}, partition{};
    disk.Data1 = 1;
    partition.Data1 = 2;
    for (auto _ : state) {
        state.PauseTiming();
        if (FILE* f = std::fopen(store.c_str(), "wb")) {
            std::fwrite(chosen.data, 1, chosen.size, f);
            std::fclose(f);
        }
        CMBRGPTBcdProc patch;
        patch.SetBcdPath(root.c_str(), true);
        patch.SetMbrIdentity(0xAE3CDCE8, 0x6500000, true);
        patch.SetGptIdentity(disk, partition, false);
        state.ResumeTiming();
        benchmark::DoNotOptimize(patch.Process());
    }
    std::remove(store.c_str());
    rmdir(folder);
}
BENCHMARK(RawBcdPatch)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
