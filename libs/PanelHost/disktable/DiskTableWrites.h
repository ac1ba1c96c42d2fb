// The writes of the disk-table operations, each crash-safe on its own: the disk's partition
// table as the model holds it (written by the model's table writer, which leaves the old table
// readable until its last sector lands and refuses a disk another program changed since it was
// read), and the drive letters of volumes that are gone taken out of the volume table.
#pragma once

#include <cstdint>
#include <vector>

#include "DeviceItems.h"
#include "platform/WinTypes.h"

namespace panelhost {

// A volume's place on its disk and its letter, kept from the model the operation was planned on.
struct VolumePlace {
    int diskNumber = -1;
    uint64_t offset = 0;  // bytes
    GUID guid{};
    char letter = 0;
};

// Writes the disk's table as the model holding `disk` (any item of the disk) has it; 0 or a failure code
// (kFailDiskChanged when another program changed the disk since the model was read).
int WriteDiskTable(IManagerItem* disk);
// The lettered volumes of the disk's partitions.
std::vector<VolumePlace> LetteredVolumesOf(IManagerItem* disk);
// Takes the letters of these volumes out of the volume table by their place, so that no later
// volume at the same place gets them back (each edit is one atomic file replacement).
void ReleaseLetters(const std::vector<VolumePlace>& volumes);

}  // namespace panelhost
