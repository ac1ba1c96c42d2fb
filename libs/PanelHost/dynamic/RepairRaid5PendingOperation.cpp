/*
 * Rebuilds a missing RAID-5 member at the chosen place when run, and beforehand can show the
 * dynamic-disk manager the member's new extent. Execute plans on a fresh disk list and starts the
 * rebuild only if the plan is not refused. PlaceInManager works apart from Execute: it reads the
 * volume's record from the manager, keeps it as the state before, and hands back a copy with one
 * extent more. GetSavedRecord gives out the two records only once that has been done.
 */
#include "RepairRaid5PendingOperation.h"

#include <QCoreApplication>

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "FailureTexts.h"
#include "InPlaceErrors.h"
#include "LdmDiskReader.h"
#include "LdmModel.h"
#include "LdmRepairRaid5.h"
#include "LogWriter.h"
#include "Module.h"
#include "SizeFormat.h"

namespace panelhost {

namespace {
CMomPtr<ILdmManager> LdmManager() {
    CMomPtr<ILdmManager> manager;
    IObject* object = GetModuleInterface("LdmManager");
    auto* module = object ? InterfaceCast<ILdmManagerModule>(object) : nullptr;
    if (module) module->GetLdmManager(manager);
    return manager;
}
}  // namespace

// The record holds the address of the extent bytes as an integer. It must be set again whenever
// `extents` is resized or a Saved is copied, or it would point to an old buffer or to the other
// object's.
void RepairRaid5PendingOperation::Saved::Point() {
    record.extents = extents.empty() ? 0 : uint64_t(reinterpret_cast<uintptr_t>(extents.data()));
}

RepairRaid5PendingOperation::RepairRaid5PendingOperation(IManager* source, IManager* target, IManagerItem* volume,
                                                         IManagerItem* member, Raid5RepairChoice choice)
    : CPanelPendingOperation(4125, source, target, volume, member), m_choice(std::move(choice)) {
    // Reads m_choice throughout, because `choice` has already been moved from.
    const QString description =
        QCoreApplication::translate("RepairRaid5PendingOperation",
                                    "Rebuild member %1 of RAID-5 volume %2 (%3) on disk %4 at %5, from the other "
                                    "members")
            .arg(QString::fromStdString(m_choice.memberName), QString::fromStdString(m_choice.volumeName),
                 FormatSize(m_choice.memberBytes))
            .arg(m_choice.targetDisk)
            .arg(FormatSize(m_choice.offset));
    SetText("Repair RAID5", description.toStdString());
}

int RepairRaid5PendingOperation::Execute(MomProgressCallback, void*) {
    const std::vector<platform::DiskRecord> disks = platform::ListDisks();
    ldm::RepairRaid5Plan plan;
    const std::string refusal =
        ldm::PlanRepairRaid5(disks, m_choice.volumeGuid, m_choice.targetDisk, m_choice.offset, m_choice.length, &plan);
    if (!refusal.empty()) {
        CLogWriter::Log("PanelHost: RAID-5 repair refused: %s", refusal.c_str());
        NoteFailureDetail(refusal);
        // The code tells the two failures apart: a refused plan counts as a changed disk, a
        // rebuild that was started and failed as a write error.
        return inplace::failure::kFailDiskChanged;
    }
    std::string why;
    if (!ldm::RunRepairRaid5(disks, plan, nullptr, &why)) {
        CLogWriter::Log("PanelHost: RAID-5 repair failed: %s", why.c_str());
        NoteFailureDetail(why);
        return inplace::failure::kFailDiskWrite;
    }
    return 0;
}

}  // namespace panelhost

namespace panelhost {

// Null until PlaceInManager has gone through, and for an index other than 0 or 1. The record stays
// owned by this operation.
const LdmVolumeRecord* RepairRaid5PendingOperation::GetSavedRecord(int index) {
    if (!m_placed || (index != 0 && index != 1)) return nullptr;
    return index == 0 ? &m_after.record : &m_before.record;
}

// Returns without effect when there is no manager, when the member was placed before, or when the
// volume cannot be found or read.
void RepairRaid5PendingOperation::PlaceInManager() {
    CMomPtr<ILdmManager> manager = LdmManager();
    if (!manager || m_placed) return;
    // Any present member finds the volume; its record lists the extents present.
    ILdmVolume* volume = nullptr;
    const ldm::LdmScan scan = ldm::ReadDynamicDisks(platform::ListDisks());
    // GUIDs are compared without regard to case. Extents with a negative disk number are absent
    // and offer no position to search by, and once a volume is found no further lookup is made.
    for (const ldm::ReadVolume& v : scan.volumes)
        if (::strcasecmp(v.guid.c_str(), m_choice.volumeGuid.c_str()) == 0)
            for (const ldm::ReadExtent& e : v.extents)
                if (!volume && e.diskNumber >= 0) manager->FindVolumeByPosition(e.diskNumber, e.offset, &volume);
    if (!volume) return;
    m_before.record.Clear();
    const int read = volume->GetRecord(&m_before.record);
    volume->Release();
    if (read != 0) return;
    const uint32_t listed = m_before.record.extentCount;  // the record is packed: read by value
    // At most 1024 extents are taken over, which bounds the buffer and the copy below whatever
    // count the record gives.
    const uint32_t count = std::min<uint32_t>(listed, 1024);
    // Filled with zeros first, so the bytes are defined even when the record gives a count but no
    // extent address.
    m_before.extents.assign(size_t(count) * ldm::kExtentSize, 0);
    if (count && m_before.record.extents)
        std::memcpy(m_before.extents.data(), reinterpret_cast<const void*>(uintptr_t(m_before.record.extents)),
                    m_before.extents.size());
    m_before.record.extentCount = count;
    m_before.Point();
    // The copied record still points into m_before's bytes; m_after.Point() puts that right once
    // the new extent is in.
    m_after = m_before;
    // Looks for an extent already at the chosen disk and offset, so that the member is not listed
    // twice. On a match m_placed stays false, and GetSavedRecord goes on answering null.
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* extent = m_before.extents.data() + size_t(i) * ldm::kExtentSize;
        uint32_t disk;
        int64_t offset;
        std::memcpy(&disk, extent + ldm::kExtDiskNumber, 4);
        std::memcpy(&offset, extent + ldm::kExtOffset, 8);
        if (int(disk) == m_choice.targetDisk && offset == m_choice.offset) return;  // known already
    }
    // The new extent goes after the existing ones: with 2 present it starts at 2 * kExtentSize and
    // the count becomes 3. Fields other than disk, offset and length stay zero.
    m_after.extents.resize(m_after.extents.size() + ldm::kExtentSize, 0);
    uint8_t* added = m_after.extents.data() + size_t(count) * ldm::kExtentSize;
    const uint32_t disk = uint32_t(m_choice.targetDisk);
    std::memcpy(added + ldm::kExtDiskNumber, &disk, 4);
    std::memcpy(added + ldm::kExtOffset, &m_choice.offset, 8);
    std::memcpy(added + ldm::kExtLength, &m_choice.memberBytes, 8);
    m_after.record.extentCount = count + 1;
    // Has to follow the resize, which may have moved the bytes.
    m_after.Point();
    ILdmVolume* assigned = nullptr;
    manager->RedoOperation(&m_after.record, &assigned);
    // The volume handed back is not needed here, so its reference is released at once.
    if (assigned) assigned->Release();
    m_placed = true;
}

}  // namespace panelhost
