// The start of a kill test's child that runs operations as the program does: the UI-manager
// library started on a disks folder (modules from DW_DIST, no pause between tasks) and the
// device model made and handed to it. The write-kill shim is taken out of LD_PRELOAD first, so
// that only the child's own writes are counted, not those of the tools it runs.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>

#include "CUIPublic.h"
#include "DeviceModel.h"
#include "MainModule.h"
#include "Module.h"
#include "OperationHost.h"
#include "PanelHost.h"
#include "platform/DiskTable.h"

namespace killtest {

// Call before the QApplication is made.
inline void KeepToolsUnkilled() { ::unsetenv("LD_PRELOAD"); }

// The device model of the disks folder with the UI-manager library running; null when either
// could not be started.
inline IManager* StartChildHost(const char* disksFolder) {
    platform::SetDisksFolder(disksFolder);
    const char* dist = std::getenv("DW_DIST");
    MomSetModuleFolder(std::string(dist ? dist : "") + "/bin");
    OperationHost::SetTaskPause(std::chrono::milliseconds(0));
    if (!GetMainModule()) return nullptr;
    PanelHostRoot* root = CreateObject();
    if (!root || !root->GetUIPublic()) return nullptr;
    CUIPublic::SetInstanceForTests(root->GetUIPublic());
    root->Initialize();
    IObject* object = GetModuleInterface("DeviceManager");
    auto* module = object ? InterfaceCast<IDeviceManagerModule>(object) : nullptr;
    IManager* model = module ? module->OnlyCreateDeviceManager(0) : nullptr;
    if (model) module->SetDeviceManager(model);
    return model;
}

}  // namespace killtest
