// Queueing: the merge and composition table, the refusals and the redo list.
#include "CPendingOperationComposition.h"
#include "QueueFixture.h"

namespace {
enum class Outcome { Merge, Compose, None };

struct MergeCase {
    int last;
    int next;
    Outcome outcome;
    // Decides the result for the same codes: 4106 then 4102 composes when this is true and stays
    // two entries when it is false.
    bool copyClass = false;  // the last operation is a partition copy
};

// Names the failing pair in the test output. It stands in the namespace of MergeCase so that
// argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& os, const MergeCase& c) {
    return os << c.last << "->" << c.next << (c.copyClass ? " (copy)" : "");
}

class MergeTable : public QueueFixture, public ::testing::WithParamInterface<MergeCase> {};
}  // namespace

// Each pair of codes either asks the last operation to merge (and the merged operation
// replaces both), composes the two into one entry of code 4351, or queues both.
TEST_P(MergeTable, PairGivesExpectedQueue) {
    const MergeCase c = GetParam();
    fake::Operation* merged = nullptr;
    fake::Operation* first = Queue(c.last, part1, [&](fake::Operation* op) {
        // Runs while the second operation is being queued. `op` is captured by value because the
        // tune function's parameter is gone by then; `merged` and `c` are locals that are still
        // alive.
        op->mergeWith = [&, op](IPendingOperation* last, IPendingOperation* next) -> IPendingOperation* {
            EXPECT_EQ(last, op);
            // Spans both changes, from the model before the first operation to the model after the
            // second.
            merged = new fake::Operation(c.last, op->GetSourceModel(), next->GetTargetModel(), part1);
            merged->name = "merged";
            return merged;
        };
        if (c.copyClass) {
            op->className = "CCopyPartitionPendingOperation";
            // The copy's result is part1, the item the second operation aims at; composing depends
            // on that match.
            op->destinationPartition = part1;
        }
    });
    ASSERT_NE(first, nullptr);
    // A merge takes the first operation off the queue, and its merge counter is read below.
    CMomPtr<IPendingOperation> keepFirst(static_cast<IPendingOperation*>(first));
    fake::Operation* second = Queue(c.next, part1);
    // Not held like the first, so after a merge it is only tested for null; its model is read only
    // in the Compose case.
    ASSERT_NE(second, nullptr);

    switch (c.outcome) {
    case Outcome::Merge:
        EXPECT_EQ(first->mergeCalls, 1);
        EXPECT_EQ(manager->GetDoneCount(), 1);
        ASSERT_NE(merged, nullptr);
        // The code alone would also fit the first operation; the current model below shows that
        // the merged one took its place.
        EXPECT_EQ(QueueCodes(), std::vector<int>{c.last});
        EXPECT_EQ(Current(), merged->GetTargetModel());
        break;
    case Outcome::Compose:
        EXPECT_EQ(first->mergeCalls, 0);
        EXPECT_EQ(manager->GetDoneCount(), 1);
        // GetDoneCount includes the composed entry, while GetCount and the iterator pass over it:
        // 1 entry, count 0, no codes.
        EXPECT_EQ(manager->GetCount(), 0);
        EXPECT_TRUE(QueueCodes().empty());
        EXPECT_EQ(Current(), second->GetTargetModel());
        break;
    case Outcome::None:
        EXPECT_EQ(first->mergeCalls, 0);
        EXPECT_EQ(manager->GetDoneCount(), 2);
        EXPECT_EQ(QueueCodes(), (std::vector<int>{c.last, c.next}));
        break;
    }
}

// Order matters: 4097 then 4098 merges, 4098 then 4097 does not. Equal codes do not merge as a
// rule either: 4103 twice gives one entry, 4104 twice stays two.
INSTANTIATE_TEST_SUITE_P(
    CodePairs, MergeTable,
    ::testing::Values(MergeCase{4097, 4098, Outcome::Merge}, MergeCase{4097, 4100, Outcome::Merge},
                      MergeCase{4097, 4103, Outcome::Merge}, MergeCase{4097, 4102, Outcome::Compose},
                      MergeCase{4097, 4135, Outcome::Compose}, MergeCase{4098, 4098, Outcome::Merge},
                      MergeCase{4098, 4103, Outcome::Merge}, MergeCase{4103, 4103, Outcome::Merge},
                      MergeCase{4100, 4100, Outcome::Merge}, MergeCase{4124, 4124, Outcome::Merge},
                      MergeCase{4128, 4100, Outcome::Merge}, MergeCase{4107, 4100, Outcome::Merge},
                      MergeCase{4107, 4102, Outcome::Merge}, MergeCase{4107, 4103, Outcome::Merge},
                      MergeCase{4107, 4135, Outcome::Merge}, MergeCase{4106, 4100, Outcome::Merge},
                      MergeCase{4106, 4102, Outcome::Compose, true}, MergeCase{4112, 4135, Outcome::Compose, true},
                      MergeCase{4106, 4102, Outcome::None, false}, MergeCase{4098, 4097, Outcome::None},
                      MergeCase{4102, 4097, Outcome::None}, MergeCase{4100, 4098, Outcome::None},
                      MergeCase{4103, 4098, Outcome::None}, MergeCase{4104, 4104, Outcome::None},
                      MergeCase{4129, 4102, Outcome::None}));

