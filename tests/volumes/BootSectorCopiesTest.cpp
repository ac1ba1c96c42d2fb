// Where a boot sector's copies lie, for the file systems that keep them: FAT32 names its backup;
// NTFS keeps one after the volume and one in the partition's last sector, which are the same
// sector when the volume fills its partition. Only sectors that are copies count.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "BootSectorCopies.h"

namespace {

using Sector = std::array<uint8_t, 512>;

void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

Sector Ntfs(uint64_t totalSectors) {
    Sector s{};
    s[0] = 0xEB, s[1] = 0x52, s[2] = 0x90;
    std::memcpy(&s[3], "NTFS    ", 8);
    Put16(&s[11], 512);
    s[13] = 8;
    for (int i = 0; i < 8; ++i) s[0x28 + i] = uint8_t(totalSectors >> (8 * i));
    s[510] = 0x55, s[511] = 0xAA;
    return s;
}

Sector Fat(bool fat32, uint16_t backupSector) {
    Sector s{};
    s[0] = 0xEB, s[1] = 0x58, s[2] = 0x90;
    std::memcpy(&s[3], "mkfs.fat", 8);
    Put16(&s[11], 512);
    s[13] = 1;
    Put16(&s[14], 32);  // reserved sectors
    s[16] = 2;
    if (fat32) {
        Put16(&s[0x32], backupSector);
        std::memcpy(&s[0x52], "FAT32   ", 8);
    } else {
        Put16(&s[0x16], 64);
        std::memcpy(&s[0x36], "FAT16   ", 8);
    }
    s[510] = 0x55, s[511] = 0xAA;
    return s;
}

TEST(BootSectorCopies, EachFileSystemsCopiesLieWhereItsCheckersLook) {
    constexpr uint64_t kPartition = 98304;  // sectors
    struct Case {
        const char* what;
        Sector boot;
        std::vector<uint64_t> copies;  // sectors from the partition's start
    };
    const Case cases[] = {
        {"NTFS filling its partition", Ntfs(kPartition - 1), {kPartition - 1}},
        {"NTFS 8 sectors short of it", Ntfs(kPartition - 9), {kPartition - 9, kPartition - 1}},
        {"NTFS claiming more than it", Ntfs(kPartition + 100), {kPartition - 1}},
        {"FAT32 with its backup at 6", Fat(true, 6), {6}},
        {"FAT32 without a backup", Fat(true, 0), {}},
        {"FAT32 naming a backup outside its reserved sectors", Fat(true, 40), {}},
        {"FAT16", Fat(false, 0), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint64_t> expected;
        for (uint64_t sector : c.copies) expected.push_back(sector * 512);
        EXPECT_EQ(bootsector::CopyOffsets(c.boot.data(), kPartition * 512), expected);
    }
}

TEST(BootSectorCopies, OnlyTheSameFileSystemsBootSectorIsACopy) {
    const Sector boot = Ntfs(1000);
    Sector copy = boot;
    bootsector::SetHiddenSectors(copy.data(), 2048);  // the field being changed may differ
    EXPECT_TRUE(bootsector::IsCopyOf(copy.data(), boot.data()));
    EXPECT_EQ(bootsector::HiddenSectors(copy.data()), 2048u);
    Sector other = Ntfs(2000);  // another volume's
    EXPECT_FALSE(bootsector::IsCopyOf(other.data(), boot.data()));
    Sector data{};
    EXPECT_FALSE(bootsector::IsCopyOf(data.data(), boot.data()));
    Sector exfat = boot;
    std::memcpy(&exfat[3], "EXFAT   ", 8);
    std::memset(&exfat[11], 0, 53);
    EXPECT_EQ(bootsector::KindOf(exfat.data()), bootsector::Kind::None);
    EXPECT_TRUE(bootsector::CopyOffsets(exfat.data(), 1 << 20).empty());
}

}  // namespace
