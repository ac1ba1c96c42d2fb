// The file-system check on images: a sound FAT32 partition is reported sound and nothing is
// queued; one with an error (a cluster marked in use that no file holds) is reported, its repair
// queued, undone and redone, and applied: fsck.fat then finds it clean, nothing outside the
// partition changed, and no write record is left beside the disk. An NTFS partition whose MFT
// mirror no longer mirrors is repaired by ntfsfix in the same way. A partition the queue made,
// and one that is not FAT or NTFS, are not offered the check. The repair question shows the
// checker's own findings, with the files it names.
#include <QLabel>

#include "CatalogueFixture.h"
#include "dialogs/fscheck/CCheckFileSystemDlg.h"

using namespace catalogue;

class FileSystemCheck : public CatalogueFixture {
protected:
    void SetUp() override {
        CatalogueFixture::SetUp();
        CCheckFileSystemDlg::InstallAsHubRunner();
    }

    // Runs the check on the item: the check window runs as it would, the result window is
    // answered `answer`; gives the result window's texts.
    QString Check(IManagerItem* item, int answer, int expectedResult) {
        QString texts;
        WidgetKit::SetModalAnswerer([&](QWidget* window, const QString&) -> int {
            if (window->objectName() != "CheckResultDialog") return WidgetKit::kRunNormally;
            for (QLabel* label : window->findChildren<QLabel*>())
                if (label->objectName() == "id_opdlg_text" || label->objectName() == "id_opdlg_warning")
                    texts += label->text() + "|";
            return answer;
        });
        EXPECT_EQ(AddOperation("25_CCheckPartitionController", item), expectedResult);
        return texts;
    }

    // A read-only checker (fsck.fat -n, ntfsfix -n) on a copy of the partition's range.
    int CheckCopy(const QString& checker, const QString& image, int64_t start, int64_t count) {
        const QString part = m_dir.path() + "/check.part";
        QFile::remove(part);
        RunTool("dd", {"if=" + image, "of=" + part, "bs=512", "skip=" + QString::number(start),
                       "count=" + QString::number(count), "status=none"});
        return RunTool(checker, {"-n", part}).exitCode;
    }
    int FsckFat(const QString& image, int64_t start, int64_t count) {
        return CheckCopy("fsck.fat", image, start, count);
    }
};

TEST_F(FileSystemCheck, ASoundPartitionIsReportedSound) {
    const QString image = MakeMbrDisk("sound.img");
    UseDisks({image});
    EXPECT_EQ(Check(Allocated(0)[0], 1, -8).toStdString(), "No errors were found in the file system.|");
    EXPECT_EQ(Manager()->GetDoneCount(), 0);
}

TEST_F(FileSystemCheck, AnErrorIsRepairedInPlaceWhenTheQueueIsApplied) {
    const QString image = MakeMbrDisk("broken.img");
    // FAT32 of mkfs.fat: 32 reserved sectors, then the first FAT; cluster 10 marked as the end
    // of a chain that no file holds.
    ASSERT_TRUE(WriteBytes(image, (2048 + 32) * kSector + 10 * 4, QByteArray("\xff\xff\xff\x0f", 4)));
    ASSERT_EQ(FsckFat(image, 2048, 81920), 1) << "fsck.fat does not see the error";
    const QByteArray outside = HashRange(image, 83968 * kSector, 128 * kMiB - 83968 * kSector);
    const QByteArray head = HashRange(image, 0, 2048 * kSector);
    UseDisks({image});

    EXPECT_TRUE(Check(Allocated(0)[0], 0, -8).startsWith("The check found errors in the file system.|"));
    EXPECT_EQ(Manager()->GetDoneCount(), 0) << "declined: nothing queued";
    EXPECT_EQ(Check(Allocated(0)[0], 1, 0).left(42).toStdString(), "The check found errors in the file system.");
    EXPECT_EQ(Manager()->GetCount(), 1);
    AddOperation("CUndoLastChangeController", nullptr);
    EXPECT_EQ(Manager()->GetDoneCount(), 0);
    AddOperation("CRedoLastChangeController", nullptr);
    EXPECT_EQ(Manager()->GetCount(), 1);
    ASSERT_EQ(Apply(), 0);

    EXPECT_EQ(FsckFat(image, 2048, 81920), 0);
    EXPECT_EQ(HashRange(image, 83968 * kSector, 128 * kMiB - 83968 * kSector), outside);
    EXPECT_EQ(HashRange(image, 0, 2048 * kSector), head);
    EXPECT_FALSE(QFile::exists(image + ".write-undo"));
}

