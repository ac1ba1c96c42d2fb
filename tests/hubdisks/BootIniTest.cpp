// boot.ini: reading its ARC paths, noticing that a partition's index moved, rewriting the
// file, and the notice shown when the file could not be rewritten.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <BootFixer.h>
#include <ModalSeam.h>
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include "BootArcAccess.h"
#include "CUIPublic.h"
#include "FakeModel.h"

namespace {

// Feeds a boot.ini with valid, foreign and malformed lines to the boot.ini library and changes the
// partition layout underneath it. The library sees disks through an accessor: BootIni_Init reads
// the file and flags the partitions it names, BootIni_SetArcAccess supplies the layout to compare,
// and BootIni_IsUpdated finds the indexes that moved. After that the file can be rewritten, or the
// hub shows a notice if this fails. The library keeps its state between calls, so the fixture
// resets it before and after each test. The last test checks the real accessor over a fake disk
// model.
const char kBootIni[] =
    "[boot loader]\r\n"
    "timeout=30\r\n"
    "default=multi(0)disk(0)rdisk(0)partition(2)\\WINDOWS\r\n"
    "[operating systems]\r\n"
    "multi(0)disk(0)rdisk(0)partition(2)\\WINDOWS=\"Windows XP\" /fastdetect\r\n"
    "multi(0)disk(0)rdisk(1)partition(1)\\WINNT=\"Other disk\"\r\n"
    "signature(8b467c12)disk(1)rdisk(0)partition(1)\\WINDOWS=\"By signature\"\r\n"
    "; multi(0)disk(0)rdisk(0)partition(3)\\COMMENT=\"comment\"\r\n"
    "C:\\=\"Previous operating system\"\r\n"
    "multi(0)disk(0)rdisk(0)partition(99999999999)\\X=\"huge\"\r\n"
    "multi(0)disk(0)rdisk(0)partition(0)\\X=\"zero\"\r\n"
    "multi(0)disk(0)rdisk(0)partition(\r\n"
    "garbage without an equals sign\r\n";

// An accessor over fixed partition lists.
class TableAccess : public IArcAccess {
public:
    std::string path;
    // Start sectors by disk number, in partition order. ARC indexes count from 1, so partition(2)
    // is the second element.
    std::map<uint32_t, std::vector<int64_t>> disks;
    std::map<std::pair<uint32_t, int64_t>, uint32_t> flags;
    // An empty path stands for "no boot.ini known" and is reported as null. The pointer stays
    // valid while path is unchanged.
    const char* GetBootIniPath() override { return path.empty() ? nullptr : path.c_str(); }
    const std::vector<int64_t>* GetPartitionOffsets(uint32_t disk) override {
        auto it = disks.find(disk);
        return it == disks.end() ? nullptr : &it->second;
    }
    void SetPartitionFlag(uint32_t disk, int64_t start, uint32_t flag) override { flags[{disk, start}] = flag; }
    // A partition that was never flagged reads as 0, because the map creates the missing entry
    // with that value.
    uint32_t GetPartitionFlag(uint32_t disk, int64_t start) override { return flags[{disk, start}]; }
};

std::string ReadFile(const std::string& path) {
    // Binary mode keeps the \r\n line ends, which the comparisons with kBootIni depend on.
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class BootIni : public ::testing::Test {
protected:
    void SetUp() override {
        BootIni_Reset();
        ASSERT_TRUE(dir.isValid());
        access.path = (dir.path() + "/boot.ini").toStdString();
        std::ofstream(access.path, std::ios::binary) << kBootIni;
        access.disks[0] = {63, 2048, 10000};
        access.disks[1] = {2048};
    }
    // The library was given a pointer to the accessor, so it is reset before the fixture's members
    // go away.
    void TearDown() override { BootIni_Reset(); }
    QTemporaryDir dir;
    TableAccess access;
};

TEST_F(BootIni, MovedIndexIsFoundAndTheFileRewritten) {
    ASSERT_TRUE(BootIni_Init(&access));
    // The flag is 0x100 plus the index the file used. Partition 2 of disk 0 starts at sector 2048,
    // so that sector carries 0x102.
    EXPECT_EQ(access.flags[std::make_pair(0u, int64_t(2048))], 0x100u + 2);

    // The copy takes the flags along, so the partition at 2048 is still marked as the former
    // number 2 when the layout below makes it number 1.
    TableAccess now = access;
    now.disks[0] = {2048, 10000};  // the first partition was deleted
    BootIni_SetArcAccess(&now);
    ASSERT_TRUE(BootIni_IsUpdated());
    const std::vector<BootIniChange>* changes = BootIni_GetErrorVector();
    ASSERT_NE(changes, nullptr);
    // Two lines name partition(2) on disk 0, the default and the Windows XP entry, and each gives
    // a change. The entry for the other disk has not moved, and the comment and the malformed
    // lines are passed over.
    ASSERT_EQ(changes->size(), 2u);
    EXPECT_EQ((*changes)[0].diskNumber, 0);
    EXPECT_EQ((*changes)[0].indexBefore, 2);
    EXPECT_EQ((*changes)[0].indexAfter, 1);

    ASSERT_TRUE(BootIni_UpdateFile());
    std::string expected = kBootIni;
    // Both texts are 20 characters long, and the new one no longer matches the search, so the loop
    // ends after the second replacement.
    for (size_t at; (at = expected.find("rdisk(0)partition(2)")) != std::string::npos;)
        expected.replace(at, 20, "rdisk(0)partition(1)");
    EXPECT_EQ(ReadFile(access.path), expected);  // only the two indexes changed
    // The rewrite goes through a second file next to the original, which must not be left behind.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(access.path + ".dwnew")));

    // Read again over the same layout: nothing to change any more.
    ASSERT_TRUE(BootIni_Init(&now));
    BootIni_SetArcAccess(&now);
    EXPECT_FALSE(BootIni_IsUpdated());
    // Without changes the result is a null pointer, not an empty list, so callers must check it.
    EXPECT_EQ(BootIni_GetErrorVector(), nullptr);
}

TEST_F(BootIni, ARebuiltModelKeepsWhatTheFileNamed) {
    ASSERT_TRUE(BootIni_Init(&access));
    TableAccess rebuilt = access;
    // Here partition(2) would be the one at sector 10000. Taking the file at its word on the
    // second Init would hide the move, so the partition flagged first has to win.
    rebuilt.disks[0] = {2048, 10000};
    // The refresh initialises the library over the rebuilt model before the check.
    ASSERT_TRUE(BootIni_Init(&rebuilt));
    BootIni_SetArcAccess(&rebuilt);
    EXPECT_TRUE(BootIni_IsUpdated());
}

TEST_F(BootIni, NoFileNoPathNoAccessor) {
    EXPECT_FALSE(BootIni_Init(nullptr));
    TableAccess none;
    EXPECT_FALSE(BootIni_Init(&none));
    none.path = access.path + ".missing";
    EXPECT_FALSE(BootIni_Init(&none));
    // An accessor alone is not enough: with no successful Init there is nothing to compare and
    // nothing to write.
    BootIni_SetArcAccess(&access);
    EXPECT_FALSE(BootIni_IsUpdated());
    EXPECT_FALSE(BootIni_UpdateFile());
}

TEST_F(BootIni, NoticeListsEveryIndexWhenTheFileCannotBeRewritten) {
    // QApplication keeps references to argc and argv, so they are declared before it and outlive
    // it.
    int argc = 1;
    char name[] = "hubdisks";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    CUIPublic hub;
    CUIPublic::SetInstanceForTests(&hub);
    QStringList shown;
    WidgetKit::SetModalAnswerer([&](QWidget*, const QString& text) {
        shown << text;
        return 4;
    });

    ASSERT_TRUE(BootIni_Init(&access));
    // The replacement file cannot be made: the notice takes the rewrite's place.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(access.path + ".dwnew")));
    fake::Model model;
    // The same layout as after deleting the first partition: the start at 2048 is now index 1
    // instead of 2.
    fake::Disk* disk = model.AddDisk(0, 4, 1 << 22);
    disk->Add(2048, 4096);
    disk->Add(10000, 4096);
    CArcAccess arc;
    CUIPublic::CheckBootIniAfterChange(&model, &arc, nullptr);
    ASSERT_EQ(shown.size(), 1);
    const QStringList lines = shown.first().split('\n');
    // One heading and one line per affected entry. The two lines are equal because the default and
    // the Windows XP entry moved alike, and duplicates are not merged.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0],
              "NOTICE: You must alter partition index in boot.ini file. Otherwise your system will fail to boot!");
    EXPECT_EQ(lines[1], "Partition Index: 2 => 1 on disk 0");
    EXPECT_EQ(lines[2], "Partition Index: 2 => 1 on disk 0");
    // A failed rewrite must leave the original file byte for byte as it was.
    EXPECT_EQ(ReadFile(access.path), std::string(kBootIni));

    shown.clear();
    // The move is still there and the rewrite still cannot work, so an empty list now shows that
    // the setting alone holds the notice back. It is switched off again afterwards.
    CUIPublic::SetSuppressBootIniNotice(true);
    CUIPublic::CheckBootIniAfterChange(&model, &arc, nullptr);
    EXPECT_TRUE(shown.isEmpty());
    CUIPublic::SetSuppressBootIniNotice(false);

    // The answerer refers to the local list, and the instance pointer to the local hub, so both
    // are cleared before the function ends.
    WidgetKit::SetModalAnswerer({});
    CUIPublic::SetInstanceForTests(nullptr);
}

TEST(ArcAccess, PathsAndOffsetsOverAModel) {
    fake::Model model;
    fake::Disk* disk = model.AddDisk(0, 4, 1 << 22);
    // This entry does not count as a partition: its start 0 is absent from the offsets checked
    // below, so the system partition has index 1.
    disk->Add(0, 2048, 0);
    fake::Partition* system = disk->Add(2048, 4096);
    disk->Add(6144, 4096);
    CArcAccess arc;
    EXPECT_EQ(arc.GetBootIniPath(), nullptr);  // no model
    arc.SetDeviceManager(&model);
    EXPECT_EQ(arc.GetBootIniPath(), nullptr);  // no system partition
    system->system = true;
    system->letter = 'c';
    ASSERT_NE(arc.GetBootIniPath(), nullptr);
    EXPECT_STREQ(arc.GetBootIniPath(), "c:\\boot.ini");
    const std::vector<int64_t>* offsets = arc.GetPartitionOffsets(0);
    ASSERT_NE(offsets, nullptr);
    EXPECT_EQ(*offsets, (std::vector<int64_t>{2048, 6144}));
    EXPECT_EQ(arc.GetPartitionOffsets(5), nullptr);
    // Flags are kept by disk and start sector. Another start on the same disk still reads as 0.
    arc.SetPartitionFlag(0, 2048, 7);
    EXPECT_EQ(arc.GetPartitionFlag(0, 2048), 7u);
    EXPECT_EQ(arc.GetPartitionFlag(0, 0), 0u);

    // Without a letter: the volume path (its closing backslash not doubled), then the
    // partition's device path from the disk's layout.
    system->letter = 0;
    model.volumes.volumePath = "\\\\?\\Volume{0e7f0e5a-1111-2222-3333-444455556666}\\";
    EXPECT_STREQ(arc.GetBootIniPath(), "\\\\?\\Volume{0e7f0e5a-1111-2222-3333-444455556666}\\boot.ini");
    model.volumes.volumePath.clear();
    // With neither letter nor volume path, the name is put together from disk number 0 and
    // partition index 1, the same index the offsets list gives.
    EXPECT_STREQ(arc.GetBootIniPath(), "\\\\?\\GLOBALROOT\\Device\\Harddisk0\\Partition1\\boot.ini");
    system->Hide<IVolumeEntryInfo>();
    EXPECT_EQ(arc.GetBootIniPath(), nullptr);  // the system partition must have a volume

    // The number is read from the digits after the prefix. The prefix without digits gives 0, and
    // a name too short to hold it gives -1.
    EXPECT_EQ(GetPhysicalDriveNumber("\\\\.\\PHYSICALDRIVE12"), 12);
    EXPECT_EQ(GetPhysicalDriveNumber("\\\\.\\PHYSICALDRIVE"), 0);
    EXPECT_EQ(GetPhysicalDriveNumber("short"), -1);
    EXPECT_TRUE(CUIPublic::IsUpperCaseLetter('Q'));
    EXPECT_FALSE(CUIPublic::IsUpperCaseLetter('q'));
}

}  // namespace
