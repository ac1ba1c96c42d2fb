// Disk images for the conversion tests: a temporary disks folder with its disk table, image
// files partitioned with sfdisk/sgdisk or the platform's own table writer, file systems made
// with mkfs, and the device model loaded over them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DeviceItems.h"
#include "DeviceModel.h"

// One partition of a table as sfdisk --json reports it.
struct Slot {
    uint64_t start;  // sectors
    uint64_t size;   // sectors
    std::string type;
    bool bootable;
    std::string uuid;
    std::string attrs;
};

// A disk's table as sfdisk --json reports it: "dos" or "gpt", the disk identifier, the
// partitions in table order.
struct Table {
    std::string label;
    std::string id;
    std::vector<Slot> partitions;
};

class ImageFixture : public ::testing::Test {
public:
    // Runs a tool with an argument list; its standard output goes to *out. True on exit 0.
    static bool Run(const std::vector<std::string>& argv, std::string* out = nullptr, const std::string& input = "");
    static bool HaveTool(const char* name);
    static Table ReadTable(const std::string& image);

public:
    void SetUp() override;
    void TearDown() override;

    // Creates disk 0 as a sparse image of the given size and sector size in the disk table.
    std::string MakeDisk(uint64_t bytes, uint32_t sectorSize = 512);
    // Adds disk `number` (> 0) as a sparse image "disk<number>.img" beside disk 0; its path.
    std::string AddDisk(int number, uint64_t bytes, uint32_t sectorSize = 512);
    // Sidecar lines ("[Volume@1048576]\nBoot=1\n...") beside the image.
    void WriteSidecar(const std::string& text);
    // A file system of the given mkfs program in the byte range (made on a temporary file of
    // the range's size and copied in): "fat", "fat16", "fat32", "ntfs" or "ext4". Its boot
    // sector's hidden sectors are the range's first sector unless hidden is given.
    void MakeFileSystem(const std::string& kind, uint64_t offset, uint64_t length, uint32_t sectorSize = 512,
                        int64_t hidden = -1);
    // The files a system disk's conversion takes from the installed Windows (its UEFI and BIOS
    // boot managers, its SYSTEM hive and ntdll.dll), written into the NTFS at the byte range.
    void PutWindowsBootFiles(uint64_t offset, uint64_t length);
    // Fills the range with bytes that tell its position apart.
    void FillPattern(uint64_t offset, uint64_t length, uint8_t seed);

    std::vector<uint8_t> ReadBytes(uint64_t offset, size_t length) const;
    void WriteBytes(uint64_t offset, const std::vector<uint8_t>& bytes);
    std::string Sha256(uint64_t offset, uint64_t length, bool maskHiddenSectors = false) const;
    // The whole image's digest over its allocated ranges and its size, for unchanged checks.
    bool SameAsCopy(const std::string& copy) const;
    std::string CopyImage() const;

    // The device model over the disk table and its disk 0 (or disk `number` of the model
    // LoadDisk0 built last, which stays current).
    IManagerItem* LoadDisk0();
    IManagerItem* DiskOfModel(int number);

    std::string m_dir;
    std::string m_image;
    IDeviceManagerModule* m_module = nullptr;
};
