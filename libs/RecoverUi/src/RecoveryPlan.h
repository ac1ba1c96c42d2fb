// The recovery wizard's plan: which rows of the search may be kept together, and the partition
// table that holds exactly the kept ones. Pure: no I/O, any thread.
//
// Decided behaviours:
//  - Two kept rows never overlap, and a row that runs past the disk's end is never kept; each
//    refusal says why in words (WhyNotKept).
//  - The table keeps the disk's style; a disk whose table is gone gets GPT when an intact backup
//    GPT lies at its end (its disk GUID and entry count kept). A disk with neither a table nor a
//    backup GPT gets the style the user picks (StyleIsChosen): GPT by default where the disk shows
//    it was GPT (ShowsGpt), else MBR.
//  - GPT: a row the table or the backup GPT lists keeps that entry's type, GUID, name,
//    attributes and slot in the entry array; a find gets the type that fits its file system (basic data, Linux file
//    system) and a new GUID.
//  - MBR: a row keeps its type byte and boot flag where a record says them, else gets the type
//    that fits its file system. Rows that were logical (the table or a boot record pointing at
//    them says so) stay logical; with more than four partitions the last ones become logical
//    too, in one extended partition that holds only logical partitions. Each logical partition
//    keeps its boot record's place where one was found; otherwise it needs a free sector before
//    it. A disk signature the old table had is kept.
#pragma once

#include <QString>
#include <QVector>

#include "LostPartitionScan.h"

// Why the row cannot be kept beside the rows marked kept (empty when it can).
QString WhyNotKept(const RecoveryDisk& disk, const QVector<bool>& kept, int row);
// True when keeping these rows changes the disk's table (or the table needs writing again: it
// could not be read, or only its backup GPT could).
bool ChangesTable(const RecoveryDisk& disk, const QVector<bool>& kept);
// Whether the table's style is the user's to pick (no table and no backup GPT tell it).
bool StyleIsChosen(const RecoveryDisk& disk);
// The style offered first where it is picked: GPT where the disk shows it held one, else MBR.
PARTITION_STYLE DefaultStyle(const RecoveryDisk& disk);
// The layout that holds exactly the kept rows; empty on success, else why there is none. style:
// the one picked where StyleIsChosen (RAW: DefaultStyle); otherwise ignored.
QString PlanRecoveredTable(const RecoveryDisk& disk, const QVector<bool>& kept, platform::DiskLayout* layout,
                           PARTITION_STYLE style = PARTITION_STYLE_RAW);
// One row in words: "FAT32 at sector 2048, 662 MB".
QString DescribeRow(const LostPartition& row, uint32_t sectorSize);
// One row as the planned table holds it: on MBR, whether it comes back as a primary or a
// logical partition ("FAT32 at sector 2048, 662 MB, primary"); on GPT as DescribeRow.
QString DescribePlannedRow(const LostPartition& row, uint32_t sectorSize, const platform::DiskLayout& planned);
