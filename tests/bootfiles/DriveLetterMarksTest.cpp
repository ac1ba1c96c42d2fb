// Which partitions Convert to GPT marks as having no drive letter (GPT attribute 63, which keeps
// Windows from giving the volume one): only those known to have none, because the installed
// Windows' MountedDevices names the volume without a letter or the sidecar says "Letter=-". A
// partition whose letter is merely not known (an image no Windows has seen) stays unmarked.
// Read from outside with sgdisk.
#include <gtest/gtest.h>

#include <cstring>

#include <DiskStyleConversion.h>

#include "BootFixture.h"

using namespace bootfixture;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
const char* const kWindowsGuid = "eeeeeeee-0000-4000-8000-000000000001";

std::vector<uint8_t> MbrForm(uint32_t signature, uint64_t offset) {
    std::vector<uint8_t> v(12);
    std::memcpy(v.data(), &signature, 4);
    std::memcpy(v.data() + 4, &offset, 8);
    return v;
}

}  // namespace

class DriveLetterMarks : public BootFixture {};

TEST_F(DriveLetterMarks, OnlyAPartitionKnownToHaveNoLetterIsMarkedSo) {
    // Disk 0: a data disk of four FAT partitions; disk 1: the installed Windows, whose
    // MountedDevices names the first with E:, the second by its volume name alone.
    const uint32_t signature = 0x0D15C0DE;
    struct Case {
        const char* name;
        uint64_t offset;
        const char* attributes;  // sgdisk's "Attribute flags"
    };
    const Case cases[] = {
        {"lettered E: by Windows", 1 * kMiB, "0000000000000000"},
        {"seen by Windows, given no letter", 9 * kMiB, "8000000000000000"},
        {"no letter by its sidecar", 17 * kMiB, "8000000000000000"},
        {"never seen, no letter known", 25 * kMiB, "0000000000000000"},
    };
    const std::string image = MakeDisk(0, 40 * kMiB,
                                       "label: dos\nlabel-id: 0x0D15C0DE\nstart=2048, size=16384, type=c\n"
                                       "start=18432, size=16384, type=c\nstart=34816, size=16384, type=c\n"
                                       "start=51200, size=16384, type=c\n",
                                       "[Volume@17825792]\nLetter=-\n");
    for (const Case& c : cases) MakeFileSystem(image, "fat", c.offset, 8 * kMiB);
    const std::string system = MakeDisk(1, 48 * kMiB, "label: dos\nlabel-id: 0x0BADBEEF\nstart=2048, type=7\n",
                                        std::string("[Volume@1048576]\nGuid={") + kWindowsGuid + "}\n");
    MakeFileSystem(system, "ntfs", 1 * kMiB, 46 * kMiB);
    MakeWindowsTree(VolumeFolder(kWindowsGuid), 10, 0,
                    "[ROOT\\Microsoft\\Windows NT\\CurrentVersion]\r\n\"ProductName\"=\"Windows 10 Pro\"\r\n",
                    "[ROOT\\MountedDevices]\r\n\"\\\\DosDevices\\\\E:\"=" + RegHex(MbrForm(signature, 1 * kMiB)) +
                        "\r\n\"\\\\??\\\\Volume{eeeeeeee-0000-4000-8000-0000000000f2}\"=" +
                        RegHex(MbrForm(signature, 9 * kMiB)) + "\r\n");
    PushVolumes();

    IManagerItem* disk = LoadDisk(0);
    ASSERT_NE(disk, nullptr);
    ASSERT_EQ(ConvertDiskStyle(disk), 0u) << GetLastConversionRefusalText();
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        std::string out;
        ASSERT_TRUE(bootfixture::Run({"sgdisk", "-i", std::to_string(i + 1), image}, &out));
        EXPECT_NE(out.find("First sector: " + std::to_string(c.offset / 512)), std::string::npos) << out;
        EXPECT_NE(out.find(std::string("Attribute flags: ") + c.attributes), std::string::npos) << out;
    }
}
