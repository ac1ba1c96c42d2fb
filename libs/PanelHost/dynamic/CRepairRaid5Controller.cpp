/*
 * Rebuilds the absent member of a RAID-5 volume on another disk of its group, up to the point
 * where the repair is queued. The selected item gives the volume's GUID, the GUID finds the volume
 * as the disks hold it now, and its one absent member decides whether a repair is offered. DoUI
 * lets the user pick a free place, has each choice checked by the planner, and returns a callback
 * that adds the member to a model copy and creates the operation.
 */
#include "CRepairRaid5Controller.h"

#include <QComboBox>
#include <QCoreApplication>

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "COperationDialog.h"
#include "COperationKind.h"
#include "COperationManager.h"
#include "CUIPublic.h"
#include "FailureTexts.h"
#include "ItemFacts.h"
#include "LdmModel.h"
#include "LdmRepairRaid5.h"
#include "LdmVolumeRecord.h"
#include "Module.h"
#include "PartitionSnapshot.h"
#include "RepairRaid5PendingOperation.h"
#include "SizeFormat.h"

namespace panelhost {

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("CRepairRaid5Controller", text); }

// The RAID-5 volume the item belongs to: its record and its GUID as the database spells it.
bool Raid5VolumeOf(IManagerItem* item, LdmVolumeRecord* record, std::string* guid) {
    // The record is cleared first and may be filled even when the answer is false; the GUID is set
    // only when it is true.
    record->Clear();
    if (!IsAllocatedPartition(item) || !GetLdmVolumeInfo(item, record) || record->volumeType != 6) return false;
    GUID id;
    std::memcpy(&id, record->volumeId, sizeof id);
    // The text form with braces has 38 characters, and the 36 between them are kept. Text of
    // another length is passed on as it is.
    const std::string text = platform::GuidToString(id);
    *guid = text.size() == 38 ? text.substr(1, 36) : text;
    return true;
}

// The volume as the disks of the table hold it now.
bool ReadVolumeNow(const std::string& guid, ldm::ReadVolume* out) {
    // The disks are read anew on each call. The match ignores case, since hexadecimal digits may
    // be written either way, and the volume is copied out because the scan ends with this
    // function.
    const ldm::LdmScan scan = ldm::ReadDynamicDisks(platform::ListDisks());
    for (const ldm::ReadVolume& v : scan.volumes)
        if (::strcasecmp(v.guid.c_str(), guid.c_str()) == 0) {
            *out = v;
            return true;
        }
    return false;
}

// A negative disk number marks a member whose disk is not present. Exactly one may be absent,
// because RAID-5 parity can restore one member from the others but not two. The result points into
// the volume passed in and must not outlive it.
const ldm::ReadExtent* AbsentMember(const ldm::ReadVolume& v) {
    const ldm::ReadExtent* absent = nullptr;
    int count = 0;
    for (const ldm::ReadExtent& e : v.extents)
        if (e.diskNumber < 0) absent = &e, ++count;
    return count == 1 ? absent : nullptr;
}

QString PlaceWords(const ldm::FreePlace& p) {
    return Tr("Disk %1 (%2): %3 free at %4")
        .arg(p.diskNumber)
        .arg(QString::fromStdString(p.diskName), FormatSize(p.length), FormatSize(p.offset));
}

// The member's partition on the target disk of a model copy, as the volume's.
IManagerItem* AddMemberToModel(IManager* copy, const Raid5RepairChoice& choice, const LdmVolumeRecord& record) {
    IManagerItem* disk = copy ? CUIPublic::FindDiskByNumber(choice.targetDisk, copy) : nullptr;
    auto* partitions = Facet<IPartitionManager>(disk);
    if (!partitions) return nullptr;
    const int64_t sectorSize = SectorSizeOf(disk);
    DevicePartitionDescription d;
    std::memset(&d, 0, sizeof d);
    d.fileSystem = int32_t(record.fileSystem);
    // Bytes become sectors and the end is inclusive: offset 1048576 and a member of 104857600
    // bytes give sectors 2048 to 206847 at 512 bytes each. The member's size is used, not the free
    // place's length, which may be larger.
    d.startSector = choice.offset / sectorSize;
    d.endSector = (choice.offset + choice.memberBytes) / sectorSize - 1;
    // The model lists every member with the volume's file system, label and letter, read through
    // all its members, as it lists the present ones.
    std::memcpy(d.label, record.label, std::min(sizeof d.label, strnlen(record.label, sizeof record.label)));
    d.driveLetter = uint8_t(record.driveLetter);
    d.usedSectors = int64_t(record.usedBytes) / sectorSize;
    d.primary = 1;
    d.gptKind = (DiskTypeOf(disk) & devmodel::kDiskGpt) ? devmodel::kGptLdmData : 0;
    // The volume's id and type mark the new entry as part of the same volume rather than a
    // partition of its own.
    std::memcpy(d.volumeId, record.volumeId, sizeof d.volumeId);
    d.ldmFlag = 1;
    d.ldmType = int32_t(record.volumeType);
    IManagerItem* made = partitions->AddPartition(&d, 0);
    if (made) partitions->Refresh();
    return made;
}

}  // namespace

