// The file systems OpenVolumeFiles chooses between (internal to the library).
#pragma once

#include <memory>
#include <string>

#include "IVolumeFiles.h"

namespace volfs {

// NTFS through libntfs-3g (CNtfsVolumeFiles.cpp); null with the reason when it cannot be mounted.
std::unique_ptr<IVolumeFiles> OpenNtfsFiles(inplace::IRangeDevice& device, bool writable, std::string* why);
// FAT12/16/32 through the program's own code (CFatVolumeFiles.cpp); null with the reason.
std::unique_ptr<IVolumeFiles> OpenFatFiles(inplace::IRangeDevice& device, bool writable, std::string* why);

}  // namespace volfs
