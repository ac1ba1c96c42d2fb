// Module "DeviceManager": builds device models from the disk table, keeps the current one
// and the models current before it (their items stay valid), and tells the registered
// change callbacks about each new current model on the thread that changed it.
#pragma once

#include <mutex>
#include <vector>

#include "DeviceItems.h"

namespace dm {

class CDeviceModel;

class CDeviceManagerModule : public IDeviceManagerModule, public IDeviceManagerRebuild {
public:
    using Interfaces = MomInterfaces<IDeviceManagerModule, IDeviceManagerRebuild>;
    static const char* MomClassName() { return "CDeviceManagerModule"; }

    int Initialize() override { return 0; }
    IManager* CreateDeviceManager(int reserved) override;
    IManager* OnlyCreateDeviceManager(int reserved) override;
    bool ConvertDiskType(IManagerItem* disk, int type) override;
    IManager* GetDeviceManager() override;
    void SetDeviceManager(IManager* model) override;
    void AddDeviceManagerChangeFunc(IDeviceManagerChangeFunc* callback) override;
    IManager* RebuildKeepingProbes(IManager* previous, int diskNumber, const int64_t* changed, int count) override;

private:
    // Makes the model current (keeping it alive) and calls the callbacks.
    void MakeCurrent(IManager* model);
    // A model built anew becomes current, taking over the new-disk marks of the current one.
    IManager* Rebuilt(CDeviceModel* model);

    static constexpr size_t kKeptModels = 16;

    std::mutex m_mutex;
    IManager* m_current = nullptr;
    std::vector<CMomPtr<IManager>> m_kept;
    std::vector<CMomPtr<IDeviceManagerChangeFunc>> m_callbacks;
};

}  // namespace dm
