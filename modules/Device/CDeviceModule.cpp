// Module "Device": answers whether a volume the device model numbered is known and online.
#include "DeviceItems.h"
#include "platform/DiskTable.h"

namespace {

class CDeviceModule : public IDeviceModule {
public:
    using Interfaces = MomInterfaces<IDeviceModule>;
    static const char* MomClassName() { return "CDeviceModule"; }

    // Volume numbers are (disk number + 1) * 1000 + partition number.
    int QueryVolume(int, int volumeNumber) override {
        if (volumeNumber < 1000) return 0;
        const int disk = volumeNumber / 1000 - 1;
        const DWORD partition = DWORD(volumeNumber % 1000);
        platform::VolumeRecord volume;
        if (partition == 0 || !platform::FindVolumeByPartition(disk, partition, &volume)) return 0;
        return volume.offline ? 0 : 1;
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) IObject* GetModule(void*) {
    static auto* root = new CMomStackObject<CMomObject<CDeviceModule>>();
    return root;
}
