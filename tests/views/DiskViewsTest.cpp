// The disk list and the disk map over fixture images and the demo disks: the same items in
// both views with the texts of every kind of item, the rules each view applies to free
// space, dynamic disks grouped and volumes listed once, a damaged table shown as such, no
// disks, sorting, widths and elision, the keyboard, and rebuilding from inside a view's
// own signal.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPaintEngine>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <set>

#include "PartitionSnapshot.h"
#include "dynamic/LdmFixtures.h"
#include "ViewFixture.h"
#include "ViewProbe.h"
#include "shell/diskmap/CDiskPartGroup.h"
#include "shell/diskmap/CDiskPartitionBox.h"
#include "shell/diskmap/CPartitionBox.h"
#include "shell/disklist/CDiskPartSelTree.h"
#include "shell/disklist/CTreeHeader.h"
#include "shell/legend/CPartColorIdentify.h"
#include "shell/notices/CDiskAutoAdjustTipWnd.h"

using namespace viewtest;

namespace {

// The Windows-made dynamic disks, extracted once for the whole run; empty when they cannot be.
QString FixtureFolder() {
    static QTemporaryDir folder;
    static const QString failure = folder.isValid() ? ldmfixtures::Extract(folder.path()) : QStringLiteral("no folder");
    return failure.isEmpty() ? folder.path() : QString();
}

// An MBR disk with an active first partition (letter C), a 5 MiB gap,
// a Linux-type primary, an extended partition with two blank logicals and an 8 MiB gap at
// the end; three Windows-made dynamic disks of one group (MBR and GPT: a volume spanned over the
// first two, the third holding one plex of a mirror whose other plex is absent); a disk whose
// table has overlapping entries.
QVector<FixtureDisk> MixedDisks() {
    const QString fixtures = FixtureFolder() + QLatin1Char('/');
    FixtureDisk spanned1, spanned2, mirrored2;
    spanned1.image = QStringLiteral("spanned-1.img");
    spanned1.copyOf = fixtures + QStringLiteral("ldm-2008r2-spanned-1.img");
    spanned2.image = QStringLiteral("spanned-2.img");
    spanned2.copyOf = fixtures + QStringLiteral("ldm-2008r2-spanned-2.img");
    mirrored2.image = QStringLiteral("mirrored-2.img");
    mirrored2.copyOf = fixtures + QStringLiteral("ldm-2008r2-mirrored-2.img");
    return {
        {QStringLiteral("mbr.img"), 135168 * 512,
         QStringLiteral("label: dos\nstart=2048, size=40960, type=7, bootable\nstart=53248, size=20480, type=83\n"
                        "start=73728, size=45056, type=5\nstart=75776, size=20480, type=7\n"
                        "start=98304, size=20480, type=b\n"),
         QStringLiteral("[Volume@1048576]\nLetter=C\nLabel=Win\nFileSystem=NTFS\nUsedBytes=20000000\n")},
        spanned1,
        spanned2,
        mirrored2,
        {QStringLiteral("bad.img"), 64 * MiB, QString(), QString(), QString(), 512, OverlappingMbr()},
    };
}

QStringList Texts(const QVector<ListRow>& rows) {
    QStringList texts;
    for (const ListRow& row : rows) texts << row.disk + QStringLiteral(" :: ") + row.text;
    return texts;
}

QStringList Texts(const QVector<MapBox>& boxes) {
    QStringList texts;
    for (const MapBox& box : boxes) texts << box.row + QStringLiteral(" :: ") + box.text;
    return texts;
}

std::set<IManagerItem*> Items(const QVector<ListRow>& rows) {
    std::set<IManagerItem*> items;
    for (const ListRow& row : rows) items.insert(row.item);
    return items;
}

std::set<IManagerItem*> Items(const QVector<MapBox>& boxes) {
    std::set<IManagerItem*> items;
    for (const MapBox& box : boxes) items.insert(box.item);
    return items;
}

// A paint device that keeps the strings painted on it, in order.
class TextRecorder : public QPaintDevice {
public:
    TextRecorder() : m_engine(this) {}
    QPaintEngine* paintEngine() const override { return &m_engine; }
    QStringList texts;

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth:
        case PdmHeight:
            return 1000;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        default:
            return 1;
        }
    }

