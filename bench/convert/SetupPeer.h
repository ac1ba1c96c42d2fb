// The plain tools converting the Setup BIOS disk (SetupBiosDisk.h) to GPT, the job the program's
// Convert to GPT does on it, in steps timed one by one:
//  1. recovery: ntfscat of each file of System Reserved's Recovery folder into a folder beside
//     the image (kept aside while the partition is formatted);
//  2. boot files: ntfscat of each file of C:'s Windows\Boot\EFI, Fonts and Resources into that
//     folder as EFI\Microsoft\Boot, bootmgfw.efi copied (cp) as EFI\Boot\bootx64.efi and the UEFI
//     store template as EFI\Microsoft\Boot\BCD (a file of its size; the tools cannot make one);
//  3. sgdisk -g -t 1:ef00: the table to GPT, the first partition the EFI system partition;
//  4. mkfs.fat -F 32 --offset: FAT32 over the partition's range (4 KiB clusters, as the program
//     chooses for 500 MiB and more);
//  5. mcopy -s (MTOOLS_SKIP_CHECK=1, image@@offset): the EFI and Recovery folders onto it;
//  6. the image flushed (fsync) and the folder beside it removed.
// ntfscat takes no offset: it reads the partition's bytes from the file of their own the master
// was made with (the same bytes as the copy's range), standing for a tool given the partition.
// The folder listings are given (the file names are known), not found by the tools.
#pragma once

#include <string>
#include <vector>

#include "SetupBiosDisk.h"

namespace setupdisk {

enum PeerStep { kRecovery, kBootFiles, kTable, kFormat, kCopy, kFlush, kPeerSteps };
extern const char* const kPeerStepNames[kPeerSteps];

struct PeerRun {
    bool ok = false;
    double stepMs[kPeerSteps] = {};
    long peakRssKiB = 0;  // the largest peak resident memory of its commands (with a peakFile)
    std::string failed;   // the command that failed
};

// Runs the steps on `image` (a fresh copy of the master's), the folder kept aside at `aside`;
// with a peakFile, every command under /usr/bin/time, for the largest peak resident memory.
PeerRun RunPeer(const Master& master, const std::string& image, const std::string& aside,
                const std::string& bcdTemplate, const std::string& peakFile = std::string());

// The same, every command under strace -f -y: the bytes handed to write calls, by path.
bool TracePeer(const Master& master, const std::string& image, const std::string& aside, const std::string& bcdTemplate,
               const std::string& traceFile, std::vector<std::pair<std::string, uint64_t>>* written);

// Whether `image` is the disk converted: its first partition an EFI system partition that
// fsck.fat -n passes, holding \EFI\Boot\bootx64.efi, \EFI\Microsoft\Boot's files and the Recovery
// folder with the bytes the master held (read back with mcopy). `scratch`: a folder for the reads.
bool Converted(const Master& master, const std::string& image, const std::string& scratch, std::string* why);

}  // namespace setupdisk
