// The drive-layout records a conversion writes (GPT and MBR), the new boot code of a
// system disk turned into MBR, and the checks made on the sectors before they are written.
#include <cstring>
#include <vector>

#include "BootSectorCopies.h"
#include "CommonMbrGptConvert.h"
#include "CommonMbrGptConvertBootImages.h"
#include "CommonMbrGptConvertInternal.h"
#include "CommonMbrGptConvertPlan.h"

using namespace convert_detail;

namespace {

const char16_t kPartitionName[] = u"Test Partition";

// A Linux file system (ext, or what its old table typed as Linux) keeps a Linux type: typed as
// basic data, Windows would offer to format it.
bool IsLinuxPartition(const ConvertPartitionRecord& r) {
    return r.fileSystem == devmodel::kFsExt2 || r.fileSystem == devmodel::kFsExt3 ||
           r.fileSystem == devmodel::kFsExt4 || r.oldTypeByte == 0x83 || r.oldTypeByte == 0x93;
}
bool IsLinuxSwap(const ConvertPartitionRecord& r) { return r.oldTypeByte == 0x82 || r.oldTypeByte == 0x92; }
// A recovery partition stays one: typed as basic data, Windows would give it a drive letter and
// no longer find its recovery environment there.
bool IsRecoveryPartition(const ConvertPartitionRecord& r) { return r.oldTypeByte == PARTITION_MSFT_RECOVERY; }

bool CoversPartition(int64_t recordStart, int64_t recordLength, int64_t targetStart, int64_t targetLength) {
    if (recordStart < targetStart || recordStart >= targetStart + targetLength) return false;
    if (targetLength < recordLength || recordLength == 0) return false;
    return static_cast<double>(targetLength) / static_cast<double>(recordLength) < 1.5;
}

}  // namespace

bool CMbrGptConverter::IsSystemPartitionMatch(const ConvertPartitionRecord& record, bool which) {
    IManagerItem* previous = nullptr;
    IManagerItem* target = nullptr;
    bool seenWindows = false;
    ForEachPartitionItem(m_disk, [&](IManagerItem* item) {
        auto* boot = Facet<IPartitionBootInfo>(item);
        if (boot && boot->IsBoot()) {
            target = which ? item : previous;
            seenWindows = true;
            return false;
        }
        previous = item;
        return true;
    });
    if (!seenWindows || !target) return false;
    auto* entry = Facet<IPartitionEntry>(target);
    if (!entry) return false;
    const int64_t start = entry->GetStartSector() * m_bytesPerSector;
    const int64_t length = entry->GetSectorCount() * m_bytesPerSector;
    return CoversPartition(record.start, record.length, start, length);
}