private:
    class Engine : public QPaintEngine {
    public:
        explicit Engine(TextRecorder* owner) : m_owner(owner) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF&, const QTextItem& item) override { m_owner->texts << item.text(); }
        Type type() const override { return User; }

    private:
        TextRecorder* m_owner;
    };
    mutable Engine m_engine;
};

// The strings the list's delegate paints for a cell.
QStringList PaintedTexts(QTreeWidget& list, QTreeWidgetItem* row, int column) {
    const QModelIndex parent = list.model()->index(list.indexOfTopLevelItem(row->parent()), 0);
    const QModelIndex index = list.model()->index(row->parent()->indexOfChild(row), column, parent);
    QStyleOptionViewItem option;
    option.initFrom(list.viewport());
    option.widget = &list;
    option.rect = list.visualRect(index);
    option.font = list.font();
    option.fontMetrics = list.fontMetrics();
    TextRecorder recorder;
    QPainter painter(&recorder);
    list.itemDelegate()->paint(&painter, option, index);
    painter.end();
    return recorder.texts;
}

QStringList TopLevelOrder(CDiskPartSelTree& list) {
    QStringList order;
    for (int i = 0; i < list.topLevelItemCount(); ++i)
        order << list.topLevelItem(i)->data(0, CDiskPartSelTree::DiskNumberRole).toString();
    return order;
}

}  // namespace

class DiskViewsTest : public ViewFixture {
protected:
    void Show() {
        list.SetManager(Model());
        map.SetManager(Model());
    }
    CDiskPartSelTree list{true};
    CDiskPartGroup map{true};
};

TEST_F(DiskViewsTest, DemoDisksShowTheSameItemsWithTheirTextsInBothViews) {
    UseDemoDisks();
    Show();
    EXPECT_EQ(DiskRowTexts(&list), QStringList({QStringLiteral("<b>Disk 0</b> (40.00 GB, Basic, MBR)"),
                                                QStringLiteral("<b>Disk 1</b> (32.00 GB, Basic, GPT)"),
                                                QStringLiteral("<b>Disk 2</b> (16.00 GB, Not Initialized)")}));
    const QString d0 = QStringLiteral("<b>Disk 0</b> (40.00 GB, Basic, MBR) :: ");
    const QString d1 = QStringLiteral("<b>Disk 1</b> (32.00 GB, Basic, GPT) :: ");
    const QString d2 = QStringLiteral("<b>Disk 2</b> (16.00 GB, Not Initialized) :: ");
    EXPECT_EQ(Texts(ListRows(&list)),
              QStringList({d0 + "*: BOOT | FAT32 | 98 MB free of   100 MB | System, Active, Primary",
                           d0 + "C: Windows | NTFS | 39.84 GB free of   39.90 GB | Boot, Primary",
                           d1 + "*: SYSTEM | FAT32 | 256 MB free of   260 MB | EFI System Partition",
                           d1 + " | Other | 16 MB free of   16 MB | Reserved Partition",
                           d1 + "D: Data | NTFS | 11.94 GB free of   12.00 GB | Data Partition",
                           d1 + "*: Linux | EXT4 | 7.78 GB free of   8.00 GB | Data Partition",
                           d1 + "* | Unallocated | 11.73 GB free of   11.73 GB | ",
                           d2 + "* | Unallocated | 16.00 GB free of   16.00 GB | "}));
    EXPECT_EQ(Texts(MapBoxes(&map)),
              QStringList({"Disk 0 :: *: BOOT (FAT32) | 100 MB", "Disk 0 :: C: Windows (NTFS) | 39.90 GB",
                           "Disk 1 :: *: SYSTEM (FAT32) | 260 MB", "Disk 1 :: *:  (Other) | 16 MB",
                           "Disk 1 :: D: Data (NTFS) | 12.00 GB", "Disk 1 :: *: Linux (EXT4) | 8.00 GB",
                           "Disk 1 :: *: Unallocated | 11.73 GB", "Disk 2 :: *: Unallocated | 16.00 GB"}));
    EXPECT_EQ(Items(ListRows(&list)), Items(MapBoxes(&map)));
    EXPECT_EQ(map.GetItem(0)->GetKindText(), QStringLiteral("Basic MBR"));
    EXPECT_EQ(map.GetItem(1)->GetSizeText(), QStringLiteral("32.00 GB"));
}

