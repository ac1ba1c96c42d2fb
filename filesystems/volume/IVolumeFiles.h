// IVolumeFiles: the files of one volume's file system where it lies in its disk image, read and
// changed through an IRangeDevice (no copy, no loop device, no FUSE mount). NTFS is reached
// through libntfs-3g, FAT12/16/32 through the program's own FAT code; anything else is refused
// in words by OpenVolumeFiles.
//
// Paths are lists of names from the volume's root (an empty list is the root folder); each name
// is matched without case, as Windows does, and the entry's stored name is what Stat and List
// answer. A name is refused (BadName) when it is empty, "." or "..", longer than 255 characters,
// holds a control character or one of \ / : * ? " < > |, or is a device name (CON, NUL, COM1 ...).
// A symbolic link, junction or other reparse point on the way or at the end is refused (Refused),
// never followed.
//
// Changes are made on the device: on a CProtectedRange they are staged there and reach the disk
// only through the write record, when the caller commits the range after Flush. Flush writes
// back whatever the file system still holds in memory; the object may not be used after a
// failed change except to be dropped (the caller then rolls the range back). One thread; the
// device outlives the object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace inplace {
class IRangeDevice;
}

namespace volfs {

enum class FsStatus {
    Ok,
    NotFound,      // the last name is not there
    PathNotFound,  // a folder on the way is missing or is a file
    Exists,        // the name is taken (a create that must be new, a rename without replace)
    NotEmpty,      // a folder that still holds entries
    IsFolder,      // a file operation on a folder
    NotFolder,     // a folder operation on a file
    Refused,       // a link or reparse point, the root, a read-only volume
    BadName,       // a name the file system or Windows cannot hold
    Full,          // no room for the data or the folder entries
    TooLarge,      // above the file system's or the caller's size limit
    Damaged,       // the structures read do not make sense (loops, out-of-range clusters ...)
    IoError,       // the device failed
};

// Words for a status ("the file is not there" ...).
const char* StatusText(FsStatus status);

struct FsEntry {
    std::string name;  // as stored (UTF-8)
    bool folder = false;
    uint64_t size = 0;     // bytes of a file's data; 0 for folders
    int64_t modified = 0;  // seconds since 1970 (UTC)
    // The file record as NTFS keeps it, for telling whether a file changed without reading it:
    // its reference (record number and sequence) and the record's change time in 100 ns units
    // since 1601, which every change of the data or the record sets. 0 where the file system
    // keeps neither (FAT).
    uint64_t recordId = 0;
    int64_t recordChanged = 0;
    bool readOnly = false;
    bool hidden = false;
    bool system = false;
    bool link = false;  // a symbolic link, junction or other reparse point: listed, never followed
};

using FsPath = std::vector<std::string>;

// Splits "a\b/c" into names (empty names and "." skipped); false with BadName for "..", or for a
// name BadName would refuse.
FsStatus SplitPath(const std::string& text, FsPath* path);
// Whether a single name may be written (BadName rules above).
bool ValidName(const std::string& name);

class IVolumeFiles {
public:
    virtual ~IVolumeFiles() = default;

    // "NTFS", "FAT12", "FAT16" or "FAT32".
    virtual std::string FileSystem() const = 0;
    // The volume's label ("" when it has none).
    virtual std::string Label() = 0;
    // Total and used bytes as the file system's own allocation map counts them.
    virtual FsStatus Usage(uint64_t* total, uint64_t* used) = 0;

    // The entry at path (the root answers a folder named "").
    virtual FsStatus Stat(const FsPath& path, FsEntry* entry) = 0;
    // The entries of the folder at path, without "." and "..", the volume label, or the file
    // system's own hidden metadata files (NTFS's $MFT ..., which Windows does not list either).
    virtual FsStatus List(const FsPath& folder, std::vector<FsEntry>* entries) = 0;
    // The whole data of the file at path; TooLarge (nothing read) when it holds more than limit.
    virtual FsStatus Read(const FsPath& path, uint64_t limit, std::vector<uint8_t>* bytes) = 0;

    // Creates the file or replaces its data (its folder must exist); createOnly: Exists when the
    // name is taken. A folder at path: IsFolder.
    virtual FsStatus Write(const FsPath& path, const std::vector<uint8_t>& bytes, bool createOnly) = 0;
    // Creates a folder (its parent must exist); Exists when the name is taken.
    virtual FsStatus MakeFolder(const FsPath& path) = 0;
    // Removes a file or an empty folder.
    virtual FsStatus Remove(const FsPath& path) = 0;
    // Moves or renames a file or folder; replace: a file at `to` is replaced (never a folder).
    // A folder may not move below itself.
    virtual FsStatus Rename(const FsPath& from, const FsPath& to, bool replace) = 0;
    // Sets the read-only, hidden and system attributes.
    virtual FsStatus SetFlags(const FsPath& path, bool readOnly, bool hidden, bool system) = 0;

    // Writes back what the file system holds in memory to the device (staged there when the
    // device stages), then flushes the device. False on failure.
    virtual bool Flush() = 0;
    // Words for the last failure, with the names concerned (for the log and the user).
    virtual std::string Why() const = 0;
};

// Opens the file system at the device's start: NTFS (libntfs-3g) or FAT12/16/32. Null with the
// reason in *why for anything else, or when the device cannot be read; writable asks for
// changes (the device must be writable; NTFS is refused when its journal is not clean or it is
// hibernated).
std::unique_ptr<IVolumeFiles> OpenVolumeFiles(inplace::IRangeDevice& device, bool writable, std::string* why);

}  // namespace volfs
