// The generators' shared ground: PE headers of an installed Windows, line writes, folder-tree
// copies on a volume (its NTFS file system inside the image, set up and read back with the
// file-system library and libntfs-3g themselves), the default boot entry's description in a
// store, and firmware boot entries through the EFIBoot module.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>

#include <SystemFileBase.h>
#include <SystemFileEfiBoot.h>
#include <SystemFileOfflineHive.h>
#include <SystemFilePeImage.h>
#include <SystemFileRawFile.h>
#include <platform/DiskTable.h>
#include <platform/HiveFile.h>
#include <platform/WinHost.h>
#include <platform/WinRegistry.h>

#include "BootFixture.h"
#include "CImageFileRange.h"
#include "IVolumeFiles.h"
#include "writer/device/CNtfsVolume.h"

// The few libntfs-3g calls used here, declared as its headers declare them: those headers
// define BOOL, GUID and access-right names of their own, which clash with the platform's.
struct _ntfs_inode;
extern "C" {
void ntfs_create_lru_caches(_ntfs_volume* vol);
_ntfs_inode* ntfs_pathname_to_inode(_ntfs_volume* vol, _ntfs_inode* parent, const char* pathname);
int ntfs_set_ntfs_reparse_data(_ntfs_inode* ni, const char* value, size_t size, int flags);
int ntfs_inode_close(_ntfs_inode* ni);
}

using namespace bootfixture;
using sysfiles::WString;

namespace {
constexpr uint64_t kMiB = 1024 * 1024;
const char* const kVolume = "eeeeeeee-0000-4000-8000-000000000001";
const char* const kDefaultEntry = "\\Objects\\{9dea862c-5cdd-4e70-acc1-f32b344d4795}\\Elements\\23000003";
const char* const kLoaderDescription = "\\Objects\\{c31a2e3f-6dc9-11e3-b483-9a15da3825f7}\\Elements\\12000004";
const char* const kFirmwareEntry = "Boot0000-8be4df61-93ca-11d2-aa0d-00e098032b8c";

// The files of the file system in a byte range of an image, reached by the file-system library
// itself rather than through the file calls under test.
class ImageVolume {
public:
    ImageVolume(const std::string& image, uint64_t offset, uint64_t length, bool writable) {
        if (m_device.Open(image, offset, length, writable))
            m_files = volfs::OpenVolumeFiles(m_device, writable, &m_why);
        else
            m_why = "cannot open " + image;
    }
    explicit operator bool() const { return m_files != nullptr; }
    std::string Why() const { return m_files ? m_files->Why() : m_why; }
    volfs::IVolumeFiles* operator->() { return m_files.get(); }

