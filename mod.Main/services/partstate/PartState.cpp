// Partition descriptions and states: filling them from a live partition, saving the
// partitions of a disk, putting them back after the model's disk changed style, and the
// conversion of a model disk from MBR to GPT.
#include <algorithm>
#include <cstring>

#include "CUIPublic.h"
#include "DiskItemWalk.h"
#include "PartState.h"

using namespace hubdisks;

namespace {

// Copies a label into the 1028-byte field, always terminated.
void CopyLabel(char (&field)[1028], const char* label) {
    // Clearing the whole field makes a null label an empty one. At most 1027 bytes are copied
    // after it, so the last zero survives as the terminator.
    std::memset(field, 0, sizeof(field));
    if (label) std::strncpy(field, label, sizeof(field) - 1);
}

}  // namespace

// The defaults matter when FillPartitionRecord stops early: a partition without the file system
// interface keeps code 255.
void CUIPublic::ResetPartitionRecord(DevicePartitionDescription& d) {
    std::memset(&d, 0, sizeof(d));
    d.fileSystem = 255;
    d.primary = 1;
}

// Fills the record interface by interface and stops at the first one the partition lacks, leaving
// the later fields as they were. Callers therefore reset the record first, as FillPartitionState
// does.
void CUIPublic::FillPartitionRecord(DevicePartitionDescription& d, IManagerItem* partition) {
    IPartitionEntry* entry = As<IPartitionEntry>(partition);
    if (!entry) return;
    d.primary = entry->IsPrimary() ? 1 : 0;
    d.startSector = entry->GetStartSector();
    // The end sector is inclusive: start 2048 with 100 sectors gives 2147.
    d.endSector = d.startSector + entry->GetSectorCount() - 1;
    d.bytesPerSector = static_cast<int32_t>(SectorSizeOf(partition));
    IFileSystemPartition* fs = As<IFileSystemPartition>(partition);
    if (!fs) return;
    d.fileSystem = fs->GetFileSystemType();
    CopyLabel(d.label, fs->GetLabel());
    IFileSystemPartitionExtendInfo* ext = As<IFileSystemPartitionExtendInfo>(partition);
    if (!ext) return;
    d.sectorsPerCluster = static_cast<int32_t>(ext->GetSectorsPerCluster());
    IVolumeEntryInfo* volume = As<IVolumeEntryInfo>(partition);
    if (!volume) return;
    d.driveLetter = static_cast<uint8_t>(volume->GetDriveLetter());
    if (IPartitionEntryGPT* gpt = As<IPartitionEntryGPT>(partition)) d.gptKind = gpt->GetGptKind();
}

// The state is reset before the checks, so even on false it holds defaults rather than old data.
// Type 0 counts as no partition and is refused.
bool CUIPublic::FillPartitionState(IManagerItem* partition, PartitionState& state) {
    std::memset(&state, 0, sizeof(state));
    ResetPartitionRecord(state.description);
    IPartitionEntry* entry = As<IPartitionEntry>(partition);
    if (!entry || entry->GetPartitionType() == 0) return false;
    state.active = entry->IsActive() ? 1 : 0;
    state.typeByte = entry->GetPartitionType();
    FillPartitionRecord(state.description, partition);
    // The code goes through a local and is written back, so the snapshot keeps what
    // NormalizeBitLockerCode leaves in it. RestorePartitionStates makes its choices by that value.
    int code = state.description.fileSystem;
    NormalizeBitLockerCode(code, partition);
    state.description.fileSystem = code;
    if (IFileSystemPartitionExtendInfo* ext = As<IFileSystemPartitionExtendInfo>(partition))
        state.usedSectors = ext->GetUsedSectors();
    IFileSystemPartition* fs = As<IFileSystemPartition>(partition);
    // A partition without the file system interface counts as unrecognized.
    state.unrecognized = fs ? (fs->IsUnrecognized() ? 1 : 0) : 1;
    if (IPartitionBootInfo* info = As<IPartitionBootInfo>(partition)) {
        state.system = info->IsSystem() ? 1 : 0;
        state.boot = info->IsBoot() ? 1 : 0;
    }
    if (IVolumeEntryInfo* volume = As<IVolumeEntryInfo>(partition))
        state.driveLetter = static_cast<uint8_t>(volume->GetDriveLetter());
    return true;
}

// Appends in walk order without clearing the list, so callers pass an empty one. Refused
// partitions are skipped silently, and a disk with no partitions still returns true with nothing
// added.
bool CUIPublic::SnapshotDiskPartitions(IManagerItem* disk, std::vector<PartitionState>& states) {
    if (!disk || !As<IPartitionManager>(disk)) return false;
    ForEachPartition(disk, [&](IManagerItem* p) {
        PartitionState state;
        if (FillPartitionState(p, state)) states.push_back(state);
        return true;
    });
    return true;
}

void CUIPublic::RemoveDiskDriveLetters(IManagerItem* disk) {
    IPartitionManager* partitions = As<IPartitionManager>(disk);
    IManager* model = disk ? disk->GetManager() : nullptr;
    IVolumeManager* volumes = model ? model->GetVolumeManager() : nullptr;
    if (!partitions || !volumes) return;
    ForEachPartition(disk, [&](IManagerItem* p) {
        IVolumeEntryInfo* volume = As<IVolumeEntryInfo>(p);
        if (volume && volumes->IsDriveLetterUsed(volume->GetDriveLetter())) volumes->RemoveDriveLetter(p);
        return true;
    });
    partitions->Refresh();
}

