// What makes a disk one that starts Windows, to a conversion: the files themselves (a boot
// manager, a boot store, an installation's registry), never a folder's name. Data disks holding
// folders called Windows, Boot or EFI\Microsoft\Boot, or a lone file by a boot manager's name,
// convert both ways; a boot manager beside a store that cannot serve, and a disk whose readable
// boot store starts a Windows on the disk that cannot be read (the demo system disk's layout
// too), are refused in words, the image unchanged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <CommonMbrGptConvertCodes.h>
#include <DiskStyleConversion.h>
#include <platform/DiskTable.h>

#include "BootFixture.h"
#include "NtfsPlant.h"

using namespace bootfixture;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
const char* const kFirstGuid = "dddddddd-0000-4000-8000-000000000001";
const char* const kSecondGuid = "dddddddd-0000-4000-8000-000000000002";

std::string Sha256(const std::string& path) {
    std::string out;
    if (!bootfixture::Run({"sha256sum", path}, &out) || out.size() < 64) return "";
    return out.substr(0, 64);
}

// A SHA-256 of a sparse image's size and of each of its data extents with its offset: equal
// values mean equal bytes, without reading gigabytes of holes.
std::string DataSha256(const std::string& image) {
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    struct stat info = {};
    ::fstat(fd, &info);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArray::number(qlonglong(info.st_size)));
    std::vector<char> block(1 << 20);
    for (off_t at = 0; at < info.st_size;) {
        const off_t data = ::lseek(fd, at, SEEK_DATA);
        if (data < 0) break;
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        hash.addData(QByteArray::number(qlonglong(data)));
        for (off_t pos = data; pos < hole;) {
            const ssize_t got =
                ::pread(fd, block.data(), size_t(std::min<off_t>(hole - pos, off_t(block.size()))), pos);
            if (got <= 0) {
                ::close(fd);
                return "";
            }
            hash.addData(block.data(), int(got));
            pos += got;
        }
        at = hole;
    }
    ::close(fd);
    return hash.result().toHex().toStdString();
}

// The 88-byte partition-device record of a boot store's device elements, in MBR form.
std::vector<uint8_t> MbrDevice(uint32_t signature, uint64_t offset) {
    std::vector<uint8_t> record(88, 0);
    record[0x10] = 6;     // a partition
    record[0x18] = 0x48;  // the rest's length
    std::memcpy(&record[0x20], &offset, 8);
    record[0x34] = 1;  // MBR
    std::memcpy(&record[0x38], &signature, 4);
    return record;
}

}  // namespace

class WindowsStartData : public BootFixture {
protected:
    void Clear(const std::string& image) {
        bootfixture::Run(
            {"rm", "-rf", m_dir + "/volumes", image + ".ini", image + ".convert-undo", image + ".write-undo"});
        ::unlink((m_disks + "/disks.ini").c_str());
        MakeDirs(m_dir + "/volumes");
    }

    // mtype's bytes of a file of the FAT file system at offset; empty when it fails.
    std::string FatText(const std::string& image, uint64_t offset, const std::string& path) {
        std::string out;
        bootfixture::Run(
            {"env", "MTOOLS_SKIP_CHECK=1", "mtype", "-i", image + "@@" + std::to_string(offset), "::" + path}, &out);
        return out;
    }
};

