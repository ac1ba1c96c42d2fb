// A system disk converted between MBR and GPT is bootable again: the boot files on the right
// volume, a BCD store naming the new identities, a firmware boot entry, and the installed
// Windows' MountedDevices in the new form; a Windows without the boot files, or without the room
// for them, is refused before anything is written, and a run that stops in them leaves the
// Windows volume and the letters as they were. Fixture images, file systems and hives are made
// here, the volumes' trees written into the file systems inside the images; results are read
// back out of the images (sgdisk, hivexget on the trees read back, mtype on the EFI system
// partition) and the file systems are checked with fsck.fat and ntfsfix.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>

#include <CommonMbrGptConvert.h>
#include <CommonMbrGptConvertCodes.h>
#include <DiskStyleConversion.h>
#include <platform/DiskTable.h>
#include <platform/WinDisk.h>
#include <platform/WinFile.h>
#include <platform/WinVolume.h>

#include "BootFixture.h"
#include "NtfsPlant.h"

using namespace bootfixture;
using ntfsplant::Hostile;
using ntfsplant::Plant;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
const char* const kEspGuid = "aaaaaaaa-0000-4000-8000-000000000001";
const char* const kWinGuid = "aaaaaaaa-0000-4000-8000-000000000002";
const char* const kBootMgrDevice = "\\Objects\\{9dea862c-5cdd-4e70-acc1-f32b344d4795}\\Elements\\11000001";

std::string SgdiskField(const std::vector<std::string>& args, const std::string& label) {
    std::string out;
    std::vector<std::string> argv = {"sgdisk"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!Run(argv, &out)) return "";
    std::smatch m;
    if (std::regex_search(out, m, std::regex(label + R"(:?\s*([0-9A-Fa-f-]{36}))"))) return m[1];
    return "";
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t at, size_t n) {
    return at + n <= v.size() ? std::vector<uint8_t>(v.begin() + at, v.begin() + at + n) : std::vector<uint8_t>{};
}

std::vector<uint8_t> MbrForm(uint32_t signature, uint64_t offset) {
    std::vector<uint8_t> v(12);
    std::memcpy(v.data(), &signature, 4);
    std::memcpy(v.data() + 4, &offset, 8);
    return v;
}

std::vector<uint8_t> DmioForm(const std::string& guid) {
    std::vector<uint8_t> v = {'D', 'M', 'I', 'O', ':', 'I', 'D', ':'};
    const auto g = GuidBytes(guid);
    v.insert(v.end(), g.begin(), g.end());
    return v;
}

std::string Software(const std::string& product) {
    return "[ROOT\\Microsoft\\Windows NT\\CurrentVersion]\r\n\"ProductName\"=\"" + product +
           "\"\r\n\"SystemRoot\"=\"C:\\\\Windows\"\r\n";
}

// The two system disks: a FAT system partition at 1 MiB (8 MiB) and the Windows partition at
// 9 MiB (40 MiB), as MBR (signature 0x12345678, the system partition active) or as GPT (an EFI
// system partition and a basic data partition whose partition GUIDs are the volume GUIDs).
std::string MbrSystemDisk() {
    return "label: dos\nlabel-id: 0x12345678\nstart=2048, size=16384, type=c, bootable\nstart=18432, size=81920, "
           "type=7\n";
}
std::string GptSystemDisk() {
    return std::string("label: gpt\nstart=2048, size=16384, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B, uuid=") +
           kEspGuid + "\nstart=18432, size=81920, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, uuid=" + kWinGuid + "\n";
}

// sha256sum's digest of a whole file.
std::string Sha256(const std::string& path) {
    std::string out;
    if (!Run({"sha256sum", path}, &out) || out.size() < 64) return "";
    return out.substr(0, 64);
}

}  // namespace

class SystemDiskConversion : public BootFixture {
protected:
    // Disk 0 partitioned by the script (one of the two system disks above) with its file
    // systems, and the sidecar naming the volumes' GUIDs, the system volume and C:.
    std::string MakeSystemDisk(const std::string& script) {
        const std::string image =
            MakeDisk(0, 64 * kMiB, script,
                     std::string("[Volume@1048576]\nGuid={") + kEspGuid + "}\nSystem=1\n[Volume@9437184]\nGuid={" +
                         kWinGuid + "}\nLetter=C\nBoot=1\n");
        MakeFileSystem(image, "fat", 1 * kMiB, 8 * kMiB);
        MakeFileSystem(image, "ntfs", 9 * kMiB, 40 * kMiB);
        return image;
    }

    // The bytes of a partition copied out of the image into a file of the fixture's folder,
    // for the tools that take a file system only as a file of its own.
    std::string CopyOut(const std::string& image, uint64_t offset, uint64_t length, const std::string& name) {
        const std::string copy = m_dir + "/" + name;
        EXPECT_TRUE(
            bootfixture::Run({"dd", "if=" + image, "of=" + copy, "bs=1M", "iflag=skip_bytes,count_bytes",
                              "skip=" + std::to_string(offset), "count=" + std::to_string(length), "status=none"}));
        return copy;
    }

    // fsck.fat -n finds nothing to say of the FAT file system in that range but its version and
    // its summary line.
    void ExpectFatClean(const std::string& image, uint64_t offset, uint64_t length) {
        const std::string copy = CopyOut(image, offset, length, "fat-check.img");
        std::string out;
        EXPECT_TRUE(bootfixture::Run({"fsck.fat", "-n", copy}, &out)) << out;
        EXPECT_LE(std::count(out.begin(), out.end(), '\n'), 2) << out;
        ::unlink(copy.c_str());
    }

    // ntfsfix -n finds the NTFS file system in that range sound.
    void ExpectNtfsClean(const std::string& image, uint64_t offset, uint64_t length) {
        const std::string copy = CopyOut(image, offset, length, "ntfs-check.img");
        std::string out;
        EXPECT_TRUE(bootfixture::Run({"ntfsfix", "-n", copy}, &out)) << out;
        EXPECT_NE(out.find("processed successfully"), std::string::npos) << out;
        ::unlink(copy.c_str());
    }

    // The disk's volumes as the program lists them, in disk order: "<letter or *>: <label>".
    std::vector<std::string> Listing(IManagerItem* disk) {
        std::vector<std::string> rows;
        auto* partitions = disk ? InterfaceCast<IPartitionManager>(disk) : nullptr;
        IIterator* it = partitions ? partitions->GetPartitions() : nullptr;
        if (!it) return rows;
        it->AddRef();
        while (IObject* object = it->Next()) {
            auto* entry = InterfaceCast<IPartitionEntry>(object);
            auto* volume = InterfaceCast<IVolumeEntryInfo>(object);
            auto* fs = InterfaceCast<IFileSystemPartition>(object);
            if (!entry || !volume || !fs || entry->GetPartitionType() == devmodel::kTypeUnallocated) continue;
            const char letter = volume->GetDriveLetter();
            rows.push_back(std::string(1, letter ? letter : '*') + ": " + (fs->GetLabel() ? fs->GetLabel() : ""));
        }
        it->Release();
        return rows;
    }

    // The file at path (from the root, '/' between names) of the FAT file system at offset, as
    // mtype reads it from the image.
    std::vector<uint8_t> FatFile(const std::string& image, uint64_t offset, const std::string& path) {
        std::string out;
        EXPECT_TRUE(bootfixture::Run(
            {"env", "MTOOLS_SKIP_CHECK=1", "mtype", "-i", image + "@@" + std::to_string(offset), "::" + path}, &out))
            << path;
        return std::vector<uint8_t>(out.begin(), out.end());
    }
};

