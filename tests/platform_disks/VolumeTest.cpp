// The volume table and the volume calls: names, letters and mount points from the sidecar,
// volume handles and their control codes; the file calls on "X:\..." paths reaching the FAT and
// NTFS file systems inside the image (checked with mtools, ntfs-3g's tools, fsck.fat and
// ntfsfix); and the letters, boot and system roles the images' own Windows gives.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "../support/MissingTool.h"
#include "LayoutHelpers.h"
#include "VolumeTree.h"
#include "platform/HiveFile.h"
#include "platform/WinFile.h"
#include "platform/WinRegistry.h"
#include "platform/WinVolume.h"

using namespace platform;

namespace {

// Exercises volume lookup, mount points, volume handles and file calls on images whose partitions
// the tests lay out themselves. The fixtures differ in where a volume's facts come from: Volumes
// uses bare partitions described by the sidecar, VolumeFiles uses real FAT16 and NTFS file systems
// with sidecar letters, and VolumeFacts plants a SYSTEM hive and a boot store inside the image.
// The sidecar is the image's name plus ".ini", with sections keyed by the volume's byte offset on
// the disk. File changes go through the Windows-style calls and are then read with outside tools
// straight from the image.
constexpr uint64_t MiB = 1024 * 1024;
const GUID kEsp = {0xE5E5E5E5, 1, 0x4001, {0x81, 0, 0, 0, 0, 0, 0, 1}};
const GUID kData = {0xDADADADA, 2, 0x4002, {0x82, 0, 0, 0, 0, 0, 0, 2}};
// Differs from kData, the GUID of the partition this volume sits on, so a test can tell which of
// the two a call answered with.
const GUID kDataVolume = {0x0DDBA11, 0xCAFE, 0x4BED, {0x81, 1, 2, 3, 4, 5, 6, 7}};

// Widens character by character without decoding, which is right for the ASCII names and paths
// used here and would garble other text.
std::u16string U(const char* text) {
    std::u16string s;
    while (*text) s.push_back(static_cast<char16_t>(*text++));
    return s;
}

// A GPT disk whose volumes hold no file system this layer reaches: what the sidecar says stands.
class Volumes : public DiskFixture {
protected:
    // The layout goes onto the disk first and the sidecar second, since the sidecar's sections
    // name partitions by offset. The reload then makes the table take up the sidecar, which was
    // written directly and not through a platform call.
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
        // Sections carry decimal byte offsets: 17 MiB is 17825792 and 1 MiB is 1048576. The letter
        // is written in lower case and is expected back as 'C'. The EFI volume gets no Guid or
        // Letter, which the tests below make use of.
        WriteText(m_image + ".ini",
                  "[Disk]\nModel=Test\n[Volume@" + std::to_string(17 * MiB) + "]\nGuid=" + GuidToString(kDataVolume) +
                      "\nLetter=c\nBoot=1\nLabel=Windows\nFileSystem=NTFS\nUsedBytes=" + std::to_string(10 * MiB) +
                      "\n[Volume@" + std::to_string(1 * MiB) + "]\nSystem=1\nFileSystem=FAT32\n");
        ReloadDiskTable();
        // Ends the setup if the sidecar was not taken up, so that the tests do not go on to fail
        // for a less obvious reason.
        ASSERT_TRUE(FindVolumeByLetter('C', nullptr));
    }

    std::string m_image;
};

