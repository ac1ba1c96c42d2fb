// Access to the dynamic-disk module for the disk half of the hub: the manager, the 629-byte
// record of a partition's volume, and the 40-byte extents a record points to.
#pragma once

#include <cstdint>
#include <cstring>

#include "LdmModel.h"
#include "LdmVolumeRecord.h"

struct IManagerItem;

namespace hubdisks {

// The manager of module "LdmManager" (one reference held by the result), or empty.
CMomPtr<ILdmManager> LdmManagerOf();

// The record of the dynamic volume behind a partition of a dynamic disk: by the partition's
// position first, else through FindVolume. False without module, manager or volume.
bool ReadLdmVolumeRecord(IManagerItem* partition, LdmVolumeRecord& record);

// The volume at the partition's position (one reference for the caller), or null.
ILdmVolume* FindLdmVolumeAtPosition(ILdmManager* manager, IManagerItem* partition);

// One 40-byte extent of a record.
struct ExtentView {
    uint32_t diskNumber = 0;
    int64_t byteOffset = 0;
    int64_t byteLength = 0;
};

inline const uint8_t* ExtentArray(const LdmVolumeRecord& record) {
    return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(record.extents));
}

inline ExtentView ExtentAt(const LdmVolumeRecord& record, uint32_t index) {
    ExtentView v;
    const uint8_t* base = ExtentArray(record) + static_cast<size_t>(index) * ldm::kExtentSize;
    std::memcpy(&v.diskNumber, base + ldm::kExtDiskNumber, 4);
    std::memcpy(&v.byteOffset, base + ldm::kExtOffset, 8);
    std::memcpy(&v.byteLength, base + ldm::kExtLength, 8);
    return v;
}

inline bool SameExtent(const uint8_t* a, const uint8_t* b) {
    return std::memcmp(a + ldm::kExtDiskNumber, b + ldm::kExtDiskNumber, 4) == 0 &&
           std::memcmp(a + ldm::kExtOffset, b + ldm::kExtOffset, 16) == 0;
}

}  // namespace hubdisks

#include "DwServicesExport.h"

struct IManager;
namespace hubdisks {
// The partition a volume is listed and counted at: the one at its first extent that lies on a
// disk `model` shows as dynamic (a mirror side whose disk is queued to become basic is that
// disk's own partition, no member any more); with `matchLength` only a partition of the extent's
// length. Null when no extent lies so.
DWSERVICES_EXPORT IManagerItem* ListedVolumeMember(IManager* model, const LdmVolumeRecord& record, bool matchLength);
}  // namespace hubdisks

// Drops the dynamic-disk module's volumes that were opened from records but never declared.
DWSERVICES_EXPORT void RemoveAllDummyVolume();
