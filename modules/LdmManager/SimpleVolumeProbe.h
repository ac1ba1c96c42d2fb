// The file system of a simple dynamic volume, probed where its one extent lies in its disk's
// image, for the records whose database reading named none (that reading knows only NTFS; a
// simple volume may hold any file system a basic partition holds: FAT, ext, exFAT ...).
#pragma once

#include <cstdint>
#include <vector>

#include "CLdmVolume.h"
#include "platform/DiskTable.h"

namespace ldm {

// Fills the record's file-system code, label, cluster size and used bytes from the file system
// found at the extent when the record names no file system and `extents` is one extent; the
// record is left as it was otherwise.
void ProbeSimpleVolume(uint8_t* record, const std::vector<Extent>& extents,
                       const std::vector<platform::DiskRecord>& disks);

}  // namespace ldm
