// CreateFile on disks and volumes, and the handle calls shared by disks, volumes and files.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "HandleTable.h"
#include "platform/PartitionTableIO.h"
#include "LogWriter.h"
#include "Utf16.h"
#include "platform/WinDisk.h"

namespace platform {

namespace {

// Turns Windows device paths into handles on disk images and carries out reads, writes, seeks,
// flushes and closes on them. OpenDevicePath sorts the path by its form and hands it to OpenDisk
// or OpenVolume, which store a descriptor and a window of the image (base and length) in a
// HandleObject. The handle calls look that object up and add its base to its position, which they
// share under its mutex. Handles that are neither disk nor volume take the same calls without the
// sector rules. Failures are reported the Win32 way, by return value and last error.
bool StartsWith(const std::string& s, const char* prefix) {
    size_t n = std::strlen(prefix);
    return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

// A decimal number that makes up the whole text.
bool ParseNumber(const std::string& text, long* value) {
    // Six digits at most keeps the value within an int, so the callers' casts lose nothing. Signs
    // and spaces fail the digit test, while leading zeros pass: "007" gives 7.
    if (text.empty() || text.size() > 6) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    *value = std::strtol(text.c_str(), nullptr, 10);
    return true;
}

// Any one of these bits asks for a writable descriptor; an access of 0 or GENERIC_READ alone opens
// the image read-only.
bool WantsWrite(DWORD access) { return (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)) != 0; }

HANDLE OpenDisk(int number, DWORD access) {
    DiskRecord disk;
    if (!FindDisk(number, &disk)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    bool write = WantsWrite(access);
    int fd = OpenDiskImage(disk, write);
    // OpenDiskImage has already set the last error on each of its failure paths, so it is passed
    // on untouched.
    if (fd < 0) return INVALID_HANDLE_VALUE;
    int64_t size = DiskImageSize(fd);
    if (size < 0) {
        close(fd);
        SetLastError(ERROR_READ_FAULT);
        return INVALID_HANDLE_VALUE;
    }
    auto h = std::make_shared<HandleObject>();
    h->kind = HandleKind::Disk;
    h->fd = fd;
    h->writable = write;
    h->disk = disk;
    h->sectorSize = disk.sectorSize;
    h->base = 0;
    // Rounds down to whole sectors so that a ragged tail of the image is not reachable: 1,000,000
    // bytes with 512-byte sectors give 1953 sectors, or 999,936 bytes.
    h->length = static_cast<uint64_t>(size) / disk.sectorSize * disk.sectorSize;
    return AddHandle(h);
}

// Opens the image of the whole disk and narrows the handle to the volume's part of it. The
// volume's read-only flag is tested here; the disk's own flag is tested in OpenDiskImage.
HANDLE OpenVolume(const VolumeRecord& volume, DWORD access) {
    DiskRecord disk;
    if (!FindDisk(volume.diskNumber, &disk)) return INVALID_HANDLE_VALUE;
    bool write = WantsWrite(access);
    if (write && volume.readOnly) {
        SetLastError(ERROR_WRITE_PROTECT);
        return INVALID_HANDLE_VALUE;
    }
    int fd = OpenDiskImage(disk, write);
    if (fd < 0) return INVALID_HANDLE_VALUE;
    int64_t size = DiskImageSize(fd);
    // The volume's extent comes from its record, not from the image, so an image cut short is
    // caught here, before a handle exists that would reach past its end.
    if (size < 0 || volume.offset + volume.length > static_cast<uint64_t>(size)) {
        close(fd);
        CLogWriter::Log("Volume %s lies beyond the end of its image", volume.name.c_str());
        SetLastError(ERROR_SECTOR_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto h = std::make_shared<HandleObject>();
    h->kind = HandleKind::Volume;
    h->fd = fd;
    h->writable = write;
    h->disk = disk;
    h->volume = volume;
    h->sectorSize = volume.sectorSize;
    // Positions on this handle count from the volume's start. With an offset of 1,048,576,
    // position 512 is byte 1,049,088 of the image.
    h->base = volume.offset;
    h->length = volume.length;
    return AddHandle(h);
}

}  // namespace

// "\\.\PhysicalDriveN", "\\.\X:", "\\?\Volume{guid}", "\\?\GLOBALROOT\Device\HarddiskN\PartitionM"
// (no trailing backslash); anything else is a file path. Answers false for a file path.
bool OpenDevicePath(const std::string& path, DWORD access, HANDLE* result) {
    *result = INVALID_HANDLE_VALUE;
    long n = 0;
    if (StartsWith(path, "\\\\.\\PhysicalDrive")) {
        // The prefix is 17 characters long. A bad number still answers true with an invalid
        // handle, so the caller does not go on to treat the path as a file.
        if (!ParseNumber(path.substr(17), &n)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return true;
        }
        *result = OpenDisk(static_cast<int>(n), access);
        return true;
    }
    bool device = StartsWith(path, "\\\\.\\") || StartsWith(path, "\\\\?\\");
    if (!device) return false;
    std::string rest = path.substr(4);
    if (rest.size() == 2 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':') {
        VolumeRecord v;
        if (!FindVolumeByLetter(rest[0], &v)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return true;
        }
        *result = OpenVolume(v, access);
        return true;
    }
    // The prefix test must come first: it guarantees that rest is not empty before back() is
    // called.
    if (StartsWith(rest, "Volume{") && rest.back() == '}') {
        VolumeRecord v;
        if (!FindVolumeByName(path, &v)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return true;
        }
        *result = OpenVolume(v, access);
        return true;
    }
    if (StartsWith(rest, "GLOBALROOT\\Device\\Harddisk")) {
        std::string tail = rest.substr(std::strlen("GLOBALROOT\\Device\\Harddisk"));
        size_t slash = tail.find('\\');
        if (slash == std::string::npos) return false;
        std::string partition = tail.substr(slash + 1);
        long p = 0;
        // The order matters: substr(9) throws on a text shorter than 9, and the "Partition" test
        // before it rules that out. For "Partition1\file" the remainder "1\file" is not a number,
        // so the path is left to the file resolver.
        if (!ParseNumber(tail.substr(0, slash), &n) || !StartsWith(partition, "Partition") ||
            !ParseNumber(partition.substr(9), &p))
            return false;  // a file below the partition: the file resolver takes it
        // Partition 0 stands for the whole disk, so "Harddisk2\Partition0" opens the same disk as
        // "PhysicalDrive2".
        if (p == 0) {
            *result = OpenDisk(static_cast<int>(n), access);
            return true;
        }
        VolumeRecord v;
        if (!FindVolumeByPartition(static_cast<int>(n), static_cast<DWORD>(p), &v)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return true;
        }
        *result = OpenVolume(v, access);
        return true;
    }
    return false;
}

namespace {

bool IsSectorDevice(const HandleObject& h) { return h.kind == HandleKind::Disk || h.kind == HandleKind::Volume; }

}  // namespace

}  // namespace platform

using namespace platform;

// Mutex, event and token handles belong to the host half (WinSync.h, WinPrivilege.h) when
// that library is loaded in the process.
namespace platform {
// A weak symbol that nobody defines has a null address, which is why CloseHandle tests each
// address before calling.
__attribute__((weak, visibility("default"))) bool CloseSyncHandle(HANDLE handle);
__attribute__((weak, visibility("default"))) bool IsTokenHandle(HANDLE handle);
}  // namespace platform

// Offers the handle to the sync half first, then accepts a token handle with nothing to release
// here, and only then looks in this library's own table. A handle with unsaved changes is
// committed last, and a failed commit makes the close answer FALSE.
BOOL CloseHandle(HANDLE handle) {
    if (&platform::CloseSyncHandle && platform::CloseSyncHandle(handle)) return TRUE;
    if (&platform::IsTokenHandle && platform::IsTokenHandle(handle)) return TRUE;
    auto h = TakeHandle(handle);
    if (!h) return FALSE;
    ReleaseVolumeLocks(h.get());
    if (h->commit && h->dirty) {
        std::lock_guard<std::mutex> lock(h->mutex);
        if (!h->commit()) return FALSE;
    }
    return TRUE;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead, LPOVERLAPPED overlapped) {
    if (bytesRead) *bytesRead = 0;
    auto h = LookupHandle(handle);
    if (!h) return FALSE;
    // Only synchronous calls are served. A null buffer is accepted only together with a count of
    // zero.
    if (overlapped || (!buffer && bytesToRead) || h->fd < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Held from the first look at the position until it is advanced, so two threads reading one
    // handle get consecutive ranges, not the same one twice.
    std::lock_guard<std::mutex> lock(h->mutex);
    uint64_t want = bytesToRead;
    if (IsSectorDevice(*h)) {
        // Raw devices work in whole sectors: both the position and the count must be multiples of
        // the sector size, as Windows demands.
        if (h->position % h->sectorSize || want % h->sectorSize) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // Reads are clipped at the end instead of refused. With a length of 999,936 and a position
        // of 999,424, a request for 4096 bytes yields 512; at or past the end it succeeds with 0
        // bytes. Testing the position first keeps the unsigned subtraction from wrapping.
        if (h->position >= h->length)
            want = 0;
        else
            want = std::min<uint64_t>(want, h->length - h->position);
    }
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    while (done < want) {
        // pread takes an absolute offset and leaves the descriptor's own file offset alone; the
        // handle's position is the one that counts.
        ssize_t n = pread(h->fd, out + done, want - done, static_cast<off_t>(h->base + h->position + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            SetLastError(ERROR_READ_FAULT);
            return FALSE;
        }
        // End of file: the call still succeeds, and the caller learns of the short read from the
        // byte count.
        if (n == 0) break;
        done += static_cast<uint64_t>(n);
    }
    h->position += done;
    if (bytesRead) *bytesRead = static_cast<DWORD>(done);
    return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytesToWrite, DWORD* bytesWritten, LPOVERLAPPED overlapped) {
    if (bytesWritten) *bytesWritten = 0;
    auto h = LookupHandle(handle);
    if (!h) return FALSE;
    if (overlapped || (!buffer && bytesToWrite) || h->fd < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!h->writable) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(h->mutex);
    if (IsSectorDevice(*h)) {
        if (h->position % h->sectorSize || bytesToWrite % h->sectorSize) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // Unlike a read, a write that crosses the end is refused whole, before any byte goes out.
        // Without this check a volume handle could write into whatever follows the volume in the
        // image.
        if (h->position > h->length || bytesToWrite > h->length - h->position) {
            CLogWriter::Log("Write of %u bytes at %llu refused: past the end of the %s", bytesToWrite,
                            static_cast<unsigned long long>(h->position),
                            h->kind == HandleKind::Disk ? "disk" : "volume");
            SetLastError(ERROR_SECTOR_NOT_FOUND);
            return FALSE;
        }
    }
    const auto* in = static_cast<const uint8_t*>(buffer);
    uint64_t done = 0;
    while (done < bytesToWrite) {
        ssize_t n = pwrite(h->fd, in + done, bytesToWrite - done, static_cast<off_t>(h->base + h->position + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            SetLastError(errno == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
            return FALSE;
        }
        done += static_cast<uint64_t>(n);
    }
    const uint64_t first = h->base + h->position;
    h->position += done;
    // Marks that commit has work to do; FlushFileBuffers and CloseHandle run it only when this is
    // set.
    if (h->commit) h->dirty = true;
    if (bytesWritten) *bytesWritten = static_cast<DWORD>(done);
    if (IsSectorDevice(*h)) {
        // Bytes near either end of the disk may be its table: what they made of it is this
        // process's own doing, not "the disk changed" for its next table write.
        const int64_t size = DiskImageSize(h->fd);
        constexpr uint64_t kTableRoom = 1 << 20;
        // True within 1 MiB of either end. On a 1 GiB image a write at offset 512 qualifies and
        // one in the middle does not. Adding the margin to the end of the write, instead of
        // subtracting it from the size, also works for images under 1 MiB.
        if (size > 0 && (first < kTableRoom || first + done + kTableRoom > static_cast<uint64_t>(size)))
            NoteTableWritten(FileSectorDevice(h->fd, h->sectorSize, static_cast<uint64_t>(size)));
        // Only clears the cached tables' valid flags; the next look-up reads them again, so
        // volumes reflect what was just written.
        ReloadDiskTable();
    }
    return TRUE;
}

// Moves only the stored position, with no system seek. A target past the end or off a sector
// boundary is accepted here; for disks and volumes, ReadFile and WriteFile judge it later.
BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod) {
    auto h = LookupHandle(handle);
    if (!h) return FALSE;
    std::lock_guard<std::mutex> lock(h->mutex);
    int64_t origin = 0;
    if (moveMethod == FILE_CURRENT) {
        origin = static_cast<int64_t>(h->position);
    } else if (moveMethod == FILE_END) {
        if (IsSectorDevice(*h)) {
            origin = static_cast<int64_t>(h->length);
        } else {
            struct stat st {};
            if (h->fd < 0 || fstat(h->fd, &st) != 0) {
                SetLastError(ERROR_INVALID_HANDLE);
                return FALSE;
            }
            origin = st.st_size;
        }
    } else if (moveMethod != FILE_BEGIN) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int64_t target = 0;
    // Catches signed overflow as well as a target before the start; the position is left unchanged
    // in both cases.
    if (__builtin_add_overflow(origin, distance.QuadPart, &target) || target < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return FALSE;
    }
    h->position = static_cast<uint64_t>(target);
    if (newPosition) newPosition->QuadPart = target;
    return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, LONG* distanceHigh, DWORD moveMethod) {
    LARGE_INTEGER d;
    // With a high half, the low half is cast to DWORD so that its sign does not spread over the
    // upper bits: high 1 and low -1 give 0x1FFFFFFFF. Without one, the distance is a plain signed
    // value, so -512 moves back.
    d.QuadPart = distanceHigh ? (static_cast<LONGLONG>(*distanceHigh) << 32) | static_cast<DWORD>(distance)
                              : static_cast<LONGLONG>(distance);
    LARGE_INTEGER result;
    if (!SetFilePointerEx(handle, d, &result, moveMethod)) return INVALID_SET_FILE_POINTER;
    if (distanceHigh) *distanceHigh = result.u.HighPart;
    // A valid low half can equal INVALID_SET_FILE_POINTER, so callers tell success from failure by
    // the last error, which must be cleared here.
    SetLastError(ERROR_SUCCESS);
    return result.u.LowPart;
}

BOOL FlushFileBuffers(HANDLE handle) {
    auto h = LookupHandle(handle);
    if (!h) return FALSE;
    if (h->fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (h->commit) {
        std::lock_guard<std::mutex> lock(h->mutex);
        // A failed commit leaves dirty set, so a later flush or the close tries again.
        if (h->dirty && !h->commit()) return FALSE;
        h->dirty = false;
        return TRUE;
    }
    // EINVAL and EROFS mean that the descriptor cannot be synced or sits on a read-only file
    // system, and count as success.
    if (fsync(h->fd) != 0 && errno != EINVAL && errno != EROFS) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    return TRUE;
}

BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size) {
    auto h = LookupHandle(handle);
    if (!h || !size) {
        if (h) SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Disks and volumes report the length fixed when they were opened; other handles ask the file
    // system for the current size.
    if (IsSectorDevice(*h)) {
        size->QuadPart = static_cast<LONGLONG>(h->length);
        return TRUE;
    }
    struct stat st {};
    if (h->fd < 0 || fstat(h->fd, &st) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    size->QuadPart = st.st_size;
    return TRUE;
}
