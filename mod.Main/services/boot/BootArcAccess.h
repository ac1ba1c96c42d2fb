// CArcAccess: the accessor the boot library (BootFixer) uses to find boot.ini and to look
// up disks and partitions of one device model. Short-lived: made, given a model, handed to
// one library call and destroyed. Also the shared parser of physical-drive names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <ArcAccess.h>

#include "DwServicesExport.h"

struct IManager;
struct IManagerItem;
struct IPartitionEntry;

class DWSERVICES_EXPORT CArcAccess : public IArcAccess {
public:
    CArcAccess();
    ~CArcAccess();
    CArcAccess(const CArcAccess&) = delete;
    CArcAccess& operator=(const CArcAccess&) = delete;

    // The model every lookup uses (borrowed).
    void SetDeviceManager(IManager* model);

    const char* GetBootIniPath() override;
    const std::vector<int64_t>* GetPartitionOffsets(uint32_t diskNumber) override;
    void SetPartitionFlag(uint32_t diskNumber, int64_t startSector, uint32_t flag) override;
    uint32_t GetPartitionFlag(uint32_t diskNumber, int64_t startSector) override;

    IManagerItem* FindDiskByNumber(unsigned number);
    const char* GetPartitionVolumePath();

private:
    IManagerItem* FindFlagPartition(uint32_t diskNumber, int64_t startSector);

    IManager* m_model = nullptr;
    char m_path[128];
    std::vector<int64_t> m_offsets;
};

// "\\?\GLOBALROOT\Device\Harddisk<d>\Partition<p>" of a partition, from its disk's layout.
DWSERVICES_EXPORT bool GetGlobalRootPartitionPath(IManagerItem* partition, char buffer[128]);
// The layout's partition number of the entry that starts where the partition starts; -1 when none.
DWSERVICES_EXPORT int FindLayoutPartitionNumber(IPartitionEntry* partition, const void* layout,
                                                unsigned bytesPerSector);
// The number of "\\.\PHYSICALDRIVE<n>": the decimal digits after the 17-character prefix
// (0 without digits); -1 for a name that does not start with the prefix.
DWSERVICES_EXPORT int GetPhysicalDriveNumber(const std::string& deviceName);