int CMbrGptConverter::BuildGptLayout(const GPT_GUID& diskId, const ConvertRecordList& records,
                                     DRIVE_LAYOUT_INFORMATION_EX* layout, bool windowsFlag) {
    const int64_t firstUsable = MbrGptPlan::GptFirstUsable(m_bytesPerSector);
    const int64_t usableLength = static_cast<int64_t>(m_diskSize) - 68LL * m_bytesPerSector;
    layout->PartitionStyle = PARTITION_STYLE_GPT;
    layout->PartitionCount = 0;
    layout->Gpt.DiskId = diskId;
    layout->Gpt.StartingUsableOffset.QuadPart = firstUsable;
    layout->Gpt.UsableLength.QuadPart = usableLength;
    layout->Gpt.MaxPartitionCount = 128;

    GPT_GUID dataType{}, espType{}, linuxType{}, swapType{}, recoveryType{};
    GPT_SetPartitionTypeGUIDFromType(&dataType, GPT_PARTITION_BASIC_DATA);
    GPT_SetPartitionTypeGUIDFromType(&espType, GPT_PARTITION_EFI_SYSTEM);
    GPT_SetPartitionTypeGUIDFromType(&linuxType, GPT_PARTITION_LINUX_DATA);
    GPT_SetPartitionTypeGUIDFromType(&swapType, GPT_PARTITION_LINUX_SWAP);
    GPT_SetPartitionTypeGUIDFromType(&recoveryType, GPT_PARTITION_MS_RECOVERY);
    bool espPlaced = false, windowsPlaced = false;
    for (const ConvertPartitionRecord& r : records) {
        if (!r.IsPartition()) continue;
        PARTITION_INFORMATION_EX& e = layout->PartitionEntry[layout->PartitionCount];
        std::memset(&e, 0, sizeof e);
        e.PartitionStyle = PARTITION_STYLE_GPT;
        e.StartingOffset.QuadPart = r.start;
        int64_t length = r.length;
        if (r.start + length > firstUsable + usableLength)
            length = firstUsable + usableLength - r.start;  // checked: the file system ends before
        e.PartitionLength.QuadPart = length;
        e.PartitionNumber = layout->PartitionCount + 1;
        e.RewritePartition = 1;
        e.Gpt.PartitionType = IsRecoveryPartition(r) ? recoveryType
                              : IsLinuxSwap(r)       ? swapType
                              : IsLinuxPartition(r)  ? linuxType
                                                     : dataType;
        // With saved identities, the planned partition (without a plan: the one before Windows)
        // becomes the EFI system partition and the Windows partition takes the identity the boot
        // store names, wherever either lies. Without them (windowsFlag: a Windows partition of a
        // non-system disk) every partition, Windows included, gets a fresh identity.
        (void)windowsFlag;
        bool fresh = true;
        if (m_identitiesSaved) {
            if (!espPlaced &&
                (m_esp.kind != EspPlan::kNone ? r.start == m_esp.start : IsSystemPartitionMatch(r, false))) {
                e.Gpt.PartitionType = espType;
                e.Gpt.PartitionId = m_savedEspId;
                fresh = false;
                espPlaced = true;
            } else if (!windowsPlaced && IsSystemPartitionMatch(r, true)) {
                e.Gpt.PartitionId = m_savedWindowsId;
                fresh = false;
                windowsPlaced = true;
            }
        }
        if (fresh) GPT_GenerateGUID(&e.Gpt.PartitionId);
        if (r.hidden) e.Gpt.Attributes |= GPT_BASIC_DATA_ATTRIBUTE_HIDDEN;
        // Only a partition known to have no letter is marked so: one whose letter is merely not
        // known (an image no Windows has seen) is left for Windows to give one.
        if (!r.driveLetter && r.noLetter) e.Gpt.Attributes |= GPT_BASIC_DATA_ATTRIBUTE_NO_DRIVE_LETTER;
        std::memcpy(e.Gpt.Name, kPartitionName, sizeof kPartitionName);
        ++layout->PartitionCount;
    }
    return 1;
}

void CMbrGptConverter::BuildMbrLayout(const ConvertRecordList& layoutList, uint32_t signature, int64_t activeOffset,
                                      DRIVE_LAYOUT_INFORMATION_EX* layout) {
    layout->PartitionStyle = PARTITION_STYLE_MBR;
    layout->PartitionCount = static_cast<DWORD>(layoutList.size());
    layout->Mbr.Signature = signature;
    layout->Mbr.CheckSum = 0;
    DWORD number = 0;
    int64_t firstContainer = -1;
    for (size_t i = 0; i < layoutList.size(); ++i) {
        const ConvertPartitionRecord& r = layoutList[i];
        PARTITION_INFORMATION_EX& e = layout->PartitionEntry[i];
        std::memset(&e, 0, sizeof e);
        e.RewritePartition = 1;
        if (r.IsFree()) continue;
        e.PartitionStyle = PARTITION_STYLE_MBR;
        e.StartingOffset.QuadPart = r.start;
        e.PartitionLength.QuadPart = r.length;
        e.Mbr.BootIndicator = r.start == activeOffset ? 1 : 0;
        e.Mbr.RecognizedPartition = 1;
        if (r.placement == ConvertPartitionRecord::kExtended) {
            e.Mbr.PartitionType = PARTITION_XINT13_EXTENDED;
            e.PartitionNumber = 0;
            if (firstContainer < 0) {
                firstContainer = r.start;
                e.Mbr.HiddenSectors = static_cast<DWORD>(r.start / 512);
            } else {
                e.Mbr.HiddenSectors = static_cast<DWORD>((r.start - firstContainer) / 512);
            }
        } else {
            e.Mbr.PartitionType = MbrGptPlan::MbrTypeForRecord(r);
            e.PartitionNumber = ++number;
            e.Mbr.HiddenSectors = r.hiddenSectors;
        }
    }
}

