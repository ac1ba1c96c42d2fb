// DeviceIoControl on disk and volume handles.
#include <cstring>
#include <functional>

#include "HandleTable.h"
#include "LogWriter.h"
#include "platform/DiskLock.h"
#include "platform/PartitionTableIO.h"

namespace platform {

namespace {

// Nominal geometry reported for every disk: 255 x 63 = 16065 sectors per cylinder.
constexpr DWORD kTracks = 255;
constexpr DWORD kSectorsPerTrack = 63;

// Copies a record into the caller's buffer.
BOOL Answer(const void* record, size_t size, LPVOID out, DWORD outSize, DWORD* returned) {
    // A buffer that is too small gets nothing at all, not a truncated record, and *returned keeps
    // the 0 set by DeviceIoControl.
    if (!out || outSize < size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(out, record, size);
    if (returned) *returned = static_cast<DWORD>(size);
    return TRUE;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

DISK_GEOMETRY GeometryOf(const HandleObject& h) {
    DISK_GEOMETRY g;
    std::memset(&g, 0, sizeof(g));
    // Both divisions round down: 1 GiB at 512 bytes is 2097152 sectors, or 130 cylinders with 8702
    // sectors left over. The geometry can therefore describe less than the disk holds; the exact
    // size is h.length.
    uint64_t sectors = h.length / h.sectorSize;
    g.Cylinders.QuadPart = static_cast<LONGLONG>(sectors / (kTracks * kSectorsPerTrack));
    g.MediaType = h.disk.removable ? RemovableMedia : FixedMedia;
    g.TracksPerCylinder = kTracks;
    g.SectorsPerTrack = kSectorsPerTrack;
    g.BytesPerSector = h.sectorSize;
    return g;
}

// Writing layout calls need a disk opened for writing.
bool RequireWritable(const HandleObject& h) {
    // This looks at how the handle was opened, not at the disk's read-only attribute.
    if (h.writable) return true;
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
}

BOOL LayoutResult(DWORD error) {
    // The table is reloaded before the error is looked at, because a write that failed partway may
    // already have changed the disk.
    ReloadDiskTable();
    if (error != ERROR_SUCCESS) return Fail(error);
    return TRUE;
}

// A table write through the disk's controls: the disk's lock is held for its length (it is
// already held, and passes at once, inside an apply of this process).
BOOL LockedLayoutWrite(const HandleObject& h, const std::function<DWORD()>& write) {
    DiskLock lock(h.disk.number);
    if (!lock.Held()) return Fail(GetLastError() ? GetLastError() : ERROR_LOCK_VIOLATION);
    // write() runs first and LayoutResult reloads the table after it, both while the lock is still
    // held.
    return LayoutResult(write());
}

// Serves requests on a whole-disk handle. Queries answer from the handle's record or from a fresh
// read of the partition table; layout changes check for a writable handle and then go through
// LockedLayoutWrite. A case without output sets *returned to 0 itself.
BOOL DiskControl(HandleObject& h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, DWORD* returned) {
    FileSectorDevice device(h.fd, h.sectorSize, h.length);
    switch (code) {
    case IOCTL_DISK_GET_DRIVE_GEOMETRY: {
        DISK_GEOMETRY g = GeometryOf(h);
        return Answer(&g, sizeof(g), out, outSize, returned);
    }
    case IOCTL_DISK_GET_DRIVE_GEOMETRY_EX: {
        DISK_GEOMETRY_EX g;
        std::memset(&g, 0, sizeof(g));
        g.Geometry = GeometryOf(h);
        g.DiskSize.QuadPart = static_cast<LONGLONG>(h.length);
        // Only the part before Data is returned, so a buffer of that length is enough and no
        // partition or detection details follow.
        return Answer(&g, offsetof(DISK_GEOMETRY_EX, Data), out, outSize, returned);
    }
    case IOCTL_DISK_GET_LENGTH_INFO: {
        GET_LENGTH_INFORMATION l;
        l.Length.QuadPart = static_cast<LONGLONG>(h.length);
        return Answer(&l, sizeof(l), out, outSize, returned);
    }
    case IOCTL_DISK_GET_DRIVE_LAYOUT_EX:
    case IOCTL_DISK_GET_DRIVE_LAYOUT: {
        DiskLayout layout;
        DWORD r = ReadDiskLayout(device, &layout);
        if (r != ERROR_SUCCESS) return Fail(r);
        // The older record has no form for GPT or raw disks, so they are refused instead of being
        // described wrongly.
        if (code == IOCTL_DISK_GET_DRIVE_LAYOUT && layout.style != PARTITION_STYLE_MBR)
            return Fail(ERROR_INVALID_FUNCTION);
        std::vector<uint8_t> record =
            code == IOCTL_DISK_GET_DRIVE_LAYOUT ? ToDriveLayout(layout) : ToDriveLayoutEx(layout);
        // The record grows with the number of entries; a caller that gets
        // ERROR_INSUFFICIENT_BUFFER has to retry with a larger buffer, as the needed size is not
        // reported.
        return Answer(record.data(), record.size(), out, outSize, returned);
    }
    case IOCTL_DISK_SET_DRIVE_LAYOUT_EX:
    case IOCTL_DISK_SET_DRIVE_LAYOUT: {
        if (!RequireWritable(h)) return FALSE;
        // The caller's record is converted and written under the disk's lock. If the conversion
        // fails nothing is written, though the disk table is still reloaded.
        return LockedLayoutWrite(h, [&] {
            DiskLayout layout;
            DWORD r = code == IOCTL_DISK_SET_DRIVE_LAYOUT_EX ? FromDriveLayoutEx(in, inSize, device, &layout)
                                                             : FromDriveLayout(in, inSize, device, &layout);
            if (r == ERROR_SUCCESS) r = WriteDiskLayout(device, layout);
            if (r != ERROR_SUCCESS)
                CLogWriter::Log("Disk %d: the drive layout was not written (error %u)", h.disk.number, r);
            return r;
        });
    }
    case IOCTL_DISK_CREATE_DISK: {
        if (!RequireWritable(h)) return FALSE;
        if (!in || inSize < sizeof(CREATE_DISK)) return Fail(ERROR_INVALID_PARAMETER);
        CREATE_DISK request;
        // Copied out because the caller's buffer need not be aligned for the structure.
        std::memcpy(&request, in, sizeof(request));
        return LockedLayoutWrite(h, [&] { return CreateDiskLayout(device, request); });
    }
    case IOCTL_DISK_DELETE_DRIVE_LAYOUT:
        if (!RequireWritable(h)) return FALSE;
        return LockedLayoutWrite(h, [&] { return DeleteDiskLayout(device); });
    case IOCTL_DISK_UPDATE_PROPERTIES:
        ReloadDiskTable();
        if (returned) *returned = 0;
        return TRUE;
    case IOCTL_DISK_GET_PARTITION_INFO_EX: {
        PARTITION_INFORMATION_EX e;
        std::memset(&e, 0, sizeof(e));
        DiskLayout layout;
        // A disk whose table cannot be read is reported as raw, not as an error. The entry spans
        // the whole disk, with offset and partition number left at 0.
        e.PartitionStyle = ReadDiskLayout(device, &layout) == ERROR_SUCCESS ? layout.style : PARTITION_STYLE_RAW;
        e.PartitionLength.QuadPart = static_cast<LONGLONG>(h.length);
        return Answer(&e, sizeof(e), out, outSize, returned);
    }
    case IOCTL_STORAGE_GET_DEVICE_NUMBER: {
        // Partition number 0 stands for the disk itself; the volume version of this request gives
        // the real number.
        STORAGE_DEVICE_NUMBER n{FILE_DEVICE_DISK, static_cast<DWORD>(h.disk.number), 0};
        return Answer(&n, sizeof(n), out, outSize, returned);
    }
    case IOCTL_DISK_IS_WRITABLE:
        // The answer is the return value: success means writable, ERROR_WRITE_PROTECT means
        // read-only.
        if (h.disk.readOnly) return Fail(ERROR_WRITE_PROTECT);
        if (returned) *returned = 0;
        return TRUE;
    case IOCTL_DISK_GET_DISK_ATTRIBUTES: {
        GET_DISK_ATTRIBUTES a;
        std::memset(&a, 0, sizeof(a));
        a.Version = sizeof(a);
        a.Attributes = (h.disk.offline ? DISK_ATTRIBUTE_OFFLINE : 0) | (h.disk.readOnly ? DISK_ATTRIBUTE_READ_ONLY : 0);
        return Answer(&a, sizeof(a), out, outSize, returned);
    }
    case IOCTL_DISK_SET_DISK_ATTRIBUTES: {
        if (!in || inSize < sizeof(SET_DISK_ATTRIBUTES)) return Fail(ERROR_INVALID_PARAMETER);
        SET_DISK_ATTRIBUTES a;
        std::memcpy(&a, in, sizeof(a));
        // Only attributes named in the mask change. With the mask set to offline alone and
        // Attributes 0, the disk is put online and its read-only setting stays as it was.
        if (a.AttributesMask & DISK_ATTRIBUTE_OFFLINE)
            SetDiskValue(h.disk, "Offline", (a.Attributes & DISK_ATTRIBUTE_OFFLINE) ? "1" : "0");
        if (a.AttributesMask & DISK_ATTRIBUTE_READ_ONLY)
            SetDiskValue(h.disk, "ReadOnly", (a.Attributes & DISK_ATTRIBUTE_READ_ONLY) ? "1" : "0");
        if (returned) *returned = 0;
        return TRUE;
    }
    default:
        return Fail(ERROR_INVALID_FUNCTION);
    }
}

// Serves requests on a volume handle. Cases that return data leave through Answer; those that only
// act or test break out to the common end, which reports 0 bytes and success.
BOOL VolumeControl(HandleObject& h, DWORD code, LPVOID out, DWORD outSize, DWORD* returned) {
    std::string guid = GuidToString(h.volume.guid);
    switch (code) {
    case IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS: {
        // The smallest useful buffer holds just the extent count. Between that and the full
        // record, the count is delivered together with ERROR_MORE_DATA, so a caller can ask first
        // and allocate afterwards.
        if (!out || outSize < offsetof(VOLUME_DISK_EXTENTS, Extents)) return Fail(ERROR_INSUFFICIENT_BUFFER);
        VOLUME_DISK_EXTENTS e;
        std::memset(&e, 0, sizeof(e));
        // A volume is described as one contiguous stretch of one disk, so the record's built-in
        // single extent is enough.
        e.NumberOfDiskExtents = 1;
        e.Extents[0].DiskNumber = static_cast<DWORD>(h.volume.diskNumber);
        e.Extents[0].StartingOffset.QuadPart = static_cast<LONGLONG>(h.volume.offset);
        e.Extents[0].ExtentLength.QuadPart = static_cast<LONGLONG>(h.volume.length);
        if (outSize < sizeof(e)) {
            std::memcpy(out, &e, offsetof(VOLUME_DISK_EXTENTS, Extents));
            if (returned) *returned = offsetof(VOLUME_DISK_EXTENTS, Extents);
            return Fail(ERROR_MORE_DATA);
        }
        return Answer(&e, sizeof(e), out, outSize, returned);
    }
    case IOCTL_STORAGE_GET_DEVICE_NUMBER: {
        STORAGE_DEVICE_NUMBER n{FILE_DEVICE_DISK, static_cast<DWORD>(h.volume.diskNumber), h.volume.partitionNumber};
        return Answer(&n, sizeof(n), out, outSize, returned);
    }
    case IOCTL_DISK_GET_PARTITION_INFO_EX: {
        // The partition table belongs to the whole disk, so the device spans the full size behind
        // the descriptor and not the volume's length.
        FileSectorDevice device(h.fd, h.sectorSize, static_cast<uint64_t>(DiskImageSize(h.fd)));
        DiskLayout layout;
        DWORD r = ReadDiskLayout(device, &layout);
        if (r != ERROR_SUCCESS) return Fail(r);
        // The volume's partition is found by its start in bytes: first sector 2048 at 512 bytes
        // per sector matches offset 1048576. If the table no longer has an entry there, the result
        // is ERROR_FILE_NOT_FOUND.
        for (const auto& p : layout.partitions)
            if (p.startLba * layout.sectorSize == h.volume.offset) {
                PARTITION_INFORMATION_EX e = ToPartitionInformationEx(layout, p);
                return Answer(&e, sizeof(e), out, outSize, returned);
            }
        return Fail(ERROR_FILE_NOT_FOUND);
    }
    case IOCTL_DISK_GET_LENGTH_INFO: {
        GET_LENGTH_INFORMATION l;
        l.Length.QuadPart = static_cast<LONGLONG>(h.volume.length);
        return Answer(&l, sizeof(l), out, outSize, returned);
    }
    case FSCTL_LOCK_VOLUME:
        // The lock is registered under this handle object and the volume's GUID, and unlocking has
        // to present the same pair.
        if (!LockVolumeFor(&h, guid)) return Fail(ERROR_ACCESS_DENIED);
        break;
    case FSCTL_UNLOCK_VOLUME:
        if (!UnlockVolumeFor(&h, guid)) return Fail(ERROR_NOT_LOCKED);
        break;
    // Both requests are accepted and change nothing here.
    case FSCTL_DISMOUNT_VOLUME:
    case FSCTL_ALLOW_EXTENDED_DASD_IO:
        break;
    case IOCTL_VOLUME_OFFLINE:
        SetVolumeOfflineState(h.volume.guid, true);
        break;
    case IOCTL_VOLUME_ONLINE:
        SetVolumeOfflineState(h.volume.guid, false);
        break;
    case IOCTL_VOLUME_IS_OFFLINE: {
        VolumeRecord now;
        // The state may have changed since the handle was opened, so the current record is asked
        // first; the handle's own copy counts only when the volume is no longer found.
        bool offline = FindVolumeByGuid(h.volume.guid, &now) ? now.offline : h.volume.offline;
        // The state is told by success or failure: TRUE means offline, and ERROR_GEN_FAILURE means
        // online.
        if (!offline) return Fail(ERROR_GEN_FAILURE);
        break;
    }
    case IOCTL_DISK_IS_WRITABLE:
        // Read-only on either level is enough to refuse, as a volume cannot be written on a
        // protected disk.
        if (h.volume.readOnly || h.disk.readOnly) return Fail(ERROR_WRITE_PROTECT);
        break;
    default:
        return Fail(ERROR_INVALID_FUNCTION);
    }
    if (returned) *returned = 0;
    return TRUE;
}

}  // namespace

}  // namespace platform

using namespace platform;

// Entry point that looks up the handle and passes the request on by its kind. Requests finish
// before the call returns, so an OVERLAPPED structure is refused. Volume requests take no input,
// so inBuffer is not passed to them.
BOOL DeviceIoControl(HANDLE device, DWORD controlCode, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer, DWORD outSize,
                     DWORD* bytesReturned, LPOVERLAPPED overlapped) {
    // Cleared first so that the early failures below report 0 bytes.
    if (bytesReturned) *bytesReturned = 0;
    auto h = LookupHandle(device);
    // No error code is set here; the last error stays as LookupHandle left it.
    if (!h) return FALSE;
    if (overlapped) return Fail(ERROR_INVALID_PARAMETER);
    if (h->kind == HandleKind::Disk)
        return DiskControl(*h, controlCode, inBuffer, inSize, outBuffer, outSize, bytesReturned);
    if (h->kind == HandleKind::Volume) return VolumeControl(*h, controlCode, outBuffer, outSize, bytesReturned);
    return Fail(ERROR_INVALID_FUNCTION);
}
