// Adding an operation through its controller: every result (0, -1, -2, -8), the log
// lines, the clone controller's flag, the animation hook; the registry walks behind the
// operation panel and the menus; the menu-entry records.
#include <map>
#include <vector>

#include "DeviceItems.h"
#include "DeviceModel.h"
#include "HubTestTree.h"
#include "Module.h"
#include "OperationController.h"
#include "PendingOperation.h"

namespace {

// A test object on the stack or owned by the test: counting does nothing.
template <class T>
struct Stack final : T {
    using T::T;
    // Finishes each fake by filling in the calls it leaves open. The lookup runs over T's own
    // Interfaces list, so an interface missing from that list can't be found by name.
    IObject* GetInterface(const char* name) override { return MomQueryInterface<T>(this, name); }
    // The count stays at 1 whatever is added or released, so counted pointers in the hub can't
    // delete an object that a test holds as a member or a local.
    uint32_t AddRefImpl() override { return 1; }
    uint32_t ReleaseImpl() override { return 1; }
    intptr_t Reserved(intptr_t) override { return 0; }
    const char* GetClassName() override { return "Stack"; }
};

// Unlike the other fakes this one is created on the heap through CMomObject, since DoUI hands out
// a new operation each time. FakeManager doesn't call CreatePendingOperation, so null is enough
// there.
struct FakeOperation : IOperation {
    using Interfaces = MomInterfaces<IOperation>;
    IPendingOperation* CreatePendingOperation(IManager*, IManager*) override { return nullptr; }
    bool RequiresNativeMode() override { return false; }
};

// A controller whose dialog yields an operation, or nothing when it is cancelled.
struct FakeController : IOperationController {
    using Interfaces = MomInterfaces<IOperationController>;
    FakeController(std::string n, bool applicable, bool cancels)
        : name(std::move(n)), applies(applicable), cancel(cancels) {}
    const char* GetName() override { return name.c_str(); }
    bool IsApplicable(IManagerItem*) override { return applies; }
    // A cancelled dialog is a null result, which AddOperation turns into -8. Otherwise every call
    // makes a fresh operation, so two runs of the same controller give the manager two different
    // objects.
    IObject* DoUI(QWidget*) override {
        ++dialogs;
        return cancel ? nullptr : static_cast<IOperation*>(new CMomObject<FakeOperation>());
    }
    std::string name;
    bool applies;
    bool cancel;
    int dialogs = 0;
};

// The test sets the answer beforehand. It is returned unchanged, so the tests can tell the
// manager's own refusal from the results that AddOperation produces itself.
struct FakeManager : IOperationManager {
    using Interfaces = MomInterfaces<IOperationManager>;
    int GetCount() override { return count; }
    IIterator* CreateIterator() override { return nullptr; }
    // The operation is recorded before the answer is looked at, so received also grows on a
    // refusal while count does not. With answer -1 a second call leaves received at 2 and count at
    // 1. The stored pointers take no reference, so tests compare addresses and sizes and don't
    // call through them.
    int AddPendingOperation(IOperation* creator, bool) override {
        received.push_back(creator);
        if (answer == 0) ++count;
        return answer;
    }
    int ExecuteOperations(MomProgressCallback, void*) override { return 0; }
    bool IsExecuting() override { return false; }
    void SetExecuting(bool) override {}
    bool UndoOperation() override { return false; }
    bool RedoOperation() override { return false; }
    int GetDoneCount() override { return count; }
    // Emptying the queue also resets count, so a later exit question finds nothing pending. The
    // number of calls stays readable in discards.
    bool DiscardAllOperations() override {
        ++discards;
        count = 0;
        return true;
    }
    IManagerItem* GetFailedTarget() override { return nullptr; }
    bool RemoveOperation(IPendingOperation*) override { return false; }
    bool NeedsNativeMode() override { return false; }
    int answer = 0;
    int count = 0;
    int discards = 0;
    std::vector<IOperation*> received;
};

// Holds the controllers by name in a std::map, so a walk over them comes out in name order, not in
// the order of registration. It stores bare pointers, and the fixture must keep the objects alive.
struct FakeRegistry : IMainModule {
    using Interfaces = MomInterfaces<IMainModule, IModule>;
    const char* GetName() override { return "Main"; }
    void* GetInstance() override { return nullptr; }
    // An object that doesn't offer IOperationController is passed over silently. A second
    // controller with the same name replaces the first.
    void RegisterObject(IObject* object) override {
        if (auto* c = InterfaceCast<IOperationController>(object)) objects[c->GetName()] = object;
    }
    // Uses find and not the index operator, which would insert a null entry for each unknown name
    // and make it appear in later walks.
    IObject* FindObject(std::string name) override {
        auto it = objects.find(name);
        return it == objects.end() ? nullptr : it->second;
    }
    IOperationManager* GetOperationManager() override { return manager; }
    void SubmitOperation(IOperation*) override {}
    // Replaces whatever the caller's map held. It does not merge.
    std::map<std::string, IObject*>& GetObjects(std::map<std::string, IObject*>& out) override {
        out = objects;
        return out;
    }
    std::map<std::string, IObject*> objects;
    // Null until SetUp fills it in. EveryResult sets it back to null to reach the case where there
    // is nowhere to queue an operation.
    IOperationManager* manager = nullptr;
};

// A disk (no parent) or a partition of it, with the disk's style bits.
struct FakeItem : IManagerItem, IDiskDeviceType {
    using Interfaces = MomInterfaces<IManagerItem, IDiskDeviceType>;
    // The parent alone tells a disk from a partition here: null means a disk. The partition
    // wording is decided by the disk type of the parent, so tests change diskType on the disk and
    // not on the partition.
    IManagerItem* GetParent() override { return parent; }
    IManager* GetManager() override { return nullptr; }
    int GetDiskType() override { return diskType; }
    IManagerItem* parent = nullptr;
    int diskType = 4;
};

class AddOperationTest : public HubTestTree {
protected:
    // The base class prepares the tree first, then the hub is made, and only then is the registry
    // installed as main module. Each log line is copied into log, so a test can compare whole
    // sequences after clearing it.
    void SetUp() override {
        HubTestTree::SetUp();
        MakeHub();
        registry.manager = &manager;
        CUIPublic::SetMainModule(&registry);
        CLogWriter::SetCaptureHook([this](const std::string& line) { log.push_back(line); });
    }
    void TearDown() override {
        // A test's starter captures its local variables by reference. Left installed, it would be
        // called in a later test after those variables are gone.
        CUIPublic::SetAddOperationAnimationStarter(nullptr);
        HubTestTree::TearDown();
    }
    // Each controller lives behind its own unique_ptr, so its address stays the same when the
    // vector grows. That matters because the registry keeps the bare pointer.
    FakeController* Add(const char* name, bool applicable = true, bool cancels = false) {
        controllers.push_back(std::make_unique<Stack<FakeController>>(name, applicable, cancels));
        CUIPublic::RegisterControllers({controllers.back().get()});
        return controllers.back().get();
    }

