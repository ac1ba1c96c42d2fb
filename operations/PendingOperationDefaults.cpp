// Framework defaults of IPendingOperation that need code: the boot sector's hidden-sectors
// field.
#include <vector>

#include "BootSectorCopies.h"
#include "DeviceItems.h"
#include "PendingOperation.h"

// Only FAT and NTFS boot sectors carry the hidden-sectors field at byte 28; anything else
// (exFAT, whose checksum covers that area, ext, encrypted headers, plain data) is left alone.
void IPendingOperation::UpdateBootSectorHiddenSectors(IManagerItem* partition) {
    if (!partition) return;
    auto* device = InterfaceCast<IStorageDevice>(partition);
    auto* entry = InterfaceCast<IPartitionEntry>(partition);
    if (!device || !entry) return;
    const int64_t value = entry->IsPrimary() ? entry->GetStartSector() : entry->GetRelativeSectors();
    if (value < 0 || value > 0xFFFFFFFFLL) return;  // the field holds 32 bits

    const unsigned size = device->GetSectorSize();
    if (size < 512 || size > 65536) return;
    std::vector<uint8_t> sector(size);
    if (device->ReadSectors(sector.data(), 0, 1) != 1) return;
    if (bootsector::KindOf(sector.data()) == bootsector::Kind::None || (sector[11] | sector[12] << 8) != int(size))
        return;
    const std::vector<uint8_t> before = sector;
    bootsector::SetHiddenSectors(sector.data(), uint32_t(value));
    if (device->WriteSectors(sector.data(), 0, 1) != 1) return;

    // Every copy of it carries the same field (FAT32's backup; NTFS's after the volume and in
    // the partition's last sector).
    std::vector<uint8_t> copy(size);
    const uint64_t bytes = uint64_t(entry->GetSectorCount()) * size;
    for (uint64_t offset : bootsector::CopyOffsets(before.data(), bytes)) {
        if (offset % size != 0) continue;
        const int64_t at = int64_t(offset / size);
        if (device->ReadSectors(copy.data(), at, 1) != 1 || !bootsector::IsCopyOf(copy.data(), before.data())) continue;
        bootsector::SetHiddenSectors(copy.data(), uint32_t(value));
        device->WriteSectors(copy.data(), at, 1);
    }
}
