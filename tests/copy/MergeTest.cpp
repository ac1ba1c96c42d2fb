// Merge two neighbouring partitions through the controller, its dialog and the queue, on images
// made by the real tools with files: the first partition grows over both, its file system spans
// the whole and passes its own check, and it holds its own files and, in the chosen folder, the
// second's, every hash equal. Refused with the reason when the files do not fit; a merge that
// cannot finish leaves the disk byte for byte as it was.
#include <QDir>
#include <QFile>
#include <QLabel>

#include "../operations/ImageFixture.h"
#include "FileSystemKit.h"
#include "../support/MissingTool.h"

using namespace imagetest;

namespace {
constexpr int64_t kMiB = 1 << 20;

std::string S(const QString& text) { return text.toStdString(); }

// The key the merge dialog gives a partition in its list: "<disk>:<first sector>".
QString KeyOf(IManagerItem* item) {
    auto* entry = InterfaceCast<IPartitionEntry>(item);
    auto* disk = InterfaceCast<IDiskEntry>(item->GetParent());
    return QStringLiteral("%1:%2").arg(disk->GetDiskNumber()).arg(entry->GetStartSector());
}

// Two 48 MiB partitions, one after the other from 1 MiB on.
constexpr int64_t kPart = 48 * kMiB;
const char* const kMbrPair = "label: dos\nstart=2048, size=98304, type=83\nstart=100352, size=98304, type=83\n";
}  // namespace

class MergeImages : public ImageFixture {
protected:
    void SetUp() override {
        ImageFixture::SetUp();
        const std::string missing = copytest::MissingTool();
        if (!missing.empty()) DW_MISSING_TOOL() << missing << " is missing";
    }
    static PanelHost::ApplyReport Apply() {
        AnswerWith({});
        AddOperation("CApplyChangesController", nullptr);
        return PanelHost::LastApplyReport();
    }
    // A disk image of two partitions, one after the other from 1 MiB on, each with a file system
    // and files. The first is made while the image is no larger than it needs (mkfs.fat chooses
    // FAT32's cluster size from the size of the whole image), the table last.
    QString MakePair(const QString& name, bool gpt, int firstMiB, const char* first, const copytest::Files& own,
                     int secondMiB, const char* second, const copytest::Files& theirs) {
        const QString image = MakeImage(name, firstMiB + 2, "label: dos\n");
        std::string why;
        EXPECT_TRUE(copytest::MakeFileSystem(S(image), kMiB, firstMiB * kMiB, first, own, "FIRST", &why)) << why;
        EXPECT_TRUE(QFile::resize(image, (firstMiB + secondMiB + 2) * kMiB));
        EXPECT_TRUE(
            copytest::MakeFileSystem(S(image), (firstMiB + 1) * kMiB, secondMiB * kMiB, second, theirs, "SECOND", &why))
            << why;
        const std::string type = gpt ? "" : ", type=83";
        const std::string table = std::string(gpt ? "label: gpt\n" : "label: dos\n") +
                                  "start=2048, size=" + std::to_string(firstMiB * 2048) + type +
                                  "\nstart=" + std::to_string(2048 + firstMiB * 2048) +
                                  ", size=" + std::to_string(secondMiB * 2048) + type + "\n";
        EXPECT_EQ(copytest::Run("sfdisk", {"-q", "--wipe", "never", "--wipe-partitions", "never", image},
                                QByteArray::fromStdString(table))
                      .exitCode,
                  0);
        return image;
    }
    // Staging folders and write records left beside the disks.
    QStringList LeftBeside() const {
        return QDir(m_disks).entryList(
            {QStringLiteral("*.merge"), QStringLiteral("*.write-undo"), QStringLiteral("*.resize-undo")},
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
};

TEST_F(MergeImages, TheSecondsFilesMoveIntoAFolderOfTheFirstWhichGrowsOverBoth) {
    struct Case {
        const char* first;
        const char* second;
        bool gpt;
        int firstMiB, secondMiB;  // FAT32 is grown here with clusters of 4 KiB (mkfs.fat: 260 MiB on)
    };
    const Case cases[] = {
        {"ntfs", "ntfs", false, 48, 48},  {"ext4", "ext4", true, 48, 48},    {"ext4", "fat32", false, 48, 48},
        {"ntfs", "ext4", true, 48, 48},   {"fat32", "ntfs", false, 264, 48}, {"fat32", "fat16", true, 264, 48},
        {"fat16", "ext4", false, 48, 48},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.second) + " into " + c.first);
        const int64_t mergedBytes = (c.firstMiB + c.secondMiB) * kMiB;
        const copytest::Files own = copytest::SampleFiles(31, 12, 400 * 1024, std::string(c.first) != "ntfs");
        const copytest::Files theirs = copytest::SampleFiles(32, 14, 500 * 1024, std::string(c.second) != "ntfs");
        const QString image = MakePair(QStringLiteral("pair-%1.img").arg(index++), c.gpt, c.firstMiB, c.first, own,
                                       c.secondMiB, c.second, theirs);
        if (HasFailure()) return;
        UseDisks({image});

        AnswerWith({{"mergeWith", KeyOf(Entry(0, 1))}, {"mergeFolder", "From Second"}});
        ASSERT_EQ(AddOperation("03_MergePartitionController", Entry(0, 0)), 0);
        CDiskPartInfo predicted;
        GetDiskPartInfo(predicted, Disk(0), false);
        ASSERT_EQ(predicted.partitions.size(), 1);
        EXPECT_EQ(predicted.partitions[0].size, mergedBytes);

        const PanelHost::ApplyReport report = Apply();
        ASSERT_EQ(report.result, 0) << S(report.differences);
        GetDiskPartInfo(predicted, Disk(0), false);
        ASSERT_EQ(predicted.partitions.size(), 1);
        EXPECT_EQ(predicted.partitions[0].startSector, 2048);
        EXPECT_EQ(predicted.partitions[0].size, mergedBytes);
        EXPECT_GT(copytest::FileSystemBytes(S(image), kMiB, c.first), mergedBytes - kMiB);
        std::string check;
        EXPECT_TRUE(copytest::FileSystemClean(S(image), kMiB, mergedBytes, c.first, &check)) << check;
        std::map<std::string, std::string> expected = copytest::HashesOf(own);
        for (const auto& [path, hash] : copytest::HashesOf(theirs)) expected["From Second/" + path] = hash;
        EXPECT_EQ(copytest::FileHashes(S(image), kMiB, mergedBytes, c.first), expected);
        EXPECT_EQ(copytest::Probe(S(image), kMiB)["LABEL"], "FIRST");
        EXPECT_TRUE(LeftBeside().isEmpty()) << S(LeftBeside().join(' '));
    }
}

