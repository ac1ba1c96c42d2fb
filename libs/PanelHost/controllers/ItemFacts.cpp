/*
 * Answers questions about a device-model item by asking the interfaces that Facet finds on it.
 * Questions about the disk go through DiskOf, so they take a partition and the disk itself alike.
 * A null item or a missing interface gives a neutral answer such as false, 0, -1 or an empty text,
 * which lets callers chain these functions without checks of their own. UsedDriveLetters is the
 * one that walks a whole model.
 */
#include "ItemFacts.h"

#include "HubFunctions.h"
#include "LdmVolumeRecord.h"
#include "PartitionSnapshot.h"

namespace panelhost {

// Goes up a single level, so it relies on partitions lying directly under their disk.
IManagerItem* DiskOf(IManagerItem* item) {
    if (!item) return nullptr;
    IManagerItem* parent = item->GetParent();
    return parent ? parent : item;
}

bool IsDisk(IManagerItem* item) { return item && !item->GetParent() && Facet<IDiskEntry>(item); }

int DiskNumberOf(IManagerItem* item) {
    auto* disk = Facet<IDiskEntry>(DiskOf(item));
    return disk ? disk->GetDiskNumber() : -1;
}

int DiskTypeOf(IManagerItem* item) {
    auto* type = Facet<IDiskDeviceType>(DiskOf(item));
    return type ? type->GetDiskType() : 0;
}

unsigned SectorSizeOf(IManagerItem* item) {
    auto* geometry = Facet<IDiskGeometry>(DiskOf(item));
    unsigned bytes = geometry ? geometry->GetBytesPerSector() : 0;
    // 512 stands in for a missing or zero size, so callers may divide by the result.
    return bytes ? bytes : 512;
}

std::string DevicePathOf(IManagerItem* item) {
    // A path the device itself reports wins over the one built from the disk number; with neither,
    // the result is empty.
    if (auto* device = Facet<IDeviceEntry>(DiskOf(item)))
        if (const char* path = device->GetDevicePath()) return path;
    const int number = DiskNumberOf(item);
    return number < 0 ? std::string() : "\\\\.\\PhysicalDrive" + std::to_string(number);
}

bool IsUnallocated(IManagerItem* item) {
    auto* entry = Facet<IPartitionEntry>(item);
    // Type 0 marks free space. This and IsAllocatedPartition are not opposites: both are false for
    // an item without a partition entry.
    return entry && entry->GetPartitionType() == 0;
}

bool IsAllocatedPartition(IManagerItem* item) {
    auto* entry = Facet<IPartitionEntry>(item);
    return entry && entry->GetPartitionType() != 0;
}

bool IsOnWritableBasicDisk(IManagerItem* item) {
    IManagerItem* diskItem = DiskOf(item);
    auto* disk = Facet<IDiskEntry>(diskItem);
    if (!disk || disk->IsReadOnly() || !disk->IsOnline() || disk->IsUnsupported()) return false;
    const int type = DiskTypeOf(diskItem);
    // The type is a set of bits, so the dynamic bit has to be ruled out separately from asking for
    // MBR or GPT.
    return !(type & devmodel::kDiskDynamic) && (type & (devmodel::kDiskMbr | devmodel::kDiskGpt));
}

bool IsWritableSimpleVolume(IManagerItem* item) {
    auto* disk = Facet<IDiskEntry>(DiskOf(item));
    // The parent test keeps out the disk item itself, which DiskOf would accept.
    if (!item || !item->GetParent() || !disk || disk->IsReadOnly() || !disk->IsOnline() || disk->IsUnsupported() ||
        !(DiskTypeOf(DiskOf(item)) & devmodel::kDiskDynamic))
        return false;
    LdmVolumeRecord record;
    record.Clear();
    return GetLdmVolumeInfo(item, &record) && (record.volumeType == 7 || record.volumeType == 2) &&
           !(record.flags & kLdmFlagRaid5) && record.extentCount == 1;
}

bool IsHidden(IManagerItem* item) {
    auto* entry = Facet<IPartitionEntry>(item);
    if (!entry) return false;
    // A GPT entry has a flag of its own, while on MBR the type byte tells. Whoever writes a new
    // MBR type therefore has to set hidden again.
    if (auto* gpt = Facet<IPartitionEntryGPT>(item)) return gpt->IsHidden();
    return devmodel::IsHiddenMbrType(entry->GetPartitionType());
}

int FileSystemOf(IManagerItem* item) {
    auto* fs = Facet<IFileSystemPartition>(item);
    return fs ? fs->GetFileSystemType() : devmodel::kFsNotUsed;
}

QString FileSystemTextOf(IManagerItem* item) {
    auto* named = Facet<IFileSystemName>(item);
    if (const char* own = named ? named->GetFileSystemName() : nullptr) return QString::fromUtf8(own);
    const int fileSystem = FileSystemOf(item);
    return fileSystem == devmodel::kFsNotUsed ? QString() : FileSystemTypeName(uint8_t(fileSystem), true);
}

QString LabelOf(IManagerItem* item) {
    auto* fs = Facet<IFileSystemPartition>(item);
    const char* label = fs ? fs->GetLabel() : nullptr;
    return label ? QString::fromUtf8(label) : QString();
}

char DriveLetterOf(IManagerItem* item) {
    auto* volume = Facet<IVolumeEntryInfo>(item);
    return volume ? volume->GetDriveLetter() : 0;
}

bool IsBootOrSystem(IManagerItem* item) {
    auto* boot = Facet<IPartitionBootInfo>(item);
    return boot && (boot->IsBoot() || boot->IsSystem());
}

uint8_t MbrTypeForFileSystem(int fileSystem) {
    // These are the types of visible partitions; hiding is up to the caller. NTFS and every code
    // not listed get 0x07.
    switch (fileSystem) {
    case devmodel::kFsFat12:
        return 0x01;
    case devmodel::kFsFat16:
        return 0x06;
    case devmodel::kFsFat32:
        return 0x0C;
    case devmodel::kFsExt2:
    case devmodel::kFsExt3:
    case devmodel::kFsExt4:
        return 0x83;
    default:
        return 0x07;
    }
}

QString FileSystemName(int fileSystem) {
    // FAT12, ext2 and ext3 have no case here and read "Unformatted" too, unlike in
    // FileSystemTextOf.
    switch (fileSystem) {
    case devmodel::kFsFat16:
        return QStringLiteral("FAT16");
    case devmodel::kFsFat32:
        return QStringLiteral("FAT32");
    case devmodel::kFsNtfs:
        return QStringLiteral("NTFS");
    case devmodel::kFsExt4:
        return QStringLiteral("EXT4");
    default:
        return QStringLiteral("Unformatted");
    }
}

uint32_t UsedDriveLetters(IManager* model) {
    uint32_t used = 0;
    if (!model) return used;
    // The volume table and the items are merged, so a letter known to either counts as taken.
    if (IVolumeManager* volumes = model->GetVolumeManager()) used |= volumes->GetUsedDriveLetters();
    IIterator* disks = model->GetDisks();
    if (!disks) return used;
    while (IObject* disk = disks->Next()) {
        auto* partitions = Facet<IPartitionManager>(disk);
        IIterator* items = partitions ? partitions->GetPartitions() : nullptr;
        if (!items) continue;
        while (IObject* part = items->Next()) {
            char letter = DriveLetterOf(InterfaceCast<IManagerItem>(part));
            // C sets bit 2, value 4. An item without a letter gives 0 and fails the range test,
            // which also keeps the shift within bounds.
            if (letter >= 'A' && letter <= 'Z') used |= 1u << (letter - 'A');
        }
        // Each iterator is released here once it has been walked.
        items->Release();
    }
    disks->Release();
    return used;
}

}  // namespace panelhost
