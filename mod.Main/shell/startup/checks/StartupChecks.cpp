/*
 * Decides whether this start of the program may go on, and wraps a few service, registry and mutex
 * queries. RunEnvironmentChecks goes through CheckStartupRights to IsUserAdministrator and
 * CheckSingleInstance, and looks at safe mode last; the first check that fails ends the chain
 * after telling the user. The answers differ in sense: true from CheckSingleInstance means stop,
 * true from the other two checks means go on. g_instanceMutex carries the single-instance claim
 * from IsAnotherInstanceRunning until the process ends. The service functions share
 * ServiceHandles, which opens and closes the handles around each call.
 */
#include "shell/startup/checks/StartupChecks.h"

#include <QCoreApplication>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "CUIPublic.h"
#include "LogWriter.h"
#include "platform/DiskTable.h"
#include "platform/WinDisk.h"
#include "platform/WinHost.h"
#include "platform/WinRegistry.h"
#include "platform/WinServices.h"
#include "platform/WinSync.h"
#include "shell/startup/checks/CInstanceActivator.h"
#include "shell/startup/process/ProcessHelpers.h"

namespace {

std::atomic<int> g_adminAnswer{-1};
std::atomic<int> g_lockPollMs{1000};
HANDLE g_instanceMutex = nullptr;  // held by the first instance until the process ends

QString Translate(const char* text) { return QCoreApplication::translate("StartupChecks", text); }

QString ProductName() { return CUIPublic::GetProductName(true); }

// Whether the disk's image can be opened for writing; disks that no rights would open (a
// missing image, a read-only disk, a path the disk layer refuses) are not asked.
bool CanWriteDisk(const platform::DiskRecord& disk) {
    if (disk.readOnly) return true;
    struct stat st {};
    if (stat(disk.imagePath.c_str(), &st) != 0) return true;
    if (!S_ISREG(st.st_mode) && !(S_ISBLK(st.st_mode) && disk.allowBlockDevice)) return true;
    const int fd = platform::OpenDiskImage(disk, true);
    if (fd >= 0) {
        close(fd);
        return true;
    }
    // Only a denied access counts against the user. Any other failure to open answers true,
    // because it does not show that rights are lacking.
    return GetLastError() != ERROR_ACCESS_DENIED;
}

// Opens the service control manager and the named service, both closed by the destructor.
struct ServiceHandles {
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = nullptr;
    // A null name opens the manager alone, as IsServiceDatabaseLocked needs. The service is opened
    // only through a valid manager, so callers that use the service need to test only that handle.
    explicit ServiceHandles(const char* name) {
        manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (manager && name) service = OpenServiceA(manager, name, SERVICE_ALL_ACCESS);
    }
    ~ServiceHandles() {
        if (service) CloseServiceHandle(service);
        if (manager) CloseServiceHandle(manager);
    }
    ServiceHandles(const ServiceHandles&) = delete;
    ServiceHandles& operator=(const ServiceHandles&) = delete;
};

std::u16string Wide(const char* text) { return QStringToWString(QString::fromUtf8(text)); }

}  // namespace

void SetAdministratorAnswerForTests(int answer) { g_adminAnswer = answer; }
void SetServiceLockPollMs(int milliseconds) { g_lockPollMs = milliseconds; }

void ReleaseSingleInstanceForTests() {
    // The listener goes first, so that its socket is closed before another start can own the mutex
    // and listen under the same name.
    CInstanceActivator::StopListening();
    if (g_instanceMutex) CloseHandle(g_instanceMutex);
    g_instanceMutex = nullptr;
}

void DisableFma3InNewerRuntime() {
    using SetFma3Fn = int (*)(int);
    if (auto setFma3 = reinterpret_cast<SetFma3Fn>(GetLibProc("msvcr120.dll", "_set_FMA3_enable"))) setFma3(0);
}