TEST_F(DiskViewsTest, LogicalDynamicAndDamagedDisksInBothViews) {
    UseDisks(MixedDisks());
    Show();
    const QString mbr = QStringLiteral("<b>Disk 0</b> (66 MB, Basic, MBR) :: ");
    const QString bad = QStringLiteral("<b>Disk 4</b> (64 MB, Basic, MBR, Damaged partition table) :: ");
    const QString dyn = QStringLiteral(
        "<b>Dynamic Disk</b> WIN-ERRDJSBDAVF-Dg0 (150 MB, 512 Bytes/Sector, Disk 1, Disk 2, Disk 3) :: ");
    // The list shows free space of 8 MiB (not the 5 MiB gap, nor the 1 MiB before each
    // logical partition), every partition, each dynamic volume once with the size and used space of
    // the whole volume (the spanned one over two disks, the mirror lacking one side), the group after
    // the basic disks.
    EXPECT_EQ(Texts(ListRows(&list)),
              QStringList({mbr + "C: Win | NTFS | 949.00 KB free of   20 MB | Active, Primary",
                           mbr + "*:  | Other | 10 MB free of   10 MB | Primary",
                           mbr + "*:  | Unformatted | 10 MB free of   10 MB | Logical",
                           mbr + "*:  | Unformatted | 10 MB free of   10 MB | Logical",
                           mbr + "* | Unallocated | 8 MB free of   8 MB | Primary",  // a fourth primary fits
                           bad + "* | Damaged partition table | 64 MB free of   64 MB | ",
                           dyn + "E: Spanned | NTFS | 55 MB free of   63 MB | Spanned",
                           dyn + "G: Mirrored | NTFS | 10 MB free of   16 MB | Mirror"}));
    // The map shows the same regions, and every member of a volume on its own disk with the volume's
    // letter (its database's hint), label and file system; a dynamic disk's
    // LDM metadata (GPT's partition, MBR's area at the disk's end) and GPT's reserved partition are
    // what they are, not free space.
    EXPECT_EQ(Texts(MapBoxes(&map)),
              QStringList({"Disk 0 :: C: Win (NTFS) | 20 MB", "Disk 0 :: *:  (Other) | 10 MB",
                           "Disk 0 :: *:  (Unformatted) | 10 MB", "Disk 0 :: *:  (Unformatted) | 10 MB",
                           "Disk 0 :: *: Unallocated | 8 MB", "Disk 1 :: E: Spanned (NTFS) | 47 MB",
                           "Disk 1 :: *:  (Other) | 1 MB", "Disk 2 :: *:  (Other) | 1 MB",
                           "Disk 2 :: *:  (Other) | 31 MB", "Disk 2 :: E: Spanned (NTFS) | 16 MB",
                           "Disk 3 :: *:  (Other) | 1 MB", "Disk 3 :: *:  (Other) | 31 MB",
                           "Disk 3 :: G: Mirrored (NTFS) | 16 MB", "Disk 4 :: *: Damaged partition table | 64 MB"}));
    EXPECT_EQ(map.GetItem(4)->GetStateText(), QStringLiteral("Damaged partition table"));
    EXPECT_EQ(map.GetItem(1)->GetKindText(), QStringLiteral("Dynamic"));
    // Every item the list shows is in the map (which adds the further members of volumes).
    const std::set<IManagerItem*> shown = Items(MapBoxes(&map));
    for (const ListRow& row : ListRows(&list)) EXPECT_TRUE(shown.count(row.item)) << row.text.toStdString();
}

TEST_F(DiskViewsTest, ClickingOneMemberSelectsTheWholeVolumeOnEveryDisk) {
    UseDisks(MixedDisks());
    Show();
    QVector<CPartitionBox*> members;
    for (const MapBox& box : MapBoxes(&map))
        if (box.box->GetPartInfo()->ldmVolumeType == 3) members.append(box.box);
    ASSERT_EQ(members.size(), 2);
    QSignalSpy clicks(&map, &CDiskPartGroup::sigItemClick);
    QTest::mouseClick(members[1], Qt::LeftButton);
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_EQ(clicks[0][0].value<IManagerItem*>(), members[1]->GetPartInfo()->item);
    EXPECT_EQ(Model()->GetSelectedItem(), members[1]->GetPartInfo()->item);
    for (const MapBox& box : MapBoxes(&map))
        EXPECT_EQ(box.box->IsSelected(), members.contains(box.box)) << box.text.toStdString();
    // The list makes the volume's one row current, from either member.
    list.SelectItem(members[1]->GetPartInfo()->item, false);
    ASSERT_NE(list.currentItem(), nullptr);
    EXPECT_EQ(list.currentItem()->text(3), QStringLiteral("Spanned"));
}

