/*
 * Plans and confirms the conversion of a dynamic disk to a basic one. DoUI plans against the disks
 * as the platform lists them, then shows either the reason for a refusal or what the plan will do.
 * After consent the plan moves into shared storage, and the returned factory applies it to a model
 * copy before building the pending operation. The plan is not computed again in the factory, so
 * the model change follows what the user confirmed.
 */
#include "CConvDMController.h"

#include <QCoreApplication>
#include <QStringList>

#include <memory>

#include "CConvDMPendingOperation.h"
#include "COperationDialog.h"
#include "COperationKind.h"
#include "CUIPublic.h"
#include "FailureTexts.h"
#include "ItemFacts.h"
#include "LdmConvertToBasic.h"
#include "SizeFormat.h"
#include "platform/DiskTable.h"

namespace panelhost {

namespace {

// Looks texts up under the controller's name, so that the free functions here share one
// translation context with the class.
QString Tr(const char* text) { return QCoreApplication::translate("CConvDMController", text); }

// What the confirmation says of each volume and of the group.
QStringList PlanWords(const ldm::ConvertToBasicPlan& plan, unsigned sectorSize) {
    QStringList lines;
    QStringList places;
    // The sector count is widened before it becomes bytes: 409600 sectors of 512 bytes are
    // formatted as 209715200 bytes.
    for (const ldm::ConvertedVolume& v : plan.volumes)
        places << Tr("%1 (%2) at sector %3")
                      .arg(QString::fromStdString(v.name), FormatSize(int64_t(v.sectors) * sectorSize))
                      .arg(v.start);
    if (places.isEmpty())
        lines << Tr("The disk holds no volume: it becomes an empty basic disk.");
    else
        lines << Tr("Each volume becomes a partition where it lies, with its data; nothing is moved: %1.")
                     .arg(places.join(QStringLiteral(", ")));
    if (plan.layout.style == PARTITION_STYLE_GPT) lines << Tr("The Microsoft reserved partition stays.");
    if (!plan.members.empty()) lines << Tr("The group's other disks stop listing this disk.");
    for (const ldm::ConvertedVolume& v : plan.volumes) {
        // With no side left elsewhere there is nothing to tell; one side gets the wording for a
        // simple volume, and more get the general one.
        if (v.sidesLeft == 0) continue;
        lines << (v.sidesLeft == 1
                      ? Tr("The mirror %1 keeps its other side on another disk of the group, as a simple volume.")
                      : Tr("The mirror %1 keeps its other sides on the group's other disks."))
                     .arg(QString::fromStdString(v.name));
    }
    return lines;
}

}  // namespace

bool CConvDMController::IsApplicable(IManagerItem* item) {
    if (!IsDisk(item)) return false;
    auto* disk = Facet<IDiskEntry>(item);
    if (!disk || disk->IsReadOnly() || !disk->IsOnline() || disk->IsUnsupported()) return false;
    // A bit test, so the disk passes whatever other type bits stand beside the dynamic one.
    return (DiskTypeOf(item) & devmodel::kDiskDynamic) != 0;
}

IObject* CConvDMController::DoUI(QWidget* parent) {
    IManagerItem* item = SelectedItem();
    if (!IsApplicable(item)) return nullptr;
    const QString operation = Tr("Convert to Basic");
    const int number = DiskNumberOf(item);

    // Planned on the disks as they are: a disk that cannot be converted is refused now.
    ldm::ConvertToBasicPlan plan;
    // An empty string means the plan was made; otherwise the string is the reason, and the plan is
    // not used.
    const std::string refusal = ldm::PlanConvertToBasic(platform::ListDisks(), number, &plan);
    if (!refusal.empty()) {
        COperationDialog dialog(parent, "ConvertRefusedDialog", operation, item);
        dialog.AddTargetLine(item);
        dialog.AddText(Tr("This disk cannot be converted to a basic disk."));
        dialog.AddWarning(Sentence(refusal));
        dialog.SetMainButtonOnly(CBPPopWnd::Ok);
        dialog.Run();
        return nullptr;
    }

    COperationDialog confirm(parent, "ConfirmDialog", operation, item);
    confirm.AddTargetLine(item);
    confirm.AddText(Tr("Convert this dynamic disk to a basic disk?"));
    // These lines must be built before the plan is moved away below.
    for (const QString& line : PlanWords(plan, SectorSizeOf(item))) confirm.AddText(line);
    if (CUIPublic::DiskHasBootOrSystemPartition(item))
        confirm.AddWarning(
            Tr("This disk holds the boot or system volume. Its partition's boot sector is set to "
               "the partition's start so that Windows can start from it."));
    confirm.SetMainButton(CBPPopWnd::Yes);
    if (!confirm.Run()) return nullptr;

    // The local plan must not be read after this move. The shared copy is const, so each run of
    // the factory sees the same plan, and copying the factory does not copy the volume list.
    auto planned = std::make_shared<const ldm::ConvertToBasicPlan>(std::move(plan));
    // Runs after DoUI has returned, so it captures by value and holds its own share of the plan.
    return MakeOperationKind([item, planned](IManager* copy, IManager* current) -> IPendingOperation* {
        IManagerItem* mine = copy && item ? copy->FindItem(current, item) : nullptr;
        // The plan is applied to the copy's item, not to the current model's. If the disk has no
        // counterpart there or the plan cannot be applied, no operation is made.
        if (!mine || !CConvDMPendingOperation::ApplyPlanToModel(mine, *planned)) return nullptr;
        return new CMomObject<CConvDMPendingOperation>(current, copy, item, mine);
    });
}

}  // namespace panelhost
