/*
 * Maps numeric HANDLE values to shared objects and keeps the table of volume locks, both under one
 * mutex. AddHandle stores an object, the lookups give out shared ownership, and TakeHandle removes
 * the entry, so an object lives on until its last user lets go. Locks hold plain owner pointers,
 * so ReleaseVolumeLocks must run before an owner is destroyed.
 */
#include "HandleTable.h"

#include <unistd.h>

#include <map>

#include "platform/DiskHandles.h"

namespace platform {

namespace {
std::mutex g_mutex;
std::map<uintptr_t, std::shared_ptr<HandleObject>> g_handles;
uintptr_t g_next = 0x1000;
std::map<std::string, const HandleObject*> g_locks;
}  // namespace

HandleObject::~HandleObject() {
    if (fd >= 0) ::close(fd);
    if (close) close();
}

HANDLE AddHandle(std::shared_ptr<HandleObject> object) {
    std::lock_guard<std::mutex> lock(g_mutex);
    uintptr_t value = g_next;
    // Values count up from 0x1000 in steps of 4 and are not given out again on removal, so a stale
    // handle does not reach a newer object.
    g_next += 4;
    g_handles[value] = std::move(object);
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<HandleObject> LookupHandle(HANDLE handle) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_handles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == g_handles.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

std::shared_ptr<HandleObject> LookupHandle(HANDLE handle, HandleKind kind) {
    auto object = LookupHandle(handle);
    if (object && object->kind != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return object;
}

std::shared_ptr<HandleObject> TakeHandle(HANDLE handle) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_handles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == g_handles.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // This reference outlives the erase, so the destructor and its close callback do not run while
    // g_mutex is held.
    auto object = it->second;
    g_handles.erase(it);
    return object;
}

bool LockVolumeFor(const HandleObject* owner, const std::string& guid) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_locks.find(guid);
    // A repeated lock by the same owner succeeds but is not counted; one unlock releases it.
    if (it != g_locks.end() && it->second != owner) return false;
    g_locks[guid] = owner;
    return true;
}

bool UnlockVolumeFor(const HandleObject* owner, const std::string& guid) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_locks.find(guid);
    if (it == g_locks.end() || it->second != owner) return false;
    g_locks.erase(it);
    return true;
}

void ReleaseVolumeLocks(const HandleObject* owner) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto it = g_locks.begin(); it != g_locks.end();) it = it->second == owner ? g_locks.erase(it) : std::next(it);
}

HANDLE RegisterForeignHandle(void* object, std::function<void()> close) {
    auto h = std::make_shared<HandleObject>();
    h->kind = HandleKind::Foreign;
    h->object = object;
    h->close = std::move(close);
    return AddHandle(h);
}

void* ForeignHandleObject(HANDLE handle) {
    auto h = LookupHandle(handle, HandleKind::Foreign);
    return h ? h->object : nullptr;
}

}  // namespace platform
