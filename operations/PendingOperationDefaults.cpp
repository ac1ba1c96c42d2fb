// Framework defaults of IPendingOperation that need code: the boot sector's hidden-sectors
// field.
#include <cstring>
#include <vector>

#include "DeviceItems.h"
#include "PendingOperation.h"

namespace {
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void PutLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

enum class BootSectorKind { None, Fat, Fat32, Ntfs };

// Only FAT and NTFS boot sectors carry the hidden-sectors field at byte 28; anything
// else (exFAT, whose checksum covers that area, ext, encrypted headers, plain data) is
// left alone.
BootSectorKind KindOf(const uint8_t* sector, unsigned size) {
    if (size < 512 || sector[510] != 0x55 || sector[511] != 0xAA) return BootSectorKind::None;
    if (sector[0] != 0xEB && sector[0] != 0xE9) return BootSectorKind::None;
    if (std::memcmp(sector + 3, "NTFS    ", 8) == 0) return BootSectorKind::Ntfs;
    if (std::memcmp(sector + 3, "EXFAT   ", 8) == 0) return BootSectorKind::None;
    const uint16_t bytesPerSector = Le16(sector + 11);
    const uint8_t sectorsPerCluster = sector[13];
    const uint16_t reserved = Le16(sector + 14);
    const uint8_t fats = sector[16];
    if (bytesPerSector != size || !sectorsPerCluster || (sectorsPerCluster & (sectorsPerCluster - 1)) || !reserved ||
        !fats)
        return BootSectorKind::None;
    return Le16(sector + 22) == 0 ? BootSectorKind::Fat32 : BootSectorKind::Fat;
}
}  // namespace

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
    const BootSectorKind kind = KindOf(sector.data(), size);
    if (kind == BootSectorKind::None) return;
    PutLe32(sector.data() + 28, static_cast<uint32_t>(value));
    if (device->WriteSectors(sector.data(), 0, 1) != 1) return;

    // The backup boot sector carries the same field.
    int64_t backup = 0;
    if (kind == BootSectorKind::Fat32)
        backup = Le16(sector.data() + 50);
    else if (kind == BootSectorKind::Ntfs)
        backup = entry->GetSectorCount() - 1;
    if (backup <= 0 || backup >= entry->GetSectorCount()) return;
    std::vector<uint8_t> copy(size);
    if (device->ReadSectors(copy.data(), backup, 1) != 1 || KindOf(copy.data(), size) != kind) return;
    PutLe32(copy.data() + 28, static_cast<uint32_t>(value));
    device->WriteSectors(copy.data(), backup, 1);
}
