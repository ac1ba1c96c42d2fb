// The volume table and the volume calls: names, letters and mount points from the sidecar,
// volume handles and their control codes, and files on "X:\..." paths kept inside the
// volume's folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "LayoutHelpers.h"
#include "platform/WinFile.h"
#include "platform/WinVolume.h"

using namespace platform;

namespace {

constexpr uint64_t MiB = 1024 * 1024;
const GUID kEsp = {0xE5E5E5E5, 1, 0x4001, {0x81, 0, 0, 0, 0, 0, 0, 1}};
const GUID kData = {0xDADADADA, 2, 0x4002, {0x82, 0, 0, 0, 0, 0, 0, 2}};
const GUID kDataVolume = {0x0DDBA11, 0xCAFE, 0x4BED, {0x81, 1, 2, 3, 4, 5, 6, 7}};

std::u16string U(const char* text) {
    std::u16string s;
    while (*text) s.push_back(static_cast<char16_t>(*text++));
    return s;
}

class Volumes : public DiskFixture {
protected:
    void SetUp() override {
        DiskFixture::SetUp();
        m_image = MakeImage("sys.img", 64 * MiB);
        WriteTable({{0, "sys.img"}});
        HANDLE drive = OpenDrive(0);
        ASSERT_NE(drive, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(CreateDisk(drive, PARTITION_STYLE_GPT, 0, {}));
        DRIVE_LAYOUT_INFORMATION_EX header;
        std::memset(&header, 0, sizeof(header));
        header.PartitionStyle = PARTITION_STYLE_GPT;
        ASSERT_TRUE(SetLayoutEx(drive, header,
                                {GptEntry(1 * MiB, 8 * MiB, PARTITION_SYSTEM_GUID, kEsp, u"EFI"),
                                 GptEntry(9 * MiB, 8 * MiB, PARTITION_MSFT_RESERVED_GUID, {}, u"MSR"),
                                 GptEntry(17 * MiB, 40 * MiB, PARTITION_BASIC_DATA_GUID, kData, u"data")}));
        CloseHandle(drive);
        WriteText(m_image + ".ini",
                  "[Disk]\nModel=Test\n[Volume@" + std::to_string(17 * MiB) + "]\nGuid=" + GuidToString(kDataVolume) +
                      "\nLetter=c\nBoot=1\nLabel=Windows\nFileSystem=NTFS\nUsedBytes=" + std::to_string(10 * MiB) +
                      "\n[Volume@" + std::to_string(1 * MiB) + "]\nSystem=1\nFileSystem=FAT32\n");
        ReloadDiskTable();
        VolumeRecord c;
        ASSERT_TRUE(FindVolumeByLetter('C', &c));
        m_folder = c.folder;
        RunTool({"mkdir", "-p", m_folder + "/Windows/System32"});
        WriteText(m_folder + "/Windows/System32/ntdll.dll", "ntdll");
    }

    std::string m_image;
    std::string m_folder;
};

TEST_F(Volumes, TableComesFromTheLayoutAndTheSidecar) {
    std::vector<VolumeRecord> volumes = ListVolumes();
    ASSERT_EQ(volumes.size(), 2u);     // the reserved partition carries no volume
    EXPECT_NE(volumes[0].guid, kEsp);  // a volume GUID is not the partition's
    EXPECT_TRUE(volumes[0].system);
    EXPECT_EQ(volumes[0].letter, 0);
    EXPECT_EQ(volumes[1].guid, kDataVolume);
    EXPECT_EQ(volumes[1].name, "\\\\?\\Volume" + GuidToString(kDataVolume) + "\\");
    EXPECT_EQ(volumes[1].letter, 'C');
    EXPECT_TRUE(volumes[1].boot);
    EXPECT_EQ(volumes[1].partitionNumber, 3u);
    EXPECT_EQ(volumes[1].offset, 17 * MiB);
    EXPECT_EQ(volumes[1].folder, m_dir + "/volumes/" + GuidToString(kDataVolume).substr(1, 36));

    // A label holding line breaks stays one value: it adds no key and no section.
    ASSERT_TRUE(SetVolumeValue(volumes[1], "Label", "Data\n[Volume@1048576]\nLetter=Z"));
    VolumeRecord relabelled;
    ASSERT_TRUE(FindVolumeByLetter('C', &relabelled));
    EXPECT_EQ(relabelled.label, "Data [Volume@1048576] Letter=Z");
    EXPECT_FALSE(FindVolumeByLetter('Z', nullptr));

    // Enumeration, in both character widths.
    char16_t name[64];
    HANDLE find = FindFirstVolumeW(name, 64);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::u16string(name), U(volumes[0].name.c_str()));
    ASSERT_TRUE(FindNextVolumeW(find, name, 64));
    EXPECT_EQ(std::u16string(name), U(volumes[1].name.c_str()));
    EXPECT_FALSE(FindNextVolumeW(find, name, 64));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindVolumeClose(find));
    char small[10];
    EXPECT_EQ(FindFirstVolumeA(small, sizeof(small)), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

TEST_F(Volumes, VolumeNamesSurviveAStyleChange) {
    // The ESP has no GUID in the sidecar; rewriting the disk as MBR with the same ranges keeps
    // both volumes' names (and so their folders).
    std::vector<VolumeRecord> before = ListVolumes();
    ASSERT_EQ(before.size(), 2u);
    HANDLE drive = OpenDrive(0);
    ASSERT_TRUE(CreateDisk(drive, PARTITION_STYLE_MBR, 0x600DD15C, {}));
    DRIVE_LAYOUT_INFORMATION_EX header;
    std::memset(&header, 0, sizeof(header));
    header.PartitionStyle = PARTITION_STYLE_MBR;
    header.Mbr.Signature = 0x600DD15C;
    ASSERT_TRUE(SetLayoutEx(drive, header,
                            {MbrEntry(1 * MiB, 8 * MiB, PARTITION_FAT32), MbrEntry(17 * MiB, 40 * MiB, PARTITION_IFS),
                             MbrEntry(0, 0, 0), MbrEntry(0, 0, 0)}));
    CloseHandle(drive);
    std::vector<VolumeRecord> after = ListVolumes();
    ASSERT_EQ(after.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(after[i].guid, before[i].guid);
        EXPECT_EQ(after[i].folder, before[i].folder);
    }
    EXPECT_EQ(after[1].partitionNumber, 2u);
    EXPECT_EQ(after[1].letter, 'C');
}

TEST_F(Volumes, MountPointsLettersAndDriveQueries) {
    std::string dataName = VolumeNameOf(kDataVolume);
    std::string espName = ListVolumes().at(0).name;
    char16_t buffer[128];
    DWORD needed = 0;
    ASSERT_TRUE(GetVolumePathNamesForVolumeNameW(U(dataName.c_str()).c_str(), buffer, 128, &needed));
    EXPECT_EQ(std::u16string(buffer), u"C:\\");
    EXPECT_EQ(buffer[4], 0);
    EXPECT_FALSE(GetVolumePathNamesForVolumeNameW(U(dataName.c_str()).c_str(), buffer, 2, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(needed, 5u);

    char text[64];
    ASSERT_TRUE(GetVolumeNameForVolumeMountPointA("C:\\", text, sizeof(text)));
    EXPECT_EQ(std::string(text), dataName);
    EXPECT_FALSE(GetVolumeNameForVolumeMountPointA("C:", text, sizeof(text)));

    // A letter for the ESP, then away again; the letter of another volume is refused.
    EXPECT_FALSE(SetVolumeMountPointA("C:\\", espName.c_str()));
    ASSERT_TRUE(SetVolumeMountPointA("S:\\", espName.c_str()));
    EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 18));
    EXPECT_NE(ReadText(m_image + ".ini").find("Letter=S"), std::string::npos);
    EXPECT_EQ(GetDriveTypeA("S:\\"), static_cast<UINT>(DRIVE_FIXED));
    ASSERT_TRUE(DeleteVolumeMountPointW(u"S:\\"));
    EXPECT_EQ(GetDriveTypeA("S:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
    EXPECT_EQ(GetLogicalDrives(), 1u << 2);
    char strings[16];
    EXPECT_EQ(GetLogicalDriveStringsA(sizeof(strings), strings), 4u);
    EXPECT_STREQ(strings, "C:\\");

    ULARGE_INTEGER available, total, free;
    ASSERT_TRUE(GetDiskFreeSpaceExA("C:\\Windows", &available, &total, &free));
    EXPECT_EQ(total.QuadPart, 40 * MiB);
    EXPECT_EQ(free.QuadPart, 30 * MiB);
    char label[32], fs[16];
    DWORD serial = 0;
    ASSERT_TRUE(GetVolumeInformationA("C:\\", label, sizeof(label), &serial, nullptr, nullptr, fs, sizeof(fs)));
    EXPECT_STREQ(label, "Windows");
    EXPECT_STREQ(fs, "NTFS");
}

TEST_F(Volumes, VolumeHandlesReachOnlyTheirPartition) {
    HANDLE volume = CreateFileA("\\\\.\\C:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(volume, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    std::vector<uint8_t> extentsBuffer(1024);
    ASSERT_TRUE(DeviceIoControl(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, extentsBuffer.data(), 1024,
                                &done, nullptr));
    const auto* extents = reinterpret_cast<const VOLUME_DISK_EXTENTS*>(extentsBuffer.data());
    EXPECT_EQ(extents->NumberOfDiskExtents, 1u);
    EXPECT_EQ(extents->Extents[0].DiskNumber, 0u);
    EXPECT_EQ(extents->Extents[0].StartingOffset.QuadPart, static_cast<LONGLONG>(17 * MiB));
    EXPECT_EQ(extents->Extents[0].ExtentLength.QuadPart, static_cast<LONGLONG>(40 * MiB));
    STORAGE_DEVICE_NUMBER number;
    ASSERT_TRUE(
        DeviceIoControl(volume, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof(number), &done, nullptr));
    EXPECT_EQ(number.PartitionNumber, 3u);
    PARTITION_INFORMATION_EX info;
    ASSERT_TRUE(
        DeviceIoControl(volume, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &info, sizeof(info), &done, nullptr));
    EXPECT_EQ(info.Gpt.PartitionId, kData);

    // The volume's sector 0 is the partition's first sector; the end of the volume is a wall.
    std::vector<uint8_t> sector(512, 0xAB);
    ASSERT_TRUE(WriteFile(volume, sector.data(), 512, &done, nullptr));
    int fd = open(m_image.c_str(), O_RDONLY);
    uint8_t check = 0;
    ASSERT_EQ(pread(fd, &check, 1, static_cast<off_t>(17 * MiB)), 1);
    close(fd);
    EXPECT_EQ(check, 0xAB);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(40 * MiB);
    ASSERT_TRUE(SetFilePointerEx(volume, at, nullptr, FILE_BEGIN));
    EXPECT_FALSE(WriteFile(volume, sector.data(), 512, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SECTOR_NOT_FOUND));

    // Lock: one holder at a time, released with its handle.
    HANDLE other = CreateFileA(VolumeNameOf(kDataVolume).substr(0, VolumeNameOf(kDataVolume).size() - 1).c_str(),
                               GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &done, nullptr));
    EXPECT_FALSE(DeviceIoControl(other, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &done, nullptr));
    EXPECT_FALSE(DeviceIoControl(other, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &done, nullptr));
    EXPECT_TRUE(DeviceIoControl(volume, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &done, nullptr));
    CloseHandle(volume);
    EXPECT_TRUE(DeviceIoControl(other, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &done, nullptr));

    // Offline: the volume's files are not ready until it comes online again.
    EXPECT_FALSE(DeviceIoControl(other, IOCTL_VOLUME_IS_OFFLINE, nullptr, 0, nullptr, 0, &done, nullptr));
    ASSERT_TRUE(DeviceIoControl(other, IOCTL_VOLUME_OFFLINE, nullptr, 0, nullptr, 0, &done, nullptr));
    EXPECT_TRUE(DeviceIoControl(other, IOCTL_VOLUME_IS_OFFLINE, nullptr, 0, nullptr, 0, &done, nullptr));
    EXPECT_EQ(GetFileAttributesA("C:\\Windows"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
    ASSERT_TRUE(DeviceIoControl(other, IOCTL_VOLUME_ONLINE, nullptr, 0, nullptr, 0, &done, nullptr));
    EXPECT_NE(GetFileAttributesA("C:\\Windows"), INVALID_FILE_ATTRIBUTES);
    CloseHandle(other);
}

TEST_F(Volumes, FilePathsResolveWithoutCaseInsideTheFolder) {
    HANDLE f = CreateFileA("c:\\WINDOWS\\system32\\NTDLL.DLL", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    char text[16] = {};
    DWORD done = 0;
    ASSERT_TRUE(ReadFile(f, text, sizeof(text) - 1, &done, nullptr));
    EXPECT_STREQ(text, "ntdll");
    CloseHandle(f);
    EXPECT_EQ(GetFileAttributesW(u"C:/windows/System32"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    std::string volumePath = VolumeNameOf(kDataVolume) + "Windows\\System32\\ntdll.dll";
    EXPECT_NE(GetFileAttributesA(volumePath.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesA("\\\\?\\GLOBALROOT\\Device\\Harddisk0\\Partition3\\windows"), INVALID_FILE_ATTRIBUTES);

    // Folders, copies, moves and listings.
    ASSERT_TRUE(CreateDirectoryA("C:\\Windows\\Boot", nullptr));
    EXPECT_FALSE(CreateDirectoryA("C:\\windows\\boot", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(CreateDirectoryA("C:\\NoSuch\\Boot", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    ASSERT_TRUE(CopyFileA("C:\\Windows\\System32\\ntdll.dll", "C:\\windows\\boot\\copy.dll", TRUE));
    EXPECT_FALSE(CopyFileA("C:\\Windows\\System32\\ntdll.dll", "C:\\windows\\boot\\copy.dll", TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    ASSERT_TRUE(MoveFileExA("C:\\windows\\boot\\COPY.dll", "C:\\windows\\boot\\moved.dll", 0));
    EXPECT_EQ(ReadText(m_folder + "/Windows/Boot/moved.dll"), "ntdll");
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(u"C:\\Windows\\*", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    std::vector<std::u16string> names;
    do names.push_back(data.cFileName);
    while (FindNextFileW(find, &data));
    FindClose(find);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u".", u"..", u"Boot", u"System32"}));
    ASSERT_TRUE(DeleteFileA("C:\\Windows\\Boot\\moved.dll"));
    EXPECT_TRUE(RemoveDirectoryA("C:\\Windows\\Boot"));
    EXPECT_FALSE(RemoveDirectoryA("C:\\Windows"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));

    std::string resolved;
    ASSERT_TRUE(ResolveWindowsPath("c:\\windows\\SYSTEM32\\new\\file.txt", &resolved));
    EXPECT_EQ(resolved, m_folder + "/Windows/System32/new/file.txt");
}

TEST_F(Volumes, PathsNeverLeaveTheVolumeFolder) {
    std::string outside = m_dir + "/outside";
    RunTool({"mkdir", "-p", outside});
    WriteText(outside + "/secret.txt", "secret");
    ASSERT_EQ(symlink(outside.c_str(), (m_folder + "/link").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/secret.txt").c_str(), (m_folder + "/leaf.txt").c_str()), 0);

    struct Case {
        const char* path;
        DWORD error;
    };
    const Case cases[] = {
        {"C:\\..\\outside\\made.txt", ERROR_BAD_PATHNAME},
        {"C:\\Windows\\..\\..\\outside\\made.txt", ERROR_BAD_PATHNAME},
        {"C:/../../made.txt", ERROR_BAD_PATHNAME},
        {"C:\\link\\made.txt", ERROR_ACCESS_DENIED},
        {"C:\\LINK\\secret.txt", ERROR_ACCESS_DENIED},
        {"C:\\leaf.txt", ERROR_ACCESS_DENIED},
        {"C:\\Windows\\bad:stream", ERROR_INVALID_NAME},
        {"Q:\\made.txt", ERROR_PATH_NOT_FOUND},
        {"\\made.txt", ERROR_PATH_NOT_FOUND},
        {"\\\\server\\share\\made.txt", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        HANDLE h = CreateFileA(c.path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_FALSE(CreateDirectoryA(c.path, nullptr));
        EXPECT_FALSE(DeleteFileA(c.path));
        std::string resolved;
        EXPECT_FALSE(ResolveWindowsPath(c.path, &resolved));
    }
    EXPECT_TRUE(Logged("climbs out of its volume"));
    EXPECT_TRUE(Logged("symbolic link"));
    // Nothing was made or changed outside, and the links are still there.
    EXPECT_EQ(ReadText(outside + "/secret.txt"), "secret");
    EXPECT_NE(access((outside + "/made.txt").c_str(), F_OK), 0);
    EXPECT_NE(access((m_dir + "/made.txt").c_str(), F_OK), 0);
    EXPECT_NE(access((m_dir + "/outside/made.txt").c_str(), F_OK), 0);
    struct stat st {};
    EXPECT_EQ(lstat((m_folder + "/leaf.txt").c_str(), &st), 0);
    // ".." that stays inside is plain navigation.
    EXPECT_NE(GetFileAttributesA("C:\\Windows\\System32\\..\\System32\\ntdll.dll"), INVALID_FILE_ATTRIBUTES);
    // A listing shows a link as a reparse point and never enters it.
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA("C:\\link*", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    FindClose(find);
    EXPECT_EQ(FindFirstFileA("C:\\link\\*", &data), INVALID_HANDLE_VALUE);
}

}  // namespace
