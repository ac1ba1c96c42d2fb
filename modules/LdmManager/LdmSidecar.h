// The dynamic volumes the sidecars of dynamic disks (Dynamic=1 in [Disk]) declare. Every
// partition of such a disk's table is an extent; keys of its [Volume@<offset>] section
// group and describe them:
//   LdmVolume={guid}  extents with the same identifier form one volume (default: the
//                     section's Guid, else one of the disk and offset: one extent per volume)
//   LdmType=n         volume type (default 7 simple, 3 spanned for several extents)
//   LdmNumber=n       volume number carried in the record (sets flag 0x4000000)
//   ClusterBytes=n    cluster size (default 4096)
// Letter, Label, FileSystem and UsedBytes come from the same section.
// The tables are read here, since the volume table leaves LDM (0x42) partitions out.
#pragma once

#include <array>
#include <vector>

#include "CLdmVolume.h"

namespace ldm {

struct DeclaredVolume {
    std::array<uint8_t, kRecordSize> record{};  // extent fields left 0
    std::vector<Extent> extents;
};

std::vector<DeclaredVolume> ReadSidecarVolumes();

// File-system code of a sidecar's file-system name; 255 when unknown.
int FileSystemCodeOf(const std::string& name);

}  // namespace ldm
