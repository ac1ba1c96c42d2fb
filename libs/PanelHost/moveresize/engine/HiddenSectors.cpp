#include "HiddenSectors.h"

#include <cstring>
#include <vector>

#include "FileBytes.h"

namespace panelhost::moveresize {

namespace {
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

enum class Kind { None, Fat, Fat32, Ntfs };

Kind KindOf(const uint8_t* boot) {
    if (boot[510] != 0x55 || boot[511] != 0xAA) return Kind::None;
    if (std::memcmp(boot + 3, "NTFS    ", 8) == 0) return Kind::Ntfs;
    const uint16_t bytes = Le16(boot + 11);
    if (bytes < 512 || bytes > 4096 || (bytes & (bytes - 1)) || boot[13] == 0) return Kind::None;
    if (Le16(boot + 0x16) == 0 && std::memcmp(boot + 0x52, "FAT32", 5) == 0) return Kind::Fat32;
    if (std::memcmp(boot + 0x36, "FAT1", 4) == 0) return Kind::Fat;
    return Kind::None;
}

bool Patch(int fd, uint64_t at, const uint8_t field[4], std::vector<uint8_t>& sector) {
    if (std::memcmp(sector.data() + 28, field, 4) == 0) return true;
    std::memcpy(sector.data() + 28, field, 4);
    return WriteAt(fd, sector.data(), sector.size(), at);
}
}  // namespace

bool SetHiddenSectors(int imageFd, uint64_t offset, uint64_t length, int64_t value) {
    if (value < 0 || value > 0xFFFFFFFFll) return true;
    std::vector<uint8_t> boot(512);
    if (!ReadAt(imageFd, boot.data(), boot.size(), offset)) return false;
    const Kind kind = KindOf(boot.data());
    if (kind == Kind::None) return true;
    uint8_t field[4];
    for (int i = 0; i < 4; ++i) field[i] = static_cast<uint8_t>(uint64_t(value) >> (8 * i));
    const uint64_t unit = Le16(boot.data() + 11);
    // Where the backup may lie: FAT32 names its sector; NTFS keeps it in the partition's last
    // sector, which is the sector after the volume's when the volume fills the partition.
    std::vector<uint64_t> backups;
    if (kind == Kind::Fat32) {
        const uint16_t sector = Le16(boot.data() + 0x32);
        if (sector != 0 && sector != 0xFFFF) backups.push_back(sector * unit);
    } else if (kind == Kind::Ntfs) {
        if (length >= unit) backups.push_back(length / unit * unit - unit);
        backups.push_back(Get64(boot.data() + 0x28) * unit);
    }
    if (!Patch(imageFd, offset, field, boot)) return false;
    std::vector<uint8_t> copy(512);
    for (uint64_t backup : backups) {
        if (backup == 0 || backup + 512 > length) continue;
        if (!ReadAt(imageFd, copy.data(), copy.size(), offset + backup)) return false;
        // Only a copy of this boot sector: the same file-system name and parameters.
        if (KindOf(copy.data()) != kind || std::memcmp(copy.data() + 3, boot.data() + 3, 25) != 0) continue;
        return Patch(imageFd, offset + backup, field, copy);
    }
    return true;
}

}  // namespace panelhost::moveresize
