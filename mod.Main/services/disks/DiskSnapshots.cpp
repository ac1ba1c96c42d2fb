// The hub's questions over partition snapshots: the debug dump, the nearly-full test and
// the space an MBR disk offers below 2 TiB.
#include <QDebug>

#include "CDiskPartInfo.h"
#include "CUIPublic.h"
#include "HubFunctions.h"
#include "PartInfo.h"
#include "PartitionSnapshot.h"

namespace {
// 2^41 bytes, which is 2^32 sectors of 512 bytes: the reach of the 32-bit sector fields in an MBR.
constexpr int64_t k2TiB = 0x20000000000LL;
}

QString CUIPublic::DumpPartInfo(const PartInfo& info) {
    // Each arg() fills the lowest marker still open, so the calls must stay in the order of the
    // numbers. The item pointer is printed in hexadecimal.
    return QString("%1 %2 FileSystem: %3 StartSecs: %4 (%5) EndSecs: %6 Size: %7 pItem: %8")
        .arg(QString())
        .arg(DriveLetterText(info))
        .arg(FileSystemTypeName(static_cast<uint8_t>(info.fileSystem), true))
        .arg(info.tablePosition)
        .arg(info.startSector)
        .arg(info.lastSector)
        .arg(info.size)
        .arg(QString::number(reinterpret_cast<quintptr>(info.item), 16));
}

void CUIPublic::DumpDiskPartInfo(const QString& title, const QVector<PartInfo>& partitions, bool all) {
    qDebug().noquote() << title;
    // Without `all`, entries of type 0, the unallocated ones, are left out.
    for (const PartInfo& info : partitions)
        if (all || info.partitionType != 0) qDebug().noquote() << DumpPartInfo(info);
}

bool CUIPublic::IsNearlyFull(const PartInfo& info) {
    if (info.size <= 0) return false;
    // Strictly above 90 percent: 90 of 100 compares equal to 0.9 and is not nearly full, 91 of 100
    // is.
    return CompareDoubles(static_cast<double>(info.used) / static_cast<double>(info.size), 0.9) > 0;
}

// With `aroundItem`, measures the item together with the free entries directly beside it;
// otherwise adds up the room on the whole disk. False, for a GPT disk, a disk under 2 TiB or an
// item not found, leaves `bytes` unset. `planned` maps a partition's start sector to the byte
// length it is to have and is used only in the whole-disk mode.
bool CUIPublic::GetSpaceBelow2TiB(IManagerItem* item, int64_t& bytes, bool aroundItem,
                                  const std::map<int64_t, int64_t>& planned) {
    CDiskPartInfo disk;
    GetDiskPartInfo(disk, item, true);
    if (disk.gpt || GetDiskSizeBytes(disk.item) < k2TiB) return false;
    const QVector<PartInfo>& entries = disk.partitions;
    if (aroundItem) {
        int at = -1;
        for (int i = 0; i < entries.size(); ++i)
            if (entries[i].item == item) at = i;
        if (at < 0) return false;
        const int64_t s = entries[at].sectorSize;
        int64_t from = s * entries[at].tablePosition, to = s * entries[at].lastSector;
        // A neighbour of type 0 is free space, so the range is stretched over it; an allocated
        // neighbour leaves the item's own edge.
        if (at > 0 && entries[at - 1].partitionType == 0) from = s * entries[at - 1].tablePosition;
        if (at + 1 < entries.size() && entries[at + 1].partitionType == 0) to = s * entries[at + 1].lastSector;
        bytes = std::min(to, k2TiB) - from;
        return true;
    }
    bytes = 0;
    // The walk ends at the first entry reaching the limit, so it relies on entries being ordered
    // by position.
    for (const PartInfo& e : entries) {
        const int64_t s = e.sectorSize;
        const int64_t r = s * e.tablePosition;
        // A partition other than the item adds nothing unless `planned` gives it a new length.
        if (e.partitionType != 0 && e.item != item) {
            auto it = planned.find(e.startSector);
            if (it != planned.end()) {
                if (r + it->second >= k2TiB) {
                    bytes += k2TiB - r;
                    break;
                }
                bytes += it->second;
                if (s * e.lastSector >= k2TiB) break;
            } else if (r + e.size >= k2TiB) {
                break;
            }
            continue;
        }
        // Free space, or the item itself, crossing the limit counts only up to it: 1 TiB starting
        // at 1.5 TiB adds 0.5 TiB.
        if (r + e.size >= k2TiB) {
            bytes += k2TiB - r;
            break;
        }
        bytes += e.size;
        if (s * e.lastSector >= k2TiB) break;
    }
    return true;
}
