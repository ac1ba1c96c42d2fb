// Writes a file system's volume label through an IRangeDevice, in place: the label is data
// handed to the file system's own structures, never an argument of a tool, so no label can be
// read as an option. FAT: the boot sector's label field (and FAT32's backup boot sector) and the
// root folder's volume-label entry, by this library's own code; EXT2/3/4: the superblock and its
// backups through libext2fs; NTFS: the $Volume name through libntfs-3g. The writes are staged on
// the device; the caller flushes (commits) them. The label must pass CheckLabel; FAT labels are
// stored in upper case.
#pragma once

#include <QString>

#include "writer/InPlaceExport.h"
#include "writer/device/IRangeDevice.h"

namespace inplace {

// 0, or a failure code (InPlaceErrors.h): kFailLabel when the file system cannot be read or has
// no room for the label (a FAT root folder without a free entry), kFailNotSupported for a file
// system without labels here.
DW_INPLACE_EXPORT int WriteLabel(IRangeDevice& device, int fileSystem, const QString& label);

// The three writers WriteLabel chooses from.
DW_INPLACE_EXPORT int WriteFatLabel(IRangeDevice& device, const QString& label);
DW_INPLACE_EXPORT int WriteExtLabel(IRangeDevice& device, const QString& label);
DW_INPLACE_EXPORT int WriteNtfsLabel(IRangeDevice& device, const QString& label);

}  // namespace inplace
