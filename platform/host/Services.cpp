// The service control manager over an in-process table of known services.
#include "platform/HiveFile.h"
#include "platform/WinServices.h"

#include "LogWriter.h"

#include <cstring>
#include <mutex>
#include <set>
#include <vector>

using namespace platform;

namespace {

// Emulates a service control manager over one process-wide table guarded by one mutex. The entry
// points take the lock, check the handle against the set of live ones and find the service's row
// by name; helpers that receive the table rely on their caller holding the lock. A manager handle
// is needed to open a service, and starting or stopping a service just changes its flag. The
// functions in namespace platform set up and read the table without handles.
struct Service {
    std::string name;
    bool running = false;
    bool startable = true;
};

struct ScObject {
    // One set holds both kinds of handle; this flag lets Live refuse a service handle where a
    // manager is wanted, and the reverse.
    bool manager = false;
    // A name instead of a Service pointer, because AddKnownService may reallocate the vector and
    // ResetServiceTable replaces its contents.
    std::string service;  // for a service handle
};

struct Table {
    std::mutex lock;
    std::vector<Service> services{{"KSVNTDRV", false, true}};
    bool databaseLocked = false;
    // Owns the objects until CloseServiceHandle deletes them.
    std::set<ScObject*> handles;
};

Table& T() {
    // Never deleted, so calls made while statics are destroyed at exit still find the table and
    // its mutex.
    static Table* table = new Table;
    return *table;
}

// The result points into the vector: use it only under the lock and not past a change to the list.
Service* FindService(Table& t, const std::string& name) {
    for (Service& s : t.services)
        if (SameRegistryName(s.name, name)) return &s;
    return nullptr;
}

// The handle's object when it is live and of the wanted kind; sets the last error otherwise.
ScObject* Live(Table& t, SC_HANDLE h, bool manager) {
    auto* o = reinterpret_cast<ScObject*>(h);
    // Membership is tested before o->manager is read, so an unknown or closed handle is not
    // dereferenced.
    if (!h || !t.handles.count(o) || o->manager != manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return o;
}

// The service behind a live service handle; sets the last error otherwise.
Service* ServiceOf(Table& t, SC_HANDLE h) {
    ScObject* o = Live(t, h, false);
    if (!o) return nullptr;
    Service* s = FindService(t, o->service);
    // A handle can outlive its service, since ResetServiceTable drops rows but leaves handles
    // open.
    if (!s) SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return s;
}

SC_HANDLE OpenManager(bool remote) {
    if (remote) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    Table& t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    auto* o = new ScObject;
    o->manager = true;
    t.handles.insert(o);
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<SC_HANDLE>(o);
}

SC_HANDLE OpenNamedService(SC_HANDLE manager, const std::string& name) {
    Table& t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    if (!Live(t, manager, true)) return nullptr;
    if (name.empty() || !FindService(t, name)) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    auto* o = new ScObject;
    // Stores the table's spelling, which may differ in case from the caller's. No link to the
    // manager is kept, so closing the manager leaves this handle usable.
    o->service = FindService(t, name)->name;
    t.handles.insert(o);
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<SC_HANDLE>(o);
}

void FillStatus(const Service& s, LPSERVICE_STATUS status) {
    if (!status) return;
    // Zeroes the fields that are not set below.
    std::memset(status, 0, sizeof(*status));
    status->dwServiceType = SERVICE_KERNEL_DRIVER;
    status->dwCurrentState = s.running ? SERVICE_RUNNING : SERVICE_STOPPED;
    status->dwControlsAccepted = s.running ? static_cast<DWORD>(SERVICE_ACCEPT_STOP) : 0u;
}

BOOL Start(SC_HANDLE h) {
    Table& t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    Service* s = ServiceOf(t, h);
    if (!s) return FALSE;
    // Tested before startable, so a service added as running but not startable answers that it is
    // already running.
    if (s->running) {
        SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
        return FALSE;
    }
    if (!s->startable) {
        CLogWriter::Log("Services: %s cannot be started", s->name.c_str());
        SetLastError(ERROR_SERVICE_DISABLED);
        return FALSE;
    }
    s->running = true;
    CLogWriter::Log("Services: %s started", s->name.c_str());
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace

// A null or empty machine name means the local table; any other counts as remote and fails. The
// unnamed arguments are ignored.
SC_HANDLE OpenSCManagerA(LPCSTR machine, LPCSTR, DWORD) { return OpenManager(machine && *machine); }
SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR, DWORD) { return OpenManager(machine && *machine); }

SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD) {
    return OpenNamedService(manager, name ? std::string(name) : std::string());
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD) {
    return OpenNamedService(manager, name ? Utf16ToUtf8(name) : std::string());
}

BOOL StartServiceA(SC_HANDLE service, DWORD, LPCSTR*) { return Start(service); }
BOOL StartServiceW(SC_HANDLE service, DWORD, LPCWSTR*) { return Start(service); }

BOOL ControlService(SC_HANDLE h, DWORD control, LPSERVICE_STATUS status) {
    Table& t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    Service* s = ServiceOf(t, h);
    if (!s) return FALSE;
    // Filled before the control is judged, so a refused control still reports the current state. A
    // null status is skipped.
    FillStatus(*s, status);
    if (control == SERVICE_CONTROL_INTERROGATE) {
        SetLastError(s->running ? static_cast<DWORD>(ERROR_SUCCESS) : ERROR_SERVICE_NOT_ACTIVE);
        return s->running ? TRUE : FALSE;
    }
    if (control != SERVICE_CONTROL_STOP) {
        SetLastError(ERROR_INVALID_SERVICE_CONTROL);
        return FALSE;
    }
    if (!s->running) {
        SetLastError(ERROR_SERVICE_NOT_ACTIVE);
        return FALSE;
    }
    s->running = false;
    // Filled again because the first fill still says SERVICE_RUNNING.
    FillStatus(*s, status);
    CLogWriter::Log("Services: %s stopped", s->name.c_str());
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE h, LPSERVICE_STATUS status) {
    Table& t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    Service* s = ServiceOf(t, h);
    if (!s) return FALSE;
    // FillStatus would quietly skip null, but the status is all this call delivers, so null is an
    // error here.
    if (!status) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    FillStatus(*s, status);
    return TRUE;
}

BOOL QueryServiceLockStatusA(SC_HANDLE h, LPQUERY_SERVICE_LOCK_STATUSA status, DWORD cbBufSize, LPDWORD needed) {
    Table& t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    if (!Live(t, h, true)) return FALSE;
    static const char kOwner[] = "";
    const DWORD size = static_cast<DWORD>(sizeof(QUERY_SERVICE_LOCK_STATUSA) + sizeof(kOwner));
    // Written before the buffer check, so a first call with a null status learns how much to
    // allocate.
    if (needed) *needed = size;
    if (!status || cbBufSize < size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // The owner text sits in the caller's buffer right behind the structure, so lpLockOwner is
    // valid only as long as that buffer.
    char* owner = reinterpret_cast<char*>(status) + sizeof(QUERY_SERVICE_LOCK_STATUSA);
    std::memcpy(owner, kOwner, sizeof(kOwner));
    status->fIsLocked = t.databaseLocked ? 1 : 0;
    status->lpLockOwner = owner;
    status->dwLockDuration = 0;
    return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE h) {
    Table& t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    auto* o = reinterpret_cast<ScObject*>(h);
    // Live is not used because it accepts one kind at a time, and both kinds are closed here.
    if (!h || !t.handles.count(o)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    t.handles.erase(o);
    delete o;
    return TRUE;
}

namespace platform {

void ResetServiceTable() {
    Table& t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    // Open handles stay live: one for KSVNTDRV now sees the new, stopped row, while others fail
    // until their service is added again.
    t.services = {{"KSVNTDRV", false, true}};
    t.databaseLocked = false;
}

void AddKnownService(const std::string& name, bool running, bool startable) {
    Table& t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    // Updating the row in place keeps names unique regardless of case, and handles already open
    // see the new state.
    if (Service* s = FindService(t, name)) {
        s->running = running;
        s->startable = startable;
        return;
    }
    t.services.push_back({name, running, startable});
}

bool IsServiceRunning(const std::string& name) {
    Table& t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    Service* s = FindService(t, name);
    return s && s->running;
}

void SetServiceDatabaseLocked(bool locked) {
    Table& t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    t.databaseLocked = locked;
}

}  // namespace platform
