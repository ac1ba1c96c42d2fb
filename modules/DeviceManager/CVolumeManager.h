// The volume manager of one model: volume paths, drive letters and volume handles of its
// partitions. Letters on the machine live in the platform's volume table (the sidecars);
// the model's own letters are those of its items. "Used" letters are those of the volume
// table; picking and setting a letter for an item also avoids the model's other items.
#pragma once

#include "DeviceItems.h"
#include "ModelObject.h"

namespace dm {

class CDeviceModel;
class CPartitionItem;

class CVolumeManager : public IVolumeManager {
public:
    using Interfaces = MomInterfaces<IVolumeManager>;
    static const char* MomClassName() { return "CVolumeManager"; }

    explicit CVolumeManager(CDeviceModel* model) : m_model(model) {}
    IManager* Model();
    bool Answers(const char*) const { return true; }

    const char* GetVolumePath(IManagerItem* partition) override;
    bool IsDriveLetterUsed(char letter) override;
    uint32_t GetUsedDriveLetters() override;
    bool RemoveDriveLetter(IManagerItem* partition) override;
    char GetMountedDriveLetter(IManagerItem* partition) override;
    bool DismountVolume(IManagerItem* partition) override;
    bool AssignDriveLetter(IManagerItem* partition) override;
    void* OpenVolume(IManagerItem* partition, int mode) override;
    void CloseVolume(void* handle) override;
    void* OpenVolumeHandle(IManagerItem* partition, int mode) override { return OpenVolume(partition, mode); }
    void CloseVolumeHandle(void* handle) override { CloseVolume(handle); }
    int GetVolumeNumber(IManagerItem* partition) override;
    bool PickDriveLetter(IManagerItem* partition, char* letter) override;
    bool SetVolumeLetter(IManagerItem* partition, char letter) override;

private:
    // The item as one of this model's partitions with a volume, or null.
    CPartitionItem* Own(IManagerItem* item);
    // Letters of the model's items other than `except`, as a bit set.
    uint32_t ModelLetters(const CPartitionItem* except);

    CDeviceModel* m_model;
};

using CVolumeObject = CModelObject<CVolumeManager>;

// Volume numbers for the "Device" module: (disk number + 1) * 1000 + partition number.
inline int MakeVolumeNumber(int diskNumber, unsigned partitionNumber) {
    return (diskNumber + 1) * 1000 + int(partitionNumber);
}

}  // namespace dm
