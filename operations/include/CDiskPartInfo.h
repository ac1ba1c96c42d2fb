// Plain value snapshot of one disk with its entries (PartInfo, unallocated space
// included), taken from the device model. Copies share the entry vector until one of
// them changes it.
#pragma once

#include <QString>
#include <QVector>
#include <cstdint>

#include "DwOperationsExport.h"
#include "PartInfo.h"

struct DWOPS_EXPORT CDiskPartInfo {
    uint8_t diskNumber = 0;           // low 8 bits of GetDiskNumber
    int64_t firstTablePosition = -1;  // smallest table position x sector size of its entries, bytes
    int64_t totalSize = 0;            // the disk's own size, bytes (its entries' sum where it has none)
    int16_t sectorSize = 512;
    uint32_t tracksPerCylinder = 0;
    uint32_t sectorsPerTrack = 0;
    bool dynamic = false;
    bool gpt = false;
    bool spareFlag1 = false;
    bool offline = false;
    bool readOnly = false;
    bool spareFlag2 = false;
    bool usbRemovable = false;     // not set by the snapshot code
    bool uninitialised = false;    // not set by the snapshot code
    QString name;                  // product name
    IManagerItem* item = nullptr;  // borrowed
    QVector<PartInfo> partitions;

    CDiskPartInfo() = default;
    // Shares the entry vector.
    CDiskPartInfo(const CDiskPartInfo& other) = default;
    // Copies every field and rebuilds the entry vector entry by entry.
    CDiskPartInfo& operator=(const CDiskPartInfo& other);
    virtual ~CDiskPartInfo() = default;

    void Reset();
};
