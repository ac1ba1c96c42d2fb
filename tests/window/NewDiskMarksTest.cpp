// Disks without a partition table have no signature or GUID to be remembered by: each is known
// by its own key, so that a disk marked as seen (at the first start, or left as it is in the
// new-disk guide) does not hide every other new disk from the notice and the guide.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>

#include <vector>

#include "CBPIniParser.h"
#include "EmptyDiskGuide.h"
#include "HubFunctions.h"
#include "ViewFixture.h"

namespace {

using viewtest::FixtureDisk;
using viewtest::MiB;

class NewDiskMarks : public viewtest::ViewFixture {
protected:
    // The marks live in the program's configuration: the test starts without any and leaves
    // them as it found them.
    void SetUp() override {
        ViewFixture::SetUp();
        CBPIniParser* config = CUIPublic::GetConfigIni();
        ASSERT_NE(config, nullptr);
        for (const QString& key : {kMarked, kPending}) {
            m_saved << config->GetString(key, kGroup);
            config->SetString(key, QString(), kGroup);
        }
    }
    void TearDown() override {
        CBPIniParser* config = CUIPublic::GetConfigIni();
        if (config && m_saved.size() == 2) {
            config->SetString(kMarked, m_saved[0], kGroup);
            config->SetString(kPending, m_saved[1], kGroup);
        }
        ViewFixture::TearDown();
    }

    // The numbers of the disks the notice and the guide count as new.
    static std::vector<int> NewDisks() {
        std::vector<IManagerItem*> disks;
        CEmptyDiskGuide().HasEmptyDisk(disks);
        std::vector<int> numbers;
        for (IManagerItem* disk : disks) numbers.push_back(InterfaceCast<IDiskEntry>(disk)->GetDiskNumber());
        return numbers;
    }

    const QString kGroup = QStringLiteral("QuickPartition");
    const QString kMarked = QStringLiteral("markedDisk");
    const QString kPending = QStringLiteral("pendingMarkedDisk");
    QStringList m_saved;
};

TEST_F(NewDiskMarks, EachDiskWithoutTableIsKnownByItsOwnKey) {
    UseDisks({FixtureDisk{QStringLiteral("a.img"), 64 * MiB}, FixtureDisk{QStringLiteral("b.img"), 64 * MiB},
              FixtureDisk{QStringLiteral("c.img"), 64 * MiB}});
    EXPECT_EQ(NewDisks(), std::vector<int>({0, 1, 2}));
    EXPECT_NE(DiskIdText(Disk(0)), DiskIdText(Disk(1)));

    // Disk 0 seen (as at the first start): the others stay new.
    CUIPublic::MarkDisk(Disk(0), false);
    EXPECT_EQ(NewDisks(), std::vector<int>({1, 2}));

    // The guide: disk 1 left as it is, disk 2 initialised to GPT. Both are seen; discarding the
    // queue makes disk 2 new again (its mark was its new GPT's), disk 1 stays seen.
    guitest::AnswerModals([](QWidget* window, const QString&) {
        auto* leave = window->findChild<QComboBox*>(QStringLiteral("newdisk_choice_1"));
        auto* gpt = window->findChild<QComboBox*>(QStringLiteral("newdisk_choice_2"));
        if (!leave || !gpt) return int(QDialog::Rejected);
        leave->setCurrentIndex(leave->findData(0));
        gpt->setCurrentIndex(gpt->findData(1));
        return int(QDialog::Accepted);
    });
    CUIPublic::AddOperation(QStringLiteral("CNewDiskOperatinController"), nullptr, false, false);
    guitest::RefuseModals();
    ASSERT_EQ(Manager()->GetCount(), 1);
    EXPECT_EQ(NewDisks(), std::vector<int>());
    Manager()->DiscardAllOperations();
    EXPECT_EQ(NewDisks(), std::vector<int>({2}));
}

}  // namespace