bool IsUserAdministrator() {
    const int answer = g_adminAnswer;
    if (answer >= 0) return answer != 0;
    if (geteuid() == 0) return true;
    // The first disk that is denied settles the answer. With an empty disk table nothing is denied
    // and the answer is true.
    for (const platform::DiskRecord& disk : platform::ListDisks()) {
        if (!CanWriteDisk(disk)) {
            CLogWriter::Log("IsUserAdministrator: disk %d cannot be opened for writing", disk.number);
            return false;
        }
    }
    return true;
}

// The metric is 0 after a normal boot, 1 in safe mode and 2 in safe mode with networking, so both
// safe variants count.
bool IsSafeMode() { return GetSystemMetrics(SM_CLEANBOOT) != 0; }

const char* SingleInstanceMutexName() {
    return CUIPublic::IsKSV() ? "ksv_windows_version_2008_Harbury_Varnok" : "klt_windows_version_2008_Harbury_Varnok";
}

bool IsAnotherInstanceRunning() {
    const char* name = SingleInstanceMutexName();
    HANDLE mutex = CreateMutexW(nullptr, TRUE, Wide(name).c_str());
    // Read at once, before another call can replace the error. CreateMutexW also succeeds for an
    // existing name, and only this code tells the two cases apart.
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) {
        // This handle refers to the other instance's mutex; closing it drops our reference and
        // leaves theirs alone.
        if (mutex) CloseHandle(mutex);
        return true;
    }
    if (mutex) {
        // The handle must stay open: the name exists only while a handle to it does, and later
        // starts are recognised by that name.
        g_instanceMutex = mutex;
        // The result is not needed for the guard. If listening fails, a second start is still
        // refused by the mutex and shows its message instead of raising the window.
        CInstanceActivator::Listen(QString::fromLatin1(name));
    } else {
        // The folder of the single-instance objects cannot be used (see the log line before):
        // that says nothing about another instance, so the run goes on without the guard.
        CLogWriter::Log(
            "IsAnotherInstanceRunning: the single-instance guard cannot be set up (%u); going on without it",
            unsigned(error));
    }
    return false;
}

namespace {

// A start that ends at a check says why in the log and on the standard error, whether or
// not a message is shown besides (a second start whose first window came forward shows none).
void TellWhyTheStartEnds(const QString& why) {
    const QByteArray text = why.toLocal8Bit();
    CLogWriter::Log("Start refused: %s", text.constData());
    std::fprintf(stderr, "%s\n", text.constData());
}

}  // namespace

bool CheckSingleInstance() {
    if (!IsAnotherInstanceRunning()) return false;
    const QString title = ProductName().left(259);
    // This can block for several seconds while the other instance does not answer. The message box
    // is kept for the case where no window came forward.
    if (CInstanceActivator::ActivateRunning(QString::fromLatin1(SingleInstanceMutexName()))) {
        TellWhyTheStartEnds(
            QStringLiteral("%1 is already running; its window was brought forward and this start ends.").arg(title));
    } else {
        TellWhyTheStartEnds(
            QStringLiteral("%1 is already running (its window is not shown yet); this start ends.").arg(title));
        CUIPublic::ShowMessage(2, Translate("%1 is running.").arg(title), nullptr, QString(), 4, QString());
    }
    return true;
}

bool CheckStartupRights() {
    // Rights come first, so a start that lacks them never takes the mutex or opens the socket.
    if (IsUserAdministrator()) return !CheckSingleInstance();
    TellWhyTheStartEnds(QStringLiteral("%1 needs administrator rights (root, or write access to every disk of the "
                                       "disk table); this start ends.")
                            .arg(ProductName()));
    CUIPublic::ShowMessage(2, Translate("You must run %1 with administrator privileges.").arg(ProductName()), nullptr,
                           QString(), 4, Translate("Information"));
    return false;
}

bool RunEnvironmentChecks() {
    if (!CheckStartupRights()) return false;
    // By now the mutex is held and the socket listens; both last until the process ends, which the
    // caller brings about on false.
    if (!IsSafeMode()) return true;
    TellWhyTheStartEnds(QStringLiteral("%1 does not run in safe mode; this start ends.").arg(ProductName()));
    CUIPublic::ShowMessage(3, Translate("Cannot run into safe mode.!"), nullptr, QString(), 4, QString());
    return false;
}