// A merge the last operation declines leaves both queued.
TEST_F(QueueFixture, DeclinedMergeKeepsBothEntries) {
    fake::Operation* create = Queue(kOpCodeCreate, part1);
    fake::Operation* format = Queue(kOpCodeFormat, part1);
    ASSERT_TRUE(create && format);
    // The create has no merge function, so it is asked once and declines; without this count the
    // test could not tell a refusal from a pair that was never tried.
    EXPECT_EQ(create->mergeCalls, 1);
    EXPECT_EQ(QueueCodes(), (std::vector<int>{kOpCodeCreate, kOpCodeFormat}));
}

// Create then delete of the same partition: one 4351 entry, the count falls back, the
// pair reports the create's source model and the delete's target model.
TEST_F(QueueFixture, CreateThenDeleteComposesToNullEntry) {
    Queue(kOpCodeLabel, part2);
    const int before = manager->GetCount();
    // Taken before the create is queued, because queueing makes another model current.
    IManager* beforeCreate = Current();
    fake::Operation* create = Queue(kOpCodeCreate, part1);
    fake::Operation* del = Queue(kOpCodeDelete, part1);
    ASSERT_TRUE(create && del);
    // Traced: the label makes the count 1, the create would make it 2, and composing brings it
    // back to 1. GetDoneCount is 2, the label and the pair.
    EXPECT_EQ(manager->GetCount(), before);
    EXPECT_EQ(manager->GetDoneCount(), 2);

    std::vector<IPendingOperation*> all;
    manager->GetOperations(all, 0);
    // Filter 0 finds the label alone; so does filter 1 below, although the delete was queued as a
    // user step.
    ASSERT_EQ(all.size(), 1u);
    std::vector<IPendingOperation*> userSteps;
    manager->GetOperations(userSteps, 1);
    EXPECT_EQ(userSteps.size(), 1u) << "the pair counts for no filter";

    CMomPtr<IIterator> it(manager->CreateIterator());
    // The iterator agrees with filter 0: the label first, then the end, with the pair skipped.
    EXPECT_EQ(it->Next(), all[0]);
    EXPECT_EQ(it->Next(), nullptr);
    EXPECT_EQ(create->GetSourceModel(), beforeCreate);
}

TEST_F(QueueFixture, CompositionReportsNullOperationAndPartsModels) {
    fake::Operation* create = Queue(kOpCodeCreate, part1);
    fake::Operation* del = Queue(kOpCodeDelete, part1);
    ASSERT_TRUE(create && del);
    CMomPtr<IIterator> none(manager->CreateIterator());
    EXPECT_EQ(none->Next(), nullptr) << "an all-4351 queue iterates as empty";

    // A second pair made by hand from the operations already in the queue, since neither the
    // iterator nor the filters give out the queued one.
    CMomPtr<IPendingOperation> pair(CreatePendingOperationComposition(create, del));
    EXPECT_EQ(pair->GetOperationCode(), kOpCodeNull);
    EXPECT_STREQ(pair->GetName(), "Null Pending Operation!");
    EXPECT_TRUE(pair->IsComposition());
    EXPECT_EQ(pair->GetSourceModel(), create->GetSourceModel());
    EXPECT_EQ(pair->GetTargetModel(), del->GetTargetModel());
    // Takes a null callback and context, and returns 0 as a successful operation would.
    EXPECT_EQ(pair->Execute(nullptr, nullptr), 0);
    EXPECT_EQ(Current(), del->GetTargetModel());
}

// The composition needs the delete to aim at what the create made, and allows the
// delete to refuse it.
TEST_F(QueueFixture, CompositionNeedsSameItemAndPermission) {
    // Different targets, so two entries. The next two share a target, but the delete forbids the
    // pairing, so both stay and the count reaches 4.
    Queue(kOpCodeCreate, part1);
    Queue(kOpCodeDelete, part2);
    EXPECT_EQ(manager->GetCount(), 2);
    Queue(kOpCodeCreate, elsewhere);
    Queue(kOpCodeDelete, elsewhere, [](fake::Operation* op) { op->forbidsComposition = true; });
    EXPECT_EQ(manager->GetCount(), 4);
}

TEST_F(QueueFixture, QueueingEmptiesRedoListEvenWhenMerging) {
    Queue(kOpCodeLabel, part1, [&](fake::Operation* op) {
        // Called when the second label arrives, and builds one label that covers both changes.
        op->mergeWith = [this](IPendingOperation* last, IPendingOperation* next) -> IPendingOperation* {
            return new fake::Operation(kOpCodeLabel, last->GetSourceModel(), next->GetTargetModel(), part1);
        };
    });
    Queue(kOpCodeMoveResize, part2);
    // Puts the move on the redo list and makes the first label the last entry again, so the next
    // label finds it to merge with.
    manager->UndoOperation();
    ASSERT_TRUE(manager->CanRedo());
    Queue(kOpCodeLabel, part1);  // merges with the label left on the queue
    EXPECT_FALSE(manager->CanRedo());
    // Still one entry after the merge, yet the redo list is gone: the move could no longer be
    // redone onto the model it was made from.
    EXPECT_EQ(manager->GetDoneCount(), 1);
}

