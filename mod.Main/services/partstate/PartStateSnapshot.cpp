// Partition descriptions from snapshot records, and the copy-mode classification of a
// snapshot by its file system.
#include <cstring>

#include "CUIPublic.h"
#include "PartInfo.h"
#include "PartState.h"

// Sector positions in the description are inclusive at both ends. The byte sizes of the snapshot
// are divided by its sector size, with 512 standing in for 0 so that the divisions stay valid.
int CUIPublic::FillRecordFromSnapshot(DevicePartitionDescription& d, const PartInfo& info, bool useStartSector) {
    std::memset(&d, 0, sizeof(d));
    d.fromSnapshot = 1;
    d.fileSystem = info.fileSystem;
    const QByteArray label = info.label.toLocal8Bit();
    // The copy stops one byte short of the array, and the memset above left that byte zero, so a
    // longer label is cut but still terminated.
    std::strncpy(d.label, label.constData(), sizeof(d.label) - 1);
    d.driveLetter = static_cast<uint8_t>(info.driveLetter);
    d.primary = info.primary ? 1 : 0;
    d.startSector = useStartSector ? info.startSector : info.tablePosition;
    const int64_t s = info.sectorSize ? info.sectorSize : 512;
    // A start of 2048 and a size of 1048576 bytes at 512 give 2048 + 2048 - 1 = 4095.
    d.endSector = d.startSector + info.size / s - 1;
    d.usedSectors = info.used / s;
    d.sectorsPerCluster = info.sectorsPerCluster;
    return info.sectorsPerCluster;
}

// c preselects mode 3, b keeps most groups from changing the mode, and a only masks the final
// flag.
void CUIPublic::ClassifyCopyMode(PartInfo& info, bool a, bool b, bool c) {
    int mode = c ? 3 : 0;
    bool flag = c;
    switch (info.fileSystem) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 8:
        flag = true;
        mode = 3;
        break;
    case 5:
    case 6:
    case 22:
        flag = true;
        if (!b) mode = 3;
        break;
    case 13:
    case 20:
        if (c) {
            flag = true;
            mode = 3;
        } else if (!b) {
            mode = 2;
            flag = false;
            // Set on this path only and not reset on the others, so an earlier value survives
            // them.
            info.copyRestricted = true;
        }
        break;
    case 14:
    case 16:
    case 18:
        flag = false;
        if (!b) mode = 2;
        break;
    default:
        return;  // other codes leave the snapshot as it was
    }
    info.copyMode = static_cast<uint8_t>(mode);
    info.copyFlag = flag && !a;
}
