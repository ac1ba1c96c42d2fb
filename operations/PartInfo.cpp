/*
 * Copies and clears the disk and partition records field by field. A disk record copies its
 * partition list through PartInfo's own copying, so the rule applied there to the sector size
 * reaches the entries too.
 */
#include "CDiskPartInfo.h"
#include "PartInfo.h"

PartInfo::PartInfo(const PartInfo& other) { *this = other; }

// A field added to PartInfo must be added here as well, or copies silently keep the default; the
// copy constructor and Reset both go through this operator.
PartInfo& PartInfo::operator=(const PartInfo& other) {
    if (this == &other) return *this;
    active = other.active;
    system = other.system;
    boot = other.boot;
    primary = other.primary;
    gpt = other.gpt;
    dynamic = other.dynamic;
    readOnly = other.readOnly;
    hidden = other.hidden;
    badVolume = other.badVolume;
    copyRestricted = other.copyRestricted;
    copyFlag = other.copyFlag;
    spareFlag1 = other.spareFlag1;
    spareFlag2 = other.spareFlag2;
    partitionType = other.partitionType;
    diskNumber = other.diskNumber;
    index = other.index;
    relativeSectors = other.relativeSectors;
    size = other.size;
    used = other.used;
    tablePosition = other.tablePosition;
    lastSector = other.lastSector;
    startSector = other.startSector;
    fileSystem = other.fileSystem;
    sectorsPerCluster = other.sectorsPerCluster;
    driveLetter = other.driveLetter;
    // A copy never carries a zero sector size: 0 becomes 512, while 4096 stays 4096, so later
    // divisions by it are defined.
    sectorSize = other.sectorSize ? other.sectorSize : 512;
    copyMode = other.copyMode;
    ldmVolumeType = other.ldmVolumeType;
    label = other.label;
    item = other.item;
    spareValue1 = other.spareValue1;
    spareValue2 = other.spareValue2;
    return *this;
}

void PartInfo::Reset() { *this = PartInfo(); }

CDiskPartInfo& CDiskPartInfo::operator=(const CDiskPartInfo& other) {
    if (this == &other) return *this;
    diskNumber = other.diskNumber;
    firstTablePosition = other.firstTablePosition;
    totalSize = other.totalSize;
    // Copied as it stands, so a zero here stays zero, unlike in the partition entries.
    sectorSize = other.sectorSize;
    tracksPerCylinder = other.tracksPerCylinder;
    sectorsPerTrack = other.sectorsPerTrack;
    dynamic = other.dynamic;
    gpt = other.gpt;
    spareFlag1 = other.spareFlag1;
    offline = other.offline;
    readOnly = other.readOnly;
    spareFlag2 = other.spareFlag2;
    usbRemovable = other.usbRemovable;
    uninitialised = other.uninitialised;
    name = other.name;
    item = other.item;
    // Built aside entry by entry, so the new list shares no storage with the other record's.
    QVector<PartInfo> rebuilt;
    rebuilt.reserve(other.partitions.size());
    for (const PartInfo& entry : other.partitions) rebuilt.append(PartInfo(entry));
    partitions = rebuilt;
    return *this;
}

// Leaves the sector size at 0, whereas a reset PartInfo has a nonzero one. New fields must be
// cleared here by hand.
void CDiskPartInfo::Reset() {
    diskNumber = 0;
    firstTablePosition = 0;
    totalSize = 0;
    sectorSize = 0;
    tracksPerCylinder = 0;
    sectorsPerTrack = 0;
    dynamic = gpt = spareFlag1 = offline = readOnly = spareFlag2 = usbRemovable = uninitialised = false;
    name.clear();
    item = nullptr;
    partitions.clear();
}
