// The dynamic-disk side of the device model: module "LdmManager" (ILdmManagerModule), its
// manager of dynamic volumes (ILdmManager) and the volumes (ILdmVolume). A volume
// describes itself in the 629-byte volume record (layout below). Every "-> int" call
// answers 0 on success. Volumes handed out through an out-argument carry a reference for
// the caller (release it); the manager keeps its own.
#pragma once

#include <cstdint>

#include "DeviceModel.h"

// Byte offsets of the 629-byte dynamic-volume record (packed, little-endian).
namespace ldm {
constexpr unsigned kRecordSize = 629;
constexpr unsigned kRecVolumeId = 0;      // 16 bytes
constexpr unsigned kRecVolumeType = 292;  // uint32: 0 unallocated, 2/7 simple, 3 spanned, 4 striped, 5 mirror, 6 RAID-5
constexpr unsigned kRecFlags = 296;       // uint32: 0x1000000, 0x2000000 mark the volume; 0x4000000 number carried
constexpr unsigned kRecFileSystem = 300;  // int32 file-system code
constexpr unsigned kRecDriveLetter = 304;        // char, 0 = none
constexpr unsigned kRecLabel = 305;              // 259 bytes, NUL-terminated
constexpr unsigned kRecClusterBytes = 565;       // uint32
constexpr unsigned kRecSectorsPerCluster = 569;  // uint32
constexpr unsigned kRecValue = 573;              // int64 handed to ILdmVolume::Update (the volume's size in bytes here)
constexpr unsigned kRecUsedBytes = 589;          // int64
constexpr unsigned kRecNumber = 609;             // uint32 volume number
constexpr unsigned kRecExtentCount = 617;        // uint32
constexpr unsigned kRecExtents = 621;            // pointer to the 40-byte extents
constexpr unsigned kExtentSize = 40;
constexpr unsigned kExtDiskNumber = 4;  // uint32
constexpr unsigned kExtOffset = 24;     // int64 byte offset on the disk
constexpr unsigned kExtLength = 32;     // int64 byte length

constexpr uint32_t kFlagLdm = 0x1000000;
constexpr uint32_t kFlagLdm2 = 0x2000000;
constexpr uint32_t kFlagNumber = 0x4000000;
}  // namespace ldm

struct ILdmVolume : IObject {
    // Fills the 629-byte record; the extent pointer points into the volume (valid while
    // the volume lives and is not changed).
    virtual int GetRecord(void* record) = 0;
    // Sets the volume's size value (record offset 573) to `value`.
    virtual void Update(int reserved, int64_t value) = 0;
    // Puts back the layout saved when the last change was prepared (undo true) or the
    // changed one again (undo false).
    virtual void ApplySavedLayout(bool undo) = 0;
    // 0 when the volume can take the byte range [a, a + b) as its new extent.
    virtual int CheckRange(int64_t a, int64_t b) = 0;
    // Prepares a change of the volume to the range (a, b) within `model`; 0 on success.
    virtual int PrepareChange(IManager* model, int64_t a, int64_t b) = 0;
    // The same for a volume holding the boot manager or the running Windows.
    virtual int PrepareSystemChange(IManager* model, int64_t a, int64_t b) = 0;
    // Carries out the prepared change; c is the new used size in bytes (0 keeps it).
    virtual void ApplyChange(int64_t c) = 0;
    // 1 while the volume is healthy and online, 0 otherwise.
    virtual int GetState() = 0;
};

struct ILdmManager : IObject {
    // The volume that holds the partition item (matched by disk number and byte offset of
    // one of its extents); 0 with *volume set.
    virtual int FindVolume(IManagerItem* item, ILdmVolume** volume) = 0;
    // The volume with an extent at this byte offset of this disk.
    virtual int FindVolumeByPosition(int diskNumber, int64_t byteOffset, ILdmVolume** volume) = 0;
    // Applies the record to the volume it names again (same identifier); *volume may be null.
    virtual int RedoOperation(const void* record, ILdmVolume** volume) = 0;
    virtual void SetUiThreadId(unsigned long threadId) = 0;
    // Drops volumes that were opened from records but never declared.
    virtual void RemoveAllDummyVolume() = 0;
    // Stops background work; the manager answers queries afterwards as before.
    virtual void Stop() = 0;
    // The number of the volume that holds the item; 0 with *number set.
    virtual int GetVolumeNumber(IManagerItem* item, int* number) = 0;
    virtual void RemoveVolume(ILdmVolume* volume) = 0;
    // The volume a record names (by identifier, else by its first extent); when there is
    // none a dummy volume is made from the record. 0 with *volume set.
    virtual int OpenVolume(const void* record, ILdmVolume** volume) = 0;
    // Declares a dynamic volume from a record (extents copied); the sidecars' volumes are
    // declared this way when the manager is made, tests may add more. 0 on success.
    virtual int DeclareVolume(const void* record) = 0;
    // Forgets every volume (tests).
    virtual void Clear() = 0;
};

// Module "LdmManager".
struct ILdmManagerModule : IObject {
    // Fills `out` with the manager (one reference held by `out`) and returns it; leaves
    // `out` empty and returns null when there is none.
    virtual ILdmManager* GetLdmManager(CMomPtr<ILdmManager>& out) = 0;
};
