// Interface names, queries, reference counting and CMomPtr.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DeviceModel.h"
#include "MainModule.h"
#include "MomObject.h"

// Interfaces are named after their declared type, so they live outside unnamed namespaces.
struct IAlpha : IObject {
    virtual int Alpha() = 0;
};
struct IBeta : IObject {
    virtual int Beta() = 0;
};
namespace outer {
struct INested : IObject {};
}  // namespace outer

namespace {
// Counts destructor runs of both classes below; the fixture sets it back to 0 before each test.
int g_destroyed = 0;

// Each base brings its own IObject, so the object has two of them at different addresses. A
// conversion to IObject* has to go through IAlpha or IBeta, or it is ambiguous.
class CAlphaBeta : public IAlpha, public IBeta {
public:
    using Interfaces = MomInterfaces<IAlpha, IBeta>;
    static const char* MomClassName() { return "CAlphaBeta"; }
    ~CAlphaBeta() { ++g_destroyed; }
    int Alpha() override { return 1; }
    int Beta() override { return 2; }
};

// Defines no MomClassName and so reports the default "CMomObjectImpl". It also lacks IBeta and
// IIterator, which the CMomPtr tests below need.
class CPlainObject : public IAlpha {
public:
    using Interfaces = MomInterfaces<IAlpha>;
    ~CPlainObject() { ++g_destroyed; }
    int Alpha() override { return 3; }
};

class ObjectModel : public ::testing::Test {
protected:
    void SetUp() override { g_destroyed = 0; }
};
}  // namespace

TEST(InterfaceNames, DerivationFromTypeNames) {
    struct Case {
        const char* typeName;
        const char* name;
        // Where the last part of the name starts: "IManager." has 9 characters, so ISelectItemFunc
        // starts at index 9. A name without a scope gives 0.
        unsigned result;
        // Characters written, without the terminator. A union is not accepted: the text becomes
        // empty, but the length keeps the 64 that was passed in.
        unsigned length;
    } cases[] = {
        {"struct IManager::ISelectItemFunc", "IManager.ISelectItemFunc", 9, 24},
        {"struct IDiskEntry", "IDiskEntry", 0, 10},
        {"class CMainModule", "CMainModule", 0, 11},
        {"struct a::b::c", "a.b.c", 4, 5},
        {"union U", "", 0, 64},
    };
    for (const auto& c : cases) {
        char buffer[64] = "untouched";
        // Goes in as the capacity and comes out as the length, so it is set anew for each case.
        unsigned length = sizeof(buffer);
        EXPECT_EQ(InterfaceNameFromTypeName(c.typeName, buffer, &length), c.result) << c.typeName;
        EXPECT_STREQ(buffer, c.name) << c.typeName;
        EXPECT_EQ(length, c.length) << c.typeName;
    }
}

TEST(InterfaceNames, NoCapacityOrBufferWritesNothing) {
    char buffer[8] = "keep";
    unsigned zero = 0;
    EXPECT_EQ(InterfaceNameFromTypeName("struct IDiskEntry", buffer, &zero), 0u);
    EXPECT_STREQ(buffer, "keep");
    unsigned some = 8;
    EXPECT_EQ(InterfaceNameFromTypeName("struct IDiskEntry", nullptr, &some), 0u);
    // Too small: stops without a terminator and reports failure.
    unsigned small = 4;
    EXPECT_EQ(InterfaceNameFromTypeName("struct IDiskEntry", buffer, &small), 0u);
    // The four places went to "IDis" and none was left for a terminator, so exactly four
    // characters are compared.
    EXPECT_EQ(std::string(buffer, 4), "IDis");
}

TEST(InterfaceNames, DerivedFromTypesOnce) {
    EXPECT_STREQ(InterfaceNameOf<IObject>(nullptr), "1");
    EXPECT_STREQ(InterfaceNameOf<IMainModule>(nullptr), "IMainModule");
    EXPECT_STREQ(InterfaceNameOf<IManager::ISelectItemFunc>(nullptr), "IManager.ISelectItemFunc");
    EXPECT_STREQ(InterfaceNameOf<IDeviceManagerModule::IDeviceManagerChangeFunc>(nullptr),
                 "IDeviceManagerModule.IDeviceManagerChangeFunc");
    EXPECT_STREQ(InterfaceNameOf<outer::INested>(nullptr), "outer.INested");
    // Compares pointers, not texts: the name of a type is built once, and later calls return the
    // same buffer.
    EXPECT_EQ(GetInterfaceName<IAlpha>(), GetInterfaceName<IAlpha>());
}

