// CVerifyPartitionSize: per-file-system size ranges, the MBR limit and the common rules.
#include "SizeRules.h"

#include <algorithm>

#include "CDiskPartInfo.h"
#include "CUIPublic.h"
#include "DiskItemWalk.h"
#include "PartitionSnapshot.h"

using namespace hubdisks;

namespace {

constexpr int64_t MiB = 0x100000;
constexpr int64_t k2TiB = 0x20000000000LL;
constexpr int64_t k64TiB = 0x400000000000LL;

// The result is multiplied by the sector size, so it works as a sector count: 8386928 * 512 is
// 4294107136 bytes, just under 4 GiB, and the 4096 case ends just under 16 GiB.
int64_t Fat16Clusters(int64_t s) {
    if (s == 4096) return 4193464;
    return 8386928;
}

}  // namespace

CVerifyPartitionSize::CVerifyPartitionSize(const PartInfo& info, bool newPartition) : m_info(info) {
    Init(newPartition);
}

// The entry is matched by item pointer within the snapshot of the whole disk. Init must come last,
// as it derives its fields from whatever m_info then holds.
CVerifyPartitionSize::CVerifyPartitionSize(IManagerItem* partition, bool newPartition) {
    m_info.Reset();
    if (partition) {
        CDiskPartInfo disk;
        GetDiskPartInfo(disk, partition, true);
        for (const PartInfo& entry : disk.partitions)
            if (entry.item == partition) {
                m_info = entry;
                break;
            }
    }
    Init(newPartition);
}

CVerifyPartitionSize::~CVerifyPartitionSize() = default;

// Must run after every change of m_info, or the cached sector size, factor and MBR state describe
// the previous partition.
void CVerifyPartitionSize::Init(bool newPartition) {
    m_newPartition = newPartition;
    m_sectorSize = static_cast<int16_t>(m_info.sectorSize);
    if (m_sectorSize <= 0) m_sectorSize = 1;
    // The factor scales the minimum sizes: 512 gives 1 and 4096 gives 8. A sector size replaced by
    // 1 gives 0, so minimums built on the factor vanish.
    m_factor = m_sectorSize / 512;
    m_mbr = m_info.item && CUIPublic::IsMbrDisk(m_info.item);
}

// Null is ignored. The planned sizes and both MBR switches carry over to the new snapshot.
void CVerifyPartitionSize::SetPartInfo(const PartInfo* info) {
    if (!info) return;
    m_info = *info;
    Init(m_newPartition);
}

void CVerifyPartitionSize::SetPlannedSizes(const std::map<int64_t, int64_t>& planned) { m_planned = planned; }
void CVerifyPartitionSize::SetSkipMbrLimit(bool skip) { m_skipMbrLimit = skip; }
void CVerifyPartitionSize::SetApplyMbrLimit(bool apply) { m_applyMbrLimit = apply; }

// The incoming minimum is read as a lower bound, so callers must initialise it. With 512-byte
// sectors the range is 8 MiB to 512 * 32256 = 16515072 bytes.
void CVerifyPartitionSize::GetFat12Range(IManagerItem*, int64_t& minBytes, int64_t& maxBytes) {
    minBytes = std::max<int64_t>(minBytes, m_factor * 8 * MiB);
    maxBytes = int64_t(m_sectorSize) * 0x7E00;
}

// With 4096-byte sectors the minimum is 8 * 16 = 128 MiB. A dynamic volume stops at 4095 MiB
// whatever its sector size.
void CVerifyPartitionSize::GetFat16Range(IManagerItem*, int64_t& minBytes, int64_t& maxBytes) {
    minBytes = std::max<int64_t>(minBytes, m_factor * 16 * MiB);
    maxBytes = m_info.dynamic ? 0xFFF00000LL : int64_t(m_sectorSize) * Fat16Clusters(m_sectorSize);
}

