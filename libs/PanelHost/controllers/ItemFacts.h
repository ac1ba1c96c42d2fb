// Small questions about device-model items that the controllers and pending operations of
// the UI-manager library ask again and again.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include "DeviceItems.h"

namespace panelhost {

template <class T>
T* Facet(IObject* object) {
    return object ? InterfaceCast<T>(object) : nullptr;
}

// The item's disk (its parent, or the item itself).
IManagerItem* DiskOf(IManagerItem* item);
bool IsDisk(IManagerItem* item);
int DiskNumberOf(IManagerItem* item);
int DiskTypeOf(IManagerItem* item);
unsigned SectorSizeOf(IManagerItem* item);
// "\\.\PhysicalDrive<n>" of the item's disk.
std::string DevicePathOf(IManagerItem* item);
bool IsUnallocated(IManagerItem* item);
bool IsAllocatedPartition(IManagerItem* item);
// A partition or free stretch of a basic MBR or GPT disk that is online and writable.
bool IsOnWritableBasicDisk(IManagerItem* item);
// A simple volume (one extent, its whole file system there) of an online, writable dynamic disk.
bool IsWritableSimpleVolume(IManagerItem* item);
bool IsHidden(IManagerItem* item);
int FileSystemOf(IManagerItem* item);
// The file system's name as the lists show it: its own name where the code table has only a
// shared word for it ("exFAT", not "Other"); empty for an item without a file system.
QString FileSystemTextOf(IManagerItem* item);
QString LabelOf(IManagerItem* item);
char DriveLetterOf(IManagerItem* item);
bool IsBootOrSystem(IManagerItem* item);
// The MBR partition type a fresh file system of this code gets.
uint8_t MbrTypeForFileSystem(int fileSystem);
// Display name of the file systems this library can make ("FAT32", "NTFS", "EXT4", "FAT16").
QString FileSystemName(int fileSystem);
// Letters taken in the model (volume table and items); bit n = 'A' + n.
uint32_t UsedDriveLetters(IManager* model);

}  // namespace panelhost
