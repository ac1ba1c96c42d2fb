// The recovery wizard the main window runs: its search finds the file systems that lie in a
// disk's unallocated space (where their table entries were lost) and not those in the table;
// the wizard leads from the disk to the search results and back; the user picks what the table
// is to hold (a pick that overlaps a kept one or runs past the disk's end is undone, and the
// wizard says why), confirms a question naming every partition (on MBR, as primary or logical),
// and the table is written.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "../../libs/RecoverUi/src/LostPartitionScan.h"
#include "CBPPopWnd.h"
#include "OwnDisks.h"
#include "SizeFormat.h"

namespace {

// The base fixture supplies the image files and their place in the disks table. This one lays out
// a 64 MiB disk (131072 sectors) with the listed partition at 2048 to 18431 and the two lost file
// systems at 20480 to 36863 and 40960 to 65535, so nothing overlaps and each find has one right
// answer.
class RecoveryWizard : public wiztest::OwnDisks {
protected:
    void SetUp() override {
        wiztest::OwnDisks::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so without this
        // check the images would be built on a half-made fixture.
        if (HasFatalFailure()) return;
        QFile image(ImagePath("lost.img"));
        ASSERT_TRUE(image.open(QIODevice::WriteOnly) && image.resize(64 << 20));
        image.close();
        // One partition in the table; two file systems whose entries are gone.
        Partition("lost.img", {"start=2048, size=16384, type=7"});
        WriteFileSystem("lost.img", 2048, 16384, {"mkntfs", "-q", "-F", "-f"});
        // Two sectors a cluster turn 16384 sectors into a little under 8192 clusters, inside the
        // 4085 to 65524 that make a file system FAT16 rather than FAT12 or FAT32. Changing the
        // size or the cluster means checking this range again.
        WriteFileSystem("lost.img", 20480, 16384, {"mkfs.fat", "-F", "16", "-s", "2"});
        WriteFileSystem("lost.img", 40960, 24576, {"mkfs.ext4", "-q", "-F"});
        UseDisks({"lost.img"});
    }
};

// Calls the search directly, without a window. The NTFS volume at 2048 must be absent because its
// table entry covers it, and the finds must come in order of their start sector.
TEST_F(RecoveryWizard, TheSearchFindsTheFileSystemsOutsideThePartitionTable) {
    const QVector<LostPartition> found = ScanForLostPartitions(Disk(0));
    // The count is asserted because the lines below index into the result, and reading past its
    // end would crash the run.
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].fileSystem, "FAT16");
    EXPECT_EQ(found[0].startSector, 20480);
    EXPECT_EQ(found[0].sectorCount, 16384);
    EXPECT_EQ(found[1].fileSystem, "ext");
    EXPECT_EQ(found[1].startSector, 40960);
    EXPECT_EQ(found[1].sectorCount, 24576);
}

