// Used space and sectors per cluster as the model reads them from the file systems, against
// what the peers' own tools report: NTFS from its cluster bitmap (ntfsinfo -m) with files
// put in by ntfscp, on 512- and 4096-byte sectors; ext4 with 1 KiB blocks on 4096-byte
// sectors, a cluster smaller than a sector (dumpe2fs -h); exFAT from its allocation bitmap,
// fresh and with bits set by hand, its name and its UTF-16 label (dump.exfat).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "../support/MissingTool.h"
#include "Fixture.h"

using namespace dmtest;

namespace {

constexpr int64_t kMiB = 1024 * 1024;

// The number after "<name>:" in a tool's report; -1 when absent.
int64_t Field(const std::string& report, const std::string& name) {
    const size_t at = report.find(name + ":");
    if (at == std::string::npos) return -1;
    return std::strtoll(report.c_str() + at + name.size() + 1, nullptr, 10);
}

void WriteRandomFile(const std::string& path, size_t bytes, unsigned seed) {
    std::mt19937 random(seed);
    std::string data(bytes, '\0');
    for (char& c : data) c = char(random());
    std::ofstream(path, std::ios::binary) << data;
}

TEST(UsedSpace, FileSystemsReportWhatTheirPeersRead) {
    for (const char* tool : {"mkntfs", "ntfscp", "ntfsinfo", "mkfs.ext4", "dumpe2fs", "sgdisk", "fdisk"})
        if (RunTool({"sh", "-c", std::string("command -v ") + tool}) != 0) DW_MISSING_TOOL() << tool << " is missing";
    TempDir dir;
    WriteRandomFile(dir.File("a.bin"), 3 * kMiB + 12345, 1);
    WriteRandomFile(dir.File("b.bin"), 700 * 1024, 2);

    struct Case {
        const char* name;
        unsigned sectorSize;
        const char* kind;
        bool withFiles;
    };
    const Case cases[] = {
        {"NTFS, 512-byte sectors, empty", 512, "ntfs", false},
        {"NTFS, 512-byte sectors, with files", 512, "ntfs", true},
        {"NTFS, 4096-byte sectors, with files", 4096, "ntfs", true},
        {"ext4 with 1 KiB blocks, 4096-byte sectors", 4096, "ext4-1k", false},
    };
    std::vector<DiskSpec> disks;
    std::vector<int64_t> peerUsed, clusterBytes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = dir.File(std::to_string(disks.size()) + ".img");
        MakeSparseFile(image, 48 * kMiB);
        // One 24 MiB partition at 1 MiB.
        if (c.sectorSize == 512)
            ASSERT_EQ(RunTool({"sgdisk", "-n", "1:2048:+24M", image}), 0);
        else  // sgdisk takes a file's sectors as 512 bytes; fdisk is told the size
            ASSERT_EQ(RunTool({"fdisk", "-b", "4096", image}, nullptr, "g\nn\n1\n256\n6399\nw\n"), 0);
        int64_t used = -1, cluster = -1;
        auto fill = [&](const std::string& fs) {
            std::string report;
            if (std::string(c.kind) == "ntfs") {
                if (c.withFiles)
                    for (const char* name : {"a.bin", "b.bin"})
                        if (RunTool({"ntfscp", "-f", fs, dir.File(name), name}) != 0) return false;
                if (RunTool({"ntfsinfo", "-m", fs}, &report) != 0) return false;
                cluster = Field(report, "Cluster Size");
                used = (Field(report, "Volume Size in Clusters") - Field(report, "Free Clusters")) * cluster;
            } else {
                if (RunTool({"dumpe2fs", "-h", fs}, &report) != 0) return false;
                cluster = Field(report, "Block size");
                used = (Field(report, "Block count") - Field(report, "Free blocks")) * cluster;
            }
            return cluster > 0 && used > 0;
        };
        ASSERT_TRUE(MakeFileSystemAt(image, kMiB, 24 * kMiB, c.kind, "USED", c.sectorSize, fill));
        disks.push_back({image, c.sectorSize, ""});
        peerUsed.push_back(used);
        clusterBytes.push_back(cluster);
    }
    UseDiskTable(dir.Path(), disks);
    CMomPtr<IManager> model(DeviceManagerModule()->CreateDeviceManager(0));
    ASSERT_NE(model.Get(), nullptr);
    for (size_t i = 0; i < disks.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::vector<IManagerItem*> partitions = Allocated(Disks(model.Get())[i]);
        ASSERT_EQ(partitions.size(), 1u);
        auto* info = As<IFileSystemPartitionExtendInfo>(partitions[0]);
        ASSERT_NE(info, nullptr);
        const int64_t ss = cases[i].sectorSize;
        EXPECT_EQ(info->GetUsedSectors(), (peerUsed[i] + ss - 1) / ss) << "peer: " << peerUsed[i] << " bytes";
        EXPECT_EQ(info->GetSectorsPerCluster(), unsigned(std::max<int64_t>(1, clusterBytes[i] / ss)));
    }
    // Files take their clusters: the volume with files shows more used than the empty one.
    EXPECT_GT(peerUsed[1], peerUsed[0] + 3 * kMiB);
}

