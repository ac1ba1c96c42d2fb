// The handle objects behind HANDLE values (internal to the platform layer; exported for its file half).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DiskTable.h"

namespace platform {

enum class HandleKind { Disk, Volume, File, VolumeFind, FileFind, Foreign };

struct FindEntry {
    std::string name;
    DWORD attributes = 0;
    uint64_t size = 0;
    int64_t mtime = 0;  // seconds since 1970
};

struct DW_PLATFORM_EXPORT HandleObject {
    HandleKind kind = HandleKind::File;
    int fd = -1;
    bool writable = false;
    std::mutex mutex;  // guards position
    uint64_t position = 0;
    // Disk and volume handles: the disk, and the byte range the handle reaches in its image.
    DiskRecord disk;
    VolumeRecord volume;
    uint64_t base = 0;
    uint64_t length = 0;
    uint32_t sectorSize = 512;
    // Enumerations.
    std::vector<std::string> names;
    std::vector<FindEntry> entries;
    size_t next = 0;
    // Foreign objects.
    void* object = nullptr;
    std::function<void()> close;
    // Files of a volume: the handle's descriptor holds a private copy of the file, and commit
    // writes it back into the volume's file system (FlushFileBuffers, CloseHandle) once written
    // to; false with the last error set when it could not.
    std::function<bool()> commit;
    bool dirty = false;

    ~HandleObject();
};

DW_PLATFORM_EXPORT HANDLE AddHandle(std::shared_ptr<HandleObject> object);
DW_PLATFORM_EXPORT std::shared_ptr<HandleObject> LookupHandle(HANDLE handle);
DW_PLATFORM_EXPORT std::shared_ptr<HandleObject> LookupHandle(HANDLE handle, HandleKind kind);
DW_PLATFORM_EXPORT std::shared_ptr<HandleObject> TakeHandle(HANDLE handle);

// Volume locks (FSCTL_LOCK_VOLUME), by volume GUID text; the owner is the handle's object.
DW_PLATFORM_EXPORT bool LockVolumeFor(const HandleObject* owner, const std::string& guid);
DW_PLATFORM_EXPORT bool UnlockVolumeFor(const HandleObject* owner, const std::string& guid);
DW_PLATFORM_EXPORT void ReleaseVolumeLocks(const HandleObject* owner);

// "\\.\PhysicalDriveN", "\\.\C:", "\\?\Volume{..}" and GLOBALROOT partition paths opened as
// disk or volume handles (DiskHandles.cpp): true when the path names a device, with *result the
// handle or INVALID_HANDLE_VALUE and the last error set; false for any other path.
DW_PLATFORM_EXPORT bool OpenDevicePath(const std::string& path, DWORD access, HANDLE* result);

}  // namespace platform
