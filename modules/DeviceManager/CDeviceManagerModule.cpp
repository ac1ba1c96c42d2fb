/*
 * Builds device models and publishes one of them as the current model. CreateDeviceManager and
 * SetDeviceManager go straight to MakeCurrent, while OnlyCreateDeviceManager and
 * RebuildKeepingProbes first pass through Rebuilt, which carries over the new-disk marks. The
 * mutex guards the current pointer, the kept models and the callback list; it is not recursive, so
 * it is released before MakeCurrent is entered and before callbacks run.
 */
#include "CDeviceManagerModule.h"

#include <algorithm>
#include <cstring>

#include "CDeviceModel.h"
#include "CDiskItem.h"
#include "CPartitionItem.h"
#include "ModelBuilder.h"

namespace dm {

IManager* CDeviceManagerModule::CreateDeviceManager(int) {
    CDeviceModel* model = ModelBuilder::Build();
    MakeCurrent(model);
    return model;
}

IManager* CDeviceManagerModule::OnlyCreateDeviceManager(int) { return Rebuilt(ModelBuilder::Build()); }

IManager* CDeviceManagerModule::Rebuilt(CDeviceModel* model) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // SetDeviceManager accepts any IManager, so the class name is compared before the cast;
        // with a different or absent current model, the new one's marks stay as built.
        if (m_current && std::strcmp(m_current->GetClassName(), CDeviceModel::MomClassName()) == 0)
            model->TakeNewDisksFrom(static_cast<CDeviceModel*>(m_current));
    }
    MakeCurrent(model);
    return model;
}

// The previous model supplies only probe results; the new-disk marks still come from the current
// model, in Rebuilt. The changed array holds count pairs of byte offset and byte length, and a
// null array counts as no change.
IManager* CDeviceManagerModule::RebuildKeepingProbes(IManager* previous, int diskNumber, const int64_t* changed,
                                                     int count) {
    KnownProbes known;
    known.diskNumber = diskNumber;
    if (previous && std::strcmp(previous->GetClassName(), CDeviceModel::MomClassName()) == 0) {
        for (const auto& disk : static_cast<CDeviceModel*>(previous)->Disks()) {
            if (disk->Data().number != diskNumber) continue;
            const int64_t ss = disk->Data().sectorSize;
            for (const CPartitionObject* item : disk->Partitions()) {
                const PartData& d = item->Data();
                if (!d.Allocated()) continue;
                bool touched = false;
                // Half-open overlap in bytes: with 512-byte sectors, a partition at sector 2048
                // with 2048 sectors spans bytes 1048576 up to 2097152, so a change starting at
                // 2097152 leaves its probe usable.
                for (int i = 0; i < count && changed; ++i)
                    touched = touched ||
                              (changed[2 * i] < d.End() * ss && d.start * ss < changed[2 * i] + changed[2 * i + 1]);
                if (touched) continue;
                // What the earlier build made of the partition, given back as its probe.
                ProbeResult r;
                r.found = true;
                r.fsCode = d.fsCode;
                r.name = d.fsName;
                r.hasLabel = d.hasLabel;
                r.label = d.label;
                // Zero used sectors go back as -1, not as a measured zero.
                r.usedBytes = d.usedSectors > 0 ? d.usedSectors * ss : -1;
                r.clusterBytes = d.sectorsPerCluster * unsigned(ss);
                r.maximumBytes = d.maximumSize;
                known.results[{d.start, d.count}] = r;
            }
        }
    }
    return Rebuilt(ModelBuilder::Build(&known));
}

bool CDeviceManagerModule::ConvertDiskType(IManagerItem* disk, int type) {
    if (!disk || disk->GetParent() || std::strcmp(disk->GetClassName(), CDiskItem::MomClassName()) != 0) return false;
    return static_cast<CDiskObject*>(disk)->ConvertStyle(type);
}

IManager* CDeviceManagerModule::GetDeviceManager() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_current;
}

void CDeviceManagerModule::SetDeviceManager(IManager* model) {
    if (model) MakeCurrent(model);
}

void CDeviceManagerModule::AddDeviceManagerChangeFunc(IDeviceManagerChangeFunc* callback) {
    if (!callback) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callbacks.emplace_back(callback);
}

void CDeviceManagerModule::MakeCurrent(IManager* model) {
    std::vector<CMomPtr<IDeviceManagerChangeFunc>> callbacks;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Making an already kept model current again adds no second entry, which would use up one
        // of the 16 places.
        bool kept =
            std::any_of(m_kept.begin(), m_kept.end(), [model](const CMomPtr<IManager>& p) { return p.Get() == model; });
        if (!kept) {
            m_kept.emplace_back(model);
            // The latest models stay alive here whoever else holds them; older ones live
            // as long as their holders (the operation manager keeps its backups).
            if (m_kept.size() > kKeptModels) m_kept.erase(m_kept.begin());
        }
        m_current = model;
        callbacks = m_callbacks;
    }
    // Invoked on the copy with the mutex free, so a callback may call GetDeviceManager or register
    // another callback; one added meanwhile first hears of the next model.
    for (const auto& callback : callbacks) callback->Invoke(model);
}

}  // namespace dm

extern "C" __attribute__((visibility("default"))) IObject* GetModule(void*) {
    // Never destroyed: models and callbacks stay valid until the process ends.
    static auto* root = new CMomStackObject<CMomObject<dm::CDeviceManagerModule>>();
    return static_cast<IDeviceManagerModule*>(root);
}
