// A BIOS Windows disk as Windows Setup lays it out, for the conversion benchmark: a 64 GiB MBR
// disk with an active NTFS "System Reserved" partition at 1 MiB (the BIOS boot manager and store,
// BOOTSECT.BAK, System Volume Information and a Recovery\WindowsRE folder holding a Winre.wim of
// the size asked for; the partition 150 MiB larger than Winre.wim in whole 100 MiB, at least the
// 500 MiB Setup makes), and C: (NTFS) after it holding a Windows tree with the boot files of a
// current 64-bit installation (Windows\Boot\EFI, Fonts and Resources: 69 files, 27.7 MiB), the
// SYSTEM and SOFTWARE hives and ntdll.dll of version 10.0 x64.
// The disk is made by the demo disks' maker (mkntfs on sparse files, filled through the program's
// own file-system writers, Winre.wim with ntfscp, copied into their partitions); the files' bytes
// are drawn from a fixed seed and do not repeat. Beside the master image lie each NTFS partition
// as a file of its own (the same bytes as the partition's range), for the plain NTFS tools, which
// take no offset, and the boot files and the Recovery folder as folders of this machine, to check
// a converted disk against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace setupdisk {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kSystemStart = kMiB;
constexpr uint64_t kDiskBytes = 64ull << 30;

// System Reserved's size for a Winre.wim of winreBytes.
uint64_t SystemBytesFor(uint64_t winreBytes);

struct Master {
    std::string folder;                      // the disks folder: disks.ini, setup.img and its sidecar
    std::string image;                       // the disk: folder + "/setup.img"
    std::string systemNtfs;                  // the System Reserved partition's bytes, as a file of their own
    std::string windowsNtfs;                 // C:'s
    std::string reference;                   // the files as folders of this machine: Recovery, Windows/Boot/...
    std::vector<std::string> recoveryFiles;  // below the System Reserved root, '/' separated
    std::vector<std::string> bootFiles;      // below C:'s root: Windows/Boot/{EFI,Fonts,Resources}/...
    uint64_t recoveryBytes = 0, bootBytes = 0;
    uint64_t winreBytes = 0;
    uint64_t systemBytes = 0;  // System Reserved's size; it starts at kSystemStart
    uint64_t windowsStart = 0, windowsBytes = 0;
};

// Copies [offset, offset + length) of the image into a file of its own (replaced), holes kept.
bool CopyRangeOut(const std::string& image, uint64_t offset, uint64_t length, const std::string& out);

// Makes the disk with a Winre.wim of winreBytes in `folder`/disks (`folder` made, its contents
// replaced), the partitions' files and the reference folder beside it; false with the reason.
bool Make(const std::string& folder, const std::string& bcdTemplate, uint64_t winreBytes, Master* master,
          std::string* why);

}  // namespace setupdisk
