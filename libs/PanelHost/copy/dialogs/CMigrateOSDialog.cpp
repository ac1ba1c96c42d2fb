#include "CMigrateOSDialog.h"

#include <QComboBox>
#include <QLabel>

#include "BlockingFiles.h"
#include "CCloneDialog.h"
#include "CopyPlanning.h"
#include "DeviceItems.h"
#include "ItemFacts.h"
#include "LostFileSystems.h"
#include "SizeFormat.h"
#include "TargetText.h"

namespace panelhost {

bool CMigrateOSDialog::IsTargetFor(IManagerItem* disk, IManagerItem* systemDisk) {
    return CCloneDialog::IsTargetFor(disk, systemDisk, true);
}

CMigrateOSDialog::CMigrateOSDialog(QWidget* parent, IManager* model, IManagerItem* systemDisk)
    : COperationDialog(parent, "MigrateOSDialog", tr("Migrate OS"), systemDisk),
      m_model(model),
      m_systemDisk(systemDisk) {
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
    // A disk that holds nothing and takes the system's partitions as they are is offered first:
    // a migration accepted as it opens deletes nothing. Else the first disk, as listed.
    for (size_t i = 0; i < m_disks.size(); ++i) {
        if (!AllocatedPartitionsOf(m_disks[i]).empty() || !FitsAsTheyAre(m_disks[i]) ||
            LostFileSystemsOn(m_disks[i]) > 0)
            continue;
        m_target->setCurrentIndex(int(i));
        break;
    }
    AddRow(tr("Target disk:"), m_target);
    m_style = AddText(QString());
    m_style->setObjectName(QStringLiteral("migrateStyle"));
    AddWarning(tr("Every partition on the target disk will be deleted."));
    DescribeStyle();
    connect(m_target, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { DescribeStyle(); });
    SetMainButton(CBPPopWnd::Ok, tr("Migrate"));
    SetValidator([this] { return Check(); });
}

void CMigrateOSDialog::DescribeStyle() {
    IManagerItem* target = Selected();
    m_style->setVisible(target != nullptr);
    if (!target) return;
    // The target takes the system disk's style: the boot code, the boot files and the way the
    // firmware finds them stay what they are.
    const bool gpt = DiskTypeOf(m_systemDisk) & devmodel::kDiskGpt;
    QString text = gpt ? tr("%1 gets a GPT partition table, as the system disk has, so that the system starts from "
                            "it as it does now.")
                             .arg(TargetName(target))
                       : tr("%1 gets an MBR partition table, as the system disk has, so that the system starts from "
                            "it as it does now.")
                             .arg(TargetName(target));
    // The target's table as the queue leaves it, when it is the other style.
    const int now = DiskTypeOf(target) & (devmodel::kDiskGpt | devmodel::kDiskMbr);
    if (now && now != (gpt ? devmodel::kDiskGpt : devmodel::kDiskMbr))
        text += QLatin1Char(' ') + (now == devmodel::kDiskGpt ? tr("Its GPT partition table is replaced.")
                                                              : tr("Its MBR partition table is replaced."));
    m_style->setText(text);
}

bool CMigrateOSDialog::FitsAsTheyAre(IManagerItem* target) const {
    const bool gpt = DiskTypeOf(m_systemDisk) & devmodel::kDiskGpt;
    const int64_t align = (1 << 20) / SectorSizeOf(target);
    return FitInOrder(PiecesOf(SystemPartitionsOf(m_systemDisk), {}), align, UsableEndOf(target, gpt), align).fits;
}

IManagerItem* CMigrateOSDialog::Selected() const {
    const int index = m_target->currentIndex();
    return index >= 0 && index < int(m_disks.size()) ? m_disks[size_t(index)] : nullptr;
}

QString CMigrateOSDialog::Check() const {
    IManagerItem* target = Selected();
    if (!target) return tr("There is no other disk to move the system to.");
    // A file beside either disk that the start could not take up keeps the migration out.
    for (IManagerItem* disk : {m_systemDisk, target}) {
        const QString blocked = BlockedDiskRefusal(DiskNumberOf(disk));
        if (!blocked.isEmpty()) return blocked;
    }
    // The layout the queue would get, planned on a copy of the model: a table the target could
    // not take is refused here, with its reason.
    const auto planned = [this, target] {
        const int key = DiskNumberOf(target);
        if (!m_planRefusal.contains(key))
            m_planRefusal.insert(key, MigrationLayoutRefusal(m_model, m_systemDisk, target, m_least.bytes));
        return m_planRefusal.value(key);
    };
    if (FitsAsTheyAre(target)) return planned();
    const std::vector<IManagerItem*> sources = SystemPartitionsOf(m_systemDisk);
    const bool gpt = DiskTypeOf(m_systemDisk) & devmodel::kDiskGpt;
    const int64_t sector = SectorSizeOf(target), align = (1 << 20) / sector, end = UsableEndOf(target, gpt);
    if (!m_leastAsked) {
        m_least = LeastSizesOf(sources);
        m_leastAsked = true;
    }
    const FitResult fit = FitInOrder(PiecesOf(sources, m_least.bytes), align, end, align);
    if (fit.fits) return planned();
    QString text = tr("The system partitions do not fit on the target disk even with their file systems shrunk as "
                      "far as they can be (%1 are needed).")
                       .arg(FormatSize((fit.leastEnd + (gpt ? 33 : 0)) * sector));
    if (!m_least.refusal.isEmpty())
        text += QLatin1Char(' ') + tr("One of them cannot be shrunk: %1").arg(m_least.refusal);
    return text;
}

IManagerItem* CMigrateOSDialog::Run() { return COperationDialog::Run() ? Selected() : nullptr; }

}  // namespace panelhost
