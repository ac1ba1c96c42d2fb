// Mutexes and events; a second process of the program finds the first one's mutex.
#include "TestSupport.h"

#include "platform/HiveFile.h"
#include "platform/WinDisk.h"
#include "platform/WinHost.h"
#include "platform/WinPrivilege.h"
#include "platform/WinSync.h"

#include <atomic>
#include <cstdlib>
#include <thread>
#include <unistd.h>

using namespace platform;
using namespace regtest;

namespace {

const char kInstanceMutex[] = "ksv_windows_version_2008_Harbury_Varnok";

// When started as the "second instance", this program only creates the mutex and reports:
// exit 10 = another instance runs, 11 = it is the first, 12 = failure.
struct SecondInstance {
    // The constructor of the global object below runs during static initialisation, before main.
    // With both variables set the process ends here and no test runs; otherwise it returns and the
    // test program starts normally.
    SecondInstance() {
        const char* name = getenv("DW_TEST_SECOND_INSTANCE");
        const char* folder = getenv("DW_TEST_OBJECT_FOLDER");
        if (!name || !folder) return;
        SetNamedObjectFolder(folder);
        HANDLE h = CreateMutexW(nullptr, TRUE, Utf8ToUtf16(name).c_str());
        // CreateMutexW can return a valid handle for a name that already exists, so only the last
        // error tells the first instance from a later one.
        DWORD error = GetLastError();
        // The null check comes first, so a failed creation gives 12 whatever the error was. Using
        // _exit skips the static destructors and exit handlers of a program that has not fully
        // started.
        _exit(!h ? 12 : (error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) ? 10 : 11);
    }
} g_secondInstance;

class SyncObjectsTest : public PlatformTest {
protected:
    // Runs this same executable again and returns its exit code. The child gets the object folder
    // that SetUp chose, which is how both processes see the same names. The path carries the
    // parent's process id because "/proc/self/exe" would be resolved inside env and name env
    // itself.
    int RunSecondInstance(const std::string& name) {
        std::string out;
        return RunTool({"env", "DW_TEST_SECOND_INSTANCE=" + name, "DW_TEST_OBJECT_FOLDER=" + m_temp.File("objects"),
                        "ASAN_OPTIONS=detect_leaks=0", "/proc/" + std::to_string(getpid()) + "/exe"},
                       &out);
    }
};

TEST_F(SyncObjectsTest, ASecondInstanceIsDetected) {
    EXPECT_EQ(11, RunSecondInstance(kInstanceMutex)) << "nobody holds the name yet";

    HANDLE first = CreateMutexW(nullptr, TRUE, U(kInstanceMutex).c_str());
    ASSERT_TRUE(first);
    // RunTool waited for the probe process to end, so its mutex must no longer count as an
    // existing one.
    EXPECT_EQ(ERROR_SUCCESS, GetLastError());
    EXPECT_EQ(10, RunSecondInstance(kInstanceMutex));
    EXPECT_EQ(11, RunSecondInstance("klt_windows_version_2008_Harbury_Varnok")) << "the sibling product is apart";

    // Inside the process the same name is the same object.
    HANDLE again = CreateMutexA(nullptr, FALSE, kInstanceMutex);
    ASSERT_TRUE(again);
    EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
    EXPECT_TRUE(CloseSyncHandle(again));
    EXPECT_EQ(10, RunSecondInstance(kInstanceMutex)) << "still held by the first handle";

    EXPECT_TRUE(CloseHandle(first)) << "the program closes it as any handle";
    // CloseHandle has already released the mutex, so the more specific close function must find
    // nothing left to close.
    EXPECT_FALSE(CloseSyncHandle(first));
    EXPECT_EQ(11, RunSecondInstance(kInstanceMutex)) << "the name is free once the first instance let go";

    // Opening a name nobody holds fails; "Global\" names the same object.
    EXPECT_EQ(nullptr, OpenMutexW(SYNCHRONIZE, FALSE, U("Global\\VARNOK Keepsafe Backup AutoUpdate").c_str()));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    HANDLE global = CreateMutexA(nullptr, FALSE, "VARNOK Keepsafe Backup AutoUpdate");
    HANDLE opened = OpenMutexA(SYNCHRONIZE, FALSE, "Global\\VARNOK Keepsafe Backup AutoUpdate");
    EXPECT_TRUE(opened);
    CloseSyncHandle(opened);
    CloseSyncHandle(global);
}

TEST_F(SyncObjectsTest, MutexOwnershipAndEvents) {
    // Initial ownership counts as one acquisition and the wait below adds a second. That is why
    // exactly two releases succeed further down and the third fails.
    HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
    ASSERT_TRUE(m);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m, 0)) << "the owner may enter again";
    std::atomic<DWORD> other{0};
    // Ownership belongs to a thread, so the refusal can only be seen from another one. Both
    // results are packed into one number: timeout 258 plus 1000 times error 288 gives 288258.
    std::thread([&] {
        other = WaitForSingleObject(m, 0);
        if (!ReleaseMutex(m)) other = other + 1000 * GetLastError();
    }).join();
    EXPECT_EQ(WAIT_TIMEOUT + 1000 * ERROR_NOT_OWNER, other.load());
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    std::thread([&] { other = WaitForSingleObject(m, 0); }).join();
    EXPECT_EQ(WAIT_OBJECT_0, other.load()) << "free once released as often as taken";
    CloseSyncHandle(m);

    HANDLE autoReset = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // The two flags are manual reset and initial state, so this event starts out set while the
    // auto-reset one starts unset.
    HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(autoReset, 0));
    // The thread may set the event before or after the wait begins; both orders work because the
    // event stays set until a wait consumes it.
    std::thread setter([&] { SetEvent(autoReset); });
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(autoReset, INFINITE));
    setter.join();
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(autoReset, 0)) << "an auto-reset event wakes one wait";
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(manual, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(manual, 0));
    ResetEvent(manual);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(manual, 0));
    // The address of an ordinary variable is non-null but was never handed out as a handle, so it
    // must be rejected by lookup.
    EXPECT_FALSE(SetEvent(reinterpret_cast<HANDLE>(&other)));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(nullptr, 0));

    HANDLE crash = CreateEventW(nullptr, FALSE, FALSE, U("Diskwright_Crash_Event").c_str());
    ASSERT_TRUE(crash);
    // The event is still open at this point, so its name is taken and a mutex cannot share it.
    EXPECT_EQ(nullptr, CreateMutexW(nullptr, FALSE, U("Diskwright_Crash_Event").c_str())) << "a name has one kind";
    EXPECT_TRUE(SetEvent(crash));
    for (HANDLE h : {autoReset, manual, crash}) EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(CloseHandle(crash));
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    // CloseHandle has to accept process tokens as well as the mutex and event handles closed
    // above.
    EXPECT_TRUE(CloseHandle(token));
}

}  // namespace
