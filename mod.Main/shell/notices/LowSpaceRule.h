// The low-space rule: whether a disk is offered the one-click layout adjustment. Shared by
// the disk list, the disk map, the right-hand operation panel and the home-page frame.
// GUI thread; every answer is computed afresh from the device model and the queue.
#pragma once

struct IManagerItem;

// Whether the tip and the alert are offered for the item's disk (the item's parent, or the
// item itself): never for a null item, on a server system, on a dynamic disk or for a disk
// of 32 GiB or less; otherwise CountLowSpacePartitions of the disk.
bool IsLowSpaceAdjustable(IManagerItem* item);

// The layout test of the rule for a disk item. count becomes the number of regions an
// adjustment could use: partitions with a known file system, plus one for all unallocated
// space when some stretch of it is larger than 8 MiB. True when count >= 2 and the disk has
// at most five regions (partitions, plus one for such space). False, count untouched, for
// a null item, a partition, a dynamic disk, without operation manager, or while a
// dynamic-disk operation or one of the codes 4129, 4130, 4131, 4133, 4134 is queued.
bool CountLowSpacePartitions(IManagerItem* disk, int& count);

// The disk has a partition with a BitLocker file system and a partition flagged system or
// boot (not necessarily the same one).
bool HasBitLockerAndSystemPartition(IManagerItem* disk);
