// The generators' shared ground: PE headers of an installed Windows, line writes, folder-tree
// copies on a volume, the default boot entry's description in a store, and firmware boot
// entries through the EFIBoot module.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <dirent.h>

#include <SystemFileBase.h>
#include <SystemFileEfiBoot.h>
#include <SystemFileOfflineHive.h>
#include <SystemFilePeImage.h>
#include <SystemFileRawFile.h>
#include <platform/HiveFile.h>
#include <platform/WinHost.h>
#include <platform/WinRegistry.h>

#include "BootFixture.h"

using namespace bootfixture;
using sysfiles::WString;

namespace {
constexpr uint64_t kMiB = 1024 * 1024;
const char* const kVolume = "eeeeeeee-0000-4000-8000-000000000001";
const char* const kDefaultEntry = "\\Objects\\{9dea862c-5cdd-4e70-acc1-f32b344d4795}\\Elements\\23000003";
const char* const kLoaderDescription = "\\Objects\\{c31a2e3f-6dc9-11e3-b483-9a15da3825f7}\\Elements\\12000004";
const char* const kFirmwareEntry = "Boot0000-8be4df61-93ca-11d2-aa0d-00e098032b8c";

int Entries(const std::string& folder) {
    int n = 0;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}
}  // namespace

class SystemFileUnits : public BootFixture {};

TEST_F(SystemFileUnits, PeHeadersTellVersionAndBitness) {
    struct Case {
        uint16_t machine, characteristics, magic;
        bool ok;
        uint8_t bitness;
    } cases[] = {
        {0x14C, 0x102, 0x10B, true, 32},  {0x8664, 0x22, 0x20B, true, 64},
        {0x200, 0x22, 0x20B, true, 64},   {0xAA64, 0x22, 0x20B, false, 0},  // ARM64
        {0x8664, 0x122, 0x20B, false, 0},                                   // flagged 32-bit machine, but not x86
        {0x14C, 0x102, 0x107, false, 0},                                    // unknown optional-header magic
    };
    const std::string path = m_dir + "/ntdll.dll";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machine);
        WritePe(path, c.machine, c.characteristics, c.magic, 6, 3);
        PeImageInfo info{};
        ASSERT_EQ(ReadPeImageInfo(path.c_str(), &info), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(info.machineBitness, c.bitness);
        EXPECT_EQ(info.osMajor, 6);
        EXPECT_EQ(info.osMinor, 3);
        EXPECT_EQ(info.native, 1u);
    }
    WriteText(path, "MZ but nothing more");
    PeImageInfo info{};
    EXPECT_FALSE(ReadPeImageInfo(path.c_str(), &info));
    EXPECT_FALSE(ReadPeImageInfo((m_dir + "/missing.dll").c_str(), &info));
}

TEST_F(SystemFileUnits, WriteLineEndsEachLineOnce) {
    const std::string path = m_dir + "/lines.txt";
    CRawFile file(path.c_str(), CRawFile::ReadWriteCreate);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_TRUE(file.WriteLine("abc"));
    EXPECT_TRUE(file.WriteLine("abc\r\n"));
    EXPECT_TRUE(file.WriteLine(""));
    file.Close();
    EXPECT_FALSE(file.WriteLine("closed"));
    EXPECT_EQ(ReadFile(path), std::vector<uint8_t>({'a', 'b', 'c', '\r', '\n', 'a', 'b', 'c', '\r', '\n'}));
    EXPECT_FALSE(file.Open(path.c_str(), 7));
}

TEST_F(SystemFileUnits, TreeCopiesOnAVolume) {
    MakeDisk(0, 16 * kMiB, "label: dos\nstart=2048, size=16384, type=7\n",
             std::string("[Volume@1048576]\nGuid={") + kVolume + "}\n");
    const std::string folder = VolumeFolder(kVolume);
    const WString volume = sysfiles::Widen(std::string("\\\\?\\Volume{") + kVolume + "}");
    MakeDirs(folder + "/src/.git");
    MakeDirs(folder + "/src/sub");
    WriteText(folder + "/src/.git/config", "x");
    WriteText(folder + "/src/.profile", "dot file");
    WriteText(folder + "/src/sub/new.txt", "new");
    ASSERT_EQ(symlink("/etc/passwd", (folder + "/src/link").c_str()), 0);
    MakeDirs(folder + "/dst/sub");
    WriteText(folder + "/dst/sub/new.txt", "old");
    chmod((folder + "/dst/sub/new.txt").c_str(), 0444);

    // A missing source counts as copied and creates nothing.
    EXPECT_TRUE(CGenSystemFileBase::CopyDirectoryTree(volume + u"\\a\\b", volume + u"\\nothing",
                                                      CGenSystemFileBase::ReplaceExisting, volume));
    EXPECT_FALSE(Exists(folder + "/a"));

    ASSERT_TRUE(CGenSystemFileBase::CopyDirectoryTree(volume + u"\\dst", volume + u"\\src",
                                                      CGenSystemFileBase::ReplaceExisting, volume));
    EXPECT_EQ(ReadFile(folder + "/dst/sub/new.txt"), ReadFile(folder + "/src/sub/new.txt")) << "read-only replaced";
    EXPECT_TRUE(Exists(folder + "/dst/.profile"));
    EXPECT_FALSE(Exists(folder + "/dst/.git"));
    struct stat st;
    EXPECT_NE(lstat((folder + "/dst/link").c_str(), &st), 0) << "links are neither followed nor copied";

    // A chain of folders below the volume, one level at a time; the volume part is never made.
    EXPECT_TRUE(CGenSystemFileBase::EnsureDirectory(volume + u"\\EFI\\Microsoft\\Boot", volume));
    EXPECT_TRUE(CGenSystemFileBase::IsDirectory(volume + u"\\efi\\microsoft\\BOOT"));
    EXPECT_EQ(Entries(folder + "/EFI"), 1);
}

