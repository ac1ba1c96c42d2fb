// Module loading by name and the main module.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "LogWriter.h"
#include "MainModule.h"
#include "OperationController.h"
#include "PendingOperation.h"

#ifndef DW_TEST_MODULES
#error "DW_TEST_MODULES names the folder of the test modules"
#endif

// Declared as the module declares it: interface types are shared by name across modules.
struct ITestGoodModule : IObject {
    virtual int Answer() = 0;
};

namespace {

// Points the loader at the test modules and collects the log. The log matters because a refused
// name and a failed load both return null: only a load that was tried leaves a "cannot load" line.
class ModuleLoading : public ::testing::Test {
protected:
    void SetUp() override {
        MomSetModuleFolder(DW_TEST_MODULES);
        // The lambda holds the fixture's address, so TearDown has to remove the hook before the
        // fixture is destroyed.
        CLogWriter::SetCaptureHook([this](const std::string& line) { m_log.push_back(line); });
    }
    void TearDown() override { CLogWriter::SetCaptureHook(nullptr); }
    bool Logged(const std::string& part) const {
        for (const auto& line : m_log)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> m_log;
};

class CController : public IOperationController {
public:
    using Interfaces = MomInterfaces<IOperationController>;
    // Keeps the pointer and copies nothing, so the text must outlive the controller. The tests
    // pass literals.
    explicit CController(const char* name) : m_name(name) {}
    const char* GetName() override { return m_name; }
    bool IsApplicable(IManagerItem*) override { return false; }
    IObject* DoUI(QWidget*) override { return nullptr; }

private:
    const char* m_name;
};

// Has no operation controller interface, so the registry finds no name to file it under and
// ignores it.
class CNotAController : public IObject {
public:
    using Interfaces = MomInterfaces<IObject>;
    static const char* MomClassName() { return "CNotAController"; }
};
}  // namespace

TEST_F(ModuleLoading, LoadsByNameAndAsksForTheModuleInterface) {
    IObject* root = LoadModule("TestGood");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(LoadModule("TestGood"), root) << "loading again calls the same entry";
    IObject* module = GetModuleInterface("TestGood");
    ASSERT_NE(module, nullptr);
    // The cast is unchecked and relies on the module having returned its ITestGoodModule part,
    // declared there just as it is here.
    EXPECT_EQ(static_cast<ITestGoodModule*>(module)->Answer(), 42);
}

TEST_F(ModuleLoading, FailuresGiveNull) {
    EXPECT_EQ(LoadModule(nullptr), nullptr);
    EXPECT_EQ(LoadModule("Missing"), nullptr);
    EXPECT_EQ(GetModuleInterface("Missing"), nullptr);
    // Names that would leave the program folder are refused before any file is touched.
    for (const char* name : {"../TestGood", "sub/TestGood", "..\\TestGood"}) {
        // Drops the lines of the previous pass, so the check below speaks for this name alone.
        m_log.clear();
        EXPECT_EQ(LoadModule(name), nullptr) << name;
        EXPECT_FALSE(Logged("cannot load")) << name;
    }
}

TEST_F(ModuleLoading, NameLengthLimit) {
    // No module has this name, so both halves of the test get null and only the log tells tried
    // from refused.
    std::string longest(kMomModuleNameMax, 'm');
    EXPECT_EQ(LoadModule(longest.c_str()), nullptr);
    EXPECT_TRUE(Logged("cannot load")) << "a name of the limit's length is tried";
    m_log.clear();
    // One character over the limit, the shortest name that is refused for its length.
    std::string tooLong(kMomModuleNameMax + 1, 'm');
    EXPECT_EQ(LoadModule(tooLong.c_str()), nullptr);
    EXPECT_FALSE(Logged("cannot load")) << "a longer name is refused without touching the file system";
}

TEST_F(ModuleLoading, LibraryWithoutEntryIsUnloaded) {
    EXPECT_EQ(LoadModule("TestNoEntry"), nullptr);
    std::string path = std::string(DW_TEST_MODULES) + "/TestNoEntry.mo";
    // With RTLD_NOLOAD, dlopen returns a handle only for a library that is already mapped, so null
    // shows that the failed load closed it again.
    EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST_F(ModuleLoading, ThrowingEntryGivesNullAndStaysLoaded) {
    EXPECT_EQ(LoadModule("TestThrow"), nullptr);
    std::string path = std::string(DW_TEST_MODULES) + "/TestThrow.mo";
    // A handle here means that the library is still mapped. This dlopen also adds a reference of
    // its own, which the dlclose below gives back.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(handle, nullptr);
    if (handle) dlclose(handle);
}

// What a desktop machine's plugins keep in their globals is no leak of the program's, even
// after the plugin was closed: a sanitized run keeps every module that is not the program's own
// mapped, so a run does not depend on the plugins a machine happens to have.
TEST(ForeignModules, ACacheOfAClosedLibraryIsNoLeak) {
    std::string path = std::string(DW_TEST_MODULES) + "/libTestForeignCache.so";
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto fill = reinterpret_cast<void (*)()>(dlsym(library, "FillForeignCache"));
    ASSERT_NE(fill, nullptr);
    // Fills the cache while the library is open; the question is whether it counts as a leak after
    // the close.
    fill();
    EXPECT_EQ(dlclose(library), 0);
#if defined(__SANITIZE_ADDRESS__)
    // Runs the leak check at once instead of at exit and lets the process go on; a result other
    // than 0 means that leaks were found.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the closed library's cache was reported";
#endif
}

TEST(MainModule, IdentityAndQueries) {
    int a = 0, b = 0;
    IObject* first = GetModule(&a);
    IObject* second = GetModule(&b);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    auto* module = InterfaceCast<IMainModule>(first);
    ASSERT_NE(module, nullptr);
    // Each call stores the address it is given in the one module, so the second call's &b has
    // replaced &a.
    EXPECT_EQ(module->GetInstance(), &b);
    EXPECT_STREQ(module->GetName(), "Main");
    EXPECT_STREQ(first->GetClassName(), "CMainModule");
    // One leading star is skipped, and case counts, so "imodule" finds nothing. "1" is the name of
    // IObject itself.
    EXPECT_EQ(first->GetInterface("*IModule"), static_cast<IObject*>(static_cast<IModule*>(module)));
    EXPECT_EQ(first->GetInterface("imodule"), nullptr);
    EXPECT_EQ(first->GetInterface("1"), first);
    // The main module is not counted: both calls give 0, and it stays usable after the release.
    EXPECT_EQ(first->AddRefImpl(), 0u);
    EXPECT_EQ(first->ReleaseImpl(), 0u);
    EXPECT_EQ(GetThisModule(), module);
    EXPECT_EQ(GetHostMainModule(), module) << "modules reach the same main module";
    ASSERT_NE(module->GetOperationManager(), nullptr);
    EXPECT_STREQ(module->GetOperationManager()->GetClassName(), "COperationManager");
    EXPECT_EQ(module->GetOperationManager()->GetInterface("IContainer"), nullptr);
}

TEST(MainModule, RegistryKeepsTheLastObjectOfAName) {
    IMainModule* module = GetMainModule();
    CMomObject<CController> first("07_CCreateController"), second("07_CCreateController");
    module->RegisterObject(&first);
    module->RegisterObject(&second);
    // The second registration replaced the first, as both carry the same name.
    EXPECT_EQ(module->FindObject("07_CCreateController"), static_cast<IObject*>(&second));
    EXPECT_EQ(module->FindObject(""), nullptr);
    EXPECT_EQ(module->FindObject("07_ccreatecontroller"), nullptr);
    std::map<std::string, IObject*> objects;
    // Fills the caller's map and returns that same map, which allows the size to be read in one
    // expression further down.
    EXPECT_EQ(&module->GetObjects(objects), &objects);
    EXPECT_EQ(objects.count("07_CCreateController"), 1u);
    EXPECT_EQ(first.RefCount(), 0) << "the registry takes no references";

    // Only operation controllers carry a registry name.
    CMomObject<CNotAController> stranger;
    // Saved now, because the last line hands the same map to GetObjects again.
    size_t before = objects.size();
    module->RegisterObject(&stranger);
    module->RegisterObject(nullptr);
    EXPECT_EQ(module->GetObjects(objects).size(), before);
}

TEST(PathHelper, StrCatPathLikeStrcatS) {
    char buffer[260] = "C:\\Windows";
    EXPECT_EQ(StrCatPath(buffer, "\\System32"), 0);
    EXPECT_STREQ(buffer, "C:\\Windows\\System32");
    EXPECT_NE(StrCatPath(nullptr, "x"), 0);
    EXPECT_NE(StrCatPath(buffer, nullptr), 0);
    // The buffer holds 19 characters, so the tail has 241. Together they make 260, which fills the
    // buffer and leaves no place for the terminator: the smallest overflow there is.
    std::string tail(260 - std::strlen(buffer), 'x');
    EXPECT_NE(StrCatPath(buffer, tail.c_str()), 0);
    EXPECT_STREQ(buffer, "") << "an overflow leaves an empty text, never a cut path";
}