TEST_F(RecoveryWizard, TheWizardLeadsFromTheDiskToWhatTheSearchFound) {
    QStringList shown;
    // The handler runs while the wizard's modal loop is up, so it drives the wizard from inside
    // and leaves what it saw in shown for checking afterwards. It uses EXPECT and returns by hand,
    // because ASSERT can't be used in a function that returns a value.
    guitest::AnswerModals([&](QWidget* window, const QString& text) {
        if (window && window->objectName() != "id_recovery_wizard") return 0;  // the search's wait window
        shown << text;
        auto* disks = window->findChild<QListWidget*>("id_recovery_disks");
        auto* next = window->findChild<QPushButton*>("id_wizardBtn_Next");
        auto* back = window->findChild<QPushButton*>("id_wizardBtn_Back");
        EXPECT_TRUE(disks && next && back);
        if (!disks || !next || !back) return 0;
        EXPECT_EQ(disks->count(), 1);
        EXPECT_TRUE(disks->item(0)->text().startsWith("Disk 0: "));
        EXPECT_TRUE(back->isHidden());
        EXPECT_FALSE(next->isEnabled());
        disks->setCurrentRow(0);
        EXPECT_TRUE(next->isEnabled());
        // The search runs within this click, and its wait window comes through this same handler.
        // The rows read below rely on the search being over when the click returns.
        QTest::mouseClick(next, Qt::LeftButton);

        auto* results = window->findChild<QListWidget*>("id_recovery_found");
        EXPECT_NE(results, nullptr);
        if (!results) return 0;
        for (int i = 0; i < results->count(); ++i) shown << results->item(i)->text();
        EXPECT_EQ(next->text(), "Recover");
        EXPECT_FALSE(back->isHidden());
        QTest::mouseClick(back, Qt::LeftButton);
        // isVisibleTo asks whether the list would show if the window did, so the check tells which
        // page is up whether or not the wizard itself is on the screen.
        EXPECT_TRUE(disks->isVisibleTo(window));
        EXPECT_TRUE(back->isHidden());
        EXPECT_EQ(next->text(), "Next");
        // Next was clicked once and Recover not at all, so the wizard closes here without a table
        // being written.
        return WidgetKit::kCloseWindow;
    });
    // The handler has to be in place before this point, since RunPartitionRecovery does not return
    // until its modal windows have been answered.
    CMainWin window(1);
    window.RunPartitionRecovery();
    // Unlike the bare search, the wizard also lists the partition the table still holds, and marks
    // it. Comparing the whole list also catches an extra row, a wrong order or a second pass
    // through the wizard.
    EXPECT_EQ(shown, (QStringList{"Partition Recovery",
                                  "NTFS at sector 2048, " + FormatSize(16384 * 512) + " (in the partition table)",
                                  "FAT16 at sector 20480, " + FormatSize(16384 * 512),
                                  "ext at sector 40960, " + FormatSize(24576 * 512)}));
}

// A disk whose first file system lost its entry to a smaller partition made over part of it,
// and whose last find claims more sectors than the disk has.
class RecoveryPicks : public wiztest::OwnDisks {
protected:
    void SetUp() override {
        wiztest::OwnDisks::SetUp();
        if (HasFatalFailure()) return;
        QFile image(ImagePath("picks.img"));
        ASSERT_TRUE(image.open(QIODevice::WriteOnly) && image.resize(64 << 20));
        image.close();
        // The file system takes sectors 2048 to 18431 and the entry made next takes 10240 to
        // 18431, its second half. Its boot sector at 2048 stays in unallocated space, which is
        // where the search looks.
        WriteFileSystem("picks.img", 2048, 16384, {"mkfs.fat", "-F", "16", "-s", "2", "-n", "KEEPME"});
        Partition("picks.img", {"start=10240, size=8192, type=83"});
        // Only the first sectors of a file system of 8 MiB, 4 MiB before the disk's end.
        WriteFileSystem("cut.img", 0, 16384, {"mkfs.fat", "-F", "16", "-s", "2"});
        QFile image2(ImagePath("picks.img"));
        // ReadWrite keeps what the image already holds; WriteOnly alone would empty the file on
        // opening. Sector 122880 leaves 8192 sectors before the end at 131072, half of what the
        // file system put there claims.
        ASSERT_TRUE(image2.open(QIODevice::ReadWrite) && image2.seek((122880) * 512));
        // These 64 KiB are 128 sectors, enough to carry the boot sector that states a size of
        // 16384 sectors. The find's end therefore comes from what it claims, not from the data
        // present.
        image2.write(Bytes("cut.img", 0, 64 * 1024));
        image2.close();
        // Just picks.img becomes a disk; cut.img served as a source of bytes and must stay out of
        // the list, or the wizard would offer a second disk.
        UseDisks({"picks.img"});
    }
};

