// The disk panel and the home-page frame: a click in one view selects in the other and
// reaches the right-hand panel once, without echo; the context menus of a disk, a partition
// and free space built from the operation catalogue (answered without running them); a
// menu choice becomes an operation request; pane sizes; the selection found again by its
// key in a new model.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>

#include "ViewFixture.h"
#include "ViewProbe.h"
#include "dynamic/LdmFixtures.h"
#include "shell/diskmap/CDiskPartGroup.h"
#include "shell/diskmap/CDiskPartitionBox.h"
#include "shell/diskmap/CPartitionBox.h"
#include "shell/diskpanel/CDiskOperationFrame.h"
#include "shell/diskpanel/CMainDiskPanel.h"
#include "shell/disklist/CDiskPartSelTree.h"
#include "shell/operpanel/CRightDiskOperPanel.h"

using namespace viewtest;

namespace {

// The entries of a menu as text: "--" for a separator, "Title >" and "  > entry" for a
// submenu and its entries.
QStringList MenuTexts(QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            texts << QStringLiteral("--");
        } else if (action->menu()) {
            texts << action->menu()->title() + QStringLiteral(" >");
            for (const QString& entry : MenuTexts(action->menu())) texts << QStringLiteral("  > ") + entry;
        } else {
            texts << action->text();
        }
    }
    return texts;
}

QStringList ButtonNames(CRightDiskOperPanel* panel) {
    QStringList names;
    for (QWidget* button : panel->Buttons()) names << button->objectName().mid(QStringLiteral("right_btn_").size());
    return names;
}

}  // namespace

class DiskPanelTest : public ViewFixture {
protected:
    // The program's folder is its current folder, where the hub finds "../res/UIConfig.ini"
    // with the menu entries.
    void SetUp() override {
        ViewFixture::SetUp();
        m_folder = QDir::currentPath();
        QDir::setCurrent(guitest::DistFolder() + QStringLiteral("/bin"));
        CUIPublic::ReloadConfigIni();
        UseDemoDisks();
    }
    void TearDown() override {
        QDir::setCurrent(m_folder);
        CUIPublic::ReloadConfigIni();
        ViewFixture::TearDown();
    }
    // The menu the panel runs for an item; the entry named `choose` is chosen while it runs.
    QStringList ContextMenu(CMainDiskPanel& panel, IManagerItem* item, bool fromList,
                            const QString& choose = QString()) {
        Model()->SetSelectedItem(item);
        QStringList texts;
        int runs = 0;
        guitest::AnswerModals([&](QWidget* window, const QString&) {
            auto* menu = qobject_cast<QMenu*>(window);
            if (!menu) return -1;
            texts = MenuTexts(menu);
            ++runs;
            for (QAction* action : menu->actions())
                if (!choose.isEmpty() && action->text() == choose) emit menu->triggered(action);
            return -1;
        });
        panel.slotPopupContextMenu(QPoint(), fromList);
        guitest::RefuseModals();
        EXPECT_LE(runs, 1);
        return texts;
    }
    QTreeWidgetItem* CurrentRow() { return frame.GetDiskPanel()->GetDiskList()->currentItem(); }
    CDiskPartGroup* Map() { return frame.GetDiskPanel()->GetDiskMap(); }
    CDiskPartSelTree* List() { return frame.GetDiskPanel()->GetDiskList(); }

    CDiskOperationFrame frame;
    QString m_folder;
};

TEST_F(DiskPanelTest, ContextMenusComeFromTheCatalogue) {
    CMainDiskPanel panel;
    panel.SetManager(Model());
    const struct {
        const char* what;
        IManagerItem* item;
        QStringList entries;
    } cases[] = {
        {"MBR system disk",
         Disk(0),
         {"Advanced >", "  > Rebuild MBR...", "  > Convert to Dynamic...", "  > --", "  > Surface Test...", "--",
          "Convert to GPT...", "--", "Clone...", "--", "Properties..."}},
        {"GPT data disk",
         Disk(1),
         {"Advanced >", "  > Convert to Dynamic...", "  > --", "  > Surface Test...", "--", "Adjust disk layout...",
          "--", "Convert to MBR...", "--", "Delete All...", "Wipe Data...", "--", "Initialize to MBR...",
          "Initialize to GPT...", "--", "Clone...", "--", "Properties..."}},
        {"the running system's partition",
         Entry(0, 1),
         {"Advanced >", "  > Set Active...", "  > --", "  > Check File System...", "  > Surface Test...", "--",
          "Clone...", "--", "Change Label...", "--", "Explorer", "--", "Properties"}},
        {"NTFS data partition",
         Entry(1, 2),
         {"Advanced >",
          "  > Hide...",
          "  > --",
          "  > Wipe Data...",
          "  > --",
          "  > Check File System...",
          "  > Surface Test...",
          "--",
          "Move/Resize...",
          "Allocate Space...",
          "Merge...",
          "--",
          "Delete...",
          "Format...",
          "--",
          "Clone...",
          "--",
          "Change Label...",
          "Change Drive Letter...",
          "--",
          "Explorer",
          "--",
          "Properties"}},
        {"free space at the end of the data disk", Entry(1, 4), {"Create..."}},
        {"free space of the empty disk (nothing applies: no menu)", Entry(2, 0), {}},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.item, nullptr) << c.what;
        EXPECT_EQ(ContextMenu(panel, c.item, true), c.entries) << c.what;
    }
}

