// Which items each catalogue controller is offered for: one table per controller over the same
// disks (an MBR disk with a primary, a logical partition and free space, a system disk, a disk
// whose table is damaged, one without a table, a GPT disk).
#include "CatalogueFixture.h"

using namespace catalogue;

namespace {
enum ItemKind {
    kMbrDisk,
    kPrimary,
    kLogical,
    kFreeSpace,
    kSystemPartition,
    kSystemDisk,
    kDamagedDisk,
    kRawDisk,
    kGptDisk,
    kGptPartition,
    kItemKinds
};
const char* const kItemNames[kItemKinds] = {"MBR disk",    "primary", "logical",  "free space", "system part",
                                            "system disk", "damaged", "raw disk", "GPT disk",   "GPT partition"};
}  // namespace

class Applicability : public CatalogueFixture {
protected:
    void SetUp() override {
        CatalogueFixture::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        UseDisks({MakeMbrDisk("mbr.img"), MakeSystemDisk("system.img"), MakeDamagedDisk("damaged.img"),
                  MakeRawDisk("raw.img"), MakeGptDisk("gpt.img")});
        QVector<CDiskPartInfo> list;
        BuildDiskPartInfoList(list, Current(), true);
        ASSERT_EQ(list.size(), 5);
        m_items[kMbrDisk] = Disk(0);
        for (const PartInfo& part : list[0].partitions) {
            if (part.IsUnallocated()) m_items[kFreeSpace] = part.item;  // the last: behind the container
            if (!part.IsUnallocated() && part.primary) m_items[kPrimary] = part.item;
            if (!part.IsUnallocated() && !part.primary) m_items[kLogical] = part.item;
        }
        m_items[kSystemPartition] = Allocated(1).at(0);
        m_items[kSystemDisk] = Disk(1);
        m_items[kDamagedDisk] = Disk(2);
        m_items[kRawDisk] = Disk(3);
        m_items[kGptDisk] = Disk(4);
        m_items[kGptPartition] = Allocated(4).at(0);
        for (int i = 0; i < kItemKinds; ++i) ASSERT_NE(m_items[i], nullptr) << kItemNames[i];
        ASSERT_TRUE(IsBootOrSystemPartition(m_items[kSystemPartition]));
        ASSERT_EQ(DiskType(3), 0) << "the raw disk has no table";
    }

    static bool IsBootOrSystemPartition(IManagerItem* item) {
        auto* boot = InterfaceCast<IPartitionBootInfo>(item);
        return boot && (boot->IsBoot() || boot->IsSystem());
    }

    // Expects the controller's answer for every item kind: a string of one letter per kind in
    // the order of ItemKind, 'y' offered, '.' not.
    void Expect(const char* controller, const char* answers) {
        IOperationController* c = Controller(controller);
        ASSERT_NE(c, nullptr) << controller;
        for (int i = 0; i < kItemKinds; ++i)
            EXPECT_EQ(c->IsApplicable(m_items[i]), answers[i] == 'y') << controller << " for the " << kItemNames[i];
    }

    IManagerItem* m_items[kItemKinds] = {};
};

TEST_F(Applicability, EachControllerIsOfferedWhereItsOperationCanRun) {
    // clang-format off
    // One letter per item kind, in order: MBR disk, primary, logical, free space, system partition,
    // system disk, damaged disk, raw disk, GPT disk, GPT partition.
    Expect("19_CInitToGPTController",              "y.....yyy.");
    Expect("18_CInitToMBRController",              "y.....yyy.");
    Expect("06_CDelAllPartitionController",        "y.......y.");
    Expect("23_CRebuildMBRController",             "y....y....");
    Expect("14_ConvertPrimary2LogicalController",  ".y........");
    Expect("13_ConvertLogical2PrimaryController",  "..y.......");
    Expect("25_CCheckPartitionController",         ".y..y....y");
    Expect("30_CExplorePartitionController",       ".yy.y....y");
    Expect("27_CDiskSurfaceTestController",        "y....yyyy.");
    Expect("26_CPartSurfaceTestController",        ".yy.y....y");
    Expect("32_CDiskPropertiesController",         "y....yyyy.");
    Expect("31_CPartitionPropertiesController",    ".yy.y....y");
    // clang-format on
}

// An empty table of the same style needs no initialising; the other style still does.
class EmptyDisk : public CatalogueFixture {};

TEST_F(EmptyDisk, IsNotInitialisedToItsOwnStyleAgain) {
    const QString empty = MakeImage("emptygpt.img", 32, "label: gpt\n");
    UseDisks({empty});
    EXPECT_FALSE(Controller("19_CInitToGPTController")->IsApplicable(Disk(0)));
    EXPECT_TRUE(Controller("18_CInitToMBRController")->IsApplicable(Disk(0)));
    EXPECT_FALSE(Controller("06_CDelAllPartitionController")->IsApplicable(Disk(0)));
}