bool StartServiceByName(const char* name) {
    ServiceHandles handles(name);
    if (!handles.service) return false;
    if (StartServiceA(handles.service, 0, nullptr)) return true;
    // The return value is worked out before the destructor of handles runs, so closing the handles
    // cannot disturb the error code.
    return GetLastError() == ERROR_SERVICE_ALREADY_RUNNING;
}

bool StopServiceByName(const char* name) {
    ServiceHandles handles(name);
    if (!handles.service) return false;
    SERVICE_STATUS status{};
    // True means that the stop request was accepted, not that the service has ended. A service
    // that is not running makes the call fail and gives false.
    return ControlService(handles.service, SERVICE_CONTROL_STOP, &status) != FALSE;
}

bool IsServiceDatabaseLocked() {
    ServiceHandles handles(nullptr);
    if (!handles.manager) return false;
    // The API writes the structure and, behind it, the lock owner's name, so the buffer is larger
    // than the structure; the alignment makes the cast below valid. A failed query counts as not
    // locked, as does a manager that cannot be opened.
    alignas(QUERY_SERVICE_LOCK_STATUSA) unsigned char buffer[280] = {};
    auto* status = reinterpret_cast<LPQUERY_SERVICE_LOCK_STATUSA>(buffer);
    DWORD needed = 0;
    return QueryServiceLockStatusA(handles.manager, status, sizeof(buffer), &needed) && status->fIsLocked != 0;
}

bool WaitServiceDatabaseUnlocked() {
    // With the default pause of 1000 ms, 60 locked answers take about 60 seconds. An unlocked
    // answer on the first pass returns without any pause.
    for (int attempt = 0; attempt < 60; ++attempt) {
        if (!IsServiceDatabaseLocked()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(g_lockPollMs.load()));
    }
    return true;
}

bool IsBitDefenderInstalled(char* out) {
    if (!out) return false;
    OSVERSIONINFOEXA version{};
    CUIPublic::GetOSVersion(&version);
    const DWORD major = version.dwMajorVersion, minor = version.dwMinorVersion;
    const bool newer = major >= 6 && minor >= 1;
    // Version 5.0 does not know the 64-bit view flag and gets plain query access, as does 6.1.
    // Versions 5.1 and 6.0 add the flag, so that a 32-bit process would also read the 64-bit view.
    const REGSAM sam = (major == 5 && minor == 0) || newer ? KEY_QUERY_VALUE : (KEY_QUERY_VALUE | KEY_WOW64_64KEY);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\BitDefender\\About", 0, sam, &key) == ERROR_SUCCESS) {
        char name[512] = {};
        // The array starts zeroed, so a value of up to 511 bytes stored without a terminator still
        // ends properly. A longer one makes the query fail, and the search goes on with the second
        // key.
        DWORD size = sizeof(name) - 1;  // the last byte stays the terminator
        DWORD type = 0;
        const bool read = RegQueryValueExA(key, "ProductName", nullptr, &type, reinterpret_cast<LPBYTE>(name), &size) ==
                          ERROR_SUCCESS;
        RegCloseKey(key);
        if (read) {
            std::strcpy(out, name);
            return true;
        }
    }
    // Here the key's existence is enough; no value is read and a fixed name is returned.
    if (newer &&
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Wow6432Node\\BitDefender", 0, sam, &key) == ERROR_SUCCESS) {
        RegCloseKey(key);
        std::strcpy(out, "BitDefender");
        return true;
    }
    return false;
}

bool IsBackupUpdaterRunning() {
    HANDLE mutex = OpenMutexW(0, FALSE, Wide("Global\\VARNOK Keepsafe Backup AutoUpdate").c_str());
    if (mutex) {
        CloseHandle(mutex);
        return true;
    }
    // A denied access also proves that the mutex exists, so it counts as running.
    return GetLastError() == ERROR_ACCESS_DENIED;
}
