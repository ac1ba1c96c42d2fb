// Factories, callable objects, listener lists and the callback objects.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Callbacks.h"
#include "MainModule.h"
#include "MomEvent.h"
#include "MomNew"

namespace {
// Tests how the framework creates objects, binds member functions and holds listeners and
// callbacks, with small local classes as products, owners and receivers. Products raise g_alive in
// their constructors and lower it in the destructor, so a leaked one leaves the count above zero.
// The Factories fixture resets that count and the list of reports before each of its tests and
// installs a hook that copies error reports into the list. Frame and Window record the argument
// they are called with, which shows that a callback reached the bound object.
struct Report {
    int code;
    std::string text;
    std::string file;
    int line;
};
// The hook's lambda captures nothing and reaches the list through this global.
std::vector<Report> g_reports;
int g_alive = 0;

struct IWidgetLike : IObject {
    virtual int Value() = 0;
};

class CProduct : public IWidgetLike {
public:
    using Interfaces = MomInterfaces<IWidgetLike>;
    CProduct() { ++g_alive; }
    // Reads the seed at construction, which lets a test change the variable between making the
    // factory and making the product.
    explicit CProduct(int& seed) : m_value(seed) { ++g_alive; }
    ~CProduct() { --g_alive; }
    int Value() override { return m_value; }

private:
    int m_value = 0;
};

// Brings CMomObjectImpl as its own base, unlike the products, and is wrapped in CMomEventObject to
// get the listener lists.
class COwner : public CMomObjectImpl<IWidgetLike> {
public:
    using Interfaces = MomInterfaces<IWidgetLike>;
    int Value() override { return 0; }
};

class CUnusable : public CProduct {
public:
    // The failing result makes MomNewObject destroy the finished object and return null. No
    // exception is involved, and nothing is reported.
    int MomInit() { return -1; }
};

class CThrowsStd : public CProduct {
public:
    // The CProduct part is complete and counted when this throws, so unwinding runs ~CProduct and
    // g_alive goes from 1 back to 0.
    CThrowsStd() { throw std::logic_error("no"); }
};

class CThrowsOther : public CProduct {
public:
    // An int carries no exception type or message to report, so this ends in the other report:
    // code -11 with a fixed text.
    CThrowsOther() { throw 5; }
};

class Factories : public ::testing::Test {
protected:
    void SetUp() override {
        g_reports.clear();
        g_alive = 0;
        MomSetErrorReportHook([](int code, const char* text, const char* file, int line) {
            // A std::string must not be built from a null pointer, so a null text or file is
            // stored as empty.
            g_reports.push_back({code, text ? text : "", file ? file : "", line});
        });
    }
    // Takes the hook out again, so that reports made by later tests do not land in the list.
    void TearDown() override { MomSetErrorReportHook(nullptr); }
};

// A frame and a window whose members are bound into callbacks.
struct Frame {
    IManagerItem* seen = nullptr;
    bool OnSelectItem(IManagerItem* item) {
        seen = item;
        return true;
    }
    bool Other(IManagerItem*) { return false; }
};

struct Window {
    IManager* seen = nullptr;
    bool OnDeviceManagerUpdate(IManager* model) {
        seen = model;
        // False, where Frame's handler gives true, so that between them the callback tests see
        // both results passed through.
        return false;
    }
};

// Just enough of a model and a module to receive the callback objects.
class CFakeModel : public IManager {
public:
    using Interfaces = MomInterfaces<IManager>;
    IIterator* GetDisks() override { return nullptr; }
    IManagerItem* FindItem(IManager*, IManagerItem*) override { return nullptr; }
    IManagerItem* GetSelectedItem() override { return nullptr; }
    void SetSelectedItem(IManagerItem*) override {}
    // The CMomPtr takes a reference of its own, which keeps the callback alive after the
    // registering call has returned.
    void SelectItem(ISelectItemFunc* callback) override { m_callback = callback; }
    IVolumeManager* GetVolumeManager() override { return nullptr; }
    void GetNewDisks(std::vector<IManagerItem*>&) override {}
    void ClearNewDisks() override {}
    CMomPtr<ISelectItemFunc> m_callback;
};

class CFakeModule : public IDeviceManagerModule {
public:
    using Interfaces = MomInterfaces<IDeviceManagerModule>;
    int Initialize() override { return 0; }
    IManager* CreateDeviceManager(int) override { return nullptr; }
    IManager* OnlyCreateDeviceManager(int) override { return nullptr; }
    bool ConvertDiskType(IManagerItem*, int) override { return false; }
    IManager* GetDeviceManager() override { return nullptr; }
    void SetDeviceManager(IManager*) override {}
    void AddDeviceManagerChangeFunc(IDeviceManagerChangeFunc* callback) override { m_callbacks.emplace_back(callback); }
    std::vector<CMomPtr<IDeviceManagerChangeFunc>> m_callbacks;
};
}  // namespace

