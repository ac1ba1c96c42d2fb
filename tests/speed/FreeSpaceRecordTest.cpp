// A copy of files into a file system records what it overwrites, except in the blocks the file
// system left free: there the old bytes are neither read nor kept (the write record beside the
// disk then holds the file system's changed metadata, not a second copy of the files), and
// putting the change back restores the file system whole. The free space is filled with a
// pattern first, as on any disk that was used, so that a saved free block would show.
#include "../inplace/InPlaceFixture.h"
#include "DeviceItems.h"
#include "UnusedSpace.h"
#include "writer/range/CProtectedRange.h"

using namespace inplacetest;

namespace {

class FreeSpaceRecord : public InPlaceFixture {};

TEST_F(FreeSpaceRecord, FreeBlocksAreWrittenWithoutSavingThem) {
    struct Case {
        const char* kind;
        int code;
    };
    const Case cases[] = {{"ext4", devmodel::kFsExt4}, {"fat16", devmodel::kFsFat16}};
    constexpr uint64_t kLength = 24 * kMiB;
    int disk = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string image =
            MakeDisk(disk, 32 * kMiB, "label: dos\nstart=2048, size=" + std::to_string(kLength / 512) + ", type=7\n");
        FillPattern(image, kMiB, kLength, uint8_t(9 + disk));
        if (std::string(c.kind) == "ext4")  // without discarding the pattern under the free blocks
            ASSERT_TRUE(Run({"mkfs.ext4", "-q", "-F", "-E", "offset=" + std::to_string(kMiB) + ",nodiscard", image,
                             std::to_string(kLength / 1024) + "k"}));
        else
            MakeFileSystem(image, c.kind, kMiB, kLength);
        const std::string boot = Sha256(image, kMiB, 4096);
        inplace::PartitionRange at;
        ASSERT_TRUE(inplace::MakePartitionRange(disk, 2048, kLength / 512, &at));
        inplace::CProtectedRange range;
        ASSERT_TRUE(range.Open(at, "Merge"));
        ASSERT_TRUE(copyfiles::MarkFreeSpaceUnused(range, c.code, kLength));
        // The boot block (in use) and the file system's last MiB but one (free in a fresh one).
        const std::vector<uint8_t> fresh(kMiB + 4096, 0x5A);
        const uint64_t freeAt = kLength - 2 * kMiB;
        ASSERT_TRUE(range.WriteBatch({{0, fresh.data(), 4096}, {freeAt, fresh.data(), kMiB}}));
        // The boot block's old bytes (its first sector saved once more on its own), none of the free MiB's.
        EXPECT_LE(range.SavedBytes(), 4096u + 512u);
        EXPECT_GE(range.SavedBytes(), 4096u);
        EXPECT_EQ(ReadBytes(image, kMiB + freeAt, kMiB), std::vector<uint8_t>(kMiB, 0x5A));
        ASSERT_TRUE(range.RollBack());
        EXPECT_EQ(Sha256(image, kMiB, 4096), boot);
        std::string report;
        EXPECT_TRUE(CheckFileSystem(image, std::string(c.kind) == "ext4" ? "ext4" : "vfat", kMiB, kLength, &report))
            << report;
        ++disk;
    }
}

}  // namespace