// For a dynamic volume the minimum is 36 MiB times the factor and replaces the incoming one;
// otherwise it is at least 34 MiB times the factor. The 32 GiB maximum holds only for a new
// dynamic volume.
void CVerifyPartitionSize::GetFat32Range(IManagerItem*, int64_t& minBytes, int64_t& maxBytes) {
    minBytes = m_info.dynamic ? m_factor * 0x2400000LL : std::max<int64_t>(minBytes, m_factor * 0x2200000LL);
    maxBytes = (m_info.dynamic && m_newPartition) ? 0x800000000LL : int64_t(m_sectorSize) * 0xFFFFFF7FLL;
}

void CVerifyPartitionSize::GetNtfsRange(IManagerItem* partition, int64_t& minBytes, int64_t& maxBytes) {
    minBytes = m_factor * 8 * MiB;
    maxBytes = k64TiB;
    int64_t ntfsMax = 0;
    // The cluster-based limit replaces 64 TiB in either direction, but only when it is positive,
    // since GetNtfsMaxSize can succeed with 0.
    if (partition && CUIPublic::GetNtfsMaxSize(partition, ntfsMax) && ntfsMax > 0) maxBytes = ntfsMax;
}

// Each KiB of cluster size allows 4 TiB, cut to one byte below the limit for 4096-byte blocks. Off
// GPT that limit is 2 TiB, so every cluster size ends at 2 TiB less one byte there.
void CVerifyPartitionSize::GetExtRange(IManagerItem* partition, int64_t& minBytes, int64_t& maxBytes) {
    minBytes = m_factor * 8 * MiB;
    if (IFileSystemPartitionExtendInfo* ext = As<IFileSystemPartitionExtendInfo>(partition))
        minBytes = std::max<int64_t>(minBytes, ext->GetUsedSectors() * m_sectorSize);
    int64_t cluster = int64_t(m_sectorSize) * m_info.sectorsPerCluster;
    if (cluster == 0) cluster = 4096;
    const int64_t k = std::max<int64_t>(cluster / 1024, 1);
    maxBytes = k * 0x40000000000LL;
    int64_t limit = 0;
    CUIPublic::GetExtSizeLimit(4096, limit, !m_info.gpt);
    if (maxBytes > limit) maxBytes = limit - 1;
}

void CVerifyPartitionSize::GetRefsRange(IManagerItem* partition, int64_t& minBytes, int64_t& maxBytes) {
    // 640 MiB for a new dynamic volume, 512 MiB otherwise. For an existing partition the current
    // size then takes its place.
    minBytes = (m_info.dynamic && m_newPartition) ? 0x28000000LL : 0x20000000LL;
    if (!m_newPartition)
        if (IPartitionEntry* entry = As<IPartitionEntry>(partition))
            minBytes = entry->GetSectorCount() * m_sectorSize;  // an existing ReFS volume cannot shrink
    maxBytes = k64TiB;
}

void CVerifyPartitionSize::GetExt4Range(IManagerItem* partition, int64_t& minBytes, int64_t& maxBytes) {
    IFileSystemPartitionExtendInfo* ext = As<IFileSystemPartitionExtendInfo>(partition);
    const int64_t used = ext ? ext->GetUsedSectors() : 0;
    const int64_t maximum = ext ? ext->GetMaximumSize() : 0;
    // Both figures must be known for this path. The minimum is the used space plus 200 MiB, held
    // at the maximum so that the range never turns over; otherwise the generic limits below apply.
    if (ext && used != 0 && maximum != 0) {
        maxBytes = maximum;
        minBytes = std::min<int64_t>(used * m_sectorSize + 0xC800000LL, maxBytes);
        return;
    }
    minBytes = m_factor * 0x5000000LL;
    unsigned block = static_cast<unsigned>(m_sectorSize) * static_cast<unsigned>(m_info.sectorsPerCluster);
    if (block == 0) block = 4096;
    CUIPublic::GetExt4SizeLimit(block, maxBytes, !m_info.gpt);
}

