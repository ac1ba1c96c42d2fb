/*
 * Replaces the boot code of sector 0 by reading the sector, laying the program over its front and
 * writing it back whole. The bytes behind the program therefore return exactly as they were read.
 */
#include "CRebuildMbrPendingOperation.h"

#include <cstring>
#include <vector>

#include "CommonMbrGptConvertBootImages.h"
#include "DiskWriter.h"
#include "ItemFacts.h"
#include "LogWriter.h"
#include "platform/WinTypes.h"

namespace panelhost {

namespace {
constexpr size_t kTableOffset = 446;
constexpr uint8_t kProtectiveType = 0xEE;
}  // namespace

CRebuildMbrPendingOperation::CRebuildMbrPendingOperation(IManager* source, IManager* target, IManagerItem* disk,
                                                         IManagerItem* same)
    : CPanelPendingOperation(kOpCodeRebuildMbr, source, target, disk, same) {
    SetText("Rebuild MBR", "Rebuild the MBR of disk " + std::to_string(DiskNumberOf(disk)));
}

int CRebuildMbrPendingOperation::Execute(MomProgressCallback, void*) {
    auto* device = Facet<IStorageDevice>(DiskOf(m_affectedItem));
    const unsigned size = device ? device->GetSectorSize() : 0;
    // A missing device leaves the size at 0 and fails here too. Smaller sectors would not reach
    // the boot mark at bytes 510 and 511.
    if (size < 512) return kFailDiskRead;
    std::vector<uint8_t> sector(size);
    if (device->ReadSectors(sector.data(), 0, 1) != 1) return kFailDiskRead;
    bool protective = false;
    // The type byte is the fifth of each 16-byte entry: offsets 450, 466, 482 and 498.
    for (int i = 0; i < 4; ++i) protective = protective || sector[kTableOffset + 16 * i + 4] == kProtectiveType;
    if (sector[510] != 0x55 || sector[511] != 0xAA || protective) {
        CLogWriter::Log("PanelHost: sector 0 of disk %d holds no MBR; its boot code is not rebuilt",
                        DiskNumberOf(m_affectedItem));
        return kFailDiskChanged;
    }
    if (std::memcmp(sector.data(), kMbrBootProgram, kMbrBootCodeBytes) == 0) return 0;
    std::memcpy(sector.data(), kMbrBootProgram, kMbrBootCodeBytes);
    // The error code is read directly after the failed write, before another call can replace it.
    if (device->WriteSectors(sector.data(), 0, 1) != 1)
        return GetLastError() == ERROR_MEDIA_CHANGED ? kFailDiskChanged : kFailDiskWrite;
    return 0;
}

}  // namespace panelhost
