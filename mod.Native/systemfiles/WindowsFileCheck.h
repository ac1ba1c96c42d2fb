// Whether a file of a volume that a boot change reads (the installed Windows' SYSTEM hive, a boot
// store, a boot manager) can serve it, told before anything is written: the conversions and
// Migrate OS refuse in words when one cannot.
#pragma once

#include "SystemFileExport.h"

#include <string>

namespace sysfiles {

enum class FileState {
    kUsable,
    kMissing,
    kUnusable,  // a link or reparse point, above the read cap, or unreadable
    kDamaged,   // read as a registry hive and none
};

struct FileCheck {
    FileState state = FileState::kMissing;
    std::string why;   // for kUnusable: words after the file's name ("as a link or reparse point, ...")
    std::string copy;  // for kUsable: the private copy of it this process reads
};

// `path` is a volume's Windows path ("\\?\Volume{...}\Windows\System32\config\SYSTEM");
// `hive`: the file must open as a registry hive.
DW_NATIVE_EXPORT FileCheck CheckVolumeFile(const std::string& path, bool hive);

// Whether the hive whose private copy a usable check answered holds the key ("MountedDevices").
DW_NATIVE_EXPORT bool HiveHasKey(const FileCheck& hive, const std::string& keyPath);

// The file's name and what is wrong with it, to follow a volume's description: "lacks C:\X",
// "holds C:\X as a link or reparse point, ...", "holds a damaged C:\X (no registry hive)";
// empty when it is usable. `shown` is the name as the person knows it.
DW_NATIVE_EXPORT std::string DescribeFileCheck(const FileCheck& check, const std::string& shown);

}  // namespace sysfiles
