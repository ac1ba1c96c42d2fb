// Whether a file system is sound, asked of its own checkers read-only where it lies in its disk
// image: the one check every operation makes before it changes or copies a file system and
// after it changed it, and the check Check File System runs.
//  - ext2/3/4: e2fsck -f -n on "image?offset=N".
//  - FAT12/16/32: fsck.fat -n, NTFS: ntfsfix -n and ntfsresize --info --force (which compares
//    $Bitmap with what the MFT uses; ntfsfix does not look at it), each on the image through
//    the resize guard's window onto the partition: the tool sees the partition as the whole
//    file, and the guard, given no journal, fails every write it tries.
//  - Nothing is copied and nothing is written. Other file systems are not checked (Unchecked).
// A checker that is missing or cannot run makes the answer Unsound: nothing is trusted that
// was not checked. Any thread; blocks until the checkers ended.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <string>

#include "writer/InPlaceExport.h"

namespace inplace {

struct SoundnessReport {
    enum State { Sound, Unsound, Unchecked };
    State state = Unchecked;
    QString finding;  // Unsound: what the checker found, in its own words (one line)
    QString output;   // what the checkers printed (its first 64 KiB each), for the log
    bool IsUnsound() const { return state == Unsound; }
};

// The checkers of a family of file systems.
enum class CheckerFamily { None, Ext, Fat, Ntfs, ExFat };

// The family of a file-system code (devmodel::FileSystemCode): Ext, Fat or Ntfs, else None (no
// code maps to ExFat).
DW_INPLACE_EXPORT CheckerFamily FamilyOfFileSystem(int fileSystem);

// True for the file-system codes (devmodel::FileSystemCode) CheckSoundness checks.
DW_INPLACE_EXPORT bool ChecksFileSystem(int fileSystem);

// Checks the file system of the code given in [offset, offset + length) of the image (a regular
// file or a block device the disk table allows); reads only.
DW_INPLACE_EXPORT SoundnessReport CheckSoundness(const std::string& image, uint64_t offset, uint64_t length,
                                                 int fileSystem);

// The same for a family of file systems (exFAT: fsck.exfat -n through the window).
DW_INPLACE_EXPORT SoundnessReport CheckFamily(const std::string& image, uint64_t offset, uint64_t length,
                                              CheckerFamily family);

// Tests only: answers in place of the checkers when it returns a finding (non-empty): the range
// is then Unsound with that finding. Empty function: none.
using SoundnessSeam = std::function<QString(const std::string& image, uint64_t offset)>;
DW_INPLACE_EXPORT void SetSoundnessSeamForTests(SoundnessSeam seam);

// The lines of a checker's output that say something about the file system, trimmed, in order
// (banners, passes, the answers of -n and summaries left out; the files fsck.fat names on lines
// of their own joined with what it says of them on the next line, whatever that is).
DW_INPLACE_EXPORT QStringList CheckerFindingLines(const QString& output);

}  // namespace inplace