TEST_F(WindowsStartData, DataDisksWithWindowsLikeFolderNamesConvertBothWays) {
    struct Case {
        const char* name;
        bool gpt;                        // else MBR
        bool efiSystem;                  // the first partition is a GPT EFI system partition
        std::vector<const char*> files;  // on the first partition, from its root
    };
    const Case cases[] = {
        {"a stick with a boot loader's configuration", false, false, {"/boot/grub/grub.cfg"}},
        {"a stick with a photo in a Boot folder", false, false, {"/Boot/photo.txt"}},
        {"a stick with notes in a Windows folder", false, false, {"/Windows/notes.txt"}},
        {"a stick with Windows' folder names, empty", false, false, {"/Windows/System32/", "/EFI/Microsoft/Boot/"}},
        {"a GPT data disk whose EFI partition holds empty folders", true, true, {"/EFI/Microsoft/Boot/", "/EFI/Boot/"}},
        {"a GPT data disk with a Boot folder", true, false, {"/Boot/photo.txt", "/boot/grub/grub.cfg"}},
        // Files by a boot manager's or store's name that start nothing: a boot manager with no
        // store beside it, and a "store" that is no registry hive with no boot manager.
        {"a stick with a person's note named bootmgr", false, false, {"/bootmgr"}},
        {"a stick with a person's file named as a boot store", false, false, {"/Boot/BCD"}},
        {"a GPT data disk with a file named as the UEFI boot manager",
         true,
         false,
         {"/EFI/Microsoft/Boot/bootmgfw.efi"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string script =
            c.gpt
                ? std::string("label: gpt\nstart=2048, size=81920, type=") +
                      (c.efiSystem ? "C12A7328-F81F-11D2-BA4B-00A0C93EC93B" : "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7") +
                      ", uuid=" + kFirstGuid + "\nstart=83968, size=40960, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n"
                : "label: dos\nlabel-id: 0x55AA55AA\nstart=2048, size=81920, type=c\nstart=83968, size=40960, "
                  "type=c\n";
        const std::string image =
            MakeDisk(0, 64 * kMiB, script, std::string("[Volume@1048576]\nGuid={") + kFirstGuid + "}\n");
        MakeFileSystem(image, "fat", 1 * kMiB, 40 * kMiB);
        MakeFileSystem(image, "fat", 41 * kMiB, 20 * kMiB);
        const std::string root = VolumeFolder(kFirstGuid);
        for (const char* file : c.files) {
            const std::string path = root + file;
            MakeDirs(path.substr(0, path.rfind('/')));
            if (path.back() != '/') WriteText(path, std::string("a person's ") + file);
        }
        PushVolumes();

        // There and back again; the files stay (the EFI partition is not carried into MBR).
        for (int leg = 0; leg < 2; ++leg) {
            IManagerItem* disk = LoadDisk(0);
            ASSERT_NE(disk, nullptr);
            ASSERT_EQ(ConvertDiskStyle(disk), 0u) << "leg " << leg << ": " << GetLastConversionRefusalText();
        }
        for (const char* file : c.files) {
            if (c.efiSystem || file[std::strlen(file) - 1] == '/') continue;
            EXPECT_EQ(FatText(image, 1 * kMiB, file), std::string("a person's ") + file);
        }
        Clear(image);
    }
}

TEST_F(WindowsStartData, ABootManagerBesideAStoreThatCannotServeIsRefusedNamingBoth) {
    // A boot manager beside a Boot\BCD that is no registry hive: the damaged store of a Windows
    // start, as far as the disk tells. Refused, the words name both files.
    const std::string image =
        MakeDisk(0, 64 * kMiB, "label: dos\nlabel-id: 0x55AA55AA\nstart=2048, size=81920, type=c\n",
                 std::string("[Volume@1048576]\nGuid={") + kFirstGuid + "}\n");
    MakeFileSystem(image, "fat", 1 * kMiB, 40 * kMiB);
    const std::string root = VolumeFolder(kFirstGuid);
    MakeDirs(root + "/Boot");
    WriteText(root + "/bootmgr", "a person's notes");
    WriteText(root + "/Boot/BCD", "no registry hive");
    PushVolumes();
    const std::string sha = Sha256(image);
    IManagerItem* disk = LoadDisk(0);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(ConvertDiskStyle(disk), uint32_t(CONVERT_ERR_BOOT_FILES));
    const std::string why = GetLastConversionRefusalText();
    EXPECT_NE(why.find("holds \\bootmgr, a Windows boot manager, and holds a damaged \\Boot\\BCD (no registry hive)"),
              std::string::npos)
        << why;
    EXPECT_NE(why.find("looks like one that starts Windows"), std::string::npos) << why;
    EXPECT_EQ(Sha256(image), sha);
}

TEST_F(WindowsStartData, AWindowsPartitionTheBootStoreStartsThatCannotBeReadIsRefused) {
    // A BIOS disk: the active FAT system partition holds the boot manager and a store whose loader
    // names C: (by the disk's signature and C:'s offset) as the Windows it starts, or a store that
    // names no partition at all. C:'s NTFS is damaged where no file of it can be read: its root
    // folder's record, or the $MFT's own.
    const uint32_t signature = 0x0BADF00D;
    const uint64_t systemOffset = 1 * kMiB, windowsOffset = 41 * kMiB, windowsBytes = 40 * kMiB;
    struct Case {
        const char* name;
        bool namesWindows;   // else the store names no partition
        const char* broken;  // the NTFS file whose record is broken; null: intact
        const char* words;   // in the refusal; null: converted
    };
    const Case cases[] = {
        {"store naming C:, root folder broken", true, "/", "is the Windows that the boot store on"},
        {"store naming C:, $MFT's own record broken", true, "/$MFT", "is the Windows that the boot store on"},
        {"store naming C:, intact", true, nullptr, nullptr},
        {"store naming no partition, root folder broken", false, "/", "the Windows they start cannot be read"},
        {"store naming no partition, intact", false, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = MakeDisk(
            0, 96 * kMiB,
            "label: dos\nlabel-id: 0x0BADF00D\nstart=2048, size=81920, type=c, bootable\nstart=83968, size=81920, "
            "type=7\n",
            std::string("[Volume@1048576]\nGuid={") + kFirstGuid + "}\n[Volume@" + std::to_string(windowsOffset) +
                "]\nGuid={" + kSecondGuid + "}\n");
        MakeFileSystem(image, "fat", systemOffset, 40 * kMiB);
        MakeFileSystem(image, "ntfs", windowsOffset, windowsBytes);
        const std::string system = VolumeFolder(kFirstGuid);
        const std::string windows = VolumeFolder(kSecondGuid);
        std::vector<uint8_t> form(12);
        std::memcpy(form.data(), &signature, 4);
        std::memcpy(form.data() + 4, &windowsOffset, 8);
        MakeWindowsTree(windows, 10, 0,
                        "[ROOT\\Microsoft\\Windows NT\\CurrentVersion]\r\n\"ProductName\"=\"Windows 10 Pro\"\r\n",
                        "[ROOT\\MountedDevices]\r\n\"\\\\DosDevices\\\\C:\"=" + RegHex(form) + "\r\n");
        MakeDirs(system + "/Boot");
        WriteText(system + "/bootmgr", "the BIOS boot manager");
        MakeHive(system + "/Boot/BCD",
                 c.namesWindows ? "[ROOT\\Objects\\{c31a2e3f-6dc9-11e3-b483-9a15da3825f7}\\Elements\\21000001]\r\n"
                                  "\"Element\"=" +
                                      RegHex(MbrDevice(signature, windowsOffset)) + "\r\n"
                                : "[ROOT\\Objects\\{9dea862c-5cdd-4e70-acc1-f32b344d4795}\\Description]\r\n"
                                  "\"Type\"=dword:10100002\r\n");
        PushVolumes();
        if (c.broken)
            ntfsplant::Plant(image, windowsOffset, windowsBytes, c.broken, ntfsplant::Hostile::BadRecordMagic);
        platform::ReloadDiskTable();
        const std::string sha = Sha256(image);

        IManagerItem* disk = LoadDisk(0);
        ASSERT_NE(disk, nullptr);
        const uint32_t code = ConvertDiskStyle(disk);
        const std::string why = GetLastConversionRefusalText();
        if (!c.words) {
            EXPECT_EQ(code, 0u) << why;
        } else {
            EXPECT_EQ(code, uint32_t(CONVERT_ERR_BOOT_FILES)) << why;
            EXPECT_NE(why.find(c.words), std::string::npos) << why;
            EXPECT_NE(why.find("would no longer start"), std::string::npos) << why;
            EXPECT_EQ(Sha256(image), sha) << "not a byte of the image changed";
            EXPECT_FALSE(Exists(image + ".convert-undo"));
        }
        Clear(image);
    }
}

TEST_F(WindowsStartData, TheDemoSystemDiskWithItsWindowsUnreadableIsRefused) {
    // The demo system disk as its maker lays it out: the FAT system partition "BOOT" with the boot
    // manager and a store naming the NTFS Windows partition after it. With that NTFS's root folder
    // record or the $MFT's own record broken, Convert to GPT is refused before anything is written.
    const char* dist = std::getenv("DW_DIST");
    ASSERT_NE(dist, nullptr);
    const uint64_t windowsOffset = 101 * kMiB, windowsBytes = (40ull << 30) - 102 * kMiB;
    for (const char* broken : {"/", "/$MFT"}) {
        SCOPED_TRACE(broken);
        bootfixture::Run({"rm", "-rf", m_disks});
        ASSERT_TRUE(bootfixture::Run({std::string(dist) + "/bin/make-demo-disks", m_disks}));
        platform::SetDisksFolder(m_disks);
        const std::string image = m_disks + "/system.img";
        ntfsplant::Plant(image, windowsOffset, windowsBytes, broken, ntfsplant::Hostile::BadRecordMagic);
        platform::ReloadDiskTable();
        const std::string before = DataSha256(image);
        ASSERT_FALSE(before.empty());

        IManagerItem* disk = LoadDisk(0);
        ASSERT_NE(disk, nullptr);
        EXPECT_EQ(ConvertDiskStyle(disk), uint32_t(CONVERT_ERR_BOOT_FILES));
        const std::string why = GetLastConversionRefusalText();
        EXPECT_NE(why.find("is the Windows that the boot store on"), std::string::npos) << why;
        EXPECT_NE(why.find("holds no file system that can be read"), std::string::npos) << why;
        EXPECT_EQ(DataSha256(image), before) << "not a byte of the image changed";
        EXPECT_FALSE(Exists(image + ".convert-undo"));
        EXPECT_FALSE(Exists(image + ".write-undo"));
    }
}
