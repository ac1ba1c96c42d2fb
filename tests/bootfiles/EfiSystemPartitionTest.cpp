// Which partition becomes the EFI system partition when a BIOS Windows disk is converted to GPT:
// Setup's NTFS "System Reserved" partition is formatted FAT32 where it lies (its Recovery folder
// copied back), one that holds a person's files is refused naming them, free space before
// Windows becomes a new one (the way back from a conversion to MBR), no room there is refused
// with the move that makes it, and an empty FAT partition there is taken as it is. Results are
// read from outside: sgdisk for the table, blkid and mtools for the file system, fsck.fat.
#include <gtest/gtest.h>

#include <unistd.h>

#include <CommonMbrGptConvertCodes.h>
#include <DiskStyleConversion.h>
#include <platform/DiskTable.h>

#include "BootFixture.h"

using namespace bootfixture;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
const char* const kEfiSystemType = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::string Sha256(const std::string& path) {
    std::string out;
    if (!bootfixture::Run({"sha256sum", path}, &out) || out.size() < 64) return "";
    return out.substr(0, 64);
}

}  // namespace

class EfiSystemPartition : public BootFixture {
protected:
    // sgdisk's line for a partition field ("Partition GUID code", "First sector", ...).
    std::string Field(const std::string& image, int number, const std::string& name) {
        std::string out;
        if (!bootfixture::Run({"sgdisk", "-i", std::to_string(number), image}, &out)) return "";
        const size_t at = out.find(name + ": ");
        if (at == std::string::npos) return "";
        const size_t from = at + name.size() + 2;
        return out.substr(from, out.find_first_of(" \n", from) - from);
    }

