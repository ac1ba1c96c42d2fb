/*
 * Decides which entries are deletable dynamic volumes, and confirms and queues the deletion of
 * one. The model's record supplies the GUID, which is the key for a trial plan on the disks as
 * listed at that moment. That plan supplies the kind, name, size and disk numbers shown in the
 * confirmation. After a yes, the returned factory removes the volume from a model copy by its
 * saved record and builds the operation from the GUID, the name and that record.
 */
#include "DynamicVolumeDelete.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstring>
#include <set>

#include "CDeleteVolumePendingOperation.h"
#include "COperationDialog.h"
#include "COperationKind.h"
#include "CUIPublic.h"
#include "FailureTexts.h"
#include "ItemFacts.h"
#include "LdmVolumeDelete.h"
#include "PartitionSnapshot.h"
#include "SizeFormat.h"
#include "platform/DiskTable.h"

namespace panelhost {

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("DynamicVolumeDelete", text); }

// The words fit into the confirmation sentence; a type outside 3 to 6 reads as simple.
QString KindWords(uint32_t type) {
    switch (type) {
    case 3:
        return Tr("spanned");
    case 4:
        return Tr("striped");
    case 5:
        return Tr("mirrored");
    case 6:
        return Tr("RAID-5");
    default:
        return Tr("simple");
    }
}

// The volume's GUID as the database spells it.
std::string GuidOf(const LdmVolumeRecord& record) {
    GUID id;
    // The id is copied out as bytes, so its alignment inside the record does not matter.
    std::memcpy(&id, record.volumeId, sizeof id);
    const std::string text = platform::GuidToString(id);
    // A text of 38 characters is the 36-character GUID between braces, and the braces are dropped.
    // A text of another length is passed on as it stands.
    return text.size() == 38 ? text.substr(1, 36) : text;
}

}  // namespace

bool IsDeletableDynamicVolume(IManagerItem* item) {
    auto* disk = Facet<IDiskEntry>(DiskOf(item));
    if (!IsAllocatedPartition(item) || !disk || disk->IsReadOnly() || !disk->IsOnline() || disk->IsUnsupported() ||
        !(DiskTypeOf(DiskOf(item)) & devmodel::kDiskDynamic) || IsBootOrSystem(item))
        return false;
    LdmVolumeRecord record;
    record.Clear();
    // Having a record is not enough: type 0 or an empty extent list also rules the entry out.
    return GetLdmVolumeInfo(item, &record) && record.volumeType != 0 && record.extentCount > 0;
}

IObject* RunDeleteVolume(QWidget* parent, IManagerItem* item) {
    LdmVolumeRecord record;
    record.Clear();
    // The test reads the record into a local of its own, so it is read again here for the GUID and
    // the saved copy.
    if (!IsDeletableDynamicVolume(item) || !GetLdmVolumeInfo(item, &record)) return nullptr;
    const QString operation = CUIPublic::AdjustVolumeWording(item, Tr("Delete Partition"), true);
    const std::string guid = GuidOf(record);

    // Planned on the disks as they are: a volume whose group cannot be changed now is refused.
    ldm::DeleteVolumePlan plan;
    const std::string refusal = ldm::PlanDeleteVolume(platform::ListDisks(), guid, &plan);
    if (!refusal.empty()) {
        COperationDialog dialog(parent, "DeleteVolumeRefusedDialog", operation, item);
        dialog.AddTargetLine(item);
        dialog.AddText(Tr("This volume cannot be deleted now."));
        dialog.AddWarning(Sentence(refusal));
        dialog.SetMainButtonOnly(CBPPopWnd::Ok);
        dialog.Run();
        return nullptr;
    }
    // Refers into `plan`, so it must not be used after this function returns; the name is copied
    // below for that reason.
    const ldm::ReadVolume& v = plan.volume;
    // The set names each disk once and in ascending order: extents on disks 2, 0 and 2 read as "0,
    // 2". A negative number means that the extent's disk is not present, so there is no number to
    // show.
    std::set<int> disks;
    for (const ldm::ReadExtent& e : v.extents)
        if (e.diskNumber >= 0) disks.insert(e.diskNumber);
    QStringList numbers;
    for (int number : disks) numbers << QString::number(number);

    COperationDialog confirm(parent, "ConfirmDialog", operation, item);
    confirm.AddTargetLine(item);
    confirm.AddText(Tr("Delete the %1 volume %2 (%3)? All data on it will be lost.")
                        .arg(KindWords(v.type), QString::fromStdString(v.name), FormatSize(v.size)));
    confirm.AddText((disks.size() == 1 ? Tr("It lies on disk %1; its space there becomes free.")
                                       : Tr("It lies on disks %1; its space on each of them becomes free."))
                        .arg(numbers.join(QStringLiteral(", "))));
    if (plan.members.size() > 1) confirm.AddText(Tr("Every disk of its dynamic-disk group stops listing it."));
    confirm.SetMainButton(CBPPopWnd::Yes);
    if (!confirm.Run()) return nullptr;

    // The factory runs after the local `record` is gone, so it captures a saved copy of its own.
    const SavedVolumeRecord saved = [&] {
        SavedVolumeRecord s;
        s.Take(record);
        return s;
    }();
    const std::string name = v.name;
    return MakeOperationKind([item, saved, guid, name](IManager* copy, IManager* current) -> IPendingOperation* {
        // `item` belongs to the current model; the removal and the disk passed on concern its
        // counterpart in the copy.
        IManagerItem* mine = copy && item ? copy->FindItem(current, item) : nullptr;
        // The disk is looked up before RemoveFromModel, because the entry may no longer lead to it
        // afterwards.
        IManagerItem* disk = DiskOf(mine);
        // Without a counterpart, or when the removal fails, the factory answers null and nothing
        // is queued.
        if (!mine || !CDeleteVolumePendingOperation::RemoveFromModel(copy, saved.record)) return nullptr;
        return new CMomObject<CDeleteVolumePendingOperation>(current, copy, item, disk, guid, name, saved.record);
    });
}

}  // namespace panelhost
