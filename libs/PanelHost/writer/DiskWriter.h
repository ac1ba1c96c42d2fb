// Writes pending operations' results to the disks through the platform layer: byte
// ranges copied from a file or zeroed, file systems made on a temporary file by the
// system's mkfs tools (argument lists, never a shell) and copied into the partition's
// range, labels changed by the label tools on a copy of the range, drive letters in the
// volume table.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include "writer/InPlaceErrors.h"

namespace panelhost {

// Failure codes of this library's pending operations (any non-zero result is a failure).
using namespace inplace::failure;

// A temporary folder removed with its contents when the object goes.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    bool IsValid() const { return !m_path.empty(); }
    std::string File(const char* name) const { return m_path + "/" + name; }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

private:
    std::string m_path;
};

// Copies `length` bytes of `file` to the disk at `offset` (the file is read as zeros past
// its end). 0 or a failure code.
int CopyFileToDisk(const std::string& devicePath, int64_t offset, int64_t length, const std::string& file);
// Copies a byte range of the disk into a new file.
int CopyDiskToFile(const std::string& devicePath, int64_t offset, int64_t length, const std::string& file);
// Writes zeros over a byte range (parts that already read as zeros are left alone).
int ZeroDiskRange(const std::string& devicePath, int64_t offset, int64_t length);

// Makes a file system of `fileSystem` (FAT16, FAT32, NTFS, EXT4 codes) with the label on a
// new file of `length` bytes; hiddenSectors is the partition's start for the boot sector.
int MakeFileSystemImage(const std::string& file, int64_t length, int fileSystem, const QString& label,
                        int64_t hiddenSectors, unsigned sectorSize);
// Changes the label of the file system held in `file`.
int SetFileSystemLabel(const std::string& file, int fileSystem, const QString& label);

// Gives the volume at this disk and byte offset the letter (0 removes it) in the volume table.
int SetDriveLetterAt(int diskNumber, int64_t offset, char letter);

}  // namespace panelhost