TEST_F(RecoveryPicks, RefusesOverlapsAndFindsPastTheEndInWordsAndWritesWhatIsConfirmed) {
    // These names follow the wizard's own wording and are reused for the rows, the notes, the
    // question and the result, so a change of wording there is made here once.
    const QString lost = "FAT16 at sector 2048, " + FormatSize(16384 * 512);
    const QString entry = "Partition at sector 10240, " + FormatSize(8192 * 512);
    const QString cut = "FAT16 at sector 122880, " + FormatSize(16384 * 512);
    QStringList notes, questions, results;
    guitest::AnswerModals([&](QWidget* window, const QString& text) {
        // The confirmation opens while the wizard's call to this handler is still running. It must
        // be recognised before the object name is checked below, or it would be answered with 0
        // like a wait window.
        if (text == "Write the Partition Table") {
            QStringList lines;
            if (auto* ask = window->findChild<QLabel*>("id_recovery_confirm_text")) lines << ask->text();
            if (auto* rows = window->findChild<QListWidget*>("id_recovery_confirm_rows"))
                for (int i = 0; i < rows->count(); ++i) lines << rows->item(i)->text();
            questions << lines.join('\n');
            // The cast makes this return an int like the others; a lambda with no written return
            // type needs all its returns to agree.
            return int(CBPPopWnd::Yes);
        }
        if (!window || window->objectName() != "id_recovery_wizard") return 0;  // wait windows
        auto* disks = window->findChild<QListWidget*>("id_recovery_disks");
        auto* next = window->findChild<QPushButton*>("id_wizardBtn_Next");
        EXPECT_TRUE(disks && next);
        if (!disks || !next) return 0;
        disks->setCurrentRow(0);
        QTest::mouseClick(next, Qt::LeftButton);
        auto* rows = window->findChild<QListWidget*>("id_recovery_found");
        auto* note = window->findChild<QLabel*>("id_recovery_note");
        EXPECT_TRUE(rows && note);
        // item() gives null for a row that does not exist, so a wrong count ends the wizard here
        // instead of crashing in the checks below.
        if (!rows || !note || rows->count() != 3) {
            ADD_FAILURE() << "rows: " << (rows ? rows->count() : -1);
            return WidgetKit::kCloseWindow;
        }
        // The table's partition is kept; the finds over it and past the end are not.
        EXPECT_EQ(rows->item(0)->text(), lost);
        EXPECT_EQ(rows->item(1)->text(), entry + " (in the partition table)");
        EXPECT_EQ(rows->item(2)->text(), cut);
        EXPECT_EQ(rows->item(0)->checkState(), Qt::Unchecked);
        EXPECT_EQ(rows->item(1)->checkState(), Qt::Checked);
        EXPECT_EQ(rows->item(2)->checkState(), Qt::Unchecked);
        EXPECT_FALSE(next->isEnabled());
        EXPECT_EQ(next->text(), "Recover");

        // The wizard takes the tick back inside this call, so the next line already reads the
        // undone state. The pick would end at 2048 + 16384 = 18432, past the kept entry's start at
        // 10240.
        rows->item(0)->setCheckState(Qt::Checked);
        EXPECT_EQ(rows->item(0)->checkState(), Qt::Unchecked);
        notes << note->text();
        rows->item(2)->setCheckState(Qt::Checked);
        EXPECT_EQ(rows->item(2)->checkState(), Qt::Unchecked);
        notes << note->text();
        // The order matters: dropping the entry first frees sectors 10240 to 18431, and the same
        // pick that was refused above is then accepted. Ticked the other way round it would be
        // undone again.
        rows->item(1)->setCheckState(Qt::Unchecked);
        rows->item(0)->setCheckState(Qt::Checked);
        EXPECT_EQ(rows->item(0)->checkState(), Qt::Checked);
        notes << note->text();
        EXPECT_TRUE(next->isEnabled());
        // The question is asked, answered Yes and the table written before this click returns,
        // which is why the result can be read on the next line.
        QTest::mouseClick(next, Qt::LeftButton);
        if (auto* result = window->findChild<QLabel*>("id_recovery_result")) results << result->text();
        EXPECT_TRUE(next->isHidden());
        return WidgetKit::kCloseWindow;
    });
    CMainWin window(1);
    window.RunPartitionRecovery();

    // One note for each pick of a find: two refusals, then an empty one, because an accepted pick
    // clears the reason left by the last refusal. The end named is 122880 + 16384 = 139264.
    EXPECT_EQ(notes, (QStringList{lost + " overlaps " + entry + ", which is kept; only one of them can be kept.",
                                  cut + " runs past the end of the disk (to sector 139264; the disk has 131072 "
                                        "sectors); it cannot be recovered.",
                                  QString()}));
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0],
              "Write a new MBR partition table to disk 0? It will hold these partitions:\n" + lost + ", primary");
    EXPECT_EQ(results,
              QStringList{"The partition table was written. It holds these partitions:\n" + lost + ", primary"});
    // The table is read back with sfdisk rather than with the program's own reader, so a mistake
    // shared by its writing and reading would still show.
    QProcess sfdisk;
    sfdisk.start("sfdisk", {"-d", ImagePath("picks.img")});
    ASSERT_TRUE(sfdisk.waitForFinished());
    const QString dump = QString::fromUtf8(sfdisk.readAllStandardOutput());
    // Type e is the MBR type for FAT16 with LBA addressing. The newline ends the match, so a
    // longer type or a trailing bootable flag would fail it.
    EXPECT_TRUE(dump.contains("start=        2048, size=       16384, type=e\n")) << dump.toStdString();
    EXPECT_FALSE(dump.contains("start=       10240")) << dump.toStdString();
}

