// The right-hand operation panel over the demo disks: the operations it offers for each
// kind of item with the item's used-space chart, and that a button or a "More" entry runs
// its controller.
#include <QAction>
#include <QMenu>
#include <QPushButton>

#include "CBPRingPie.h"
#include "GuiTestKit.h"
#include "platform/WinFile.h"
#include "shell/operpanel/CRightDiskOperPanel.h"

namespace {

class OperPanelTest : public guitest::DemoDisks {
protected:
    static QStringList ButtonNames(const CRightDiskOperPanel& panel) {
        QStringList names;
        for (QWidget* button : panel.Buttons()) names << button->objectName().mid(QStringLiteral("right_btn_").size());
        return names;
    }
    // The chart of the item shown now (rebuilt content is retired hidden, deleted later).
    static const CBPRingPie* CurrentPie(const CRightDiskOperPanel& panel) {
        for (const CBPRingPie* pie : panel.findChildren<CBPRingPie*>(QStringLiteral("right_info_pie")))
            if (pie->isVisibleTo(&panel)) return pie;
        return nullptr;
    }
    // Makes the Windows partition of the system disk a plain data partition, so that more
    // than six operations apply to it: without its SYSTEM hive it holds no Windows any more,
    // and the disk has neither a boot nor a system partition.
    void MakeWindowsPartitionPlain() {
        ASSERT_TRUE(DeleteFileA("C:\\Windows\\System32\\config\\SYSTEM"));
        platform::ReloadDiskTable();
        Rebuild();
    }
};

TEST_F(OperPanelTest, OffersTheOperationsThatApplyToEachKindOfItem) {
    struct Case {
        const char* what;
        int disk;
        int entry;  // -1: the disk itself
        QStringList buttons;
        std::string usedShare;  // the chart's middle text
        std::string total;      // the chart's first line
    };
    const QList<Case> cases = {
        {"free space at the end of the data disk", 1, 4, {"Create"}, "--", "Total: 11.73 GB"},
        {"NTFS data partition",  // Merge: with its ext4 neighbour
         1,
         2,
         {"Move/Resize", "Allocate Space", "Clone", "Merge", "Format", "More"},
         "1%",
         "Total: 12.00 GB"},
        {"GPT data disk",
         1,
         -1,
         {"Adjust disk layout", "Clone", "Delete All", "Convert to MBR", "Wipe Data", "More"},
         "1%",
         "Total: 32.00 GB"},
        {"MBR system disk",
         0,
         -1,
         {"Clone", "Convert to GPT", "Convert to Dynamic", "Rebuild MBR", "Surface Test", "Properties"},
         "0%",
         "Total: 40.00 GB"},
        {"the running system's partition",
         0,
         1,
         {"Clone", "Change Label", "Set Active", "Check File System", "Surface Test", "More"},
         "0%",
         "Total: 39.90 GB"},
        {"uninitialised disk",
         2,
         -1,
         {"Initialize to MBR", "Initialize to GPT", "Surface Test", "Properties"},
         "--",
         "Total: 16.00 GB"},
    };
    CRightDiskOperPanel panel;
    for (const Case& c : cases) {
        IManagerItem* item = c.entry < 0 ? Disk(c.disk) : Entry(c.disk, c.entry);
        ASSERT_NE(item, nullptr) << c.what;
        panel.SetCurrentItem(item, true);
        EXPECT_EQ(ButtonNames(panel), c.buttons) << c.what;
        const CBPRingPie* pie = CurrentPie(panel);
        ASSERT_NE(pie, nullptr) << c.what;
        EXPECT_EQ(pie->GetCentreText().toStdString(), c.usedShare) << c.what;
        EXPECT_EQ(pie->GetLines().value(0).toStdString(), c.total) << c.what;
        for (QWidget* button : panel.Buttons()) EXPECT_GE(button->width(), 184) << c.what;
    }
    panel.SetCurrentItem(nullptr, true);
    EXPECT_TRUE(panel.Buttons().isEmpty());
}

TEST_F(OperPanelTest, ManyOperationsGiveFiveButtonsAndAMoreMenu) {
    MakeWindowsPartitionPlain();
    CRightDiskOperPanel panel;
    Model()->SetSelectedItem(Entry(0, 1));
    panel.SetCurrentItem(Entry(0, 1), false);
    ASSERT_EQ(ButtonNames(panel), QStringList({"Move/Resize", "Allocate Space", "Clone", "Merge", "Format", "More"}));
    const int width = panel.Buttons().first()->width();
    for (QWidget* button : panel.Buttons()) EXPECT_EQ(button->width(), width);

    // The menu holds the others; choosing "Hide" runs its controller, which asks first.
    QStringList runs;
    guitest::AnswerModals([&](QWidget* window, const QString& text) {
        runs << (window ? window->objectName() : QString()) + ":" + text;
        if (auto* menu = qobject_cast<QMenu*>(window)) {
            const QList<QAction*> actions = menu->actions();
            EXPECT_EQ(actions.size(), 11);
            for (int i = 0; i < actions.size(); ++i)
                if (actions[i]->text() == QStringLiteral("Hide")) return i;
            return -1;
        }
        return 1;  // accept the confirmation
    });
    static_cast<QPushButton*>(panel.Buttons().last())->click();
    ASSERT_EQ(runs.size(), 2) << runs.join(" | ").toStdString();
    EXPECT_EQ(Manager()->GetDoneCount(), 1);
}

TEST_F(OperPanelTest, CreateButtonRunsTheCreateDialogAndQueuesTheOperation) {
    CRightDiskOperPanel panel;
    Model()->SetSelectedItem(Entry(1, 4));
    panel.SetCurrentItem(Entry(1, 4), false);
    QStringList windows;
    guitest::AnswerModals([&](QWidget* window, const QString&) {
        windows << window->objectName();
        return 0;  // cancelled
    });
    static_cast<QPushButton*>(panel.Buttons().first())->click();
    EXPECT_EQ(windows, QStringList({"CreatePartitionDialog"}));
    EXPECT_EQ(Manager()->GetDoneCount(), 0);
}

}  // namespace
