// The short texts the disk list and the disk map describe disks and partitions with: the
// kind of a disk, the flags of a partition, the type of a dynamic volume or of a GPT
// partition, the name of a file system, and the state of a disk whose table could not be
// used. They run on the GUI thread, where the views are built. Each takes a flag that
// says whether the words are translated (context "DiskTexts"); file-system names are
// always translated.
//
// GetFileSystemText classifies a partition whose file system the device model did not
// recognise (code 255): it reads the partition's first four sectors and writes the
// result (10 unformatted, 23 other) back into the model, so callers compute it once per
// snapshot and keep the text.
#pragma once

#include <QString>

#include "CDiskPartInfo.h"
#include "PartInfo.h"

struct IManagerItem;

// The text through the "DiskTexts" translation when asked, else the text as it stands.
QString MakeUiText(const char* text, bool translate);

// "Dynamic", or "Basic, GPT" / "Basic, MBR", or "Not Initialized" for a disk without any
// partition table; then ", Offline", ", Read-Only" and ", USB" (a product name holding
// "USB Device") as they apply.
QString GetDiskTypeText(const CDiskPartInfo& disk, bool translate);

// The flag words of an entry joined by ", ": on a dynamic disk the volume type, "System",
// "Boot"; otherwise "System", "Boot", "Active", "Hidden", then "Primary" or "Logical". Free
// space on an MBR disk reads as what a partition made there would be (UnallocatedPlacement);
// elsewhere it has no word.
QString GetPartitionFlagsText(const PartInfo& entry, bool translate);

// 0 "Unallocated", 2 and 7 "Simple", 3 "Spanned", 4 "Striped", 5 "Mirror", 6 "RAID-5";
// "" for any other type.
QString GetDynamicVolumeTypeText(int volumeType, bool translate);

// The GPT kind of a partition ("EFI System Partition", "Data Partition" ...); "" for an
// item without a GPT entry or an unknown kind.
QString GetGptPartitionTypeText(IManagerItem* partition, bool translate);

// At most one status word (the last that applies of "Active", "Hidden", then "System" or
// else "Boot") and ", ", then the GPT kind; "" for a null item. The first form takes the
// flags from a fresh snapshot of the item's disk, the second from the caller's snapshot
// entry (a view that holds one need not take the disk's snapshot again).
QString GetGptPartitionFlagsText(IManagerItem* partition, bool translate);
QString GetGptPartitionFlagsText(const PartInfo& entry, bool translate);

// "Unallocated" for type 0; for code 255 "Unformatted" or "Other" after classifying the
// partition in the model (see above); else the file-system name of the code.
QString GetFileSystemText(unsigned char partitionType, unsigned char fileSystemCode, IManagerItem* partition,
                          bool translate);

// True for the MBR types that carry a file system (1, 4-7, 11, 12, 14, 17, 20, 22, 23, 27,
// 28, 30) and for a GPT data partition.
bool IsFileSystemPartitionType(IManagerItem* partition);

// True when the partition's first four sectors hold nothing but zeros from byte 36 on; a
// failed read (or an item that cannot be read) counts as blank.
bool IsPartitionStartBlank(IManagerItem* partition);

// Why the disk's image could not be opened ("Cannot be opened: the image is a folder", "...
// is empty" and the like); "" for a disk that was read.
QString GetDiskOpenFailureText(IManagerItem* disk, bool translate);
// What reading a disk's table found, for the views to tell the user: "" for a sound disk;
// for a disk whose image could not be opened, only GetDiskOpenFailureText; else the states
// joined by ", ": "Damaged partition table" (or "Unsupported partition table" for a table
// the model cannot use otherwise), "Partition table read from its backup", "Disk larger
// than its partition table".
QString GetDiskStateText(IManagerItem* disk, bool translate);
// True when the disk's table could not be used at all (damaged or unsupported): the space
// the model lists for it is no free space.
bool IsDiskTableUnusable(IManagerItem* disk);
// True for a disk that holds no partition table (nor a file system over the whole disk) and
// whose table is not merely unreadable.
bool IsUninitialisedDisk(IManagerItem* disk);

// What a partition made in a stretch of free space would be: logical inside the extended
// partition; primary outside it while one of the four slots is free (the container takes
// one); none when no slot is free, for anything but free space, and off basic MBR disks.
enum UnallocatedPlacementKind { kPlacementNone = 0, kPlacementPrimary = 1, kPlacementLogical = 2 };
int UnallocatedPlacement(IManagerItem* space);