TEST_F(SystemDiskConversion, MbrToGptWritesUefiBootFilesStoreAndEntryAndLeavesTheRegistry) {
    const uint32_t signature = 0x12345678;
    const std::string image = MakeSystemDisk(MbrSystemDisk());
    const std::string esp = VolumeFolder(kEspGuid);
    const std::string windows = VolumeFolder(kWinGuid);
    MakeWindowsTree(windows, 10, 0, Software("Windows 10 Pro"),
                    "[ROOT\\MountedDevices]\r\n\"\\\\DosDevices\\\\C:\"=" + RegHex(MbrForm(signature, 9 * kMiB)) +
                        "\r\n\"\\\\??\\\\Volume{" + kWinGuid + "}\"=" + RegHex(MbrForm(signature, 9 * kMiB)) +
                        "\r\n\"\\\\DosDevices\\\\D:\"=" + RegHex(MbrForm(0x99999999, 1 * kMiB)) + "\r\n");

    const std::string system = windows + "/Windows/System32/config/SYSTEM";
    const std::vector<uint8_t> hiveBefore = ReadFile(system);
    // A person's file in the root of the FAT system partition, taken as it is, under a name the
    // boot files' step might use for a scratch copy of the store.
    WriteText(esp + "/TempBCD", "a person's TempBCD");
    PushVolumes();

    IManagerItem* disk = LoadDisk(0);
    ASSERT_NE(disk, nullptr);
    ASSERT_EQ(ConvertDiskStyle(disk), 0u);
    // What the conversion left in the file systems, read back into the volumes' folders.
    PullVolumes();

    // The new GPT's identities.
    const std::string diskGuid = SgdiskField({"-p", image}, "Disk identifier \\(GUID\\)");
    const std::string espGuid = SgdiskField({"-i", "1", image}, "Partition unique GUID");
    const std::string winGuid = SgdiskField({"-i", "2", image}, "Partition unique GUID");
    ASSERT_FALSE(diskGuid.empty());
    ASSERT_FALSE(espGuid.empty());
    ASSERT_FALSE(winGuid.empty());

    // Boot files on the EFI system partition.
    for (const char* file :
         {"/EFI/Microsoft/Boot/bootmgfw.efi", "/EFI/Microsoft/Boot/memtest.efi",
          "/EFI/Microsoft/Boot/en-US/bootmgfw.efi.mui", "/EFI/Microsoft/Boot/.hidden", "/EFI/Boot/bootx64.efi",
          "/EFI/Microsoft/Boot/Fonts/wgl4_boot.ttf", "/EFI/Microsoft/Boot/Resources/bootres.dll"})
        EXPECT_TRUE(Exists(esp + file)) << file;
    EXPECT_FALSE(Exists(esp + "/EFI/Microsoft/Boot/.cache")) << "folders starting with '.' are not copied";
    EXPECT_EQ(ReadFile(esp + "/EFI/Boot/bootx64.efi"), ReadFile(windows + "/Windows/Boot/EFI/bootmgfw.efi"));

    // The store names the new identities and the installed product.
    const std::string store = esp + "/EFI/Microsoft/Boot/BCD";
    // The 32 KiB template, grown by whole bins where the description was written into it.
    const size_t storeSize = ReadFile(store).size();
    EXPECT_TRUE(storeSize >= 32768u && storeSize % 4096 == 0) << storeSize;
    const auto bootDevice = HivexGetBytes(store, kBootMgrDevice, "Element");
    ASSERT_EQ(bootDevice.size(), 88u);
    EXPECT_EQ(Slice(bootDevice, 0x20, 16), GuidBytes(espGuid));
    EXPECT_EQ(Slice(bootDevice, 0x38, 16), GuidBytes(diskGuid));
    const std::string loader = "\\Objects\\{c31a2e3f-6dc9-11e3-b483-9a15da3825f7}\\Elements";
    for (const char* element : {"\\11000001", "\\21000001"}) {
        const auto device = HivexGetBytes(store, loader + element, "Element");
        EXPECT_EQ(Slice(device, 0x20, 16), GuidBytes(winGuid)) << element;
        EXPECT_EQ(Slice(device, 0x38, 16), GuidBytes(diskGuid)) << element;
    }
    EXPECT_EQ(HivexGet(store, loader + "\\12000004", "Element"), "Windows 10 Pro");

    // A firmware boot entry for the partition, first in the boot order.
    const std::string firmware = m_registry + "/firmware/";
    const auto entry = ReadFile(firmware + "Boot0000-8be4df61-93ca-11d2-aa0d-00e098032b8c");
    ASSERT_FALSE(entry.empty());
    const auto espBytes = GuidBytes(espGuid);
    EXPECT_NE(std::search(entry.begin(), entry.end(), espBytes.begin(), espBytes.end()), entry.end());
    const auto order = ReadFile(firmware + "BootOrder-8be4df61-93ca-11d2-aa0d-00e098032b8c");
    ASSERT_GE(order.size(), 6u);  // attributes, then Boot0000 first
    EXPECT_EQ(order[4] | order[5] << 8, 0);

    // The UEFI boot files change nothing in the installed Windows' registry.
    EXPECT_EQ(ReadFile(system), hiveBefore);

    // Read from outside: mtools finds the boot manager on the EFI system partition, fsck.fat
    // finds its file system clean and ntfsfix the Windows volume's sound.
    const std::vector<uint8_t> bootManager = ReadFile(windows + "/Windows/Boot/EFI/bootmgfw.efi");
    ASSERT_FALSE(bootManager.empty());
    EXPECT_EQ(FatFile(image, 1 * kMiB, "/EFI/Microsoft/Boot/bootmgfw.efi"), bootManager);
    const std::string theirs = "a person's TempBCD";
    EXPECT_EQ(FatFile(image, 1 * kMiB, "/TempBCD"), std::vector<uint8_t>(theirs.begin(), theirs.end()));
    ExpectFatClean(image, 1 * kMiB, 8 * kMiB);
    ExpectNtfsClean(image, 9 * kMiB, 40 * kMiB);
}