uint32_t CMbrGptConverter::WriteSystemBootCode(IStorageDevice* storage, uint64_t windowsStart, uint64_t windowsBytes) {
    if (!storage || m_bytesPerSector <= 0 || kNtfsBootRecordBytes % static_cast<size_t>(m_bytesPerSector) != 0)
        return CONVERT_ERR_READ_BOOT_SECTORS;
    std::vector<uint8_t> buffer(16 * static_cast<size_t>(m_bytesPerSector), 0);
    if (storage->ReadSectors(buffer.data(), 0, 1) != 1) return CONVERT_ERR_READ_BOOT_SECTORS;
    std::memcpy(buffer.data(), kMbrBootProgram, kMbrBootCodeBytes);
    buffer[510] = 0x55;
    buffer[511] = 0xAA;
    if (storage->WriteSectors(buffer.data(), 0, 1) != 1) return CONVERT_ERR_CREATE_DISK;

    const unsigned count = static_cast<unsigned>(kNtfsBootRecordBytes / static_cast<size_t>(m_bytesPerSector));
    if (buffer.size() < kNtfsBootRecordBytes) buffer.resize(kNtfsBootRecordBytes);
    if (storage->ReadSectors(buffer.data(), static_cast<int64_t>(windowsStart), count) != count)
        return CONVERT_ERR_READ_BOOT_SECTORS;
    const std::vector<uint8_t> before(buffer.begin(), buffer.begin() + m_bytesPerSector);
    std::memcpy(buffer.data(), kNtfsBootRecord, 3);
    for (int i = 0; i < 4; ++i) buffer[28 + i] = static_cast<uint8_t>(windowsStart >> (8 * i));
    std::memcpy(buffer.data() + 80, kNtfsBootRecord + 80, kNtfsBootRecordBytes - 80);
    if (storage->WriteSectors(buffer.data(), static_cast<int64_t>(windowsStart), count) != count)
        return CONVERT_ERR_CREATE_DISK;
    // Every copy of the boot sector (after the volume, in the partition's last sector) gets the
    // same code: the checkers compare them, and a volume whose copy differs is refused by the
    // next resize.
    std::vector<uint8_t> copy(static_cast<size_t>(m_bytesPerSector), 0);
    for (uint64_t offset : bootsector::CopyOffsets(before.data(), windowsBytes)) {
        if (offset % uint64_t(m_bytesPerSector) != 0) continue;
        const int64_t at = static_cast<int64_t>(windowsStart + offset / uint64_t(m_bytesPerSector));
        if (storage->ReadSectors(copy.data(), at, 1) != 1 || !bootsector::IsCopyOf(copy.data(), before.data()))
            continue;
        if (storage->WriteSectors(buffer.data(), at, 1) != 1) return CONVERT_ERR_CREATE_DISK;
    }
    return CONVERT_OK;
}

