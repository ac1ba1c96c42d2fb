// What fsck.fat reports of a FAT file system that is not so: it counts the bytes of a file's
// cluster chain in 32 bits, so a file whose chain ends at 4 GiB (a file of more than 4 GiB less
// one cluster, legal in FAT) is reported as "File size is N bytes, cluster chain length is 0
// bytes." and would be truncated. Such a finding is taken as the checker's miscount only where
// the file system's own table says so: a file of that size whose chain holds it whole, one file
// for each finding. One thread; reads only.
#pragma once

#include <QStringList>

#include "writer/device/IRangeDevice.h"

namespace copyfiles {

// True when every finding line (the checker's lines as findings are taken from them, the file's
// path before it or not) is such a miscount of a file of the FAT file system at the start of device, and there is one.
bool OnlyChainMiscounts(inplace::IRangeDevice& device, const QStringList& findings);

// The files of the FAT file system at the start of device whose last cluster ends at 4 GiB:
// the ones fsck.fat's repair would cut to 0 bytes. False when the file system cannot be read
// (why says so).
bool FilesEndingAtFourGiB(inplace::IRangeDevice& device, QStringList* paths, QString* why);

}  // namespace copyfiles
