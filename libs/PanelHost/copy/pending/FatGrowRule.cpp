/*
 * Tests the cluster size before the new size, so a FAT32 volume with clusters under 4 KiB gets
 * that reason whatever size is asked; other file systems pass at once.
 */
#include "FatGrowRule.h"

#include "DeviceItems.h"

namespace panelhost {

QString FatGrowRule::WhyNot(int fileSystem, uint64_t clusterBytes, uint64_t newBytes) {
    if (fileSystem != devmodel::kFsFat32) return QString();
    if (clusterBytes < 4096)
        return tr("This FAT32 file system has clusters of %1 bytes; FAT32 can only be grown here when its clusters "
                  "are 4 KiB or larger.")
            .arg(clusterBytes);
    if (newBytes < (uint64_t(257) << 20)) return tr("FAT32 can only be grown here to 257 MiB or more.");
    return QString();
}

}  // namespace panelhost