    Stack<FakeRegistry> registry;
    Stack<FakeManager> manager;
    std::vector<std::unique_ptr<Stack<FakeController>>> controllers;
    std::vector<std::string> log;
};

// The steps build on each other: the manager's answer, the log and the registered controllers
// carry over from one to the next, so their order can't be changed freely.
TEST_F(AddOperationTest, EveryResult) {
    Add("07_CCreateController");
    Add("04_CFormatPartitionController", true, true);

    EXPECT_EQ(CUIPublic::AddOperation("07_CCreateController", nullptr, true, false), 0);
    ASSERT_EQ(manager.received.size(), 1u);
    // The operation the manager received is the same object the hub reports as current, not a copy
    // or a second one.
    EXPECT_EQ(manager.received[0], CUIPublic::GetCurrentOperation());

    manager.answer = -1;
    EXPECT_EQ(CUIPublic::AddOperation("07_CCreateController", nullptr, true, false), -1);

    log.clear();
    // The name is looked up before any dialog opens: the log has the enter and leave lines but no
    // DoUI line between them.
    EXPECT_EQ(CUIPublic::AddOperation("99_CNoSuchController", nullptr, true, true), -2);
    EXPECT_EQ(log, std::vector<std::string>(
                       {"AddOperation enter(bRightKeyMenu=1 bShowAnimation=1).", "AddOperation leave."}));
    EXPECT_EQ(CUIPublic::AddOperation(QString(), nullptr, false, false), -2);

    log.clear();
    EXPECT_EQ(CUIPublic::AddOperation("04_CFormatPartitionController", nullptr, false, true), -8);
    // The operations added earlier in this test don't remain current after a cancel.
    EXPECT_EQ(CUIPublic::GetCurrentOperation(), nullptr);
    EXPECT_EQ(
        log, std::vector<std::string>(
                 {"AddOperation enter(bRightKeyMenu=0 bShowAnimation=1).", "04_CFormatPartitionController::DoUI enter.",
                  "04_CFormatPartitionController::DoUI leave(0x0000000000000000).", "AddOperation leave."}));

    // Without an operation manager nothing can be queued.
    registry.manager = nullptr;
    // Set back to 0 so that the -1 below can only come from the missing manager, not from the
    // refusal set up earlier.
    manager.answer = 0;
    EXPECT_EQ(CUIPublic::AddOperation("07_CCreateController", nullptr, false, false), -1);

    // Without a hub there is no controller.
    CUIPublic::SetInstanceForTests(nullptr);
    // The registry still holds the controller and the manager is still missing, yet the result is
    // -2 and not -1: the controller lookup fails first.
    EXPECT_EQ(CUIPublic::AddOperation("07_CCreateController", nullptr, false, false), -2);
}

TEST_F(AddOperationTest, WithTheAnimationTheOperationIsQueuedWhenItEnds) {
    Add("07_CCreateController");
    // No animation can start: queued at once.
    EXPECT_EQ(CUIPublic::AddOperation("07_CCreateController", nullptr, false, true), 0);
    EXPECT_EQ(manager.received.size(), 1u);

    // The animation starts: 0 now, even though the manager refuses when it ends.
    bool started = false;
    // The assignment's value, true, is also the starter's answer: the animation has started, so
    // queuing has to wait.
    CUIPublic::SetAddOperationAnimationStarter([&] { return started = true; });
    manager.answer = -1;
    EXPECT_EQ(CUIPublic::AddOperation("07_CCreateController", nullptr, false, true), 0);
    EXPECT_TRUE(started);
    // Still only the operation from the first call. The second one waits until doAddOperation,
    // which the test calls by hand in place of the animation's end.
    EXPECT_EQ(manager.received.size(), 1u);
    EXPECT_EQ(CUIPublic::doAddOperation(), -1);
    EXPECT_EQ(manager.received.size(), 2u);
    EXPECT_EQ(log.back(), "CUIPublic::doAddOperation leave(-1).");
}

// The three calls pass true, false, false. The middle one goes to another controller and must
// leave the flag set; only the clone controller's own false clears it.
TEST_F(AddOperationTest, OnlyTheCloneControllerTakesTheContextMenuFlag) {
    Add("02_CCloneController");
    Add("07_CCreateController");
    CUIPublic::AddOperation("02_CCloneController", nullptr, true, false);
    EXPECT_TRUE(CUIPublic::IsRightKeyMenu());
    CUIPublic::AddOperation("07_CCreateController", nullptr, false, false);
    EXPECT_TRUE(CUIPublic::IsRightKeyMenu());
    CUIPublic::AddOperation("02_CCloneController", nullptr, false, false);
    EXPECT_FALSE(CUIPublic::IsRightKeyMenu());
}

// Names are compared character by character, not as numbers: "009" comes before "010", and "010"
// before "02" because '1' is less than '2'. So index 37 is listed first and index 7 last, though
// clone was registered first.
TEST_F(AddOperationTest, ThePanelListsApplicableCatalogueControllersInNameOrder) {
    Add("02_CCloneController");
    Add("010_CMoveResizeController");
    Add("009_CAdjustDiskLayoutController");
    Add("05_CDeletePartitionController", false);
    Add("CApplyChangesController");  // always hidden
    Add("CMigrateOSController");     // always hidden
    Add("50_CNotInTheCatalogue");    // no icon: adds nothing
    // The entry already in labels shows that the call appends to the lists and doesn't clear them.
    QStringList labels{"kept"}, icons, indexes;
    CUIPublic::GetApplicableControllers(nullptr, labels, icons, indexes);
    EXPECT_EQ(labels, QStringList({"kept", "Adjust disk layout", "Move/Resize", "Clone"}));
    EXPECT_EQ(indexes, QStringList({"37", "21", "7"}));
    EXPECT_EQ(icons,
              QStringList({Path("res/ic_allocatespace.png"), Path("res/ic_resize.png"), Path("res/ic_clone.png")}));
    EXPECT_TRUE(CUIPublic::IsControllerApplicable("02_CCloneController", nullptr));
    EXPECT_FALSE(CUIPublic::IsControllerApplicable("05_CDeletePartitionController", nullptr));
    // An unregistered name gives the same false as a controller that refuses the item.
    EXPECT_FALSE(CUIPublic::IsControllerApplicable("nothing", nullptr));
    EXPECT_EQ(CUIPublic::GetHiddenMenuControllers(nullptr).size(), 5);
}

TEST_F(AddOperationTest, MenuEntriesComeFromTheGroupOfTheItemsKind) {
    Write("res/UIConfig.ini",
          "[FuncMenuDisk]\n02_CCloneController=5, 0, 1, true, True\n"
          "[FuncMenuPart]\n02_CCloneController=3, 1, 2, false, true\n"
          "07_CCreateController=1, 2\n");
    // The hub was made in SetUp, before this text was written, so it must read the file again.
    CUIPublic::ReloadConfigIni();
    Add("02_CCloneController");
    Add("07_CCreateController");
    Stack<FakeItem> disk;
    Stack<FakeItem> partition;
    partition.parent = &disk;

    QHash<QString, FuncMenuEntry> entries;
    // Both controllers are registered, but only clone has a line in the disk group, so there is
    // one entry.
    CUIPublic::GetFuncMenuEntries(&disk, entries);
    ASSERT_EQ(entries.size(), 1);
    const FuncMenuEntry clone = entries.value("02_CCloneController");
    EXPECT_TRUE(clone.inMainMenu);
    EXPECT_FALSE(clone.withEllipsis);  // "True" is not "true"
    EXPECT_EQ(clone.menuGroup, 5);
    EXPECT_EQ(QString::fromUtf16(clone.name), "02_CCloneController");

    // Cleared so that the count below covers the partition's entries alone.
    entries.clear();
    CUIPublic::GetFuncMenuEntries(&partition, entries);
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries.value("02_CCloneController").subMenuGroup, 1);
    EXPECT_EQ(entries.value("02_CCloneController").order, 2);
    const FuncMenuEntry create = entries.value("07_CCreateController");  // two fields: all zero
    EXPECT_FALSE(create.inMainMenu);
    EXPECT_EQ(create.menuGroup, 0);
    // A line with too few fields still gets its key in the hash, but the record under it is left
    // blank, the name included.
    EXPECT_EQ(create.name[0], 0);
}