// The tests that need no disk access come first; the disks are read only for a RAID-5 member with
// no dynamic disk operation pending.
bool CRepairRaid5Controller::IsApplicable(IManagerItem* item) {
    LdmVolumeRecord record;
    std::string guid;
    if (!Raid5VolumeOf(item, &record, &guid)) return false;
    // A repair planned beside another queued change of the group's database would work from
    // a database that is no longer the one it changes.
    if (COperationManager* manager = Manager(); manager && manager->HasPendingDynamicDiskOperation()) return false;
    ldm::ReadVolume volume;
    return ReadVolumeNow(guid, &volume) && AbsentMember(volume);
}

IObject* CRepairRaid5Controller::DoUI(QWidget* parent) {
    IManagerItem* item = SelectedItem();
    LdmVolumeRecord record;
    std::string guid;
    ldm::ReadVolume volume;
    // IsApplicable keeps nothing of what it read, so the record, GUID and volume are fetched again
    // here, and any of them may fail by now.
    if (!IsApplicable(item) || !Raid5VolumeOf(item, &record, &guid) || !ReadVolumeNow(guid, &volume)) return nullptr;
    const ldm::ReadExtent* absent = AbsentMember(volume);
    if (!absent) return nullptr;
    const QString operation = Tr("Repair RAID5");
    const QString lacks = Tr("Volume %1 lacks its member %2 (%3), which lay on %4, a disk that is not here.")
                              .arg(QString::fromStdString(volume.name), QString::fromStdString(absent->name),
                                   FormatSize(absent->length), QString::fromStdString(absent->disk));

    const std::vector<platform::DiskRecord> disks = platform::ListDisks();
    std::string why;
    const std::vector<ldm::FreePlace> places = ldm::RepairRaid5Places(disks, guid, &why);
    // There are two ways to have no place: the planner gives a reason, or it gives none and the
    // list is empty. Past this block the list has at least one entry, which the index clamping
    // below relies on.
    if (!why.empty() || places.empty()) {
        COperationDialog refusal(parent, "RepairRaid5RefusedDialog", operation, item);
        refusal.AddTargetLine(item);
        refusal.AddText(lacks);
        refusal.AddWarning(
            why.empty() ? Tr("No other dynamic disk of the group has free space of %1 or more outside the volume's "
                             "members, so the member has nowhere to be rebuilt. Free space of that size on a "
                             "dynamic disk of the group first.")
                              .arg(FormatSize(absent->length))
                        : Sentence(why));
        refusal.SetMainButtonOnly(CBPPopWnd::Ok);
        refusal.Run();
        return nullptr;
    }

    COperationDialog dialog(parent, "RepairRaid5Dialog", operation, item);
    dialog.AddTargetLine(item);
    dialog.AddText(lacks);
    // The dialog is the box's parent and deletes it, so the choice has to be read while the dialog
    // still exists.
    auto* box = new QComboBox(&dialog);
    box->setObjectName(QStringLiteral("place"));
    // Entries are added in the order of the list, so the box's current index is also the index
    // into places.
    for (size_t i = 0; i < places.size(); ++i) box->addItem(PlaceWords(places[i]), int(i));
    dialog.AddRow(Tr("Rebuild it on:"), box);
    dialog.AddText(
        Tr("The member is rebuilt from the other members onto the start of the chosen free space, and "
           "then every disk of the group is told its new place. The volume reads as it does now "
           "throughout."));
    // The validator captures locals by reference, which holds because it is needed only while the
    // dialog runs in this function. It makes a trial plan for the current choice and throws it
    // away; an empty text means the choice is accepted. An index of -1, for no selection, is
    // raised to 0.
    dialog.SetValidator([&]() -> QString {
        const ldm::FreePlace& p = places[size_t(std::max(0, box->currentIndex()))];
        ldm::RepairRaid5Plan plan;
        return Sentence(ldm::PlanRepairRaid5(disks, guid, p.diskNumber, p.offset, p.length, &plan));
    });
    if (!dialog.Run()) return nullptr;
    const ldm::FreePlace& place = places[size_t(std::max(0, box->currentIndex()))];

    Raid5RepairChoice choice;
    choice.volumeGuid = guid;
    choice.volumeName = volume.name;
    choice.memberName = absent->name;
    choice.targetDisk = place.diskNumber;
    choice.offset = place.offset;
    choice.length = place.length;
    // Kept apart from the length above: that is the whole free place, this the part of it the
    // member fills.
    choice.memberBytes = absent->length;
    // Captured by value, since the callback runs after these locals are gone. The absent member's
    // name and size were copied into the choice for the same reason: the pointer to it leads into
    // a local volume.
    return MakeOperationKind([=](IManager* copy, IManager* current) -> IPendingOperation* {
        IManagerItem* member = AddMemberToModel(copy, choice, record);
        if (!member) return nullptr;
        auto* op = new CMomObject<RepairRaid5PendingOperation>(current, copy, item, member, choice);
        op->PlaceInManager();
        return op;
    });
}

}  // namespace panelhost
