// CVerifyPartitionSize: the smallest and largest size in bytes a partition's file system may
// take, by file-system code, sector size, used space, cluster size, geometry and disk style,
// and the clamping of a requested size into that range.
#pragma once

#include <cstdint>
#include <map>

#include "DwServicesExport.h"
#include "PartInfo.h"

struct IManagerItem;

class DWSERVICES_EXPORT CVerifyPartitionSize {
public:
    CVerifyPartitionSize(const PartInfo& info, bool newPartition);
    // The partition's entry in its disk's snapshot; a reset snapshot when the item is null
    // or not found.
    CVerifyPartitionSize(IManagerItem* partition, bool newPartition);
    virtual ~CVerifyPartitionSize();

    void SetPartInfo(const PartInfo* info);
    void SetPlannedSizes(const std::map<int64_t, int64_t>& planned);
    void SetSkipMbrLimit(bool skip);
    void SetApplyMbrLimit(bool apply);

    // Fills min and max for the code, then applies the common rules; true when max > min.
    bool GetSizeRange(int64_t& minBytes, int64_t& maxBytes, int fileSystemCode);
    bool GetOwnSizeRange(int64_t& minBytes, int64_t& maxBytes);
    // Moves the value into the range of the code (0: the snapshot's); true when it changed.
    bool ClampSize(int64_t& bytes, int fileSystemCode = 0);
    int64_t GetShrinkableSize();
    void GetSmallFatRange(int64_t& minBytes, int64_t& maxBytes);
    void GetAnyFatRange(int64_t& minBytes, int64_t& maxBytes);

    void GetFat12Range(IManagerItem* partition, int64_t& minBytes, int64_t& maxBytes);
    void GetFat16Range(IManagerItem* partition, int64_t& minBytes, int64_t& maxBytes);
    void GetFat32Range(IManagerItem* partition, int64_t& minBytes, int64_t& maxBytes);
    void GetNtfsRange(IManagerItem* partition, int64_t& minBytes, int64_t& maxBytes);
    void GetExtRange(IManagerItem* partition, int64_t& minBytes, int64_t& maxBytes);
    void GetRefsRange(IManagerItem* partition, int64_t& minBytes, int64_t& maxBytes);
    void GetExt4Range(IManagerItem* partition, int64_t& minBytes, int64_t& maxBytes);
    void GetBitLockerRange(IManagerItem* partition, int64_t& minBytes, int64_t& maxBytes, int fileSystemCode);

private:
    void Init(bool newPartition);
    void ApplyCodeRule(int64_t& minBytes, int64_t& maxBytes, int code);

    std::map<int64_t, int64_t> m_planned;
    PartInfo m_info;
    int16_t m_sectorSize = 512;
    bool m_mbr = false;
    bool m_newPartition = false;
    bool m_skipMbrLimit = false;
    bool m_applyMbrLimit = false;
    int32_t m_factor = 1;
};

// True when a stretch of unallocated space offers at least 8 MiB beyond the disk's first MiB.
DWSERVICES_EXPORT bool IsUsableUnallocatedSpace(const PartInfo& info);