    static volfs::FsPath Path(const std::string& text) {
        volfs::FsPath path;
        EXPECT_EQ(volfs::SplitPath(text, &path), volfs::FsStatus::Ok) << text;
        return path;
    }
    volfs::FsStatus Stat(const std::string& path) {
        volfs::FsEntry entry;
        return m_files->Stat(Path(path), &entry);
    }
    std::vector<uint8_t> Read(const std::string& path) {
        std::vector<uint8_t> bytes;
        EXPECT_EQ(m_files->Read(Path(path), 1 << 20, &bytes), volfs::FsStatus::Ok) << path << ": " << Why();
        return bytes;
    }
    // The names in a folder that do not start with '.'.
    int Entries(const std::string& folder) {
        std::vector<volfs::FsEntry> entries;
        EXPECT_EQ(m_files->List(Path(folder), &entries), volfs::FsStatus::Ok) << folder << ": " << Why();
        int n = 0;
        for (const volfs::FsEntry& e : entries) n += e.name[0] != '.';
        return n;
    }

private:
    volfs::CImageFileRange m_device;  // outlives the files
    std::unique_ptr<volfs::IVolumeFiles> m_files;
    std::string m_why;
};

// Makes the file at path (from the root, '/' between names) of the NTFS file system in that
// range a symbolic link to C:\Elsewhere, a reparse point as Windows writes one (libntfs-3g).
void MakeSymbolicLink(const std::string& image, uint64_t offset, uint64_t length, const char* path) {
    volfs::CImageFileRange device;
    ASSERT_TRUE(device.Open(image, offset, length, true));
    inplace::CNtfsVolume volume;
    ASSERT_TRUE(volume.Mount(&device, true));
    // As ntfs_mount has them: libntfs-3g finds $Extend's files (the reparse index) only with its
    // lookup cache.
    ntfs_create_lru_caches(volume.Volume());
    _ntfs_inode* inode = ntfs_pathname_to_inode(volume.Volume(), nullptr, path);
    ASSERT_NE(inode, nullptr) << path;
    const std::u16string target = u"\\??\\C:\\Elsewhere", print = u"C:\\Elsewhere";
    std::vector<uint8_t> data;
    auto put16 = [&](uint16_t v) {
        data.push_back(uint8_t(v));
        data.push_back(uint8_t(v >> 8));
    };
    const uint16_t targetBytes = uint16_t(target.size() * 2), printBytes = uint16_t(print.size() * 2);
    put16(0);  // substitute name offset
    put16(targetBytes);
    put16(uint16_t(targetBytes + 2));  // print name offset
    put16(printBytes);
    put16(0), put16(0);  // flags: an absolute link
    for (char16_t c : target) put16(c);
    put16(0);
    for (char16_t c : print) put16(c);
    put16(0);
    const uint32_t tag = 0xA000000Cu;  // IO_REPARSE_TAG_SYMLINK
    std::vector<uint8_t> value(8);
    for (int i = 0; i < 4; ++i) value[size_t(i)] = uint8_t(tag >> (8 * i));
    value[4] = uint8_t(data.size());
    value[5] = uint8_t(data.size() >> 8);
    value.insert(value.end(), data.begin(), data.end());
    EXPECT_EQ(ntfs_set_ntfs_reparse_data(inode, reinterpret_cast<const char*>(value.data()), value.size(), 0), 0)
        << path << ": " << std::strerror(errno);
    EXPECT_EQ(ntfs_inode_close(inode), 0);
    ASSERT_TRUE(volume.Unmount());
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
    const std::string image = MakeDisk(0, 16 * kMiB, "label: dos\nstart=2048, size=16384, type=7\n",
                                       std::string("[Volume@1048576]\nGuid={") + kVolume + "}\n");
    MakeFileSystem(image, "ntfs", 1 * kMiB, 8 * kMiB);
    const std::string folder = VolumeFolder(kVolume);
    const WString volume = sysfiles::Widen(std::string("\\\\?\\Volume{") + kVolume + "}");
    MakeDirs(folder + "/src/.git");
    MakeDirs(folder + "/src/sub");
    WriteText(folder + "/src/.git/config", "x");
    WriteText(folder + "/src/.profile", "dot file");
    WriteText(folder + "/src/sub/new.txt", "new");
    WriteText(folder + "/src/link", "the link's own data");  // made a symbolic link below
    MakeDirs(folder + "/dst/sub");
    WriteText(folder + "/dst/sub/new.txt", "old");
    PushVolumes();
    // The file to replace is read-only; the source holds a symbolic link.
    {
        ImageVolume files(image, 1 * kMiB, 8 * kMiB, true);
        ASSERT_TRUE(files) << files.Why();
        ASSERT_EQ(files->SetFlags(ImageVolume::Path("dst/sub/new.txt"), true, false, false), volfs::FsStatus::Ok)
            << files.Why();
        ASSERT_TRUE(files->Flush()) << files.Why();
    }
    MakeSymbolicLink(image, 1 * kMiB, 8 * kMiB, "/src/link");
    platform::ReloadDiskTable();

    // A missing source counts as copied and creates nothing.
    EXPECT_TRUE(CGenSystemFileBase::CopyDirectoryTree(volume + u"\\a\\b", volume + u"\\nothing",
                                                      CGenSystemFileBase::ReplaceExisting, volume));
    {
        ImageVolume files(image, 1 * kMiB, 8 * kMiB, false);
        ASSERT_TRUE(files) << files.Why();
        EXPECT_EQ(files.Stat("a"), volfs::FsStatus::NotFound);
    }

    ASSERT_TRUE(CGenSystemFileBase::CopyDirectoryTree(volume + u"\\dst", volume + u"\\src",
                                                      CGenSystemFileBase::ReplaceExisting, volume));
    {
        ImageVolume files(image, 1 * kMiB, 8 * kMiB, false);
        ASSERT_TRUE(files) << files.Why();
        EXPECT_EQ(files.Read("dst/sub/new.txt"), files.Read("src/sub/new.txt")) << "read-only replaced";
        EXPECT_EQ(files.Stat("dst/.profile"), volfs::FsStatus::Ok);
        EXPECT_EQ(files.Stat("dst/.git"), volfs::FsStatus::NotFound);
        EXPECT_EQ(files.Stat("dst/link"), volfs::FsStatus::NotFound) << "links are neither followed nor copied";
    }

    // A chain of folders below the volume, one level at a time; the volume part is never made.
    EXPECT_TRUE(CGenSystemFileBase::EnsureDirectory(volume + u"\\EFI\\Microsoft\\Boot", volume));
    EXPECT_TRUE(CGenSystemFileBase::IsDirectory(volume + u"\\efi\\microsoft\\BOOT"));
    ImageVolume files(image, 1 * kMiB, 8 * kMiB, false);
    ASSERT_TRUE(files) << files.Why();
    EXPECT_EQ(files.Entries("EFI"), 1);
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