TEST_F(DiskViewsTest, SortingByTheFirstColumnPutsGroupsLastThenFirst) {
    UseDisks(MixedDisks());
    Show();
    const QStringList filled = TopLevelOrder(list);
    EXPECT_EQ(filled, QStringList({"0", "4", "-1"}));
    qRegisterMetaType<Qt::SortOrder>();
    QSignalSpy sorts(list.GetHeader(), &CTreeHeader::sigHeaderSort);
    list.GetHeader()->onSectionClicked(0);
    EXPECT_EQ(TopLevelOrder(list), QStringList({"0", "4", "-1"}));
    list.GetHeader()->onSectionClicked(0);
    EXPECT_EQ(TopLevelOrder(list), QStringList({"-1", "4", "0"}));
    ASSERT_EQ(sorts.count(), 2);
    EXPECT_EQ(sorts[0][1].value<Qt::SortOrder>(), Qt::AscendingOrder);
    EXPECT_EQ(sorts[1][1].value<Qt::SortOrder>(), Qt::DescendingOrder);
    // Any other column keeps every row, in fill order either way round.
    list.GetHeader()->onSectionClicked(2);
    const QStringList byCapacity = TopLevelOrder(list);
    EXPECT_TRUE(byCapacity == filled || byCapacity == QStringList({"-1", "4", "0"}));
    EXPECT_EQ(ListRows(&list).size(), 8);
}

TEST_F(DiskViewsTest, NoDisksClearsBothViews) {
    UseDisks(MixedDisks());
    Show();
    ASSERT_GT(list.topLevelItemCount(), 0);
    CPartColorIdentify legend;
    legend.Update(Model());
    EXPECT_EQ(legend.GetLabels(), QStringList({"Primary", "Logical", "Spanned", "Mirrored", "Unallocated"}));
    UseDisks({});
    Show();
    legend.Update(Model());
    EXPECT_EQ(list.topLevelItemCount(), 0);
    EXPECT_EQ(map.GetItemCount(), 0);
    EXPECT_TRUE(legend.GetLabels().isEmpty());
    // A click on what is left reaches nothing of the replaced model.
    QSignalSpy clicks(&list, &CDiskPartSelTree::sigItemClicked);
    list.slotItemClicked(list.currentItem(), 0);
    EXPECT_EQ(clicks.count(), 0);
}

TEST_F(DiskViewsTest, MapWidthsKeepTheirMinimumAndNamesElide) {
    UseDisks({{QStringLiteral("usb.img"), 2048 * MiB,
               QStringLiteral("label: dos\nstart=2048, size=16384, type=7\nstart=18432, size=3145728, type=7\n"
                              "start=3164160, size=16384, type=7\n"),
               QStringLiteral("[Disk]\nOffline=1\nReadOnly=1\n[Volume@9437184]\nLetter=E\n"
                              "Label=A rather long volume label\nFileSystem=NTFS\nUsedBytes=1073741824\n"),
               QStringLiteral("Stick USB Device")}});
    map.resize(700, 300);
    map.SetManager(Model());
    map.show();
    QApplication::processEvents();
    CDiskPartitionBox* row = map.GetItem(0);
    ASSERT_NE(row, nullptr);
    // The head grows to show the long kind line whole; its tool tip holds it as well.
    EXPECT_EQ(row->GetFullKindText(), QStringLiteral("Basic MBR Offline Read-Only USB"));
    EXPECT_EQ(row->GetKindText(), row->GetFullKindText());
    EXPECT_TRUE(row->findChild<QWidget*>(QStringLiteral("disk_head"))->toolTip().contains(row->GetFullKindText()));

    const QList<CPartitionBox*> boxes = row->GetPartitionBoxes();
    ASSERT_EQ(boxes.size(), 4);  // three partitions and the free space after them
    auto check = [&](int width) {
        SCOPED_TRACE(width);
        map.resize(width, 300);
        QApplication::processEvents();
        for (CPartitionBox* box : boxes) EXPECT_GE(box->width(), 82) << box->GetNameText().toStdString();
        EXPECT_GE(boxes[1]->width(), boxes[0]->width());
        EXPECT_GE(boxes[3]->width(), boxes[2]->width());
    };
    check(400);
    // Narrow: the big partition's long name is cut and its details move to the tool tip.
    EXPECT_TRUE(boxes[1]->IsNameElided());
    EXPECT_TRUE(boxes[1]->GetShownNameText().endsWith(QChar(0x2026)));
    EXPECT_EQ(boxes[1]->GetToolTipText(),
              QStringLiteral("NTFS\nE: A rather long volume label\nCapacity:1.50 GB\nUsed:1.00 GB"));
    check(2500);
    // Wide: the name fits, whole, and the tool tip goes.
    EXPECT_FALSE(boxes[1]->IsNameElided());
    EXPECT_EQ(boxes[1]->GetShownNameText(), QStringLiteral("A rather long volume label (NTFS)"));
    EXPECT_EQ(boxes[1]->GetToolTipText(), QString());
    check(100);
}

