/*
 * Reads a boot store as a registry hive and reports the partitions its objects name as the OS
 * device. Both entry points open the hive themselves, walk the subkeys of Objects and pass each OS
 * device element to one parser, so they share no state and need no order of calls. One gathers
 * devices from objects of whatever type; the other reads each object's type first and gathers them
 * from Windows loaders alone.
 */
#include "BootStoreDevices.h"

#include <strings.h>

#include <cstring>
#include <memory>

#include "platform/HiveFile.h"

namespace sysfiles {

namespace {

// The OS device element of a loader object: an 88-byte partition-device record (type 6 at 0x10,
// the partition's identity at 0x20, its style at 0x34 (0 GPT, 1 MBR), the disk's at 0x38).
const char kOsDevice[] = "21000001";
constexpr size_t kRecordBytes = 88;
// The boot manager's fixed object, and the object type of a Windows loader (winload).
const char kBootManager[] = "{9dea862c-5cdd-4e70-acc1-f32b344d4795}";
constexpr uint32_t kWindowsLoaderType = 0x10200003;

// Checks size, type and style before it writes to the device, so a refused record leaves it
// untouched. The furthest read ends at 0x38 + 16 = 72 bytes, inside the 88 required.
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
        // An MBR partition is known by an 8-byte offset and a 4-byte disk signature, in the places
        // where GPT has 16-byte identifiers.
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
    // A store that cannot be opened or listed gives the same empty result as one without devices.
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

BootStoreObjects ReadBootStoreObjects(const std::string& hiveCopy) {
    BootStoreObjects found;
    DWORD error = ERROR_SUCCESS;
    const std::unique_ptr<platform::HiveFile> store = platform::HiveFile::Open(hiveCopy, false, &error);
    std::vector<std::string> objects;
    if (!store || store->ListSubKeys("Objects", &objects) != ERROR_SUCCESS) return found;
    for (const std::string& object : objects) {
        platform::HiveValue type;
        uint32_t code = 0;
        if (store->GetValue("Objects\\" + object + "\\Description", "Type", &type) != ERROR_SUCCESS ||
            type.data.size() != 4)
            continue;
        std::memcpy(&code, type.data.data(), 4);
        if (strcasecmp(object.c_str(), kBootManager) == 0) {
            found.bootManager = true;
        } else if (code == kWindowsLoaderType) {
            // Counted before its device is parsed, so loaders can exceed the size of
            // loaderDevices.
            ++found.loaders;
            platform::HiveValue value;
            StoreDevice device;
            if (store->GetValue("Objects\\" + object + "\\Elements\\" + kOsDevice, "Element", &value) ==
                    ERROR_SUCCESS &&
                ParseDevice(value.data, &device))
                found.loaderDevices.push_back(device);
        }
    }
    return found;
}

}  // namespace sysfiles
