#include "CMigrateOSDialog.h"

#include <QComboBox>

#include "CCloneDialog.h"
#include "CopyPlanning.h"
#include "DeviceItems.h"
#include "ItemFacts.h"
#include "SizeFormat.h"
#include "TargetText.h"

namespace panelhost {

bool CMigrateOSDialog::IsTargetFor(IManagerItem* disk, IManagerItem* systemDisk) {
    return CCloneDialog::IsTargetFor(disk, systemDisk, true);
}

CMigrateOSDialog::CMigrateOSDialog(QWidget* parent, IManager* model, IManagerItem* systemDisk)
    : COperationDialog(parent, "MigrateOSDialog", tr("Migrate OS"), systemDisk), m_systemDisk(systemDisk) {
    AddTargetLine(systemDisk);
    QStringList parts;
    for (IManagerItem* part : SystemPartitionsOf(systemDisk)) parts << TargetDescription(part);
    AddText(tr("These partitions are copied to the new disk, which then starts the system:\n%1")
                .arg(parts.join(QLatin1Char('\n'))));
    m_target = new QComboBox(this);
    m_target->setObjectName(QStringLiteral("migrateTarget"));
    CMomPtr<IIterator> disks(model ? model->GetDisks() : nullptr);
    while (IObject* object = disks ? disks->Next() : nullptr) {
        auto* disk = InterfaceCast<IManagerItem>(object);
        if (!IsTargetFor(disk, systemDisk)) continue;
        m_disks.push_back(disk);
        m_target->addItem(TargetDescription(disk), DiskNumberOf(disk));
    }
    AddRow(tr("Target disk:"), m_target);
    AddWarning(tr("Every partition on the target disk will be deleted."));
    SetMainButton(CBPPopWnd::Ok, tr("Migrate"));
    SetValidator([this] { return Check(); });
}

IManagerItem* CMigrateOSDialog::Selected() const {
    const int index = m_target->currentIndex();
    return index >= 0 && index < int(m_disks.size()) ? m_disks[size_t(index)] : nullptr;
}

QString CMigrateOSDialog::Check() const {
    IManagerItem* target = Selected();
    if (!target) return tr("There is no other disk to move the system to.");
    const int64_t needed = MigrationBytes(m_systemDisk);
    auto* disk = Facet<IDiskEntry>(target);
    if (disk->GetTotalSectors() * int64_t(SectorSizeOf(target)) < needed)
        return tr("The target disk is smaller than the system partitions (%1 are needed).").arg(FormatSize(needed));
    return QString();
}

IManagerItem* CMigrateOSDialog::Run() { return COperationDialog::Run() ? Selected() : nullptr; }

}  // namespace panelhost