TEST_F(ObjectModel, QueriesByName) {
    auto* object = new CMomObject<CAlphaBeta>;
    // The IObject of the IAlpha side, the first interface in the list, is the one that "1" has to
    // return.
    IObject* self = static_cast<IAlpha*>(object);
    struct Case {
        const char* name;
        IObject* expected;
    } cases[] = {
        {nullptr, nullptr},
        {"1", self},
        {"1abc", self},
        {"*1", self},
        {"IAlpha", static_cast<IAlpha*>(object)},
        {"*IBeta", static_cast<IBeta*>(object)},
        {"ialpha", nullptr},
        {"IAlphaX", nullptr},
        {"**IAlpha", nullptr},
        {"", nullptr},
    };
    // A name starting with "1" asks for IObject even with text after it. One leading star is
    // skipped but not a second, and other names must match in full and in case.
    for (const auto& c : cases) EXPECT_EQ(object->GetInterface(c.name), c.expected) << (c.name ? c.name : "(null)");
    EXPECT_STREQ(object->GetClassName(), "CAlphaBeta");
    EXPECT_EQ(object->Reserved(7), 0);
    EXPECT_EQ(object->RefCount(), 0) << "a query never takes a reference";
    // A static_cast from the IAlpha side's IObject to IBeta would compile but give a wrong
    // address; asking by name finds the right part.
    EXPECT_EQ(InterfaceCast<IBeta>(self)->Beta(), 2);
    object->ReleaseImpl();
}

TEST_F(ObjectModel, CountingDestroysExactlyOnce) {
    auto* object = new CMomObject<CAlphaBeta>;
    EXPECT_EQ(object->AddRefImpl(), 1u);
    EXPECT_EQ(object->AddRefImpl(), 2u);
    EXPECT_EQ(object->ReleaseImpl(), 1u);
    EXPECT_EQ(g_destroyed, 0);
    // The count reaches 0 and the object is gone, so it must not be touched after this line.
    EXPECT_EQ(object->ReleaseImpl(), 0u);
    EXPECT_EQ(g_destroyed, 1);

    // Nobody referenced it: one release destroys it and reports 0.
    auto* lonely = new CMomObject<CPlainObject>;
    EXPECT_STREQ(lonely->GetClassName(), "CMomObjectImpl");
    EXPECT_EQ(lonely->ReleaseImpl(), 0u);
    EXPECT_EQ(g_destroyed, 2);
}

TEST_F(ObjectModel, StackObjectsIgnoreCounting) {
    static CMomStackObject<CMomObject<CPlainObject>> object;
    EXPECT_EQ(object.AddRefImpl(), 0u);
    EXPECT_EQ(object.ReleaseImpl(), 0u);
    // One release more than references taken. An ordinary object would have been destroyed by now.
    EXPECT_EQ(object.ReleaseImpl(), 0u);
    EXPECT_EQ(g_destroyed, 0);
}

TEST_F(ObjectModel, MomPtrHoldsOneReference) {
    auto* object = new CMomObject<CAlphaBeta>;
    {
        CMomPtr<IAlpha> a(static_cast<IAlpha*>(object));
        EXPECT_EQ(object->RefCount(), 1);
        a = static_cast<IAlpha*>(object);  // the same object: nothing changes
        EXPECT_EQ(object->RefCount(), 1);
        {
            CMomPtr<IAlpha> copy(a);
            EXPECT_EQ(object->RefCount(), 2);
            CMomPtr<IBeta> b = MomPtrCast<IBeta>(a.Get());
            EXPECT_EQ(b->Beta(), 2);
            // One reference each for a, copy and b. The count belongs to the whole object,
            // whichever interface a pointer holds.
            EXPECT_EQ(object->RefCount(), 3);
        }
        EXPECT_EQ(object->RefCount(), 1);
        // Gives up the last reference, so the object is destroyed here and not at the end of the
        // scope.
        a = nullptr;
        EXPECT_FALSE(a);
        EXPECT_EQ(g_destroyed, 1);
    }
}

TEST_F(ObjectModel, MomPtrStaysEmptyForMissingInterface) {
    auto* plain = new CMomObject<CPlainObject>;
    // The pointer asks the object for IIterator and gets null. The object had a count of 0 and
    // does not survive this, so plain dangles from here on.
    CMomPtr<IIterator> iterator(static_cast<IAlpha*>(plain));
    EXPECT_FALSE(iterator);
    EXPECT_EQ(g_destroyed, 1) << "an unreferenced object that lacks the interface is destroyed";

    auto* kept = new CMomObject<CPlainObject>;
    // With a reference held by the test, the same failed query leaves the object alive and its
    // count at 1.
    kept->AddRefImpl();
    CMomPtr<IBeta> beta(static_cast<IAlpha*>(kept));
    EXPECT_FALSE(beta);
    EXPECT_EQ(kept->RefCount(), 1);
    kept->ReleaseImpl();
}

TEST_F(ObjectModel, MomPtrReassignKeepsObjectHeldOnlyByOldOne) {
    // The new object is kept alive only through the old one's reference chain; taking
    // the new reference first keeps it alive across the assignment.
    auto* first = new CMomObject<CAlphaBeta>;
    CMomPtr<IAlpha> holder(static_cast<IAlpha*>(first));
    // Built from an IAlpha pointer, so it queries for IBeta and holds a second reference to the
    // same object.
    CMomPtr<IBeta> other(static_cast<IAlpha*>(first));
    EXPECT_EQ(first->RefCount(), 2);
    other = nullptr;
    // The holder has the only reference and is given its own object. Releasing before taking would
    // bring the count from 1 to 0 and destroy the object in the middle of the assignment.
    holder = static_cast<IAlpha*>(first);
    EXPECT_EQ(first->RefCount(), 1);
    EXPECT_EQ(holder->Alpha(), 1);
}
