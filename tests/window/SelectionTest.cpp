// The selection stays where the user acted: on the partition a Create made, on the free space a
// Delete left, queued and after the apply, in the list (its current row, in view) and in the map
// (its box), though the window is handed a new model each time, as the main window does.
#include <gtest/gtest.h>

#include <QDialog>
#include <QTest>

#include "DeviceItems.h"
#include "ViewFixture.h"
#include "ViewProbe.h"
#include "shell/diskmap/CDiskPartGroup.h"
#include "shell/diskmap/CDiskPartitionBox.h"
#include "shell/diskmap/CPartitionBox.h"
#include "shell/diskpanel/CDiskOperationFrame.h"
#include "shell/diskpanel/CMainDiskPanel.h"
#include "shell/disklist/CDiskPartSelTree.h"

namespace {

using viewtest::FixtureDisk;
using viewtest::MiB;

constexpr int64_t kFreeStart = 34816;  // the first sector behind the partition of disk 2

class Selection : public viewtest::ViewFixture {
protected:
    // What is selected, as "disk N, sector S, free|partition".
    static QString Selected() {
        IManagerItem* item = Model()->GetSelectedItem();
        auto* entry = item ? InterfaceCast<IPartitionEntry>(item) : nullptr;
        if (!entry) return item ? QStringLiteral("a disk") : QStringLiteral("nothing");
        return QStringLiteral("disk %1, sector %2, %3")
            .arg(InterfaceCast<IDiskEntry>(item->GetParent())->GetDiskNumber())
            .arg(entry->GetStartSector())
            .arg(entry->GetPartitionType() == devmodel::kTypeUnallocated ? "free" : "partition");
    }
    // Runs a controller on the selection, its dialog accepted as it comes, then hands the
    // window the model that is current afterwards.
    void Run(const char* controller) {
        guitest::AnswerModals([](QWidget*, const QString&) { return int(QDialog::Accepted); });
        CUIPublic::AddOperation(QString::fromLatin1(controller), nullptr, false, false);
        guitest::RefuseModals();
        m_frame.SetManager(Model());
        QApplication::processEvents();
    }
    // The list's current row and the map's selected box show the selection, and the row is in view.
    void ExpectViewsShowTheSelection(const char* step) {
        IManagerItem* item = Model()->GetSelectedItem();
        CDiskPartSelTree* list = m_frame.GetDiskPanel()->GetDiskList();
        QTreeWidgetItem* row = viewtest::RowOf(list, item);
        ASSERT_NE(row, nullptr) << step;
        EXPECT_EQ(list->currentItem(), row) << step;
        EXPECT_TRUE(list->viewport()->rect().intersects(list->visualItemRect(row)))
            << step << ": the row is out of view";
        CPartitionBox* box = m_frame.GetDiskPanel()->GetDiskMap()->FindPartitionBox(item);
        ASSERT_NE(box, nullptr) << step;
        EXPECT_TRUE(box->IsSelected()) << step;
    }

    CDiskOperationFrame m_frame;
};

TEST_F(Selection, StaysOnTheItemActedOnOrItsSuccessorAcrossQueueAndApply) {
    const QString partitioned = QStringLiteral("label: gpt\nstart=2048, size=32768, type=linux\n");
    UseDisks({FixtureDisk{QStringLiteral("a.img"), 64 * MiB, partitioned},
              FixtureDisk{QStringLiteral("b.img"), 64 * MiB, partitioned},
              FixtureDisk{QStringLiteral("c.img"), 64 * MiB, partitioned}});
    m_frame.resize(1000, 420);  // small: the list scrolls to show the last disk
    m_frame.SetManager(Model());
    m_frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_frame));

    QTest::mouseClick(m_frame.GetDiskPanel()->GetDiskMap()->GetItem(2)->GetPartitionBoxes().last(), Qt::LeftButton);
    ASSERT_EQ(Selected(), QStringLiteral("disk 2, sector %1, free").arg(kFreeStart));

    Run("07_CCreateController");
    ASSERT_EQ(Manager()->GetCount(), 1);
    EXPECT_EQ(Selected(), QStringLiteral("disk 2, sector %1, partition").arg(kFreeStart)) << "queued create";
    ExpectViewsShowTheSelection("queued create");
    Run("CApplyChangesController");
    ASSERT_EQ(PanelHost::LastApplyReport().result, 0) << PanelHost::LastApplyReport().reason.toStdString();
    EXPECT_EQ(Selected(), QStringLiteral("disk 2, sector %1, partition").arg(kFreeStart)) << "applied create";
    ExpectViewsShowTheSelection("applied create");

    Run("05_CDeletePartitionController");
    ASSERT_EQ(Manager()->GetCount(), 1);
    EXPECT_EQ(Selected(), QStringLiteral("disk 2, sector %1, free").arg(kFreeStart)) << "queued delete";
    ExpectViewsShowTheSelection("queued delete");
    Run("CApplyChangesController");
    ASSERT_EQ(PanelHost::LastApplyReport().result, 0) << PanelHost::LastApplyReport().reason.toStdString();
    EXPECT_EQ(Selected(), QStringLiteral("disk 2, sector %1, free").arg(kFreeStart)) << "applied delete";
    ExpectViewsShowTheSelection("applied delete");
}

}  // namespace