    // The file system blkid finds at the byte offset of the image.
    std::string FileSystemAt(const std::string& image, uint64_t offset) {
        std::string out;
        bootfixture::Run({"blkid", "-p", "-o", "value", "-s", "TYPE", "-O", std::to_string(offset), image}, &out);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    // The file at path of the FAT file system at offset ("(absent)" when mtype finds none).
    std::vector<uint8_t> FatFile(const std::string& image, uint64_t offset, const std::string& path) {
        std::string out;
        if (!bootfixture::Run(
                {"env", "MTOOLS_SKIP_CHECK=1", "mtype", "-i", image + "@@" + std::to_string(offset), "::" + path},
                &out))
            return Bytes("(absent)");
        return Bytes(out);
    }

    void ExpectFatClean(const std::string& image, uint64_t offset, uint64_t length) {
        const std::string copy = m_dir + "/check.img";
        ASSERT_TRUE(
            bootfixture::Run({"dd", "if=" + image, "of=" + copy, "bs=1M", "iflag=skip_bytes,count_bytes", "conv=sparse",
                              "skip=" + std::to_string(offset), "count=" + std::to_string(length), "status=none"}));
        std::string out;
        EXPECT_TRUE(bootfixture::Run({"fsck.fat", "-n", copy}, &out)) << out;
        EXPECT_EQ(out.find("differences"), std::string::npos) << out;
        ::unlink(copy.c_str());
    }

    // The conversion's own temporaries on the EFI system partition at offset (the store's
    // unpatched copy, a store written beside itself): none once it is done. Listed by mdir.
    void ExpectNoTemporaries(const std::string& image, uint64_t offset) {
        std::string tree;
        ASSERT_TRUE(bootfixture::Run(
            {"env", "MTOOLS_SKIP_CHECK=1", "mdir", "-/", "-b", "-i", image + "@@" + std::to_string(offset), "::/"},
            &tree));
        std::string lower = tree;
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        ASSERT_NE(lower.find("/efi/microsoft/boot/bcd"), std::string::npos) << tree;
        for (const char* temporary : {"tempbcd", ".dwnew", "tmp"})
            EXPECT_EQ(lower.find(temporary), std::string::npos) << temporary << " in\n" << tree;
    }

    // The conversion's own leftovers beside the image: none once it is done or refused.
    void ExpectNothingBeside(const std::string& image) {
        for (const char* suffix : {".convert-undo", ".write-undo", ".to-esp"})
            EXPECT_FALSE(Exists(image + suffix)) << suffix;
    }

    const std::vector<uint8_t> m_bootManager = Bytes("the UEFI boot manager of the installed Windows");
};

TEST_F(EfiSystemPartition, SetupsNtfsSystemReservedIsFormattedFat32AndKeepsItsRecoveryFolder) {
    const WindowsDisk d = MakeSetupBiosDisk(100, true, m_bootManager);
    const std::vector<uint8_t> winre = ReadFile(d.systemFolder + "/Recovery/WindowsRE/Winre.wim");
    PushVolumes();

    DiskStylePlan plan;
    IManagerItem* disk = LoadDisk(0);
    ASSERT_NE(disk, nullptr);
    ASSERT_EQ(PlanDiskStyleConversion(disk, &plan), 0u) << GetLastConversionRefusalText();
    ASSERT_FALSE(plan.partitions.empty());
    const DiskStylePlanPartition& esp = plan.partitions.front();
    EXPECT_TRUE(esp.efiSystem && esp.formatted && !esp.created);
    EXPECT_EQ(esp.formerFileSystem, devmodel::kFsNtfs);
    EXPECT_EQ(esp.copiedBack, std::vector<std::string>{"Recovery"});

    ASSERT_EQ(ConvertDiskStyle(disk), 0u) << GetLastConversionRefusalText();
    // The same place, now the EFI system partition, holding FAT32 with the UEFI boot files and
    // store beside the Recovery folder it held; C: as it was.
    EXPECT_EQ(Field(d.image, 1, "Partition GUID code"), kEfiSystemType);
    EXPECT_EQ(Field(d.image, 1, "First sector"), "2048");
    EXPECT_EQ(FileSystemAt(d.image, d.systemOffset), "vfat");
    EXPECT_EQ(FatFile(d.image, d.systemOffset, "/EFI/Boot/bootx64.efi"), m_bootManager);
    EXPECT_EQ(FatFile(d.image, d.systemOffset, "/EFI/Microsoft/Boot/BCD").size() >= 4 &&
                  FatFile(d.image, d.systemOffset, "/EFI/Microsoft/Boot/BCD")[0] == 'r',
              true);
    EXPECT_EQ(FatFile(d.image, d.systemOffset, "/Recovery/WindowsRE/Winre.wim"), winre);
    EXPECT_EQ(FatFile(d.image, d.systemOffset, "/Recovery/WindowsRE/ReAgent.xml"),
              Bytes("<WindowsRE version=\"2.0\"/>"));
    EXPECT_EQ(FatFile(d.image, d.systemOffset, "/bootmgr"), Bytes("(absent)"));
    EXPECT_EQ(FileSystemAt(d.image, d.windowsOffset), "ntfs");
    ExpectNoTemporaries(d.image, d.systemOffset);
    ExpectFatClean(d.image, d.systemOffset, d.systemBytes);
    std::string verify;
    EXPECT_TRUE(bootfixture::Run({"sgdisk", "-v", d.image}, &verify)) << verify;
    EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
    ExpectNothingBeside(d.image);

    // Back to MBR, the EFI system partition is left out: the plan tells Windows' boot files,
    // which the BIOS ones written to C: replace, from the Recovery folder, lost with it.
    disk = LoadDisk(0);
    ASSERT_EQ(PlanDiskStyleConversion(disk, &plan), 0u) << GetLastConversionRefusalText();
    ASSERT_EQ(plan.dropped.size(), 1u);
    const DiskStylePlanDropped& dropped = plan.dropped.front();
    EXPECT_TRUE(dropped.holdsReplacedBootFiles);
    ASSERT_EQ(dropped.lost.size(), 1u);
    EXPECT_EQ(dropped.lost[0].name, "Recovery");
    EXPECT_TRUE(dropped.lost[0].folder);
    EXPECT_EQ(dropped.lost[0].bytes, winre.size() + std::string("<WindowsRE version=\"2.0\"/>").size());
    EXPECT_EQ(dropped.unlistedCount, 0u);
}

TEST_F(EfiSystemPartition, ASystemReservedPartitionHoldingAPersonsFilesIsNeverFormatted) {
    struct Case {
        const char* name;
        const char* file;   // planted on the system partition, from its root
        const char* named;  // in the refusal
    };
    const Case cases[] = {
        {"a file in the root", "/notes.txt", "\\notes.txt"},
        {"a folder of photos", "/Photos/2024/beach.jpg", "\\Photos"},
        {"a file in the Boot folder that Windows does not keep", "/Boot/photo.jpg", "\\Boot\\photo.jpg"},
        {"a language folder of the boot manager's texts that Windows does not keep", "/Boot/xx-XX/notes.txt",
         "\\Boot\\xx-XX\\notes.txt"},
        {"a Boot folder whose store is no Windows store", nullptr, "\\Boot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowsDisk d = MakeSetupBiosDisk(40, false, m_bootManager);
        if (c.file) {
            const std::string path = d.systemFolder + c.file;
            MakeDirs(path.substr(0, path.rfind('/')));
            WriteText(path, "a person's file");
        } else {
            // Nothing tells the Boot folder is Windows': its store is no registry hive.
            WriteText(d.systemFolder + "/Boot/BCD", "a person's file");
        }
        PushVolumes();
        const std::string sha = Sha256(d.image);
        IManagerItem* disk = LoadDisk(0);
        ASSERT_NE(disk, nullptr);
        EXPECT_NE(ConvertDiskStyle(disk), 0u);
        const std::string why = GetLastConversionRefusalText();
        EXPECT_NE(why.find(c.named), std::string::npos) << why;
        EXPECT_EQ(Sha256(d.image), sha) << "not a byte of the image changed";
        ExpectNothingBeside(d.image);
        bootfixture::Run({"rm", "-rf", m_dir + "/volumes", d.image + ".ini"});
        ::unlink((m_disks + "/disks.ini").c_str());
        MakeDirs(m_dir + "/volumes");
    }
}

TEST_F(EfiSystemPartition, TheWayBackMakesANewEfiSystemPartitionInTheFreeSpaceBeforeWindows) {
    // A UEFI Windows disk converted to MBR loses its EFI system and reserved partitions, leaving
    // 116 MiB free before C:; converted to GPT again, that space becomes its EFI system partition.
    const WindowsDisk d = MakeSetupUefiDisk(m_bootManager);
    PushVolumes();
    IManagerItem* disk = LoadDisk(0);
    ASSERT_NE(disk, nullptr);
    ASSERT_EQ(ConvertDiskStyle(disk), 0u) << GetLastConversionRefusalText();
    std::string dump;
    bootfixture::Run({"sfdisk", "-d", d.image}, &dump);
    ASSERT_NE(dump.find("label: dos"), std::string::npos) << dump;

    disk = LoadDisk(0);
    DiskStylePlan plan;
    ASSERT_EQ(PlanDiskStyleConversion(disk, &plan), 0u) << GetLastConversionRefusalText();
    ASSERT_EQ(plan.partitions.size(), 2u);
    EXPECT_TRUE(plan.partitions[0].efiSystem && plan.partitions[0].created);
    EXPECT_EQ(plan.partitions[0].start, int64_t(1 * kMiB));
    EXPECT_EQ(plan.partitions[0].length, int64_t(116 * kMiB));

    ASSERT_EQ(ConvertDiskStyle(disk), 0u) << GetLastConversionRefusalText();
    EXPECT_EQ(Field(d.image, 1, "Partition GUID code"), kEfiSystemType);
    EXPECT_EQ(Field(d.image, 1, "First sector"), "2048");
    EXPECT_EQ(Field(d.image, 2, "First sector"), std::to_string(d.windowsOffset / 512));
    EXPECT_EQ(FileSystemAt(d.image, 1 * kMiB), "vfat");
    EXPECT_EQ(FatFile(d.image, 1 * kMiB, "/EFI/Boot/bootx64.efi"), m_bootManager);
    ExpectNoTemporaries(d.image, 1 * kMiB);
    ExpectFatClean(d.image, 1 * kMiB, 116 * kMiB);
    std::string verify;
    EXPECT_TRUE(bootfixture::Run({"sgdisk", "-v", d.image}, &verify)) << verify;
    EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
    ExpectNothingBeside(d.image);
}

TEST_F(EfiSystemPartition, WithNoRoomBeforeWindowsTheRefusalNamesTheMoveThatMakesIt) {
    // C: first on the disk, holding the BIOS boot manager itself (Setup without a system
    // partition): nothing before it can become the EFI system partition.
    const uint32_t signature = 0x1234ABCD;
    const std::string image = MakeDisk(0, 100 * kMiB,
                                       "label: dos\nlabel-id: 0x1234ABCD\nstart=2048, size=163840, "
                                       "type=7, bootable\n",
                                       "[Volume@1048576]\nGuid={cccccccc-0000-4000-8000-000000000002}\n");
    MakeFileSystem(image, "ntfs", 1 * kMiB, 80 * kMiB);
    const std::string windows = VolumeFolder("cccccccc-0000-4000-8000-000000000002");
    std::vector<uint8_t> form(12);
    std::memcpy(form.data(), &signature, 4);
    const uint64_t offset = 1 * kMiB;
    std::memcpy(form.data() + 4, &offset, 8);
    MakeWindowsTree(windows, 10, 0,
                    "[ROOT\\Microsoft\\Windows NT\\CurrentVersion]\r\n\"ProductName\"=\"Windows 10 Pro\"\r\n",
                    "[ROOT\\MountedDevices]\r\n\"\\\\DosDevices\\\\C:\"=" + RegHex(form) + "\r\n");
    MakeDirs(windows + "/Boot");
    WriteText(windows + "/bootmgr", "the BIOS boot manager");
    WriteFile(windows + "/Boot/BCD", ReadFile(TemplatePath("bios_win10")));
    PushVolumes();
    const std::string sha = Sha256(image);
    IManagerItem* disk = LoadDisk(0);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(ConvertDiskStyle(disk), uint32_t(CONVERT_ERR_LOCATE_PARTITIONS));
    const std::string why = GetLastConversionRefusalText();
    EXPECT_NE(why.find("Move the Windows partition"), std::string::npos) << why;
    EXPECT_NE(why.find("right by at least 100 MiB"), std::string::npos) << why;
    EXPECT_EQ(Sha256(image), sha);
    ExpectNothingBeside(image);
}

TEST_F(EfiSystemPartition, AnEmptyFatPartitionBeforeWindowsIsTakenAsItIs) {
    // The BIOS boot manager on C:, and before C: an empty FAT32 partition a person made for the
    // conversion: not the system partition, but holding nothing, it becomes the EFI system one.
    const uint32_t signature = 0x1234ABCD;
    const std::string image =
        MakeDisk(0, 160 * kMiB,
                 "label: dos\nlabel-id: 0x1234ABCD\nstart=2048, size=131072, type=c\nstart=133120, size=163840, "
                 "type=7, bootable\n",
                 "[Volume@1048576]\nGuid={cccccccc-0000-4000-8000-000000000001}\n[Volume@68157440]\n"
                 "Guid={cccccccc-0000-4000-8000-000000000002}\n");
    MakeFileSystem(image, "fat", 1 * kMiB, 64 * kMiB);
    MakeFileSystem(image, "ntfs", 65 * kMiB, 80 * kMiB);
    const std::string windows = VolumeFolder("cccccccc-0000-4000-8000-000000000002");
    std::vector<uint8_t> form(12);
    std::memcpy(form.data(), &signature, 4);
    const uint64_t offset = 65 * kMiB;
    std::memcpy(form.data() + 4, &offset, 8);
    MakeWindowsTree(windows, 10, 0,
                    "[ROOT\\Microsoft\\Windows NT\\CurrentVersion]\r\n\"ProductName\"=\"Windows 10 Pro\"\r\n",
                    "[ROOT\\MountedDevices]\r\n\"\\\\DosDevices\\\\C:\"=" + RegHex(form) + "\r\n");
    WriteFile(windows + "/Windows/Boot/EFI/bootmgfw.efi", m_bootManager);
    MakeDirs(windows + "/Boot");
    WriteText(windows + "/bootmgr", "the BIOS boot manager");
    WriteFile(windows + "/Boot/BCD", ReadFile(TemplatePath("bios_win10")));
    PushVolumes();
    IManagerItem* disk = LoadDisk(0);
    ASSERT_NE(disk, nullptr);
    ASSERT_EQ(ConvertDiskStyle(disk), 0u) << GetLastConversionRefusalText();
    EXPECT_EQ(Field(image, 1, "Partition GUID code"), kEfiSystemType);
    EXPECT_EQ(FatFile(image, 1 * kMiB, "/EFI/Boot/bootx64.efi"), m_bootManager);
    ExpectNoTemporaries(image, 1 * kMiB);
    ExpectFatClean(image, 1 * kMiB, 64 * kMiB);
    ExpectNothingBeside(image);
}
