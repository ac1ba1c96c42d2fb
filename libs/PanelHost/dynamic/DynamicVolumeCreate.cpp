/*
 * Turns free space on a dynamic disk into a queued operation that creates a simple volume. PlaceIn
 * narrows the model's free-space entry to a run the group's database leaves free, and both the
 * applicability test and the dialog path depend on it. RunCreateVolume first plans a probe over
 * the whole run, asks the user only if that plan is accepted, and returns a factory that adds the
 * volume to a model copy. GUID, name and number come from the probe's plan, the size from the
 * user's choice.
 */
#include "DynamicVolumeCreate.h"

#include <QCoreApplication>

#include <algorithm>

#include "CCreatePendingOperationDynamic.h"
#include "COperationDialog.h"
#include "COperationControllerBase.h"
#include "COperationKind.h"
#include "CUIPublic.h"
#include "FailureTexts.h"
#include "ItemFacts.h"
#include "LdmVolumeCreate.h"
#include "OperationDialogs.h"
#include "platform/DiskTable.h"

namespace panelhost {

namespace {

constexpr int64_t kMiB = 1 << 20;

QString Tr(const char* text) { return QCoreApplication::translate("DynamicVolumeCreate", text); }

// The free run of the data area the free-space entry lies over (bytes from the disk's start):
// the largest overlap of the entry with a run the database leaves free, its start on a MiB
// boundary when that leaves a MiB.
bool PlaceIn(IManagerItem* item, int64_t* offset, int64_t* length) {
    auto* entry = Facet<IPartitionEntry>(item);
    const int64_t ss = SectorSizeOf(item);
    if (!entry || ss <= 0) return false;
    const int64_t first = entry->GetStartSector() * ss, end = (entry->GetStartSector() + entry->GetSectorCount()) * ss;
    int64_t best = 0;
    for (const auto& [runOffset, runLength] : ldm::FreeDataRuns(platform::ListDisks(), DiskNumberOf(item))) {
        int64_t from = std::max(first, runOffset);
        const int64_t to = std::min(end, runOffset + runLength);
        // Rounds up to the next MiB: a start of 1,500,000 becomes 2,097,152. The rounded start is
        // used only if at least 1 MiB is left after it; otherwise the run keeps its own start.
        const int64_t aligned = (from + kMiB - 1) / kMiB * kMiB;
        if (to - aligned >= kMiB) from = aligned;
        // A run that does not meet the entry gives zero or a negative length and so cannot beat
        // `best`. Of two equal overlaps the earlier one stays.
        if (to - from > best) {
            best = to - from;
            *offset = from;
            *length = to - from;
        }
    }
    // The outputs may have been written even when the answer is false, so they count only together
    // with true.
    return best >= kMiB;
}

}  // namespace

bool IsCreatableDynamicSpace(IManagerItem* item) {
    auto* disk = Facet<IDiskEntry>(DiskOf(item));
    if (!IsUnallocated(item) || !disk || disk->IsReadOnly() || !disk->IsOnline() || disk->IsUnsupported() ||
        !(DiskTypeOf(DiskOf(item)) & devmodel::kDiskDynamic))
        return false;
    int64_t offset = 0, length = 0;
    return PlaceIn(item, &offset, &length);
}

IObject* RunCreateVolume(QWidget* parent, IManagerItem* item) {
    int64_t offset = 0, length = 0;
    // The test keeps the place it found to itself, so the place is worked out again here, on a
    // newly read disk list.
    if (!IsCreatableDynamicSpace(item) || !PlaceIn(item, &offset, &length)) return nullptr;
    const QString operation = CUIPublic::AdjustVolumeWording(item, Tr("Create Partition"), true);
    const int number = DiskNumberOf(item);
    const unsigned ss = SectorSizeOf(item);

    // Planned on the disks as they are: a group that cannot be changed now is refused.
    ldm::NewVolumeChoice probe;
    probe.diskNumber = number;
    probe.offset = offset;
    // Cut down to whole sectors: with 512-byte sectors, 1,049,000 bytes become 2048 sectors, or
    // 1,048,576 bytes.
    probe.length = length / ss * ss;
    ldm::CreateVolumePlan plan;
    const std::string refusal = ldm::PlanCreateVolume(platform::ListDisks(), probe, std::string(), &plan);
    if (!refusal.empty()) {
        COperationDialog dialog(parent, "CreateVolumeRefusedDialog", operation, item);
        dialog.AddTargetLine(item);
        dialog.AddText(Tr("No volume can be created here now."));
        dialog.AddWarning(Sentence(refusal));
        dialog.SetMainButtonOnly(CBPPopWnd::Ok);
        dialog.Run();
        return nullptr;
    }
    CreateChoice choice;
    // The dialog works in whole MiB, so a run of 10.5 MiB is passed as 10.
    if (!RunCreateDialog(parent, item, length / kMiB, UsedDriveLetters(COperationControllerBase::CurrentModel()),
                         choice))
        return nullptr;

    NewDynamicVolume volume;
    volume.diskNumber = number;
    volume.offset = offset;
    // The choice is held to the run's length and then cut to whole sectors: 40 MiB in a 100 MiB
    // run gives 41,943,040 bytes.
    volume.length = std::min(length, choice.sizeMiB * kMiB) / ss * ss;
    volume.fileSystem = choice.fileSystem;
    volume.label = choice.label;
    volume.letter = choice.letter;
    volume.guid = plan.guid;
    volume.name = plan.name;
    volume.number = plan.number;
    const SavedVolumeRecord record = CCreatePendingOperationDynamic::RecordOf(volume, ss);
    // The factory outlives this call, so the volume and its record are captured by value. It
    // answers null when the model copy does not take the volume, and no operation is built then.
    return MakeOperationKind([item, volume, record](IManager* copy, IManager* current) -> IPendingOperation* {
        IManagerItem* created = CCreatePendingOperationDynamic::AddToModel(copy, volume, record);
        if (!created) return nullptr;
        return new CMomObject<CCreatePendingOperationDynamic>(current, copy, item, created, volume, record.record);
    });
}

}  // namespace panelhost