// exFAT: no tool here writes files into one without mounting it, so the second volume has
// bits of its allocation bitmap set by hand; dump.exfat counts the bitmap as the model must.
TEST(UsedSpace, ExFatFromItsAllocationBitmap) {
    for (const char* tool : {"mkfs.exfat", "dump.exfat", "sgdisk"})
        if (RunTool({"sh", "-c", std::string("command -v ") + tool}) != 0) DW_MISSING_TOOL() << tool << " is missing";
    TempDir dir;
    const std::string label = "Données Ü";
    std::vector<DiskSpec> disks;
    std::vector<int64_t> peerUsed;
    int64_t clusterBytes = 0;
    for (bool setByHand : {false, true}) {
        SCOPED_TRACE(setByHand ? "bits set by hand" : "fresh");
        const std::string image = dir.File(std::to_string(disks.size()) + ".img");
        MakeSparseFile(image, 48 * kMiB);
        ASSERT_EQ(RunTool({"sgdisk", "-n", "1:2048:+24M", image}), 0);
        int64_t used = -1;
        auto fill = [&](const std::string& fs) {
            std::string report;
            if (RunTool({"dump.exfat", fs}, &report) != 0) return false;
            const int64_t heap = Field(report, "Cluster Heap Offset (sector offset)");
            const int64_t cluster = Field(report, "Cluster size");
            const int64_t bitmap = Field(report, "Bitmap start cluster");
            if (heap <= 0 || cluster <= 0 || bitmap < 2 || report.find(label) == std::string::npos) return false;
            clusterBytes = cluster;
            if (setByHand) {  // clusters 100 to 139 and 1000 marked in use
                std::fstream file(fs, std::ios::in | std::ios::out | std::ios::binary);
                const int64_t at = heap * 512 + (bitmap - 2) * cluster;
                file.seekp(at + 100 / 8);
                file.write("\xff\xff\xff\xff\xff", 5);
                file.seekp(at + 1000 / 8);
                file.put(char(1 << (1000 % 8)));
                if (!file) return false;
                file.close();
                if (RunTool({"dump.exfat", fs}, &report) != 0) return false;
            }
            used = heap * 512 + (Field(report, "Total Clusters") - Field(report, "Free Clusters")) * cluster;
            return used > heap * 512;
        };
        ASSERT_TRUE(MakeFileSystemAt(image, kMiB, 24 * kMiB, "exfat", label, 512, fill));
        disks.push_back({image, 512, ""});
        peerUsed.push_back(used);
    }
    UseDiskTable(dir.Path(), disks);
    CMomPtr<IManager> model(DeviceManagerModule()->CreateDeviceManager(0));
    ASSERT_NE(model.Get(), nullptr);
    for (size_t i = 0; i < disks.size(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<IManagerItem*> partitions = Allocated(Disks(model.Get())[i]);
        ASSERT_EQ(partitions.size(), 1u);
        auto* fs = As<IFileSystemPartition>(partitions[0]);
        auto* named = As<IFileSystemName>(partitions[0]);
        auto* info = As<IFileSystemPartitionExtendInfo>(partitions[0]);
        ASSERT_TRUE(fs && named && info);
        EXPECT_EQ(fs->GetFileSystemType(), devmodel::kFsOther);
        ASSERT_NE(named->GetFileSystemName(), nullptr);
        EXPECT_STREQ(named->GetFileSystemName(), "exFAT");
        ASSERT_NE(fs->GetLabel(), nullptr);
        EXPECT_EQ(std::string(fs->GetLabel()), label);
        EXPECT_EQ(info->GetUsedSectors(), peerUsed[i] / 512) << "peer: " << peerUsed[i] << " bytes";
    }
    EXPECT_EQ(peerUsed[1] - peerUsed[0], 41 * clusterBytes);
}

}  // namespace
