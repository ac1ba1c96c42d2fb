#include "PartitionPendingOperations.h"

#include <cstring>

#include "DiskWriter.h"
#include "ItemFacts.h"
#include "CUIPublic.h"
#include "LogWriter.h"

namespace panelhost {

namespace {
struct Range {
    std::string device;
    int diskNumber = -1;
    int64_t startSector = 0;
    int64_t offset = 0;
    int64_t length = 0;
    unsigned sectorSize = 512;
};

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

// Writes the disk's table as the model holds it.
int WriteTableOf(IManagerItem* item) {
    auto* writer = Facet<IPartitionTableChainWriter>(DiskOf(item));
    if (writer && writer->WritePartitionTableChain()) return 0;
    return GetLastError() == ERROR_MEDIA_CHANGED ? kFailDiskChanged : kFailTableWrite;
}

bool MakesFileSystem(int fileSystem) {
    return fileSystem == devmodel::kFsFat16 || fileSystem == devmodel::kFsFat32 || fileSystem == devmodel::kFsNtfs ||
           fileSystem == devmodel::kFsExt4;
}

// Makes the file system on a temporary file and copies it into the partition's range;
// without a file system to make, the range's first and last MiB are cleared so no old
// signature survives.
int FormatRange(const Range& range, int fileSystem, const QString& label) {
    if (range.length <= 0) return kFailDiskWrite;
    if (!MakesFileSystem(fileSystem)) {
        const int64_t edge = std::min<int64_t>(range.length, 1 << 20);
        int result = ZeroDiskRange(range.device, range.offset, edge);
        if (result == 0) result = ZeroDiskRange(range.device, range.offset + range.length - edge, edge);
        return result;
    }
    TempFolder temp;
    if (!temp.IsValid()) return kFailMakeFileSystem;
    const std::string file = temp.File("volume.img");
    int result = MakeFileSystemImage(file, range.length, fileSystem, label, range.startSector, range.sectorSize);
    if (result == 0) result = CopyFileToDisk(range.device, range.offset, range.length, file);
    return result;
}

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

int CCreatePendingOperation::Execute(MomProgressCallback, void*) {
    const Range range = RangeOf(m_affectedItem);
    // A letter left in the volume table for this place would come back with the new volume.
    SetDriveLetterAt(range.diskNumber, range.offset, 0);
    int result = WriteTableOf(m_affectedItem);
    if (result == 0) result = FormatRange(range, m_fileSystem, m_label);
    if (result == 0 && m_letter) result = SetDriveLetterAt(range.diskNumber, range.offset, m_letter);
    return result;
}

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
    const Range range = RangeOf(partition);
    m_diskNumber = range.diskNumber;
    m_offset = range.offset;
    m_letter = DriveLetterOf(partition);
    // The disk as it is afterwards: its item in the target model.
    m_affectedItem = target ? target->FindItem(source, DiskOf(partition)) : nullptr;
    SetText("Delete", "Delete partition");
}

int CDeletePartitionPendingOperation::Execute(MomProgressCallback, void*) {
    if (m_letter) SetDriveLetterAt(m_diskNumber, m_offset, 0);
    return WriteTableOf(m_affectedItem);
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

int CFormatPartitionPendingOperation::Execute(MomProgressCallback, void*) {
    int result = 0;
    // The MBR type follows the file system.
    if (DiskTypeOf(m_affectedItem) & devmodel::kDiskMbr) result = WriteTableOf(m_affectedItem);
    if (result == 0) result = FormatRange(RangeOf(m_affectedItem), m_fileSystem, m_label);
    return result;
}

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

int CPartitionLabelPendingOperation::Execute(MomProgressCallback, void*) {
    const Range range = RangeOf(m_affectedItem);
    if (range.length <= 0) return kFailLabel;
    TempFolder temp;
    if (!temp.IsValid()) return kFailLabel;
    const std::string file = temp.File("volume.img");
    int result = CopyDiskToFile(range.device, range.offset, range.length, file);
    if (result == 0) result = SetFileSystemLabel(file, FileSystemOf(m_affectedItem), m_label);
    if (result == 0) result = CopyFileToDisk(range.device, range.offset, range.length, file);
    return result;
}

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

int CChangeLetterPendingOperation::Execute(MomProgressCallback, void*) {
    const Range range = RangeOf(m_affectedItem);
    return SetDriveLetterAt(range.diskNumber, range.offset, m_letter);
}

// ---- set active, hide, unhide ----

CPartitionTablePendingOperation::CPartitionTablePendingOperation(int code, const std::string& name, IManager* source,
                                                                 IManager* target, IManagerItem* partition,
                                                                 IManagerItem* changed, bool dropLetter)
    : CPanelPendingOperation(code, source, target, partition, changed), m_dropLetter(dropLetter) {
    SetText(name, name + " partition");
}

int CPartitionTablePendingOperation::Execute(MomProgressCallback, void*) {
    int result = WriteTableOf(m_affectedItem);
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

int CWipePendingOperation::Execute(MomProgressCallback, void*) {
    if (!IsDisk(m_affectedItem)) {
        const Range range = RangeOf(m_affectedItem);
        return range.length > 0 ? ZeroDiskRange(range.device, range.offset, range.length) : kFailDiskWrite;
    }
    // Every volume of the disk loses its letter, every sector becomes zero, then the
    // disk gets the empty table the model holds for it.
    if (auto* partitions = Facet<IPartitionManager>(m_targetItem)) {
        if (IIterator* items = partitions->GetPartitions()) {
            while (IObject* part = items->Next()) {
                auto* item = InterfaceCast<IManagerItem>(part);
                if (DriveLetterOf(item)) {
                    const Range range = RangeOf(item);
                    SetDriveLetterAt(range.diskNumber, range.offset, 0);
                }
            }
            items->Release();
        }
    }
    auto* disk = Facet<IDiskEntry>(m_affectedItem);
    if (!disk) return kFailDiskWrite;
    int result = ZeroDiskRange(DevicePathOf(m_affectedItem), 0,
                               disk->GetTotalSectors() * static_cast<int64_t>(SectorSizeOf(m_affectedItem)));
    if (result == 0) result = WriteTableOf(m_affectedItem);
    return result;
}

// ---- disk style ----

CDiskConvertPendingOperation::CDiskConvertPendingOperation(int code, IManager* source, IManager* target,
                                                           IManagerItem* disk, IManagerItem* changed)
    : CPanelPendingOperation(code, source, target, disk, changed) {
    SetText(code == kOpCodeToGpt ? "Convert to GPT" : "Convert to MBR",
            code == kOpCodeToGpt ? "Convert MBR disk to GPT disk" : "Convert GPT disk to MBR disk");
}

int CDiskConvertPendingOperation::Execute(MomProgressCallback, void*) {
    const uint32_t status = CUIPublic::ConvertDiskStyle(m_targetItem);
    if (status == 0) return 0;
    CLogWriter::Log("PanelHost: disk-style conversion failed (0x%X)", static_cast<unsigned>(status));
    // Codes that the queue reads as cancel or deferral are reported as a plain failure.
    if (status == kOpCancelled || status == kOpDeferred || status == kOpDeferredAlias || status == kOpAskRetry)
        return kFailConversion;
    return static_cast<int>(status);
}

}  // namespace panelhost
