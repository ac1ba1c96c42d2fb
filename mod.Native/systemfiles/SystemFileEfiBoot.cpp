/*
 * Sends create, replace and delete requests for firmware boot entries to the "EFIBoot" module and
 * describes the EFI system partition they concern. A descriptor is turned into a record, placed in
 * a zeroed command block and submitted, then settled by the commit call that belongs to the
 * command. The look-ups walk a GPT disk's partition entries in iterator order, and the position
 * counted there becomes the partition number in a descriptor.
 */
#include "SystemFileEfiBoot.h"

#include <cstring>

#include <DeviceItems.h>
#include <EFIBootModule.h>

namespace {

// The identifier is copied as 16 raw bytes, so its in-memory layout reaches the module unchanged;
// fields not set here stay zero.
UefiBootEntryRecord ToRecord(const UefiBootEntryDescriptor& d) {
    UefiBootEntryRecord record{};
    record.kind = d.kind;
    std::memcpy(record.espGuid, &d.espGuid, 16);
    record.partitionNumber = d.partitionNumber;
    record.startSector = d.start;
    record.sectorCount = d.size;
    return record;
}

IManagerItem* AsItem(IObject* object) {
    return static_cast<IManagerItem*>(object->GetInterface(InterfaceNameOf<IManagerItem>()));
}

}  // namespace

IUefiBootEntryManager* GetEfiBootEntryManager() {
    IObject* module = GetModuleInterface("EFIBoot");
    if (!module) return nullptr;
    IUefiBootEntryManager* manager = nullptr;
    static_cast<IEFIBootModule*>(module)->GetBootEntryManager(&manager);
    return manager;
}

bool CreateUefiBootEntry(const UefiBootEntryDescriptor& descriptor) {
    IUefiBootEntryManager* manager = GetEfiBootEntryManager();
    if (!manager) return false;
    UefiBootCommandBlock block{};
    block.command = kUefiBootCreate;
    block.entries[0] = ToRecord(descriptor);
    // The short-circuit matters: a refused submit is never followed by a commit.
    return manager->SubmitCommand(&block) == 0 && manager->Commit(0, 1, 1) == 0;
}

bool ReplaceUefiBootEntry(const UefiBootEntryDescriptor& oldEntry, const UefiBootEntryDescriptor& newEntry) {
    IUefiBootEntryManager* manager = GetEfiBootEntryManager();
    if (!manager) return false;
    UefiBootCommandBlock block{};
    block.command = kUefiBootReplace;
    block.entries[0] = ToRecord(oldEntry);
    // The order is fixed by slot: entry 0 holds the old record, entry 1 the new one.
    block.entries[1] = ToRecord(newEntry);
    return manager->SubmitCommand(&block) == 0 && manager->CommitReplace() == 0;
}

bool DeleteUefiBootEntry(const UefiBootEntryDescriptor& descriptor) {
    IUefiBootEntryManager* manager = GetEfiBootEntryManager();
    if (!manager) return false;
    UefiBootCommandBlock block{};
    block.command = kUefiBootDelete;
    block.entries[0] = ToRecord(descriptor);
    manager->SubmitCommand(&block);
    // The answer is kept before EndCommand, which runs after a failed delete commit too.
    const bool deleted = manager->CommitDelete() == 0;
    manager->EndCommand();
    return deleted;
}

// Both output pointers are optional and are written only on a match. A null disk or one that is
// not GPT gives false.
bool FindFirstEfiSystemPartition(IManagerItem* disk, IManagerItem** esp, uint32_t* ordinal) {
    auto* type = disk ? InterfaceCast<IDiskDeviceType>(disk) : nullptr;
    auto* partitions = disk ? InterfaceCast<IPartitionManager>(disk) : nullptr;
    if (!type || !partitions || type->GetDiskType() != devmodel::kDiskGpt) return false;
    IIterator* it = partitions->GetPartitions();
    if (!it) return false;
    bool found = false;
    uint32_t count = 0;
    while (IObject* object = it->Next()) {
        auto* entry = InterfaceCast<IPartitionEntry>(object);
        // Entries of type 0 are not counted. With the sequence type 0, data, EFI system, the
        // ordinal comes out as 2, not 3.
        if (!entry || entry->GetPartitionType() == 0) continue;
        ++count;
        auto* gpt = InterfaceCast<IPartitionEntryGPT>(object);
        if (gpt && gpt->GetGptKind() == devmodel::kGptEfiSystem) {
            if (esp) *esp = AsItem(object);
            if (ordinal) *ordinal = count;
            found = true;
            // Leaves the loop instead of returning, so that the iterator is still released below.
            break;
        }
    }
    it->Release();
    return found;
}

bool BuildUefiBootEntryDescriptor(IManagerItem* partition, UefiBootEntryDescriptor* descriptor) {
    auto* entry = partition ? InterfaceCast<IPartitionEntry>(partition) : nullptr;
    auto* gpt = partition ? InterfaceCast<IPartitionEntryGPT>(partition) : nullptr;
    if (!entry || !gpt || !descriptor) return false;
    // Filled locally, so the caller's descriptor stays untouched when the function returns false.
    UefiBootEntryDescriptor d{};
    d.kind = 1;
    gpt->GetPartitionGuid(&d.espGuid);
    uint32_t ordinal = 0;
    FindFirstEfiSystemPartition(partition->GetParent(), nullptr, &ordinal);
    d.partitionNumber = ordinal;
    d.start = static_cast<uint64_t>(entry->GetStartSector());
    d.size = static_cast<uint64_t>(entry->GetSectorCount());
    *descriptor = d;
    return true;
}

bool IsEspOrBeforeFirstEsp(IManagerItem* partition) {
    auto* entry = partition ? InterfaceCast<IPartitionEntry>(partition) : nullptr;
    auto* gpt = partition ? InterfaceCast<IPartitionEntryGPT>(partition) : nullptr;
    if (gpt && gpt->GetGptKind() == devmodel::kGptEfiSystem) return true;
    IManagerItem* esp = nullptr;
    // A null partition also makes entry null, so this test stops before GetParent is called on it.
    if (!entry || !FindFirstEfiSystemPartition(partition->GetParent(), &esp, nullptr)) return false;
    auto* espEntry = InterfaceCast<IPartitionEntry>(esp);
    // Strictly before: with the first EFI system partition at sector 206848, a partition starting
    // at 2048 gives true and one starting at 500000 false.
    return espEntry && entry->GetStartSector() < espEntry->GetStartSector();
}
