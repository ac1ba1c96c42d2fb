// The dynamic volumes the LDM databases of the disk table's disks hold, as volume records:
// identifier, type, flags, letter, size, number and one extent per member present.
#pragma once

#include <vector>

#include "LdmDiskReader.h"
#include "LdmSidecar.h"

namespace ldm {

struct DatabaseVolumes {
    std::vector<DeclaredVolume> volumes;
    std::vector<int> dynamicDisks;  // the disks whose database was read
};

DatabaseVolumes RecordsOfScan(const LdmScan& scan);
DatabaseVolumes ReadDatabaseVolumes();

}  // namespace ldm
