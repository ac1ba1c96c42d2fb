/*
 * Leads the user from a basic disk to a queued conversion to dynamic. DoUI plans on the disks,
 * compares the table the plan read with the partitions the model shows, and ends in a refusal
 * dialog or a confirmation worded by PlanWords. A confirmed plan moves into the returned operation
 * kind, whose callback draws it on a model copy and creates the pending operation for it.
 */
#include "CConvert2DynamicController.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "COperationDialog.h"
#include "COperationKind.h"
#include "CUIPublic.h"
#include "Convert2DynamicPendingOperation.h"
#include "FailureTexts.h"
#include "ItemFacts.h"
#include "LdmConvertToDynamic.h"
#include "SizeFormat.h"
#include "platform/DiskTable.h"

namespace panelhost {

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("CConvert2DynamicController", text); }

// What the confirmation says of each partition and of the group.
QStringList PlanWords(const ldm::ConvertToDynamicPlan& plan) {
    QStringList lines;
    QStringList volumes;
    // Sizes are worked out in bytes from the plan's own sector size: 204800 sectors of 512 bytes
    // are 104857600 bytes.
    for (const ldm::DynamicVolumePlace& v : plan.volumes)
        volumes << Tr("partition %1 (%2) becomes %3")
                       .arg(v.partitionNumber)
                       .arg(FormatSize(int64_t(v.sectors) * plan.sectorSize), QString::fromStdString(v.name));
    if (volumes.isEmpty())
        lines << Tr("The disk holds no partition: it becomes an empty dynamic disk.");
    else
        lines << Tr("Each partition becomes a simple volume where it lies, with its data; nothing is moved: %1.")
                     .arg(volumes.join(QStringLiteral(", ")));
    if (plan.dynamic.style == PARTITION_STYLE_GPT)
        lines << Tr("The first 1 MB of the Microsoft reserved partition holds the dynamic disk's database.");
    else
        lines << Tr("The last 1 MB of the disk holds the dynamic disk's database.");
    if (plan.newGroup)
        lines << Tr("The disk starts a new dynamic disk group, %1.").arg(QString::fromStdString(plan.groupName));
    else
        lines << Tr("The disk joins the dynamic disk group %1 of %2 other disks, whose databases list it too.")
                     .arg(QString::fromStdString(plan.groupName))
                     .arg(plan.members.size());
    return lines;
}

// The MBR types of an extended partition. It only encloses logical partitions, which are listed
// themselves, so both sides of the comparison in DoUI leave it out.
bool IsContainer(uint8_t mbrType) { return mbrType == 0x05 || mbrType == 0x0F || mbrType == 0x85; }

// The model's allocated partitions of a disk (start, count), extended containers left out, in
// disk order.
std::vector<std::pair<uint64_t, uint64_t>> ModelPartitions(IManagerItem* disk) {
    // Sorted pairs make the result comparable with the plan's table whatever order the model lists
    // entries in. A disk without a partition list gives an empty result, which matches only a
    // table with no partitions.
    std::vector<std::pair<uint64_t, uint64_t>> out;
    auto* partitions = Facet<IPartitionManager>(disk);
    IIterator* it = partitions ? partitions->GetPartitions() : nullptr;
    if (!it) return out;
    while (IObject* next = it->Next()) {
        auto* entry = InterfaceCast<IPartitionEntry>(next);
        if (!entry || entry->GetPartitionType() == 0 || IsContainer(uint8_t(entry->GetPartitionType()))) continue;
        out.emplace_back(uint64_t(entry->GetStartSector()), uint64_t(entry->GetSectorCount()));
    }
    it->Release();
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// The disk type is a set of bits, so a dynamic disk may also carry the MBR or GPT bit and has to
// be ruled out first. A disk with neither style bit has no table to convert and is not offered.
bool CConvert2DynamicController::IsApplicable(IManagerItem* item) {
    if (!IsDisk(item)) return false;
    auto* disk = Facet<IDiskEntry>(item);
    if (!disk || disk->IsReadOnly() || !disk->IsOnline() || disk->IsUnsupported()) return false;
    const int type = DiskTypeOf(item);
    return (type & devmodel::kDiskDynamic) == 0 && (type & (devmodel::kDiskMbr | devmodel::kDiskGpt)) != 0;
}

IObject* CConvert2DynamicController::DoUI(QWidget* parent) {
    IManagerItem* item = SelectedItem();
    if (!IsApplicable(item)) return nullptr;
    const QString operation = Tr("Convert to Dynamic");
    const int number = DiskNumberOf(item);

    // Planned on the disks as they are: a disk that cannot be converted is refused now.
    ldm::ConvertToDynamicPlan plan;
    // An empty string means the plan succeeded; anything else is the reason shown to the user.
    std::string refusal = ldm::PlanConvertToDynamic(platform::ListDisks(), number, &plan);
    if (refusal.empty()) {
        std::vector<std::pair<uint64_t, uint64_t>> table;
        for (const platform::PartitionRecord& r : plan.basic.partitions)
            if (!IsContainer(r.mbrType)) table.emplace_back(r.startLba, r.sectorCount);
        std::sort(table.begin(), table.end());
        // Starts and lengths are compared exactly. If the disk's table holds a partition at 2048
        // of 204800 sectors and a queued resize makes the model show 409600, the lists differ and
        // the conversion is refused. A queued change that touches no boundary, such as a new
        // label, passes.
        if (table != ModelPartitions(item))
            refusal =
                "the changes queued on this disk are to be applied first: the conversion works on the disk's "
                "table as it is written";
    }
    // Both kinds of refusal, the planner's and the one for queued changes, end here with a single
    // Ok button, and the null return queues nothing.
    if (!refusal.empty()) {
        COperationDialog dialog(parent, "ConvertRefusedDialog", operation, item);
        dialog.AddTargetLine(item);
        dialog.AddText(Tr("This disk cannot be converted to a dynamic disk."));
        dialog.AddWarning(Sentence(refusal));
        dialog.SetMainButtonOnly(CBPPopWnd::Ok);
        dialog.Run();
        return nullptr;
    }

    COperationDialog confirm(parent, "ConfirmDialog", operation, item);
    confirm.AddTargetLine(item);
    confirm.AddText(Tr("Convert this basic disk to a dynamic disk?"));
    for (const QString& line : PlanWords(plan)) confirm.AddText(line);
    confirm.AddWarning(
        Tr("Only Windows and programs that read dynamic disks find the volumes afterwards; "
           "Convert to Basic makes each simple volume a partition again."));
    confirm.SetMainButton(CBPPopWnd::Yes);
    if (!confirm.Run()) return nullptr;

    // The plan is moved out here, after PlanWords has used it, and must not be read again in this
    // function. Shared ownership keeps it alive for the callback after DoUI returns, and copies of
    // the callback share the one constant plan.
    auto planned = std::make_shared<const ldm::ConvertToDynamicPlan>(std::move(plan));
    // The selected item belongs to the current model, so its counterpart has to be found in the
    // copy before anything is drawn. No counterpart, or a model that refuses the plan, gives null
    // instead of an operation. The item is held as a bare pointer and must still exist when the
    // callback runs.
    return MakeOperationKind([item, planned](IManager* copy, IManager* current) -> IPendingOperation* {
        IManagerItem* mine = copy && item ? copy->FindItem(current, item) : nullptr;
        if (!mine || !Convert2DynamicPendingOperation::ApplyPlanToModel(mine, *planned)) return nullptr;
        return new CMomObject<Convert2DynamicPendingOperation>(current, copy, item, mine);
    });
}

}  // namespace panelhost
