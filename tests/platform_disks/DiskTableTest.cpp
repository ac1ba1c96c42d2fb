// The disk table: what it opens and what it refuses, whoever asks.
#include <strings.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "LayoutHelpers.h"
#include "support/BlockNode.h"

using namespace platform;

namespace {

class DiskTable : public DiskFixture {};

TEST_F(DiskTable, OnlyListedImagesOpen) {
    MakeImage("a.img", 1 << 20);
    MakeImage("b.img", 1 << 20);
    symlink("/dev/null", (m_dir + "/null-link.img").c_str());
    mkfifo((m_dir + "/fifo.img").c_str(), 0600);
    WriteTable({{0, "a.img"},
                {1, "missing.img"},
                {2, "/dev/null", 512, "AllowBlockDevice=1"},  // a character device, allowed or not
                {3, "null-link.img"},
                {4, "fifo.img"},
                {5, "b.img", 512, "ReadOnly=1"},
                {6, "a.img"}});  // disk 0's file again
    struct Case {
        int number;
        bool write;
        DWORD error;  // ERROR_SUCCESS: opens
    };
    const Case cases[] = {
        {0, true, ERROR_SUCCESS},        {1, false, ERROR_FILE_NOT_FOUND}, {2, false, ERROR_ACCESS_DENIED},
        {3, false, ERROR_ACCESS_DENIED}, {4, false, ERROR_ACCESS_DENIED},  {5, false, ERROR_SUCCESS},
        {5, true, ERROR_WRITE_PROTECT},  {6, false, ERROR_ALREADY_EXISTS}, {9, false, ERROR_FILE_NOT_FOUND}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        HANDLE h = OpenDrive(c.number, c.write);
        if (c.error == ERROR_SUCCESS) {
            EXPECT_NE(h, INVALID_HANDLE_VALUE);
            CloseHandle(h);
        } else {
            EXPECT_EQ(h, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    EXPECT_TRUE(Logged("neither an image file nor a block device"));
    // Names that only look like a drive are not drives.
    for (const char* name : {"\\\\.\\PhysicalDrive", "\\\\.\\PhysicalDrive0x", "\\\\.\\PhysicalDrive-1"})
        EXPECT_EQ(CreateFileA(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
}

TEST_F(DiskTable, ListedBlockDeviceWithoutTheFlagIsRefusedBeforeItIsOpened) {
    // The refusal comes from the node's kind alone.
    const std::string node = dwtest::BlockDeviceNode(m_dir);
    if (node.empty()) GTEST_SKIP() << "no block device node to list";
    WriteTable({{0, node}, {1, node, 512, "AllowBlockDevice=0"}});
    for (int number : {0, 1}) {
        for (bool write : {false, true}) {
            m_log.clear();
            EXPECT_EQ(OpenDrive(number, write), INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
            EXPECT_TRUE(Logged("block device and the disk table does not allow it"));
        }
    }
    // The volume table and the volume calls go through the same gate.
    EXPECT_TRUE(ListVolumes().empty());
    DiskRecord record;
    ASSERT_TRUE(FindDisk(0, &record));
    EXPECT_FALSE(record.allowBlockDevice);
    EXPECT_EQ(OpenDiskImage(record, false), -1);
}

// Only a block device the table allows can still be settling after a change; image files,
// missing images and other kinds of file never are. The node is looked at, never opened.
TEST_F(DiskTable, OnlyAnAllowedBlockDeviceMaySettle) {
    MakeImage("a.img", 1 << 20);
    const std::string node = dwtest::BlockDeviceNode(m_dir);
    if (node.empty()) GTEST_SKIP() << "no block device node to list";
    struct Case {
        std::vector<Row> rows;
        bool settles;
    };
    const Case cases[] = {
        {{}, false},
        {{{0, "a.img"}, {1, "missing.img", 512, "AllowBlockDevice=1"}, {2, "/dev/null", 512, "AllowBlockDevice=1"}},
         false},
        {{{0, "a.img"}, {1, node}}, false},
        {{{0, "a.img"}, {1, node, 512, "AllowBlockDevice=1"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows.size());
        WriteTable(c.rows);
        EXPECT_EQ(TableHasBlockDevice(), c.settles);
    }
}

TEST_F(DiskTable, RowsAreReadWithTheirSettings) {
    MakeImage("a.img", 1 << 20);
    WriteTable({{3, "a.img", 4096, "Model=Test Disk\nOffline=1"}, {4, "a.img", 999}, {5, ""}});
    std::vector<DiskRecord> disks = ListDisks();
    ASSERT_EQ(disks.size(), 1u);  // the bad sector size and the empty image are left out
    EXPECT_EQ(disks[0].number, 3);
    EXPECT_EQ(disks[0].sectorSize, 4096u);
    EXPECT_EQ(disks[0].model, "Test Disk");
    EXPECT_TRUE(disks[0].offline);
    EXPECT_EQ(disks[0].imagePath, m_dir + "/a.img");
    EXPECT_EQ(disks[0].sidecarPath, m_dir + "/a.img.ini");

    HANDLE drive = OpenDrive(3, false);
    ASSERT_NE(drive, INVALID_HANDLE_VALUE);
    DISK_GEOMETRY_EX geometry;
    DWORD done = 0;
    ASSERT_TRUE(DeviceIoControl(drive, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &geometry, sizeof(geometry), &done,
                                nullptr));
    EXPECT_EQ(geometry.Geometry.BytesPerSector, 4096u);
    EXPECT_EQ(geometry.DiskSize.QuadPart, 1 << 20);
    EXPECT_EQ(geometry.Geometry.MediaType, FixedMedia);
    STORAGE_DEVICE_NUMBER number;
    ASSERT_TRUE(
        DeviceIoControl(drive, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof(number), &done, nullptr));
    EXPECT_EQ(number.DeviceNumber, 3u);
    // A handle opened for reading cannot change the layout.
    EXPECT_FALSE(CreateDisk(drive, PARTITION_STYLE_MBR, 1, {}));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(drive);
    EXPECT_FALSE(CloseHandle(drive));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A renamed section is found under its new name only, whether it replaces a section before
// it, after it or none, and every other section stays found with its keys.
TEST(DiskTableIni, ARenamedSectionReplacesAnyOfItsNewName) {
    struct Case {
        const char* what;
        const char* from;
        const char* to;
        std::vector<std::string> sections;
    };
    const Case cases[] = {
        {"onto an earlier section", "C", "a", {"B", "a", "D"}},
        {"onto a later section", "A", "d", {"d", "B", "C"}},
        {"to a new name", "B", "E", {"A", "E", "C", "D"}},
        {"to itself in other case", "C", "c", {"A", "B", "c", "D"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IniFile ini;
        for (const char* name : {"A", "B", "C", "D"}) ini.SetValue(name, "Name", name);
        ASSERT_TRUE(ini.RenameSection(c.from, c.to));
        EXPECT_EQ(ini.Sections(), c.sections);
        EXPECT_EQ(ini.Value(c.to, "name"), c.from);
        for (const std::string& name : c.sections)
            if (strcasecmp(name.c_str(), c.to) != 0) EXPECT_EQ(ini.Value(name, "Name"), name) << name;
        ini.SetValue(c.to, "Added", "1");
        EXPECT_EQ(ini.Sections().size(), c.sections.size());
    }
    IniFile ini;
    EXPECT_FALSE(ini.RenameSection("missing", "other"));
}

}  // namespace
