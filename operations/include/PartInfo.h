// Plain value snapshot of one entry of a disk (a partition or a stretch of unallocated
// space), taken from the device model for the views, the legend and the statistics.
#pragma once

#include <QString>
#include <cstdint>

#include "DwOperationsExport.h"

struct IManagerItem;

struct DWOPS_EXPORT PartInfo {
    bool active = false;    // IsActive; left false on dynamic disks
    bool system = false;    // holds the boot manager
    bool boot = false;      // holds the running Windows
    bool primary = false;   // false = logical
    bool gpt = false;       // the disk's GPT bit; for an allocated entry: type 0xEE
    bool dynamic = false;   // on a dynamic disk
    bool readOnly = false;  // shown read only; not set by the snapshot code
    bool hidden = false;
    bool badVolume = false;       // not set by the snapshot code
    bool copyRestricted = false;  // set by the hub's copy-mode classification
    bool copyFlag = false;        // set by the hub's copy-mode classification
    bool spareFlag1 = false;
    bool spareFlag2 = false;
    uint8_t partitionType = 0;  // 0 = unallocated space
    uint8_t diskNumber = 0;     // low 8 bits of the disk's number
    uint8_t index = 0;          // position among the disk's items, from 0
    int32_t relativeSectors = 0;
    int64_t size = 0;           // bytes
    int64_t used = 0;           // bytes
    int64_t tablePosition = 0;  // start - relative sectors (the start itself for unallocated space)
    int64_t lastSector = 0;
    int64_t startSector = 0;
    int32_t fileSystem = 0;  // file-system code; 4 for an LDM-flagged volume
    int32_t sectorsPerCluster = 0;
    char driveLetter = 0;          // 0 without volume, '*' for a volume without letter
    uint16_t sectorSize = 512;     // never 0
    uint8_t copyMode = 0;          // set by the hub's copy-mode classification
    uint16_t ldmVolumeType = 0;    // dynamic volumes: 0, 2/7 simple, 3 spanned, 4 striped, 5 mirror, 6 RAID-5
    QString label;                 // "*" for unallocated space
    IManagerItem* item = nullptr;  // borrowed
    int64_t spareValue1 = 0;
    int64_t spareValue2 = 0;

    PartInfo() = default;
    PartInfo(const PartInfo& other);
    PartInfo& operator=(const PartInfo& other);
    virtual ~PartInfo() = default;

    // Every field 0 or empty, sector size 512, item null.
    void Reset();
    bool IsUnallocated() const { return partitionType == 0; }
};
