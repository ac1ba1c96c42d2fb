// The on-disk layouts of FAT and NTFS that both the device model (used space) and the copy
// engine (which byte ranges hold data) read: a FAT file system's geometry and its table
// entries, an NTFS volume's geometry and its cluster bitmap ($Bitmap, MFT record 6). Pure
// parsing over a reader the caller supplies; nothing is written, every value taken from the
// disk is checked against the size of the range before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace fsmaps {

// Reads `size` bytes at `offset` from the start of the file system; false when it cannot.
using Reader = std::function<bool(int64_t offset, void* buffer, size_t size)>;

inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | (uint64_t(Le32(p + 4)) << 32); }

struct FatGeometry {
    uint32_t bytesPerSector = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t reservedSectors = 0;
    uint32_t fatCount = 0;
    uint32_t fatSectors = 0;   // sectors of one table
    uint64_t rootSectors = 0;  // the fixed root directory of FAT12/16; 0 on FAT32
    uint64_t totalSectors = 0;
    uint64_t clusters = 0;  // data clusters, numbered from 2
    int bits = 0;           // 12, 16 or 32 (a boot sector without 16-bit table size and fixed root is FAT32)

    uint64_t FirstDataSector() const { return reservedSectors + uint64_t(fatCount) * fatSectors + rootSectors; }
    uint64_t ClusterBytes() const { return uint64_t(bytesPerSector) * sectorsPerCluster; }
    // Byte offset of a data cluster (2 and up) from the start of the file system.
    uint64_t ClusterOffset(uint64_t cluster) const {
        return (FirstDataSector() + (cluster - 2) * sectorsPerCluster) * bytesPerSector;
    }
};

// The geometry of the FAT boot sector `boot` (512 bytes); false when it is not sane or the
// file system does not fit in `size` bytes.
bool ReadFatGeometry(const uint8_t* boot, int64_t size, FatGeometry* geometry);
// The entry of a cluster in a table of `fatBytes` bytes (FAT32 entries without their top
// four bits); 0 is a free cluster. 0xFFFFFFFF when the table is too short for the cluster.
uint32_t FatEntry(const uint8_t* fat, size_t fatBytes, int bits, uint64_t cluster);
// True for an entry that marks a bad cluster.
bool IsBadFatEntry(uint32_t entry, int bits);

struct NtfsGeometry {
    uint32_t bytesPerSector = 0;
    uint64_t clusterBytes = 0;
    uint64_t totalSectors = 0;  // the volume's sectors; its backup boot sector follows them
    uint64_t clusters = 0;
    uint64_t mftCluster = 0;
    uint64_t recordBytes = 0;  // bytes of one MFT record
};

// The geometry of the NTFS boot sector `boot` (512 bytes); false when it is not sane or the
// volume does not fit in `size` bytes.
bool ReadNtfsGeometry(const uint8_t* boot, int64_t size, NtfsGeometry* geometry);
// Reads the cluster bitmap and hands its bytes to the sink in order, (clusters + 7) / 8 in
// all, the bits past the last cluster cleared. False when $Bitmap cannot be found or read,
// its record is torn, its runs leave the volume, or the sink answers false.
bool ReadNtfsBitmap(const Reader& read, const NtfsGeometry& geometry,
                    const std::function<bool(const uint8_t* bytes, size_t count)>& sink);
// The volume's label (the name attribute of $Volume, MFT record 3) in UTF-8, empty when it has
// none; false when the record cannot be read or is torn.
bool ReadNtfsLabel(const Reader& read, const NtfsGeometry& geometry, std::string* label);

}  // namespace fsmaps
