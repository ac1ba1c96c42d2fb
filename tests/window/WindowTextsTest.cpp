// Texts that told a new user something untrue: the kind of a disk without a partition table,
// what free space on an MBR disk would become, the language box of the settings at a first
// start; the map's disk heads, whole at the left while the map scrolls sideways. Fixture images
// with tables written by sfdisk; the model and the views built over them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include "CBPComboBox.h"
#include "ViewFixture.h"
#include "dialogs/settings/CSettingDlg.h"
#include "shell/diskmap/CDiskPartGroup.h"
#include "shell/diskmap/CDiskPartitionBox.h"
#include "shell/diskmap/CPartitionBox.h"
#include "shell/disklist/CDiskPartSelTree.h"
#include "shell/texts/DiskTexts.h"

namespace {

using viewtest::FixtureDisk;
using viewtest::MiB;

class WindowTexts : public viewtest::ViewFixture {
protected:
    // The type column of every free-space row of disk 0, in disk order.
    QStringList FreeSpaceWords() {
        QStringList words;
        QVector<CDiskPartInfo> disks;
        BuildDiskPartInfoList(disks, Model(), true);
        for (const PartInfo& entry : disks.value(0).partitions)
            if (entry.IsUnallocated() && entry.size >= 8 * MiB) words << GetPartitionFlagsText(entry, false);
        return words;
    }
};

TEST_F(WindowTexts, FreeSpaceOnAnMbrDiskReadsAsWhatAPartitionThereWouldBe) {
    const struct {
        const char* what;
        const char* script;
        QStringList expected;
    } cases[] = {
        {"two primaries, space behind them",
         "label: dos\nstart=2048, size=20480, type=7\nsize=20480, type=7\n",
         {"Primary"}},
        {"four primaries: no slot for the space behind them",
         "label: dos\nstart=2048, size=20480, type=7\nsize=20480, type=7\nsize=20480, type=7\nsize=20480, type=7\n",
         {""}},
        {"space inside the extended partition, and behind it with a slot left",
         "label: dos\nstart=2048, size=20480, type=7\nstart=22528, size=81920, type=5\nstart=24576, size=20480, "
         "type=7\n",
         {"Logical", "Primary"}},
        {"three primaries and the container: the space behind takes nothing",
         "label: dos\nstart=2048, size=20480, type=7\nsize=20480, type=7\nsize=20480, type=7\nstart=63488, "
         "size=40960, type=5\nstart=65536, size=10240, type=7\n",
         {"Logical", ""}},
    };
    for (const auto& c : cases) {
        UseDisks({FixtureDisk{QStringLiteral("mbr.img"), 160 * MiB, QString::fromLatin1(c.script)}});
        EXPECT_EQ(FreeSpaceWords(), c.expected) << c.what;
    }
}

TEST_F(WindowTexts, ADiskWithoutTableSaysItIsNotInitialized) {
    UseDisks({FixtureDisk{QStringLiteral("blank.img"), 64 * MiB},
              FixtureDisk{QStringLiteral("mbr.img"), 64 * MiB, QStringLiteral("label: dos\nstart=2048, type=7\n")},
              FixtureDisk{QStringLiteral("bad.img"), 64 * MiB, QString(), QString(), QString(), 512,
                          viewtest::OverlappingMbr()}});
    CDiskPartSelTree list(false);
    list.SetManager(Model());
    QStringList rows;
    for (int i = 0; i < list.topLevelItemCount(); ++i)
        rows << list.topLevelItem(i)->data(0, Qt::ToolTipRole).toString();
    EXPECT_EQ(rows, QStringList({"<b>Disk 0</b> (64 MB, Not Initialized)", "<b>Disk 1</b> (63 MB, Basic, MBR)",
                                 "<b>Disk 2</b> (64 MB, Basic, MBR, Damaged partition table)"}));
    // Its free space is no primary or logical space: there is no table to put it in.
    EXPECT_EQ(FreeSpaceWords(), QStringList({""}));
}

TEST_F(WindowTexts, TheMapsDiskHeadsStayWholeAtTheLeftWhileTheMapScrollsSideways) {
    // Twelve partitions: their boxes need more room than the map has, so it scrolls sideways.
    QString many = QStringLiteral("label: gpt\n");
    for (int i = 0; i < 12; ++i) many += QStringLiteral("start=%1, size=16384, type=linux\n").arg(2048 + i * 16384);
    UseDisks({FixtureDisk{QStringLiteral("many.img"), 256 * MiB, many},
              FixtureDisk{QStringLiteral("basic.img"), 64 * MiB, QStringLiteral("label: dos\nstart=2048, type=7\n")}});
    CDiskPartGroup map(true);
    map.resize(600, 300);
    map.SetManager(Model());
    map.show();
    QApplication::processEvents();
    QScrollBar* bar = map.GetScrollWindow()->horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the map does not scroll: " << map.GetScrollWindow()->widget()->width() << " in "
                                 << map.GetScrollWindow()->viewport()->width() << ", rows " << map.GetItem(0)->width()
                                 << " min " << map.GetItem(0)->minimumSizeHint().width();
    QWidget* view = map.GetScrollWindow()->viewport();
    for (const int at : {0, bar->maximum() / 2, bar->maximum()}) {
        SCOPED_TRACE(at);
        bar->setValue(at);
        QApplication::processEvents();
        for (int i = 0; i < map.GetItemCount(); ++i) {
            CDiskPartitionBox* row = map.GetItem(i);
            auto* head = row->findChild<QWidget*>(QStringLiteral("disk_head"));
            ASSERT_NE(head, nullptr);
            // At the view's left edge (the row's frame aside), inside the view, over the boxes.
            const QRect place(head->mapTo(view, QPoint(0, 0)), head->size());
            EXPECT_GE(place.left(), 0);
            EXPECT_LE(place.left(), 2);
            EXPECT_TRUE(view->rect().contains(place)) << place.x() << "," << place.width();
            // Its lines whole: none elided, each within its label.
            EXPECT_EQ(row->GetTitleText(), QStringLiteral("Disk %1").arg(i));
            EXPECT_EQ(row->GetKindText(), row->GetFullKindText());
            for (QLabel* label : head->findChildren<QLabel*>())
                EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
                    << label->text().toStdString();
        }
    }
    // The first row's last box is reachable: at the far right it lies in view, beside the head.
    CDiskPartitionBox* row = map.GetItem(0);
    CPartitionBox* last = row->GetPartitionBoxes().last();
    const QRect box(last->mapTo(view, QPoint(0, 0)), last->size());
    const QRect head(row->findChild<QWidget*>(QStringLiteral("disk_head_pin"))->mapTo(view, QPoint(0, 0)),
                     row->findChild<QWidget*>(QStringLiteral("disk_head_pin"))->size());
    EXPECT_TRUE(view->rect().contains(box));
    EXPECT_FALSE(head.intersects(box));
}

TEST_F(WindowTexts, TheSettingsLanguageBoxShowsEnglishBeforeALanguageWasChosen) {
    UseDemoDisks();  // a fresh registry: no language stored yet
    CSettingDlg window(nullptr);
    ASSERT_NE(window.LanguageBox(), nullptr);
    EXPECT_EQ(window.LanguageBox()->currentText(), QStringLiteral("English"));
}

}  // namespace