TEST_F(SystemFileUnits, DefaultEntryDescription) {
    const std::string store = m_dir + "/BCD";
    WriteFile(store, ReadFile(TemplatePath("uefi_win8")));
    // A store left mounted by an earlier run is unloaded before the new one is loaded.
    const std::string other = m_dir + "/OTHER";
    WriteFile(other, ReadFile(TemplatePath("bios_win8")));
    ASSERT_EQ(RegLoadKeyA(HKEY_LOCAL_MACHINE, "TmpBCD", other.c_str()), ERROR_SUCCESS);

    const WString wide = sysfiles::Widen(store);
    ASSERT_TRUE(SetBcdDefaultDescription(wide.c_str(), u"Windows 8.1 Pro"));
    EXPECT_EQ(HivexGet(store, kLoaderDescription, "Element"), "Windows 8.1 Pro");
    EXPECT_EQ(platform::LoadedHiveFile("TmpBCD"), "") << "unloaded on the way out";
    EXPECT_FALSE(SetBcdDefaultDescription(wide.c_str(), u""));

    // A default entry that is not an identifier never becomes part of a key path.
    const std::string script = m_dir + "/edit.txt";
    WriteText(script, std::string("cd ") + kDefaultEntry + "\nsetval 1\nElement\nstring:..\\..\\Description\ncommit\n");
    ASSERT_TRUE(bootfixture::Run({"hivexsh", "-w", "-f", script, store}));
    const auto before = ReadFile(store);
    EXPECT_FALSE(SetBcdDefaultDescription(wide.c_str(), u"Changed"));
    EXPECT_EQ(ReadFile(store), before);
}

TEST_F(SystemFileUnits, FirmwareBootEntries) {
    const std::string firmware = m_registry + "/firmware/";
    UefiBootEntryDescriptor esp{};
    esp.kind = 1;
    const auto guid = GuidBytes("f0f0f0f0-0000-4000-8000-000000000001");
    std::memcpy(&esp.espGuid, guid.data(), 16);
    esp.partitionNumber = 1;
    esp.start = 2048;
    esp.size = 16384;

    ASSERT_TRUE(CreateUefiBootEntry(esp));
    ASSERT_TRUE(CreateUefiBootEntry(esp)) << "the same partition keeps its one entry";
    EXPECT_TRUE(Exists(firmware + kFirmwareEntry));
    EXPECT_FALSE(Exists(firmware + std::string("Boot0001-8be4df61-93ca-11d2-aa0d-00e098032b8c")));

    UefiBootEntryDescriptor moved = esp;
    moved.start = 4096;
    moved.espGuid.Data1 = 0x0E0E0E0E;
    ASSERT_TRUE(ReplaceUefiBootEntry(esp, moved));
    const auto entry = ReadFile(firmware + kFirmwareEntry);
    const auto movedGuid = reinterpret_cast<const uint8_t*>(&moved.espGuid);
    EXPECT_NE(std::search(entry.begin(), entry.end(), movedGuid, movedGuid + 16), entry.end());
    EXPECT_FALSE(ReplaceUefiBootEntry(esp, moved)) << "the old entry is gone";

    ASSERT_TRUE(DeleteUefiBootEntry(moved));
    EXPECT_FALSE(Exists(firmware + kFirmwareEntry));
    EXPECT_FALSE(DeleteUefiBootEntry(moved));

    // On BIOS firmware no entry is written and the probe says so.
    platform::HostProfile bios;
    bios.uefi = false;
    platform::SetHostProfile(bios);
    GetFirmwareVariableFn get = nullptr;
    SetFirmwareVariableFn set = nullptr;
    BindFirmwareEntries(&get, &set);
    EXPECT_FALSE(ProbeUefiFirmware(get));
    EXPECT_FALSE(CreateUefiBootEntry(esp));
    EXPECT_FALSE(Exists(firmware + kFirmwareEntry));
    platform::SetHostProfile(platform::HostProfile{});
    BindFirmwareEntries(&get, &set);
    EXPECT_TRUE(ProbeUefiFirmware(get));
}
