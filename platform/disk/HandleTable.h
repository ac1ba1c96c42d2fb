// The handle objects behind HANDLE values (internal to the disk layer).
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

struct HandleObject {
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

    ~HandleObject();
};

HANDLE AddHandle(std::shared_ptr<HandleObject> object);
std::shared_ptr<HandleObject> LookupHandle(HANDLE handle);
std::shared_ptr<HandleObject> LookupHandle(HANDLE handle, HandleKind kind);
std::shared_ptr<HandleObject> TakeHandle(HANDLE handle);

// Volume locks (FSCTL_LOCK_VOLUME), by volume GUID text; the owner is the handle's object.
bool LockVolumeFor(const HandleObject* owner, const std::string& guid);
bool UnlockVolumeFor(const HandleObject* owner, const std::string& guid);
void ReleaseVolumeLocks(const HandleObject* owner);

// File handles, in FileCalls.cpp: a Windows or Linux path opened as CreateFile asks.
HANDLE OpenFileHandle(const std::string& path, DWORD access, DWORD disposition, DWORD flags);

}  // namespace platform
