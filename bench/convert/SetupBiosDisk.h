// A BIOS Windows disk as Windows Setup lays it out, for the conversion benchmark: a 64 GiB MBR
// disk with an active NTFS "System Reserved" partition of 500 MiB at 1 MiB (the BIOS boot manager
// and store, BOOTSECT.BAK, System Volume Information and a Recovery\WindowsRE folder holding a
// Winre.wim of 350 MiB), and C: (NTFS) after it holding a Windows tree with the boot files of a
// current 64-bit installation (Windows\Boot\EFI, Fonts and Resources: 69 files, 27.7 MiB), the
// SYSTEM and SOFTWARE hives and ntdll.dll of version 10.0 x64.
// The disk is made once by the demo disks' maker (mkntfs on sparse files, filled through the
// program's own file-system writers, copied into their partitions); the files' bytes are drawn
// from a fixed seed and do not repeat. Beside the master image lie each NTFS partition as a file
// of its own (the same bytes as the partition's range), for the plain NTFS tools, which take no
// offset, and the boot files and the Recovery folder as folders of this machine, to check a
// converted disk against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace setupdisk {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kSystemStart = kMiB;
constexpr uint64_t kSystemBytes = 500 * kMiB;
constexpr uint64_t kWindowsStart = kSystemStart + kSystemBytes;
constexpr uint64_t kDiskBytes = 64ull << 30;
constexpr uint64_t kWindowsBytes = kDiskBytes - kWindowsStart - kMiB;

struct Master {
    std::string folder;                      // the disks folder: disks.ini, setup.img and its sidecar
    std::string image;                       // the disk: folder + "/setup.img"
    std::string systemNtfs;                  // the System Reserved partition's bytes, as a file of their own
    std::string windowsNtfs;                 // C:'s
    std::string reference;                   // the files as folders of this machine: Recovery, Windows/Boot/...
    std::vector<std::string> recoveryFiles;  // below the System Reserved root, '/' separated
    std::vector<std::string> bootFiles;      // below C:'s root: Windows/Boot/{EFI,Fonts,Resources}/...
    uint64_t recoveryBytes = 0, bootBytes = 0;
};

// Copies [offset, offset + length) of the image into a file of its own (replaced), holes kept.
bool CopyRangeOut(const std::string& image, uint64_t offset, uint64_t length, const std::string& out);

// Makes the disk in `folder`/disks (`folder` made, its contents replaced), the partitions' files
// and the reference folder beside it; false with the reason.
bool Make(const std::string& folder, const std::string& bcdTemplate, Master* master, std::string* why);

}  // namespace setupdisk
