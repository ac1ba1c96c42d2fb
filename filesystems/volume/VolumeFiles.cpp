/*
 * Picks the file system that serves a partition's files, and holds the status texts and the path
 * rules. OpenVolumeFiles reads the first 512 bytes of the device and hands over to the NTFS or the
 * FAT opener, whose result, null included, goes straight back to the caller. SplitPath passes its
 * components through ValidName and stops at the first one refused. Nothing here keeps state
 * between calls.
 */
#include <cstring>
#include <strings.h>

#include "IVolumeFiles.h"
#include "VolumeBackends.h"
#include "writer/device/IRangeDevice.h"

namespace volfs {

const char* StatusText(FsStatus status) {
    switch (status) {
    case FsStatus::Ok:
        return "done";
    case FsStatus::NotFound:
        return "it is not there";
    case FsStatus::PathNotFound:
        return "a folder on its way is not there";
    case FsStatus::Exists:
        return "the name is taken";
    case FsStatus::NotEmpty:
        return "the folder is not empty";
    case FsStatus::IsFolder:
        return "it is a folder";
    case FsStatus::NotFolder:
        return "it is not a folder";
    case FsStatus::Refused:
        return "it is a link or reparse point, or may not be changed";
    case FsStatus::BadName:
        return "the name cannot be used";
    case FsStatus::Full:
        return "the file system has no room for it";
    case FsStatus::TooLarge:
        return "it is too large";
    case FsStatus::Damaged:
        return "the file system's structures are damaged";
    case FsStatus::IoError:
        return "the disk could not be read or written";
    }
    // Reached by a value without a case; leaving out a default lets the compiler warn about an
    // enumerator that has no text.
    return "unknown";
}

bool ValidName(const std::string& name) {
    // 765 bytes hold 255 characters of three UTF-8 bytes; four-byte characters run out sooner, at
    // 191.
    if (name.empty() || name == "." || name == ".." || name.size() > 255 * 3) return false;
    size_t characters = 0;
    for (unsigned char c : name) {
        // The control-character test must come first: strchr would find its own terminator for a
        // zero byte.
        if (c < 0x20 || std::strchr("\\/:*?\"<>|", c)) return false;
        // UTF-8 continuation bytes (10xxxxxx) are not counted, so C3 A9 is one character.
        if ((c & 0xC0) != 0x80) ++characters;
    }
    if (characters > 255) return false;
    // Windows' device names, with or without an extension ("NUL", "con.txt", "COM1.log").
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    static const char* const kDevices[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                           "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                           "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
    // The whole base must match, in either case: "nul .txt" is refused, "COM10" passes.
    for (const char* device : kDevices)
        if (strcasecmp(base.c_str(), device) == 0) return false;
    // Windows drops trailing dots and spaces, so such a name would name another entry.
    if (name.back() == '.' || name.back() == ' ') return false;
    return true;
}

// Takes both slashes and skips empty and "." parts, so "\a//./b/" gives {a, b} and "" gives an
// empty path with Ok. ".." is refused, not resolved. After BadName, path still holds the names
// before the bad one.
FsStatus SplitPath(const std::string& text, FsPath* path) {
    path->clear();
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find_first_of("\\/", i);
        if (j == std::string::npos) j = text.size();
        std::string name = text.substr(i, j - i);
        // After the last name i is size + 1, which ends the loop.
        i = j + 1;
        if (name.empty() || name == ".") continue;
        if (!ValidName(name)) return FsStatus::BadName;
        path->push_back(name);
    }
    return FsStatus::Ok;
}

std::unique_ptr<IVolumeFiles> OpenVolumeFiles(inplace::IRangeDevice& device, bool writable, std::string* why) {
    uint8_t boot[512];
    if (device.Length() < sizeof boot || !device.ReadAt(0, boot, sizeof boot)) {
        if (why) *why = "the partition's first sector cannot be read";
        return nullptr;
    }
    if (writable && !device.Writable()) {
        if (why) *why = "the partition cannot be written";
        return nullptr;
    }
    if (std::memcmp(boot + 3, "NTFS    ", 8) == 0) return OpenNtfsFiles(device, writable, why);
    // The type text sits at 0x36 in a FAT12/16 boot sector and at 0x52 in a FAT32 one. Without it,
    // the sector must have the 55 AA signature, a jump opcode, and nonzero sectors per cluster
    // (0x0D) and FAT count (0x10).
    const bool fatName = std::memcmp(boot + 0x36, "FAT", 3) == 0 || std::memcmp(boot + 0x52, "FAT32", 5) == 0;
    if (fatName || (boot[510] == 0x55 && boot[511] == 0xAA && boot[0x0D] != 0 && boot[0x10] != 0 &&
                    (boot[0] == 0xEB || boot[0] == 0xE9)))
        return OpenFatFiles(device, writable, why);
    if (why) *why = "the partition holds neither NTFS nor FAT; its files are not reached here";
    return nullptr;
}

}  // namespace volfs
