// Random plans of partitions added and removed keep the model's list in order, free of
// overlaps and inside the disk; the table written from the plan reads back as planned.
#include <gtest/gtest.h>

#include <random>

#include "Fixture.h"

using namespace dmtest;

namespace {

// Walks the list once, with end as the first sector after the previous item. After an item at 2048
// with 1000 sectors the next may start at 3048 or later, so touching items and gaps both pass.
void ExpectOrderedAndInside(IManagerItem* disk) {
    auto* entry = As<IDiskEntry>(disk);
    int64_t end = 0;
    for (IManagerItem* item : Partitions(disk)) {
        auto* p = As<IPartitionEntry>(item);
        ASSERT_GE(p->GetStartSector(), end) << "items overlap or are out of order";
        ASSERT_GT(p->GetSectorCount(), 0);
        end = p->GetStartSector() + p->GetSectorCount();
        ASSERT_LE(end, entry->GetTotalSectors());
        EXPECT_EQ(item->GetParent(), disk);
    }
}

class PlanTest : public ::testing::TestWithParam<int> {};

TEST_P(PlanTest, RandomPlansStayConsistentAndReadBack) {
    const int source = GetParam();  // 0 MBR, 1 GPT of the standard disks
    TempDir dir;
    const std::string image = dir.File("plan.img");
    // The test writes a new table, so it works on a copy and leaves the shared standard image
    // alone.
    ASSERT_EQ(RunTool({"cp", "--sparse=always", Standard().disks[source].image, image}), 0);
    UseDiskTable(dir.Path(), {{image, 512, ""}});
    IDeviceManagerModule* module = DeviceManagerModule();
    IManager* model = module->CreateDeviceManager(0);
    CMomPtr<IManager> plan(model->Clone());
    IManagerItem* disk = Disks(plan.Get())[0];
    auto* partitions = As<IPartitionManager>(disk);

    // The fixed seed makes each run repeat the same plan, so a failure can be reproduced.
    std::mt19937 random(1234 + source);
    int added = 0, removed = 0;
    for (int step = 0; step < 300; ++step) {
        std::vector<IManagerItem*> items = Partitions(disk);
        IManagerItem* pick = items[random() % items.size()];
        auto* p = As<IPartitionEntry>(pick);
        // A free stretch always gets an attempt to add; a partition is removed about one time in
        // three and otherwise left alone for this step.
        if (p->GetPartitionType() != 0 && random() % 3 == 0) {
            removed += partitions->RemovePartition(pick) ? 1 : 0;
        } else if (p->GetPartitionType() == 0) {
            // Somewhere inside the free stretch, sometimes touching its ends.
            const int64_t first = p->GetStartSector(), count = p->GetSectorCount();
            // Both divisors stay above zero, even for a single sector. With first 2048 and count
            // 1000, the start is at most 2548, which leaves 500 sectors for the length.
            const int64_t start = first + (random() % 2 ? 0 : int64_t(random() % uint64_t(count / 2 + 1)));
            const int64_t length = 1 + int64_t(random() % uint64_t(first + count - start));
            DevicePartitionDescription d{};
            d.fileSystem = devmodel::kFsNtfs;
            d.startSector = start;
            d.endSector = start + length - 1;
            // A stretch inside the extended container can take only logical partitions; elsewhere
            // about one in four is asked for as logical.
            d.primary = p->IsPrimary() && random() % 4 != 0;
            // A refused request is not an error. The totals checked after the loop make sure that
            // enough of them succeeded.
            added += partitions->AddPartition(&d, 0) ? 1 : 0;
        }
        partitions->Refresh();
        ExpectOrderedAndInside(disk);
        // An ASSERT in the helper returns only from the helper, so the loop has to stop itself.
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(added, 5);
    EXPECT_GT(removed, 5);

    ASSERT_TRUE(As<IPartitionTableChainWriter>(disk)->WritePartitionTableChain());
    PeerTable peer;
    ASSERT_TRUE(SfdiskJson(image, 512, &peer));
    std::vector<PeerPartition> written;
    // The containers are left out, as the plan lists only the partitions inside them.
    for (const PeerPartition& p : peer.partitions)
        if (p.type != "5" && p.type != "F") written.push_back(p);
    std::vector<IManagerItem*> planned = Allocated(disk);
    ASSERT_EQ(written.size(), planned.size());
    for (size_t i = 0; i < planned.size(); ++i) {
        EXPECT_EQ(written[i].start, As<IPartitionEntry>(planned[i])->GetStartSector());
        EXPECT_EQ(written[i].size, As<IPartitionEntry>(planned[i])->GetSectorCount());
    }
    // And a fresh model agrees with the plan.
    IManager* rebuilt = module->OnlyCreateDeviceManager(0);
    IManagerItem* again = Disks(rebuilt)[0];
    EXPECT_FALSE(As<IDiskEntry>(again)->IsUnsupported());
    ASSERT_EQ(Allocated(again).size(), planned.size());
    // Looks up each planned item, given with its own model, in the rebuilt one; null would mean it
    // has no counterpart there.
    for (IManagerItem* item : planned) EXPECT_NE(rebuilt->FindItem(plan.Get(), item), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Styles, PlanTest, ::testing::Values(0, 1));

}  // namespace
