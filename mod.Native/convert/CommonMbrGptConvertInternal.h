// Helpers shared by the conversion engine's source files: facets of device-model items,
// the partition walk, device handles and the error-line macro.
#pragma once

#include <functional>
#include <string>

#include "DeviceItems.h"
#include "MomObject.h"
#include "platform/WinDisk.h"

struct DiskStylePlanDropped;

namespace convert_detail {

template <class T>
T* Facet(IObject* object) {
    return object ? InterfaceCast<T>(object) : nullptr;
}

// Calls visit for every item of the disk's partition list in the model's order; visit
// returns false to stop. False when the disk has no partition manager or iterator.
bool ForEachPartitionItem(IManagerItem* disk, const std::function<bool(IManagerItem*)>& visit);

// The number after "\\.\PHYSICALDRIVE" in a device name.
int PhysicalDriveNumber(const char* deviceName);

// A Windows handle closed when it goes out of scope.
class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE handle = INVALID_HANDLE_VALUE) : m_handle(handle) {}
    ~ScopedHandle() { Reset(); }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    HANDLE Get() const { return m_handle; }
    bool Valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    void Reset(HANDLE handle = INVALID_HANDLE_VALUE) {
        if (Valid()) CloseHandle(m_handle);
        m_handle = handle;
    }

private:
    HANDLE m_handle;
};

// Opens a disk or volume path for reading and writing, shared for both.
HANDLE OpenDevice(const char* path);
// The disk's device path (IDeviceEntry), or empty.
std::string DevicePathOf(IManagerItem* disk);
// The disk's sector access.
IStorageDevice* StorageOf(IManagerItem* disk);

// The system (boot manager) and Windows partitions of a disk, as the hub answers them.
bool DiskHasBootPartition(IManagerItem* item);
IManagerItem* FindSystemPartitionOnDisk(IManagerItem* item);  // the partition holding Windows
IManagerItem* FindBootPartitionInModel(IManager* model);      // the partition holding the boot manager

// What a failed read or write's last error says, in words ("writing to the disk failed").
std::string DescribeIoError(DWORD error);

// Fills what a partition a conversion to MBR leaves out holds (DiskStylePlanDropped's files and
// folders) from its volume's root; systemDisk: the BIOS boot files are written anew elsewhere, to
// the Windows whose volume is windowsVolume ("\\?\Volume{...}\", empty when unknown), whose own
// boot files those of the partition are compared with.
void ReadDroppedContents(const std::string& volumePath, bool systemDisk, const std::string& windowsVolume,
                         DiskStylePlanDropped* dropped);

}  // namespace convert_detail

// One error line with the failing site's file and line.
#define CONVERT_LOG_ERROR(code)                                                                                      \
    CMbrGptConverter::LogConvertError("file: %s, line: %d, error = 0x%llx, lasterror = 0x%x \n", __FILE__, __LINE__, \
                                      static_cast<uint64_t>(code), GetLastError())

// Refuses the run at this site: the error line, the refusal's text kept and logged, the code.
#define CONVERT_REFUSE(code, text) Refuse((code), __FILE__, __LINE__, (text))