TEST_F(DiskPanelTest, AMenuChoiceBecomesAnOperationRequest) {
    CMainDiskPanel panel;
    panel.SetManager(Model());
    QSignalSpy requests(&panel, &CMainDiskPanel::sigDiskPartOper);
    ContextMenu(panel, Entry(1, 4), false, QStringLiteral("Create..."));
    ASSERT_EQ(requests.count(), 1);
    EXPECT_EQ(requests[0][0].toString(), QStringLiteral("07_CCreateController"));
    ContextMenu(panel, Entry(1, 2), true);
    EXPECT_EQ(requests.count(), 1) << "a menu closed without a choice asks for nothing";
    // A double click asks to explore the partition, in either view, only where that applies.
    panel.slotPartItemDblClicked(Entry(1, 4));
    panel.slotTreeItemDblClick(Entry(1, 4), false);
    EXPECT_EQ(requests.count(), 1) << "free space is not explored";
    panel.slotPartItemDblClicked(Entry(1, 2));
    panel.slotTreeItemDblClick(Entry(1, 2), false);
    ASSERT_EQ(requests.count(), 3);
    EXPECT_EQ(requests[1][0].toString(), QStringLiteral("30_CExplorePartitionController"));
    EXPECT_EQ(requests[2][0].toString(), QStringLiteral("30_CExplorePartitionController"));
}

TEST_F(DiskPanelTest, AClickInEitherViewSelectsInTheOtherAndReachesTheRightPanelOnce) {
    frame.resize(1200, 700);
    frame.SetManager(Model());
    frame.show();
    QSignalSpy clicks(frame.GetDiskPanel(), &CMainDiskPanel::sigDiskPartItemClick);
    QSignalSpy listClicks(List(), &CDiskPartSelTree::sigItemClicked);
    QSignalSpy mapClicks(Map(), &CDiskPartGroup::sigItemClick);
    QApplication::processEvents();  // the list's default selection
    clicks.clear();
    listClicks.clear();

    // Map -> list: the free space at the end of the data disk.
    CPartitionBox* freeBox = Map()->GetItem(1)->GetPartitionBoxes().last();
    QTest::mouseClick(freeBox, Qt::LeftButton);
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_FALSE(clicks[0][0].toBool());
    EXPECT_EQ(listClicks.count(), 0) << "the mirrored list must not echo";
    EXPECT_EQ(Model()->GetSelectedItem(), Entry(1, 4));
    EXPECT_EQ(CurrentRow(), RowOf(List(), Entry(1, 4)));
    EXPECT_EQ(ButtonNames(frame.GetRightPanel()), QStringList({"Create"}));

    // List -> map: the NTFS data partition.
    QTreeWidgetItem* row = RowOf(List(), Entry(1, 2));
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, List()->visualItemRect(row).center());
    ASSERT_EQ(clicks.count(), 2);
    EXPECT_TRUE(clicks[1][0].toBool());
    EXPECT_EQ(mapClicks.count(), 1) << "only the map click above";
    EXPECT_EQ(Model()->GetSelectedItem(), Entry(1, 2));
    for (const MapBox& box : MapBoxes(Map())) EXPECT_EQ(box.box->IsSelected(), box.item == Entry(1, 2));
    EXPECT_FALSE(freeBox->IsSelected());
    EXPECT_EQ(ButtonNames(frame.GetRightPanel()).mid(0, 2), QStringList({"Move/Resize", "Allocate Space"}));

    // The disk head in the map selects the disk in both views and no box.
    QTest::mouseClick(Map()->GetItem(0), Qt::LeftButton, {}, QPoint(30, 30));
    ASSERT_EQ(clicks.count(), 3);
    EXPECT_TRUE(Map()->GetItem(0)->IsSelected());
    for (const MapBox& box : MapBoxes(Map())) EXPECT_FALSE(box.box->IsSelected());
    EXPECT_EQ(CurrentRow(), List()->FindTopLevelRow(Disk(0)));
    EXPECT_EQ(ButtonNames(frame.GetRightPanel()), QStringList({"Clone", "Convert to GPT", "Convert to Dynamic",
                                                               "Rebuild MBR", "Surface Test", "Properties"}));
}

