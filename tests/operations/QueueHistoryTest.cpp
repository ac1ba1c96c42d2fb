// Undo, redo and discard by user step, compositions included.
#include "LdmModel.h"
#include "QueueFixture.h"

TEST_F(QueueFixture, UndoRedoOnEmptyListsChangeNothing) {
    EXPECT_TRUE(manager->UndoOperation());
    EXPECT_TRUE(manager->RedoOperation());
    EXPECT_TRUE(manager->DiscardAllOperations());
    EXPECT_EQ(Generation(), 0);
    EXPECT_EQ(module->setCalls, 0);
}

TEST_F(QueueFixture, UndoAndRedoSingleSteps) {
    fake::Operation* a = Queue(kOpCodeLabel, part1);
    fake::Operation* b = Queue(kOpCodeFormat, part2);
    ASSERT_TRUE(a && b);
    manager->UndoOperation();
    EXPECT_EQ(QueueCodes(), std::vector<int>{kOpCodeLabel});
    EXPECT_EQ(Current(), b->GetSourceModel());
    manager->UndoOperation();
    EXPECT_EQ(manager->GetDoneCount(), 0);
    EXPECT_EQ(Current(), a->GetSourceModel());
    EXPECT_EQ(Generation(), 0);

    manager->RedoOperation();
    EXPECT_EQ(Current(), a->GetTargetModel());
    manager->RedoOperation();
    EXPECT_EQ(Current(), b->GetTargetModel());
    EXPECT_EQ(QueueCodes(), (std::vector<int>{kOpCodeLabel, kOpCodeFormat}));
    EXPECT_FALSE(manager->CanRedo());
}

// A (queued as part of a larger step) and B (a user step) are undone and redone as one.
TEST_F(QueueFixture, UndoAndRedoMultiEntryStep) {
    fake::Operation* first = Queue(kOpCodeLabel, part2);
    fake::Operation* a = Queue(kOpCodeFormat, part1, {}, false);
    fake::Operation* b = Queue(kOpCodeDriveLetter, part1, {}, true);
    ASSERT_TRUE(first && a && b);
    manager->UndoOperation();
    EXPECT_EQ(QueueCodes(), std::vector<int>{kOpCodeLabel});
    EXPECT_EQ(manager->GetRedoCount(), 2);
    EXPECT_EQ(Current(), a->GetSourceModel());

    std::vector<IPendingOperation*> parts;
    manager->RedoOperation();
    EXPECT_EQ(QueueCodes(), (std::vector<int>{kOpCodeLabel, kOpCodeFormat, kOpCodeDriveLetter}));
    EXPECT_EQ(Current(), b->GetTargetModel());
    EXPECT_EQ(manager->GetOperations(parts, 2), 1);
    EXPECT_EQ(parts[0], a);
}

// Undo splits a create-then-delete pair: the create is queued again with its model
// current and the delete can be redone, which composes the pair again.
TEST_F(QueueFixture, UndoAndRedoOfComposition) {
    fake::Operation* create = Queue(kOpCodeCreate, part1);
    fake::Operation* del = Queue(kOpCodeDelete, part1);
    ASSERT_TRUE(create && del);
    manager->UndoOperation();
    EXPECT_EQ(QueueCodes(), std::vector<int>{kOpCodeCreate});
    EXPECT_EQ(manager->GetRedoCount(), 1);
    EXPECT_EQ(Current(), create->GetTargetModel());

    manager->RedoOperation();
    EXPECT_EQ(manager->GetDoneCount(), 1);
    EXPECT_EQ(manager->GetCount(), 0);
    EXPECT_EQ(Current(), del->GetTargetModel());

    manager->UndoOperation();
    manager->UndoOperation();
    EXPECT_EQ(manager->GetDoneCount(), 0);
    EXPECT_EQ(Generation(), 0);
}

// A step that ends in a composition is the composition alone: the entry before it stays.
TEST_F(QueueFixture, CompositionIsAStepOfItsOwn) {
    Queue(kOpCodeLabel, part2, {}, false);
    Queue(kOpCodeCreate, part1, {}, false);
    Queue(kOpCodeDelete, part1, {}, true);
    manager->UndoOperation();
    EXPECT_EQ(QueueCodes(), (std::vector<int>{kOpCodeLabel, kOpCodeCreate}));
    EXPECT_EQ(manager->GetRedoCount(), 1);
}

