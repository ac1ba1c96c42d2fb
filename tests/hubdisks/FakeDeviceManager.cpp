// A stand-in "DeviceManager" module for the hub's tests: the current model is whatever the
// test hands it; converting a disk's style clears the disk's partitions in the model, and
// is refused for a disk whose signature is 0xDEADBEEF.
#include <vector>

#include "DeviceItems.h"
#include "DeviceModel.h"
#include "MomObject.h"

namespace {

class FakeDeviceManagerModule : public IDeviceManagerModule {
public:
    using Interfaces = MomInterfaces<IDeviceManagerModule>;
    static const char* MomClassName() { return "FakeDeviceManagerModule"; }

    int Initialize() override { return 0; }
    IManager* CreateDeviceManager(int) override { return m_model; }
    IManager* OnlyCreateDeviceManager(int) override { return m_model; }
    bool ConvertDiskType(IManagerItem* disk, int) override {
        IDiskEntry* entry = disk ? InterfaceCast<IDiskEntry>(disk) : nullptr;
        IPartitionManager* partitions = disk ? InterfaceCast<IPartitionManager>(disk) : nullptr;
        if (!entry || !partitions || entry->GetSignature() == 0xDEADBEEF) return false;
        std::vector<IManagerItem*> items;
        CMomPtr<IIterator> it(partitions->GetPartitions());
        while (IObject* o = it ? it->Next() : nullptr) items.push_back(InterfaceCast<IManagerItem>(o));
        for (IManagerItem* item : items) partitions->RemovePartition(item);
        return true;
    }
    IManager* GetDeviceManager() override { return m_model; }
    void SetDeviceManager(IManager* model) override { m_model = model; }
    void AddDeviceManagerChangeFunc(IDeviceManagerChangeFunc*) override {}

private:
    IManager* m_model = nullptr;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) IObject* GetModule(void*) {
    static auto* root = new CMomStackObject<CMomObject<FakeDeviceManagerModule>>();
    return root;
}
