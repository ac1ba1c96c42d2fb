// Re-initialising a disk through the platform's disk calls: clearing its partition table
// and writing an empty MBR or GPT.
#include <algorithm>
#include <cstring>
#include <vector>

#include <PartTable.h>
#include <platform/WinDisk.h>

#include "CUIPublic.h"
#include "DiskItemWalk.h"

using namespace hubdisks;

namespace {

// A disk handle opened for reading and writing, closed on every path.
class DiskHandle {
public:
    explicit DiskHandle(IManagerItem* disk) {
        IDeviceEntry* device = As<IDeviceEntry>(disk);
        const char* path = device ? device->GetDevicePath() : nullptr;
        if (path)
            m_handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    }
    ~DiskHandle() {
        if (IsOpen()) CloseHandle(m_handle);
    }
    DiskHandle(const DiskHandle&) = delete;
    DiskHandle& operator=(const DiskHandle&) = delete;

    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
    bool Control(DWORD code, void* in = nullptr, DWORD inSize = 0) {
        DWORD returned = 0;
        return DeviceIoControl(m_handle, code, in, inSize, nullptr, 0, &returned, nullptr) != 0;
    }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// Rewrites sector 0 with the four MBR entries cleared and the boot signature set; the boot
// code before the entries stays as it was.
bool RewriteSectorZero(IStorageDevice* storage) {
    const unsigned sectorSize = std::max(storage->GetSectorSize(), 512u);
    std::vector<uint8_t> buffer(std::max(sectorSize, 4096u), 0);
    if (storage->ReadSectors(buffer.data(), 0, 1) != 1) return false;
    std::memset(buffer.data() + 446, 0, 64);
    buffer[510] = 0x55;
    buffer[511] = 0xAA;
    return storage->WriteSectors(buffer.data(), 0, 1) == 1;
}

bool IsZeroGuid(const GUID& guid) {
    static const GUID zero{};
    return guid == zero;
}

}  // namespace

bool CUIPublic::ClearPartitionTable(IManagerItem* disk) {
    IStorageDevice* storage = As<IStorageDevice>(disk);
    if (!As<IDeviceEntry>(disk) || !storage) return false;
    DiskHandle handle(disk);
    if (!handle.IsOpen()) return false;
    if (!handle.Control(IOCTL_DISK_DELETE_DRIVE_LAYOUT)) return false;
    return RewriteSectorZero(storage);
}

bool CUIPublic::InitializeMbrDisk(IManagerItem* disk, uint32_t signature) {
    if (!As<IDeviceEntry>(disk)) return false;
    DiskHandle handle(disk);
    if (!handle.IsOpen()) return false;
    if (IsXPOrLater()) {
        CREATE_DISK request;
        std::memset(&request, 0, sizeof(request));
        request.PartitionStyle = PARTITION_STYLE_MBR;
        request.Mbr.Signature = signature;
        return handle.Control(IOCTL_DISK_CREATE_DISK, &request, sizeof(request));
    }
    if (!handle.Control(IOCTL_DISK_DELETE_DRIVE_LAYOUT)) return false;
    if (IStorageDevice* storage = As<IStorageDevice>(disk))
        if (!RewriteSectorZero(storage)) return false;
    uint8_t layout[168] = {};
    auto* header = reinterpret_cast<DRIVE_LAYOUT_INFORMATION*>(layout);
    header->PartitionCount = 4;
    header->Signature = signature;
    return handle.Control(IOCTL_DISK_SET_DRIVE_LAYOUT, layout, sizeof(layout));
}

bool CUIPublic::ResetDiskToEmptyMbr(void* context, IManagerItem* disk) {
    IDiskEntry* entry = As<IDiskEntry>(disk);
    if (!context || !entry || !As<IDeviceEntry>(disk)) return false;
    const uint32_t signature = GPT_GenerateSignature();
    DiskHandle handle(disk);
    if (!handle.IsOpen()) return false;
    if (!ClearPartitionTable(disk) || !InitializeMbrDisk(disk, signature)) return false;
    entry->SetSignature(signature);
    return true;
}

bool CUIPublic::ResetDiskToEmptyGpt(void* /*ignored*/, IManagerItem* disk) {
    if (!IsGptDiskSupported() || !As<IDeviceEntry>(disk)) return false;
    DiskHandle handle(disk);
    if (!handle.IsOpen()) return false;
    CREATE_DISK request;
    std::memset(&request, 0, sizeof(request));
    request.PartitionStyle = PARTITION_STYLE_GPT;
    request.Gpt.MaxPartitionCount = 128;
    if (IDiskEntry* entry = As<IDiskEntry>(disk)) entry->GetDiskGuid(&request.Gpt.DiskId);
    // A disk that was not GPT has no identifier yet: a GPT must not be written with a
    // null disk GUID, so it gets a fresh one.
    if (IsZeroGuid(request.Gpt.DiskId) && !GPT_GenerateGUID(&request.Gpt.DiskId)) return false;
    if (!ClearPartitionTable(disk)) return false;
    return handle.Control(IOCTL_DISK_CREATE_DISK, &request, sizeof(request));
}
