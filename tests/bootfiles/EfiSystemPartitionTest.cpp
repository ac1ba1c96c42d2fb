// Which partition becomes the EFI system partition when a BIOS Windows disk is converted to GPT,
// and what happens to what it holds. This Windows' NTFS system partition (Setup's "System
// Reserved") is formatted FAT32 where it lies: only the BIOS boot files the UEFI ones replace and
// copies of files that stay on C: go, everything else is copied back byte for byte, and what FAT
// cannot carry is refused before anything is written, naming it. A data partition is never
// formatted. Windows without a system partition of its own gets an empty FAT partition, or a new
// one in free space anywhere on the disk; with no room, the refusal names a step this program
// offers or says that it cannot make the room. What is copied back keeps its name's UTF-16 units
// and what FAT holds of its attributes. Results are read from outside: sgdisk for the table, blkid
// and mtools for the file system, fsck.fat, hivexget for the store; names no UTF-8 can carry with
// this program's FAT reader.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <set>

#include <CommonMbrGptConvertCodes.h>
#include <DiskStyleConversion.h>
#include <platform/DiskTable.h>

#include "BootFixture.h"
#include "CImageFileRange.h"
#include "FatFileSource.h"
#include "NtfsPlant.h"

using namespace bootfixture;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
const char* const kEfiSystemType = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Bytes that do not repeat, so that a copy misplaced by a cluster shows.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = uint8_t(seed >> 16);
    }
    return bytes;
}

std::string Sha256(const std::string& path) {
    std::string out;
    if (!bootfixture::Run({"sha256sum", path}, &out) || out.size() < 64) return "";
    return out.substr(0, 64);
}

// A transaction log of the hive as Windows writes one (new format): the hive's base block marked
// as a log's, its checksum made anew, then a log entry.
std::vector<uint8_t> LogOf(const std::vector<uint8_t>& hive) {
    std::vector<uint8_t> log(1024, 0);
    if (hive.size() < 512) return log;
    std::copy(hive.begin(), hive.begin() + 512, log.begin());
    const uint32_t type = 6, entry = 512;
    std::memcpy(&log[0x1C], &type, 4);
    uint32_t sum = 0;
    for (size_t at = 0; at < 0x1FC; at += 4) {
        uint32_t word = 0;
        std::memcpy(&word, &log[at], 4);
        sum ^= word;
    }
    std::memcpy(&log[0x1FC], &sum, 4);
    std::memcpy(&log[512], "HvLE", 4);
    std::memcpy(&log[516], &entry, 4);
    return log;
}

// A boot record of a file system of 512-byte sectors: a jump, the sector size, the 0x55AA mark.
std::vector<uint8_t> BootRecord() {
    std::vector<uint8_t> sector(512, 0);
    std::memcpy(sector.data(), "\xEB\x52\x90NTFS    \x00\x02\x08", 14);
    sector[510] = 0x55;
    sector[511] = 0xAA;
    return sector;
}

