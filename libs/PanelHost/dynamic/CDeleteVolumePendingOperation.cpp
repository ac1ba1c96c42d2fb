/*
 * Deletes a dynamic volume from a model copy and, when run, from the disks. RemoveFromModel works
 * from the volume's record: it removes the entries on its extents, then reads every disk concerned
 * again to prove that none is left. Execute uses only the GUID to find the volume in a fresh list
 * of disks; the name serves messages alone. The saved record is kept for whoever asks the queued
 * operation for it.
 */
#include "CDeleteVolumePendingOperation.h"

#include <set>

#include "CUIPublic.h"
#include "FailureTexts.h"
#include "InPlaceErrors.h"
#include "ItemFacts.h"
#include "LdmVolumeDelete.h"
#include "LogWriter.h"
#include "platform/DiskTable.h"

namespace panelhost {

namespace {
constexpr int kOpCodeDeleteVolume = 4135;
}

CDeleteVolumePendingOperation::CDeleteVolumePendingOperation(IManager* source, IManager* target, IManagerItem* volume,
                                                             IManagerItem* disk, std::string volumeGuid,
                                                             std::string volumeName, const LdmVolumeRecord& record)
    : CPanelPendingOperation(kOpCodeDeleteVolume, source, target, volume, disk),
      m_guid(std::move(volumeGuid)),
      m_name(std::move(volumeName)) {
    m_saved.Take(record);
    SetText("Delete Volume", "Delete dynamic volume " + m_name);
}

const LdmVolumeRecord* CDeleteVolumePendingOperation::GetSavedRecord(int index) {
    return index == 0 || index == 1 ? &m_saved.record : nullptr;
}

int CDeleteVolumePendingOperation::Execute(MomProgressCallback, void*) {
    const std::vector<platform::DiskRecord> disks = platform::ListDisks();
    ldm::DeleteVolumePlan plan;
    // The two failure codes tell the stages apart: a refused plan reports that the disk changed,
    // before the run has begun, while a failed run reports a write failure.
    const std::string refusal = ldm::PlanDeleteVolume(disks, m_guid, &plan);
    if (!refusal.empty()) {
        CLogWriter::Log("PanelHost: deleting volume %s refused: %s", m_name.c_str(), refusal.c_str());
        NoteFailureDetail(m_name + " was not deleted: " + refusal);
        return inplace::failure::kFailDiskChanged;
    }
    std::string why;
    if (!ldm::RunDeleteVolume(disks, plan, nullptr, &why)) {
        CLogWriter::Log("PanelHost: deleting volume %s failed: %s", m_name.c_str(), why.c_str());
        NoteFailureDetail(m_name + " was not deleted: " + why);
        return inplace::failure::kFailDiskWrite;
    }
    return 0;
}

bool CDeleteVolumePendingOperation::RemoveFromModel(IManager* copy, const LdmVolumeRecord& record) {
    SavedVolumeRecord saved;
    // The check below reads the extents after the removal, so it uses a copy of its own. A record
    // without extents names no place to clear and is refused.
    saved.Take(record);
    if (!copy || saved.record.extentCount == 0) return false;
    CUIPublic::RemoveVolumeExtents(copy, &saved.record);
    // Each disk that held a member shows the space as free, and none holds the volume now.
    std::set<int> numbers;
    // Extents lie one after another, kExtentSize bytes each. The set keeps each disk once: extents
    // on disks 1, 1 and 2 give two disks to check.
    for (uint32_t i = 0; i < saved.record.extentCount; ++i) {
        uint32_t disk = 0;
        std::memcpy(&disk, saved.extents.data() + size_t(i) * ldm::kExtentSize + ldm::kExtDiskNumber, 4);
        numbers.insert(int(disk));
    }
    for (int number : numbers) {
        IManagerItem* disk = CUIPublic::FindDiskByNumber(number, copy);
        auto* partitions = Facet<IPartitionManager>(disk);
        // A disk the copy does not show, or one without a partition list, has no entry that could
        // remain, so it is passed over and does not count as a failure.
        if (!partitions) continue;
        partitions->Refresh();
        IIterator* items = partitions->GetPartitions();
        if (!items) continue;
        const int64_t sectorSize = SectorSizeOf(disk);
        bool left = false;
        while (IObject* next = items->Next()) {
            auto* entry = InterfaceCast<IPartitionEntry>(next);
            // Extents are in bytes and entries in sectors: an entry at sector 2048 of 512 bytes
            // matches an offset of 1048576. Type 0 is skipped because the freed space may well
            // begin at that same offset.
            for (uint32_t i = 0; entry && i < saved.record.extentCount; ++i) {
                const uint8_t* extent = saved.extents.data() + size_t(i) * ldm::kExtentSize;
                uint32_t on = 0;
                int64_t offset = 0;
                std::memcpy(&on, extent + ldm::kExtDiskNumber, 4);
                std::memcpy(&offset, extent + ldm::kExtOffset, 8);
                if (int(on) == number && entry->GetPartitionType() != 0 &&
                    entry->GetStartSector() * sectorSize == offset)
                    left = true;
            }
        }
        // The list is walked to its end even after a match, so this one release serves both the
        // failing and the passing case.
        items->Release();
        if (left) return false;
    }
    return true;
}

}  // namespace panelhost
