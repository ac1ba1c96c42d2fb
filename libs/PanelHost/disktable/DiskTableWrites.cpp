/*
 * Writes a disk's table through the model's chain writer and clears the letters of volumes that
 * are gone. LetteredVolumesOf has to run on a model that still holds the partitions;
 * ReleaseLetters later works from that list alone.
 */
#include "DiskTableWrites.h"

#include "DiskContents.h"
#include "DiskWriter.h"
#include "ItemFacts.h"
#include "LogWriter.h"
#include "platform/DiskTable.h"

namespace panelhost {

int WriteDiskTable(IManagerItem* disk) {
    auto* writer = Facet<IPartitionTableChainWriter>(DiskOf(disk));
    // Clears an error left by an earlier call, which could otherwise be taken for a changed disk
    // when the writer is missing or sets no error.
    SetLastError(0);
    if (writer && writer->WritePartitionTableChain()) return 0;
    return GetLastError() == ERROR_MEDIA_CHANGED ? kFailDiskChanged : kFailTableWrite;
}

std::vector<VolumePlace> LetteredVolumesOf(IManagerItem* disk) {
    std::vector<VolumePlace> out;
    const unsigned sectorSize = SectorSizeOf(disk);
    for (IManagerItem* part : AllocatedEntriesOf(DiskOf(disk))) {
        const char letter = DriveLetterOf(part);
        if (!letter) continue;
        VolumePlace place;
        place.diskNumber = DiskNumberOf(part);
        // Widened before multiplying: sector 2048 of 512 bytes gives offset 1048576.
        place.offset = uint64_t(Facet<IPartitionEntry>(part)->GetStartSector()) * sectorSize;
        place.letter = letter;
        if (auto* extend = Facet<IFileSystemPartitionExtendInfo>(part)) extend->GetVolumeGuid(&place.guid);
        out.push_back(place);
    }
    return out;
}

void ReleaseLetters(const std::vector<VolumePlace>& volumes) {
    platform::ReloadDiskTable();
    for (const VolumePlace& place : volumes) {
        platform::VolumeRecord volume;
        volume.diskNumber = place.diskNumber;
        volume.offset = place.offset;
        volume.guid = place.guid;
        // Letter 0 takes the letter away. A failure is logged and the remaining volumes are still
        // handled.
        if (!platform::SetVolumeLetter(volume, 0))
            CLogWriter::Log("PanelHost: the letter %c: of disk %d could not be released", place.letter,
                            place.diskNumber);
    }
}

}  // namespace panelhost
