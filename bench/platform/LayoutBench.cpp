// Reads the drive layouts of 32 sparse GPT images, each with all 128 entries in use: through the
// Windows calls (open "\\.\PhysicalDriveN", IOCTL_DISK_GET_DRIVE_LAYOUT_EX, close), through the
// reader alone, and with `sfdisk --json` over the same images (one process per image) for scale.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "LogWriter.h"
#include "platform/DiskTable.h"
#include "platform/PartitionTableIO.h"
#include "platform/WinDisk.h"

// Builds one set of partitioned images and times three ways of reading their layouts back. Images
// creates the files and the disk table on first use through TheImages, outside the timed loops,
// and the benchmarks share that set until the process exits. The Windows path finds a disk by its
// number in the table, whereas the reader and sfdisk take the file paths kept in Images. Each
// benchmark sets its item count, so the rates come out as images per second.
extern char** environ;

namespace {

constexpr int kImages = 32;
constexpr int kEntries = 128;
constexpr uint64_t kImageBytes = 1ull << 30;

struct Images {
    std::string folder;
    std::vector<std::string> paths;

    // The table is reloaded last, once the images and disks.ini are on disk. A failed image step
    // aborts, as there is no benchmark state here to report to.
    Images() {
        char pattern[] = "/tmp/dw-layout-bench-XXXXXX";
        folder = mkdtemp(pattern);
        CLogWriter::SetLogFile(folder + "/bench.log");
        platform::SetDisksFolder(folder);
        platform::IniFile table;
        for (int i = 0; i < kImages; ++i) {
            std::string name = "gpt" + std::to_string(i) + ".img";
            std::string path = folder + "/" + name;
            int fd = open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
            if (fd < 0 || ftruncate(fd, kImageBytes) != 0) std::abort();
            platform::FileSectorDevice device(fd, 512, kImageBytes);
            platform::DiskLayout layout;
            layout.style = PARTITION_STYLE_GPT;
            for (int p = 0; p < kEntries; ++p) {
                platform::PartitionRecord r;
                // Partitions lie end to end, 4 MiB each: p = 0 starts at sector 2048 and p = 127
                // at 1,042,432, ending at 1,050,623, inside the 2,097,152 sectors of a 1 GiB
                // image.
                r.startLba = 2048 + static_cast<uint64_t>(p) * 8192;
                r.sectorCount = 8192;
                r.typeGuid = PARTITION_BASIC_DATA_GUID;
                r.name = u"bench";
                layout.partitions.push_back(r);
            }
            if (platform::WriteDiskLayout(device, layout) != ERROR_SUCCESS) std::abort();
            close(fd);
            paths.push_back(path);
            table.SetValue("Disk" + std::to_string(i), "Image", name);
        }
        table.Save(folder + "/disks.ini");
        platform::ReloadDiskTable();
    }
    ~Images() {
        for (const auto& p : paths) unlink(p.c_str());
        unlink((folder + "/disks.ini").c_str());
        unlink((folder + "/bench.log").c_str());
        // rmdir removes only an empty folder, so the files go first.
        rmdir(folder.c_str());
    }
};

// The function-local static is built by whichever benchmark runs first, so a filter that leaves
// out the others still works.
Images& TheImages() {
    static Images images;
    return images;
}

void BM_GetDriveLayoutEx(benchmark::State& state) {
    TheImages();
    std::vector<uint8_t> buffer(1 << 20);
    for (auto _ : state) {
        for (int i = 0; i < kImages; ++i) {
            // With the escapes resolved, i = 0 gives \\.\PhysicalDrive0, matching the section
            // Disk0 in the table.
            std::string name = "\\\\.\\PhysicalDrive" + std::to_string(i);
            HANDLE h = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
            DWORD returned = 0;
            if (h == INVALID_HANDLE_VALUE ||
                !DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer.data(),
                                 static_cast<DWORD>(buffer.size()), &returned, nullptr))
                state.SkipWithError("layout read failed");
            auto* layout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(buffer.data());
            if (layout->PartitionCount != kEntries) state.SkipWithError("wrong entry count");
            CloseHandle(h);
        }
    }
    // Each iteration reads 32 images, so 10 iterations count as 320 items.
    state.SetItemsProcessed(state.iterations() * kImages);
}
BENCHMARK(BM_GetDriveLayoutEx)->Unit(benchmark::kMillisecond);

void BM_ReadDiskLayout(benchmark::State& state) {
    Images& images = TheImages();
    for (auto _ : state) {
        for (const auto& path : images.paths) {
            int fd = open(path.c_str(), O_RDONLY);
            platform::FileSectorDevice device(fd, 512, kImageBytes);
            platform::DiskLayout layout;
            if (platform::ReadDiskLayout(device, &layout) != ERROR_SUCCESS || layout.partitions.size() != kEntries)
                state.SkipWithError("layout read failed");
            close(fd);
            benchmark::DoNotOptimize(layout);
        }
    }
    state.SetItemsProcessed(state.iterations() * kImages);
}
BENCHMARK(BM_ReadDiskLayout)->Unit(benchmark::kMillisecond);

// sfdisk --json on one image, its output read to the end.
bool Sfdisk(const std::string& image) {
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in this order: standard output is made a duplicate of the write
    // end while out[1] is still open, then both original descriptors are closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    const char* argv[] = {"sfdisk", "--json", image.c_str(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "sfdisk", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must go before reading; otherwise read would never see
    // the end of the output.
    close(out[1]);
    size_t total = 0;
    char buffer[65536];
    ssize_t n;
    while (rc == 0 && (n = read(out[0], buffer, sizeof(buffer))) > 0) total += static_cast<size_t>(n);
    close(out[0]);
    int status = 0;
    // Waiting comes after the pipe is drained, as a child with more output than the pipe holds
    // would block and never exit. The call also reaps the child.
    if (rc == 0) waitpid(pid, &status, 0);
    return rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && total > 0;
}

void BM_SfdiskJson(benchmark::State& state) {
    Images& images = TheImages();
    for (auto _ : state)
        for (const auto& path : images.paths)
            if (!Sfdisk(path)) state.SkipWithError("sfdisk failed");
    state.SetItemsProcessed(state.iterations() * kImages);
}
BENCHMARK(BM_SfdiskJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
