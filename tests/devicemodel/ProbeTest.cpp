// What the model's probe looks for and what it costs: the file systems the model can name are
// found (ReFS under libblkid's own name), contents it cannot name (a swap area, whose probe
// libblkid would run among many others) are not probed, and a model build reads at most
// 64 KiB per partition whatever the partitions' size (counted in bytes the process reads).
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../support/MissingTool.h"
#include "Fixture.h"

using namespace dmtest;

namespace {

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kGiB = 1024 * kMiB;

// The first sector of a ReFS volume as far as probing goes.
void WriteRefsHeader(const std::string& image, int64_t offset) {
    std::string sector(512, '\0');
    sector.replace(3, 8, std::string("ReFS\0\0\0\0", 8));
    sector.replace(16, 4, "FSRS");
    sector[20] = 0x40;
    std::fstream out(image, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(offset);
    out.write(sector.data(), std::streamsize(sector.size()));
}

// The bytes this process has read so far, through any file.
int64_t OwnReadBytes() {
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

TEST(Probe, OnlyTheFileSystemsTheModelNamesAreFound) {
    for (const char* tool : {"sgdisk", "mkswap", "blkid", "dd"})
        if (RunTool({"sh", "-c", std::string("command -v ") + tool}) != 0) DW_MISSING_TOOL() << tool << " is missing";
    TempDir dir;
    const std::string image = dir.File("disk.img");
    MakeSparseFile(image, 64 * kMiB);
    ASSERT_EQ(RunTool({"sgdisk", "-n", "1:2048:+16M", "-n", "2:0:+16M", image}), 0);
    WriteRefsHeader(image, kMiB);
    const std::string swap = dir.File("swap.fs");
    MakeSparseFile(swap, 16 * kMiB);
    ASSERT_EQ(RunTool({"mkswap", "-q", swap}), 0);
    ASSERT_EQ(RunTool({"dd", "if=" + swap, "of=" + image, "bs=1M", "seek=17", "conv=notrunc,sparse", "status=none"}),
              0);
    ASSERT_EQ(BlkidAt(image, kMiB, 16 * kMiB)["TYPE"], "ReFS");
    ASSERT_EQ(BlkidAt(image, 17 * kMiB, 16 * kMiB)["TYPE"], "swap");

    UseDiskTable(dir.Path(), {{image, 512, ""}});
    CMomPtr<IManager> model(DeviceManagerModule()->CreateDeviceManager(0));
    ASSERT_NE(model.Get(), nullptr);
    const std::vector<IManagerItem*> partitions = Allocated(Disks(model.Get())[0]);
    ASSERT_EQ(partitions.size(), 2u);
    EXPECT_EQ(As<IFileSystemPartition>(partitions[0])->GetFileSystemType(), devmodel::kFsReFS);
    EXPECT_EQ(As<IFileSystemPartition>(partitions[1])->GetFileSystemType(), devmodel::kFsNotRecognized);
}

// 2 TiB sparse GPT disks cut into a few huge or many smaller empty partitions (an empty
// partition runs every probe to its end), and one with a small FAT and ext4 file system.
TEST(Probe, AModelBuildReadsAtMost64KiBPerPartitionAtAnySize) {
    if (RunTool({"sh", "-c", "command -v sgdisk"}) != 0) DW_MISSING_TOOL() << "sgdisk is missing";
    struct Case {
        int partitions;
        bool withFileSystems;
    };
    const Case cases[] = {{4, false}, {128, false}, {4, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.partitions) + (c.withFileSystems ? " with file systems" : " empty"));
        TempDir dir;
        const std::string image = dir.File("disk.img");
        MakeSparseFile(image, 2048 * kGiB);
        const int64_t each = (2048 * kGiB - 2 * kMiB) / c.partitions / kMiB;  // MiB
        std::vector<std::string> args = {"sgdisk", "-a", "2048"};
        for (int n = 1; n <= c.partitions; ++n)
            args.push_back("-n" + std::to_string(n) + ":0:+" + std::to_string(each) + "M");
        args.push_back(image);
        ASSERT_EQ(RunTool(args), 0);
        if (c.withFileSystems) {
            const int64_t second = kMiB + each * kMiB;
            ASSERT_TRUE(MakeFileSystemAt(image, kMiB, 64 * kMiB, "fat32", "SMALL"));
            ASSERT_TRUE(MakeFileSystemAt(image, second, 64 * kMiB, "ext4", "linux"));
        }
        UseDiskTable(dir.Path(), {{image, 512, ""}});

        const int64_t before = OwnReadBytes();
        CMomPtr<IManager> model(DeviceManagerModule()->CreateDeviceManager(0));
        const int64_t read = OwnReadBytes() - before;
        ASSERT_NE(model.Get(), nullptr);
        ASSERT_EQ(Allocated(Disks(model.Get())[0]).size(), size_t(c.partitions));
        EXPECT_LE(read / c.partitions, 64 * 1024) << read << " bytes read in all";
    }
}

}  // namespace