// A disk with no table left and a dozen file systems on it.
class RecoveryManyFinds : public wiztest::OwnDisks {
protected:
    void SetUp() override {
        wiztest::OwnDisks::SetUp();
        if (HasFatalFailure()) return;
        QFile image(ImagePath("many.img"));
        ASSERT_TRUE(image.open(QIODevice::WriteOnly) && image.resize(64 << 20));
        image.close();
        // Starts are 10240 sectors apart and each volume takes 8192, leaving 2048 free between
        // neighbours, room for the boot record a logical partition needs ahead of it. The last
        // runs from 114688 to 122879, short of the end at 131072. One sector a cluster keeps these
        // smaller volumes in the FAT16 range.
        for (int i = 0; i < 12; ++i)
            WriteFileSystem("many.img", 2048 + i * 10240, 8192, {"mkfs.fat", "-F", "16", "-s", "1"});
        UseDisks({"many.img"});
    }
};

// The table's style is picked on the search page where the disk no longer tells it, and the
// confirmation lists every partition the table is to hold, each line reachable in its list.
TEST_F(RecoveryManyFinds, StyleIsPickedAndTheConfirmationListsEveryPartition) {
    QStringList expected;
    for (int i = 0; i < 12; ++i)
        expected << "FAT16 at sector " + QString::number(2048 + i * 10240) + ", " + FormatSize(8192 * 512);
    QStringList listed, unreachable;
    QString asked;
    bool styleShown = false;
    QString styleOffered;
    guitest::AnswerModals([&](QWidget* window, const QString& text) {
        if (text == "Write the Partition Table") {
            auto* ask = window->findChild<QLabel*>("id_recovery_confirm_text");
            auto* rows = window->findChild<QListWidget*>("id_recovery_confirm_rows");
            EXPECT_TRUE(ask && rows);
            if (!ask || !rows) return int(CBPPopWnd::No);
            asked = ask->text();
            // Row rectangles and the viewport's size mean something only once the window has been
            // laid out, so it is shown and its events are run before measuring.
            window->show();
            QApplication::processEvents();
            for (int i = 0; i < rows->count(); ++i) {
                listed << rows->item(i)->text();
                rows->scrollToItem(rows->item(i));
                const QRect at = rows->visualItemRect(rows->item(i));
                // The whole row has to fit after scrolling to it, so a row cut off at the side
                // counts as unreachable just as one that can't be scrolled to. The numbers kept
                // with it show by how much.
                if (!rows->viewport()->rect().contains(at))
                    unreachable << rows->item(i)->text() + QString(" %1,%2 %3x%4 in %5x%6")
                                                               .arg(at.x())
                                                               .arg(at.y())
                                                               .arg(at.width())
                                                               .arg(at.height())
                                                               .arg(rows->viewport()->width())
                                                               .arg(rows->viewport()->height());
            }
            window->hide();
            return int(CBPPopWnd::Yes);
        }
        if (!window || window->objectName() != "id_recovery_wizard") return 0;  // wait windows
        auto* disks = window->findChild<QListWidget*>("id_recovery_disks");
        auto* next = window->findChild<QPushButton*>("id_wizardBtn_Next");
        EXPECT_TRUE(disks && next);
        if (!disks || !next) return 0;
        disks->setCurrentRow(0);
        QTest::mouseClick(next, Qt::LeftButton);
        auto* style = window->findChild<QComboBox*>("id_recovery_style");
        EXPECT_NE(style, nullptr);
        if (!style) return WidgetKit::kCloseWindow;
        styleShown = style->isVisibleTo(window);
        // Read before the next line changes it, since the test also checks which style the wizard
        // offers by itself.
        styleOffered = style->currentText();
        style->setCurrentIndex(style->findText("GPT"));
        // Nothing has been ticked by the test: with no table and no overlaps the finds start out
        // kept, so Recover is ready at once and all twelve reach the confirmation.
        EXPECT_TRUE(next->isEnabled());
        QTest::mouseClick(next, Qt::LeftButton);
        return WidgetKit::kCloseWindow;
    });
    CMainWin window(1);
    window.RunPartitionRecovery();

    EXPECT_TRUE(styleShown);
    EXPECT_EQ(styleOffered, "MBR") << "nothing on the disk says it held a GPT";
    EXPECT_EQ(asked, "Write a new GPT partition table to disk 0? It will hold these partitions:");
    EXPECT_EQ(listed, expected);
    EXPECT_TRUE(unreachable.isEmpty()) << unreachable.join(", ").toStdString();
    QProcess sgdisk;
    sgdisk.start("sgdisk", {"-v", ImagePath("many.img")});
    ASSERT_TRUE(sgdisk.waitForFinished());
    EXPECT_TRUE(sgdisk.readAllStandardOutput().contains("No problems found"));
}

}  // namespace