TEST_F(Factories, MakeAndNewObjectStartAtCountZero) {
    int seed = 9;
    auto factory = MakeMomFactory<CMomObject<CProduct>>(seed);
    CMomObject<CProduct>* object = MomNewObject(factory);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->Value(), 9);
    // Nobody holds the new object yet: the caller either takes a reference or, as below, destroys
    // it with a single release.
    EXPECT_EQ(object->RefCount(), 0);
    object->ReleaseImpl();
    EXPECT_EQ(g_alive, 0);
    EXPECT_TRUE(g_reports.empty());
}

TEST_F(Factories, FailuresAreDestroyedAndReported) {
    auto unusable = MakeMomFactory<CMomObject<CUnusable>>();
    EXPECT_EQ(MomNewObject(unusable), nullptr);
    EXPECT_EQ(g_alive, 0) << "a product whose hook fails is destroyed";
    EXPECT_TRUE(g_reports.empty());

    auto throwsStd = MakeMomFactory<CMomObject<CThrowsStd>>();
    EXPECT_EQ(MomNewObject(throwsStd), nullptr);
    auto throwsOther = MakeMomFactory<CMomObject<CThrowsOther>>();
    EXPECT_EQ(MomNewObject(throwsOther), nullptr);
    EXPECT_EQ(g_alive, 0);

    // Only the two throwing products reported, in the order they were made.
    ASSERT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(g_reports[0].code, -10);
    // File and line are compared literally, here 54 and below 62, so a change to the values that
    // the reports carry breaks this test.
    EXPECT_EQ(g_reports[0].line, 54);
    EXPECT_NE(g_reports[0].text.find("logic_error"), std::string::npos) << g_reports[0].text;
    EXPECT_EQ(g_reports[0].file, "legacy_mod/include/MomNew");
    EXPECT_EQ(g_reports[1].code, -11);
    EXPECT_EQ(g_reports[1].text, "VKE_UNKNOWNEXCEPT");
    EXPECT_EQ(g_reports[1].line, 62);
    // The code comes back unchanged, so a caller can report and return it in one statement.
    EXPECT_EQ(ReportMomError(-3, "x", "f", 0, 0, 1, 0, nullptr), -3);
}

TEST(Functors, SameTypeAndInvocation) {
    using dnc::Functor;
    Frame frameA, frameB;
    auto boundA = dnc::BindMember(&Frame::OnSelectItem, &frameA);
    auto boundB = dnc::BindMember(&Frame::OnSelectItem, &frameB);
    auto other = dnc::BindMember(&Frame::Other, &frameA);
    EXPECT_TRUE(boundA.IsSameType(boundB)) << "bound values are not compared";
    // Signature and bound frame are the same here; only the member differs, and that is enough to
    // make the types differ.
    EXPECT_FALSE(boundA.IsSameType(other));

    Functor<bool(Frame*, IManagerItem*)> m1(new dnc::MemberFunction<bool(Frame*, IManagerItem*)>(&Frame::OnSelectItem));
    Functor<bool(Frame*, IManagerItem*)> m2(new dnc::MemberFunction<bool(Frame*, IManagerItem*)>(&Frame::OnSelectItem));
    EXPECT_TRUE(m1.IsSameType(m2));

    auto copy = boundB;  // copying clones the bound object and its inner functor
    // A made-up address: the handler only stores it, and nothing may dereference it.
    auto* item = reinterpret_cast<IManagerItem*>(0x10);
    EXPECT_TRUE(copy(item));
    EXPECT_EQ(frameB.seen, item);
    EXPECT_EQ(frameA.seen, nullptr);
}

