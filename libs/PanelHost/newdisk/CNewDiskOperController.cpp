#include "CNewDiskOperController.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QStringList>

#include <vector>

#include "CInitDiskController.h"
#include "COperationDialog.h"
#include "COperationManager.h"
#include "CUIPublic.h"
#include "DiskContents.h"
#include "EmptyDiskGuide.h"
#include "ItemFacts.h"
#include "LostFileSystems.h"
#include "TargetText.h"

namespace panelhost {

namespace {
enum Choice { kLeave = 0, kGpt = 1, kMbr = 2 };

// Keeps a flag set for as long as it lives.
class ActiveFlag {
public:
    explicit ActiveFlag(bool& flag) : m_flag(flag) { m_flag = true; }
    ~ActiveFlag() { m_flag = false; }
    ActiveFlag(const ActiveFlag&) = delete;
    ActiveFlag& operator=(const ActiveFlag&) = delete;

private:
    bool& m_flag;
};
}  // namespace

IObject* CNewDiskOperController::DoUI(QWidget* parent) {
    std::vector<IManagerItem*> disks;
    CEmptyDiskGuide().HasEmptyDisk(disks);
    ActiveFlag active(m_active);
    COperationDialog dialog(parent, "NewDiskGuideDialog", tr("New Disk"), nullptr);
    if (disks.empty()) {
        dialog.AddText(tr("No new empty disk was found."));
        // A disk that looks new (it has no partition table) says why it is not offered.
        IManager* model = CUIPublic::GetDeviceManager();
        CMomPtr<IIterator> all(model ? model->GetDisks() : nullptr);
        while (IObject* object = all ? all->Next() : nullptr) {
            auto* disk = InterfaceCast<IManagerItem>(object);
            if (!disk || !(HasNoTable(disk) || HasDamagedTable(disk))) continue;
            const QString why = CEmptyDiskGuide().WhyNotNew(disk);
            if (!why.isEmpty()) dialog.AddText(tr("%1 is not offered: %2.").arg(TargetDescription(disk), why));
        }
        dialog.SetMainButtonOnly(CBPPopWnd::Ok, tr("Close"));
        dialog.Run();
        return nullptr;
    }
    // A disk where the recovery search finds file systems is not new: its partitions were lost.
    std::vector<bool> lost;
    QStringList emptyNames;
    for (IManagerItem* disk : disks) {
        lost.push_back(LostFileSystemsOn(disk) > 0);
        if (!lost.back()) emptyNames << TargetName(disk);
    }
    const QString tables =
        tr("A disk needs a partition table before partitions can be created on it: GPT suits every "
           "disk, MBR only disks of up to 2 TB and older systems.");
    QString intro;
    if (size_t(emptyNames.size()) == disks.size())
        intro =
            disks.size() == 1 ? tr("This disk is new and holds no data.") : tr("These disks are new and hold no data.");
    else if (emptyNames.size() == 1)
        intro = tr("%1 is new and holds no data.").arg(emptyNames.front());
    else if (emptyNames.size() > 1)
        intro = tr("%1 and %2 are new and hold no data.")
                    .arg(QStringList(emptyNames.mid(0, emptyNames.size() - 1)).join(QStringLiteral(", ")),
                         emptyNames.back());
    dialog.AddText(intro.isEmpty() ? tables : intro + ' ' + tables);
    std::vector<std::pair<IManagerItem*, QComboBox*>> choices;
    for (size_t i = 0; i < disks.size(); ++i) {
        IManagerItem* disk = disks[i];
        const bool tableless = HasNoTable(disk) || HasDamagedTable(disk);
        if (!tableless) {
            dialog.AddRow(TargetDescription(disk) + ':',
                          new QLabel(tr("Initialized; select its unallocated space to create partitions.")));
        } else {
            auto* box = new QComboBox(&dialog);
            box->setObjectName(QStringLiteral("newdisk_choice_%1").arg(DiskNumberOf(disk)));
            box->addItem(tr("Initialize to GPT"), int(kGpt));
            box->addItem(tr("Initialize to MBR"), int(kMbr));
            box->addItem(tr("Leave it as it is"), int(kLeave));
            box->setItemData(0, CInitDiskController::CanInitialize(disk, true), Qt::UserRole - 1);
            // What was found there is left alone unless the person chooses otherwise.
            if (lost[i]) box->setCurrentIndex(box->findData(int(kLeave)));
            dialog.AddRow(TargetDescription(disk) + ':', box);
            choices.emplace_back(disk, box);
        }
        if (!lost[i]) continue;
        // The recovery tool as the tool bar names it.
        const QString tool = QCoreApplication::translate("CToolsBarFrame", "Diskmend");
        if (!tableless) {
            dialog.AddWarning(tr("File systems were found on %1 outside its partitions: partitions of it were "
                                 "probably deleted. \"%2\" on the tool bar looks for them and can write them back "
                                 "into its table.")
                                  .arg(TargetName(disk), tool));
            continue;
        }
        const QString found =
            HasNoTable(disk) ? tr("File systems were found on %1 although it has no partition table: its partitions "
                                  "were probably lost.")
                             : tr("File systems were found on %1 although its partition table cannot be read: its "
                                  "partitions were probably lost.");
        dialog.AddWarning(found.arg(TargetName(disk)) + ' ' +
                          tr("\"%1\" on the tool bar looks for them and can write them back into a table. "
                             "Initialize the disk only if what it held is no longer needed.")
                              .arg(tool));
    }
    dialog.SetMainButton(CBPPopWnd::Ok);
    const bool accepted = dialog.Run();

    // The person has seen these disks here, whatever the answer: the notice no longer counts
    // them. A disk initialised here is known by the identity its initialisation gives it
    // (pending, so that discarding the queue makes it new again); one left as it is by its own
    // (a disk without a table by its image file).
    std::vector<IObject*> kinds;
    for (IManagerItem* disk : disks) {
        int choice = kLeave;
        for (const auto& [chosen, box] : choices)
            if (accepted && chosen == disk) choice = box->currentData().toInt();
        if (choice != kLeave && CInitDiskController::CanInitialize(disk, choice == kGpt))
            kinds.push_back(CInitDiskController::MakeKind(disk, choice == kGpt, true));
        else
            CUIPublic::MarkDisk(disk, false);
    }
    if (kinds.empty()) return nullptr;
    // All but the last are queued here; the last goes through the hub like any added operation.
    COperationManager* manager = Manager();
    for (size_t i = 0; i + 1 < kinds.size(); ++i) {
        CMomPtr<IObject> kind(kinds[i]);
        if (manager) manager->AddPendingOperation(InterfaceCast<IOperation>(kind.Get()), true);
    }
    return kinds.back();
}

}  // namespace panelhost
