// The VBLK records of a dynamic-disk group's database as Windows writes them (volume revision 5,
// component, partition, disk and group revision 3), built from their fields in the group's form
// (LdmGroupForm.h), and the slots that carry them. Every byte not given by a field or the form
// is the one the Windows-made disks hold: a volume's byte after its type is 1 and its flags
// 0x11, the 64-bit value after a component's or partition's commit id is 0, a group record ends
// with 12 zero bytes, a disk record with the transaction sequence that added it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "LdmGroupForm.h"

namespace ldm {

// A record's bytes: the 8-byte header (status 0, flags, revision and type, data size) and its data.
using RecordBytes = std::vector<uint8_t>;

struct VolumeFields {
    uint32_t id = 0;
    std::string name;              // "Volume3"
    uint8_t number = 0;            // the volume's number in the group (one past the highest), beside the type
    uint32_t components = 1;       // plexes
    uint64_t commit = 0;           // the transaction that wrote it
    uint64_t sectors = 0;          // its size
    uint8_t partitionType = 0x07;  // the MBR type of its file system
    std::array<uint8_t, 16> guid{};
    std::string driveHint;  // "E:" or empty (the record then has no hint)
};
RecordBytes BuildVolumeRecord(const VolumeFields& v, const GroupForm& form = GroupForm());

struct ComponentFields {
    uint32_t id = 0;
    std::string name;  // "Volume3-01"
    uint32_t volumeId = 0;
    uint32_t partitions = 1;
    uint64_t commit = 0;
    uint8_t type = 2;  // 1 striped, 2 spanned (and simple), 3 RAID-5
    // Striped and RAID-5 components: chunk sectors and columns (0 for the others).
    uint64_t stripeSectors = 0;
    uint32_t columns = 0;
};
RecordBytes BuildComponentRecord(const ComponentFields& c);

struct PartitionFields {
    uint32_t id = 0;
    std::string name;  // "Disk2-01"
    uint64_t commit = 0;
    uint64_t start = 0;         // sectors into its disk's data area
    uint64_t volumeOffset = 0;  // sectors into its volume
    uint64_t sectors = 0;
    uint32_t componentId = 0;
    uint32_t diskId = 0;
    int32_t index = -1;  // its column in a striped or RAID-5 component; -1 for the others
};
RecordBytes BuildPartitionRecord(const PartitionFields& p, const GroupForm& form = GroupForm());

struct DiskFields {
    uint32_t id = 0;
    std::string name;  // "Disk4"
    std::string guid;  // its private header's disk GUID, as text
    uint64_t sequence = 0;
};
RecordBytes BuildDiskRecord(const DiskFields& d);

struct GroupFields {
    uint32_t id = 1;
    std::string name;  // "<host>Dg0"
    std::string guid;  // as text
};
RecordBytes BuildGroupRecord(const GroupFields& g);

// A record of at most slotBytes - 16 bytes as one slot: "VBLK", the slot's sequence number (its
// place counted from the VMDB's start in slots), the record number, entry 0 of 1, the record,
// zeros after it.
void PutRecordSlot(uint8_t* slot, uint32_t slotBytes, uint32_t slotNumber, uint32_t recordNumber,
                   const RecordBytes& record);
// A blank slot: "VBLK" and its sequence number, zeros after.
void PutBlankSlot(uint8_t* slot, uint32_t slotBytes, uint32_t slotNumber);

// The VMDB header sector of a database: slot count and size, the first slot's offset, version
// 4.10, the group's name and GUID, the committed and pending sequence (both `sequence`), the
// counts of volumes, components, partitions and disks (committed and pending), the time written.
struct VmdbFields {
    uint32_t slotCount = 0, slotBytes = 128, firstSlotOffset = 512;
    std::string groupName, groupGuid;
    uint64_t sequence = 0;
    uint32_t volumes = 0, components = 0, partitions = 0, disks = 0;
    uint64_t timestamp = 0;  // Windows file time
};
std::vector<uint8_t> BuildVmdbHeader(const VmdbFields& f, uint32_t sectorSize);

// The Windows file time now (100 ns since 1601).
uint64_t FileTimeNow();

// A GUID's 16 bytes as the database holds them (in text order) and its text.
std::array<uint8_t, 16> RandomGuidBytes();
std::string GuidText(const std::array<uint8_t, 16>& bytes);

}  // namespace ldm