TEST_F(QueueFixture, DiscardRestoresFirstModel) {
    IManager* initial = Current();
    int cleared = 0;
    OperationHostHooks hooks = OperationHost::Hooks();
    hooks.clearPendingMarkedDisks = [&] { ++cleared; };
    OperationHost::SetHooks(hooks);
    Queue(kOpCodeLabel, part1);
    Queue(kOpCodeFormat, part2);
    Queue(kOpCodeDriveLetter, part2);
    manager->UndoOperation();
    manager->DiscardAllOperations();
    EXPECT_EQ(Current(), initial);
    EXPECT_EQ(manager->GetDoneCount(), 0);
    EXPECT_FALSE(manager->CanRedo());
    EXPECT_EQ(cleared, 1);
}

TEST_F(QueueFixture, RemoveOperationDropsOnlyThatEntry) {
    fake::Operation* a = Queue(kOpCodeLabel, part1);
    Queue(kOpCodeFormat, part2);
    IManager* model = Current();
    EXPECT_TRUE(manager->RemoveOperation(a));
    EXPECT_FALSE(manager->RemoveOperation(nullptr));
    EXPECT_EQ(QueueCodes(), std::vector<int>{kOpCodeFormat});
    EXPECT_EQ(Current(), model);
}

// The iterator walks the queue as it was when it was made.
TEST_F(QueueFixture, IteratorOutlivesQueueChanges) {
    Queue(kOpCodeLabel, part1);
    Queue(kOpCodeFormat, part2);
    CMomPtr<IIterator> it(manager->CreateIterator());
    manager->DiscardAllOperations();
    ASSERT_NE(it->Next(), nullptr);
    auto* second = static_cast<IPendingOperation*>(it->Next());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetOperationCode(), kOpCodeFormat);
    EXPECT_EQ(it->Next(), nullptr);
}

namespace {
// A dynamic volume that records what the queue asked of it.
class Volume : public fake::Counted<Volume, ILdmVolume> {
public:
    explicit Volume(std::vector<std::string>* calls) : m_calls(calls) {}
    IObject* GetInterface(const char* name) override {
        return !std::strcmp(name, "1") || !std::strcmp(name, InterfaceNameOf<ILdmVolume>()) ? this : nullptr;
    }
    intptr_t Reserved(intptr_t) override { return 0; }
    const char* GetClassName() override { return "FakeVolume"; }
    int GetRecord(void*) override { return 1; }
    void Update(int, int64_t value) override { m_calls->push_back("update " + std::to_string(value)); }
    void ApplySavedLayout(bool undo) override { m_calls->push_back(undo ? "apply undo" : "apply redo"); }
    int CheckRange(int64_t, int64_t) override { return 0; }
    int PrepareChange(IManager*, int64_t, int64_t) override { return 0; }
    int PrepareSystemChange(IManager*, int64_t, int64_t) override { return 0; }
    void ApplyChange(int64_t) override {}
    int GetState() override { return 1; }

private:
    std::vector<std::string>* m_calls;
};
}  // namespace

// Undo and redo carry their side steps: the quick-partition mark of a disk, and the saved
// layout of a dynamic volume (the second record on undo, the first on redo).
TEST_F(QueueFixture, UndoRedoSideSteps) {
    std::vector<std::string> calls;
    OperationHostHooks hooks = OperationHost::Hooks();
    hooks.updatePendingMarkedDisk = [&](IManagerItem* item, bool undo) {
        calls.push_back(std::string(undo ? "unmark " : "mark ") + static_cast<fake::Item*>(item)->GetDeviceName());
    };
    hooks.openDynamicVolumeRestore = [&](const LdmVolumeRecord& record) -> IObject* {
        calls.push_back("open " + std::to_string(record.volumeNumber));
        auto* volume = new Volume(&calls);
        volume->AddRef();  // the reference the caller takes over
        return volume;
    };
    OperationHost::SetHooks(hooks);

    Queue(kOpCodeQuickPartition, disk, [this](fake::Operation* op) {
        op->className = "CDiskRepartitionPendingOperation";
        op->diskItem = disk;
    });
    Queue(kOpCodeMoveResizeDynamic, part1, [](fake::Operation* op) {
        op->hasRecords = true;
        op->records[0].volumeNumber = 10;
        op->records[1].volumeNumber = 11;
    });
    manager->UndoOperation();
    manager->UndoOperation();
    manager->RedoOperation();
    manager->RedoOperation();
    EXPECT_EQ(calls, (std::vector<std::string>{"open 11", "apply undo", "unmark \\\\.\\PHYSICALDRIVE1",
                                               "mark \\\\.\\PHYSICALDRIVE1", "open 10", "apply redo"}));
}