TEST_F(FileSystemCheck, TheRepairQuestionShowsWhatTheCheckerFoundWhole) {
    const QString image = MakeMbrDisk("findings.img");
    // Cluster 10 marked as the end of a chain that no file holds (as above).
    ASSERT_TRUE(WriteBytes(image, (2048 + 32) * kSector + 10 * 4, QByteArray("\xff\xff\xff\x0f", 4)));
    // What fsck.fat itself says about the partition, banner and summary aside.
    const QString part = m_dir.path() + "/findings.part";
    RunTool("dd", {"if=" + image, "of=" + part, "bs=512", "skip=2048", "count=81920", "status=none"});
    QString said;
    for (const QString& line : RunTool("fsck.fat", {"-n", part}).output.split('\n'))
        if (line.trimmed().startsWith("Reclaimed") || line.trimmed().startsWith("Free cluster summary"))
            said = said.isEmpty() ? line.simplified() : said;
    ASSERT_FALSE(said.isEmpty()) << "fsck.fat names no finding";
    UseDisks({image});

    QStringList shown;
    WidgetKit::SetModalAnswerer([&](QWidget* window, const QString&) -> int {
        if (window->objectName() != "CheckResultDialog") return WidgetKit::kRunNormally;
        auto* findings = window->findChild<QLabel*>("id_check_findings");
        if (!findings) return 0;
        window->show();
        QCoreApplication::processEvents();
        shown = findings->text().split('\n');
        // Whole: every line as wide as the label at most, and the label as high as its text.
        for (const QString& line : shown)
            EXPECT_LE(findings->fontMetrics().horizontalAdvance(line), findings->contentsRect().width())
                << line.toStdString();
        EXPECT_LE(findings->heightForWidth(findings->contentsRect().width()), findings->contentsRect().height());
        window->hide();
        return 0;
    });
    EXPECT_EQ(AddOperation("25_CCheckPartitionController", Allocated(0)[0]), -8);
    ASSERT_FALSE(shown.isEmpty()) << "no findings under the question";
    EXPECT_EQ(shown[0].toStdString(), "The checker reports:");
    EXPECT_TRUE(shown.contains(said)) << said.toStdString() << " not in " << shown.join(" | ").toStdString();
    for (const QString& line : shown) {
        EXPECT_FALSE(line.startsWith("fsck.fat ")) << "its banner is left out";
        EXPECT_EQ(line, line.trimmed());
    }
}

TEST_F(FileSystemCheck, TheRepairQuestionNamesTheDamagedFiles) {
    const QString image = MakeMbrDisk("files.img");
    const QString at = image + "@@" + QString::number(2048 * kSector);
    ASSERT_EQ(RunTool("mmd", {"-i", at, "::/DOCS"}).exitCode, 0);
    for (const char* name : {"DOCS/REPORT.TXT", "OTHER.BIN"}) {
        QFile file(m_dir.path() + "/content");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(10000, 'x'));
        file.close();
        ASSERT_EQ(RunTool("mcopy", {"-i", at, file.fileName(), QString("::/") + name}).exitCode, 0);
    }
    // One sector a cluster: DOCS takes cluster 3, REPORT.TXT 4 to 23, OTHER.BIN 24 to 43. The
    // chain of REPORT.TXT is sent into that of OTHER.BIN: the two files share clusters.
    ASSERT_TRUE(WriteBytes(image, (2048 + 32) * kSector + 10 * 4, QByteArray("\x1e\x00\x00\x00", 4)));
    UseDisks({image});

    QStringList shown;
    WidgetKit::SetModalAnswerer([&](QWidget* window, const QString&) -> int {
        if (window->objectName() != "CheckResultDialog") return WidgetKit::kRunNormally;
        if (auto* findings = window->findChild<QLabel*>("id_check_findings")) shown = findings->text().split('\n');
        return 0;
    });
    EXPECT_EQ(AddOperation("25_CCheckPartitionController", Allocated(0)[0]), -8);
    EXPECT_TRUE(shown.contains("/OTHER.BIN and /DOCS/REPORT.TXT: share clusters.")) << shown.join(" | ").toStdString();
    EXPECT_TRUE(shown.contains("/DOCS/REPORT.TXT: File size is 10000 bytes, cluster chain length is 3584 bytes."))
        << shown.join(" | ").toStdString();
}