// Those bytes, then the others.
std::vector<uint8_t> Then(std::vector<uint8_t> first, const std::vector<uint8_t>& rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

// The bytes of a range of the image.
std::vector<uint8_t> RangeBytes(const std::string& image, uint64_t offset, uint64_t length) {
    std::vector<uint8_t> all = ReadFile(image);
    if (all.size() < offset + length) return {};
    return std::vector<uint8_t>(all.begin() + long(offset), all.begin() + long(offset + length));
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

    // A file of the FAT at [offset, offset + length) as this program's FAT reader reads it, named by
    // its path's UTF-16 units exactly (a name mtools would show otherwise); "(absent)" when it is
    // not listed.
    std::vector<uint8_t> FatFileByUnits(const std::string& image, uint64_t offset, uint64_t length,
                                        const std::u16string& path) {
        volfs::CImageFileRange device;
        if (!device.Open(image, offset, length, false)) return Bytes("(no image)");
        copyfiles::CFatSource fat(&device);
        std::vector<copyfiles::FolderEntry> entries;
        QString why;
        if (!fat.List(&entries, &why)) return Bytes("(not listed: " + why.toStdString() + ")");
        const QString wanted(reinterpret_cast<const QChar*>(path.data()), int(path.size()));
        for (const copyfiles::FolderEntry& e : entries) {
            if (e.path != wanted) continue;
            std::vector<uint8_t> bytes;
            const bool read = fat.Read(
                e,
                [&](const char* data, size_t size) {
                    bytes.insert(bytes.end(), data, data + size);
                    return true;
                },
                &why);
            return read ? bytes : Bytes("(unread: " + why.toStdString() + ")");
        }
        return Bytes("(absent)");
    }

    // The attribute bits mattrib finds on a file or folder of the FAT at offset, as its letters
    // (A archive, H hidden, R read-only, S system) in that order; "(absent)" when it fails.
    std::string FatAttributes(const std::string& image, uint64_t offset, const std::string& path) {
        std::string out;
        if (!bootfixture::Run(
                {"env", "MTOOLS_SKIP_CHECK=1", "mattrib", "-i", image + "@@" + std::to_string(offset), "::" + path},
                &out))
            return "(absent)";
        std::string letters;
        for (const char c : out.substr(0, out.find("::")))
            if (std::isalpha(static_cast<unsigned char>(c))) letters += c;
        std::sort(letters.begin(), letters.end());
        return letters;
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

    // The store on the EFI system partition (partition espNumber at espOffset) starts the boot
    // manager from that partition and Windows from partition windowsNumber, by their GPT identities.
    void ExpectStoreNames(const std::string& image, uint64_t espOffset, int espNumber, int windowsNumber) {
        const std::string store = m_dir + "/store.bcd";
        WriteFile(store, FatFile(image, espOffset, "/EFI/Microsoft/Boot/BCD"));
        const std::vector<uint8_t> esp = GuidBytes(Field(image, espNumber, "Partition unique GUID"));
        const std::vector<uint8_t> windows = GuidBytes(Field(image, windowsNumber, "Partition unique GUID"));
        const auto identity = [](const std::vector<uint8_t>& device) {
            return device.size() >= 0x30 ? std::vector<uint8_t>(device.begin() + 0x20, device.begin() + 0x30)
                                         : std::vector<uint8_t>();
        };
        EXPECT_EQ(identity(HivexGetBytes(store, "\\Objects\\{9dea862c-5cdd-4e70-acc1-f32b344d4795}\\Elements\\11000001",
                                         "Element")),
                  esp);
        EXPECT_EQ(identity(HivexGetBytes(store, "\\Objects\\{c31a2e3f-6dc9-11e3-b483-9a15da3825f7}\\Elements\\21000001",
                                         "Element")),
                  windows);
        ::unlink(store.c_str());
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

    // A fresh disks folder for the next case of a table.
    void ClearDisks(const std::string& image) {
        bootfixture::Run({"rm", "-rf", m_dir + "/volumes", image, image + ".ini"});
        ::unlink((m_disks + "/disks.ini").c_str());
        MakeDirs(m_dir + "/volumes");
    }

    // The conversion refused before anything was written, in words holding `named`, with the
    // result `code` (0: any).
    void ExpectRefusedUnchanged(const std::string& image, const std::string& named, uint32_t code = 0) {
        const std::string sha = Sha256(image);
        IManagerItem* disk = LoadDisk(0);
        ASSERT_NE(disk, nullptr);
        DiskStylePlan plan;
        const uint32_t planned = PlanDiskStyleConversion(disk, &plan);
        EXPECT_NE(planned, 0u) << "refused before the question";
        if (code) EXPECT_EQ(planned, code) << GetLastConversionRefusalText();
        EXPECT_NE(GetLastConversionRefusalText().find(named), std::string::npos) << GetLastConversionRefusalText();
        const uint32_t run = ConvertDiskStyle(disk);
        EXPECT_NE(run, 0u);
        if (code) EXPECT_EQ(run, code) << GetLastConversionRefusalText();
        EXPECT_NE(GetLastConversionRefusalText().find(named), std::string::npos) << GetLastConversionRefusalText();
        EXPECT_EQ(Sha256(image), sha) << "not a byte of the image changed";
        ExpectNothingBeside(image);
    }

    // What a case of the tables puts on a Setup disk's System Reserved partition (40 MiB).
    struct HoldsCase {
        const char* name;
        const char* file;  // staged on System Reserved before the push ("" none)
        std::vector<uint8_t> bytes;
        ntfsplant::Hostile planted = ntfsplant::Hostile::Damaged;  // done to that file after the push
        const char* plantedName = nullptr;                         // a file made in the root after the push
        uint64_t windowsBootMiB = 0;                               // UEFI boot files of that many MiB more on C:
        const char* refusal = nullptr;                             // words of the refusal
        uint32_t code = 0;                                         // the refusal's result (0: any)
        std::u16string plantedUnits;         // a file in the root made after the push, named by these units
        const char* attributesOf = nullptr;  // given the NTFS attribute bits `attributes` after the push
        uint32_t attributes = 0;
        const char* attributesShown = nullptr;  // mattrib's letters of it once copied back
    };
    WindowsDisk MakeHolding(const HoldsCase& c) {
        const WindowsDisk d = MakeSetupBiosDisk(40, false, m_bootManager);
        if (*c.file) {
            const std::string path = d.systemFolder + c.file;
            MakeDirs(path.substr(0, path.rfind('/')));
            WriteFile(path, c.bytes);
        }
        if (c.windowsBootMiB)
            WriteFile(d.windowsFolder + "/Windows/Boot/EFI/big.efi", Pattern(c.windowsBootMiB << 20, 5));
        PushVolumes();
        if (c.planted != ntfsplant::Hostile::Damaged)
            ntfsplant::Plant(d.image, d.systemOffset, d.systemBytes, c.file, c.planted);
        if (c.plantedName) ntfsplant::PlantFile(d.image, d.systemOffset, d.systemBytes, "/", c.plantedName, "words");
        if (!c.plantedUnits.empty())
            ntfsplant::PlantFile(d.image, d.systemOffset, d.systemBytes, "/", c.plantedUnits, "words");
        if (c.attributesOf)
            ntfsplant::SetAttributes(d.image, d.systemOffset, d.systemBytes, c.attributesOf, c.attributes);
        platform::ReloadDiskTable();
        return d;
    }

    // BIOS: an MBR disk (signature 0x1234ABCD) whose active system partition is FAT (64 MiB at
    // 1 MiB) holding the BIOS boot manager and the store that starts C: (NTFS, 80 MiB after it).
    // Nothing is pushed yet.
    WindowsDisk MakeFatSystemDisk() {
        WindowsDisk d;
        d.systemOffset = 1 * kMiB;
        d.systemBytes = 64 * kMiB;
        d.windowsOffset = 65 * kMiB;
        d.windowsBytes = 80 * kMiB;
        d.image = MakeDisk(0, 146 * kMiB,
                           "label: dos\nlabel-id: 0x1234ABCD\nstart=2048, size=131072, type=c, bootable\n"
                           "start=133120, size=163840, type=7\n",
                           "[Volume@1048576]\nGuid={cccccccc-0000-4000-8000-000000000001}\n[Volume@68157440]\n"
                           "Guid={cccccccc-0000-4000-8000-000000000002}\n");
        MakeFileSystem(d.image, "fat", d.systemOffset, d.systemBytes);
        MakeFileSystem(d.image, "ntfs", d.windowsOffset, d.windowsBytes);
        d.systemFolder = VolumeFolder("cccccccc-0000-4000-8000-000000000001");
        d.windowsFolder = VolumeFolder("cccccccc-0000-4000-8000-000000000002");
        std::vector<uint8_t> form(12);
        const uint32_t signature = 0x1234ABCD;
        std::memcpy(form.data(), &signature, 4);
        std::memcpy(form.data() + 4, &d.windowsOffset, 8);
        MakeWindowsTree(d.windowsFolder, 10, 0,
                        "[ROOT\\Microsoft\\Windows NT\\CurrentVersion]\r\n\"ProductName\"=\"Windows 10 Pro\"\r\n",
                        "[ROOT\\MountedDevices]\r\n\"\\\\DosDevices\\\\C:\"=" + RegHex(form) + "\r\n");
        WriteFile(d.windowsFolder + "/Windows/Boot/EFI/bootmgfw.efi", m_bootManager);
        MakeDirs(d.systemFolder + "/Boot");
        WriteFile(d.systemFolder + "/bootmgr", ReadFile(d.windowsFolder + "/Windows/Boot/PCAT/bootmgr"));
        WriteFile(d.systemFolder + "/Boot/BCD", BiosStore(signature, d.systemOffset, d.windowsOffset));
        return d;
    }

    // A file a case of the tables below puts on an EFI system partition (FAT) before the push:
    // the bytes given, or those of a file of C: (copyOf, a path below C:'s root).
    struct EspFileCase {
        const char* name;
        const char* file;
        std::vector<uint8_t> bytes;
        const char* copyOf = nullptr;
        const char* refusal = nullptr;  // words of the refusal; none: it converts
        bool named = false;             // named as Windows' own, or (to MBR) as lost with its size
    };
    std::vector<uint8_t> Stage(const WindowsDisk& d, const EspFileCase& c) {
        const std::vector<uint8_t> bytes = c.copyOf ? ReadFile(d.windowsFolder + c.copyOf) : c.bytes;
        const std::string path = d.systemFolder + c.file;
        MakeDirs(path.substr(0, path.rfind('/')));
        WriteFile(path, bytes);
        return bytes;
    }
    // "/EFI/Boot/bootx64.efi" as the plans name it, from the root with backslashes.
    static std::string Shown(const char* file) {
        std::string shown = file;
        std::replace(shown.begin(), shown.end(), '/', '\\');
        return shown;
    }

    const std::vector<uint8_t> m_bootManager = Bytes("the UEFI boot manager of the installed Windows");
};

TEST_F(EfiSystemPartition, SetupsSystemReservedIsFormattedFat32AndKeepsAllButTheBiosBootFiles) {
    const WindowsDisk d = MakeSetupBiosDisk(100, true, m_bootManager);
    const std::vector<uint8_t> winre = ReadFile(d.systemFolder + "/Recovery/WindowsRE/Winre.wim");
    WriteFile(d.systemFolder + "/Boot/BCD.LOG1", LogOf(ReadFile(d.systemFolder + "/Boot/BCD")));
    PushVolumes();

    DiskStylePlan plan;
    IManagerItem* disk = LoadDisk(0);
    ASSERT_NE(disk, nullptr);
    ASSERT_EQ(PlanDiskStyleConversion(disk, &plan), 0u) << GetLastConversionRefusalText();
    ASSERT_FALSE(plan.partitions.empty());
    const DiskStylePlanPartition& esp = plan.partitions.front();
    EXPECT_TRUE(esp.efiSystem && esp.formatted && !esp.created);
    EXPECT_EQ(esp.formerFileSystem, devmodel::kFsNtfs);
    // What goes, each known by what it is; what stays, copied back.
    EXPECT_EQ(
        std::set<std::string>(esp.replaced.begin(), esp.replaced.end()),
        (std::set<std::string>{"\\bootmgr", "\\BOOTSECT.BAK", "\\Boot\\BCD", "\\Boot\\BCD.LOG", "\\Boot\\BCD.LOG1"}));
    EXPECT_EQ(std::set<std::string>(esp.copies.begin(), esp.copies.end()),
              (std::set<std::string>{"\\Boot\\memtest.exe", "\\Boot\\en-US\\bootmgr.exe.mui",
                                     "\\Boot\\Fonts\\wgl4_boot.ttf"}));
    EXPECT_EQ(std::set<std::string>(esp.copiedBack.begin(), esp.copiedBack.end()),
              (std::set<std::string>{"$RECYCLE.BIN", "Boot", "Recovery", "System Volume Information"}));
    EXPECT_EQ(esp.copiedBackFiles, 5u);

    ASSERT_EQ(ConvertDiskStyle(disk), 0u) << GetLastConversionRefusalText();
    // The same place, now the EFI system partition, holding FAT32 with the UEFI boot files and
    // store beside everything it kept; C: as it was.
    EXPECT_EQ(Field(d.image, 1, "Partition GUID code"), kEfiSystemType);
    EXPECT_EQ(Field(d.image, 1, "First sector"), "2048");
    EXPECT_EQ(FileSystemAt(d.image, d.systemOffset), "vfat");
    EXPECT_EQ(FatFile(d.image, d.systemOffset, "/EFI/Boot/bootx64.efi"), m_bootManager);
    ExpectStoreNames(d.image, d.systemOffset, 1, 2);
    EXPECT_EQ(FatFile(d.image, d.systemOffset, "/Recovery/WindowsRE/Winre.wim"), winre);
    EXPECT_EQ(FatFile(d.image, d.systemOffset, "/Recovery/WindowsRE/ReAgent.xml"),
              Bytes("<WindowsRE version=\"2.0\"/>"));
    EXPECT_EQ(FatFile(d.image, d.systemOffset, "/System Volume Information/tracking.log"), Bytes("volume tracking"));
    EXPECT_EQ(FatFile(d.image, d.systemOffset, "/$RECYCLE.BIN/desktop.ini"), Bytes("[.ShellClassInfo]"));
    EXPECT_EQ(FatFile(d.image, d.systemOffset, "/Boot/bootstat.dat"), std::vector<uint8_t>(64 * 1024, 0));
    for (const char* gone : {"/bootmgr", "/BOOTSECT.BAK", "/Boot/BCD", "/Boot/BCD.LOG1", "/Boot/Fonts/wgl4_boot.ttf"})
        EXPECT_EQ(FatFile(d.image, d.systemOffset, gone), Bytes("(absent)")) << gone;
    EXPECT_EQ(FileSystemAt(d.image, d.windowsOffset), "ntfs");
    ExpectNoTemporaries(d.image, d.systemOffset);
    ExpectFatClean(d.image, d.systemOffset, d.systemBytes);
    std::string verify;
    EXPECT_TRUE(bootfixture::Run({"sgdisk", "-v", d.image}, &verify)) << verify;
    EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
    ExpectNothingBeside(d.image);

    // Then, below Boot, a person's file under a font's name, and a copy of a file C: keeps.
    const std::string fat = d.image + "@@" + std::to_string(d.systemOffset), font = m_dir + "/font.ttf";
    WriteFile(font, Pattern(3 << 20, 2));
    ASSERT_TRUE(bootfixture::Run({"mmd", "-i", fat, "::/Boot/Fonts"}));
    ASSERT_TRUE(bootfixture::Run({"mcopy", "-i", fat, font, "::/Boot/Fonts/wgl4_boot.ttf"}));
    ASSERT_TRUE(bootfixture::Run(
        {"mcopy", "-i", fat, d.windowsFolder + "/Windows/Boot/PCAT/memtest.exe", "::/Boot/memtest.exe"}));
    platform::ReloadDiskTable();

    // Back to MBR, the EFI system partition is left out: the plan tells Windows' boot files,
    // which the BIOS ones written to C: replace, each by its bytes, from the Recovery folder and
    // the files below Boot that are no copies of C:'s, lost with it.
    disk = LoadDisk(0);
    ASSERT_EQ(PlanDiskStyleConversion(disk, &plan), 0u) << GetLastConversionRefusalText();
    ASSERT_EQ(plan.dropped.size(), 1u);
    const DiskStylePlanDropped& dropped = plan.dropped.front();
    EXPECT_TRUE(dropped.holdsReplacedBootFiles);
    // Largest first: the Recovery folder, the person's file, then what else was copied back from
    // System Reserved.
    ASSERT_EQ(dropped.lost.size(), 5u);
    EXPECT_EQ(dropped.lost[0].name, "Recovery");
    EXPECT_TRUE(dropped.lost[0].folder);
    EXPECT_EQ(dropped.lost[0].bytes, winre.size() + std::string("<WindowsRE version=\"2.0\"/>").size());
    EXPECT_EQ(dropped.lost[1].name, "Boot\\Fonts\\wgl4_boot.ttf");
    EXPECT_EQ(dropped.lost[1].bytes, 3u << 20);
    EXPECT_EQ(dropped.lost[2].name, "Boot\\bootstat.dat");
    std::vector<std::string> others{dropped.lost[3].name, dropped.lost[4].name};
    std::sort(others.begin(), others.end());
    EXPECT_EQ(others, (std::vector<std::string>{"$RECYCLE.BIN", "System Volume Information"}));
    EXPECT_EQ(dropped.unlistedCount, 0u);
}

TEST_F(EfiSystemPartition, WhatTheSystemPartitionHoldsIsCopiedBackByteForByte) {
    const std::vector<uint8_t> text = Bytes("a person's words");
    const HoldsCase cases[] = {
        {"a file in the root", "/notes.txt", text},
        {"a folder of photos", "/Photos/2024/beach.jpg", Pattern(200 << 10, 1)},
        {"a file in Boot that Windows does not keep", "/Boot/photo.jpg", text},
        {"a person's file under a font's name", "/Boot/Fonts/wgl4_boot.ttf", Pattern(3 << 20, 2)},
        {"their own memtest.exe", "/Boot/memtest.exe", text},
        {"a text under a .mui name", "/Boot/en-US/bootmgr.exe.mui", text},
        {"a recycled video", "/$RECYCLE.BIN/S-1-5-21-1001/$RAB12CD.mp4", Pattern(5 << 20, 3)},
        {"a file in System Volume Information", "/System Volume Information/notes.txt", text},
        {"a folder named like an NTFS metadata file", "/$Tops/diary.txt", text},
        {"a BOOTSECT.BAK that is no boot sector", "/BOOTSECT.BAK", text},
        {"a BOOTNXT holding words", "/BOOTNXT", text},
        {"a store log that is no log", "/Boot/BCD.LOG1", text},
        {"a store log's name on 3 MiB whose first sector is zeros", "/Boot/BCD.LOG2",
         Then(std::vector<uint8_t>(512, 0), Pattern(3 << 20, 6))},
        {"a BOOTSECT.BAK whose first sector is a boot record, the rest a person's", "/BOOTSECT.BAK",
         Then(BootRecord(), Pattern(7680, 8))},
        {"a person's TempBCD", "/TempBCD", text},
        {"a folder whose name begins with a dot", "/.config/settings.ini", text},
        // Names go back as the same UTF-16 units, even where they are no Unicode text.
        {"a name holding a lone UTF-16 surrogate", "", Bytes(""), ntfsplant::Hostile::Damaged, nullptr, 0, nullptr, 0,
         u"lone\xD800unit.txt"},
        {"a name beginning with a byte-order mark", "", Bytes(""), ntfsplant::Hostile::Damaged, nullptr, 0, nullptr, 0,
         u"\xFEFFmarked.txt"},
        // What FAT can hold of the attributes goes back with them.
        {"a hidden system folder, as Setup's Recovery", "/Tools/notes.txt", text, ntfsplant::Hostile::Damaged, nullptr,
         0, nullptr, 0, u"", "/Tools", 0x06, "HS"},
        {"a read-only file to archive", "/notes.txt", text, ntfsplant::Hostile::Damaged, nullptr, 0, nullptr, 0, u"",
         "/notes.txt", 0x21, "AR"},
        {"a file not to archive", "/notes.txt", text, ntfsplant::Hostile::Damaged, nullptr, 0, nullptr, 0, u"",
         "/notes.txt", 0x00, ""},
    };
    for (const HoldsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowsDisk d = MakeHolding(c);
        IManagerItem* disk = LoadDisk(0);
        ASSERT_NE(disk, nullptr);
        ASSERT_EQ(ConvertDiskStyle(disk), 0u) << GetLastConversionRefusalText();
        if (*c.file) EXPECT_EQ(FatFile(d.image, d.systemOffset, c.file), c.bytes);
        if (!c.plantedUnits.empty())
            EXPECT_EQ(FatFileByUnits(d.image, d.systemOffset, d.systemBytes, c.plantedUnits), Bytes("words"));
        if (c.attributesOf) EXPECT_EQ(FatAttributes(d.image, d.systemOffset, c.attributesOf), c.attributesShown);
        EXPECT_EQ(FatFile(d.image, d.systemOffset, "/System Volume Information/tracking.log"),
                  Bytes("volume tracking"));
        EXPECT_EQ(FatFile(d.image, d.systemOffset, "/EFI/Boot/bootx64.efi"), m_bootManager);
        ExpectFatClean(d.image, d.systemOffset, d.systemBytes);
        ExpectNothingBeside(d.image);
        ClearDisks(d.image);
    }
}

TEST_F(EfiSystemPartition, WhatTheSystemPartitionHoldsThatFatCannotCarryIsRefusedBeforeAnythingIsWritten) {
    const std::vector<uint8_t> text = Bytes("a person's words");
    // A person's copy of a SOFTWARE hive where the store would be.
    MakeHive(m_dir + "/software.hive",
             "[ROOT\\Microsoft\\Windows NT\\CurrentVersion]\r\n\"ProductName\"=\"Windows 10 Pro\"\r\n");
    const std::vector<uint8_t> software = ReadFile(m_dir + "/software.hive");
    ASSERT_FALSE(software.empty());
    const HoldsCase cases[] = {
        {"an alternate data stream", "/notes.txt", text, ntfsplant::Hostile::Stream, nullptr, 0,
         "\"notes.txt\" holds the alternate data stream \"Zone.Identifier\"", CONVERT_ERR_ESP_COPY_BACK},
        {"a link", "/notes.txt", text, ntfsplant::Hostile::Link, nullptr, 0, "\"notes.txt\" is a link",
         CONVERT_ERR_ESP_COPY_BACK},
        {"a name FAT cannot hold", "", Bytes(""), ntfsplant::Hostile::Damaged, "a:b.txt", 0, "\"a:b.txt\"",
         CONVERT_ERR_ESP_COPY_BACK},
        {"two names that differ only in case", "/notes.txt", text, ntfsplant::Hostile::Damaged, "NOTES.txt", 0,
         "differ only in case", CONVERT_ERR_ESP_COPY_BACK},
        {"a file where the UEFI boot files go", "/EFI/Microsoft/Boot/BCD", text, ntfsplant::Hostile::Damaged, nullptr,
         0, "\\EFI\\Microsoft\\Boot\\BCD, where the UEFI boot files go", CONVERT_ERR_ESP_COPY_BACK},
        {"a file where the UEFI boot files need a folder", "/EFI/Boot", text, ntfsplant::Hostile::Damaged, nullptr, 0,
         "\\EFI\\Boot, where the UEFI boot files go", CONVERT_ERR_ESP_COPY_BACK},
        {"a file where the UEFI boot files' folders go", "/EFI/Microsoft", text, ntfsplant::Hostile::Damaged, nullptr,
         0, "\\EFI\\Microsoft, where the UEFI boot files go", CONVERT_ERR_ESP_COPY_BACK},
        {"a store that is no registry hive", "/Boot/BCD", text, ntfsplant::Hostile::Damaged, nullptr, 0, "\\Boot\\BCD"},
        {"a store that is a registry hive but no boot store", "/Boot/BCD", software, ntfsplant::Hostile::Damaged,
         nullptr, 0, "\\Boot\\BCD is a registry hive but no boot store (it holds no boot manager)"},
        {"another Windows' system partition, and no room for one of this Windows' own", "/Boot/BCD",
         BiosStore(0x99999999, 1 << 20, 101 << 20), ntfsplant::Hostile::Damaged, nullptr, 0,
         "This program cannot make that room"},
        {"too little room, what it keeps in a folder whose name begins with a dot", "/.cache/big.bin",
         Pattern(20 << 20, 4), ntfsplant::Hostile::Damaged, nullptr, 20, "more than it has"},
    };
    for (const HoldsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowsDisk d = MakeHolding(c);
        ExpectRefusedUnchanged(d.image, c.refusal, c.code);
        ClearDisks(d.image);
    }
}

TEST_F(EfiSystemPartition, ADataPartitionBetweenSystemReservedAndWindowsIsNeverFormatted) {
    // [System Reserved][D:][C:]: D: holds nothing but what Windows makes on every volume; the
    // system partition, not the partition just before Windows, becomes the EFI system partition.
    const WindowsDisk d = MakeSetupBiosDisk(100, false, m_bootManager, 40);
    MakeDirs(d.dataFolder + "/System Volume Information");
    MakeDirs(d.dataFolder + "/$RECYCLE.BIN");
    WriteText(d.dataFolder + "/System Volume Information/IndexerVolumeGuid", "{guid}");
    WriteText(d.dataFolder + "/$RECYCLE.BIN/desktop.ini", "[.ShellClassInfo]");
    // The copy of an earlier file system's boot sector, a boot record in its one sector.
    WriteFile(d.systemFolder + "/BOOTSECT.BAK", BootRecord());
    PushVolumes();
    const std::vector<uint8_t> data = RangeBytes(d.image, d.dataOffset, d.dataBytes);
    IManagerItem* disk = LoadDisk(0);
    ASSERT_NE(disk, nullptr);
    DiskStylePlan plan;
    ASSERT_EQ(PlanDiskStyleConversion(disk, &plan), 0u) << GetLastConversionRefusalText();
    ASSERT_EQ(plan.partitions.size(), 3u);
    EXPECT_TRUE(plan.partitions[0].efiSystem && plan.partitions[0].formatted);
    const std::vector<std::string>& replaced = plan.partitions[0].replaced;
    EXPECT_NE(std::find(replaced.begin(), replaced.end(), "\\BOOTSECT.BAK"), replaced.end());
    EXPECT_FALSE(plan.partitions[1].efiSystem);
    EXPECT_EQ(plan.partitions[1].driveLetter, 'D');

    ASSERT_EQ(ConvertDiskStyle(disk), 0u) << GetLastConversionRefusalText();
    EXPECT_EQ(Field(d.image, 1, "Partition GUID code"), kEfiSystemType);
    EXPECT_NE(Field(d.image, 2, "Partition GUID code"), kEfiSystemType);
    EXPECT_EQ(Field(d.image, 2, "First sector"), std::to_string(d.dataOffset / 512));
    EXPECT_TRUE(RangeBytes(d.image, d.dataOffset, d.dataBytes) == data) << "D: byte for byte as it was";
    ExpectStoreNames(d.image, d.systemOffset, 1, 3);
    ExpectNothingBeside(d.image);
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

TEST_F(EfiSystemPartition, WindowsFirstOnTheDiskGetsItsEfiSystemPartitionInFreeSpaceAfterIt) {
    // C: first, holding the BIOS boot manager itself: the free space after it becomes the EFI
    // system partition, which firmware finds wherever it lies.
    const std::string image = MakeWindowsFirstBiosDisk(200, 0, 0, m_bootManager).image;
    PushVolumes();
    IManagerItem* disk = LoadDisk(0);
    ASSERT_NE(disk, nullptr);
    DiskStylePlan plan;
    ASSERT_EQ(PlanDiskStyleConversion(disk, &plan), 0u) << GetLastConversionRefusalText();
    ASSERT_EQ(plan.partitions.size(), 2u);
    EXPECT_TRUE(plan.partitions[0].boot);
    EXPECT_TRUE(plan.partitions[1].efiSystem && plan.partitions[1].created);
    EXPECT_EQ(plan.partitions[1].start, int64_t(81 * kMiB));

    ASSERT_EQ(ConvertDiskStyle(disk), 0u) << GetLastConversionRefusalText();
    EXPECT_EQ(Field(image, 1, "First sector"), "2048");
    EXPECT_EQ(Field(image, 2, "Partition GUID code"), kEfiSystemType);
    EXPECT_EQ(Field(image, 2, "First sector"), std::to_string(81 * kMiB / 512));
    EXPECT_EQ(FatFile(image, 81 * kMiB, "/EFI/Boot/bootx64.efi"), m_bootManager);
    ExpectStoreNames(image, 81 * kMiB, 2, 1);
    std::string verify;
    EXPECT_TRUE(bootfixture::Run({"sgdisk", "-v", image}, &verify)) << verify;
    EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
    ExpectNothingBeside(image);
}

TEST_F(EfiSystemPartition, WithNoRoomTheRefusalNamesAStepThisProgramOffersOrSaysItCannot) {
    struct Case {
        const char* name;
        uint64_t diskMiB, dataMiB, dataFiles;
        const char* says;
    };
    const Case cases[] = {
        {"Windows alone on a full disk", 100, 0, 0, "This program cannot make that room"},
        {"a data partition after Windows with room to give", 260, 178, 10,
         "Shrink the 178 MiB partition at sector 165888 by at least 100 MiB with Move/Resize"},
        {"a data partition after Windows that is full", 260, 178, 120, "This program cannot make that room"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = MakeWindowsFirstBiosDisk(c.diskMiB, c.dataMiB, c.dataFiles, m_bootManager).image;
        PushVolumes();
        ExpectRefusedUnchanged(image, c.says);
        const std::string why = GetLastConversionRefusalText();
        EXPECT_NE(why.find("needs 100 MiB of free space in one place"), std::string::npos) << why;
        EXPECT_EQ(why.find("Move the Windows partition"), std::string::npos) << "never a step this program refuses";
        ClearDisks(image);
    }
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

TEST_F(EfiSystemPartition, WhatAFatSystemPartitionHoldsWhereTheUefiBootFilesGoIsWindowsOwnOrRefused) {
    // The FAT system partition becomes the EFI system partition as it is. A file the UEFI boot files
    // or the store would be written over is named in the plan when it is Windows' own by its bytes
    // (C:'s file it would be written with, or a store); anything else refuses the conversion before
    // anything is written, naming it. A file no boot file is written over stays as it was.
    const std::vector<uint8_t> text = Bytes("a person's words");
    const EspFileCase cases[] = {
        {"the fallback loader, C:'s boot manager byte for byte",
         "/EFI/Boot/bootx64.efi",
         {},
         "/Windows/Boot/EFI/bootmgfw.efi",
         nullptr,
         true},
        {"a store", "/EFI/Microsoft/Boot/BCD", ReadFile(TemplatePath("uefi_win10")), nullptr, nullptr, true},
        {"a font, C:'s byte for byte",
         "/EFI/Microsoft/Boot/Fonts/wgl4_boot.ttf",
         {},
         "/Windows/Boot/Fonts/wgl4_boot.ttf",
         nullptr,
         true},
        {"a person's notes beside the boot files", "/EFI/Microsoft/Boot/notes.txt", text},
        {"another system's loader at the fallback place", "/EFI/Boot/bootx64.efi", Pattern(300 << 10, 6), nullptr,
         "it holds \\EFI\\Boot\\bootx64.efi (300 KiB), which is not Windows' own"},
        {"a person's notes under the store's name", "/EFI/Microsoft/Boot/BCD", text, nullptr,
         "\\EFI\\Microsoft\\Boot\\BCD (1 KiB), which is not Windows' own"},
        {"a photo where a boot file of C: goes", "/EFI/Microsoft/Boot/memtest.efi", Pattern(200 << 10, 7), nullptr,
         "\\EFI\\Microsoft\\Boot\\memtest.efi (200 KiB), which is not Windows' own"},
        {"a file where the boot files make a folder", "/EFI/Microsoft/Boot/Fonts", text, nullptr,
         "the file \\EFI\\Microsoft\\Boot\\Fonts where the UEFI boot files make a folder"},
        {"a folder where the fallback loader goes", "/EFI/Boot/bootx64.efi/notes.txt", text, nullptr,
         "the folder \\EFI\\Boot\\bootx64.efi where a UEFI boot file is written"},
        {"a file where the store is written beside itself", "/EFI/Microsoft/Boot/BCD.dwnew", text, nullptr,
         "\\EFI\\Microsoft\\Boot\\BCD.dwnew (1 KiB), which is not Windows' own"},
    };
    for (const EspFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowsDisk d = MakeFatSystemDisk();
        const std::vector<uint8_t> bytes = Stage(d, c);
        PushVolumes();
        if (c.refusal) {
            ExpectRefusedUnchanged(d.image, c.refusal);
            ClearDisks(d.image);
            continue;
        }
        IManagerItem* disk = LoadDisk(0);
        ASSERT_NE(disk, nullptr);
        DiskStylePlan plan;
        ASSERT_EQ(PlanDiskStyleConversion(disk, &plan), 0u) << GetLastConversionRefusalText();
        ASSERT_FALSE(plan.partitions.empty());
        const DiskStylePlanPartition& esp = plan.partitions.front();
        EXPECT_TRUE(esp.efiSystem && !esp.formatted && !esp.created);
        EXPECT_EQ(esp.replaced, c.named ? std::vector<std::string>{Shown(c.file)} : std::vector<std::string>{});
        EXPECT_EQ(esp.replacedBytes, c.named ? bytes.size() : 0u);

        ASSERT_EQ(ConvertDiskStyle(disk), 0u) << GetLastConversionRefusalText();
        EXPECT_EQ(Field(d.image, 1, "Partition GUID code"), kEfiSystemType);
        EXPECT_EQ(FatFile(d.image, d.systemOffset, "/EFI/Boot/bootx64.efi"), m_bootManager);
        ExpectStoreNames(d.image, d.systemOffset, 1, 2);
        if (!c.named) EXPECT_EQ(FatFile(d.image, d.systemOffset, c.file), bytes) << "kept as it was";
        EXPECT_EQ(FatFile(d.image, d.systemOffset, "/bootmgr"),
                  ReadFile(d.windowsFolder + "/Windows/Boot/PCAT/bootmgr"));
        ExpectFatClean(d.image, d.systemOffset, d.systemBytes);
        ExpectNothingBeside(d.image);
        ClearDisks(d.image);
    }
}

TEST_F(EfiSystemPartition, WhatTheDroppedEfiSystemPartitionHoldsIsNamedUnlessWindowsOwnByItsBytes) {
    // Converted to MBR, a UEFI Windows disk leaves its EFI system partition out. Below \EFI\Microsoft
    // and \EFI\Boot only Windows' own files go unnamed, each by its bytes (C:'s file at the matching
    // place below Windows\Boot\EFI, Fonts or Resources, a store or its log); anything else is named
    // with its size, lost with the partition.
    const std::vector<uint8_t> text = Bytes("a person's words");
    const EspFileCase cases[] = {
        {"a person's notes below \\EFI\\Microsoft\\Boot", "/EFI/Microsoft/Boot/notes.txt", text, nullptr, nullptr,
         true},
        {"another system's loader at the fallback place", "/EFI/Boot/bootx64.efi", Pattern(300 << 10, 6), nullptr,
         nullptr, true},
        {"a photo under the boot manager's name", "/EFI/Microsoft/Boot/bootmgfw.efi", Pattern(200 << 10, 7), nullptr,
         nullptr, true},
        {"notes under the store's name", "/EFI/Microsoft/Boot/BCD", text, nullptr, nullptr, true},
        {"a folder of photos below \\EFI\\Microsoft", "/EFI/Microsoft/Photos/beach.jpg", Pattern(100 << 10, 8), nullptr,
         nullptr, true},
        {"C:'s memtest.efi byte for byte", "/EFI/Microsoft/Boot/memtest.efi", {}, "/Windows/Boot/EFI/memtest.efi"},
        {"C:'s font byte for byte", "/EFI/Microsoft/Boot/Fonts/wgl4_boot.ttf", {}, "/Windows/Boot/Fonts/wgl4_boot.ttf"},
        {"the store's log", "/EFI/Microsoft/Boot/BCD.LOG1", {}},
        {"the recovery store", "/EFI/Microsoft/Recovery/BCD", ReadFile(TemplatePath("uefi_win10"))},
    };
    for (const EspFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowsDisk d = MakeSetupUefiDisk(m_bootManager);
        const std::vector<uint8_t> bytes = Stage(d, c);
        PushVolumes();
        IManagerItem* disk = LoadDisk(0);
        ASSERT_NE(disk, nullptr);
        DiskStylePlan plan;
        ASSERT_EQ(PlanDiskStyleConversion(disk, &plan), 0u) << GetLastConversionRefusalText();
        const auto esp = std::find_if(plan.dropped.begin(), plan.dropped.end(),
                                      [](const DiskStylePlanDropped& p) { return p.gptKind == 1; });
        ASSERT_NE(esp, plan.dropped.end());
        EXPECT_TRUE(esp->holdsReplacedBootFiles) << "the fixture's own boot files";
        std::vector<std::string> lost;
        for (const DiskStylePlanDroppedEntry& e : esp->lost) {
            lost.push_back(e.name);
            if (e.name == Shown(c.file).substr(1)) EXPECT_EQ(e.bytes, bytes.size());
        }
        EXPECT_EQ(lost, c.named ? std::vector<std::string>{Shown(c.file).substr(1)} : std::vector<std::string>{});
        ClearDisks(d.image);
    }
}