TEST_F(DiskViewsTest, TheKeyboardMovesTheSelectionInBothViews) {
    UseDemoDisks();
    Show();
    QSignalSpy listClicks(&list, &CDiskPartSelTree::sigItemClicked);
    list.setCurrentItem(list.topLevelItem(0)->child(0));
    QTest::keyClick(&list, Qt::Key_Down);
    ASSERT_EQ(listClicks.count(), 1);
    IManagerItem* windows = CDiskPartSelTree::GetItemOfRow(list.topLevelItem(0)->child(1));
    EXPECT_EQ(listClicks[0][0].value<IManagerItem*>(), windows);
    EXPECT_EQ(Model()->GetSelectedItem(), windows);

    QSignalSpy mapClicks(&map, &CDiskPartGroup::sigItemClick);
    map.SelectItem(windows, false, false);
    QTest::keyClick(&map, Qt::Key_Left);
    QTest::keyClick(&map, Qt::Key_Left);
    QTest::keyClick(&map, Qt::Key_Down);
    QTest::keyClick(&map, Qt::Key_Right);
    ASSERT_EQ(mapClicks.count(), 4);
    EXPECT_TRUE(mapClicks[1][1].toBool()) << "left of the first box is the disk head";
    EXPECT_EQ(mapClicks[1][0].value<IManagerItem*>(), map.GetItem(0)->GetDiskInfo()->item);
    IManagerItem* esp = map.GetItem(1)->GetPartitionBoxes().first()->GetPartInfo()->item;
    EXPECT_EQ(mapClicks[3][0].value<IManagerItem*>(), esp);
    EXPECT_TRUE(map.GetItem(1)->GetPartitionBoxes().first()->IsSelected());
    EXPECT_EQ(Model()->GetSelectedItem(), esp);
}

TEST_F(DiskViewsTest, ViewsRebuiltFromInsideTheirOwnClicks) {
    UseDemoDisks();
    Show();
    // A click whose handling refreshes the views (a dialog's nested loop delivering a new
    // model) must not free the row or box still handling it.
    QObject::connect(&map, &CDiskPartGroup::sigItemClick, [this] {
        Rebuild();
        Show();
    });
    QObject::connect(&list, &CDiskPartSelTree::sigItemClicked, [this] {
        Rebuild();
        Show();
    });
    QTest::mouseClick(map.GetItem(1)->GetPartitionBoxes().at(2), Qt::LeftButton);
    QTest::mouseClick(map.GetItem(0), Qt::RightButton, {}, QPoint(20, 20));
    list.resize(800, 400);
    list.show();
    QTreeWidgetItem* row = list.topLevelItem(1)->child(2);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(row).center());
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(map.GetItemCount(), 3);
    EXPECT_EQ(list.topLevelItemCount(), 3);
}