// Refused in the dialog, with the reason, before anything is queued: the second's files do not
// fit the first's free room; a FAT32 file system of 512-byte clusters, which cannot be grown.
TEST_F(MergeImages, RefusedWithTheReason) {
    copytest::Files bulky;  // 35 MiB: the first partition's free room is far smaller
    for (int i = 0; i < 7; ++i) bulky["part" + std::to_string(i) + ".bin"] = std::string(5 * kMiB, char('a' + i));
    struct Case {
        const char* kind;
        copytest::Files files;
        const char* reason;
    };
    const Case cases[] = {{"ext4", bulky, "do not fit"}, {"fat32", {{"a.txt", "a"}}, "4 KiB"}};
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const QString image = MakeImage(QStringLiteral("refused-%1.img").arg(index++), 128, kMbrPair);
        std::string why;
        ASSERT_TRUE(copytest::MakeFileSystem(S(image), kMiB, kPart, c.kind, c.files, "FIRST", &why)) << why;
        ASSERT_TRUE(copytest::MakeFileSystem(S(image), kMiB + kPart, kPart, c.kind, c.files, "SECOND", &why)) << why;
        UseDisks({image});
        IOperationController* controller = Controller("03_MergePartitionController");
        ASSERT_NE(controller, nullptr);
        EXPECT_TRUE(controller->IsApplicable(Entry(0, 1)));
        EXPECT_FALSE(controller->IsApplicable(Disk(0)));

        QString reason;
        WidgetKit::SetModalAnswerer([&](QWidget* window, const QString&) {
            reason = ShownReason(window);
            return reason.isEmpty() ? 1 : 0;  // "Merge" is disabled: the user can only cancel
        });
        EXPECT_EQ(AddOperation("03_MergePartitionController", Entry(0, 1)), -8);
        EXPECT_NE(reason.indexOf(c.reason), -1) << S(reason);
        EXPECT_EQ(Manager()->GetDoneCount(), 0);
    }
}

// Two names that differ only in case cannot both go into FAT: the merge is refused with the
// reason, and the disk is as it was.
TEST_F(MergeImages, AMergeThatCannotFinishLeavesTheDiskAsItWas) {
    const copytest::Files own = copytest::SampleFiles(41, 6, 200 * 1024, true);
    const copytest::Files theirs = {
        {"Notes.txt", "upper"}, {"notes.txt", "lower"}, {"more.bin", std::string(70000, 'x')}};
    const QString image = MakePair(QStringLiteral("clash.img"), false, 264, "fat32", own, 48, "ext4", theirs);
    ASSERT_FALSE(HasFailure());
    UseDisks({image});
    const std::string table = copytest::Sha256(S(image), 0, kMiB);
    const std::string second = copytest::Sha256(S(image), 265 * kMiB, kPart);
    const auto firstProbe = copytest::Probe(S(image), kMiB);

    AnswerWith({{"mergeWith", KeyOf(Entry(0, 1))}, {"mergeFolder", "Old"}});
    ASSERT_EQ(AddOperation("03_MergePartitionController", Entry(0, 0)), 0);
    const PanelHost::ApplyReport report = Apply();
    EXPECT_NE(report.result, 0);
    EXPECT_TRUE(report.reason.contains("differ only in case")) << S(report.reason);
    // The table and the second partition byte for byte; the first as a file system (what the
    // tools wrote into its free clusters stays there, unlisted).
    EXPECT_EQ(copytest::Sha256(S(image), 0, kMiB), table);
    EXPECT_EQ(copytest::Sha256(S(image), 265 * kMiB, kPart), second);
    EXPECT_EQ(copytest::Probe(S(image), kMiB), firstProbe);
    std::string check;
    EXPECT_TRUE(copytest::FileSystemClean(S(image), kMiB, 264 * kMiB, "fat32", &check)) << check;
    EXPECT_EQ(copytest::FileHashes(S(image), kMiB, 264 * kMiB, "fat32"), copytest::HashesOf(own));
    EXPECT_TRUE(LeftBeside().isEmpty()) << S(LeftBeside().join(' '));
}