TEST_F(SystemDiskConversion, GptToMbrWritesBiosBootFilesStoreAndMbrMountedDevices) {
    const std::string image = MakeSystemDisk(GptSystemDisk());
    const std::string windows = VolumeFolder(kWinGuid);
    const std::string otherGuid = "bbbbbbbb-0000-4000-8000-000000000009";
    MakeWindowsTree(windows, 6, 1, Software("Windows 7 Ultimate"),
                    "[ROOT\\MountedDevices]\r\n\"\\\\DosDevices\\\\C:\"=" + RegHex(DmioForm(kWinGuid)) +
                        "\r\n\"#{volume-of-windows}\"=" + RegHex(DmioForm(kWinGuid)) +
                        "\r\n\"\\\\DosDevices\\\\E:\"=" + RegHex(DmioForm(otherGuid)) +
                        "\r\n\"\\\\DosDevices\\\\F:\"=" + RegHex(MbrForm(0x55555555, 1 * kMiB)) + "\r\n");
    // An existing UEFI folder on the partition that becomes active gets a UEFI copy of the store.
    MakeDirs(windows + "/EFI/Microsoft/Boot");
    PushVolumes();

    IManagerItem* disk = LoadDisk(0);
    ASSERT_NE(disk, nullptr);
    ASSERT_EQ(ConvertDiskStyle(disk), 0u);
    PullVolumes();
    // The BIOS boot code went into both copies of the NTFS boot sector.
    ExpectNtfsClean(image, 9 * kMiB, 40 * kMiB);

    const auto mbr = ReadHead(image, 512);
    ASSERT_GE(mbr.size(), 512u);
    uint32_t signature;
    std::memcpy(&signature, &mbr[440], 4);
    EXPECT_NE(signature, 0u);
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);
    EXPECT_NE(Slice(mbr, 0, 440), std::vector<uint8_t>(440, 0)) << "boot code placed";

    // Boot manager and store on the Windows volume.
    EXPECT_EQ(ReadFile(windows + "/bootmgr"), ReadFile(windows + "/Windows/Boot/PCAT/bootmgr"));
    EXPECT_TRUE(Exists(windows + "/Boot/memtest.exe"));
    EXPECT_TRUE(Exists(windows + "/Boot/en-US/bootmgr.exe.mui"));
    EXPECT_TRUE(Exists(windows + "/Boot/Fonts/wgl4_boot.ttf"));
    const std::string store = windows + "/Boot/BCD";
    const auto bcd = ReadFile(store);
    ASSERT_GE(bcd.size(), 24576u);
    const std::string biosLoader = "\\Objects\\{5028d455-c75e-11e3-afd4-977265cb29a6}\\Elements";
    EXPECT_EQ(HivexGet(store, biosLoader + "\\17000077", "Element"), "") << "the Windows 7 template";
    EXPECT_EQ(HivexGet(store, biosLoader + "\\12000002", "Element"), "\\Windows\\system32\\winload.exe");
    const auto device = HivexGetBytes(store, kBootMgrDevice, "Element");
    ASSERT_EQ(device.size(), 88u);
    uint64_t offset;
    uint32_t recordSignature, style;
    std::memcpy(&offset, &device[0x20], 8);
    std::memcpy(&style, &device[0x34], 4);
    std::memcpy(&recordSignature, &device[0x38], 4);
    EXPECT_EQ(offset, 9 * kMiB);
    EXPECT_EQ(style, 1u);
    EXPECT_EQ(recordSignature, signature);
    const auto placeholder = MbrForm(0xAE3CDCE8, 0);
    EXPECT_EQ(std::search(bcd.begin(), bcd.end(), placeholder.begin(), placeholder.begin() + 4), bcd.end());
    EXPECT_EQ(HivexGet(store, "\\Objects\\{5028d455-c75e-11e3-afd4-977265cb29a6}\\Elements\\12000004", "Element"),
              "Windows 7 Ultimate");

    // The UEFI copy loads winload.efi.
    const std::string uefiCopy = windows + "/EFI/Microsoft/Boot/BCD";
    EXPECT_EQ(HivexGet(uefiCopy, "\\Objects\\{5028d455-c75e-11e3-afd4-977265cb29a6}\\Elements\\12000002", "Element"),
              "\\Windows\\system32\\winload.efi");

    // MountedDevices: the Windows partition's values in MBR form, every other value as it was.
    const std::string system = windows + "/Windows/System32/config/SYSTEM";
    EXPECT_EQ(HivexGetBytes(system, "\\MountedDevices", "\\DosDevices\\C:"), MbrForm(signature, 9 * kMiB));
    EXPECT_EQ(HivexGetBytes(system, "\\MountedDevices", "#{volume-of-windows}"), MbrForm(signature, 9 * kMiB));
    EXPECT_EQ(HivexGetBytes(system, "\\MountedDevices", "\\DosDevices\\E:"), DmioForm(otherGuid));
    EXPECT_EQ(HivexGetBytes(system, "\\MountedDevices", "\\DosDevices\\F:"), MbrForm(0x55555555, 1 * kMiB));
}

