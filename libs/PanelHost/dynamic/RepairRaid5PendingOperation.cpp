#include "RepairRaid5PendingOperation.h"

#include <QCoreApplication>

#include "FailureTexts.h"
#include "InPlaceErrors.h"
#include "LdmRepairRaid5.h"
#include "LogWriter.h"
#include "SizeFormat.h"

namespace panelhost {

RepairRaid5PendingOperation::RepairRaid5PendingOperation(IManager* source, IManager* target, IManagerItem* volume,
                                                         IManagerItem* member, Raid5RepairChoice choice)
    : CPanelPendingOperation(4125, source, target, volume, member), m_choice(std::move(choice)) {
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
