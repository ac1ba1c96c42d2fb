// The conversion with a source disk: the MBR disk takes the source GPT disk's identity and its
// partition table, as the source's model holds it; a source whose table does not fit the
// disk, or that has no GPT, is refused with the disk untouched.
#include <fcntl.h>
#include <unistd.h>

#include "CommonMbrGptConvert.h"
#include "DiskStyleConversion.h"
#include "ImageFixture.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
const char* const kSourceDiskGuid = "5EED0000-1111-4222-8333-444455556666";

}  // namespace

class SourceDisk : public ImageFixture {
protected:
    void SetUp() override {
        ImageFixture::SetUp();
        for (const char* tool : {"sfdisk", "sgdisk", "mkfs.fat", "mkntfs"}) ASSERT_TRUE(HaveTool(tool)) << tool;
    }

    // Disk 0: an MBR disk of two partitions. Disk 1: the source, a GPT disk with an EFI
    // system partition, a reserved partition, a hidden data partition and a Linux partition.
    void MakeDisks(uint64_t targetBytes) {
        MakeDisk(targetBytes);
        ASSERT_TRUE(Run({"sfdisk", "-q", m_image}, nullptr,
                        "label: dos\nstart=2048, size=65536, type=7\nstart=67584, size=40960, type=83\n"));
        m_source = AddDisk(1, 128 * kMiB);
        ASSERT_TRUE(Run({"sgdisk",   "-U", kSourceDiskGuid, "-n", "1:2048:+16M", "-t",    "1:ef00", "-n",
                         "2:0:+16M", "-t", "2:0c01",        "-n", "3:0:+40M",    "-t",    "3:0700", "-A",
                         "3:set:62", "-n", "4:151552:+20M", "-t", "4:8300",      m_source}));
        MakeFileSystem("ntfs", 2048 * 512, 32 * kMiB);
    }

    std::string m_source;
};

TEST_F(SourceDisk, TheDiskTakesTheSourcesIdentityAndTable) {
    ASSERT_NO_FATAL_FAILURE(MakeDisks(128 * kMiB));
    const std::string sha = Sha256(2048 * 512, 32 * kMiB);
    IManagerItem* disk = LoadDisk0();
    ASSERT_NE(disk, nullptr);
    ASSERT_EQ(ConvertDiskStyleWithSource(disk, DiskOfModel(1)), 0u);

    std::string verify;
    Run({"sgdisk", "-v", m_image}, &verify);
    EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
    const Table source = ReadTable(m_source);
    const Table after = ReadTable(m_image);
    EXPECT_EQ(after.label, "gpt");
    EXPECT_EQ(after.id, kSourceDiskGuid);
    ASSERT_EQ(after.partitions.size(), 4u);
    ASSERT_EQ(source.partitions.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(after.partitions[i].start, source.partitions[i].start);
        EXPECT_EQ(after.partitions[i].size, source.partitions[i].size);
        EXPECT_EQ(after.partitions[i].type, source.partitions[i].type);
        EXPECT_EQ(after.partitions[i].uuid, source.partitions[i].uuid);
        EXPECT_EQ(after.partitions[i].attrs, source.partitions[i].attrs);
    }
    EXPECT_EQ(ReadBytes(440, 4), [&] {
        std::vector<uint8_t> bytes(4);
        const int fd = ::open(m_source.c_str(), O_RDONLY);
        EXPECT_EQ(::pread(fd, bytes.data(), 4, 440), 4);
        ::close(fd);
        return bytes;
    }());
    // Only the table changed: the bytes the disk held stay.
    EXPECT_EQ(Sha256(2048 * 512, 32 * kMiB), sha);
}

TEST_F(SourceDisk, ASourceThatDoesNotFitOrHasNoGptIsRefused) {
    struct Case {
        const char* name;
        uint64_t targetBytes;
        bool mbrSource;
        uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {"the source's last partition lies beyond the disk's end", 80 * kMiB, false, 0x1001D, "does not fit"},
        {"the source has an MBR table", 128 * kMiB, true, 0x10017, "no GPT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(MakeDisks(c.targetBytes));
        if (c.mbrSource)
            ASSERT_TRUE(Run({"sfdisk", "-q", "--wipe", "always", m_source}, nullptr,
                            "label: dos\nstart=2048, size=20480, type=83\n"));
        const std::string copy = CopyImage();
        IManagerItem* disk = LoadDisk0();
        ASSERT_NE(disk, nullptr);
        CMbrGptConverter converter;
        ASSERT_EQ(converter.AttachWithSource(disk, DiskOfModel(1)), 1);
        EXPECT_EQ(converter.ConvertMbrToGpt(), c.code);
        EXPECT_NE(converter.GetRefusalText().find(c.text), std::string::npos) << converter.GetRefusalText();
        EXPECT_TRUE(SameAsCopy(copy));
    }
}
