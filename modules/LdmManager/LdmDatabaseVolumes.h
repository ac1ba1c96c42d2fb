// The dynamic volumes the LDM databases of the disk table's disks hold, as volume records:
// identifier, type, flags, letter, size, number, one extent per member present, and the
// file system, label, cluster size and used bytes read through the volume.
#pragma once

#include <array>
#include <vector>

#include "CLdmVolume.h"
#include "LdmDiskReader.h"

namespace ldm {

struct DeclaredVolume {
    std::array<uint8_t, kRecordSize> record{};  // extent fields left 0
    std::vector<Extent> extents;
};

struct DatabaseVolumes {
    std::vector<DeclaredVolume> volumes;
    std::vector<int> dynamicDisks;  // the disks whose database was read
};

// The records of the scan's volumes, each file system read through the volume on `disks`.
DatabaseVolumes RecordsOfScan(const LdmScan& scan, const std::vector<platform::DiskRecord>& disks);
DatabaseVolumes ReadDatabaseVolumes();

}  // namespace ldm
