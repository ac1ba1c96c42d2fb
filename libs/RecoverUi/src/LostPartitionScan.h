// The recovery wizard's search: walks a disk's unallocated stretches at every 1 MiB boundary
// (and at each stretch's start) and recognises the first sectors of a FAT, NTFS, exFAT or ext
// file system there, with the size its boot sector or superblock gives. Reads only; any thread.
#pragma once

#include <QString>
#include <QVector>

#include <atomic>
#include <cstdint>

struct IManagerItem;

struct LostPartition {
    int64_t startSector = 0;
    int64_t sectorCount = 0;  // as the file system says (0 when it does not say)
    QString fileSystem;       // "NTFS", "FAT32", "FAT16", "FAT12", "exFAT", "ext"
};

// The file system whose first bytes these are, with its size in sectors of sectorSize; empty
// when none is recognised.
LostPartition RecogniseFileSystem(const uint8_t* head, size_t size, unsigned sectorSize);
// The lost partitions of the disk, in disk order; stop ends the search early.
QVector<LostPartition> ScanForLostPartitions(IManagerItem* disk, const std::atomic<bool>* stop = nullptr);
