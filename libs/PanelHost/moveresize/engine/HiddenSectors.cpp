/*
 * Patches the boot sector at the partition's start first, then the copies that still match it and
 * hold another value. A value outside 32 bits or a sector of no known kind ends the work with
 * true, so false means that a read or write failed; some sectors may then already carry the new
 * value.
 */
#include "HiddenSectors.h"

#include <vector>

#include "BootSectorCopies.h"
#include "FileBytes.h"

namespace panelhost::moveresize {

bool SetHiddenSectors(int imageFd, uint64_t offset, uint64_t length, int64_t value) {
    if (value < 0 || value > 0xFFFFFFFFll) return true;
    std::vector<uint8_t> boot(512);
    if (!ReadAt(imageFd, boot.data(), boot.size(), offset)) return false;
    if (bootsector::KindOf(boot.data()) == bootsector::Kind::None) return true;
    const uint32_t field = uint32_t(value);
    // Kept as read, because boot is patched in place below while the copies are located and
    // matched against these bytes.
    const std::vector<uint8_t> before = boot;
    if (bootsector::HiddenSectors(boot.data()) != field) {
        bootsector::SetHiddenSectors(boot.data(), field);
        if (!WriteAt(imageFd, boot.data(), boot.size(), offset)) return false;
    }
    // Every copy the checkers compare with it: FAT32's backup, NTFS's after the volume and in
    // the partition's last sector.
    std::vector<uint8_t> copy(512);
    for (uint64_t at : bootsector::CopyOffsets(before.data(), length)) {
        if (!ReadAt(imageFd, copy.data(), copy.size(), offset + at)) return false;
        if (!bootsector::IsCopyOf(copy.data(), before.data()) || bootsector::HiddenSectors(copy.data()) == field)
            continue;
        bootsector::SetHiddenSectors(copy.data(), field);
        if (!WriteAt(imageFd, copy.data(), copy.size(), offset + at)) return false;
    }
    return true;
}

}  // namespace panelhost::moveresize