// Every volume of a system disk keeps its drive letter once the disk is MBR again: converted
// from GPT, each MountedDevices value naming one of the disk's partitions is rewritten into the
// MBR form (the Windows, data and recovery volumes alike; another disk's values stay); converted
// from MBR to GPT and back, the disk gets its old signature again, which its MBR-form values
// still name. Checked with hivexget on the SYSTEM hive and with the device model's own letters.
TEST_F(SystemDiskConversion, EveryVolumeKeepsItsDriveLetterOnceTheDiskIsMbrAgain) {
    const std::string dataGuid = "aaaaaaaa-0000-4000-8000-000000000003";
    const std::string recoveryGuid = "aaaaaaaa-0000-4000-8000-000000000004";
    const std::string foreignGuid = "bbbbbbbb-0000-4000-8000-000000000009";
    const uint64_t windowsAt = 9 * kMiB, dataAt = 49 * kMiB, recoveryAt = 65 * kMiB;
    const uint32_t oldSignature = 0x12345678;
    // The value names of the three volumes the hive ties to the disk, and of a foreign disk's volume.
    const std::string recoveryName = "\\??\\Volume{" + recoveryGuid + "}";
    auto values = [&](const std::vector<uint8_t>& windows, const std::vector<uint8_t>& data,
                      const std::vector<uint8_t>& recovery) {
        return "[ROOT\\MountedDevices]\r\n\"\\\\DosDevices\\\\C:\"=" + RegHex(windows) +
               "\r\n\"\\\\DosDevices\\\\D:\"=" + RegHex(data) + "\r\n\"\\\\??\\\\Volume{" + recoveryGuid +
               "}\"=" + RegHex(recovery) + "\r\n\"\\\\DosDevices\\\\E:\"=" + RegHex(DmioForm(foreignGuid)) + "\r\n";
    };
    struct Case {
        const char* name;
        std::string script;
        std::string mountedDevices;
        int conversions;
    };
    const Case cases[] = {
        {"GPT to MBR",
         std::string("label: gpt\nstart=2048, size=16384, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B, uuid=") +
             kEspGuid + "\nstart=18432, size=81920, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, uuid=" + kWinGuid +
             "\nstart=100352, size=32768, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, uuid=" + dataGuid +
             "\nstart=133120, size=32768, type=DE94BBA4-06D1-4D40-A16A-BFD50179D6AC, uuid=" + recoveryGuid + "\n",
         values(DmioForm(kWinGuid), DmioForm(dataGuid), DmioForm(recoveryGuid)), 1},
        {"MBR to GPT to MBR",
         "label: dos\nlabel-id: 0x12345678\nstart=2048, size=16384, type=c, bootable\nstart=18432, size=81920, "
         "type=7\nstart=100352, size=32768, type=7\nstart=133120, size=32768, type=27\n",
         values(MbrForm(oldSignature, windowsAt), MbrForm(oldSignature, dataAt), MbrForm(oldSignature, recoveryAt)), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No letter in the sidecar: the letters come from the hive alone.
        const std::string image =
            MakeDisk(0, 96 * kMiB, c.script,
                     std::string("[Volume@1048576]\nGuid={") + kEspGuid + "}\nSystem=1\n[Volume@9437184]\nGuid={" +
                         kWinGuid + "}\nBoot=1\n[Volume@51380224]\nGuid={" + dataGuid + "}\n[Volume@68157440]\nGuid={" +
                         recoveryGuid + "}\n");
        MakeFileSystem(image, "fat", 1 * kMiB, 8 * kMiB, "SYSTEM");
        MakeFileSystem(image, "ntfs", windowsAt, 40 * kMiB, "Windows");
        MakeFileSystem(image, "ntfs", dataAt, 16 * kMiB, "Data");
        MakeFileSystem(image, "ntfs", recoveryAt, 16 * kMiB, "Recovery");
        const std::string windows = VolumeFolder(kWinGuid);
        MakeWindowsTree(windows, 10, 0, Software("Windows 10 Pro"), c.mountedDevices);
        PushVolumes();
        EXPECT_EQ(Listing(LoadDisk(0)), (std::vector<std::string>{"*: SYSTEM", "C: Windows", "D: Data", "*: Recovery"}))
            << "the letters before";

        for (int i = 0; i < c.conversions; ++i) {
            IManagerItem* disk = LoadDisk(0);
            ASSERT_NE(disk, nullptr);
            ASSERT_EQ(ConvertDiskStyle(disk), 0u) << "conversion " << i + 1;
        }
        PullVolumes();
        const auto mbr = ReadHead(image, 512);
        ASSERT_GE(mbr.size(), 512u);
        uint32_t signature;
        std::memcpy(&signature, &mbr[440], 4);
        EXPECT_NE(signature, 0u);
        if (c.conversions == 2) {
            EXPECT_EQ(signature, oldSignature) << "the signature the disk had as MBR";
        }

        const std::string system = windows + "/Windows/System32/config/SYSTEM";
        EXPECT_EQ(HivexGetBytes(system, "\\MountedDevices", "\\DosDevices\\C:"), MbrForm(signature, windowsAt));
        EXPECT_EQ(HivexGetBytes(system, "\\MountedDevices", "\\DosDevices\\D:"), MbrForm(signature, dataAt));
        EXPECT_EQ(HivexGetBytes(system, "\\MountedDevices", recoveryName), MbrForm(signature, recoveryAt));
        EXPECT_EQ(HivexGetBytes(system, "\\MountedDevices", "\\DosDevices\\E:"), DmioForm(foreignGuid));
        // The system partition was the EFI system partition, which the MBR table leaves out.
        EXPECT_EQ(Listing(LoadDisk(0)), (std::vector<std::string>{"C: Windows", "D: Data", "*: Recovery"}));
        ExpectNtfsClean(image, windowsAt, 40 * kMiB);

        bootfixture::Run({"rm", "-rf", m_dir + "/volumes", image + ".convert-undo", image + ".write-undo"});
        ::unlink((m_disks + "/disks.ini").c_str());
    }
}

TEST_F(SystemDiskConversion, AVolumeInUseStopsTheRunBeforeBootFilesRegistryOrFirmwareChange) {
    // Both directions on a system disk whose Windows volume another handle holds locked: the
    // run stops before the first write of any kind.
    struct Case {
        const char* name;
        std::string script;
    };
    const Case cases[] = {{"MBR to GPT", MbrSystemDisk()}, {"GPT to MBR", GptSystemDisk()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = MakeSystemDisk(c.script);
        const std::string esp = VolumeFolder(kEspGuid);
        const std::string windows = VolumeFolder(kWinGuid);
        MakeWindowsTree(windows, 10, 0, Software("Windows 10 Pro"),
                        "[ROOT\\MountedDevices]\r\n\"\\\\DosDevices\\\\C:\"=" + RegHex(DmioForm(kWinGuid)) +
                            "\r\n\"#{volume-of-windows}\"=" + RegHex(MbrForm(0x12345678, 9 * kMiB)) + "\r\n");
        const std::string system = windows + "/Windows/System32/config/SYSTEM";
        const std::vector<uint8_t> hive = ReadFile(system);
        PushVolumes();
        const std::string sha = Sha256(image);
        ASSERT_FALSE(sha.empty());

        const std::string volume = std::string("\\\\.\\Volume{") + kWinGuid + "}";
        HANDLE handle = CreateFileA(volume.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        DWORD returned = 0;
        ASSERT_TRUE(DeviceIoControl(handle, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
        IManagerItem* disk = LoadDisk(0);
        ASSERT_NE(disk, nullptr);
        EXPECT_EQ(ConvertDiskStyle(disk), 0x10024u);
        CloseHandle(handle);

        EXPECT_EQ(Sha256(image), sha) << "not a byte of the image, its file systems included, changed";
        PullVolumes();
        EXPECT_EQ(ReadFile(system), hive);
        EXPECT_FALSE(Exists(esp + "/EFI"));
        EXPECT_FALSE(Exists(windows + "/bootmgr"));
        EXPECT_FALSE(Exists(windows + "/Boot"));
        EXPECT_FALSE(Exists(m_registry + "/firmware/BootOrder-8be4df61-93ca-11d2-aa0d-00e098032b8c"));
        bootfixture::Run({"rm", "-rf", esp, windows, image + ".convert-undo"});
    }
}

TEST_F(SystemDiskConversion, TheBootStoreIsRepointedToTheGptIdentityGiven) {
    // Windows at byte offset 0x6500000 of a disk whose signature is 0xAE3CDCE8: the identity
    // the BIOS store template names in each of its four Windows device records.
    const std::string image = MakeDisk(0, 256 * kMiB,
                                       "label: dos\nlabel-id: 0xae3cdce8\nstart=2048, size=32768, type=c, bootable\n"
                                       "start=206848, size=81920, type=7\n",
                                       std::string("[Volume@1048576]\nGuid={") + kEspGuid +
                                           "}\nSystem=1\n[Volume@105906176]\nGuid={" + kWinGuid + "}\nBoot=1\n");
    MakeFileSystem(image, "fat", 1 * kMiB, 16 * kMiB);
    const std::string store = VolumeFolder(kEspGuid) + "/Boot/BCD";
    MakeDirs(VolumeFolder(kEspGuid) + "/Boot");
    WriteFile(store, ReadFile(TemplatePath("bios_win10")));
    PushVolumes();
    IManagerItem* disk = LoadDisk(0);
    ASSERT_NE(disk, nullptr);
    CMbrGptConverter converter;
    ASSERT_EQ(converter.Attach(disk), 1);
    const std::vector<uint8_t> diskId = GuidBytes("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    const std::vector<uint8_t> partitionId = GuidBytes("11223344-5566-7788-99aa-bbccddeeff00");
    GUID diskGuid, partitionGuid;
    std::memcpy(&diskGuid, diskId.data(), 16);
    std::memcpy(&partitionGuid, partitionId.data(), 16);
    ASSERT_TRUE(converter.PatchBcdWithGuids(diskGuid, partitionGuid));
    PullVolumes();

    const std::vector<uint8_t> patched = ReadFile(store);
    auto count = [&](const std::vector<uint8_t>& what) {
        int n = 0;
        for (auto at = patched.begin();
             (at = std::search(at, patched.end(), what.begin(), what.end())) != patched.end(); ++at)
            ++n;
        return n;
    };
    EXPECT_EQ(count(partitionId), 4);
    EXPECT_EQ(count(diskId), 4);
}

TEST_F(SystemDiskConversion, AWindowsWithoutTheBootFilesIsRefusedBeforeAnythingIsWritten) {
    // Both directions on a system disk whose installed Windows lacks the boot files the new
    // style starts from: the UEFI boot manager for MBR to GPT, the BIOS one for GPT to MBR, or
    // the ntdll.dll whose version chooses the BIOS store's template.
    struct Case {
        const char* name;
        std::string script;
        const char* missing;  // below the Windows volume's root
        const char* named;    // as the refusal names it
    };
    const Case cases[] = {
        {"MBR to GPT", MbrSystemDisk(), "Windows/Boot/EFI/bootmgfw.efi", "C:\\Windows\\Boot\\EFI\\bootmgfw.efi"},
        {"GPT to MBR", GptSystemDisk(), "Windows/Boot/PCAT/bootmgr", "C:\\Windows\\Boot\\PCAT\\bootmgr"},
        {"GPT to MBR, no ntdll.dll", GptSystemDisk(), "Windows/System32/ntdll.dll", "C:\\Windows\\System32\\ntdll.dll"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = MakeSystemDisk(c.script);
        const std::string esp = VolumeFolder(kEspGuid);
        const std::string windows = VolumeFolder(kWinGuid);
        MakeWindowsTree(windows, 10, 0, Software("Windows 10 Pro"),
                        "[ROOT\\MountedDevices]\r\n\"\\\\DosDevices\\\\C:\"=" + RegHex(DmioForm(kWinGuid)) +
                            "\r\n\"#{volume-of-windows}\"=" + RegHex(MbrForm(0x12345678, 9 * kMiB)) + "\r\n");
        ASSERT_EQ(::unlink((windows + "/" + c.missing).c_str()), 0);
        PushVolumes();
        const std::string sha = Sha256(image);
        ASSERT_FALSE(sha.empty());
        const std::vector<uint8_t> sidecar = ReadFile(image + ".ini");

        IManagerItem* disk = LoadDisk(0);
        ASSERT_NE(disk, nullptr);
        EXPECT_EQ(ConvertDiskStyle(disk), uint32_t(CONVERT_ERR_BOOT_FILES));
        const std::string text = GetLastConversionRefusalText();
        EXPECT_NE(text.find(std::string("lacks ") + c.named), std::string::npos) << text;
        EXPECT_NE(text.find("which the disk needs to start after the conversion"), std::string::npos) << text;

        EXPECT_EQ(Sha256(image), sha) << "not a byte of the image, its file systems included, changed";
        EXPECT_EQ(ReadFile(image + ".ini"), sidecar);
        EXPECT_FALSE(Exists(image + ".convert-undo"));
        EXPECT_FALSE(Exists(m_registry + "/firmware/BootOrder-8be4df61-93ca-11d2-aa0d-00e098032b8c"));
        bootfixture::Run({"rm", "-rf", esp, windows, image + ".convert-undo"});
    }
}

TEST_F(SystemDiskConversion, ASystemHiveWithoutMountedDevicesIsRefusedBeforeAConversionToMbrWrites) {
    // The conversion to MBR rewrites C:'s MountedDevices values; a hive without the key used to
    // stop it after the BIOS boot files and store were written into C:, with no record to put
    // them back.
    const std::string image = MakeSystemDisk(GptSystemDisk());
    const std::string windows = VolumeFolder(kWinGuid);
    MakeWindowsTree(windows, 10, 0, Software("Windows 10 Pro"), "[ROOT\\Setup]\r\n");
    WriteText(image + ".ini", std::string("[Volume@1048576]\nGuid={") + kEspGuid +
                                  "}\nSystem=1\n[Volume@9437184]\nGuid={" + kWinGuid + "}\nLetter=C\nBoot=1\n");
    PushVolumes();
    const std::string sha = Sha256(image);
    ASSERT_FALSE(sha.empty());

    IManagerItem* disk = LoadDisk(0);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(ConvertDiskStyle(disk), uint32_t(CONVERT_ERR_BOOT_FILES));
    const std::string text = GetLastConversionRefusalText();
    EXPECT_NE(text.find("holds C:\\Windows\\System32\\config\\SYSTEM without its MountedDevices key, which the "
                        "disk needs to start after the conversion"),
              std::string::npos)
        << text;
    EXPECT_EQ(Sha256(image), sha) << "not a byte of the image, its file systems included, changed";
    EXPECT_FALSE(Exists(image + ".convert-undo"));
    EXPECT_FALSE(Exists(image + ".write-undo"));
}

TEST_F(SystemDiskConversion, HostileHivesAndStoresInTheWindowsVolumeAreRefusedBeforeTheFirstWrite) {
    // A SYSTEM hive or BIOS boot store inside C: that is damaged, huge (sparse, above what a file
    // read holds) or a symbolic link. A file the run reads or must keep stops it in words before
    // anything is written; the BIOS store, only kept beside the new one, is kept when damaged.
    struct Case {
        const char* name;
        bool toGpt;
        const char* file;  // below C:'s root
        Hostile kind;
        uint32_t code;      // 0: converted
        const char* words;  // in the refusal
    };
    const char* const hive = "Windows/System32/config/SYSTEM";
    const char* const store = "Boot/BCD";
    const uint32_t bootFiles = CONVERT_ERR_BOOT_FILES, bcd = CONVERT_ERR_BCD;
    const Case cases[] = {
        {"MBR to GPT, damaged hive", true, hive, Hostile::Damaged, bootFiles,
         "holds a damaged Windows\\System32\\config\\SYSTEM (no registry hive)"},
        {"MBR to GPT, huge hive", true, hive, Hostile::Huge, bootFiles,
         "Windows\\System32\\config\\SYSTEM larger than the 512 MiB"},
        {"MBR to GPT, linked hive", true, hive, Hostile::Link, bootFiles,
         "Windows\\System32\\config\\SYSTEM as a link or reparse point"},
        {"GPT to MBR, damaged hive", false, hive, Hostile::Damaged, bootFiles,
         "holds a damaged Windows\\System32\\config\\SYSTEM (no registry hive)"},
        {"GPT to MBR, huge hive", false, hive, Hostile::Huge, bootFiles,
         "Windows\\System32\\config\\SYSTEM larger than the 512 MiB"},
        {"GPT to MBR, linked hive", false, hive, Hostile::Link, bootFiles,
         "Windows\\System32\\config\\SYSTEM as a link or reparse point"},
        {"GPT to MBR, huge store", false, store, Hostile::Huge, bcd,
         "holds the boot store C:\\Boot\\BCD larger than the 512 MiB"},
        {"GPT to MBR, linked store", false, store, Hostile::Link, bcd,
         "holds the boot store C:\\Boot\\BCD as a link or reparse point"},
        {"GPT to MBR, damaged store", false, store, Hostile::Damaged, 0, nullptr},
    };
    const std::vector<uint8_t> garbage(20000, 0xA5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = MakeSystemDisk(c.toGpt ? MbrSystemDisk() : GptSystemDisk());
        const std::string esp = VolumeFolder(kEspGuid);
        const std::string windows = VolumeFolder(kWinGuid);
        MakeWindowsTree(windows, 10, 0, Software("Windows 10 Pro"),
                        "[ROOT\\MountedDevices]\r\n\"\\\\DosDevices\\\\C:\"=" + RegHex(DmioForm(kWinGuid)) + "\r\n");
        // The Windows volume's role and letter come from the image alone, as on a disk without
        // a sidecar: a hive that cannot be read must still mark the installation.
        WriteText(image + ".ini", std::string("[Volume@1048576]\nGuid={") + kEspGuid +
                                      "}\nSystem=1\n[Volume@9437184]\nGuid={" + kWinGuid + "}\n");
        MakeDirs(windows + "/Boot");
        WriteFile(windows + "/" + c.file, c.kind == Hostile::Damaged ? garbage : ReadFile(TemplatePath("bios_win10")));
        PushVolumes();
        if (c.kind != Hostile::Damaged) Plant(image, 9 * kMiB, 40 * kMiB, std::string("/") + c.file, c.kind);
        const std::string sha = Sha256(image);
        ASSERT_FALSE(sha.empty());

        IManagerItem* disk = LoadDisk(0);
        ASSERT_NE(disk, nullptr);
        const uint32_t code = ConvertDiskStyle(disk);
        if (c.code) {
            EXPECT_EQ(code, c.code);
            const std::string text = GetLastConversionRefusalText();
            EXPECT_NE(text.find(c.words), std::string::npos) << text;
            EXPECT_EQ(Sha256(image), sha) << "not a byte of the image, its file systems included, changed";
            EXPECT_FALSE(Exists(image + ".convert-undo"));
            EXPECT_FALSE(Exists(image + ".write-undo"));
            EXPECT_FALSE(Exists(m_registry + "/firmware/BootOrder-8be4df61-93ca-11d2-aa0d-00e098032b8c"));
        } else {
            EXPECT_EQ(code, 0u) << GetLastConversionRefusalText();
            bootfixture::Run({"rm", "-rf", esp});  // the MBR has no EFI system partition to read back
            PullVolumes();
            EXPECT_EQ(ReadFile(windows + "/Boot/BCD.bak"), garbage) << "the store replaced is kept as it was";
            EXPECT_NE(HivexGet(windows + "/Boot/BCD", kBootMgrDevice, "Element"), "") << "a fresh store";
            ExpectNtfsClean(image, 9 * kMiB, 40 * kMiB);
        }
        bootfixture::Run({"rm", "-rf", esp, windows, image + ".convert-undo", image + ".write-undo"});
        ::unlink((m_disks + "/disks.ini").c_str());
    }
}

namespace {

// The FAT12/16 file system at a byte offset of an image, as its boot sector lays it out.
struct FatLayout {
    uint64_t offset = 0, fatAt = 0, rootAt = 0;
    uint32_t sectorSize = 0, fatBytes = 0, fats = 0, rootEntries = 0;
    bool fat12 = false;
};

FatLayout ReadFatLayout(const std::vector<uint8_t>& image, uint64_t offset) {
    const uint8_t* b = image.data() + offset;
    auto u16 = [&](size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; };
    FatLayout f;
    f.offset = offset;
    f.sectorSize = u16(11);
    const uint32_t perCluster = b[13], reserved = u16(14), total = u16(19) ? u16(19) : u16(32) | u16(34) << 16;
    f.fats = b[16];
    f.rootEntries = u16(17);
    f.fatBytes = u16(22) * f.sectorSize;
    f.fatAt = offset + uint64_t(reserved) * f.sectorSize;
    f.rootAt = f.fatAt + uint64_t(f.fats) * f.fatBytes;
    const uint32_t dataSectors =
        total - reserved - f.fats * u16(22) - (f.rootEntries * 32 + f.sectorSize - 1) / f.sectorSize;
    f.fat12 = dataSectors / perCluster < 4085;
    return f;
}

// The root folder's entry of that 11-character short name; -1 when there is none.
int RootEntry(const std::vector<uint8_t>& image, const FatLayout& f, const char* shortName) {
    for (uint32_t i = 0; i < f.rootEntries; ++i)
        if (std::memcmp(image.data() + f.rootAt + 32 * i, shortName, 11) == 0) return int(i);
    return -1;
}

// Sets the cluster's entry in every copy of the table.
void SetFatEntry(std::vector<uint8_t>& image, const FatLayout& f, uint32_t cluster, uint32_t value) {
    for (uint32_t copy = 0; copy < f.fats; ++copy) {
        uint8_t* table = image.data() + f.fatAt + uint64_t(copy) * f.fatBytes;
        if (!f.fat12) {
            table[2 * cluster] = uint8_t(value);
            table[2 * cluster + 1] = uint8_t(value >> 8);
            continue;
        }
        uint8_t* at = table + cluster * 3 / 2;
        const uint32_t pair = uint32_t(at[0]) | uint32_t(at[1]) << 8;
        const uint32_t next = cluster % 2 ? (pair & 0x000F) | (value << 4) : (pair & 0xF000) | (value & 0x0FFF);
        at[0] = uint8_t(next);
        at[1] = uint8_t(next >> 8);
    }
}

}  // namespace

TEST_F(SystemDiskConversion, AWindowsDiskWhoseBootDataCannotBeReadIsRefusedBeforeAnythingIsWritten) {
    // An MBR system disk whose roles come from the image alone: the active FAT partition holds
    // the BIOS boot manager and store, C: the installed Windows. Intact, it is converted as the
    // system disk it is; damaged so that its hive, boot folder or file system cannot be read, or
    // with its system partition too full for the UEFI boot files, it is refused in words before
    // anything is written, where it used to be converted as a data disk that no longer starts.
    enum class Damage { None, NoHive, BadBootSector, BootFolderLoop, BadLongName, Full, HiveMagic, HiveFixup };
    struct Case {
        const char* name;
        Damage damage;
        const char* words;  // in the refusal
    };
    const Case cases[] = {
        {"intact", Damage::None, nullptr},
        {"Windows tree without its SYSTEM hive", Damage::NoHive,
         "holds a Windows installation and lacks \\Windows\\System32\\config\\SYSTEM"},
        {"system partition's boot sector broken", Damage::BadBootSector, "holds no file system that can be read"},
        {"Boot folder's cluster chain loops", Damage::BootFolderLoop,
         "holds \\bootmgr, a Windows boot manager, and holds \\Boot\\BCD but it cannot be read"},
        {"Boot folder's long name with a bad checksum", Damage::BadLongName, "lacks \\Boot\\BCD"},
        {"system partition nearly full", Damage::Full, "is too full"},
        {"SYSTEM hive's MFT record without its signature", Damage::HiveMagic,
         "holds \\Windows\\System32\\config\\SYSTEM but it cannot be read"},
        {"SYSTEM hive's MFT record with a broken update sequence", Damage::HiveFixup,
         "holds \\Windows\\System32\\config\\SYSTEM but it cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = MakeDisk(
            0, 64 * kMiB, MbrSystemDisk(),
            std::string("[Volume@1048576]\nGuid={") + kEspGuid + "}\n[Volume@9437184]\nGuid={" + kWinGuid + "}\n");
        MakeFileSystem(image, "fat", 1 * kMiB, 8 * kMiB);
        MakeFileSystem(image, "ntfs", 9 * kMiB, 40 * kMiB);
        const std::string esp = VolumeFolder(kEspGuid);
        const std::string windows = VolumeFolder(kWinGuid);
        MakeWindowsTree(
            windows, 10, 0, Software("Windows 10 Pro"),
            "[ROOT\\MountedDevices]\r\n\"\\\\DosDevices\\\\C:\"=" + RegHex(MbrForm(0x12345678, 9 * kMiB)) + "\r\n");
        if (c.damage == Damage::NoHive) {
            ASSERT_EQ(::unlink((windows + "/Windows/System32/config/SYSTEM").c_str()), 0);
        }
        MakeDirs(esp + "/Boot");
        WriteText(esp + "/bootmgr", "the BIOS boot manager");
        WriteFile(esp + "/Boot/BCD", ReadFile(TemplatePath("bios_win10")));
        PushVolumes();
        if (c.damage == Damage::Full) {
            // Free space left to the system partition: less than the boot files and store take.
            ULARGE_INTEGER available{};
            platform::VolumeRecord volume;
            for (const platform::VolumeRecord& v : platform::ListVolumes())
                if (v.diskNumber == 0 && v.offset == 1 * kMiB) volume = v;
            ASSERT_TRUE(GetDiskFreeSpaceExA(volume.name.c_str(), &available, nullptr, nullptr));
            ASSERT_GT(available.QuadPart, 64u * 1024);
            WriteFile(esp + "/filler.bin", std::vector<uint8_t>(available.QuadPart - 48 * 1024, 0x5A));
            PushVolumes();
        }
        if (c.damage == Damage::BadBootSector || c.damage == Damage::BootFolderLoop ||
            c.damage == Damage::BadLongName) {
            std::vector<uint8_t> bytes = ReadFile(image);
            const FatLayout fat = ReadFatLayout(bytes, 1 * kMiB);
            const int boot = RootEntry(bytes, fat, "BOOT       ");
            ASSERT_GE(boot, 1);
            uint8_t* entry = bytes.data() + fat.rootAt + 32 * boot;
            if (c.damage == Damage::BadBootSector) {
                bytes[1 * kMiB + 13] = 0;  // no sectors per cluster
            } else if (c.damage == Damage::BootFolderLoop) {
                const uint32_t cluster = uint32_t(entry[26]) | uint32_t(entry[27]) << 8;
                SetFatEntry(bytes, fat, cluster, cluster);
            } else {
                // The long name "Boot" no longer belongs to its short entry, renamed as Windows
                // names an alias.
                ASSERT_EQ(entry[-32 + 11], 0x0F) << "the folder has a long name";
                entry[-32 + 13] ^= 0xFF;
                std::memcpy(entry, "BOOT~1     ", 11);
            }
            WriteFile(image, bytes);
            platform::ReloadDiskTable();
        }
        if (c.damage == Damage::HiveMagic || c.damage == Damage::HiveFixup) {
            Plant(image, 9 * kMiB, 40 * kMiB, "/Windows/System32/config/SYSTEM",
                  c.damage == Damage::HiveMagic ? Hostile::BadRecordMagic : Hostile::BrokenUpdateSequence);
            platform::ReloadDiskTable();
        }
        const std::string sha = Sha256(image);
        ASSERT_FALSE(sha.empty());

        IManagerItem* disk = LoadDisk(0);
        ASSERT_NE(disk, nullptr);
        const uint32_t code = ConvertDiskStyle(disk);
        const std::string text = GetLastConversionRefusalText();
        if (!c.words) {
            EXPECT_EQ(code, 0u) << text;
            EXPECT_EQ(FatFile(image, 1 * kMiB, "/EFI/Boot/bootx64.efi"),
                      ReadFile(windows + "/Windows/Boot/EFI/bootmgfw.efi"));
        } else {
            EXPECT_EQ(code, uint32_t(CONVERT_ERR_BOOT_FILES)) << text;
            EXPECT_NE(text.find(c.words), std::string::npos) << text;
            EXPECT_NE(text.find(c.damage == Damage::Full ? "more must be freed on it" : "would no longer start"),
                      std::string::npos)
                << text;
            EXPECT_EQ(Sha256(image), sha) << "not a byte of the image, its file systems included, changed";
            EXPECT_FALSE(Exists(image + ".convert-undo"));
            EXPECT_FALSE(Exists(image + ".write-undo"));
        }
        bootfixture::Run({"rm", "-rf", esp, windows, image + ".convert-undo", image + ".write-undo"});
        ::unlink((m_disks + "/disks.ini").c_str());
    }
}

TEST_F(SystemDiskConversion, AGptWindowsDiskWhoseHiveCannotBeReadIsRefusedBeforeAnythingIsWritten) {
    // A GPT system disk whose roles come from the image alone: the EFI system partition holds the
    // UEFI boot manager and store, C: the installed Windows. Intact, it is converted to MBR as the
    // system disk it is; with its SYSTEM hive's MFT record broken it is refused in words before
    // anything is written, where it used to be converted as a data disk that no longer starts.
    struct Case {
        const char* name;
        Hostile damage;  // Damaged: intact
    };
    const Case cases[] = {
        {"intact", Hostile::Damaged},
        {"SYSTEM hive's MFT record without its signature", Hostile::BadRecordMagic},
        {"SYSTEM hive's MFT record with a broken update sequence", Hostile::BrokenUpdateSequence},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = MakeDisk(
            0, 64 * kMiB, GptSystemDisk(),
            std::string("[Volume@1048576]\nGuid={") + kEspGuid + "}\n[Volume@9437184]\nGuid={" + kWinGuid + "}\n");
        MakeFileSystem(image, "fat", 1 * kMiB, 8 * kMiB);
        MakeFileSystem(image, "ntfs", 9 * kMiB, 40 * kMiB);
        const std::string esp = VolumeFolder(kEspGuid);
        const std::string windows = VolumeFolder(kWinGuid);
        MakeWindowsTree(windows, 10, 0, Software("Windows 10 Pro"),
                        "[ROOT\\MountedDevices]\r\n\"\\\\DosDevices\\\\C:\"=" + RegHex(DmioForm(kWinGuid)) + "\r\n");
        MakeDirs(esp + "/EFI/Boot");
        MakeDirs(esp + "/EFI/Microsoft/Boot");
        WriteText(esp + "/EFI/Boot/bootx64.efi", "the UEFI boot manager");
        WriteText(esp + "/EFI/Microsoft/Boot/bootmgfw.efi", "the UEFI boot manager");
        WriteFile(esp + "/EFI/Microsoft/Boot/BCD", ReadFile(TemplatePath("uefi_win10")));
        PushVolumes();
        Plant(image, 9 * kMiB, 40 * kMiB, "/Windows/System32/config/SYSTEM", c.damage);
        platform::ReloadDiskTable();
        const std::string sha = Sha256(image);
        ASSERT_FALSE(sha.empty());

        IManagerItem* disk = LoadDisk(0);
        ASSERT_NE(disk, nullptr);
        const uint32_t code = ConvertDiskStyle(disk);
        const std::string text = GetLastConversionRefusalText();
        if (c.damage == Hostile::Damaged) {
            EXPECT_EQ(code, 0u) << text;
            // An MBR table whose Windows partition is the active one: converted as a system disk.
            const std::vector<uint8_t> mbr = Slice(ReadFile(image), 0, 512);
            ASSERT_EQ(mbr.size(), 512u);
            EXPECT_NE(mbr[446 + 4], 0xEE) << "an MBR table, not a protective one";
            bool active = false;
            for (int i = 0; i < 4; ++i) active = active || mbr[446 + 16 * i] == 0x80;
            EXPECT_TRUE(active);
        } else {
            EXPECT_EQ(code, uint32_t(CONVERT_ERR_BOOT_FILES)) << text;
            EXPECT_NE(text.find("holds \\Windows\\System32\\config\\SYSTEM but it cannot be read"), std::string::npos)
                << text;
            EXPECT_NE(text.find("would no longer start"), std::string::npos) << text;
            EXPECT_EQ(Sha256(image), sha) << "not a byte of the image, its file systems included, changed";
            EXPECT_FALSE(Exists(image + ".convert-undo"));
            EXPECT_FALSE(Exists(image + ".write-undo"));
        }
        bootfixture::Run({"rm", "-rf", esp, windows, image + ".convert-undo", image + ".write-undo"});
        ::unlink((m_disks + "/disks.ini").c_str());
    }
}

namespace {

// The data volume D: after C: and where the two lie.
const char* const kDataGuid = "aaaaaaaa-0000-4000-8000-000000000003";
constexpr uint64_t kWindowsAt = 9 * kMiB, kDataAt = 49 * kMiB;

// The volume of disk 0 at that byte offset.
platform::VolumeRecord VolumeAt(uint64_t offset) {
    platform::ReloadDiskTable();
    for (const platform::VolumeRecord& v : platform::ListVolumes())
        if (v.diskNumber == 0 && v.offset == offset) return v;
    return {};
}

uint64_t FreeBytes(const platform::VolumeRecord& volume) {
    ULARGE_INTEGER available{};
    EXPECT_TRUE(GetDiskFreeSpaceExA(volume.name.c_str(), &available, nullptr, nullptr));
    return available.QuadPart;
}

// The letters of disk 0's volumes, by offset, as the volume table gives them.
std::map<uint64_t, char> LettersOfDisk0() {
    platform::ReloadDiskTable();
    std::map<uint64_t, char> letters;
    for (const platform::VolumeRecord& v : platform::ListVolumes())
        if (v.diskNumber == 0) letters[v.offset] = v.letter;
    return letters;
}

// Every file and folder below root with its bytes (folders with none), by path.
std::map<std::string, std::vector<uint8_t>> TreeOf(const std::string& root) {
    std::map<std::string, std::vector<uint8_t>> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string path = entry.path().string().substr(root.size());
        tree[path] = entry.is_directory() ? std::vector<uint8_t>{} : ReadFile(entry.path().string());
    }
    return tree;
}

}  // namespace

// The room a conversion to MBR needs on C: for the BIOS boot files, and what a run that stops
// in them leaves there.
class BiosBootRoom : public SystemDiskConversion {
protected:
    // A GPT system disk as MakeSystemDisk lays it out, with a data volume D: after C: (12 MiB at
    // 49 MiB), the sidecar naming C: and D:; C:'s Windows carries a BIOS boot manager of 400 KiB,
    // about the size of a real one.
    std::string MakeDiskWithData() {
        const std::string image = MakeDisk(
            0, 64 * kMiB,
            GptSystemDisk() + "start=100352, size=24576, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, uuid=" + kDataGuid +
                "\n",
            std::string("[Volume@1048576]\nGuid={") + kEspGuid + "}\nSystem=1\n[Volume@9437184]\nGuid={" + kWinGuid +
                "}\nLetter=C\nBoot=1\n[Volume@51380224]\nGuid={" + kDataGuid + "}\nLetter=D\n");
        MakeFileSystem(image, "fat", 1 * kMiB, 8 * kMiB);
        MakeFileSystem(image, "ntfs", kWindowsAt, 40 * kMiB);
        MakeFileSystem(image, "ntfs", kDataAt, 12 * kMiB);
        const std::string windows = VolumeFolder(kWinGuid);
        MakeWindowsTree(windows, 10, 0, Software("Windows 10 Pro"),
                        "[ROOT\\MountedDevices]\r\n\"\\\\DosDevices\\\\C:\"=" + RegHex(DmioForm(kWinGuid)) +
                            "\r\n\"\\\\DosDevices\\\\D:\"=" + RegHex(DmioForm(kDataGuid)) + "\r\n");
        WriteFile(windows + "/Windows/Boot/PCAT/bootmgr", std::vector<uint8_t>(400 * 1024, 0x42));
        return image;
    }

    // Fills C: through the program's own file calls until it has at least `bytes` free and
    // less than a cluster more: one large file, then a small one rewritten to the last cluster
    // (those of an earlier call go first).
    void LeaveFree(uint64_t bytes) {
        const platform::VolumeRecord volume = VolumeAt(kWindowsAt);
        auto write = [&](const char* name, uint64_t size) {
            HANDLE file =
                CreateFileA((volume.name + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            if (file == INVALID_HANDLE_VALUE) return false;
            const std::vector<uint8_t> content(size, 0x5A);
            DWORD written = 0;
            const bool ok = ::WriteFile(file, content.data(), DWORD(size), &written, nullptr) && written == size;
            return CloseHandle(file) && ok;
        };
        constexpr uint64_t kSmall = 512 * 1024;
        DeleteFileA((volume.name + "large.bin").c_str());
        DeleteFileA((volume.name + "small.bin").c_str());
        // A write the file system refuses changes nothing: a smaller one is tried.
        for (uint64_t free = FreeBytes(volume), large = free > bytes + 2 * kSmall ? free - bytes - kSmall : 0;
             large >= kSmall; large /= 2)
            if (write("large.bin", large / 4096 * 4096)) break;
        uint64_t size = 0;
        for (int round = 0; round < 16; ++round) {
            const uint64_t free = FreeBytes(volume);
            if (free >= bytes && free < bytes + 4096) return;
            const uint64_t want = free > bytes ? size + (free - bytes) / 4096 * 4096
                                               : size - std::min(size, (bytes - free + 4095) / 4096 * 4096);
            if (want == size || !write("small.bin", want)) break;
            size = want;
        }
        const uint64_t free = FreeBytes(volume);
        ASSERT_TRUE(free >= bytes && free < bytes + 4096) << free << " bytes free where " << bytes << " were asked";
    }
};

TEST_F(BiosBootRoom, AWindowsVolumeTooFullIsRefusedBeforeTheFirstWriteAndConvertsWithTheRoomNamed) {
    // C: with 100 KiB free, less than the BIOS boot manager (copied twice), its folders and the
    // boot store take: refused in words that say how much must be freed, before anything is
    // written; with that much freed, the conversion runs to its end and C: and D: keep their
    // letters.
    const std::string image = MakeDiskWithData();
    PushVolumes();
    LeaveFree(100 * 1024);
    const std::string sha = Sha256(image);
    ASSERT_FALSE(sha.empty());
    const std::vector<uint8_t> sidecar = ReadFile(image + ".ini");

    IManagerItem* disk = LoadDisk(0);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(ConvertDiskStyle(disk), uint32_t(CONVERT_ERR_BOOT_FILES));
    const std::string text = GetLastConversionRefusalText();
    EXPECT_TRUE(std::regex_search(
        text,
        std::regex(
            R"(the 40 MiB partition C: at sector 18432, which holds the Windows that starts from this disk, has 10[0-4] KiB free)")))
        << text;
    std::smatch more;
    ASSERT_TRUE(
        std::regex_search(text, more, std::regex(R"(the partition is too full, (\d+) KiB more must be freed on it)")))
        << text;
    EXPECT_GT(std::stoull(more[1]), 700u) << "the boot manager is copied twice: \\bootmgr and \\Boot\\bootmgr";
    EXPECT_EQ(Sha256(image), sha) << "not a byte of the image, its file systems included, changed";
    EXPECT_EQ(ReadFile(image + ".ini"), sidecar);
    EXPECT_FALSE(Exists(image + ".convert-undo"));
    EXPECT_FALSE(Exists(image + ".write-undo"));

    // The room named, and not a cluster more, is enough for the whole run.
    LeaveFree(FreeBytes(VolumeAt(kWindowsAt)) + std::stoull(more[1]) * 1024);
    disk = LoadDisk(0);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(ConvertDiskStyle(disk), 0u) << GetLastConversionRefusalText();
    EXPECT_EQ(Listing(LoadDisk(0)), (std::vector<std::string>{"C: ", "D: "}));
    PullVolumes();
    const std::string windows = VolumeFolder(kWinGuid);
    EXPECT_EQ(ReadFile(windows + "/bootmgr"), ReadFile(windows + "/Windows/Boot/PCAT/bootmgr"));
    EXPECT_NE(HivexGet(windows + "/Boot/BCD", kBootMgrDevice, "Element"), "");
    ExpectNtfsClean(image, kWindowsAt, 40 * kMiB);
}

TEST_F(BiosBootRoom, ARunThatFailsInTheBootFilesLeavesTheWindowsVolumeAndTheLettersAsTheyWere) {
    // The run stops after it began writing into C:: a folder stands where the run copies the
    // boot manager (the copy fails after \Boot was made and filled), or where it writes the new
    // store before putting it in place (the write fails after every boot file was copied).
    // Either way C: holds afterwards what it held before, file for file, its NTFS is sound, and
    // the volumes keep their letters; no record is left to ask about.
    struct Case {
        const char* name;
        const char* folder;  // below C:'s root, made before the run
        uint32_t code;
    };
    const Case cases[] = {
        {"the boot manager's copy", "bootmgr", CONVERT_ERR_BOOT_FILES},
        {"the store's write", "Boot/BCD.dwnew", CONVERT_ERR_BCD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = MakeDiskWithData();
        const std::string windows = VolumeFolder(kWinGuid);
        MakeDirs(windows + "/" + c.folder);
        PushVolumes();
        const std::map<std::string, std::vector<uint8_t>> before = TreeOf(windows);
        const std::map<uint64_t, char> letters = LettersOfDisk0();
        ASSERT_EQ(letters.at(kWindowsAt), 'C');
        ASSERT_EQ(letters.at(kDataAt), 'D');
        const std::vector<uint8_t> table = ReadHead(image, 64 * 512);

        IManagerItem* disk = LoadDisk(0);
        ASSERT_NE(disk, nullptr);
        EXPECT_EQ(ConvertDiskStyle(disk), c.code);

        EXPECT_EQ(ReadHead(image, 64 * 512), table) << "the GPT is where it was";
        EXPECT_EQ(LettersOfDisk0(), letters);
        const std::vector<uint8_t> sidecar = ReadFile(image + ".ini");
        EXPECT_EQ(std::string(sidecar.begin(), sidecar.end()).find("Letter=-"), std::string::npos);
        EXPECT_FALSE(Exists(image + ".convert-undo"));
        EXPECT_FALSE(Exists(image + ".write-undo"));
        PullVolumes();
        const std::map<std::string, std::vector<uint8_t>> after = TreeOf(windows);
        for (const auto& entry : after) EXPECT_TRUE(before.count(entry.first)) << entry.first << " was made by the run";
        EXPECT_TRUE(after == before) << "C: holds what it held";
        ExpectNtfsClean(image, kWindowsAt, 40 * kMiB);
        bootfixture::Run({"rm", "-rf", m_dir + "/volumes", image + ".convert-undo", image + ".write-undo"});
        ::unlink((m_disks + "/disks.ini").c_str());
    }
}
