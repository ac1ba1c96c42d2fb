// Whether a partition a put-back wrote reads as its file system again: its first sector names
// the file system (NTFS or FAT, the ones the program reads itself), and every folder of it is
// listed through the program's own readers. A partition whose first sector names another file
// system is not asked.
#pragma once

#include <cstdint>
#include <string>

namespace readback {

// True when the partition of sectorCount sectors from firstSector on disk diskNumber of the disk
// table reads whole as the file system its first sector names, or names none the program reads;
// false, with *why in words, when it does not.
bool ReadsAsItsFileSystem(int diskNumber, uint64_t firstSector, uint64_t sectorCount, std::string* why);

}  // namespace readback
