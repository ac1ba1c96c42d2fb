// What a BIOS system partition holds, sorted for its format into the EFI system partition of a disk
// turned from MBR into GPT, and the copy back of what it keeps.
//
// Formatted away are only the BIOS boot files the UEFI ones replace, each known by what it is: the
// boot manager (byte for byte the one the installed Windows keeps below Windows\Boot\PCAT), the
// copy of a boot sector (BOOTSECT.BAK), the store that starts this Windows and its logs (each one
// a hive log by its bytes); and files of the Boot folder that are byte for byte the ones the
// installed Windows keeps at the same place below Windows\Boot\PCAT or Windows\Boot (copies of
// files that stay). The boot status file is no more than its name says, and goes back too.
// Everything else (a person's files, a recycled file, System Volume Information, Windows RE) is
// copied back into the new FAT32 byte for byte, under the same names (the same UTF-16 units) and
// with its read-only, hidden, system and archive bits. What FAT cannot carry (a link, an alternate
// data stream, an encrypted file, a name FAT cannot hold, two names that differ only in case)
// refuses the format before anything is written, naming it.
//
// The copy back reads the partition as it was before the run, through the conversion's record:
// every byte the format and the copy overwrite is saved there first, so the record is the only
// copy kept aside and each old byte is saved once. Files stream through in bounded pieces.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "FolderFiles.h"
#include "writer/range/PartitionRange.h"

class CConversionJournal;

// The system partition's files, sorted (see above); paths from its root, '/' separated.
struct EspSortedFiles {
    std::vector<copyfiles::FolderEntry> copiedBack;  // folders before what they hold
    std::vector<QString> replaced;                   // BIOS boot files the UEFI ones replace
    std::vector<QString> copies;                     // copies of files that stay on Windows' partition
    uint64_t copiedBackBytes = 0, replacedBytes = 0, copiesBytes = 0;
    uint32_t copiedBackFiles = 0;
    // The root entries copied back, as the confirmation names them ("Recovery").
    std::vector<std::string> RootEntries() const;
};

namespace espfiles {

// Lists the NTFS of the range, the system partition of the Windows on windowsVolume
// ("\\?\Volume{...}\", whose boot files its own are compared with; its Boot\BCD is the store
// that starts that Windows), and sorts it. False with the reason, naming the file, when something
// cannot be carried into FAT.
bool SortSystemPartition(const inplace::PartitionRange& range, const std::string& windowsVolume, EspSortedFiles* sorted,
                         std::string* why);

// Whether the UEFI boot files would land on a file copied back: the boot files go below
// EFI\Boot and EFI\Microsoft\Boot. The path clashing, or empty.
QString ClashWithBootFiles(const EspSortedFiles& sorted);

// Copies the sorted files back from the partition as it was before the run (read through the
// journal, which keeps what the run overwrote) into the FAT32 now made where it lies, each file's
// 128-bit hash (XXH3) compared with what was read. False with the reason, naming the file.
bool CopyBack(CConversionJournal& journal, const inplace::PartitionRange& range, const EspSortedFiles& sorted,
              std::string* why);

}  // namespace espfiles
