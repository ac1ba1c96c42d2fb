/*
 * Looks up the shared objects the operation controllers work on, afresh at each call. The lookups
 * form a chain from the DeviceManager module to the current model to the selected item, and a
 * missing link makes the later ones null. The operation manager comes from the main module
 * instead, and the blocked-disk check shows its refusal itself.
 */
#include "COperationControllerBase.h"

#include <cstring>

#include "BlockingFiles.h"
#include "COperationManager.h"
#include "CUIPublic.h"
#include "MainModule.h"
#include "Module.h"

namespace panelhost {

IDeviceManagerModule* COperationControllerBase::DeviceModule() {
    IObject* module = GetModuleInterface("DeviceManager");
    return module ? InterfaceCast<IDeviceManagerModule>(module) : nullptr;
}

IManager* COperationControllerBase::CurrentModel() {
    IDeviceManagerModule* module = DeviceModule();
    return module ? module->GetDeviceManager() : nullptr;
}

IManagerItem* COperationControllerBase::SelectedItem() {
    IManager* model = CurrentModel();
    return model ? model->GetSelectedItem() : nullptr;
}

COperationManager* COperationControllerBase::Manager() {
    IMainModule* main = GetHostMainModule();
    IOperationManager* manager = main ? main->GetOperationManager() : nullptr;
    if (!manager) return nullptr;
    const char* name = manager->GetClassName();
    // The static_cast below checks nothing, so the class name has to match first.
    if (!name || std::strcmp(name, COperationManager::MomClassName()) != 0) return nullptr;
    return static_cast<COperationManager*>(manager);
}

bool COperationControllerBase::RefusedOnBlockedDisk(QWidget* parent, std::initializer_list<int> diskNumbers) {
    for (const int disk : diskNumbers) {
        // DiskNumberOf gives -1 when there is no disk number.
        if (disk < 0) continue;
        const QString refusal = BlockedDiskRefusal(disk);
        if (refusal.isEmpty()) continue;
        CUIPublic::ShowMessage(2, refusal, parent, QString(), 4, QString());
        return true;
    }
    return false;
}

}  // namespace panelhost
