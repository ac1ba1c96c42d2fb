// The windows of the catalogue that ask nothing of the disks: the properties windows (what they
// show of disks and partitions, checked against sfdisk's view of the same image) and the
// new-disk guide (which disks it offers, what it queues, and that it reports itself active
// while its window is open).
#include <QComboBox>
#include <QLabel>

#include "EmptyDiskGuide.h"
#include "NewDiskOperController.h"
#include "CatalogueFixture.h"

using namespace catalogue;

class CatalogueWindows : public CatalogueFixture {
protected:
    // Runs the controller on the item and gives the "prop_*" values its window showed.
    std::map<QString, QString> Properties(const char* controller, IManagerItem* item) {
        std::map<QString, QString> shown;
        WidgetKit::SetModalAnswerer([&](QWidget* window, const QString&) {
            for (QLabel* label : window->findChildren<QLabel*>())
                if (label->objectName().startsWith("prop_")) shown[label->objectName().mid(5)] = label->text();
            return 1;
        });
        EXPECT_EQ(AddOperation(controller, item), -8) << "a properties window queues nothing";
        return shown;
    }
};

TEST_F(CatalogueWindows, PropertiesShowWhatTheModelKnows) {
    const QString mbr = MakeMbrDisk("mbr.img");
    const QString gpt = MakeGptDisk("gpt.img");
    UseDisks({mbr, gpt, MakeDamagedDisk("damaged.img"), MakeRawDisk("raw.img")});

    const struct {
        IManagerItem* item;
        const char* controller;
        std::map<QString, QString> expected;
    } cases[] = {
        {Disk(0),
         "32_CDiskPropertiesController",
         {{"style", "MBR"},
          {"signature", "1234ABCD"},
          {"sectors", "262,144"},
          {"sectorSize", "512"},
          {"partitions", "2"},
          {"table", "Intact"}}},
        {Disk(2), "32_CDiskPropertiesController", {{"table", "Damaged: its partitions cannot be read"}}},
        {Disk(3), "32_CDiskPropertiesController", {{"style", "Not initialized"}, {"partitions", "0"}}},
        {Allocated(0)[0],
         "31_CPartitionPropertiesController",
         {{"kind", "Primary"},
          {"first", "2,048"},
          {"last", "83,967"},
          {"type", "0x0C"},
          {"fileSystem", "FAT32"},
          {"label", "PRIMARY"},
          {"letter", "None"}}},
        {Allocated(0)[1],
         "31_CPartitionPropertiesController",
         {{"kind", "Logical"}, {"first", "86,016"}, {"type", "0x83"}, {"label", "LOGICAL"}}},
        {Allocated(1)[0], "31_CPartitionPropertiesController", {{"kind", "GPT partition"}, {"letter", "G:"}}},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.item, nullptr);
        const auto shown = Properties(c.controller, c.item);
        for (const auto& [key, value] : c.expected) {
            ASSERT_TRUE(shown.count(key)) << c.controller << " shows no " << key.toStdString();
            EXPECT_EQ(shown.at(key).toStdString(), value.toStdString()) << c.controller << " " << key.toStdString();
        }
    }
    // The GPT identifiers are the ones sfdisk reads.
    const auto shown = Properties("31_CPartitionPropertiesController", Allocated(1)[0]);
    const QJsonObject part = SfdiskTable(gpt).value("partitions").toArray()[0].toObject();
    EXPECT_EQ(shown.at("guid").toUpper().toStdString(), part.value("uuid").toString().toUpper().toStdString());
    EXPECT_TRUE(shown.at("type").contains(part.value("type").toString().toUpper())) << shown.at("type").toStdString();
    const auto disk = Properties("32_CDiskPropertiesController", Disk(1));
    EXPECT_EQ(disk.at("guid").toUpper().toStdString(), SfdiskTable(gpt).value("id").toString().toUpper().toStdString());
}

// The guide offers the disks without a table, proposes GPT, queues what was chosen for each,
// and is active only while its window is open.
TEST_F(CatalogueWindows, NewDiskGuideInitialisesTheChosenDisks) {
    UseDisks({MakeRawDisk("new1.img"), MakeRawDisk("new2.img"), MakeMbrDisk("used.img")});
    auto* guide = InterfaceCast<INewDiskOperController>(Controller("CNewDiskOperatinController"));
    ASSERT_NE(guide, nullptr);
    EXPECT_FALSE(guide->IsGuideActive());
    QStringList offered;
    bool activeWhileOpen = false;
    WidgetKit::SetModalAnswerer([&](QWidget* window, const QString&) {
        activeWhileOpen = guide->IsGuideActive();
        for (QComboBox* box : window->findChildren<QComboBox*>()) {
            offered << box->objectName() + "=" + box->currentText();
            if (box->objectName() == "newdisk_choice_1") box->setCurrentIndex(box->findData(2));  // MBR
        }
        return 1;
    });
    EXPECT_EQ(AddOperation("CNewDiskOperatinController", nullptr), 0);
    EXPECT_TRUE(activeWhileOpen);
    EXPECT_FALSE(guide->IsGuideActive());
    offered.sort();
    EXPECT_EQ(offered.join(",").toStdString(), "newdisk_choice_0=Initialize to GPT,newdisk_choice_1=Initialize to GPT");
    EXPECT_EQ(Manager()->GetCount(), 2);
    EXPECT_EQ(DiskType(0), int(devmodel::kDiskGpt));
    EXPECT_EQ(DiskType(1), int(devmodel::kDiskMbr));
    EXPECT_EQ(Allocated(2).size(), 2u) << "the disk in use is not offered";

    // Queued, the disks no longer count as new; discarded, they are new again.
    std::vector<IManagerItem*> stillNew;
    CEmptyDiskGuide().HasEmptyDisk(stillNew);
    EXPECT_TRUE(stillNew.empty());
    AddOperation("CDiscardAllChangesController", nullptr);
    CEmptyDiskGuide().HasEmptyDisk(stillNew);
    EXPECT_EQ(stillNew.size(), 2u);

    // Cancelled, the guide queues nothing.
    WidgetKit::SetModalAnswerer([](QWidget*, const QString&) { return 0; });
    EXPECT_EQ(AddOperation("CNewDiskOperatinController", nullptr), -8);
    EXPECT_EQ(Manager()->GetDoneCount(), 0);
}