// On MBR the confirmation says of each partition whether it comes back primary or logical,
// and the table written holds them so: the first ones primary, the rest logical in one
// extended partition (partition numbers from 5 on, as sfdisk reads them).
TEST_F(RecoveryManyFinds, AnMbrConfirmationSaysWhichComeBackPrimaryAndWhichLogical) {
    QStringList listed;
    guitest::AnswerModals([&](QWidget* window, const QString& text) {
        if (text == "Write the Partition Table") {
            if (auto* rows = window->findChild<QListWidget*>("id_recovery_confirm_rows"))
                for (int i = 0; i < rows->count(); ++i) listed << rows->item(i)->text();
            return int(CBPPopWnd::Yes);
        }
        if (!window || window->objectName() != "id_recovery_wizard") return 0;  // wait windows
        auto* disks = window->findChild<QListWidget*>("id_recovery_disks");
        auto* next = window->findChild<QPushButton*>("id_wizardBtn_Next");
        // Missing widgets are not reported here; no table would then be written, and the count of
        // twelve at the end of the test would fail.
        if (!disks || !next) return 0;
        disks->setCurrentRow(0);
        QTest::mouseClick(next, Qt::LeftButton);
        auto* style = window->findChild<QComboBox*>("id_recovery_style");
        if (style) style->setCurrentIndex(style->findText("MBR"));
        QTest::mouseClick(next, Qt::LeftButton);
        return WidgetKit::kCloseWindow;
    });
    CMainWin window(1);
    window.RunPartitionRecovery();

    QProcess sfdisk;
    sfdisk.start("sfdisk", {"-d", ImagePath("many.img")});
    ASSERT_TRUE(sfdisk.waitForFinished());
    QStringList written;
    int logical = 0;
    for (const QString& line : QString::fromUtf8(sfdisk.readAllStandardOutput()).split('\n')) {
        // A line such as "many.img5 : start= 32768, size= 8192, type=e" gives 5, 32768, 8192 and
        // e, and becomes "FAT16 at sector 32768", its size and "logical", the same form as a
        // confirmation row.
        const QRegularExpressionMatch m =
            QRegularExpression(R"(many\.img(\d+) : start=\s*(\d+), size=\s*(\d+), type=(\w+))").match(line);
        if (!m.hasMatch() || m.captured(4) == "f" || m.captured(4) == "5") continue;  // the container
        // An MBR has four primary slots, numbered 1 to 4 even when some are empty, so a number
        // from 5 on is always a logical partition.
        const bool isLogical = m.captured(1).toInt() >= 5;
        logical += isLogical;
        written << "FAT16 at sector " + m.captured(2) + ", " + FormatSize(m.captured(3).toLongLong() * 512) +
                       (isLogical ? ", logical" : ", primary");
    }
    EXPECT_EQ(written.size(), 12);
    // Twelve partitions can't fit in four slots, so a table without logical ones would mean the
    // case under test was not reached.
    EXPECT_GT(logical, 0);
    // Compares order as well as text: the confirmation must list the partitions as the written
    // table numbers them, each with the kind it really got.
    EXPECT_EQ(listed, written);
}