TEST_F(DiskViewsTest, NearlyFullPartitionsAreMarkedAndOfferTheAdjustment) {
    // A 40 GiB disk: C: used at 96 %, D: at exactly 90 %, E: at 10 %, free space after them.
    const int64_t GiB = 1024 * MiB;
    UseDisks({{QStringLiteral("full.img"), 40 * GiB,
               QStringLiteral("label: dos\nstart=2048, size=20971520, type=7\nstart=20973568, size=20971520, type=7\n"
                              "start=41945088, size=20971520, type=7\n"),
               QStringLiteral("[Volume@1048576]\nLetter=C\nFileSystem=NTFS\nUsedBytes=10307921510\n"
                              "[Volume@10738466816]\nLetter=D\nFileSystem=NTFS\nUsedBytes=9663676416\n"
                              "[Volume@21475885056]\nLetter=E\nFileSystem=NTFS\nUsedBytes=1073741824\n")}});
    Show();
    QSignalSpy adjustFromList(&list, &CDiskPartSelTree::sigDiskAdjust);
    QSignalSpy adjustFromMap(&map, &CDiskPartGroup::sigOneClickAdjusted);
    const QVector<MapBox> boxes = MapBoxes(&map);
    ASSERT_EQ(boxes.size(), 4);
    const struct {
        const char* what;
        bool low;
    } cases[] = {{"C: at 96 %", true}, {"D: at exactly 90 %", false}, {"E: at 10 %", false}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].what);
        QTreeWidgetItem* row = RowOf(&list, boxes[i].item);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->data(2, CDiskPartSelTree::LowSpaceRole).toBool(), cases[i].low);
        QWidget* warning = list.itemWidget(row, 2);
        EXPECT_EQ(warning != nullptr, cases[i].low);
        EXPECT_EQ(boxes[i].box->HasRoom(), !cases[i].low);
        EXPECT_EQ(boxes[i].box->GetStateColors().start, cases[i].low ? QColor(255, 112, 112) : QColor(93, 160, 255));
        EXPECT_EQ(boxes[i].box->GetLowSpaceTip() != nullptr, cases[i].low);
        if (!cases[i].low) {
            EXPECT_FALSE(PaintedTexts(list, row, 2).join(QString()).isEmpty());  // the row's own capacity
            continue;
        }
        // The red capacity of the list: the free amount, then the rest of the text.
        QStringList texts;
        for (QLabel* label : warning->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
            texts << label->text();
        EXPECT_EQ(texts.join(QString()), row->text(2));
        // Drawn once: by the red labels, not under them by the row as well.
        EXPECT_EQ(PaintedTexts(list, row, 2).join(QString()).toStdString(), "");
        EXPECT_TRUE(warning->findChildren<QLabel*>().first()->styleSheet().contains(QStringLiteral("#e02020")));
        // The tips show while the mouse is on the red capacity or the box, and their link
        // adjusts: the list's selects the row and names the disk; the map's selects the
        // partition and names the disk.
        QWidget* listTip = warning->findChild<CDiskAutoAdjustTipWnd*>();
        ASSERT_NE(listTip, nullptr);
        EXPECT_FALSE(listTip->isVisible());
        QTest::mouseMove(warning, warning->rect().center());
        QTRY_VERIFY(listTip->isVisible());
        EXPECT_LE(listTip->geometry().bottom(), warning->mapToGlobal(QPoint(0, 0)).y());
        auto* listLink = listTip->findChild<QWidget*>(QStringLiteral("low_space_adjust"));
        ASSERT_NE(listLink, nullptr);
        QTest::mouseClick(listLink, Qt::LeftButton);
        ASSERT_EQ(adjustFromList.count(), 1);
        EXPECT_EQ(adjustFromList[0][0].value<IManagerItem*>(), Disk(0));
        EXPECT_EQ(list.currentItem(), row);
        QWidget* mapTip = boxes[i].box->GetLowSpaceTip();
        QTest::mouseMove(boxes[i].box, boxes[i].box->rect().center());
        QTRY_VERIFY(mapTip->isVisible());
        QTest::mouseClick(mapTip->findChild<QWidget*>(QStringLiteral("low_space_adjust")), Qt::LeftButton);
        ASSERT_EQ(adjustFromMap.count(), 1);
        EXPECT_EQ(adjustFromMap[0][0].value<IManagerItem*>(), Disk(0));
        EXPECT_TRUE(boxes[i].box->IsSelected());
        EXPECT_EQ(Model()->GetSelectedItem(), boxes[i].item);
    }
}

