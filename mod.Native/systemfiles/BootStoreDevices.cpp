#include "BootStoreDevices.h"

#include <cstring>
#include <memory>

#include "platform/HiveFile.h"

namespace sysfiles {

namespace {

// The OS device element of a loader object: an 88-byte partition-device record (type 6 at 0x10,
// the partition's identity at 0x20, its style at 0x34 (0 GPT, 1 MBR), the disk's at 0x38).
const char kOsDevice[] = "21000001";
constexpr size_t kRecordBytes = 88;

bool ParseDevice(const std::vector<uint8_t>& data, StoreDevice* device) {
    if (data.size() < kRecordBytes) return false;
    uint32_t type = 0, style = 0;
    std::memcpy(&type, data.data() + 0x10, 4);
    std::memcpy(&style, data.data() + 0x34, 4);
    if (type != 6 || style > 1) return false;
    device->gpt = style == 0;
    if (device->gpt) {
        std::memcpy(&device->partition, data.data() + 0x20, 16);
        std::memcpy(&device->disk, data.data() + 0x38, 16);
    } else {
        std::memcpy(&device->offset, data.data() + 0x20, 8);
        std::memcpy(&device->signature, data.data() + 0x38, 4);
    }
    return true;
}

}  // namespace

std::vector<StoreDevice> WindowsDevicesOfStore(const std::string& hiveCopy) {
    std::vector<StoreDevice> devices;
    DWORD error = ERROR_SUCCESS;
    const std::unique_ptr<platform::HiveFile> store = platform::HiveFile::Open(hiveCopy, false, &error);
    std::vector<std::string> objects;
    if (!store || store->ListSubKeys("Objects", &objects) != ERROR_SUCCESS) return devices;
    for (const std::string& object : objects) {
        platform::HiveValue value;
        StoreDevice device;
        if (store->GetValue("Objects\\" + object + "\\Elements\\" + kOsDevice, "Element", &value) == ERROR_SUCCESS &&
            ParseDevice(value.data, &device))
            devices.push_back(device);
    }
    return devices;
}

}  // namespace sysfiles
