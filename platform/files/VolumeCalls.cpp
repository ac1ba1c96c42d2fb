// Volume enumeration, mount points, drive types, free space and volume information over the
// volume table.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "HandleTable.h"
#include "LogWriter.h"
#include "Utf16.h"
#include "VolumeFileAccess.h"
#include "VolumePath.h"
#include "platform/WinVolume.h"

namespace platform {

namespace {

// Serves the Win32 volume calls from the records that ListVolumes, FindVolumeByName and
// FindVolumeByLetter hand back. The exported W and A functions reject null input, turn wide text
// into UTF-8 and share helpers that work on std::string; CopyOut or CopyMultiString then writes
// text results in the caller's character type. Errors travel as a FALSE-like result plus the
// thread's last error, which Fail sets in one step. An enumeration keeps its state in a handle
// object, so it runs as first, next, close. Free space and volume information prefer what the file
// system reports over what the record holds.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// "X:\" of a mount point text, 0 when it is not a drive root ("X:", "X:\", "\\?\X:\").
char DriveLetterOf(const std::string& text) {
    std::string t = text;
    if (t.rfind("\\\\?\\", 0) == 0 || t.rfind("\\\\.\\", 0) == 0) t = t.substr(4);
    // The size limit keeps folder paths out: "c:\" gives 'C', while "C:\mnt\" has seven characters
    // and gives 0, which sends callers on to their folder mount point branch. The casts matter
    // because isalpha and toupper are undefined for negative char values, which UTF-8 bytes can
    // be.
    if (t.size() >= 2 && t.size() <= 3 && std::isalpha(static_cast<unsigned char>(t[0])) && t[1] == ':' &&
        (t.size() == 2 || t[2] == '\\' || t[2] == '/'))
        return static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
    return 0;
}

// Gives both sides of a comparison the same ending, so "C:\mnt" and "C:\mnt\" count as one mount
// point. An empty string becomes a lone backslash.
std::string WithBackslash(std::string s) {
    if (s.empty() || s.back() != '\\') s.push_back('\\');
    return s;
}

bool SameText(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// The volume holding a path: a volume name, a drive root, a folder mount point, or any path on
// a volume (the longest folder mount point that prefixes it wins over its drive).
bool VolumeOfPath(const std::string& path, VolumeRecord* volume) {
    if (path.rfind("\\\\?\\Volume{", 0) == 0 || path.rfind("\\\\.\\Volume{", 0) == 0) {
        // Anything after the closing brace is dropped, so a path below the volume name still finds
        // its volume. A name without the brace returns false with no error set here.
        size_t close = path.find('}');
        return close != std::string::npos && FindVolumeByName(path.substr(0, close + 1), volume);
    }
    std::string p = WithBackslash(path);
    size_t best = 0;
    bool found = false;
    for (const auto& v : ListVolumes())
        for (const auto& m : v.mountPoints) {
            std::string mp = WithBackslash(m);
            // The backslash at the end of both strings makes the prefix stop at a folder boundary:
            // "C:\mnt\" does not match "C:\mnt2\". For "C:\data\logs\x", a mount point "C:\data\"
            // sets best to 8 and "C:\data\logs\" then replaces it with 13, whatever order the
            // volumes are listed in.
            if (mp.size() > best && p.size() >= mp.size() && SameText(p.substr(0, mp.size()), mp)) {
                best = mp.size();
                *volume = v;
                found = true;
            }
        }
    if (found) return true;
    std::string t = path;
    if (t.rfind("\\\\?\\", 0) == 0) t = t.substr(4);
    // Reached only when no folder mount point matched, since a folder on C: may belong to another
    // volume. Only the first two characters count here, so the rest of the path need not exist.
    if (t.size() >= 2 && t[1] == ':') return FindVolumeByLetter(t[0], volume);
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
}

// Start of a volume enumeration over the current table.
HANDLE FirstVolume(std::string* name) {
    auto h = std::make_shared<HandleObject>();
    h->kind = HandleKind::VolumeFind;
    // The names are copied into the handle, so a volume added or removed later does not shift the
    // positions of a running enumeration.
    for (const auto& v : ListVolumes()) h->names.push_back(v.name);
    if (h->names.empty()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return INVALID_HANDLE_VALUE;
    }
    *name = h->names[0];
    // Name 0 goes out with this call, so the next call starts at 1.
    h->next = 1;
    return AddHandle(h);
}

template <typename Char>
HANDLE FindFirstVolumeT(Char* buffer, DWORD length) {
    std::string name;
    HANDLE h = FirstVolume(&name);
    if (h == INVALID_HANDLE_VALUE) return h;
    if (!CopyOut(name, buffer, length, ERROR_FILENAME_EXCED_RANGE)) {
        // The caller gets no handle on this path and could not close it, so it is closed here.
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

template <typename Char>
BOOL FindNextVolumeT(HANDLE find, Char* buffer, DWORD length) {
    auto h = LookupHandle(find, HandleKind::VolumeFind);
    if (!h) return FALSE;
    if (h->next >= h->names.size()) return Fail(ERROR_NO_MORE_FILES);
    if (!CopyOut(h->names[h->next], buffer, length, ERROR_FILENAME_EXCED_RANGE)) return FALSE;
    // Advances only after a successful copy, so a caller whose buffer was too short can retry with
    // a larger one and get the same name instead of skipping it.
    ++h->next;
    return TRUE;
}

// The list "a\0b\0\0" into a buffer of length units.
template <typename Char>
BOOL CopyMultiString(const std::vector<std::string>& items, Char* buffer, DWORD length, DWORD* returnLength) {
    std::vector<std::u16string> wide;
    // Starts at 1 for the zero that ends the whole list; an empty list therefore needs one unit.
    size_t needed = 1;
    for (const auto& i : items) {
        wide.push_back(ToUtf16(i));
        // Lengths are counted in the caller's units: "é" takes two bytes in the narrow form but
        // one UTF-16 unit in the wide one. The extra 1 is the item's own terminator.
        needed += (sizeof(Char) == 1 ? i.size() : wide.back().size()) + 1;
    }
    // Written before the size check so that a caller can pass a null buffer, learn the size from
    // the ERROR_MORE_DATA failure and call again.
    if (returnLength) *returnLength = static_cast<DWORD>(needed);
    if (!buffer || length < needed) return Fail(ERROR_MORE_DATA);
    size_t at = 0;
    for (size_t k = 0; k < items.size(); ++k) {
        if constexpr (sizeof(Char) == 1) {
            for (char c : items[k]) buffer[at++] = c;
        } else {
            for (char16_t c : wide[k]) buffer[at++] = c;
        }
        buffer[at++] = 0;
    }
    buffer[at] = 0;
    return TRUE;
}

BOOL PathNames(const std::string& volumeName, std::vector<std::string>* names) {
    VolumeRecord v;
    if (!FindVolumeByName(volumeName, &v)) return Fail(ERROR_FILE_NOT_FOUND);
    // The drive root comes first, then the folder mount points in record order. A volume with
    // neither leaves the list empty and still succeeds.
    if (v.letter) names->push_back(std::string(1, v.letter) + ":\\");
    for (const auto& m : v.mountPoints) names->push_back(WithBackslash(m));
    return TRUE;
}

BOOL NameForMountPoint(const std::string& mountPoint, std::string* name) {
    // The trailing backslash is required here, unlike in DeleteMountPoint: "C:" fails with
    // ERROR_INVALID_NAME, "C:\" is looked up.
    if (mountPoint.empty() || mountPoint.back() != '\\') return Fail(ERROR_INVALID_NAME);
    VolumeRecord v;
    char letter = DriveLetterOf(mountPoint);
    if (letter) {
        if (!FindVolumeByLetter(letter, &v)) return Fail(ERROR_FILE_NOT_FOUND);
    } else if (mountPoint.find("Volume{") != std::string::npos) {
        if (!FindVolumeByName(mountPoint, &v)) return Fail(ERROR_FILE_NOT_FOUND);
    } else {
        bool found = false;
        for (const auto& c : ListVolumes())
            for (const auto& m : c.mountPoints)
                if (!found && SameText(WithBackslash(m), mountPoint)) {
                    v = c;
                    found = true;
                }
        if (!found) return Fail(ERROR_FILE_NOT_FOUND);
    }
    *name = v.name;
    return TRUE;
}

BOOL SetMountPoint(const std::string& mountPoint, const std::string& volumeName) {
    VolumeRecord v;
    if (!FindVolumeByName(volumeName, &v)) return Fail(ERROR_FILE_NOT_FOUND);
    char letter = DriveLetterOf(mountPoint);
    if (letter) {
        VolumeRecord holder;
        // A letter in use by another volume is refused rather than moved; the caller has to delete
        // it there first. If the holder is this same volume, the call goes on and succeeds or
        // fails with SetVolumeLetter.
        if (FindVolumeByLetter(letter, &holder) && holder.guid != v.guid) return Fail(ERROR_DIR_NOT_EMPTY);
        if (v.letter && v.letter != letter) return Fail(ERROR_INVALID_PARAMETER);  // one letter per volume
        return SetVolumeLetter(v, letter) ? TRUE : FALSE;
    }
    // A folder mount point must be an empty folder on another volume, written as "X:\...\".
    if (mountPoint.size() < 4 || mountPoint.back() != '\\') return Fail(ERROR_INVALID_NAME);
    ResolvedPath r;
    // The path is resolved without its closing backslash, which the check above has guaranteed to
    // be there.
    DWORD e = ResolvePath(mountPoint.substr(0, mountPoint.size() - 1), &r);
    if (e != ERROR_SUCCESS) return Fail(e);
    // The folder must lie on a known volume other than the one being mounted, so a volume cannot
    // be mounted inside itself.
    if (!r.onVolume || r.volume.guid == v.guid) return Fail(ERROR_INVALID_PARAMETER);
    volfs::FsEntry folder;
    // A volume root needs no lookup. Otherwise Stat must succeed and report a folder; a missing
    // entry and a plain file both end as ERROR_INVALID_PARAMETER.
    e = r.IsRoot()
            ? ERROR_SUCCESS
            : ReadVolumeFiles(r.volume, [&](volfs::IVolumeFiles& files) { return files.Stat(r.names, &folder); });
    if (e != ERROR_SUCCESS || (!r.IsRoot() && !folder.folder)) return Fail(ERROR_INVALID_PARAMETER);
    std::vector<std::string> points = v.mountPoints;
    for (const auto& m : points)
        if (SameText(WithBackslash(m), mountPoint)) return TRUE;
    points.push_back(mountPoint);
    return SetVolumeMountPoints(v, points) ? TRUE : FALSE;
}

BOOL DeleteMountPoint(const std::string& mountPoint) {
    char letter = DriveLetterOf(mountPoint);
    VolumeRecord v;
    if (letter) {
        if (!FindVolumeByLetter(letter, &v)) return Fail(ERROR_FILE_NOT_FOUND);
        // Letter 0 means no letter, the same value that PathNames and DriveStrings test for.
        return SetVolumeLetter(v, 0) ? TRUE : FALSE;
    }
    for (const auto& c : ListVolumes()) {
        std::vector<std::string> kept;
        for (const auto& m : c.mountPoints)
            if (!SameText(WithBackslash(m), WithBackslash(mountPoint))) kept.push_back(m);
        // A shorter list shows that this volume held the mount point. The search stops at the
        // first such volume, and a name that no volume holds falls through to
        // ERROR_FILE_NOT_FOUND.
        if (kept.size() != c.mountPoints.size()) return SetVolumeMountPoints(c, kept) ? TRUE : FALSE;
    }
    return Fail(ERROR_FILE_NOT_FOUND);
}

UINT DriveType(const char* rootPath) {
    if (!rootPath) return DRIVE_NO_ROOT_DIR;
    VolumeRecord v;
    if (!VolumeOfPath(rootPath, &v)) return DRIVE_NO_ROOT_DIR;
    return v.driveType;
}

// Tries three sources in turn: the file system's own count, the record's usedBytes, then the full
// length as free. The total stays the volume length unless the file system gave a nonzero one.
BOOL FreeSpace(const std::string& path, uint64_t* total, uint64_t* free) {
    VolumeRecord v;
    if (!VolumeOfPath(path, &v)) return Fail(ERROR_PATH_NOT_FOUND);
    if (v.offline) return Fail(ERROR_NOT_READY);
    *total = v.length;
    // What the file system's own allocation map counts, where its files are reached here.
    uint64_t fsTotal = 0, fsUsed = 0;
    if (ReadVolumeFiles(v, [&](volfs::IVolumeFiles& files) { return files.Usage(&fsTotal, &fsUsed); }) ==
            ERROR_SUCCESS &&
        fsTotal > 0) {
        *total = fsTotal;
        *free = fsTotal - std::min(fsUsed, fsTotal);
        return TRUE;
    }
    // A negative usedBytes means that no figure is known. The min keeps the unsigned subtraction
    // from wrapping: a length of 1000 with 1200 used gives 0 free.
    if (v.usedBytes >= 0) {
        *free = v.length - std::min<uint64_t>(static_cast<uint64_t>(v.usedBytes), v.length);
        return TRUE;
    }
    *free = v.length;  // no hint: the volume counts as empty
    return TRUE;
}

BOOL Information(const std::string& root, std::string* label, DWORD* serial, DWORD* maxComponent, DWORD* flags,
                 std::string* fileSystem) {
    VolumeRecord v;
    if (!VolumeOfPath(root, &v)) return Fail(ERROR_PATH_NOT_FOUND);
    if (v.offline) return Fail(ERROR_NOT_READY);
    *label = v.label;
    *fileSystem = v.fileSystem.empty() ? std::string("RAW") : v.fileSystem;
    // The label and file system the volume itself holds, where its files are reached here.
    ReadVolumeFiles(v, [&](volfs::IVolumeFiles& files) {
        *label = files.Label();
        *fileSystem = files.FileSystem();
        return volfs::FsStatus::Ok;
    });
    // Derived from the volume GUID, so it stays the same as long as the GUID does. With Data1
    // 0x11111111, Data2 0x2222 and Data3 0x3333 the result is 0x33332222.
    if (serial) *serial = v.guid.Data1 ^ (static_cast<DWORD>(v.guid.Data2) << 16) ^ v.guid.Data3;
    if (maxComponent) *maxComponent = 255;
    if (flags) *flags = 0x00000003;  // case-preserved, case-sensitive search
    return TRUE;
}

template <typename Char>
DWORD DriveStrings(DWORD length, Char* buffer) {
    std::vector<std::string> roots;
    for (const auto& v : ListVolumes())
        if (v.letter) roots.push_back(std::string(1, v.letter) + ":\\");
    // Table order need not be letter order; sorting returns the roots alphabetically.
    std::sort(roots.begin(), roots.end());
    DWORD needed = 0;
    // The two results count differently. For C: and D: the list needs 9 units: a short or null
    // buffer returns 9, the size to allocate, while success returns 8, leaving out the final zero.
    // With no lettered volume, success returns 0.
    if (!CopyMultiString(roots, buffer, length, &needed)) return needed;
    return needed - 1;
}

}  // namespace

}  // namespace platform

using namespace platform;

HANDLE FindFirstVolumeW(LPWSTR name, DWORD length) { return FindFirstVolumeT(name, length); }
HANDLE FindFirstVolumeA(LPSTR name, DWORD length) { return FindFirstVolumeT(name, length); }
BOOL FindNextVolumeW(HANDLE find, LPWSTR name, DWORD length) { return FindNextVolumeT(find, name, length); }
BOOL FindNextVolumeA(HANDLE find, LPSTR name, DWORD length) { return FindNextVolumeT(find, name, length); }
BOOL FindVolumeClose(HANDLE find) {
    // The kind is checked first so that a handle of another kind is not closed through this call.
    if (!LookupHandle(find, HandleKind::VolumeFind)) return FALSE;
    return CloseHandle(find);
}

BOOL GetVolumePathNamesForVolumeNameW(LPCWSTR volumeName, LPWSTR names, DWORD length, DWORD* returnLength) {
    std::vector<std::string> list;
    // When PathNames fails it has already set the error, so plain FALSE keeps it; only a null name
    // sets ERROR_INVALID_PARAMETER.
    if (!volumeName || !PathNames(ToUtf8(volumeName), &list)) return volumeName ? FALSE : Fail(ERROR_INVALID_PARAMETER);
    return CopyMultiString(list, names, length, returnLength);
}
BOOL GetVolumePathNamesForVolumeNameA(LPCSTR volumeName, LPSTR names, DWORD length, DWORD* returnLength) {
    std::vector<std::string> list;
    if (!volumeName || !PathNames(volumeName, &list)) return volumeName ? FALSE : Fail(ERROR_INVALID_PARAMETER);
    return CopyMultiString(list, names, length, returnLength);
}

BOOL GetVolumeNameForVolumeMountPointW(LPCWSTR mountPoint, LPWSTR volumeName, DWORD length) {
    std::string name;
    if (!mountPoint) return Fail(ERROR_INVALID_PARAMETER);
    if (!NameForMountPoint(ToUtf8(mountPoint), &name)) return FALSE;
    return CopyOut(name, volumeName, length, ERROR_FILENAME_EXCED_RANGE) ? TRUE : FALSE;
}
BOOL GetVolumeNameForVolumeMountPointA(LPCSTR mountPoint, LPSTR volumeName, DWORD length) {
    std::string name;
    if (!mountPoint) return Fail(ERROR_INVALID_PARAMETER);
    if (!NameForMountPoint(mountPoint, &name)) return FALSE;
    return CopyOut(name, volumeName, length, ERROR_FILENAME_EXCED_RANGE) ? TRUE : FALSE;
}

BOOL SetVolumeMountPointW(LPCWSTR mountPoint, LPCWSTR volumeName) {
    return mountPoint && volumeName ? SetMountPoint(ToUtf8(mountPoint), ToUtf8(volumeName))
                                    : Fail(ERROR_INVALID_PARAMETER);
}
BOOL SetVolumeMountPointA(LPCSTR mountPoint, LPCSTR volumeName) {
    return mountPoint && volumeName ? SetMountPoint(mountPoint, volumeName) : Fail(ERROR_INVALID_PARAMETER);
}
BOOL DeleteVolumeMountPointW(LPCWSTR mountPoint) {
    return mountPoint ? DeleteMountPoint(ToUtf8(mountPoint)) : Fail(ERROR_INVALID_PARAMETER);
}
BOOL DeleteVolumeMountPointA(LPCSTR mountPoint) {
    return mountPoint ? DeleteMountPoint(mountPoint) : Fail(ERROR_INVALID_PARAMETER);
}

// Null is tested before the conversion to UTF-8; the narrow version leaves that test to DriveType.
UINT GetDriveTypeW(LPCWSTR rootPath) { return rootPath ? DriveType(ToUtf8(rootPath).c_str()) : DRIVE_NO_ROOT_DIR; }
UINT GetDriveTypeA(LPCSTR rootPath) { return DriveType(rootPath); }

DWORD GetLogicalDrives() {
    DWORD mask = 0;
    for (const auto& v : ListVolumes())
        if (v.letter >= 'A' && v.letter <= 'Z') mask |= 1u << (v.letter - 'A');
    return mask;
}
DWORD GetLogicalDriveStringsW(DWORD length, LPWSTR buffer) { return DriveStrings(length, buffer); }
DWORD GetLogicalDriveStringsA(DWORD length, LPSTR buffer) { return DriveStrings(length, buffer); }

namespace {
// Each output may be null. The space available to the caller and the total free space get the same
// number, as no per-user quota is applied.
BOOL FreeSpaceOut(const std::string& path, ULARGE_INTEGER* available, ULARGE_INTEGER* total,
                  ULARGE_INTEGER* totalFree) {
    uint64_t t = 0, f = 0;
    if (!FreeSpace(path, &t, &f)) return FALSE;
    if (available) available->QuadPart = f;
    if (total) total->QuadPart = t;
    if (totalFree) totalFree->QuadPart = f;
    return TRUE;
}
BOOL ClusterSpace(const std::string& path, DWORD* sectorsPerCluster, DWORD* bytesPerSector, DWORD* freeClusters,
                  DWORD* totalClusters) {
    uint64_t t = 0, f = 0;
    if (!FreeSpace(path, &t, &f)) return FALSE;
    VolumeRecord v;
    // FreeSpace returns only byte counts, so the record is looked up again for its sector size.
    VolumeOfPath(path, &v);
    // Clusters are reported as a fixed 8 sectors, whatever the file system uses. With 512-byte
    // sectors that is 4096 bytes, so 1 GiB free becomes 262144 clusters.
    uint64_t cluster = 8ull * v.sectorSize;
    if (sectorsPerCluster) *sectorsPerCluster = 8;
    if (bytesPerSector) *bytesPerSector = v.sectorSize;
    // The counts are capped rather than cut to 32 bits. With 4096-byte clusters the cap is reached
    // at about 16 TiB; GetDiskFreeSpaceEx gives the full 64-bit figures.
    if (freeClusters) *freeClusters = static_cast<DWORD>(std::min<uint64_t>(f / cluster, 0xFFFFFFFFu));
    if (totalClusters) *totalClusters = static_cast<DWORD>(std::min<uint64_t>(t / cluster, 0xFFFFFFFFu));
    return TRUE;
}
}  // namespace

BOOL GetDiskFreeSpaceExW(LPCWSTR directory, ULARGE_INTEGER* a, ULARGE_INTEGER* t, ULARGE_INTEGER* f) {
    return directory ? FreeSpaceOut(ToUtf8(directory), a, t, f) : Fail(ERROR_PATH_NOT_FOUND);
}
BOOL GetDiskFreeSpaceExA(LPCSTR directory, ULARGE_INTEGER* a, ULARGE_INTEGER* t, ULARGE_INTEGER* f) {
    return directory ? FreeSpaceOut(directory, a, t, f) : Fail(ERROR_PATH_NOT_FOUND);
}
BOOL GetDiskFreeSpaceW(LPCWSTR root, DWORD* spc, DWORD* bps, DWORD* fc, DWORD* tc) {
    return root ? ClusterSpace(ToUtf8(root), spc, bps, fc, tc) : Fail(ERROR_PATH_NOT_FOUND);
}
BOOL GetDiskFreeSpaceA(LPCSTR root, DWORD* spc, DWORD* bps, DWORD* fc, DWORD* tc) {
    return root ? ClusterSpace(root, spc, bps, fc, tc) : Fail(ERROR_PATH_NOT_FOUND);
}

BOOL GetVolumeInformationW(LPCWSTR rootPath, LPWSTR volumeName, DWORD volumeNameSize, DWORD* serialNumber,
                           DWORD* maxComponentLength, DWORD* fileSystemFlags, LPWSTR fileSystemName,
                           DWORD fileSystemNameSize) {
    std::string label, fs;
    if (!rootPath) return Fail(ERROR_PATH_NOT_FOUND);
    if (!Information(ToUtf8(rootPath), &label, serialNumber, maxComponentLength, fileSystemFlags, &fs)) return FALSE;
    // Both text buffers are optional. If one is too short the call fails with ERROR_BAD_LENGTH,
    // but the numeric outputs, and the label when only the file system name fails, have been
    // written by then.
    if (volumeName && !CopyOut(label, volumeName, volumeNameSize, ERROR_BAD_LENGTH)) return FALSE;
    if (fileSystemName && !CopyOut(fs, fileSystemName, fileSystemNameSize, ERROR_BAD_LENGTH)) return FALSE;
    return TRUE;
}
BOOL GetVolumeInformationA(LPCSTR rootPath, LPSTR volumeName, DWORD volumeNameSize, DWORD* serialNumber,
                           DWORD* maxComponentLength, DWORD* fileSystemFlags, LPSTR fileSystemName,
                           DWORD fileSystemNameSize) {
    std::string label, fs;
    if (!rootPath) return Fail(ERROR_PATH_NOT_FOUND);
    if (!Information(rootPath, &label, serialNumber, maxComponentLength, fileSystemFlags, &fs)) return FALSE;
    if (volumeName && !CopyOut(label, volumeName, volumeNameSize, ERROR_BAD_LENGTH)) return FALSE;
    if (fileSystemName && !CopyOut(fs, fileSystemName, fileSystemNameSize, ERROR_BAD_LENGTH)) return FALSE;
    return TRUE;
}
