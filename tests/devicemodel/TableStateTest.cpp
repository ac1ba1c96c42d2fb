// What the model says about a partition table it had to read around: a corrupt primary GPT,
// a disk grown past its GPT's backup header, a table that cannot be read at all. Images come
// from sgdisk; reading them never changes a byte.
#include <gtest/gtest.h>

#include <fstream>

#include "Fixture.h"

using namespace dmtest;

namespace {

// Builds a fresh 32 MiB image with two partitions for each case, lets the case's callback damage
// it and saves the resulting bytes. Only then is a single model built over all the images, so a
// case, its disk and its saved bytes share one index, and Disks() must keep that order. The checks
// read each disk's state from the model and from a clone, then compare the image with its saved
// bytes.
constexpr int64_t kMiB = 1024 * 1024;

std::string Bytes(const std::string& path) {
    // Opening at the end makes tellg give the size. The file must exist, since a failed open gives
    // -1 here.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(size_t(in.tellg()), '\0');
    in.seekg(0);
    in.read(&bytes[0], std::streamsize(bytes.size()));
    return bytes;
}

void Patch(const std::string& path, int64_t offset, const std::string& bytes) {
    // Asking for in as well as out keeps the image's contents; out alone would truncate it.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

TEST(TableState, DisksReadAroundTheirTableSayHowAndStayUntouched) {
    TempDir dir;
    struct Case {
        const char* name;
        unsigned sectorSize;  // 0: an MBR made by sfdisk
        void (*damage)(const std::string& image, unsigned sectorSize);
        unsigned state;
        size_t partitions;
        bool unsupported;
    };
    // Checksums are left stale by the GPT patches, which is what makes those structures corrupt.
    // The MBR patch sets the second entry's start to 0x1000, sector 4096, inside the first
    // partition (4 MiB from sector 2048); its explicit length of 4 keeps the zero bytes, which
    // would otherwise end the string.
    const Case cases[] = {
        {"sound GPT", 512, [](const std::string&, unsigned) {}, devmodel::kTableSound, 2, false},
        {"primary GPT header corrupt", 512,
         [](const std::string& image, unsigned ss) { Patch(image, ss + 24, "\x07"); }, devmodel::kTableFromBackupGpt, 2,
         false},
        {"primary GPT array corrupt, 4096-byte sectors", 4096,
         [](const std::string& image, unsigned ss) { Patch(image, 2 * ss + 40, "\x55"); },
         devmodel::kTableFromBackupGpt, 2, false},
        {"disk grown by 32 MiB", 512,
         [](const std::string& image, unsigned) { ASSERT_EQ(truncate(image.c_str(), 64 * kMiB), 0); },
         devmodel::kTableDiskGrown, 2, false},
        {"MBR entries overlap", 0,
         [](const std::string& image, unsigned) { Patch(image, 446 + 16 + 8, std::string("\x00\x10\x00\x00", 4)); },
         devmodel::kTableDamaged, 0, true},
        {"both GPT headers corrupt", 512,
         [](const std::string& image, unsigned ss) {
             Patch(image, ss + 24, "\x07");
             // The backup header fills the last sector, so this lands 24 bytes into it, at
             // 33553944.
             Patch(image, 32 * kMiB - ss + 24, "\x07");
         },
         devmodel::kTableDamaged, 0, true},
    };
    std::vector<DiskSpec> disks;
    std::vector<std::string> before;
    for (const Case& c : cases) {
        const std::string image = dir.File(std::to_string(disks.size()) + ".img");
        MakeSparseFile(image, 32 * kMiB);
        if (c.sectorSize == 0) {
            ASSERT_EQ(RunTool({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", image}, nullptr,
                              "label: dos\nsize=4M\nsize=4M\n"),
                      0);
        } else if (c.sectorSize == 512) {
            ASSERT_EQ(RunTool({"sgdisk", "-n", "1:0:+4M", "-n", "2:0:+4M", image}), 0) << c.name;
        } else {  // sgdisk and sfdisk take a file's sectors as 512 bytes; fdisk is told the size
            // Sectors 256 to 1279 are 1024 of 4096 bytes, so 4 MiB starting at 1 MiB, like the
            // other cases.
            ASSERT_EQ(RunTool({"fdisk", "-b", "4096", image}, nullptr, "g\nn\n1\n256\n1279\nn\n2\n1280\n2303\nw\n"), 0);
        }
        c.damage(image, c.sectorSize);
        disks.push_back({image, c.sectorSize ? c.sectorSize : 512, ""});
        // Taken after the damage, so a model that repaired the table would show up as a
        // difference.
        before.push_back(Bytes(image));
    }
    UseDiskTable(dir.Path(), disks);
    CMomPtr<IManager> model(DeviceManagerModule()->CreateDeviceManager(0));
    ASSERT_NE(model.Get(), nullptr);
    CMomPtr<IManager> plan(model->Clone());
    for (size_t i = 0; i < disks.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        IManagerItem* disk = Disks(model.Get())[i];
        ASSERT_NE(As<IDiskTableState>(disk), nullptr);
        EXPECT_EQ(As<IDiskTableState>(disk)->GetTableState(), cases[i].state);
        EXPECT_EQ(As<IDiskTableState>(Disks(plan.Get())[i])->GetTableState(), cases[i].state) << "clone";
        EXPECT_EQ(As<IDiskEntry>(disk)->IsUnsupported(), cases[i].unsupported);
        EXPECT_EQ(Allocated(disk).size(), cases[i].partitions);
        // Compared as a bool so that a failure does not print whole images.
        EXPECT_TRUE(Bytes(disks[i].image) == before[i]) << "reading the disk changed it";
    }
}

}  // namespace
