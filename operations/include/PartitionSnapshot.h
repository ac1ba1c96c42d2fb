// Builds the snapshot records (CDiskPartInfo, PartInfo) from a device model and answers
// the dynamic-disk questions they need through the dynamic-volume record.
#pragma once

#include <QString>
#include <QVector>

#include "CDiskPartInfo.h"
#include "DwOperationsExport.h"
#include "LdmVolumeRecord.h"
#include "PartInfo.h"

struct IManager;
struct IManagerItem;
struct ILdmManager;
struct ILdmVolume;

// Appends one record per disk of the model (dynamic disks only when asked); nothing for
// a null model.
DWOPS_EXPORT void BuildDiskPartInfoList(QVector<CDiskPartInfo>& out, IManager* model, bool includeDynamic);
// The record of the item's disk, built from the item's own model; without unallocated
// entries the copy keeps only allocated ones. `out` is left as it was when not found.
DWOPS_EXPORT void GetDiskPartInfo(CDiskPartInfo& out, IManagerItem* item, bool includeUnallocated);
// Fills `info` from a partition item; false when the item is no partition entry.
DWOPS_EXPORT bool FillPartInfo(IManagerItem* item, PartInfo& info);
// The item's disk (its parent, or the item itself).
DWOPS_EXPORT IManagerItem* DiskOfItem(IManagerItem* item);
DWOPS_EXPORT bool IsDynamicDisk(IManagerItem* item);
// The LDM metadata of a dynamic disk: GPT's LDM metadata partition, or MBR's private region at
// the disk's end (an entry of type 0x42 that carries no volume).
DWOPS_EXPORT bool IsLdmMetadataArea(IManagerItem* item);
DWOPS_EXPORT bool IsHiddenPartition(IManagerItem* item);
DWOPS_EXPORT unsigned GetDiskSectorSize(IManagerItem* item);
// The dynamic-disk group of the item's disk: its GUID in lower case (empty when the disk is basic
// or its group is not known) and, when asked, its name.
DWOPS_EXPORT QString GetDynamicDiskGroup(IManagerItem* item, QString* name = nullptr);
// Fills the caller's record of a partition of a dynamic disk through the "LdmManager"
// module; false (record as it was) when there is none.
DWOPS_EXPORT bool GetLdmVolumeInfo(IManagerItem* item, LdmVolumeRecord* record);
// The volume at the partition's position; the volume carries one reference for the caller.
DWOPS_EXPORT bool FindLdmVolumeByPosition(ILdmManager* manager, IManagerItem* item, ILdmVolume** volume);
DWOPS_EXPORT bool IsLdmFlaggedVolume(IManagerItem* item);
DWOPS_EXPORT void FillDynamicVolumeInfo(IManagerItem* item, PartInfo& info, bool ldmFlagged);
