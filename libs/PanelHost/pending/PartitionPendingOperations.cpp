/*
 * Carries out the queued partition and disk changes. Constructors keep the items of the model
 * before and after the change, and Execute later writes the changed item's state to the disk,
 * answering 0 or a failure code. Format and label write through a protected range that is finished
 * once the result is verified and put back otherwise; create relies on the order of its writes
 * instead. MergeWith folds a later operation on the same partition into one that runs from the
 * earlier source model to the later target model, so the disk is written once for both.
 */
#include "PartitionPendingOperations.h"

#include <cstring>

#include "CPartitionWrite.h"
#include "CUIPublic.h"
#include "DiskStyleConversion.h"
#include "DiskTableWrites.h"
#include "DiskWriter.h"
#include "FailureTexts.h"
#include "ItemFacts.h"
#include "LogWriter.h"
#include "writer/fs/CFileSystemMaker.h"
#include "writer/label/LabelWriter.h"
#include "writer/range/CProtectedRange.h"
#include "writer/range/CRangeAccess.h"

namespace panelhost {

namespace {
// startSector counts sectors, while offset and length are in bytes, as the letter and zeroing
// calls take them.
struct Range {
    std::string device;
    int diskNumber = -1;
    int64_t startSector = 0;
    int64_t offset = 0;
    int64_t length = 0;
    unsigned sectorSize = 512;
};

// Turns the item's sector counts into bytes: start sector 2048 with 512-byte sectors gives offset
// 1048576. An item without a partition entry keeps offset and length 0, so a caller that writes
// has to look at the length first.
Range RangeOf(IManagerItem* partition) {
    Range range;
    auto* entry = Facet<IPartitionEntry>(partition);
    range.device = DevicePathOf(partition);
    range.diskNumber = DiskNumberOf(partition);
    range.sectorSize = SectorSizeOf(partition);
    if (entry) {
        range.startSector = entry->GetStartSector();
        range.offset = range.startSector * range.sectorSize;
        range.length = entry->GetSectorCount() * range.sectorSize;
    }
    return range;
}

// The four file systems that can be made here. For another code, format refuses to run, while
// create only clears the signatures in the space and still adds the partition.
bool MakesFileSystem(int fileSystem) {
    return fileSystem == devmodel::kFsFat16 || fileSystem == devmodel::kFsFat32 || fileSystem == devmodel::kFsNtfs ||
           fileSystem == devmodel::kFsExt4;
}

// The cast is unchecked, so the class-name comparison is all that makes it valid: a class whose
// MomClassName repeats another's would be cast to the wrong type.
template <class T>
T* SameClass(IPendingOperation* op) {
    return IsPendingOperationOfClass(op, T::MomClassName()) ? static_cast<T*>(op) : nullptr;
}
}  // namespace

// ---- create ----

CCreatePendingOperation::CCreatePendingOperation(IManager* source, IManager* target, IManagerItem* freeSpace,
                                                 IManagerItem* created, int fileSystem, const QString& label,
                                                 char letter)
    : CPanelPendingOperation(kOpCodeCreate, source, target, freeSpace, created),
      m_fileSystem(fileSystem),
      m_label(label),
      m_letter(letter) {
    SetText("Create", "Create partition (" + FileSystemName(fileSystem).toStdString() + ")");
}

// Progress runs from 0 to 1000: the file system maker gets 0 to 850, the table write ends at 900,
// and the checks and the drive letter take the rest.
int CCreatePendingOperation::Execute(MomProgressCallback progress, void* user) {
    CPartitionWrite write(GetName(), m_affectedItem, progress, user);
    if (!write.IsValid()) return kFailDiskWrite;
    const inplace::PartitionRange& range = write.Range();
    write.Progress(0);
    // A letter left in the volume table for this place would come back with the new volume.
    SetDriveLetterAt(range.diskNumber, range.offset, 0);
    // The file system first, in space the table does not list yet: a tool that refuses, or a
    // kill, leaves the old table and no partition without its file system.
    {
        // The block ends the life of the range access and the maker before the table is written.
        inplace::CRangeAccess space;
        if (!space.Open(range, true)) return kFailDiskWrite;
        inplace::CFileSystemMaker maker(write.Spec(m_fileSystem, m_label), write.Step(0, 850));
        // Without a file system to make, the old signatures are cleared, so that remains of an
        // earlier file system in this space are not taken for the new partition's content. A
        // failure here returns before the table has been touched.
        const int made = MakesFileSystem(m_fileSystem) ? maker.MakeInFreeSpace(space)
                                                       : inplace::CFileSystemMaker::ClearSignatures(space);
        if (made != 0) return made;
    }
    int result = WriteDiskTable(m_affectedItem);
    write.Progress(900);
    // Each step runs only while result is 0, so the first failure is the one returned. The letter
    // comes last and goes only to a partition whose table entry and content both passed; m_letter
    // 0 means that none was asked for.
    if (result == 0) result = write.VerifyTableEntry();
    if (result == 0) write.ForgetVolumeHints();
    if (result == 0) result = write.VerifyContent();
    if (result == 0 && m_letter) result = SetDriveLetterAt(range.diskNumber, range.offset, m_letter);
    write.Progress(1000);
    return result;
}

// The merged create keeps the free space and the letter of this one and takes the later
// operation's target model and affected item. Creating FAT32 "A" and then formatting as NTFS "B"
// becomes creating NTFS "B"; a label change replaces the label alone and keeps the file system.
// Other operations give null and are not merged.
IPendingOperation* CCreatePendingOperation::MergeWith(IPendingOperation*, IPendingOperation* next) {
    if (!WorksOnMyPartition(next)) return nullptr;
    if (auto* format = SameClass<CFormatPartitionPendingOperation>(next))
        return new CMomObject<CCreatePendingOperation>(m_source.Get(), format->GetTargetModel(), m_targetItem,
                                                       format->GetAffectedItem(), format->FileSystem(), format->Label(),
                                                       m_letter);
    if (auto* label = SameClass<CPartitionLabelPendingOperation>(next))
        return new CMomObject<CCreatePendingOperation>(m_source.Get(), label->GetTargetModel(), m_targetItem,
                                                       label->GetAffectedItem(), m_fileSystem, label->Label(),
                                                       m_letter);
    return nullptr;
}

// ---- delete ----

CDeletePartitionPendingOperation::CDeletePartitionPendingOperation(IManager* source, IManager* target,
                                                                   IManagerItem* partition)
    : CPanelPendingOperation(kOpCodeDelete, source, target, partition, nullptr) {
    // The affected item of a delete is the disk, which has no partition place to read. The place
    // and the letter are therefore taken from the partition now and kept as plain values for
    // Execute.
    const Range range = RangeOf(partition);
    m_diskNumber = range.diskNumber;
    m_offset = range.offset;
    m_letter = DriveLetterOf(partition);
    // The disk as it is afterwards: its item in the target model.
    m_affectedItem = target ? target->FindItem(source, DiskOf(partition)) : nullptr;
    SetText("Delete", "Delete partition");
}

// The write is built on the partition as it was, since the changed model no longer holds it, but
// the table is written from the disk's item in the target model.
int CDeletePartitionPendingOperation::Execute(MomProgressCallback progress, void* user) {
    CPartitionWrite write(GetName(), m_targetItem, progress, user);
    if (m_letter) SetDriveLetterAt(m_diskNumber, m_offset, 0);
    int result = WriteDiskTable(m_affectedItem);
    // Without a valid range there is no entry to look for, and the result of the table write
    // stands alone.
    if (result == 0 && write.IsValid()) result = write.VerifyTableEntry(false);
    write.Progress(1000);
    return result;
}

// ---- format ----

CFormatPartitionPendingOperation::CFormatPartitionPendingOperation(IManager* source, IManager* target,
                                                                   IManagerItem* partition, IManagerItem* formatted,
                                                                   int fileSystem, const QString& label)
    : CPanelPendingOperation(kOpCodeFormat, source, target, partition, formatted),
      m_fileSystem(fileSystem),
      m_label(label) {
    SetText("Format", "Format partition as " + FileSystemName(fileSystem).toStdString());
}

// The refusals come first, in the order file system, blocked disk, range, so each of them returns
// before the format has written anything. From the maker on, a failure goes through PutBack.
int CFormatPartitionPendingOperation::Execute(MomProgressCallback progress, void* user) {
    if (!MakesFileSystem(m_fileSystem)) return kFailNotSupported;
    CPartitionWrite write(GetName(), m_affectedItem, progress, user);
    // An invalid write has no disk number to ask about, so it counts as not blocked here and is
    // left to Open.
    if (int blocked = write.IsValid() ? CPartitionWrite::RefuseBlockedDisk(write.Range().diskNumber) : 0)
        return blocked;
    inplace::CProtectedRange range;
    if (int opened = write.Open(range)) return opened;
    write.Progress(0);
    // The type follows the file system (MBR: always; GPT: a data partition's, when it changes):
    // the table sectors are saved with the file system's.
    const bool table = (DiskTypeOf(m_affectedItem) & devmodel::kDiskMbr) || write.GptTypeDiffers();
    // The table sectors have to join the range before the maker writes: a failed table write or
    // check can then restore the table and the file system together.
    if (table && !write.ProtectTable(range)) {
        range.Finish();  // nothing was written
        return kFailRecord;
    }
    inplace::CFileSystemMaker maker(write.Spec(m_fileSystem, m_label), write.Step(0, 850));
    int result = maker.Format(range);
    // WriteDiskTable is not given the range, so the old table sectors must be in the record before
    // it runs. If they cannot be recorded, the table is not written and the format fails with
    // kFailRecord. When the type does not change, the table is left alone.
    if (result == 0 && table) result = range.ProtectQueued() ? WriteDiskTable(m_affectedItem) : kFailRecord;
    write.Progress(900);
    if (result == 0) result = write.VerifyTableEntry();
    if (result == 0) result = write.VerifyContent();
    // Whatever was written goes back; a failed put-back leaves the record for the next start.
    if (result != 0) return write.PutBack(range, result);
    // Only now, with both checks passed, is the saved state given up; finishing earlier would
    // leave nothing to put back after a failed check.
    range.Finish();
    write.ForgetVolumeHints();
    write.Progress(1000);
    return 0;
}

// A later format replaces this one entirely, so only the last is run. A later label change keeps
// this file system: formatting as NTFS "A" and then changing the label to "B" becomes formatting
// as NTFS "B".
IPendingOperation* CFormatPartitionPendingOperation::MergeWith(IPendingOperation*, IPendingOperation* next) {
    if (!WorksOnMyPartition(next)) return nullptr;
    if (auto* format = SameClass<CFormatPartitionPendingOperation>(next))
        return new CMomObject<CFormatPartitionPendingOperation>(m_source.Get(), format->GetTargetModel(), m_targetItem,
                                                                format->GetAffectedItem(), format->FileSystem(),
                                                                format->Label());
    if (auto* label = SameClass<CPartitionLabelPendingOperation>(next))
        return new CMomObject<CFormatPartitionPendingOperation>(m_source.Get(), label->GetTargetModel(), m_targetItem,
                                                                label->GetAffectedItem(), m_fileSystem, label->Label());
    return nullptr;
}

// ---- label ----

CPartitionLabelPendingOperation::CPartitionLabelPendingOperation(IManager* source, IManager* target,
                                                                 IManagerItem* partition, IManagerItem* changed,
                                                                 const QString& label)
    : CPanelPendingOperation(kOpCodeLabel, source, target, partition, changed), m_label(label) {
    SetText("Change Label", "Change label to \"" + label.toStdString() + "\"");
}

// Follows the same course as a format: open the range, write through it, verify, then finish or
// put back. The partition table is not written, because a label lies inside the file system.
int CPartitionLabelPendingOperation::Execute(MomProgressCallback progress, void* user) {
    CPartitionWrite write(GetName(), m_affectedItem, progress, user);
    inplace::CProtectedRange range;
    if (int opened = write.Open(range)) return opened;
    write.Progress(0);
    int result = inplace::WriteLabel(range, FileSystemOf(m_affectedItem), m_label);
    write.Progress(500);
    // The two codes keep apart a failure to save the old content in the record and a failure to
    // write the disk. Either one still goes through PutBack below.
    if (result == 0 && !range.Commit())
        result = range.LastFailure() == inplace::CProtectedRange::Failure::kRecord ? kFailRecord : kFailDiskWrite;
    write.Progress(900);
    if (result == 0) result = write.VerifyContent(true);
    if (result != 0) return write.PutBack(range, result);
    range.Finish();
    write.ForgetVolumeHints(true);
    write.Progress(1000);
    return 0;
}

// The last label wins: "A" followed by "B" writes "B" once. A format after a label change is not
// merged here and stays an operation of its own.
IPendingOperation* CPartitionLabelPendingOperation::MergeWith(IPendingOperation*, IPendingOperation* next) {
    if (!WorksOnMyPartition(next)) return nullptr;
    if (auto* label = SameClass<CPartitionLabelPendingOperation>(next))
        return new CMomObject<CPartitionLabelPendingOperation>(m_source.Get(), label->GetTargetModel(), m_targetItem,
                                                               label->GetAffectedItem(), label->Label());
    return nullptr;
}

// ---- drive letter ----

CChangeLetterPendingOperation::CChangeLetterPendingOperation(IManager* source, IManager* target,
                                                             IManagerItem* partition, IManagerItem* changed,
                                                             char letter)
    : CPanelPendingOperation(kOpCodeDriveLetter, source, target, partition, changed), m_letter(letter) {
    SetText("Change Drive Letter",
            letter ? std::string("Change drive letter to ") + letter + ":" : std::string("Remove drive letter"));
}

// Letter 0 removes the letter, and any other is assigned to the partition at this disk and offset.
// The place comes from the changed model; neither the partition table nor the partition's content
// is written.
int CChangeLetterPendingOperation::Execute(MomProgressCallback, void*) {
    const Range range = RangeOf(m_affectedItem);
    return SetDriveLetterAt(range.diskNumber, range.offset, m_letter);
}

// ---- set active, hide, unhide ----

CPartitionTablePendingOperation::CPartitionTablePendingOperation(int code, const std::string& name, IManager* source,
                                                                 IManager* target, IManagerItem* partition,
                                                                 IManagerItem* changed, bool dropLetter)
    : CPanelPendingOperation(code, source, target, partition, changed), m_dropLetter(dropLetter) {
    // The name is also the start of the description: "Hide" becomes "Hide partition".
    SetText(name, name + " partition");
}

// The changed model already holds the new flags, so one table write serves all these operations
// and the code needs no branch. The letter goes only after that write succeeded, so a hide that
// fails leaves the partition with its letter.
int CPartitionTablePendingOperation::Execute(MomProgressCallback, void*) {
    int result = WriteDiskTable(m_affectedItem);
    if (result == 0 && m_dropLetter) {
        const Range range = RangeOf(m_affectedItem);
        SetDriveLetterAt(range.diskNumber, range.offset, 0);
    }
    return result;
}

// ---- wipe ----

CWipePendingOperation::CWipePendingOperation(IManager* source, IManager* target, IManagerItem* item,
                                             IManagerItem* changed)
    : CPanelPendingOperation(4113, source, target, item, changed) {
    SetText("Wipe Data", IsDisk(item) ? "Wipe disk" : "Wipe partition");
}

int CWipePendingOperation::Execute(MomProgressCallback progress, void* user) {
    if (!IsDisk(m_affectedItem)) {
        const Range range = RangeOf(m_affectedItem);
        CPartitionWrite write(GetName(), m_affectedItem, progress, user);
        // A length of 0, as for an item without a partition entry, is a failure and not an empty
        // success. The table entry stays, since only the content is wiped.
        int result = range.length > 0 ? ZeroDiskRange(range.device, range.offset, range.length) : kFailDiskWrite;
        if (result == 0) write.ForgetVolumeHints();
        if (result == 0) result = write.VerifyContent();
        write.Progress(1000);
        return result;
    }
    // Every volume of the disk loses its letter, every sector becomes zero, then the
    // disk gets the empty table the model holds for it.
    if (auto* partitions = Facet<IPartitionManager>(m_targetItem)) {
        // The partitions are read from the disk as it was before the wipe, because the changed
        // item holds the empty table and would list no volumes whose letters must go.
        if (IIterator* items = partitions->GetPartitions()) {
            while (IObject* part = items->Next()) {
                auto* item = InterfaceCast<IManagerItem>(part);
                if (DriveLetterOf(item)) {
                    const Range range = RangeOf(item);
                    SetDriveLetterAt(range.diskNumber, range.offset, 0);
                }
            }
            // GetPartitions hands out an iterator that this code has to release after the walk.
            items->Release();
        }
    }
    auto* disk = Facet<IDiskEntry>(m_affectedItem);
    if (!disk) return kFailDiskWrite;
    // The cast keeps the product in 64 bits: 8388608 sectors of 512 bytes are already 4294967296
    // bytes, one more than 32 bits can hold.
    int result = ZeroDiskRange(DevicePathOf(m_affectedItem), 0,
                               disk->GetTotalSectors() * static_cast<int64_t>(SectorSizeOf(m_affectedItem)));
    // Zeroing covers the table sectors too, so a table written before it would be erased. After a
    // failed zeroing no table is written.
    if (result == 0) result = WriteDiskTable(m_affectedItem);
    return result;
}

// ---- disk style ----

CDiskConvertPendingOperation::CDiskConvertPendingOperation(int code, IManager* source, IManager* target,
                                                           IManagerItem* disk, IManagerItem* changed)
    : CPanelPendingOperation(code, source, target, disk, changed) {
    SetText(code == kOpCodeToGpt ? "Convert to GPT" : "Convert to MBR",
            code == kOpCodeToGpt ? "Convert MBR disk to GPT disk" : "Convert GPT disk to MBR disk");
}

// The engine gets the disk as it was before the change, unlike the table writes, which take the
// changed item. The refusal text is fetched on a failure only, right after the call.
int CDiskConvertPendingOperation::Execute(MomProgressCallback, void*) {
    const uint32_t status = CUIPublic::ConvertDiskStyle(m_targetItem);
    if (status == 0) return 0;
    CLogWriter::Log("PanelHost: disk-style conversion failed (0x%X)", static_cast<unsigned>(status));
    // Which partition broke which rule, as the engine says it on this thread.
    NoteFailureDetail(GetLastConversionRefusalText());
    // Codes that the queue reads as cancel or deferral are reported as a plain failure.
    if (status == kOpCancelled || status == kOpDeferred || status == kOpDeferredAlias || status == kOpAskRetry)
        return kFailConversion;
    // A status above 0x7FFFFFFF turns negative in this cast but stays nonzero, so it is still a
    // failure.
    return static_cast<int>(status);
}

}  // namespace panelhost
