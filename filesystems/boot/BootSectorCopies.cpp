/*
 * Recognises NTFS, FAT32 and other FAT boot sectors, works out where a volume's spare copies may
 * lie, and tells whether a sector belongs to the same volume. CopyOffsets and IsCopyOf both start
 * from KindOf, which decides the fields they use. Sector buffers must hold at least 512 bytes.
 */
#include "BootSectorCopies.h"

#include <algorithm>
#include <cstring>

namespace bootsector {

namespace {
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint64_t Le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
bool PowerOfTwo(uint32_t v) { return v && !(v & (v - 1)); }
}  // namespace

Kind KindOf(const uint8_t* s) {
    if (s[510] != 0x55 || s[511] != 0xAA || (s[0] != 0xEB && s[0] != 0xE9)) return Kind::None;
    const uint16_t bytes = Le16(s + 11);
    if (bytes < 256 || bytes > 4096 || !PowerOfTwo(bytes)) return Kind::None;
    // NTFS is settled before the FAT tests, which its zero reserved-sector and FAT counts would
    // fail.
    if (std::memcmp(s + 3, "NTFS    ", 8) == 0) return Kind::Ntfs;
    if (!PowerOfTwo(s[13]) || Le16(s + 14) == 0 || s[16] == 0) return Kind::None;
    if (Le16(s + 0x16) == 0) return std::memcmp(s + 0x52, "FAT32", 5) == 0 ? Kind::Fat32 : Kind::None;
    return Kind::Fat;
}

std::vector<uint64_t> CopyOffsets(const uint8_t* boot, uint64_t partitionBytes) {
    std::vector<uint64_t> out;
    const Kind kind = KindOf(boot);
    const uint64_t unit = Le16(boot + 11);
    auto add = [&](uint64_t at) {
        if (at >= unit && at + unit <= partitionBytes && std::find(out.begin(), out.end(), at) == out.end())
            out.push_back(at);
    };
    if (kind == Kind::Fat32) {
        const uint16_t sector = Le16(boot + 0x32);
        if (sector != 0 && sector != 0xFFFF && sector < Le16(boot + 14)) add(uint64_t(sector) * unit);
    } else if (kind == Kind::Ntfs) {
        const uint64_t total = Le64(boot + 0x28);
        // The copy follows the sectors the volume counts: 2047 sectors of 512 bytes in a 1 MiB
        // partition give 1048064, which the next line also yields and add drops. The bound keeps
        // the product from overflowing.
        if (total < partitionBytes / unit) add(total * unit);
        if (partitionBytes >= unit) add(partitionBytes / unit * unit - unit);
    }
    return out;
}

// The 25 bytes from offset 3 stop just before the hidden-sector count at 28, so sectors differing
// only there still match.
bool IsCopyOf(const uint8_t* sector, const uint8_t* boot) {
    const Kind kind = KindOf(boot);
    if (kind == Kind::None || KindOf(sector) != kind || std::memcmp(sector + 3, boot + 3, 25) != 0) return false;
    // The volume's own numbers: its size and metadata places (NTFS: and its serial number).
    if (kind == Kind::Ntfs) return std::memcmp(sector + 0x28, boot + 0x28, 0x50 - 0x28) == 0;
    if (kind == Kind::Fat32) return std::memcmp(sector + 0x20, boot + 0x20, 0x30 - 0x20) == 0;
    return std::memcmp(sector + 0x20, boot + 0x20, 4) == 0;
}

uint32_t HiddenSectors(const uint8_t* s) {
    return uint32_t(s[28]) | uint32_t(s[29]) << 8 | uint32_t(s[30]) << 16 | uint32_t(s[31]) << 24;
}

// Stored low byte first: 2048 becomes 00 08 00 00.
void SetHiddenSectors(uint8_t* s, uint32_t value) {
    for (int i = 0; i < 4; ++i) s[28 + i] = uint8_t(value >> (8 * i));
}

}  // namespace bootsector