// Every line of a row's head shows whole in the row's fixed height, and why a disk cannot be
// opened is said whole where its boxes would be (it was once cut after its first line in the
// head); a note on what reading the table found stays in the head, on its one line.
TEST_F(DiskViewsTest, TheMapSaysWhyADiskCannotBeOpenedWholeAndCutsNoHeadLine) {
    const QString gpt = QStringLiteral("label: gpt\nstart=2048, size=20480\n");
    FixtureDisk grown{QStringLiteral("grown.img"), 64 * MiB, gpt};
    grown.grownBytes = 96 * MiB;
    UseDisks({grown, {QStringLiteral("empty.img"), 0}});
    Show();
    map.resize(900, 400);
    map.show();
    QApplication::processEvents();
    const QString why = QStringLiteral("Cannot be opened: the image is empty");
    EXPECT_EQ(map.GetItem(0)->GetStateText(), QStringLiteral("Disk larger than its partition table"));
    EXPECT_TRUE(map.GetItem(0)->GetAreaNoteText().isEmpty());
    EXPECT_TRUE(map.GetItem(1)->GetStateText().isEmpty()) << "said where the boxes would be";
    EXPECT_EQ(map.GetItem(1)->GetAreaNoteText(), why);
    EXPECT_TRUE(list.topLevelItem(1)->data(0, Qt::ToolTipRole).toString().endsWith(why + ")"));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        CDiskPartitionBox* row = map.GetItem(i);
        for (QLabel* label : row->findChildren<QLabel*>()) {
            if (label->text().isEmpty() || !label->isVisibleTo(row)) continue;
            const QRect shown(label->mapTo(row, QPoint(0, 0)), label->size());
            const int needs = label->wordWrap() ? label->heightForWidth(label->width())
                                                : label->fontMetrics().boundingRect(label->text()).height();
            EXPECT_LE(needs, label->height()) << label->text().toStdString();
            EXPECT_TRUE(row->rect().contains(shown)) << label->text().toStdString() << " lies outside its row";
        }
    }
}

TEST_F(DiskViewsTest, WhatReadingATableFoundShowsInBothViews) {
    const QString gpt = QStringLiteral("label: gpt\nstart=2048, size=20480\nstart=22528, size=20480\n");
    FixtureDisk backup{QStringLiteral("backup.img"), 64 * MiB, gpt};
    backup.patch = QByteArray(1, '\x07');  // the primary header's checksum no longer fits
    backup.patchOffset = 512 + 24;
    FixtureDisk grown{QStringLiteral("grown.img"), 64 * MiB, gpt};
    grown.grownBytes = 96 * MiB;
    UseDisks(
        {backup, grown, {QStringLiteral("bad.img"), 64 * MiB, QString(), QString(), QString(), 512, OverlappingMbr()}});
    Show();
    const struct {
        const char* what;
        QString state;
        QString freeSpace;  // the file-system column of its free space
    } cases[] = {
        {"primary GPT corrupt", QStringLiteral("Partition table read from its backup"), QStringLiteral("Unallocated")},
        {"disk grown", QStringLiteral("Disk larger than its partition table"), QStringLiteral("Unallocated")},
        {"entries overlap", QStringLiteral("Damaged partition table"), QStringLiteral("Damaged partition table")},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].what);
        QTreeWidgetItem* top = list.topLevelItem(i);
        EXPECT_TRUE(top->data(0, Qt::ToolTipRole).toString().endsWith(QStringLiteral(", ") + cases[i].state + ")"))
            << top->data(0, Qt::ToolTipRole).toString().toStdString();
        EXPECT_EQ(map.GetItem(i)->GetStateText(), cases[i].state);
        EXPECT_TRUE(
            map.GetItem(i)->findChild<QWidget*>(QStringLiteral("disk_head"))->toolTip().endsWith(cases[i].state));
        ASSERT_GT(top->childCount(), 0);
        QTreeWidgetItem* last = top->child(top->childCount() - 1);
        EXPECT_EQ(last->text(1), cases[i].freeSpace);
        EXPECT_TRUE(map.GetItem(i)->GetPartitionBoxes().last()->GetNameText().endsWith(cases[i].freeSpace));
    }
}
