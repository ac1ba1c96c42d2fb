#include "CCloneController.h"

#include <cstring>

#include "CCloneDialog.h"
#include "CCopyDiskPendingOperation.h"
#include "CCopyPartitionPendingOperation.h"
#include "COperationKind.h"
#include "CUIPublic.h"
#include "CopyPlanning.h"
#include "DeviceItems.h"
#include "ItemFacts.h"
#include "SpacePlacement.h"

namespace panelhost {

namespace {
constexpr int64_t kMiB = 1 << 20;

bool HasTarget(IManager* model, IManagerItem* source, bool wholeDisk) {
    CMomPtr<IIterator> disks(model ? model->GetDisks() : nullptr);
    while (IObject* object = disks ? disks->Next() : nullptr) {
        auto* disk = InterfaceCast<IManagerItem>(object);
        if (CCloneDialog::IsTargetFor(disk, source, wholeDisk)) return true;
        if (wholeDisk) continue;
        auto* partitions = Facet<IPartitionManager>(disk);
        CMomPtr<IIterator> items(partitions ? partitions->GetPartitions() : nullptr);
        while (IObject* part = items ? items->Next() : nullptr)
            if (CCloneDialog::IsTargetFor(InterfaceCast<IManagerItem>(part), source, false)) return true;
    }
    return false;
}

// The copy's partition in `space` (model copy): `sizeMiB` from the space's first 1 MiB
// boundary on, like the source, with the first free drive letter from D.
IManagerItem* AddCopyPartition(IManagerItem* space, IManagerItem* source, int64_t sizeMiB) {
    auto* partitions = Facet<IPartitionManager>(DiskOf(space));
    SpacePlace place;
    if (!partitions || !PlaceInSpace(space, &place)) return nullptr;
    const int64_t sectorSize = SectorSizeOf(space);
    const int64_t first = place.first;
    const int64_t last = place.last;
    DevicePartitionDescription d;
    std::memset(&d, 0, sizeof(d));
    const int fs = FileSystemOf(source);
    d.fileSystem = fs > 0 ? fs : int(devmodel::kFsNotRecognized);
    d.startSector = first;
    d.endSector = std::min(last, first + sizeMiB * kMiB / sectorSize - 1);
    const QByteArray label = LabelOf(source).toUtf8();
    std::strncpy(d.label, label.constData(), sizeof(d.label) - 1);
    d.primary = place.logical ? 0 : 1;
    auto* gpt = Facet<IPartitionEntryGPT>(source);
    d.gptKind = gpt && gpt->GetGptKind() != devmodel::kGptEfiSystem ? gpt->GetGptKind() : int(devmodel::kGptData);
    if (auto* extend = Facet<IFileSystemPartitionExtendInfo>(source)) {
        d.usedSectors = extend->GetUsedSectors();
        d.sectorsPerCluster = int32_t(extend->GetSectorsPerCluster());
    }
    IManagerItem* created = partitions->AddPartition(&d, 0);
    if (!created) return nullptr;
    // A copy keeps its source's partition type; an EFI system partition's copy is a data
    // partition (a disk's boot manager stays where it is).
    if (d.gptKind == (gpt ? gpt->GetGptKind() : int(devmodel::kGptData))) KeepSourceType(created, source);
    if (auto* fsEditor = Facet<IFileSystemPartitionEditor>(created))
        fsEditor->SetUnrecognized(CopyContentOf(source) < 0 && fs <= 0);
    // The copy takes the first free letter from D: C: is the running system's drive, which a copy
    // never takes, also where the system's disk is not among those shown (the source's letter,
    // like every letter in use, is not free).
    IManager* model = space->GetManager();
    if (IVolumeManager* volumes = model ? model->GetVolumeManager() : nullptr)
        for (char letter = 'D'; letter <= 'Z'; ++letter)
            if (volumes->SetVolumeLetter(created, letter)) break;
    return created;
}
}  // namespace

bool CCloneController::IsApplicable(IManagerItem* item) {
    const bool wholeDisk = IsDisk(item);
    return CCloneDialog::IsSource(item, wholeDisk) && HasTarget(item->GetManager(), item, wholeDisk);
}

IObject* CCloneController::DoUI(QWidget* parent) {
    IManagerItem* selected = SelectedItem();
    const bool fixed = CUIPublic::IsRightKeyMenu() && selected && IsApplicable(selected);
    CCloneDialog dialog(parent, CurrentModel(), selected, fixed);
    CCloneDialog::Choice choice;
    if (!dialog.Run(&choice)) return nullptr;

    if (choice.wholeDisk) {
        return MakeOperationKind([choice](IManager* copy, IManager* current) -> IPendingOperation* {
            IManagerItem* target = copy->FindItem(current, choice.target);
            copyengine::CopyJob job;
            if (!target || !PlanDiskClone(current, choice.source, copy, target, &job, choice.leastBytes))
                return nullptr;
            return new CMomObject<CCopyDiskPendingOperation>(current, copy, choice.source, target, std::move(job));
        });
    }
    return MakeOperationKind([choice](IManager* copy, IManager* current) -> IPendingOperation* {
        IManagerItem* space = copy->FindItem(current, choice.target);
        IManagerItem* created = space ? AddCopyPartition(space, choice.source, choice.sizeMiB) : nullptr;
        copyengine::CopyJob job;
        if (!created || !PlanPartitionClone(current, choice.source, copy, created, &job)) return nullptr;
        return new CMomObject<CCopyPartitionPendingOperation>(current, copy, choice.source, created, std::move(job));
    });
}

}  // namespace panelhost
