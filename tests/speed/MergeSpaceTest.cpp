// A merge keeps no copy of the second partition's files beside the disk: into ext, NTFS and FAT
// the files go straight from one file system to the other (only the write record is beside the
// image, and it keeps no old bytes of the free blocks the files go into). With room for the
// record (the margin for the new structures) but not for a copy of the files, the merge is
// offered and runs, and the first partition holds every file with its hash.
#include <QDir>
#include <QFile>

#include "../operations/ImageFixture.h"
#include "ConvertStaging.h"
#include "FileSystemKit.h"
#include "support/MissingTool.h"

using namespace imagetest;

namespace {
constexpr int64_t kMiB = 1 << 20;
std::string S(const QString& text) { return text.toStdString(); }
}  // namespace

class MergeSpace : public ImageFixture {
protected:
    void SetUp() override {
        ImageFixture::SetUp();
        const std::string missing = copytest::MissingTool();
        if (!missing.empty()) DW_MISSING_TOOL() << missing << " is missing";
    }
    void TearDown() override {
        panelhost::SetStagingRoomForTests(-1);
        ImageFixture::TearDown();
    }
};

TEST_F(MergeSpace, RoomForWhatWaitsBesideTheDiskIsEnough) {
    struct Case {
        const char* first;
        const char* second;
        int firstMiB;  // FAT32 grows only with clusters of 4 KiB (mkfs.fat: 260 MiB on)
    };
    const Case cases[] = {{"ext4", "ext4", 48}, {"ntfs", "ext4", 48}, {"fat32", "ext4", 264}, {"ext4", "fat16", 48}};
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.second) + " into " + c.first);
        const bool ntfs = std::string(c.first) == "ntfs";
        const copytest::Files own = copytest::SampleFiles(71, 4, 100 * 1024, !ntfs);
        const copytest::Files theirs = copytest::SampleFiles(72, 12, 1200 * 1024, true);
        // (a FAT second partition is read where it lies, with no copy beside the disk first)
        const QString image = MakeImage(QStringLiteral("pair-%1.img").arg(index++), c.firstMiB + 50, "label: dos\n");
        std::string why;
        ASSERT_TRUE(copytest::MakeFileSystem(S(image), kMiB, c.firstMiB * kMiB, c.first, own, "FIRST", &why)) << why;
        ASSERT_TRUE(
            copytest::MakeFileSystem(S(image), (c.firstMiB + 1) * kMiB, 48 * kMiB, c.second, theirs, "SECOND", &why))
            << why;
        const std::string table = "label: dos\nstart=2048, size=" + std::to_string(c.firstMiB * 2048) +
                                  ", type=83\nstart=" + std::to_string(2048 + c.firstMiB * 2048) +
                                  ", size=98304, type=83\n";
        ASSERT_EQ(copytest::Run("sfdisk", {"-q", "--wipe", "never", "--wipe-partitions", "never", image},
                                QByteArray::fromStdString(table))
                      .exitCode,
                  0);
        UseDisks({image});
        auto* second = InterfaceCast<IPartitionEntry>(Entry(0, 1));
        auto* used = InterfaceCast<IFileSystemPartitionExtendInfo>(Entry(0, 1));
        ASSERT_TRUE(second && used);
        const int64_t usedBytes = used->GetUsedSectors() * 512;
        ASSERT_GT(usedBytes, 4 * kMiB);
        // The margin with half a copy to spare: a copy of the files would not fit.
        panelhost::SetStagingRoomForTests(64 * kMiB + usedBytes / 2);

        AnswerWith({{"mergeWith", QStringLiteral("0:%1").arg(second->GetStartSector())}, {"mergeFolder", "Second"}});
        ASSERT_EQ(AddOperation("03_MergePartitionController", Entry(0, 0)), 0);
        AnswerWith({});
        AddOperation("CApplyChangesController", nullptr);
        const PanelHost::ApplyReport report = PanelHost::LastApplyReport();
        ASSERT_EQ(report.result, 0) << S(report.reason);
        const int64_t merged = (c.firstMiB + 48) * kMiB;
        std::string check;
        EXPECT_TRUE(copytest::FileSystemClean(S(image), kMiB, merged, c.first, &check)) << check;
        std::map<std::string, std::string> expected = copytest::HashesOf(own);
        for (const auto& [path, hash] : copytest::HashesOf(theirs)) expected["Second/" + path] = hash;
        EXPECT_EQ(copytest::FileHashes(S(image), kMiB, merged, c.first), expected);
        EXPECT_EQ(QDir(m_disks).entryList({"*.merge", "*.write-undo", "*.resize-undo"},
                                          QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList());
        panelhost::SetStagingRoomForTests(-1);
    }
}