TEST_F(Volumes, TableComesFromTheLayoutAndTheSidecar) {
    std::vector<VolumeRecord> volumes = ListVolumes();
    ASSERT_EQ(volumes.size(), 2u);     // the reserved partition carries no volume
    EXPECT_NE(volumes[0].guid, kEsp);  // a volume GUID is not the partition's
    EXPECT_TRUE(volumes[0].system);
    // Zero stands for a volume without a letter.
    EXPECT_EQ(volumes[0].letter, 0);
    EXPECT_EQ(volumes[1].guid, kDataVolume);
    EXPECT_EQ(volumes[1].name, "\\\\?\\Volume" + GuidToString(kDataVolume) + "\\");
    EXPECT_EQ(volumes[1].letter, 'C');
    EXPECT_TRUE(volumes[1].boot);
    // Partition numbers count the reserved partition although it carries no volume, so the second
    // volume is on partition 3.
    EXPECT_EQ(volumes[1].partitionNumber, 3u);
    EXPECT_EQ(volumes[1].offset, 17 * MiB);

    // A label holding line breaks stays one value: it adds no key and no section.
    ASSERT_TRUE(SetVolumeValue(volumes[1], "Label", "Data\n[Volume@1048576]\nLetter=Z"));
    VolumeRecord relabelled;
    ASSERT_TRUE(FindVolumeByLetter('C', &relabelled));
    // Each line break has become a blank. Section 1048576 is the EFI volume's, so breaks written
    // as they are would have given that volume the letter Z, which the next line rules out.
    EXPECT_EQ(relabelled.label, "Data [Volume@1048576] Letter=Z");
    EXPECT_FALSE(FindVolumeByLetter('Z', nullptr));

    // Enumeration, in both character widths.
    char16_t name[64];
    // A volume name takes 50 characters with its terminator: 10 for the prefix, 38 for the braced
    // GUID and 1 for the closing backslash, plus the null. The buffer of 64 holds it.
    HANDLE find = FindFirstVolumeW(name, 64);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::u16string(name), U(volumes[0].name.c_str()));
    ASSERT_TRUE(FindNextVolumeW(find, name, 64));
    EXPECT_EQ(std::u16string(name), U(volumes[1].name.c_str()));
    // Running out of volumes is reported as a failed call with its own error code; the find handle
    // stays open and still has to be closed.
    EXPECT_FALSE(FindNextVolumeW(find, name, 64));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindVolumeClose(find));
    char small[10];
    // Ten bytes cannot hold the 50-character name, so the search fails at its first step and there
    // is no handle to close.
    EXPECT_EQ(FindFirstVolumeA(small, sizeof(small)), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

TEST_F(Volumes, VolumeNamesSurviveAStyleChange) {
    // The ESP has no GUID in the sidecar; rewriting the disk as MBR with the same ranges keeps
    // both volumes' names.
    std::vector<VolumeRecord> before = ListVolumes();
    ASSERT_EQ(before.size(), 2u);
    HANDLE drive = OpenDrive(0);
    ASSERT_TRUE(CreateDisk(drive, PARTITION_STYLE_MBR, 0x600DD15C, {}));
    DRIVE_LAYOUT_INFORMATION_EX header;
    std::memset(&header, 0, sizeof(header));
    header.PartitionStyle = PARTITION_STYLE_MBR;
    header.Mbr.Signature = 0x600DD15C;
    // The volumes start at the same offsets, 1 and 17 MiB, so the sidecar's sections still apply
    // to them. The reserved partition is left out, and two empty slots fill the MBR's four.
    ASSERT_TRUE(SetLayoutEx(drive, header,
                            {MbrEntry(1 * MiB, 8 * MiB, PARTITION_FAT32), MbrEntry(17 * MiB, 40 * MiB, PARTITION_IFS),
                             MbrEntry(0, 0, 0), MbrEntry(0, 0, 0)}));
    CloseHandle(drive);
    std::vector<VolumeRecord> after = ListVolumes();
    ASSERT_EQ(after.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(after[i].guid, before[i].guid);
        EXPECT_EQ(after[i].name, before[i].name);
    }
    // With the reserved partition gone the data volume moves from partition 3 to 2, yet it keeps
    // its letter and GUID, which the sidecar ties to the offset and not to the number.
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
    // The answer is a list of strings closed by an additional null: "C:\" fills places 0 to 2, its
    // terminator place 3 and the list's end place 4.
    EXPECT_EQ(buffer[4], 0);
    EXPECT_FALSE(GetVolumePathNamesForVolumeNameW(U(dataName.c_str()).c_str(), buffer, 2, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    // The failed call still tells the size to come back with: three characters, the terminator and
    // the list's closing null make 5.
    EXPECT_EQ(needed, 5u);

    char text[64];
    ASSERT_TRUE(GetVolumeNameForVolumeMountPointA("C:\\", text, sizeof(text)));
    EXPECT_EQ(std::string(text), dataName);
    // A mount point has to end in a backslash; "C:" alone is refused.
    EXPECT_FALSE(GetVolumeNameForVolumeMountPointA("C:", text, sizeof(text)));

    // A letter for the ESP, then away again; the letter of another volume is refused.
    EXPECT_FALSE(SetVolumeMountPointA("C:\\", espName.c_str()));
    ASSERT_TRUE(SetVolumeMountPointA("S:\\", espName.c_str()));
    // Bit 0 stands for A, so C is bit 2 and S is bit 18.
    EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 18));
    // The new letter is stored in the sidecar, so it outlasts the table held in memory.
    EXPECT_NE(ReadText(m_image + ".ini").find("Letter=S"), std::string::npos);
    EXPECT_EQ(GetDriveTypeA("S:\\"), static_cast<UINT>(DRIVE_FIXED));
    ASSERT_TRUE(DeleteVolumeMountPointW(u"S:\\"));
    EXPECT_EQ(GetDriveTypeA("S:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
    EXPECT_EQ(GetLogicalDrives(), 1u << 2);
    char strings[16];
    // The count covers "C:\" and its terminator but not the null that closes the list.
    EXPECT_EQ(GetLogicalDriveStringsA(sizeof(strings), strings), 4u);
    EXPECT_STREQ(strings, "C:\\");

    ULARGE_INTEGER available, total, free;
    ASSERT_TRUE(GetDiskFreeSpaceExA("C:\\Windows", &available, &total, &free));
    // The partition holds no file system to ask, so the total is the partition's 40 MiB, and the
    // free space is that less the sidecar's UsedBytes of 10 MiB. The folder in the path need not
    // exist for the volume to be found.
    EXPECT_EQ(total.QuadPart, 40 * MiB);
    EXPECT_EQ(free.QuadPart, 30 * MiB);
    char label[32], fs[16];
    DWORD serial = 0;
    ASSERT_TRUE(GetVolumeInformationA("C:\\", label, sizeof(label), &serial, nullptr, nullptr, fs, sizeof(fs)));
    EXPECT_STREQ(label, "Windows");
    EXPECT_STREQ(fs, "NTFS");
}

TEST_F(Volumes, VolumeHandlesReachOnlyTheirPartition) {
    // Without a closing backslash this names the volume itself, as a raw device; "\\.\C:\" would
    // name its root folder.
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
    // The extent is given in disk terms, while reads and writes through this handle count from the
    // volume's start.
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
    // Reads the byte from the image file itself, so the check does not depend on the offset
    // handling it is testing.
    int fd = open(m_image.c_str(), O_RDONLY);
    uint8_t check = 0;
    ASSERT_EQ(pread(fd, &check, 1, static_cast<off_t>(17 * MiB)), 1);
    close(fd);
    EXPECT_EQ(check, 0xAB);
    LARGE_INTEGER at;
    // 40 MiB is the volume's length, so this is the first byte past its end. Moving there is
    // allowed and the write is refused; without the limit the data would land at 17+40=57 MiB on
    // the disk.
    at.QuadPart = static_cast<LONGLONG>(40 * MiB);
    ASSERT_TRUE(SetFilePointerEx(volume, at, nullptr, FILE_BEGIN));
    EXPECT_FALSE(WriteFile(volume, sector.data(), 512, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SECTOR_NOT_FOUND));

    // Lock: one holder at a time, released with its handle.
    HANDLE other = CreateFileA(VolumeNameOf(kDataVolume).substr(0, VolumeNameOf(kDataVolume).size() - 1).c_str(),
                               GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // The second handle is opened by the volume's GUID name with its closing backslash cut off,
    // which makes it the same volume under another name. The lock therefore has to belong to the
    // volume and not to the name used.
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &done, nullptr));
    EXPECT_FALSE(DeviceIoControl(other, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &done, nullptr));
    // A handle that does not hold the lock cannot release it either.
    EXPECT_FALSE(DeviceIoControl(other, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &done, nullptr));
    EXPECT_TRUE(DeviceIoControl(volume, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &done, nullptr));
    CloseHandle(volume);
    // The first handle was closed without an unlock call, so this succeeds only if closing gave up
    // the lock.
    EXPECT_TRUE(DeviceIoControl(other, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &done, nullptr));

    // Offline: the volume's files are not ready until it comes online again.
    EXPECT_FALSE(DeviceIoControl(other, IOCTL_VOLUME_IS_OFFLINE, nullptr, 0, nullptr, 0, &done, nullptr));
    // The state is told by the query's return value: false with the volume online, true once it is
    // offline. No output buffer is involved.
    ASSERT_TRUE(DeviceIoControl(other, IOCTL_VOLUME_OFFLINE, nullptr, 0, nullptr, 0, &done, nullptr));
    EXPECT_TRUE(DeviceIoControl(other, IOCTL_VOLUME_IS_OFFLINE, nullptr, 0, nullptr, 0, &done, nullptr));
    EXPECT_EQ(GetFileAttributesA("C:\\"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
    ASSERT_TRUE(DeviceIoControl(other, IOCTL_VOLUME_ONLINE, nullptr, 0, nullptr, 0, &done, nullptr));
    // The root folder answers again after the online call, so taking the volume offline lost
    // nothing about it.
    EXPECT_EQ(GetFileAttributesA("C:\\"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    CloseHandle(other);
}

// ---------------------------------------------------------------------------------------------
// Files inside the images.

// One partition of a test disk and the file system made in it.
struct Part {
    uint64_t start;  // bytes
    uint64_t size;
    // MakeDisk tests for "fat" and treats other text as NTFS.
    const char* kind;  // "fat" (FAT16), "ntfs"
    const char* label;
    bool active = false;
};

// An MBR image partitioned by sfdisk, with FAT made in place by mkfs.fat --offset and NTFS made by
// mkntfs on a file of its own and copied into the partition's range by dd.
void MakeDisk(const std::string& image, uint64_t bytes, uint32_t signature, const std::vector<Part>& parts) {
    // The image starts as one hole of the full size. A failed assertion in this helper returns
    // from the helper but does not stop its caller.
    ASSERT_EQ(RunTool({"truncate", "-s", std::to_string(bytes), image}).status, 0);
    char id[16];
    std::snprintf(id, sizeof id, "0x%08x", signature);
    // The script gives start and size in 512-byte sectors, so 1 MiB becomes 2048. Type e is FAT16
    // addressed by sector and type 7 is NTFS.
    std::string script = std::string("label: dos\nlabel-id: ") + id + "\n";
    for (const Part& p : parts)
        script += "start=" + std::to_string(p.start / 512) + ", size=" + std::to_string(p.size / 512) +
                  ", type=" + (std::string(p.kind) == "fat" ? "e" : "7") + (p.active ? ", bootable" : "") + "\n";
    // The target is a regular file, so there is no kernel view of a partition table to refresh.
    ToolResult table = RunTool({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", image}, script);
    ASSERT_EQ(table.status, 0) << table.errors;
    for (const Part& p : parts) {
        ToolResult made;
        // mkfs.fat mixes units: the offset is in sectors and the closing size in blocks of 1024
        // bytes. A partition at 1 MiB of 32 MiB gives 2048 and 32768.
        if (std::string(p.kind) == "fat") {
            made = RunTool({"mkfs.fat", "--offset", std::to_string(p.start / 512), "-F", "16", "-n", p.label, image,
                            std::to_string(p.size / 1024)});
        } else {
            // mkntfs cannot write at an offset, so it works on a file of the partition's size. The
            // -p value still records the later place on the disk in the boot sector: 33 MiB is
            // sector 67584.
            const std::string temp = image + ".ntfs";
            made = RunTool({"truncate", "-s", std::to_string(p.size), temp});
            if (made.status == 0)
                made = RunTool({"mkntfs", "-F", "-Q", "-q", "-s", "512", "-p", std::to_string(p.start / 512), "-H", "0",
                                "-S", "0", "-L", p.label, temp});
            // dd counts in blocks of 1 MiB, so an NTFS partition must start on a whole MiB. The
            // notrunc option keeps the rest of the image, and sparse skips zero blocks, which
            // works because the range is still an unwritten hole.
            if (made.status == 0)
                made = RunTool({"dd", "if=" + temp, "of=" + image, "bs=1M", "seek=" + std::to_string(p.start / MiB),
                                "conv=notrunc,sparse", "status=none"});
            // Runs whether or not the steps above worked. A failed step stops the ones after it,
            // so made still holds the first failure for the assertion below.
            unlink(temp.c_str());
        }
        ASSERT_EQ(made.status, 0) << p.kind << ": " << made.output << made.errors;
    }
}

bool HaveVolumeTools() {
    for (const char* tool : {"sfdisk", "mkfs.fat", "mkntfs", "dd", "truncate", "mtype", "mdir", "fsck.fat", "ntfscat",
                             "ntfsls", "ntfsfix", "sha256sum"})
        if (!HaveTool(tool)) return false;
    return true;
}

// A FAT16 volume (letter F) and an NTFS volume (letter N, from the sidecar: the image holds no
// Windows to give letters) on one MBR disk.
class VolumeFiles : public DiskFixture {
protected:
    static constexpr uint64_t kFat = 1 * MiB, kFatSize = 32 * MiB;
    // NTFS begins where FAT ends, 1+32=33 MiB, and ends at 81 MiB of the 96. Starts and sizes are
    // whole MiB because dd copies the partitions in blocks of 1 MiB.
    static constexpr uint64_t kNtfs = 33 * MiB, kNtfsSize = 48 * MiB;

    void SetUp() override {
        DiskFixture::SetUp();
        if (!HaveVolumeTools()) DW_MISSING_TOOL() << "mtools, dosfstools or ntfs-3g's tools are missing";
        // Tells mtools to skip its consistency checks on the image. The setting goes into this
        // process's environment, from which the tools it starts inherit it.
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
        m_image = m_dir + "/vols.img";
        MakeDisk(m_image, 96 * MiB, 0x600DF11E,
                 {{kFat, kFatSize, "fat", "FATVOL", true}, {kNtfs, kNtfsSize, "ntfs", "NTFSVOL"}});
        // The sidecar is in place before the table is written, so the table's first build already
        // finds the letters.
        WriteText(m_image + ".ini", "[Volume@" + std::to_string(kFat) + "]\nLetter=F\n[Volume@" +
                                        std::to_string(kNtfs) + "]\nLetter=N\n");
        WriteTable({{0, "vols.img"}});
    }

    bool IsFat(char letter) const { return letter == 'F'; }
    // mtools syntax for a file system inside a larger file: the number after "@@" is a byte
    // offset.
    std::string Fat() const { return m_image + "@@" + std::to_string(kFat); }
    // A copy of the NTFS partition for ntfs-3g's tools, which take no offset.
    std::string NtfsCopy() {
        // Copied afresh for each call, since an earlier copy would not show changes made through
        // the file calls since then.
        const std::string copy = m_dir + "/ntfs.part";
        EXPECT_EQ(RunTool({"dd", "if=" + m_image, "of=" + copy, "bs=1M", "skip=" + std::to_string(kNtfs / MiB),
                           "count=" + std::to_string(kNtfsSize / MiB), "status=none"})
                      .status,
                  0);
        return copy;
    }
    // The bytes of a file as the volume's own tools read it ("/" separated); empty with a failure.
    std::string ToolRead(char letter, const std::string& path) {
        // A failing tool is recorded as a test failure, and whatever it printed is still returned,
        // so the caller's comparison goes on.
        ToolResult r =
            IsFat(letter) ? RunTool({"mtype", "-i", Fat(), "::" + path}) : RunTool({"ntfscat", "-f", NtfsCopy(), path});
        EXPECT_EQ(r.status, 0) << path << ": " << r.errors;
        return r.output;
    }
    // The names in a folder as the volume's own tools list it.
    std::vector<std::string> ToolList(char letter, const std::string& folder) {
        std::vector<std::string> names;
        ToolResult r = IsFat(letter) ? RunTool({"mdir", "-b", "-i", Fat(), "::" + folder})
                                     : RunTool({"ntfsls", "-f", "-p", folder, NtfsCopy()});
        EXPECT_EQ(r.status, 0) << folder << ": " << r.errors;
        size_t at = 0;
        while (at < r.output.size()) {
            size_t end = r.output.find('\n', at);
            // The last line may lack its line break; it is then taken up to the end of the text,
            // and the position is set so that the loop ends.
            std::string line = r.output.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? r.output.size() : end + 1;
            if (IsFat(letter)) {  // "::/Folder/Name" or "::/Folder/Sub/"
                // The closing slash has to go first, or the cut at the last slash would leave an
                // empty name: "::/Docs/" becomes "::/Docs" and then "Docs". With no slash at all,
                // rfind gives npos, adding 1 wraps to 0 and the line stays whole.
                if (!line.empty() && line.back() == '/') line.pop_back();
                line = line.substr(line.rfind('/') + 1);
            }
            if (!line.empty() && line != "." && line != "..") names.push_back(line);
        }
        // Sorted because the tools list names in different orders; expected lists in the tests are
        // written in sorted order too.
        std::sort(names.begin(), names.end());
        return names;
    }
    // fsck.fat -n / ntfsfix -n on a copy of the partition: nothing to say.
    void ExpectSound(char letter) {
        if (IsFat(letter)) {
            // The check runs on the bare partition, copied out of the image as for NTFS; -n keeps
            // the checker from repairing what it should report.
            const std::string copy = m_dir + "/fat.part";
            ASSERT_EQ(RunTool({"dd", "if=" + m_image, "of=" + copy, "bs=1M", "skip=" + std::to_string(kFat / MiB),
                               "count=" + std::to_string(kFatSize / MiB), "status=none"})
                          .status,
                      0);
            ToolResult r = RunTool({"fsck.fat", "-n", copy});
            EXPECT_EQ(r.status, 0) << r.output << r.errors;
        } else {
            ToolResult r = RunTool({"ntfsfix", "-n", NtfsCopy()});
            EXPECT_EQ(r.status, 0) << r.output << r.errors;
            EXPECT_NE(r.output.find("processed successfully"), std::string::npos) << r.output << r.errors;
        }
    }
    std::string ImageSha() {
        ToolResult r = RunTool({"sha256sum", m_image});
        EXPECT_EQ(r.status, 0);
        // sha256sum prints 64 hex digits and then the file name, which is cut off.
        return r.output.substr(0, 64);
    }

    static bool Put(const std::string& path, const std::string& bytes, DWORD disposition = CREATE_ALWAYS) {
        HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        DWORD done = 0;
        const bool wrote = WriteFile(h, bytes.data(), DWORD(bytes.size()), &done, nullptr) && done == bytes.size();
        // The close comes first in the condition, so the handle is closed even when the write
        // failed. The result is true when the bytes were written in full and the close succeeded
        // as well.
        return CloseHandle(h) && wrote;
    }
    static std::string Get(const std::string& path) {
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        // A text that no test writes, so that a file that cannot be opened is not mistaken for an
        // empty one.
        if (h == INVALID_HANDLE_VALUE) return "(cannot open)";
        // One read of at most 4096 bytes: enough for the short files compared through here, while
        // a longer one would come back cut.
        std::string text(4096, '\0');
        DWORD done = 0;
        if (!ReadFile(h, text.data(), DWORD(text.size()), &done, nullptr)) done = 0;
        CloseHandle(h);
        return text.substr(0, done);
    }
    static std::vector<std::string> Listing(const std::string& pattern) {
        std::vector<std::string> names;
        WIN32_FIND_DATAA data;
        HANDLE find = FindFirstFileA(pattern.c_str(), &data);
        if (find == INVALID_HANDLE_VALUE) return names;
        // FindFirstFile has already delivered a name, so it is stored before the next one is asked
        // for.
        do names.push_back(data.cFileName);
        while (FindNextFileA(find, &data));
        FindClose(find);
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string m_image;
};

TEST_F(VolumeFiles, FileCallsChangeTheFileSystemInsideTheImage) {
    for (const char letter : {'F', 'N'}) {
        SCOPED_TRACE(std::string(1, letter));
        const std::string root = std::string(1, letter) + ":\\";
        // Adding 32 turns an ASCII capital into its small letter: 'F' is 70 and 'f' is 102. Mixing
        // both spellings below checks that letters and names are matched without regard to case.
        const std::string lower = std::string(1, char(letter + 32)) + ":\\";
        // Holds the drive's root, so the contents differ between the two volumes and a mix-up
        // would show.
        const std::string note = "first line\r\nsecond line of " + root + "\r\n";

        ASSERT_TRUE(CreateDirectoryA((root + "Docs").c_str(), nullptr));
        EXPECT_FALSE(CreateDirectoryA((lower + "DOCS").c_str(), nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        ASSERT_TRUE(Put(lower + "docs\\Note.TXT", note, CREATE_NEW));
        // The folder was addressed as "docs", but the tools find it as "Docs" and the file as
        // "Note.TXT": names keep the spelling they were created with.
        EXPECT_EQ(ToolRead(letter, "/Docs/Note.TXT"), note);
        EXPECT_EQ(Get(root + "DOCS\\note.txt"), note);
        EXPECT_EQ(GetFileAttributesA((lower + "docs").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
        // The file was created with the normal attribute and reads back as archive, which marks a
        // file that is new or changed.
        EXPECT_EQ(GetFileAttributesA((root + "docs\\NOTE.TXT").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
        EXPECT_EQ(GetFileAttributesA((root + "docs\\none.txt").c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        // The volume's other names reach the same file.
        VolumeRecord v;
        ASSERT_TRUE(FindVolumeByLetter(letter, &v));
        // The volume's name already ends in a backslash, so the path is added directly.
        EXPECT_EQ(Get(v.name + "docs\\note.txt"), note);
        EXPECT_EQ(Get("\\\\?\\GLOBALROOT\\Device\\Harddisk0\\Partition" + std::to_string(v.partitionNumber) +
                      "\\Docs\\Note.txt"),
                  note);

        // Copies, moves and listings; an existing target is kept.
        ASSERT_TRUE(CopyFileA((root + "docs\\note.txt").c_str(), (root + "Docs\\Copy.txt").c_str(), TRUE));
        // The closing TRUE forbids overwriting. "COPY.TXT" has to be recognised as the existing
        // "Copy.txt" for the refusal to come.
        EXPECT_FALSE(CopyFileA((root + "docs\\note.txt").c_str(), (root + "docs\\COPY.TXT").c_str(), TRUE));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
        ASSERT_TRUE(MoveFileExA((lower + "DOCS\\copy.txt").c_str(), (root + "Moved.txt").c_str(), 0));
        // Copy.txt was moved out to the root, so just the note remains beside the two dot entries.
        // The root listing below has no dot entries, and its pattern does not match Docs.
        EXPECT_EQ(Listing(root + "Docs\\*"), (std::vector<std::string>{".", "..", "Note.TXT"}));
        EXPECT_EQ(Listing(lower + "*.TXT"), (std::vector<std::string>{"Moved.txt"}));
        EXPECT_EQ(ToolList(letter, "/"), (std::vector<std::string>{"Docs", "Moved.txt"}));
        EXPECT_EQ(ToolRead(letter, "/Moved.txt"), note);

        // A folder goes only once it is empty.
        EXPECT_FALSE(RemoveDirectoryA((root + "Docs").c_str()));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
        EXPECT_FALSE(DeleteFileA((root + "Docs").c_str()));
        // Deleting a folder with the file call is refused for its kind, not for its contents.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        ASSERT_TRUE(DeleteFileA((lower + "docs\\NOTE.txt").c_str()));
        ASSERT_TRUE(RemoveDirectoryA((lower + "DOCS").c_str()));
        EXPECT_EQ(ToolList(letter, "/"), (std::vector<std::string>{"Moved.txt"}));
        ExpectSound(letter);
    }
}

TEST_F(VolumeFiles, MovesBetweenVolumesOnlyWhenACopyIsAllowed) {
    const std::string bytes(70000, 'm');  // more than one cluster of either volume
    ASSERT_TRUE(Put("F:\\travel.bin", bytes));
    struct Move {
        const char* from;
        const char* to;
        DWORD flags;
        DWORD error;       // ERROR_SUCCESS: it moves
        char holder;       // the volume holding the file afterwards
        const char* path;  // its path there, as the tools name it
    };
    // The moves build on each other: the first is refused and leaves the file on F, the second
    // takes it to N and the third brings it back under a new name. Reordering them would break the
    // expected holders.
    const Move moves[] = {
        {"F:\\travel.bin", "N:\\travel.bin", 0, ERROR_NOT_SAME_DEVICE, 'F', "/travel.bin"},
        {"F:\\TRAVEL.BIN", "N:\\Travel.bin", MOVEFILE_COPY_ALLOWED, ERROR_SUCCESS, 'N', "/Travel.bin"},
        {"N:\\travel.bin", "F:\\back.bin", MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH, ERROR_SUCCESS, 'F',
         "/back.bin"},
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(std::string(m.from) + " -> " + m.to);
        const BOOL moved = MoveFileExA(m.from, m.to, m.flags);
        EXPECT_EQ(moved != FALSE, m.error == ERROR_SUCCESS);
        if (!moved) {
            EXPECT_EQ(GetLastError(), m.error);
        }
        EXPECT_EQ(ToolRead(m.holder, m.path), bytes);
        const char other = m.holder == 'F' ? 'N' : 'F';
        // The other volume's root must be empty. After a refused move this shows that no partial
        // target was left, and after a completed one that the source was removed.
        EXPECT_EQ(ToolList(other, "/"), std::vector<std::string>{});
    }
    ExpectSound('F');
    ExpectSound('N');
}

TEST_F(VolumeFiles, RefusedPathsWriteNothing) {
    ASSERT_TRUE(CreateDirectoryA("N:\\Docs", nullptr));
    ASSERT_TRUE(Put("F:\\kept.txt", "kept"));
    // A hash of the whole image, so a refused call that changed as little as a timestamp would
    // show at the end.
    const std::string before = ImageSha();
    struct Case {
        std::string path;
        DWORD error;
    };
    // In order: paths that climb above the root, device names (reserved even with an extension), a
    // stream name, names of 256 characters where 255 is the limit, a parent that is missing or is
    // a file, a letter without a volume, and a path without a drive.
    const Case cases[] = {
        {"F:\\..\\made.txt", ERROR_BAD_PATHNAME},
        {"N:\\Docs\\..\\..\\made.txt", ERROR_BAD_PATHNAME},
        {"F:/../../made.txt", ERROR_BAD_PATHNAME},
        {"F:\\CON", ERROR_INVALID_NAME},
        {"N:\\Docs\\nul.txt", ERROR_INVALID_NAME},
        {"N:\\Docs\\bad:stream", ERROR_INVALID_NAME},
        {"N:\\" + std::string(256, 'a'), ERROR_INVALID_NAME},
        {"F:\\" + std::string(256, 'b'), ERROR_INVALID_NAME},
        {"F:\\NoSuch\\made.txt", ERROR_PATH_NOT_FOUND},
        {"N:\\Docs\\NoSuch\\made.txt", ERROR_PATH_NOT_FOUND},
        {"F:\\kept.txt\\made.txt", ERROR_PATH_NOT_FOUND},
        {"Q:\\made.txt", ERROR_PATH_NOT_FOUND},
        {"\\made.txt", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 40));
        // OPEN_ALWAYS would create a missing file, so a path that wrongly got through would leave
        // something behind for the hash to reveal.
        HANDLE h = CreateFileA(c.path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        EXPECT_FALSE(CreateDirectoryA(c.path.c_str(), nullptr));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_FALSE(DeleteFileA(c.path.c_str()));
        EXPECT_EQ(GetLastError(), c.error);
        // The source exists and can be read, so the error has to come from the target path.
        EXPECT_FALSE(CopyFileA("F:\\kept.txt", c.path.c_str(), FALSE));
        EXPECT_EQ(GetLastError(), c.error);
        std::string resolved;
        // Resolving a path follows the same rules as the file calls, down to the error code.
        EXPECT_FALSE(ResolveWindowsPath(c.path, &resolved));
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(ImageSha(), before);
    EXPECT_TRUE(Logged("climbs out of its volume"));
    // ".." that stays inside the volume is plain navigation.
    EXPECT_EQ(GetFileAttributesA("N:\\Docs\\..\\Docs\\..\\docs"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
}

TEST_F(VolumeFiles, ResolvedFilesArePrivateCopiesWrittenBackOnRequest) {
    for (const char letter : {'F', 'N'}) {
        SCOPED_TRACE(std::string(1, letter));
        const std::string root = std::string(1, letter) + ":\\";
        ASSERT_TRUE(CreateDirectoryA((root + "Boot").c_str(), nullptr));
        ASSERT_TRUE(Put(root + "Boot\\BCD", "store as it was"));

        // An existing file: a copy of its bytes, apart from the image.
        std::string copy;
        ASSERT_TRUE(ResolveWindowsPath(root + "boot\\bcd", &copy));
        // The copy lies outside the test's folder, so it is neither the image nor a file beside
        // it.
        EXPECT_EQ(copy.find(m_dir), std::string::npos);
        EXPECT_EQ(ReadText(copy), "store as it was");
        struct stat st {};
        // Looks at the folder holding the copy: it is open to its owner alone, so other users
        // cannot reach what was taken out of the volume.
        ASSERT_EQ(stat(copy.substr(0, copy.rfind('/')).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        WriteText(copy, "store as it is now");
        EXPECT_EQ(ToolRead(letter, "/Boot/BCD"), "store as it was");  // nothing goes back by itself
        // The caller hands back just the path it was given, and the platform works out from it
        // which file in which volume to update.
        EXPECT_EQ(WriteBackVolumeFile(copy), static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_EQ(ToolRead(letter, "/Boot/BCD"), "store as it is now");

        // A file not there yet: nothing at the answered path until the caller makes it.
        std::string fresh;
        ASSERT_TRUE(ResolveWindowsPath(root + "BOOT\\New.log", &fresh));
        // The folder in the volume exists and the file does not, so resolving succeeds but creates
        // nothing at the path.
        EXPECT_NE(access(fresh.c_str(), F_OK), 0);
        WriteText(fresh, "made outside");
        // Writing back also creates the file in the volume if it was not there before.
        EXPECT_EQ(WriteBackVolumeFile(fresh), static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_EQ(ToolList(letter, "/Boot"), (std::vector<std::string>{"BCD", "New.log"}));
        EXPECT_EQ(ToolRead(letter, "/Boot/New.log"), "made outside");

        // A folder has no copy; a plain path answers itself and has nothing to write back.
        std::string none;
        EXPECT_FALSE(ResolveWindowsPath(root + "Boot", &none));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
        EXPECT_FALSE(ResolveWindowsPath(root, &none));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
        ASSERT_TRUE(ResolveWindowsPath(m_dir + "/plain.txt", &none));
        EXPECT_EQ(none, m_dir + "/plain.txt");
        // A path that was not taken from a volume is accepted and reported as success, so callers
        // need not tell the two kinds apart.
        EXPECT_EQ(WriteBackVolumeFile(none), static_cast<DWORD>(ERROR_SUCCESS));
        ExpectSound(letter);
    }
}

// ---------------------------------------------------------------------------------------------
// Letters and roles from the images.

// MountedDevices' identity of an MBR partition: the disk signature and the byte offset.
std::vector<uint8_t> MbrId(uint32_t signature, uint64_t offset) {
    // 4 bytes of signature followed by 8 bytes of offset make 12. Both are copied in the machine's
    // own byte order, which matches the stored little-endian form on little-endian machines.
    std::vector<uint8_t> id(12);
    std::memcpy(id.data(), &signature, 4);
    std::memcpy(id.data() + 4, &offset, 8);
    return id;
}

class VolumeFacts : public DiskFixture {
protected:
    // A folder tree for PushTree holding the given files (relative path, contents).
    std::string Tree(const std::string& name, const std::map<std::string, std::string>& files) {
        const std::string folder = m_dir + "/" + name;
        for (const auto& [path, contents] : files) {
            // The parent folder is the part before the last slash, so paths are written with "/"
            // and nested folders are made in one go.
            const std::string file = folder + "/" + path;
            EXPECT_EQ(RunTool({"mkdir", "-p", file.substr(0, file.rfind('/'))}).status, 0);
            WriteText(file, contents);
        }
        return folder;
    }
    // A SYSTEM hive whose MountedDevices holds the values; its bytes.
    std::string SystemHive(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& mounted) {
        const std::string path = m_dir + "/SYSTEM.hive";
        // Clears a hive left by an earlier call, so the new one holds just the values passed in.
        unlink(path.c_str());
        EXPECT_EQ(HiveFile::CreateEmpty(path, "SYSTEM"), static_cast<DWORD>(ERROR_SUCCESS));
        DWORD error = 0;
        std::unique_ptr<HiveFile> hive = HiveFile::Open(path, true, &error);
        EXPECT_TRUE(hive) << error;
        // An empty string tells the caller that there is no hive; the checks above have already
        // recorded the failure.
        if (!hive) return {};
        EXPECT_EQ(hive->CreateKey("MountedDevices"), static_cast<DWORD>(ERROR_SUCCESS));
        for (const auto& [name, data] : mounted)
            EXPECT_EQ(hive->SetValue("MountedDevices", name, REG_BINARY, data.data(), data.size()),
                      static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_EQ(hive->Commit(), static_cast<DWORD>(ERROR_SUCCESS));
        // Closes the hive before its file is read back, after the commit has put the values into
        // it.
        hive.reset();
        return ReadText(path);
    }
};

TEST_F(VolumeFacts, LettersAndRolesComeFromTheWindowsOnTheDisk) {
    if (!HaveTool("sfdisk") || !HaveTool("mkfs.fat") || !HaveTool("mkntfs") || !HaveTool("dd"))
        DW_MISSING_TOOL() << "sfdisk, mkfs.fat, mkntfs or dd is missing";
    constexpr uint32_t kSignature = 0x0BADF00D;
    // 0: the active FAT partition, 1: the Windows volume (NTFS), 2: a data volume (FAT).
    const std::vector<Part> parts = {{1 * MiB, 32 * MiB, "fat", "SYSTEM", true},
                                     {33 * MiB, 48 * MiB, "ntfs", "Windows"},
                                     {81 * MiB, 14 * MiB, "fat", "DATA"}};
    // C and E name partitions of this disk. Q has the signature off by one, so it matches no
    // partition here and must give no letter. The last value names a volume by GUID rather than by
    // drive letter, so it adds none either.
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> mounted = {
        {"\\DosDevices\\C:", MbrId(kSignature, parts[1].start)},
        {"\\DosDevices\\E:", MbrId(kSignature, parts[2].start)},
        {"\\DosDevices\\Q:", MbrId(kSignature + 1, parts[0].start)},  // another disk's partition
        {"\\??\\Volume{01234567-89ab-cdef-0123-456789abcdef}", MbrId(kSignature, parts[0].start)},
    };
    const std::string hive = SystemHive(mounted);
    ASSERT_FALSE(hive.empty());
    struct Case {
        const char* name;
        bool windows;  // the NTFS volume holds Windows\System32\config\SYSTEM
        bool store;    // the active partition holds Boot\BCD
        std::string sidecar;
        std::map<char, int> letters;  // letter -> partition index
        bool boot, system;            // the Windows volume is boot, the active partition system
    };
    const std::string data = "[Volume@" + std::to_string(parts[2].start) + "]\n";
    const std::string windows = "[Volume@" + std::to_string(parts[1].start) + "]\n";
    // In the second case the sidecar turns the hive's E into F for the data volume, and "-" takes
    // C away from the Windows volume, leaving F alone. The roles stay as they were, since they
    // come from what the volumes hold and not from their letters.
    const Case cases[] = {
        {"the disk's Windows gives the letters", true, true, "", {{'C', 1}, {'E', 2}}, true, true},
        {"the sidecar's letter overrides",
         true,
         true,
         data + "Letter=F\n" + windows + "Letter=-\n",
         {{'F', 2}},
         true,
         true},
        {"no boot store: no system volume", true, false, "", {{'C', 1}, {'E', 2}}, true, false},
        {"no Windows: no letters", false, true, "", {}, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new image for each case, so no tree pushed for one case is still there in the next.
        const std::string image = m_dir + "/facts" + std::to_string(n++) + ".img";
        MakeDisk(image, 96 * MiB, kSignature, parts);
        std::string why;
        if (c.windows) {
            const std::string tree = Tree("windows" + std::to_string(n), {{"Windows/System32/config/SYSTEM", hive},
                                                                          {"Windows/System32/ntdll.dll", "ntdll"}});
            ASSERT_TRUE(dwtest::PushTree(tree, image, parts[1].start, parts[1].size, &why)) << why;
        }
        if (c.store) {
            const std::string tree = Tree("system" + std::to_string(n), {{"Boot/BCD", "boot store"}});
            ASSERT_TRUE(dwtest::PushTree(tree, image, parts[0].start, parts[0].size, &why)) << why;
        }
        WriteText(image + ".ini", c.sidecar);
        // The table takes the image's bare file name, as in the other tests, so the folder is cut
        // off here.
        WriteTable({{0, image.substr(image.rfind('/') + 1)}});

        std::vector<VolumeRecord> volumes = ListVolumes();
        ASSERT_EQ(volumes.size(), 3u);
        std::map<char, int> letters;
        for (size_t i = 0; i < volumes.size(); ++i) {
            EXPECT_EQ(volumes[i].offset, parts[i].start);
            if (volumes[i].letter) letters[volumes[i].letter] = int(i);
        }
        EXPECT_EQ(letters, c.letters);
        // The lookup by letter has to agree with the list; the check goes by offset, which
        // identifies the partition.
        for (const auto& [letter, index] : c.letters) {
            VolumeRecord found;
            ASSERT_TRUE(FindVolumeByLetter(letter, &found)) << letter;
            EXPECT_EQ(found.offset, parts[size_t(index)].start) << letter;
        }
        EXPECT_FALSE(FindVolumeByLetter('Q', nullptr));
        // In Windows' terms the boot volume holds Windows itself and the system volume holds the
        // files that start the machine, so the two roles fall on different partitions here.
        EXPECT_EQ(volumes[1].boot, c.boot);
        EXPECT_EQ(volumes[0].system, c.system);
        EXPECT_FALSE(volumes[0].boot || volumes[1].system || volumes[2].boot || volumes[2].system);
        // Label and file system are the volumes' own.
        EXPECT_EQ(volumes[1].fileSystem, "NTFS");
        EXPECT_EQ(volumes[1].label, "Windows");
        // The sidecar names no file system in these cases, so FAT16 must have been recognised from
        // the volume, which mkfs.fat made with -F 16.
        EXPECT_EQ(volumes[2].fileSystem, "FAT16");
        EXPECT_EQ(volumes[2].label, "DATA");
    }
}

TEST_F(VolumeFacts, TheHiveIsReadAgainOnlyWhenItsFileRecordChanged) {
    // The table is built again after every change of an image; the SYSTEM hive is read once for
    // builds that leave it as it was, and again once it changed (the same size: only its
    // record's change time tells).
    if (!HaveTool("sfdisk") || !HaveTool("mkfs.fat") || !HaveTool("mkntfs") || !HaveTool("dd"))
        DW_MISSING_TOOL() << "sfdisk, mkfs.fat, mkntfs or dd is missing";
    constexpr uint32_t kSignature = 0x0BADF00D;
    const std::vector<Part> parts = {{1 * MiB, 32 * MiB, "fat", "SYSTEM", true},
                                     {33 * MiB, 48 * MiB, "ntfs", "Windows"},
                                     {81 * MiB, 14 * MiB, "fat", "DATA"}};
    // C: is the Windows volume, W: a partition of another disk.
    const std::string hive = SystemHive({{"\\DosDevices\\C:", MbrId(kSignature, parts[1].start)},
                                         {"\\DosDevices\\W:", MbrId(kSignature + 1, parts[1].start)}});
    const std::string image = m_dir + "/cached.img";
    MakeDisk(image, 96 * MiB, kSignature, parts);
    std::string why;
    const std::string tree = Tree("windows", {{"Windows/System32/config/SYSTEM", hive}});
    ASSERT_TRUE(dwtest::PushTree(tree, image, parts[1].start, parts[1].size, &why)) << why;
    WriteText(image + ".ini", "");
    WriteTable({{0, "cached.img"}});
    // Asks for the volume list anew at each call, which is what triggers a build when something
    // changed. The '?' keeps a wrong number of volumes from indexing past the end and shows up as
    // a wrong letter.
    auto letterOf = [](size_t index) {
        const std::vector<VolumeRecord> volumes = ListVolumes();
        return volumes.size() == 3 ? volumes[index].letter : '?';
    };

    // The counter is compared with its value at this point, so reads made earlier do not matter.
    const uint64_t before = SystemHiveReads();
    EXPECT_EQ(letterOf(1), 'C');
    EXPECT_EQ(SystemHiveReads(), before + 1);
    // Builds again (each sidecar gives the data volume another letter, so each is a new build).
    const std::string data = "[Volume@" + std::to_string(parts[2].start) + "]\nLetter=";
    for (char letter : {'F', 'G', 'H'}) {
        WriteText(image + ".ini", data + letter + "\n");
        // Getting the new letter proves that the table was really built again; otherwise an
        // unchanged read count would say nothing about the hive.
        EXPECT_EQ(letterOf(2), letter);
        EXPECT_EQ(letterOf(1), 'C');
    }
    EXPECT_EQ(SystemHiveReads(), before + 1) << "the unchanged hive was read again";

    // The hive changed through the file calls without changing its size: the two letters' data
    // swapped in the hive's bytes (C: now another disk's partition, W: the Windows volume).
    std::string copy;
    ASSERT_TRUE(ResolveWindowsPath("C:\\Windows\\System32\\config\\SYSTEM", &copy));
    std::string bytes = ReadText(copy);
    const std::vector<uint8_t> windows = MbrId(kSignature, parts[1].start),
                               other = MbrId(kSignature + 1, parts[1].start);
    // Both places are found before either is overwritten. After the first replacement the other
    // disk's identity stands in the bytes twice, and a search made then could hit the wrong one.
    // Both identities are 12 bytes long, so the hive keeps its size and the second position stays
    // valid.
    const size_t atWindows = bytes.find(std::string(windows.begin(), windows.end()));
    const size_t atOther = bytes.find(std::string(other.begin(), other.end()));
    ASSERT_NE(atWindows, std::string::npos);
    ASSERT_NE(atOther, std::string::npos);
    bytes.replace(atWindows, other.size(), std::string(other.begin(), other.end()));
    bytes.replace(atOther, windows.size(), std::string(windows.begin(), windows.end()));
    WriteText(copy, bytes);
    ASSERT_EQ(WriteBackVolumeFile(copy), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(letterOf(1), 'W');
    // Exactly one more read: the changed hive was noticed once and the result was kept for the
    // builds after it.
    EXPECT_EQ(SystemHiveReads(), before + 2);
    WriteText(image + ".ini", data + "J\n");
    EXPECT_EQ(letterOf(2), 'J');
    // The Windows volume keeps the letter from the changed hive over another build, and the read
    // count below shows that it came from what was already read.
    EXPECT_EQ(letterOf(1), 'W');
    EXPECT_EQ(SystemHiveReads(), before + 2);
}

}  // namespace
