// The recovery wizard's search. It lists the partitions the table holds and the file systems
// it does not account for: every stretch outside the table's partitions (the whole disk when
// the table cannot be read) is walked at the stretch's start, at each 1 MiB boundary, at each
// cylinder's first sector and second track of the old 255 x 63 geometry (sector 63 among them),
// and at every sector a table entry (a damaged table's raw entries too, a GPT entry array
// without its header) or a boot record points at; only the first sectors of each are read, and
// the first sectors of a FAT, NTFS, exFAT or ext file system are recognised there with the size
// their boot sector or superblock gives; a table partition's start is looked at too, so a file
// system larger than the entry that now starts there (a partition deleted and a smaller one
// made over it) is found. What else the disk still tells about a find is kept with it: a
// logical partition's boot record (EBR) that points at it (or the extended partition around
// it, as the table, the MBR's raw entry or the links between the boot records found place it:
// a partition there was logical; where nothing places it, a find right before the first
// logical one found, with room for a record before it, was the first logical one), and an
// intact backup GPT's entry at its start (both GPT headers gone: the entry a surviving array
// holds, with its type, unique GUID and name); their sizes win over the file system's when
// they cover it. Reads only; any thread.
#pragma once

#include <QString>
#include <QVector>

#include <atomic>
#include <cstdint>

#include "platform/PartitionTableIO.h"

struct IManagerItem;

struct LostPartition {
    int64_t startSector = 0;
    int64_t sectorCount = 0;  // the file system's or the entry's size (0 when neither says)
    QString fileSystem;       // "NTFS", "FAT32", "FAT16", "FAT12", "exFAT", "ext"; empty when none is known
    bool inTable = false;     // listed by the disk's table now (false: found outside it)
    // What the table, a boot record or the backup GPT says of the partition: the MBR type,
    // whether it is logical and where its EBR lies, the GPT type, GUID, name and attributes
    // (all zero when nothing does). Its sectorCount is 0 for a find no record speaks of.
    platform::PartitionRecord entry;
};

// The file system whose first bytes these are, with its size in sectors of sectorSize; empty
// when none is recognised.
LostPartition RecogniseFileSystem(const uint8_t* head, size_t size, unsigned sectorSize);

// The partitions of a disk as the search shows them, in disk order (a table partition before
// a find at the same start). table: the layout the disk's table reads as, null when it cannot
// be read; backup: the layout of an intact backup GPT, or null.
QVector<LostPartition> SearchDisk(const platform::SectorDevice& device, const platform::DiskLayout* table,
                                  const platform::DiskLayout* backup, const std::atomic<bool>* stop = nullptr);

// The layout the disk's backup GPT holds (read as if the primary were lost); false when the
// last sector holds no intact backup header with intact entries.
bool ReadBackupGpt(const platform::SectorDevice& device, platform::DiskLayout* backup);

// Whether the disk shows it held a GPT whose headers are gone: sector 0 still holds a
// protective entry, the entry array after the primary header's place or the one before the
// backup header's place still lists a partition, or the disk is too large for an MBR (over 2 TiB).
bool ShowsGpt(const platform::SectorDevice& device);

// A disk of the disk table as the search saw it: its size, its table as it read then (the
// write refuses a disk whose table changed since), the backup GPT and the search's rows.
struct RecoveryDisk {
    int diskNumber = -1;
    uint32_t sectorSize = 512;
    uint64_t totalSectors = 0;
    bool tableRead = false;       // the table could be read (a disk without one reads as RAW)
    platform::DiskLayout table;   // valid when tableRead
    bool backupRead = false;      // an intact backup GPT lies at the end
    platform::DiskLayout backup;  // valid when backupRead
    bool showsGpt = false;        // the disk shows it held a GPT (see ShowsGpt)
    QVector<LostPartition> rows;
};

// Opens the disk of the disk table read-only and searches it; false when it cannot be opened
// or read (the reason in *why).
bool ExamineDisk(int diskNumber, RecoveryDisk* disk, QString* why, const std::atomic<bool>* stop = nullptr);

// The file systems found outside the table of a disk of the model, in disk order; stop ends
// the search early.
QVector<LostPartition> ScanForLostPartitions(IManagerItem* disk, const std::atomic<bool>* stop = nullptr);
