// The main module created under the "Thread" module's lock, from several threads at once.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "MainModule.h"

// Eight threads ask for the main module at once, each writing a slot of its own, so the results
// need no lock; all must get the same object. Counters exported by the Thread module then show
// that its lock was used and released.
TEST(MainModuleCreation, UnderTheThreadModulesLock) {
    MomSetModuleFolder(DW_TEST_MODULES);
    std::vector<IMainModule*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = GetMainModule(); });
    for (auto& t : threads) t.join();
    for (IMainModule* m : seen) EXPECT_EQ(m, seen[0]);

    std::string path = std::string(DW_TEST_MODULES) + "/Thread.mo";
    // RTLD_NOLOAD only finds a library that is already mapped, and the handle adds a reference
    // that the dlclose at the end returns.
    void* thread = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(thread, nullptr) << "the Thread module was loaded";
    auto locks = reinterpret_cast<int (*)()>(dlsym(thread, "TestThreadLockCount"));
    auto unlocks = reinterpret_cast<int (*)()>(dlsym(thread, "TestThreadUnlockCount"));
    ASSERT_TRUE(locks && unlocks);
    EXPECT_GE(locks(), 1);
    EXPECT_EQ(locks(), unlocks()) << "every lock taken is released exactly once";
    EXPECT_EQ(GetMainModule(), seen[0]);
    dlclose(thread);
}
