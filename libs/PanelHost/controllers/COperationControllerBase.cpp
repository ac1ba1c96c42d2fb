#include "COperationControllerBase.h"

#include <cstring>

#include "COperationManager.h"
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
    if (!name || std::strcmp(name, COperationManager::MomClassName()) != 0) return nullptr;
    return static_cast<COperationManager*>(manager);
}

}  // namespace panelhost