// False also means that the disk already has one of the wanted type bits, so the result says
// whether a conversion took place, not whether the disk now has that type.
bool CUIPublic::ConvertDiskTypeIfNeeded(IManagerItem* disk, int typeBits) {
    if (!disk) return false;
    IDeviceManagerModule* module = As<IDeviceManagerModule>(GetModuleInterface("DeviceManager"));
    if (!module) return false;
    if (DiskTypeOf(disk) & typeBits) return false;
    // The module's own answer: a conversion it refused must not be taken as done.
    return module->ConvertDiskType(disk, typeBits);
}

// Rebuilds the partitions in list order and stops at the first one that cannot be added; those
// added before it stay. Facts the description does not carry, such as the used sectors and the
// active flag, are set on the new item afterwards.
bool CUIPublic::RestorePartitionStates(IManagerItem* disk, const std::vector<PartitionState>& states,
                                       bool pickLetters) {
    IPartitionManager* partitions = As<IPartitionManager>(disk);
    if (!disk || !partitions) return false;
    IManager* model = disk->GetManager();
    IVolumeManager* volumes = model ? model->GetVolumeManager() : nullptr;
    for (const PartitionState& state : states) {
        // With an inclusive end, equal sectors mean a length of one: start 63 and end 63. Such an
        // entry is passed over without failing the restore.
        if (state.description.startSector == state.description.endSector) continue;
        IManagerItem* item = partitions->AddPartition(&state.description, 0);
        if (!item) return false;
        const int code = state.description.fileSystem;
        // Only the codes picked by NeedsFileSystemTypeRestore get their saved type byte back;
        // other partitions keep the type they received on creation.
        if (NeedsFileSystemTypeRestore(code))
            if (auto* editor = As<IPartitionEntryEditor>(item))
                editor->SetPartitionType(static_cast<uint8_t>(state.typeByte));
        if (auto* ext = As<IFileSystemPartitionExtendInfoEditor>(item)) {
            ext->SetUsedSectors(state.usedSectors);
            ext->SetSkipCheck(false);
        }
        if (auto* fs = As<IFileSystemPartitionEditor>(item)) {
            fs->SetUnrecognized(state.unrecognized != 0);
            // These four codes are moved up by one on the new item, so 14 becomes 15 and 20
            // becomes 21. Other codes are not set again here.
            if (code == 14 || code == 16 || code == 18 || code == 20) fs->SetFileSystemType(code + 1);
        }
        if (auto* info = As<IPartitionBootInfo>(item)) {
            if (state.system) info->SetSystem(true);
            if (state.boot) info->SetBoot(true);
        }
        if (state.active)
            if (auto* editor = As<IPartitionEntryEditor>(item)) editor->SetActive(true);
        // A saved letter of 0 means the partition had none, and it gets none even with
        // pickLetters. Otherwise the old letter is tried first unless pickLetters is set, and a
        // refused letter is replaced by a picked one.
        if (state.driveLetter && volumes) {
            if (pickLetters)
                volumes->PickDriveLetter(item);
            else if (!volumes->SetVolumeLetter(item, static_cast<char>(state.driveLetter)))
                volumes->PickDriveLetter(item);
        }
    }
    return true;
}

// The order matters: the snapshot must come first because it records the letters that
// RemoveDiskDriveLetters then takes away, and the restore needs the disk already converted. The
// false argument asks for the old letters back.
bool CUIPublic::ConvertModelDiskToGpt(IManagerItem* disk) {
    if (!(DiskTypeOf(disk) & devmodel::kDiskMbr)) return false;
    std::vector<PartitionState> states;
    // Without a saved list the partitions could not be put back: convert nothing.
    if (!SnapshotDiskPartitions(disk, states)) return false;
    RemoveDiskDriveLetters(disk);
    if (!ConvertDiskTypeIfNeeded(disk, devmodel::kDiskGpt)) return false;
    return RestorePartitionStates(disk, states, false);
}

// True only when an MBR disk with saved partitions is too tight at either end. False does not
// prove there is room: it is also the answer for other disk styles, missing interfaces and a disk
// without partitions.
bool CUIPublic::MbrDiskLacksGptRoom(IManagerItem* item) {
    IManagerItem* disk = DiskOf(item);
    if (!(DiskTypeOf(disk) & devmodel::kDiskMbr)) return false;
    IDiskEntry* entry = As<IDiskEntry>(disk);
    IDiskGeometry* geometry = As<IDiskGeometry>(disk);
    if (!entry || !geometry) return false;
    const int64_t fromGeometry =
        geometry->GetCylinders() * geometry->GetTracksPerCylinder() * geometry->GetSectorsPerTrack();
    const int64_t capacity = std::max(fromGeometry, entry->GetTotalSectors());
    std::vector<PartitionState> states;
    if (!SnapshotDiskPartitions(disk, states) || states.empty()) return false;
    // Reading front and back as the outermost partitions relies on the walk going in ascending
    // sector order. A first partition at 2048 passes, one at 34 does not.
    const bool roomAtStart = states.front().description.startSector > 34;
    // At least 68 sectors must follow the last partition: with a capacity of 1000000 an end of
    // 999931 passes and 999932 fails.
    const bool roomAtEnd = states.back().description.endSector < capacity - 68;
    return !(roomAtStart && roomAtEnd);
}
