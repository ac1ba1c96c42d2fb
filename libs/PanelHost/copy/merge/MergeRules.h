// Which two partitions a merge takes, and the room it needs. A merge joins two partitions of a
// writable basic disk with nothing but unallocated space between them, both primary (or GPT
// entries) or both logical, into the first (the one nearer the disk's start): the second's files
// go into a folder of the first, whose file system then grows over both. Neither may hold the
// boot manager or Windows. The first's file system must take files here and be growable (FAT16,
// FAT32, ext2/3/4, NTFS); the second's files must be readable here (FAT, ext2/3/4, NTFS). The
// second's files must fit the first's free room as it is (the grow comes after the copy).
// GUI thread; items of one model.
#pragma once

#include <cstdint>
#include <vector>

#include "DeviceItems.h"

namespace panelhost {

// The partitions next to item that it can be merged with (before it, after it).
std::vector<IManagerItem*> MergePartners(IManagerItem* item);
// Of two partners, the one nearer the disk's start, and the other.
IManagerItem* FirstOfPair(IManagerItem* a, IManagerItem* b);
IManagerItem* SecondOfPair(IManagerItem* a, IManagerItem* b);

int64_t UsedBytesOf(IManagerItem* partition);
int64_t FreeBytesOf(IManagerItem* partition);
// The bytes of the second's files as the merge copies them (its file system's used space when
// the files cannot be listed).
int64_t MergeFileBytes(IManagerItem* second);
// The first's free room files of these bytes need (and room for the folders' records).
int64_t MergeRoomNeeded(int64_t fileBytes);

}  // namespace panelhost
