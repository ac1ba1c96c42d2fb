// One image file under two disk numbers (the same path twice, another spelling of it, a hard
// link, a symbolic link): the second row is refused with its reason in words in the notice of
// refused files and is no disk of the model (nothing shown, nothing offered), and a clone from
// the first disk onto it writes nothing (no table, no superblock, no resume record). A copy of
// the image (another file with the same bytes) stays a disk of its own. A section repeating a
// disk's number is refused in words too, the first section holding. Images made by sfdisk and
// mkfs.ext4, checked by their hashes and e2fsck.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>

#include "CCopyJobRunner.h"
#include "CMsgBox.h"
#include "DeviceModel.h"
#include "FileSystemKit.h"
#include "GuiTestKit.h"
#include "RefusedFiles.h"
#include "platform/DiskTable.h"
#include "platform/PartitionTableIO.h"
#include "shell/texts/DiskTexts.h"
#include "../support/MissingTool.h"

namespace {

constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kImageBytes = 64 * kMiB;
constexpr int64_t kPartOffset = kMiB;
constexpr int64_t kPartBytes = 48 * kMiB;

// How the second row names disk 0's image (folder: the disks folder).
struct Spelling {
    const char* what;
    std::function<std::string(const std::string& folder)> name;
};
const Spelling kSpellings[] = {
    {"the same path", [](const std::string&) { return std::string("a.img"); }},
    {"another spelling", [](const std::string& folder) { return folder + "/sub/../a.img"; }},
    {"a hard link",
     [](const std::string& folder) {
         EXPECT_EQ(::link((folder + "/a.img").c_str(), (folder + "/hard.img").c_str()), 0);
         return std::string("hard.img");
     }},
    {"a symbolic link",
     [](const std::string& folder) {
         EXPECT_EQ(::symlink("a.img", (folder + "/soft.img").c_str()), 0);
         return std::string("soft.img");
     }},
};

// disk 0: an MBR image with one ext4 partition holding files; disk 1: the spelling's second
// name for it; disk 2: a byte copy of it (another file).
class SameFileDisks : public guitest::DemoDisks {
protected:
    void SetUp() override {
        const std::string missing = copytest::MissingTool();
        if (!missing.empty()) DW_MISSING_TOOL() << missing << " is missing";
        guitest::DemoDisks::SetUp();
        if (HasFatalFailure()) return;
        m_folder = DisksFolder().toStdString();
        ASSERT_TRUE(QDir(DisksFolder()).mkpath("sub"));
        m_image = m_folder + "/a.img";
        ASSERT_TRUE(copytest::MakeImage(m_image, kImageBytes, "label: dos\nstart=2048, size=98304, type=83\n"));
        std::string why;
        const copytest::Files files = copytest::SampleFiles(5, 12, 200 * 1024, true);
        ASSERT_TRUE(copytest::MakeFileSystem(m_image, kPartOffset, kPartBytes, "ext4", files, "DATA", &why)) << why;
        m_files = copytest::HashesOf(files);
        ASSERT_TRUE(QFile::copy(QString::fromStdString(m_image), DisksFolder() + "/copy.img"));
        m_hash = copytest::Sha256(m_image, 0, kImageBytes);
        dw::TakeRefusedFiles();
    }
    void TearDown() override {
        dw::TakeRefusedFiles();
        guitest::DemoDisks::TearDown();
    }

    void WriteTable(const std::string& second) {
        std::ofstream(m_folder + "/disks.ini")
            << "[Disk0]\nImage=a.img\n[Disk1]\nImage=" << second << "\n[Disk2]\nImage=copy.img\n";
        platform::ReloadDiskTable();
    }
    // Disk 0's image as the tools see it: its bytes, its file system and its files.
    void ExpectImageUntouched() {
        EXPECT_EQ(copytest::Sha256(m_image, 0, kImageBytes), m_hash);
        std::string report;
        EXPECT_TRUE(copytest::FileSystemClean(m_image, kPartOffset, kPartBytes, "ext4", &report)) << report;
        EXPECT_EQ(copytest::FileHashes(m_image, kPartOffset, kPartBytes, "ext4"), m_files);
    }

