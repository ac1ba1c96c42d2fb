// The identity of a copied file system: a copy gets new identifiers so that it and its source
// never clash (two ext file systems with one UUID, two volumes with one serial), and its boot
// sector learns where its partition now starts (the hidden-sectors field that boot code
// reads). Both write in place, at the file system's offset on its disk: the ext superblock and
// group descriptors through libext2fs, the FAT and NTFS boot sectors and their backups
// directly. Only a boot sector that carries its 0x55AA mark and a FAT or NTFS signature is
// changed.
#pragma once

#include <cstdint>
#include <string>

#include "CDiskImage.h"

namespace copyengine {

// New volume ID (FAT), serial number (NTFS) or UUID (ext2/3/4). An ext file system with
// metadata checksums keeps its checksum seed (the metadata_csum_seed feature is set), so no
// checksum has to be rewritten.
bool RenewFileSystemIdentity(const CDiskImage& disk, int64_t offset, int64_t length, int fileSystem, std::string* why);
// The identifier as the tools print it ("1A2B-3C4D", an NTFS serial in hex, an ext UUID);
// empty when it cannot be read.
std::string ReadFileSystemIdentity(const CDiskImage& disk, int64_t offset, int64_t length, int fileSystem);
// Gives the FAT or NTFS boot sector (and its backup) the hidden sectors; other file systems
// need nothing and succeed. Values beyond 32 bits are not written (the field cannot hold them).
bool SetBootSectorHiddenSectors(const CDiskImage& disk, int64_t offset, int64_t length, int fileSystem,
                                uint64_t hiddenSectors, std::string* why);

}  // namespace copyengine