// The name field is a fixed array: of 150 characters 99 are kept and the terminator goes at
// position 99. Packing the numbers as 1 * 100 + 2 * 10 + 3 = 123 shows in one check that no two
// fields are swapped.
TEST_F(AddOperationTest, MenuEntryRecords) {
    const QString longName(150, QChar('x'));
    const FuncMenuEntry a = CUIPublic::ParseFuncMenuEntry(longName, {"1", "2", "3", "true", "True"});
    EXPECT_TRUE(a.inMainMenu);
    EXPECT_FALSE(a.withEllipsis);
    EXPECT_EQ(a.menuGroup * 100 + a.subMenuGroup * 10 + a.order, 123);
    EXPECT_EQ(QString::fromUtf16(a.name), QString(99, QChar('x')));
    EXPECT_EQ(a.name[99], 0);
    const FuncMenuEntry b = CUIPublic::ParseFuncMenuEntry("n", {"x", "2", "3", "false", "true"});
    // A field that isn't a number becomes 0 and doesn't spoil the rest of the record.
    EXPECT_EQ(b.menuGroup, 0);
    EXPECT_TRUE(b.withEllipsis);
}

// The last argument picks the direction: true turns partition into volume, false turns volume into
// partition. Both the capitalised and the lower-case word are replaced.
TEST_F(AddOperationTest, PartitionWordingOnDynamicDisks) {
    Stack<FakeItem> disk;
    Stack<FakeItem> partition;
    partition.parent = &disk;
    EXPECT_EQ(CUIPublic::AdjustVolumeWording(&partition, "Delete Partition and partition", true),
              "Delete Partition and partition");
    disk.diskType = 5;  // dynamic MBR
    EXPECT_EQ(CUIPublic::AdjustVolumeWording(&partition, "Delete Partition and partition", true),
              "Delete Volume and volume");
    EXPECT_EQ(CUIPublic::AdjustVolumeWording(&partition, "Volume volume", false), "Partition partition");
    // The disk's own type is 5 by now, but an item without a parent keeps its text.
    EXPECT_EQ(CUIPublic::AdjustVolumeWording(&disk, "Partition", true), "Partition");
}

// With nothing pending the result is 4 and no question appears. With two pending, the reply is
// passed back as it is: 256 leaves the queue alone, 4 discards it once. So the question is shown
// twice in three calls.
TEST_F(AddOperationTest, ExitConfirmationWhileOperationsArePending) {
    int shown = 0;
    int reply = 256;
    WidgetKit::SetModalAnswerer([&](QWidget*, const QString&) {
        ++shown;
        return reply;
    });
    EXPECT_EQ(CUIPublic::ConfirmExitWithPendingOperations(nullptr), 4);
    EXPECT_EQ(shown, 0);
    manager.count = 2;
    EXPECT_EQ(CUIPublic::ConfirmExitWithPendingOperations(nullptr), 256);
    EXPECT_EQ(manager.discards, 0);
    reply = 4;
    EXPECT_EQ(CUIPublic::ConfirmExitWithPendingOperations(nullptr), 4);
    EXPECT_EQ(manager.discards, 1);
    EXPECT_EQ(shown, 2);
}

}  // namespace
