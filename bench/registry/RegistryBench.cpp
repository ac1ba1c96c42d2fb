// How long one registry write takes (it commits the whole hive through a temporary file and
// a rename) and how long a read takes, for a small and a grown hive.
#include "platform/WinRegistry.h"

#include "LogWriter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

struct Folder {
    Folder() {
        char pattern[] = "/tmp/dw-registry-bench-XXXXXX";
        path = mkdtemp(pattern);
        platform::SetRegistryFolder(path);
        CLogWriter::SetLogFile(path + "/bench.log");
    }
    ~Folder() {
        platform::SetRegistryFolder(path + "/gone");
        std::string cmd = "rm -rf '" + path + "'";
        if (system(cmd.c_str()) != 0) {
        }
    }
    std::string path;
};

// Fills the user hive with keys * 10 values so the commit has something to write.
HKEY Prepare(int keys) {
    HKEY root = nullptr;
    RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root, nullptr);
    for (int k = 0; k < keys; ++k) {
        HKEY sub = nullptr;
        std::string name = "Key" + std::to_string(k);
        RegCreateKeyExA(root, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
        for (DWORD v = 0; v < 10; ++v) {
            std::string value = "Value" + std::to_string(v);
            RegSetValueExA(sub, value.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
        }
        RegCloseKey(sub);
    }
    return root;
}

void BM_WriteDword(benchmark::State& state) {
    Folder folder;
    HKEY key = Prepare(static_cast<int>(state.range(0)));
    DWORD n = 0;
    for (auto _ : state) {
        ++n;
        if (RegSetValueExA(key, "Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4) != ERROR_SUCCESS)
            state.SkipWithError("write failed");
    }
    RegCloseKey(key);
}
BENCHMARK(BM_WriteDword)->Arg(0)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_ReadDword(benchmark::State& state) {
    Folder folder;
    HKEY key = Prepare(static_cast<int>(state.range(0)));
    DWORD one = 1;
    RegSetValueExA(key, "Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    for (auto _ : state) {
        DWORD value = 0, size = 4;
        RegQueryValueExA(key, "counter", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
        benchmark::DoNotOptimize(value);
    }
    RegCloseKey(key);
}
BENCHMARK(BM_ReadDword)->Arg(0)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_OpenNestedKey(benchmark::State& state) {
    Folder folder;
    HKEY key = Prepare(50);
    RegCloseKey(key);
    for (auto _ : state) {
        HKEY k = nullptr;
        RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\bench\\KEY42", 0, KEY_READ, &k);
        RegCloseKey(k);
    }
}
BENCHMARK(BM_OpenNestedKey)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
