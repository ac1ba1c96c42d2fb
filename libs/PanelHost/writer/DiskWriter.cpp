/*
 * Clears byte ranges of a disk and assigns drive letters to volumes found by their position. Both
 * functions return 0 or a kFail code. Clearing reads each chunk first and writes only where it
 * finds data, through a handle that flushes when it closes; letters go through a freshly loaded
 * disk table.
 */
#include "DiskWriter.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "DeviceItems.h"
#include "LogWriter.h"
#include "platform/DiskTable.h"
#include "platform/WinDisk.h"

namespace panelhost {

namespace {
constexpr int64_t kChunk = 1 << 20;

// Owns one handle for its scope; copying is deleted because two owners would close it twice.
class DiskHandle {
public:
    DiskHandle(const std::string& path, bool write) {
        m_handle = CreateFileA(path.c_str(), GENERIC_READ | (write ? DWORD(GENERIC_WRITE) : DWORD(0)),
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    ~DiskHandle() {
        if (IsOpen()) {
            FlushFileBuffers(m_handle);
            CloseHandle(m_handle);
        }
    }
    bool IsOpen() const { return m_handle && m_handle != INVALID_HANDLE_VALUE; }
    bool Seek(int64_t offset) {
        LARGE_INTEGER distance;
        distance.QuadPart = offset;
        return SetFilePointerEx(m_handle, distance, nullptr, FILE_BEGIN);
    }
    // A short transfer counts as failure, here and in Read.
    bool Write(const void* data, DWORD size) {
        DWORD done = 0;
        return WriteFile(m_handle, data, size, &done, nullptr) && done == size;
    }
    bool Read(void* data, DWORD size) {
        DWORD done = 0;
        return ReadFile(m_handle, data, size, &done, nullptr) && done == size;
    }
    DiskHandle(const DiskHandle&) = delete;
    DiskHandle& operator=(const DiskHandle&) = delete;

private:
    HANDLE m_handle = nullptr;
};

// Looks at the first size bytes only, as a shorter last chunk leaves older data behind them.
bool AllZero(const std::vector<uint8_t>& data, size_t size) {
    return std::all_of(data.begin(), data.begin() + static_cast<long>(size), [](uint8_t b) { return b == 0; });
}

}  // namespace

// A length of zero or less succeeds without touching the disk. On failure the chunks before it
// stay cleared.
int ZeroDiskRange(const std::string& devicePath, int64_t offset, int64_t length) {
    DiskHandle disk(devicePath, true);
    if (!disk.IsOpen()) return kFailDiskWrite;
    std::vector<uint8_t> buffer(kChunk);
    const std::vector<uint8_t> zeros(kChunk, 0);
    for (int64_t done = 0; done < length; done += kChunk) {
        // For a length of 2.5 MiB the sizes are 1 MiB, 1 MiB and 512 KiB.
        const DWORD size = static_cast<DWORD>(std::min<int64_t>(kChunk, length - done));
        if (!disk.Seek(offset + done) || !disk.Read(buffer.data(), size)) return kFailDiskRead;
        if (AllZero(buffer, size)) continue;
        // The read moved the file pointer past the chunk, so it is set back before writing.
        if (!disk.Seek(offset + done) || !disk.Write(zeros.data(), size)) return kFailDiskWrite;
    }
    return 0;
}

// The volume must start exactly at offset; if none does, the result is kFailDriveLetter. A letter
// of 0 takes the present one away.
int SetDriveLetterAt(int diskNumber, int64_t offset, char letter) {
    platform::ReloadDiskTable();
    for (const platform::VolumeRecord& volume : platform::ListVolumes()) {
        if (volume.diskNumber != diskNumber || static_cast<int64_t>(volume.offset) != offset) continue;
        if (letter) {
            // The letter leaves any other volume that still holds it.
            platform::VolumeRecord holder;
            if (platform::FindVolumeByLetter(letter, &holder) && !(holder.guid == volume.guid))
                platform::SetVolumeLetter(holder, 0);
        }
        return platform::SetVolumeLetter(volume, letter) ? 0 : kFailDriveLetter;
    }
    return kFailDriveLetter;
}

}  // namespace panelhost