    std::string m_folder, m_image, m_hash;
    std::map<std::string, std::string> m_files;
};

TEST_F(SameFileDisks, ASecondNameForADiskFileIsRefusedWithItsReasonAndOffersNothing) {
    for (const Spelling& spelling : kSpellings) {
        SCOPED_TRACE(spelling.what);
        WriteTable(spelling.name(m_folder));
        ASSERT_EQ(platform::ListDisks().size(), 3u) << "the table lists the row";

        // The table: disk 1 is never opened; disks 0 and 2 are.
        for (int number : {0, 1, 2}) {
            platform::DiskRecord record;
            ASSERT_TRUE(platform::FindDisk(number, &record));
            const int fd = platform::OpenDiskImage(record, true);
            EXPECT_EQ(fd >= 0, number != 1) << number;
            if (fd >= 0)
                ::close(fd);
            else
                EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
            EXPECT_EQ(platform::SameFileAsEarlierDisk(record), number == 1 ? 0 : -1);
        }
        int volumesOfDisk1 = 0, volumesOfDisk0 = 0;
        for (const platform::VolumeRecord& v : platform::ListVolumes()) {
            volumesOfDisk0 += v.diskNumber == 0;
            volumesOfDisk1 += v.diskNumber == 1;
        }
        EXPECT_EQ(volumesOfDisk0, 1);
        EXPECT_EQ(volumesOfDisk1, 0) << "one file's volumes are listed once";

        // The views: disk 1 is no disk of the model (nothing to show, nothing offered on it).
        Rebuild();
        EXPECT_EQ(Disk(1), nullptr);
        EXPECT_EQ(Entry(1, 0), nullptr);
        for (int other : {0, 2}) {
            EXPECT_EQ(InterfaceCast<IDiskOpenState>(Disk(other))->GetOpenFailure(), unsigned(devmodel::kDiskOpened));
            EXPECT_NE(Entry(other, 1), nullptr) << "disk " << other << " shows its partition";
        }

        // The notice names the row and the disk whose file it is, once.
        QString shown;
        WidgetKit::SetModalAnswerer([&](QWidget*, const QString& text) {
            shown += text;
            return int(CMsgBox::Ok);
        });
        EXPECT_TRUE(CUIPublic::ShowRefusedFiles(nullptr));
        EXPECT_TRUE(shown.contains("disk 1 is the same file as disk 0; disk 1 is not used")) << shown.toStdString();
        EXPECT_FALSE(shown.contains("disk 2")) << shown.toStdString();
        platform::ReloadDiskTable();
        platform::ListDisks();
        EXPECT_FALSE(CUIPublic::ShowRefusedFiles(nullptr)) << "each refusal is told once";
        guitest::RefuseModals();
        ExpectImageUntouched();
    }
}

// The clone of the issue: disk 0 onto disk 1, the same file. It is refused before anything is
// written; the copy engine itself refuses one file as source and target.
TEST_F(SameFileDisks, ACloneOntoItsOwnFileWritesNothing) {
    for (const Spelling& spelling : kSpellings) {
        SCOPED_TRACE(spelling.what);
        const std::string second = spelling.name(m_folder);
        WriteTable(second);
        platform::DiskRecord target;
        ASSERT_TRUE(platform::FindDisk(1, &target));

        platform::DiskLayout before;
        {
            const int fd = ::open(m_image.c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            platform::FileSectorDevice device(fd, 512, uint64_t(kImageBytes));
            ASSERT_EQ(platform::ReadDiskLayout(device, &before), DWORD(ERROR_SUCCESS));
            ::close(fd);
        }
        copyengine::CopyJob job;
        job.kind = "CloneDisk";
        job.targetDisk = 1;
        job.before = before;
        job.after = before;
        job.clearTarget = true;
        job.cleared = before;
        job.cleared.partitions.clear();
        copyengine::PartitionCopy copy;
        copy.sourceDisk = 0;
        copy.sourceOffset = copy.targetOffset = kPartOffset;
        copy.sourceLength = copy.targetLength = kPartBytes;
        copy.fileSystem = devmodel::kFsExt4;
        copy.hiddenSectors = kPartOffset / 512;
        job.copies.push_back(copy);
        copyengine::CCopyJobRunner runner(job);
        EXPECT_NE(runner.Run(nullptr), copyengine::CCopyJobRunner::kOk);
        EXPECT_EQ(runner.BytesWritten(), 0);

        struct stat st {};
        EXPECT_NE(::lstat((target.imagePath + ".copy-resume").c_str(), &st), 0) << "no record offers to finish it";
        EXPECT_NE(::lstat((m_image + ".copy-resume").c_str(), &st), 0);
        ExpectImageUntouched();
        if (second != "a.img") ::unlink((m_folder + "/" + second).c_str());
    }
}

// A section for a disk number an earlier section has (the same header again, or another spelling
// of the number) is refused in words in the notice, naming the table and the disk, and the first
// section holds: disk 0 stays the image it names and keeps its volume.
TEST_F(SameFileDisks, ARepeatedDiskNumberIsRefusedInWordsAndTheFirstSectionHolds) {
    const char* repeats[] = {"[Disk0]", "[disk0]", "[Disk00]"};
    for (const char* repeat : repeats) {
        SCOPED_TRACE(repeat);
        std::ofstream(m_folder + "/disks.ini") << "[Disk0]\nImage=a.img\n[Disk2]\nImage=copy.img\n"
                                               << repeat << "\nImage=other.img\n";
        platform::ReloadDiskTable();
        platform::DiskRecord disk0;
        ASSERT_TRUE(platform::FindDisk(0, &disk0));
        EXPECT_EQ(disk0.imagePath, m_image);
        EXPECT_EQ(platform::ListDisks().size(), 2u);
        Rebuild();
        EXPECT_NE(Entry(0, 1), nullptr) << "disk 0 shows its partition";

        QString shown;
        WidgetKit::SetModalAnswerer([&](QWidget*, const QString& text) {
            shown += text;
            return int(CMsgBox::Ok);
        });
        EXPECT_TRUE(CUIPublic::ShowRefusedFiles(nullptr));
        guitest::RefuseModals();
        EXPECT_TRUE(shown.contains(QString::fromStdString(m_folder + "/disks.ini: [Disk0] is listed more than once; "
                                                                     "only its first section is used")))
            << shown.toStdString();
        platform::ReloadDiskTable();
        platform::ListDisks();
        EXPECT_TRUE(dw::TakeRefusedFiles().empty()) << "told once";
    }
}

}  // namespace