// Takes the range of the file system inside the encrypted volume first. A minimum reported by the
// item then replaces that one, even when it is smaller.
void CVerifyPartitionSize::GetBitLockerRange(IManagerItem* partition, int64_t& minBytes, int64_t& maxBytes, int code) {
    if (!partition) return;
    if (code == 15)
        GetFat32Range(partition, minBytes, maxBytes);
    else if (code == 16 || code == 17)
        GetNtfsRange(partition, minBytes, maxBytes);
    else if (code == 20 || code == 21)
        GetRefsRange(partition, minBytes, maxBytes);
    IFileSystemPartitionExtendInfo* ext = As<IFileSystemPartitionExtendInfo>(partition);
    if (ext && ext->GetMinimumSectors() != 0) minBytes = ext->GetMinimumSectors() * m_sectorSize;
}

// An unlisted code leaves both values as the caller passed them, and GetSizeRange goes on to
// adjust them.
void CVerifyPartitionSize::ApplyCodeRule(int64_t& minBytes, int64_t& maxBytes, int code) {
    IManagerItem* item = m_info.item;
    switch (code) {
    case 1:
        GetFat12Range(item, minBytes, maxBytes);
        break;
    case 2:
        GetFat16Range(item, minBytes, maxBytes);
        break;
    case 3:
        GetFat32Range(item, minBytes, maxBytes);
        break;
    case 4:
        GetNtfsRange(item, minBytes, maxBytes);
        break;
    case 5:
    case 6:
        GetExtRange(item, minBytes, maxBytes);
        break;
    case 13:
        GetRefsRange(item, minBytes, maxBytes);
        break;
    case 15:
    case 16:
    case 17:
    case 20:
    case 21:
        GetBitLockerRange(item, minBytes, maxBytes, code);
        break;
    case 22:
        GetExt4Range(item, minBytes, maxBytes);
        break;
    case 255:
        minBytes = m_factor * 8 * MiB;
        maxBytes = k64TiB;
        break;
    default:
        break;
    }
}

// Both arguments are inputs as well as outputs, because some code rules keep a larger incoming
// minimum. The code rule runs first, then the MBR limit, then the used space and its margin.
bool CVerifyPartitionSize::GetSizeRange(int64_t& minBytes, int64_t& maxBytes, int code) {
    ApplyCodeRule(minBytes, maxBytes, code);

    // The limit is off by default: it takes SetApplyMbrLimit(true), and SetSkipMbrLimit(true)
    // still overrides that.
    if (m_mbr && !m_skipMbrLimit && m_applyMbrLimit) {
        const int64_t b = int64_t(m_sectorSize) * (m_info.startSector - m_info.relativeSectors);
        // The bytes in front count against the 2 TiB: with 1 MiB ahead, the size may reach 2 TiB
        // less 1 MiB. A successful GetSpaceBelow2TiB then replaces this figure.
        if (maxBytes + b > k2TiB) maxBytes = k2TiB - b;
        int64_t below = 0;
        if (CUIPublic::GetSpaceBelow2TiB(m_info.item, below, m_newPartition, m_planned)) maxBytes = below;
    }

    const int64_t used = m_info.used;
    // About five percent of the used space, truncated to whole bytes. The larger of this and one
    // cylinder plus one cluster is kept free: 16065 + 8 sectors of 512 are 8229376 bytes.
    int64_t margin = static_cast<int64_t>(static_cast<double>(used) * (1.05 - 1.0));
    IManagerItem* disk = m_info.item ? m_info.item->GetParent() : nullptr;
    if (IDiskGeometry* geometry = As<IDiskGeometry>(disk)) {
        const int64_t cylinder =
            (int64_t(geometry->GetSectorsPerTrack()) * geometry->GetTracksPerCylinder() + m_info.sectorsPerCluster) *
            m_sectorSize;
        margin = std::max(margin, cylinder);
    }
    minBytes = std::max(minBytes, used + margin);
    // The margin may not demand more than the present size. With 98 MiB used of 100 MiB, the sum
    // of about 105.8 MiB falls back to 100 MiB.
    if (m_info.size > 0 && minBytes > m_info.size) minBytes = m_info.size;
    if (minBytes > maxBytes) minBytes = maxBytes;
    // These two come last so that used space outranks every other limit. If the maximum was below
    // it, both ends become the used size and the method returns false.
    if (maxBytes < used) maxBytes = used;
    if (minBytes < used) minBytes = used;
    return maxBytes > minBytes;
}

