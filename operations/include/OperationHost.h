// What the operation manager needs of the program around it: the UI hub's messages and
// environment answers, the hub's side steps for marked disks and dynamic-volume layouts,
// and the pause between tasks. The hub (through the UI-manager library) installs real
// answers at start-up; until then each has a quiet default. Tests install their own.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "LdmVolumeRecord.h"
#include "MomObject.h"

#include "DwOperationsExport.h"

struct IManagerItem;

struct OperationHostHooks {
    // A warning (kind 3, buttons 4) over the main window; the text is translated by the
    // host. Default: the text goes to the log.
    std::function<void(const std::string& text)> showMessage;
    // Running inside the preinstallation environment. Default: false.
    std::function<bool()> isWinPE;
    // Marked disks of the configuration (quick partition).
    std::function<void()> clearPendingMarkedDisks;
    std::function<void(IManagerItem* disk, bool undo)> updatePendingMarkedDisk;
    // Dynamic-volume layouts kept by the hub.
    std::function<void(const LdmVolumeRecord& record)> restoreDynamicVolumeLayout;
    // The volume of an item whose layout was saved, or null; a volume handed back
    // carries one reference for the caller (as do the volumes of openDynamicVolumeRestore).
    std::function<IObject*(IManagerItem* item)> saveDynamicVolumeLayout;
    // The volume to restore a saved record on, or null.
    std::function<IObject*(const LdmVolumeRecord& record)> openDynamicVolumeRestore;
    std::function<void()> removeAllDummyVolume;
    std::function<bool(IManagerItem* item)> isSystemPartitionOnBasicGpt;
    // The letter of the system folder's drive. Default: 'C'.
    std::function<char()> systemDriveLetter;
};

namespace OperationHost {
// Replaces every hook; empty members fall back to the defaults.
DWOPS_EXPORT void SetHooks(const OperationHostHooks& hooks);
DWOPS_EXPORT OperationHostHooks Hooks();

// The pause after each finished or failed task (1000 ms unless set; tests set 0), taken only
// while an allowed block device of the disk table may still be settling after the task's
// changes: with image files only, PauseAfterTask goes on at once.
DWOPS_EXPORT void SetTaskPause(std::chrono::milliseconds pause);
DWOPS_EXPORT std::chrono::milliseconds TaskPause();
DWOPS_EXPORT void PauseAfterTask();

// Calls of the hooks with their defaults.
DWOPS_EXPORT void ShowMessage(const std::string& text);
DWOPS_EXPORT bool IsWinPE();
DWOPS_EXPORT void ClearPendingMarkedDisks();
DWOPS_EXPORT void UpdatePendingMarkedDisk(IManagerItem* disk, bool undo);
DWOPS_EXPORT void RestoreDynamicVolumeLayout(const LdmVolumeRecord& record);
DWOPS_EXPORT IObject* SaveDynamicVolumeLayout(IManagerItem* item);
DWOPS_EXPORT IObject* OpenDynamicVolumeRestore(const LdmVolumeRecord& record);
DWOPS_EXPORT void RemoveAllDummyVolume();
DWOPS_EXPORT bool IsSystemPartitionOnBasicGpt(IManagerItem* item);
DWOPS_EXPORT char SystemDriveLetter();
}  // namespace OperationHost
