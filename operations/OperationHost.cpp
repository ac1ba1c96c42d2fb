// The operation manager's host hooks and the task pause, with their defaults.
#include "OperationHost.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "LogWriter.h"
#include "platform/DiskTable.h"

namespace {
std::mutex g_mutex;
OperationHostHooks g_hooks;
// Atomic, so the pause is read and set without g_mutex.
std::atomic<long long> g_pauseMs{1000};

// Copies the hooks under the lock and lets callers run them after it is released. A hook may
// therefore call SetHooks or Hooks itself without deadlocking on the non-recursive mutex; a hook
// replaced meanwhile can still finish its call.
OperationHostHooks Snapshot() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_hooks;
}
}  // namespace

namespace OperationHost {
// Replaces the whole set: a hook left empty in the new one falls back to its default.
void SetHooks(const OperationHostHooks& hooks) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_hooks = hooks;
}

OperationHostHooks Hooks() { return Snapshot(); }

// Negative pauses become 0, which turns the wait off: -5 is stored as 0.
void SetTaskPause(std::chrono::milliseconds pause) { g_pauseMs = pause.count() < 0 ? 0 : pause.count(); }
std::chrono::milliseconds TaskPause() { return std::chrono::milliseconds(g_pauseMs.load()); }

void PauseAfterTask() {
    const std::chrono::milliseconds pause = TaskPause();
    // The pause is tested first, so a zero pause skips the device table lookup.
    if (pause.count() <= 0 || !platform::TableHasBlockDevice()) return;
    CLogWriter::Log("COperationManager: waiting %lld ms for the block devices to settle",
                    static_cast<long long>(pause.count()));
    std::this_thread::sleep_for(pause);
}

// Without a hook the text goes to the log, passed as an argument so that percent signs in it are
// not read as format codes.
void ShowMessage(const std::string& text) {
    auto hooks = Snapshot();
    if (hooks.showMessage)
        hooks.showMessage(text);
    else
        CLogWriter::Log("COperationManager: %s", text.c_str());
}

bool IsWinPE() {
    auto hooks = Snapshot();
    return hooks.isWinPE ? hooks.isWinPE() : false;
}

void ClearPendingMarkedDisks() {
    auto hooks = Snapshot();
    if (hooks.clearPendingMarkedDisks) hooks.clearPendingMarkedDisks();
}

// Does nothing when no hook is set.
void UpdatePendingMarkedDisk(IManagerItem* disk, bool undo) {
    auto hooks = Snapshot();
    if (hooks.updatePendingMarkedDisk) hooks.updatePendingMarkedDisk(disk, undo);
}

void RestoreDynamicVolumeLayout(const LdmVolumeRecord& record) {
    auto hooks = Snapshot();
    if (hooks.restoreDynamicVolumeLayout) hooks.restoreDynamicVolumeLayout(record);
}

// Null also when no hook is set, so callers must expect it.
IObject* SaveDynamicVolumeLayout(IManagerItem* item) {
    auto hooks = Snapshot();
    return hooks.saveDynamicVolumeLayout ? hooks.saveDynamicVolumeLayout(item) : nullptr;
}

IObject* OpenDynamicVolumeRestore(const LdmVolumeRecord& record) {
    auto hooks = Snapshot();
    return hooks.openDynamicVolumeRestore ? hooks.openDynamicVolumeRestore(record) : nullptr;
}

void RemoveAllDummyVolume() {
    auto hooks = Snapshot();
    if (hooks.removeAllDummyVolume) hooks.removeAllDummyVolume();
}

bool IsSystemPartitionOnBasicGpt(IManagerItem* item) {
    auto hooks = Snapshot();
    return hooks.isSystemPartitionOnBasicGpt ? hooks.isSystemPartitionOnBasicGpt(item) : false;
}

// Falls back to 'C' when no hook is set.
char SystemDriveLetter() {
    auto hooks = Snapshot();
    return hooks.systemDriveLetter ? hooks.systemDriveLetter() : 'C';
}
}  // namespace OperationHost