// A click on a disk's head in the map makes current the list's row that stands for the disk,
// whatever row was current: a dynamic disk's is its group's row, whichever disk of the group
// was clicked (the group's second disk once left another disk's row highlighted).
TEST_F(DiskPanelTest, AMapHeadClickMakesItsDisksRowCurrent) {
    ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("ldm"))));
    const QString failure = ldmfixtures::Extract(Path(QStringLiteral("ldm")));
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    FixtureDisk spanned1, spanned2;
    spanned1.image = QStringLiteral("spanned-1.img");
    spanned1.copyOf = Path(QStringLiteral("ldm/ldm-2008r2-spanned-1.img"));
    spanned2.image = QStringLiteral("spanned-2.img");
    spanned2.copyOf = Path(QStringLiteral("ldm/ldm-2008r2-spanned-2.img"));
    UseDisks({{QStringLiteral("basic.img"), 64 * MiB, QStringLiteral("label: gpt\nstart=2048, size=40960\n")},
              spanned1,
              spanned2});
    frame.resize(1200, 800);
    frame.SetManager(Model());
    frame.show();
    QApplication::processEvents();
    QTreeWidgetItem* basic = List()->FindTopLevelRow(Disk(0));
    QTreeWidgetItem* group = nullptr;
    for (int i = 0; i < List()->topLevelItemCount(); ++i)
        if (List()->topLevelItem(i)->data(0, CDiskPartSelTree::DiskNumberRole).toInt() == -1)
            group = List()->topLevelItem(i);
    ASSERT_TRUE(basic && group);
    for (const auto& [disk, row] :
         {std::pair<int, QTreeWidgetItem*>{0, basic}, {2, group}, {0, basic}, {1, group}, {0, basic}}) {
        QTest::mouseClick(Map()->GetItem(disk), Qt::LeftButton, {}, QPoint(30, 30));
        EXPECT_EQ(Model()->GetSelectedItem(), Disk(disk));
        EXPECT_EQ(CurrentRow(), row) << "after the head of disk " << disk;
    }
}

TEST_F(DiskPanelTest, PaneSizesFollowTheMapRows) {
    frame.resize(1200, 800);
    frame.SetManager(Model());
    frame.show();
    QSplitter* splitter = frame.GetDiskPanel()->GetSplitter();
    EXPECT_EQ(splitter->sizes().last(), 286);  // three disks of 90 px each, 8 px apart, whole
    // After the user drags the handle, a resize changes the list pane only.
    splitter->setSizes({splitter->height() - 150 - 8, 150});
    frame.GetDiskPanel()->slotSplitterMoved(0, 1);
    frame.resize(1200, 600);
    QApplication::processEvents();
    EXPECT_EQ(splitter->sizes().last(), 150);
    frame.hide();
    UseDisks({{QStringLiteral("one.img"), 64 * MiB, QStringLiteral("label: gpt\n")}});
    frame.SetManager(Model());
    frame.show();
    EXPECT_EQ(splitter->sizes().last(), 90);
}

TEST_F(DiskPanelTest, TheSelectionIsFoundAgainByItsKeyInANewModel) {
    frame.resize(1200, 700);
    frame.SetManager(Model());
    frame.show();
    QApplication::processEvents();
    EXPECT_EQ(Model()->GetSelectedItem(), Entry(0, 0)) << "first shown: the boot manager's partition";
    QTest::mouseClick(Map()->GetItem(1)->GetPartitionBoxes().at(2), Qt::LeftButton);
    IManagerItem* before = Model()->GetSelectedItem();
    ASSERT_EQ(before, Entry(1, 2));
    Rebuild();  // a fresh model read anew, without a selection of its own
    ASSERT_NE(Entry(1, 2), before);
    ASSERT_EQ(Model()->GetSelectedItem(), nullptr);
    frame.SetManager(Model());
    QApplication::processEvents();
    EXPECT_EQ(Model()->GetSelectedItem(), Entry(1, 2));
    EXPECT_EQ(CurrentRow(), RowOf(List(), Entry(1, 2)));
    EXPECT_TRUE(Map()->FindPartitionBox(Entry(1, 2))->IsSelected());
}
