// The recovery wizard the main window runs: its search finds the file systems that lie in a
// disk's unallocated space (where their table entries were lost) and not those in the table;
// the wizard leads from the disk to the search results and back.
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "../../libs/RecoverUi/src/LostPartitionScan.h"
#include "OwnDisks.h"
#include "SizeFormat.h"

namespace {

class RecoveryWizard : public wiztest::OwnDisks {
protected:
    void SetUp() override {
        wiztest::OwnDisks::SetUp();
        if (HasFatalFailure()) return;
        QFile image(ImagePath("lost.img"));
        ASSERT_TRUE(image.open(QIODevice::WriteOnly) && image.resize(64 << 20));
        image.close();
        // One partition in the table; two file systems whose entries are gone.
        Partition("lost.img", {"start=2048, size=16384, type=7"});
        WriteFileSystem("lost.img", 2048, 16384, {"mkntfs", "-q", "-F", "-f"});
        WriteFileSystem("lost.img", 20480, 16384, {"mkfs.fat", "-F", "16", "-s", "2"});
        WriteFileSystem("lost.img", 40960, 24576, {"mkfs.ext4", "-q", "-F"});
        UseDisks({"lost.img"});
    }
};

TEST_F(RecoveryWizard, TheSearchFindsTheFileSystemsOutsideThePartitionTable) {
    const QVector<LostPartition> found = ScanForLostPartitions(Disk(0));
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
        QTest::mouseClick(next, Qt::LeftButton);

        auto* results = window->findChild<QListWidget*>("id_recovery_found");
        EXPECT_NE(results, nullptr);
        if (!results) return 0;
        for (int i = 0; i < results->count(); ++i) shown << results->item(i)->text();
        EXPECT_TRUE(next->isHidden());
        EXPECT_FALSE(back->isHidden());
        QTest::mouseClick(back, Qt::LeftButton);
        EXPECT_TRUE(disks->isVisibleTo(window));
        EXPECT_TRUE(back->isHidden());
        return WidgetKit::kCloseWindow;
    });
    CMainWin window(1);
    window.RunPartitionRecovery();
    EXPECT_EQ(shown, (QStringList{"Partition Recovery", "FAT16 at sector 20480, " + FormatSize(16384 * 512),
                                  "ext at sector 40960, " + FormatSize(24576 * 512)}));
}

}  // namespace