// Refusals show their message and leave the model, the queue and the redo list alone.
TEST_F(QueueFixture, RefusalsLeaveEverythingAsItWas) {
    // The queued operation that needs the Native environment, on which the first refusal below
    // depends.
    Queue(kOpCodeLabel, part1, [](fake::Operation* op) { op->native = true; });
    Queue(kOpCodeFormat, part2);
    // Leaves the format on the redo list; without it the later CanRedo check would have nothing to
    // protect.
    manager->UndoOperation();
    IManager* model = Current();
    const int done = manager->GetDoneCount();
    // Comparing the number of sets also catches a model that was switched and then put back, which
    // comparing the current model alone would miss.
    const int calls = module->setCalls;

    // 5: the new operation cannot run in the Native environment, the queue needs it.
    otherDisk->hostsVirtual = true;
    // The disk flag is raised for this call only and lowered right after, so each refusal has one
    // cause.
    EXPECT_EQ(Queue(kOpCodeFormat, elsewhere), nullptr);
    otherDisk->hostsVirtual = false;
    // 3: a Native-mode operation inside the preinstallation environment.
    winPE = true;
    fake::Kind* native = MakeKind(kOpCodeMoveResize, part2);
    native->requiresNative = true;
    EXPECT_EQ(manager->AddPendingOperation(native, true), -1);
    winPE = false;
    // 4: a Native-mode kind whose operation cannot run there.
    otherDisk->hostsVirtual = true;
    fake::Kind* occupied = MakeKind(kOpCodeFormat, elsewhere);
    occupied->requiresNative = true;
    EXPECT_EQ(manager->AddPendingOperation(occupied, true), -1);
    otherDisk->hostsVirtual = false;

    // One message for each refusal, in the order of the calls, so index 0 belongs to case 5, index
    // 1 to case 3 and index 2 to case 4.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_NE(messages[0].find("current operation cannot be executed in Native"), std::string::npos);
    EXPECT_NE(messages[1].find("cannot be executed in WinPE"), std::string::npos);
    EXPECT_NE(messages[2].find("is occupied"), std::string::npos);
    EXPECT_EQ(Current(), model);
    EXPECT_EQ(manager->GetDoneCount(), done);
    EXPECT_TRUE(manager->CanRedo());
    EXPECT_EQ(module->setCalls, calls);
}

TEST_F(QueueFixture, RefusalsForQueuedVirtualDiskAndOnlineOnlyOperations) {
    // 1: a queued operation on a virtual disk blocks a Native-mode operation.
    otherDisk->isVirtual = true;
    // Accepted, because the new operation does not ask for Native mode; only the entry it leaves
    // in the queue causes the refusal.
    Queue(kOpCodeLabel, elsewhere);
    fake::Kind* native = MakeKind(kOpCodeMoveResize, part1);
    native->requiresNative = true;
    EXPECT_EQ(manager->AddPendingOperation(native, true), -1);
    otherDisk->isVirtual = false;
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("on virtual disk"), std::string::npos);

    // 2: a queued operation that cannot run in the Native environment.
    manager->DiscardAllOperations();
    // The tune function changes the file system on the target item itself, which is the fixture's
    // partition, so the last line of the test puts it back.
    Queue(kOpCodeDriveLetter, part2,
          [](fake::Operation* op) { static_cast<fake::Item*>(op->targetItem)->fileSystem = devmodel::kFsReFS; });
    // The same kind is offered again after its first refusal; messages pile up, so this one is at
    // index 1.
    EXPECT_EQ(manager->AddPendingOperation(native, true), -1);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[1].find("previous operation cannot be executed in Native"), std::string::npos);
    part2->fileSystem = devmodel::kFsNtfs;
}

TEST_F(QueueFixture, NothingQueuedWithoutModelOrOperation) {
    // With no current model the request is refused without a message; the count of 1 checked
    // further down belongs to the empty kind.
    module->SetDeviceManager(nullptr);
    EXPECT_EQ(Queue(kOpCodeCreate, part1), nullptr);
    // Generation 7 serves as a mark: finding it at the end shows that no failed attempt replaced
    // this model.
    module->SetDeviceManager(new fake::Model(7));
    fake::Kind* empty = MakeKind(kOpCodeCreate, part1);
    empty->failCreate = true;
    EXPECT_EQ(manager->AddPendingOperation(empty, true), -1);
    // A kind that makes nothing is refused in words, not silently.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Nothing was queued"), std::string::npos);
    // A failed copy of the model also refuses the operation, again with no message. The flag is
    // static, so it is lowered right after the call.
    fake::Model::s_failClone = true;
    EXPECT_EQ(Queue(kOpCodeCreate, part1), nullptr);
    fake::Model::s_failClone = false;
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(manager->GetDoneCount(), 0);
    EXPECT_EQ(Generation(), 7);
}
