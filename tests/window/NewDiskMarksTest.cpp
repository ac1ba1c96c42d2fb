// Disks without a partition table have no signature or GUID to be remembered by: each is known
// by its image file, so that a disk marked as seen in the new-disk guide hides no other new disk
// from the notice and the guide, not even another image of its size put at its number. A disk is
// marked once the guide has shown it, whatever the answer; a mark an earlier version wrote (the
// disk's number and size) stands for the image found there, and then for that image only.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>

#include <stdio.h>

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

    // Puts another file of the same size in the image's place (made beside it and renamed over it,
    // so it is another file whatever inodes the file system hands out) and reads the disks again.
    void ReplaceImage(const QString& name, qint64 bytes) {
        const QString image = Path(QStringLiteral("disks/") + name);
        QFile other(image + QStringLiteral(".new"));
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        ASSERT_TRUE(other.resize(bytes));
        other.close();
        ASSERT_EQ(::rename((image + QStringLiteral(".new")).toUtf8().constData(), image.toUtf8().constData()), 0);
        Rebuild();
    }
    QString Marked() const { return CUIPublic::GetConfigIni()->GetString(kMarked, kGroup); }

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

    // Disk 0 seen: the others stay new.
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

// The guide shows a never-initialised disk and marks it, also when it is closed without an
// answer; another image of that size put at that number is new.
TEST_F(NewDiskMarks, ADiskIsMarkedWhenTheGuideShowedItAndByItsImage) {
    UseDisks({FixtureDisk{QStringLiteral("a.img"), 64 * MiB}});
    ASSERT_EQ(NewDisks(), std::vector<int>({0}));
    EXPECT_TRUE(Marked().isEmpty());
    QString shown;
    guitest::AnswerModals([&](QWidget* window, const QString&) {
        if (window->findChild<QComboBox*>(QStringLiteral("newdisk_choice_0"))) shown = QStringLiteral("disk 0");
        return int(QDialog::Rejected);
    });
    CUIPublic::AddOperation(QStringLiteral("CNewDiskOperatinController"), nullptr, false, false);
    guitest::RefuseModals();
    EXPECT_EQ(shown, QStringLiteral("disk 0")) << "the guide offers the disk";
    EXPECT_EQ(Manager()->GetCount(), 0);
    EXPECT_EQ(NewDisks(), std::vector<int>());
    EXPECT_EQ(Marked().toStdString(), DiskIdText(Disk(0)));
    EXPECT_EQ(Marked().indexOf(QStringLiteral("disk0")), -1) << "not by its number and size";

    ReplaceImage(QStringLiteral("a.img"), 64 * MiB);
    EXPECT_EQ(NewDisks(), std::vector<int>({0}));
}

// A mark of the earlier form ("disk<number>-<sectors>") is honoured for the image there when it
// is first read, and is rewritten to name that image: another image of that size at that number
// later is new.
TEST_F(NewDiskMarks, AnOldMarkStandsForTheImageFoundThereFirst) {
    UseDisks({FixtureDisk{QStringLiteral("a.img"), 64 * MiB}, FixtureDisk{QStringLiteral("b.img"), 64 * MiB}});
    const QString old = QStringLiteral("disk0-%1").arg(64 * MiB / 512, 0, 16);
    CUIPublic::GetConfigIni()->SetString(kMarked, QStringLiteral("abcd1234|") + old, kGroup);
    EXPECT_EQ(NewDisks(), std::vector<int>({1}));
    EXPECT_EQ(Marked().toStdString(), "abcd1234|" + DiskIdText(Disk(0)));

    ReplaceImage(QStringLiteral("a.img"), 64 * MiB);
    EXPECT_EQ(NewDisks(), std::vector<int>({0, 1}));
}

}  // namespace