TEST(Functors, ReferenceBindingSeesTheCallersVariable) {
    int seed = 1;
    auto factory = MakeMomFactory<CMomObject<CProduct>>(seed);
    // The factory refers to the variable and holds no copy of the 1, so the product made below
    // gets 5. A variable bound this way has to outlive the factory's use.
    seed = 5;
    auto* object = MomNewObject(factory);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->Value(), 5);
    object->ReleaseImpl();
}

TEST(Listeners, AddGetAndClear) {
    auto* owner = new CMomEventObject<COwner>;
    // Brings the owner's count to 1, which the one release further down takes back to 0.
    owner->AddRefImpl();
    auto* listener = new CMomObject<CProduct>;
    // The test's own reference. It keeps the listener alive, and its count readable, after the
    // owner has let go.
    listener->AddRefImpl();

    // Starts at -1 to prove that the call writes 0 even when it returns no list.
    int count = -1;
    EXPECT_EQ(owner->GetEventListeners("never", &count), nullptr);
    EXPECT_EQ(count, 0);

    owner->AddEventListener("changed", listener);
    owner->AddEventListener("changed", listener);
    // One reference of the test and one for each registration: the same listener added twice is
    // listed twice and counted twice.
    EXPECT_EQ(listener->RefCount(), 3);
    IObject** list = owner->GetEventListeners("changed", &count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(list[0], static_cast<IObject*>(listener));
    EXPECT_EQ(list[1], static_cast<IObject*>(listener));

    owner->ClearEventListeners();
    // Clearing gives back both registrations, 3 down to 1.
    EXPECT_EQ(listener->RefCount(), 1);
    EXPECT_EQ(owner->GetEventListeners("changed", &count), nullptr);

    owner->AddEventListener("changed", listener);
    owner->ReleaseImpl();  // destroying the owner releases its listeners
    EXPECT_EQ(listener->RefCount(), 1);
    listener->ReleaseImpl();
}

TEST(Callbacks, SelectItemCallbackCallsTheBoundFrame) {
    // Counting does not destroy a stack object, so the model can be handed out by address and
    // still ends with the scope.
    CMomStackObject<CMomObject<CFakeModel>> model;
    Frame frame;
    SetManagerSelectItemFunc(&model, &Frame::OnSelectItem, &frame);
    ASSERT_TRUE(model.m_callback);
    IObject* callback = model.m_callback.Get();
    EXPECT_STREQ(callback->GetClassName(), "CMomObjectImpl");
    EXPECT_EQ(callback->GetInterface("IManager.ISelectItemFunc"), callback);
    // The dotted name has to match in full; one letter more gives null.
    EXPECT_EQ(callback->GetInterface("IManager.ISelectItemFuncX"), nullptr);
    auto* item = reinterpret_cast<IManagerItem*>(0x20);
    EXPECT_TRUE(model.m_callback->Invoke(item));
    EXPECT_EQ(frame.seen, item);
}

TEST(Callbacks, ChangeCallbackReturnsTheMembersResult) {
    CMomStackObject<CMomObject<CFakeModule>> module;
    Window window;
    RegisterDeviceManagerChangeFunc(&module, &Window::OnDeviceManagerUpdate, &window);
    ASSERT_EQ(module.m_callbacks.size(), 1u);
    auto* model = reinterpret_cast<IManager*>(0x30);
    EXPECT_FALSE(module.m_callbacks[0]->Invoke(model));
    EXPECT_EQ(window.seen, model);
}
