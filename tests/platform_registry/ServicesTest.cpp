// The service table: the program's driver service starts and reports running.
#include "TestSupport.h"

#include "platform/WinServices.h"

using namespace platform;
using namespace regtest;

namespace {

class ServicesTest : public PlatformTest {};

// StartServiceByName as the start-up code does it: true when started or already running.
bool StartByName(const char* name) {
    // A null machine name selects the local service manager; each handle opened here is closed
    // again on every path out.
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!scm) return false;
    SC_HANDLE svc = OpenServiceA(scm, name, SERVICE_ALL_ACCESS);
    bool ok = false;
    if (svc) {
        // The last error is read within this expression because the CloseServiceHandle calls below
        // may overwrite it.
        ok = StartServiceA(svc, 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING;
        CloseServiceHandle(svc);
    }
    CloseServiceHandle(scm);
    return ok;
}

TEST_F(ServicesTest, DriverServiceStartsOnceAndReportsRunning) {
    // SetUp calls ResetServiceTable, so the driver is expected to be stopped here whatever an
    // earlier test did.
    EXPECT_FALSE(IsServiceRunning("KSVNTDRV"));
    EXPECT_TRUE(StartByName("KSVNTDRV"));
    // The name was started in upper case and is queried in lower case, so the lookup has to ignore
    // case.
    EXPECT_TRUE(IsServiceRunning("ksvntdrv"));
    EXPECT_TRUE(StartByName("KSVNTDRV")) << "already running counts as started";

    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_TRUE(scm);
    SC_HANDLE svc = OpenServiceW(scm, U("KSVNTDRV").c_str(), SERVICE_ALL_ACCESS);
    ASSERT_TRUE(svc);
    // The bare call reports failure for a running service; StartByName turns that same error into
    // success.
    EXPECT_FALSE(StartServiceW(svc, 0, nullptr));
    EXPECT_EQ(ERROR_SERVICE_ALREADY_RUNNING, GetLastError());
    SERVICE_STATUS status{};
    ASSERT_TRUE(QueryServiceStatus(svc, &status));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), status.dwCurrentState);
    ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), status.dwCurrentState);
    // The first stop left the service inactive, so a second one must fail rather than succeed
    // silently.
    EXPECT_FALSE(ControlService(svc, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(ERROR_SERVICE_NOT_ACTIVE, GetLastError());

    uint8_t buffer[280] = {};
    DWORD needed = 0;
    ASSERT_TRUE(
        QueryServiceLockStatusA(scm, reinterpret_cast<LPQUERY_SERVICE_LOCK_STATUSA>(buffer), sizeof buffer, &needed));
    EXPECT_EQ(0u, reinterpret_cast<LPQUERY_SERVICE_LOCK_STATUSA>(buffer)->fIsLocked);
    EXPECT_TRUE(CloseServiceHandle(svc));
    EXPECT_FALSE(CloseServiceHandle(svc));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    // The manager handle is still open here, so the refusal comes from its kind and not from a
    // closed handle.
    EXPECT_FALSE(StartServiceA(scm, 0, nullptr)) << "a manager handle is no service";
    CloseServiceHandle(scm);
}

TEST_F(ServicesTest, UnknownAndBrokenServices) {
    EXPECT_FALSE(StartByName("NoSuchDriver"));
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    EXPECT_EQ(nullptr, OpenServiceA(scm, "NoSuchDriver", SERVICE_ALL_ACCESS));
    EXPECT_EQ(ERROR_SERVICE_DOES_NOT_EXIST, GetLastError());
    CloseServiceHandle(scm);
    // Unlike NoSuchDriver, this name is entered in the table, so the failed start covers a known
    // service that does not come up.
    AddKnownService("Broken", false, false);
    EXPECT_FALSE(StartByName("Broken"));
    EXPECT_EQ(nullptr, OpenSCManagerA("remote-host", nullptr, SC_MANAGER_ALL_ACCESS));
}

}  // namespace