bool CVerifyPartitionSize::GetOwnSizeRange(int64_t& minBytes, int64_t& maxBytes) {
    return GetSizeRange(minBytes, maxBytes, m_info.fileSystem);
}

bool CVerifyPartitionSize::ClampSize(int64_t& bytes, int code) {
    if (code == 0) code = m_info.fileSystem;
    // Started at 0 because the range methods read the incoming minimum.
    int64_t minBytes = 0, maxBytes = 0;
    if (m_newPartition && (code == 1 || code == 2))
        GetSmallFatRange(minBytes, maxBytes);
    else
        GetSizeRange(minBytes, maxBytes, code);
    const int64_t before = bytes;
    if (bytes < minBytes) bytes = minBytes;
    if (bytes > maxBytes) bytes = maxBytes;
    return bytes != before;
}

// Joins the FAT12 minimum to the FAT16 maximum, as a size in between can take either type. Other
// file systems leave the outputs untouched, and the common rules of GetSizeRange are not applied.
void CVerifyPartitionSize::GetSmallFatRange(int64_t& minBytes, int64_t& maxBytes) {
    if (m_info.fileSystem != 1 && m_info.fileSystem != 2) return;
    int64_t lo = 0, hi = 0, unusedMin = 0, max16 = 0;
    GetFat12Range(m_info.item, lo, hi);
    GetFat16Range(m_info.item, unusedMin, max16);
    minBytes = lo;
    maxBytes = max16;
}

// Spans from the FAT12 minimum to the FAT32 maximum whatever the snapshot's file system, also
// without the used-space and MBR adjustments.
void CVerifyPartitionSize::GetAnyFatRange(int64_t& minBytes, int64_t& maxBytes) {
    int64_t lo = 0, hi = 0, unusedMin = 0, max32 = 0;
    GetFat12Range(m_info.item, lo, hi);
    GetFat32Range(m_info.item, unusedMin, max32);
    minBytes = lo;
    maxBytes = max32;
}

// The minimum from the own range is raised again where it lies less than a cylinder above the used
// space, and the rest of the size is what can be given up.
int64_t CVerifyPartitionSize::GetShrinkableSize() {
    int64_t minBytes = 0, maxBytes = 0;
    GetOwnSizeRange(minBytes, maxBytes);
    if (m_info.item)
        CUIPublic::EnsureMinimumCylinder(m_info.item->GetParent(), static_cast<unsigned>(m_sectorSize), m_info.used,
                                         static_cast<unsigned>(m_info.sectorsPerCluster), minBytes);
    // A minimum pushed past the size leaves nothing to shrink, never a negative amount.
    return std::max<int64_t>(m_info.size - minBytes, 0);
}

bool IsUsableUnallocatedSpace(const PartInfo& info) {
    const int64_t s = info.sectorSize ? info.sectorSize : 512;
    const int64_t m = 1048576 / s;
    const int64_t start = info.tablePosition, end = info.lastSector;
    // Only a start inside the first MiB loses space. At 512 bytes, sectors 34 to 20000 hold
    // 10223104 bytes, the head takes 2015 * 512 = 1031680, and 9191424 are left for the test.
    const int64_t head = start < m ? (m - start + 1) * s : 0;
    const int64_t length = start < end ? (end - start + 1) * s : info.size;
    return CUIPublic::IsAtLeast8MiB(length - head);
}
