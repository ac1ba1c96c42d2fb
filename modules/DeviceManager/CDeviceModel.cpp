/*
 * Holds the disk items of one model and answers lookups, selection and cloning. AddDisk fills an
 * owning list and a name index that points into it; FindItem uses that index to translate an item
 * of another model into its twin here, and both SetSelectedItem and Clone rely on it. The list of
 * new disks stores device names, not pointers, so it can be compared across models under its own
 * mutex.
 */
#include "CDeviceModel.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "CItemIterator.h"

namespace dm {

CDeviceModel::CDeviceModel() : m_volumes(this) {}

CDeviceModel::~CDeviceModel() {
    if (m_selectFunc) m_selectFunc->Release();
}

// The count starts at zero, so a model that was never referenced is also deleted by its first
// release, when the count reaches -1.
uint32_t CDeviceModel::ReleaseImpl() {
    int32_t now = --m_refs;
    if (now <= 0) {
        delete this;
        return 0;
    }
    return static_cast<uint32_t>(now);
}

intptr_t CDeviceModel::Reserved(intptr_t) {
    CDeviceModel* copy = Clone();
    return reinterpret_cast<intptr_t>(static_cast<IManager*>(copy));
}

void CDeviceModel::AddDisk(const DiskData& disk, const std::vector<PartData>& partitions) {
    auto* item = new CDiskObject(this, disk);
    item->SetPartitions(partitions);
    m_disks.emplace_back(item);
    m_byName.emplace(disk.deviceName, item);
}

CDiskObject* CDeviceModel::FindDisk(const std::string& deviceName) const {
    auto it = m_byName.find(deviceName);
    return it == m_byName.end() ? nullptr : it->second;
}

void CDeviceModel::TakeNewDisksFrom(CDeviceModel* earlier) {
    std::lock_guard<std::mutex> lock(m_newMutex);
    m_newDisks.clear();
    // The same model must leave here, since its mutex is already held and would be locked again
    // below.
    if (!earlier || earlier == this) return;
    std::unordered_set<std::string> stillNew;
    {
        std::lock_guard<std::mutex> other(earlier->m_newMutex);
        stillNew.insert(earlier->m_newDisks.begin(), earlier->m_newDisks.end());
    }
    for (const auto& disk : m_disks) {
        const std::string& name = disk->Data().deviceName;
        // If the earlier model had disks A and B with B still new, and this one has A, B and C,
        // then B and C are listed.
        if (!earlier->FindDisk(name) || stillNew.count(name)) m_newDisks.push_back(name);
    }
}

bool CDeviceModel::Owns(IManagerItem* item) const {
    return item && item->GetManager() == static_cast<const IManager*>(this);
}

CDeviceModel* CDeviceModel::Clone() const {
    auto* copy = new CDeviceModel();
    copy->m_disks.reserve(m_disks.size());
    for (const auto& disk : m_disks) {
        auto* twin = static_cast<CDiskObject*>(disk->CloneFor(copy));
        copy->m_disks.emplace_back(twin);
        copy->m_byName.emplace(twin->Data().deviceName, twin);
    }
    {
        std::lock_guard<std::mutex> lock(m_newMutex);
        copy->m_newDisks = m_newDisks;
    }
    if (m_selectFunc) {
        copy->m_selectFunc = m_selectFunc;
        m_selectFunc->AddRef();
    }
    // The selection must point into the copy, so it is looked up there after the disks are cloned;
    // an item without a counterpart leaves the copy's selection empty.
    if (m_selected) copy->m_selected = copy->FindItem(const_cast<CDeviceModel*>(this), m_selected);
    return copy;
}

IIterator* CDeviceModel::GetDisks() {
    std::vector<IObject*> items;
    items.reserve(m_disks.size());
    for (const auto& disk : m_disks) items.push_back(static_cast<IManagerItem*>(disk.get()));
    return NewItemIterator(std::move(items));
}

IManagerItem* CDeviceModel::FindItem(IManager*, IManagerItem* key) {
    if (!key) return nullptr;
    IManagerItem* parent = key->GetParent();
    IManagerItem* diskKey = parent ? parent : key;
    auto* entry = InterfaceCast<IDiskEntry>(diskKey);
    if (!entry || !entry->GetDeviceName()) return nullptr;
    CDiskObject* disk = FindDisk(entry->GetDeviceName());
    if (!disk) return nullptr;
    if (!parent) return static_cast<IManagerItem*>(disk);
    auto* part = InterfaceCast<IPartitionEntry>(key);
    if (!part) return nullptr;
    // Twins are matched by position, not by pointer: an allocated partition must agree in start
    // and length, a free stretch only in its start.
    CPartitionObject* twin =
        disk->FindPartition(part->GetStartSector(), part->GetSectorCount(), part->GetPartitionType() != 0);
    return twin ? static_cast<IManagerItem*>(twin) : nullptr;
}

void CDeviceModel::SetSelectedItem(IManagerItem* item) {
    if (item && !Owns(item)) item = FindItem(item->GetManager(), item);
    m_selected = item;
    // A callback that selects again only updates the selection; the flag stops a nested call.
    if (m_selectFunc && item && !m_selecting) {
        m_selecting = true;
        m_selectFunc->Invoke(item);
        m_selecting = false;
    }
}

void CDeviceModel::SelectItem(ISelectItemFunc* callback) {
    // Taking the new reference first keeps the callback alive when the same one is set again.
    if (callback) callback->AddRef();
    if (m_selectFunc) m_selectFunc->Release();
    m_selectFunc = callback;
}

void CDeviceModel::ClearNewDisks() {
    std::lock_guard<std::mutex> lock(m_newMutex);
    m_newDisks.clear();
}

void CDeviceModel::GetNewDisks(std::vector<IManagerItem*>& out) {
    std::lock_guard<std::mutex> lock(m_newMutex);
    for (const std::string& name : m_newDisks)
        if (CDiskObject* disk = FindDisk(name)) out.push_back(static_cast<IManagerItem*>(disk));
}

}  // namespace dm