uint32_t CMbrGptConverter::CheckWindowsBootSector(IManagerItem* disk, uint64_t windowsStart,
                                                  const ConvertRecordList& layoutList) {
    // The new boot record replaces bytes 80-8191 of the Windows partition: only a plain NTFS
    // volume has boot code there. An encrypted or other volume keeps its own metadata in
    // those bytes, so the run stops before anything is written.
    const ConvertPartitionRecord* windows = nullptr;
    for (const ConvertPartitionRecord& r : layoutList) {
        if (r.IsPartition() && r.placement != ConvertPartitionRecord::kExtended &&
            r.start == static_cast<int64_t>(windowsStart) * m_bytesPerSector)
            windows = &r;
    }
    // It must also be a primary partition: the MBR program starts only primaries.
    if (!windows) {
        m_refusal = "the Windows partition is not among the partitions the MBR table would hold";
        return CONVERT_ERR_PARTITIONS;
    }
    if (windows->placement != ConvertPartitionRecord::kPrimary) {
        m_refusal = MbrGptPlan::DescribeRecord(*windows) +
                    " holds Windows and would become a logical partition, which the MBR boot code cannot start";
        return CONVERT_ERR_PARTITIONS;
    }
    if (windows->fileSystem != 4) {
        m_refusal = MbrGptPlan::DescribeRecord(*windows) +
                    " holds Windows but is not a plain NTFS volume whose boot code could be replaced";
        return CONVERT_ERR_PARTITIONS;
    }
    IStorageDevice* storage = StorageOf(disk);
    if (!storage || m_bytesPerSector <= 0 || kNtfsBootRecordBytes % static_cast<size_t>(m_bytesPerSector) != 0)
        return CONVERT_ERR_READ_BOOT_SECTORS;
    std::vector<uint8_t> buffer(kNtfsBootRecordBytes, 0);
    const unsigned count = static_cast<unsigned>(kNtfsBootRecordBytes / static_cast<size_t>(m_bytesPerSector));
    if (storage->ReadSectors(buffer.data(), 0, 1) != 1 ||
        storage->ReadSectors(buffer.data(), static_cast<int64_t>(windowsStart), count) != count) {
        m_refusal = "the sectors that would receive the new boot code cannot be read";
        return CONVERT_ERR_READ_BOOT_SECTORS;
    }
    if (std::memcmp(buffer.data() + 3, "NTFS    ", 8) != 0) {
        m_refusal = MbrGptPlan::DescribeRecord(*windows) +
                    " holds Windows but its boot sector is not an NTFS boot sector (an encrypted volume?)";
        return CONVERT_ERR_PARTITIONS;
    }
    return CONVERT_OK;
}

uint32_t CMbrGptConverter::WriteDriveLayout(IManagerItem* disk, const void* buffer, int line) {
    auto* writer = Facet<IDiskDriveLayoutReadWriter>(disk);
    if (!writer) {
        LogConvertError("file: %s, line: %d, error = 0x%llx, lasterror = 0x%x \n", __FILE__, line,
                        CONVERT_ERR_PARTITIONS, GetLastError());
        return CONVERT_ERR_PARTITIONS;
    }
    if (!writer->WriteDriveLayout(buffer, 0x100000)) {
        const DWORD error = GetLastError();
        LogConvertError("file: %s, line: %d, error = 0x%llx, lasterror = 0x%x \n", __FILE__, line,
                        CONVERT_ERR_WRITE_LAYOUT, error);
        if (m_refusal.empty()) m_refusal = DescribeIoError(error);
        return CONVERT_ERR_WRITE_LAYOUT;
    }
    return CONVERT_OK;
}

void CMbrGptConverter::ClearStaleBackupGpt(IManagerItem* disk, const ConvertRecordList& layoutList) {
    // Leaving GPT, the backup header and array at the end of the disk would make tools see a
    // stale GPT. They lie after the last partition; nothing of a partition is cleared. The
    // new MBR is on the disk already (the table writer may have cleared the header): the
    // array goes in any case when the disk held a GPT.
    IStorageDevice* storage = StorageOf(disk);
    if (!storage || m_bytesPerSector <= 0) return;
    const int64_t totalSectors = static_cast<int64_t>(m_diskSize) / m_bytesPerSector;
    int64_t firstFree = 1;
    for (const ConvertPartitionRecord& r : layoutList) {
        if (r.IsPartition())
            firstFree = std::max<int64_t>(firstFree, (r.End() + m_bytesPerSector - 1) / m_bytesPerSector);
    }
    const int64_t from = std::max<int64_t>(firstFree, totalSectors - 33);
    if (from >= totalSectors) return;
    if (m_targetStyle != 0) return;
    std::vector<uint8_t> zeros(static_cast<size_t>(totalSectors - from) * static_cast<size_t>(m_bytesPerSector), 0);
    storage->WriteSectors(zeros.data(), from, static_cast<unsigned>(totalSectors - from));
}
