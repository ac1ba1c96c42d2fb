// What a BIOS system partition holds, sorted for its format into the EFI system partition of a disk
// turned from MBR into GPT, and the copy back of what it keeps.
//
// Formatted away are only the BIOS boot files the UEFI ones replace, each known by its bytes: the
// boot manager (byte for byte the one the installed Windows keeps below Windows\Boot\PCAT), a
// copy of boot sectors (BOOTSECT.BAK byte for byte the partition's own first sectors, or a boot
// record in every sector it has), the store that starts this Windows (byte for byte the one the
// plan judged a boot store with this Windows' loader) and its logs (each one empty or a hive log
// whose base block repeats that store's); and files of the Boot folder that are byte for byte the
// ones the installed Windows keeps at the same place below Windows\Boot\PCAT or Windows\Boot
// (copies of files that stay). The boot status file is no more than its name says, and goes back
// too. Everything else (a person's files, a recycled file, System Volume Information, Windows RE,
// a file by a boot file's name whose bytes do not show it is one) is copied back into the new
// FAT32 byte for byte, under the same names (the same UTF-16 units) and with its read-only,
// hidden, system and archive bits. What FAT cannot carry (a link, an alternate data stream, an
// encrypted file, a name FAT cannot hold, two names that differ only in case) refuses the format
// before anything is written, naming it.
//
// The copy back reads the partition as it was before the run, through the conversion's record:
// every byte the format and the copy overwrite is saved there first, so the record is the only
// copy kept aside and each old byte is saved once. Files stream through in bounded pieces.
#pragma once

#include <QByteArray>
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
// ("\\?\Volume{...}\", whose boot files its own are compared with), and sorts it; storeHash is
// the SHA-256 (hex) of the store judged to start that Windows (its Boot\BCD goes only when it is
// those bytes). False with the reason, naming the file, when something cannot be carried into FAT.
bool SortSystemPartition(const inplace::PartitionRange& range, const std::string& windowsVolume,
                         const QByteArray& storeHash, EspSortedFiles* sorted, std::string* why);

// Whether the UEFI boot files would land on something copied back: they fill the folders EFI,
// EFI\Boot, EFI\Microsoft and EFI\Microsoft\Boot, so a file by one of those names, or anything
// below EFI\Boot or EFI\Microsoft\Boot, is in their way. The path clashing, or empty.
QString ClashWithBootFiles(const EspSortedFiles& sorted);

// Copies the sorted files back from the partition as it was before the run (read through the
// journal, which keeps what the run overwrote) into the FAT32 now made where it lies, each file's
// 128-bit hash (XXH3) compared with what was read. False with the reason, naming the file.
bool CopyBack(CConversionJournal& journal, const inplace::PartitionRange& range, const EspSortedFiles& sorted,
              std::string* why);

}  // namespace espfiles