TEST_F(FileSystemCheck, AnNtfsErrorIsRepairedInPlaceWhenTheQueueIsApplied) {
    if (RunTool(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("command -v ntfsfix")}).exitCode != 0) {
        DW_MISSING_TOOL() << "ntfsfix is missing";
    }
    const QString image = MakeImage("ntfs.img", 64, "label: dos\nstart=2048, size=65536, type=7\n");
    ASSERT_TRUE(MakeNtfsAt(image, 2048, 65536, "DATA"));
    // The first record of the MFT mirror (its cluster is at byte 56 of the boot sector) overwritten.
    const QByteArray boot = ReadBytes(image, 2048 * kSector, 512);
    int64_t mirror = 0;
    std::memcpy(&mirror, boot.constData() + 56, 8);
    const int64_t clusterBytes = int64_t(uint8_t(boot[13])) * 512;
    ASSERT_TRUE(WriteBytes(image, 2048 * kSector + mirror * clusterBytes, QByteArray(64, '\xAA')));
    ASSERT_NE(CheckCopy("ntfsfix", image, 2048, 65536), 0) << "ntfsfix does not see the error";
    const QByteArray head = HashRange(image, 0, 2048 * kSector);
    const QByteArray tail = HashRange(image, 67584 * kSector, 64 * kMiB - 67584 * kSector);
    UseDisks({image});

    EXPECT_EQ(Check(Allocated(0)[0], 1, 0).left(42).toStdString(), "The check found errors in the file system.");
    ASSERT_EQ(Manager()->GetCount(), 1);
    ASSERT_EQ(Apply(), 0);

    EXPECT_EQ(CheckCopy("ntfsfix", image, 2048, 65536), 0);
    EXPECT_EQ(HashRange(image, 0, 2048 * kSector), head);
    EXPECT_EQ(HashRange(image, 67584 * kSector, 64 * kMiB - 67584 * kSector), tail);
    EXPECT_EQ(RunTool("blkid", {"-p", "-O", QString::number(2048 * kSector), "-s", "LABEL", "-o", "value", image})
                  .output.trimmed()
                  .toStdString(),
              "DATA");
    EXPECT_FALSE(QFile::exists(image + ".write-undo"));
}

TEST_F(FileSystemCheck, OnlyPartitionsOnTheDiskAsShownAreOffered) {
    const QString image = MakeMbrDisk("offered.img");
    UseDisks({image});
    IOperationController* check = Controller("25_CCheckPartitionController");
    EXPECT_TRUE(check->IsApplicable(Allocated(0)[0]));
    EXPECT_FALSE(check->IsApplicable(Allocated(0)[1])) << "ext4 is not a file system the check takes";
    // Formatted in the queue, the partition's file system is not yet on the disk.
    AnswerWith({{"fileSystem", int(devmodel::kFsNtfs)}, {"label", ""}});
    ASSERT_EQ(AddOperation("04_CFormatPartitionController", Allocated(0)[0]), 0);
    EXPECT_FALSE(check->IsApplicable(Allocated(0)[0]));
}
