// One device model (IManager): the disk items in disk order, the selected item, the
// select-item callback, the disks new since the last clear and the volume manager. Its
// reserved entry answers an independent deep copy (IManager::Clone). A model starts
// with no reference; its items share its count.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "CDiskItem.h"
#include "CVolumeManager.h"
#include "DeviceItems.h"

namespace dm {

class CDeviceModel final : public IManager {
public:
    using Interfaces = MomInterfaces<IManager>;
    static const char* MomClassName() { return "CDeviceModel"; }

    CDeviceModel();
    ~CDeviceModel();
    CDeviceModel(const CDeviceModel&) = delete;
    CDeviceModel& operator=(const CDeviceModel&) = delete;

    // Building: disks are appended in disk order.
    void AddDisk(const DiskData& disk, const std::vector<PartData>& partitions);
    const std::vector<std::unique_ptr<CDiskObject>>& Disks() const { return m_disks; }
    CDiskObject* FindDisk(const std::string& deviceName) const;
    // Marks the disks whose names the earlier model did not have (and those it still
    // listed as new) as new in this one.
    void TakeNewDisksFrom(CDeviceModel* earlier);
    // Every item of this model that belongs to it (disk or partition, attached or not).
    bool Owns(IManagerItem* item) const;
    CDeviceModel* Clone() const;

    // IObject
    IObject* GetInterface(const char* name) override { return MomQueryInterface<CDeviceModel>(this, name); }
    uint32_t AddRefImpl() override { return static_cast<uint32_t>(++m_refs); }
    uint32_t ReleaseImpl() override;
    intptr_t Reserved(intptr_t arg) override;
    const char* GetClassName() override { return MomClassName(); }

    // IManager
    IIterator* GetDisks() override;
    IManagerItem* FindItem(IManager* model, IManagerItem* key) override;
    IManagerItem* GetSelectedItem() override { return m_selected; }
    void SetSelectedItem(IManagerItem* item) override;
    void SelectItem(ISelectItemFunc* callback) override;
    IVolumeManager* GetVolumeManager() override { return &m_volumes; }
    void GetNewDisks(std::vector<IManagerItem*>& out) override;
    void ClearNewDisks() override;

private:
    std::atomic<int32_t> m_refs{0};
    std::vector<std::unique_ptr<CDiskObject>> m_disks;
    std::unordered_map<std::string, CDiskObject*> m_byName;
    mutable std::mutex m_newMutex;        // a rebuild on a worker reads the list of the current model
    std::vector<std::string> m_newDisks;  // device names
    IManagerItem* m_selected = nullptr;
    ISelectItemFunc* m_selectFunc = nullptr;  // one reference held
    bool m_selecting = false;
    CVolumeObject m_volumes;
};

}  // namespace dm
