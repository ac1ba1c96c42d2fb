// Disk images for the in-place tests: a temporary disks folder with its disk table, images
// partitioned by sfdisk or sgdisk, file systems made by the real tools at a partition's offset,
// and the checks the field's own tools make: blkid -p at an offset, fsck.fat -n and ntfsfix -n on
// the partition's bytes, e2fsck -f -n on image?offset=N, digests of byte ranges, allocated blocks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "../support/MissingTool.h"

namespace inplacetest {

constexpr uint64_t kMiB = 1ull << 20;

class InPlaceFixture : public ::testing::Test {
public:
    // Runs a program with an argument list (no shell); its standard output in *out; true on exit 0.
    static bool Run(const std::vector<std::string>& argv, std::string* out = nullptr, const std::string& input = "");
    static bool HaveTools(std::initializer_list<const char*> names, std::string* missing);

    void SetUp() override;
    void TearDown() override;

    // Disk `number` of the disk table: a sparse image of `bytes` partitioned by an sfdisk script
    // (empty: no table); its path.
    std::string MakeDisk(int number, uint64_t bytes, const std::string& sfdiskScript, uint32_t sectorSize = 512);
    // Makes a file system of kind "fat16", "fat32", "ntfs" or "ext4" with the label at a byte
    // range of the image, with the tool itself (NTFS through a temporary file).
    void MakeFileSystem(const std::string& image, const std::string& kind, uint64_t offset, uint64_t length,
                        const std::string& label = "", uint32_t sectorSize = 512);
    void FillPattern(const std::string& image, uint64_t offset, uint64_t length, uint8_t seed);

    // blkid -p at the offset: TYPE, LABEL, UUID, VERSION ...
    static std::map<std::string, std::string> Probe(const std::string& image, uint64_t offset);
    // The file system's own check, read-only, on the partition's bytes; true when clean.
    bool CheckFileSystem(const std::string& image, const std::string& type, uint64_t offset, uint64_t length,
                         std::string* report = nullptr);
    static std::string Sha256(const std::string& image, uint64_t offset, uint64_t length);
    // Bytes the image takes on the disk (st_blocks x 512).
    static uint64_t Allocated(const std::string& image);
    static std::vector<uint8_t> ReadBytes(const std::string& image, uint64_t offset, size_t length);

    std::string m_dir;
    std::string m_disks;
};

}  // namespace inplacetest
