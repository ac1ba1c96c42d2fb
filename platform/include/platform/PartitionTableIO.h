// Our own MBR/EBR/GPT reader and writer on a disk image: reads a whole layout (the backup GPT
// when the primary is corrupt), writes a whole layout (protective MBR, primary and backup GPT
// with zlib CRC32; MBR with its EBR chain), creates and deletes layouts, and converts between
// the layout and the Windows DRIVE_LAYOUT_INFORMATION_EX record. Bad input is answered with a
// Windows error code and a log line; nothing is read or written outside the disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/WinDisk.h"

namespace platform {

// Sector access to one disk: an image file descriptor or memory (tests, the fuzz target).
class DW_PLATFORM_EXPORT SectorDevice {
public:
    virtual ~SectorDevice() = default;
    virtual uint32_t SectorSize() const = 0;
    virtual uint64_t SizeBytes() const = 0;
    uint64_t SectorCount() const { return SizeBytes() / SectorSize(); }
    // Whole sectors inside the disk; false (ERROR_READ_FAULT / ERROR_WRITE_FAULT /
    // ERROR_SECTOR_NOT_FOUND set) otherwise.
    virtual bool Read(uint64_t lba, uint32_t count, void* buffer) const = 0;
    virtual bool Write(uint64_t lba, uint32_t count, const void* buffer) = 0;
    // Makes the writes so far durable (an image: fdatasync); false with ERROR_WRITE_FAULT.
    virtual bool Flush() { return true; }
    // The file behind the device (device and inode numbers), under which this process keeps
    // the table it last wrote there; false for a disk held in memory.
    virtual bool FileIdentity(uint64_t* /*device*/, uint64_t* /*inode*/) const { return false; }
};

// An open image file (pread/pwrite; never grows the file).
class DW_PLATFORM_EXPORT FileSectorDevice : public SectorDevice {
public:
    FileSectorDevice(int fd, uint32_t sectorSize, uint64_t sizeBytes);
    uint32_t SectorSize() const override { return m_sectorSize; }
    uint64_t SizeBytes() const override { return m_size; }
    bool Read(uint64_t lba, uint32_t count, void* buffer) const override;
    bool Write(uint64_t lba, uint32_t count, const void* buffer) override;
    bool Flush() override;
    bool FileIdentity(uint64_t* device, uint64_t* inode) const override;

private:
    int m_fd;
    uint32_t m_sectorSize;
    uint64_t m_size;
};

// A disk held in memory (the size is the bytes given, cut to whole sectors).
class DW_PLATFORM_EXPORT MemorySectorDevice : public SectorDevice {
public:
    MemorySectorDevice(std::vector<uint8_t> bytes, uint32_t sectorSize);
    uint32_t SectorSize() const override { return m_sectorSize; }
    uint64_t SizeBytes() const override { return m_bytes.size() / m_sectorSize * m_sectorSize; }
    bool Read(uint64_t lba, uint32_t count, void* buffer) const override;
    bool Write(uint64_t lba, uint32_t count, const void* buffer) override;
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    uint32_t m_sectorSize;
};

// One partition of a layout, in sectors of the disk.
struct PartitionRecord {
    uint64_t startLba = 0;
    uint64_t sectorCount = 0;
    DWORD number = 0;  // Windows partition number (1-based, containers 0)
    // MBR
    uint8_t mbrType = 0;
    bool bootIndicator = false;
    bool logical = false;  // inside the extended container
    uint64_t ebrLba = 0;   // the EBR describing a logical partition
    // GPT
    GUID typeGuid{};
    GUID partitionGuid{};
    uint64_t attributes = 0;
    std::u16string name;  // at most 36 UTF-16 units
    // The entry's index in the GPT array, kept through every write so that no other entry moves
    // when one is deleted; -1 for a new partition, which takes the first free entry.
    int32_t gptEntry = -1;
};

// A whole disk layout.
struct DiskLayout {
    PARTITION_STYLE style = PARTITION_STYLE_RAW;
    uint32_t sectorSize = 512;
    uint64_t totalSectors = 0;
    // MBR
    uint32_t signature = 0;
    uint64_t extendedStart = 0;  // container start (0 when none)
    uint64_t extendedCount = 0;
    // GPT
    GUID diskGuid{};
    uint64_t firstUsableLba = 0;
    uint64_t lastUsableLba = 0;
    uint32_t entryCount = 128;    // entries in the GPT array
    bool usedBackupGpt = false;   // the primary header or array was corrupt
    bool backupNotAtEnd = false;  // the GPT's backup header lies before the last sector (the disk grew)
    // Partitions in table order (MBR: primaries in slot order, then logicals in chain order;
    // GPT: entries in array order, unused entries left out).
    std::vector<PartitionRecord> partitions;
};

// CRC32 as GPT uses it (zlib).
DW_PLATFORM_EXPORT uint32_t GptCrc32(const void* data, size_t size);

// Reads the layout: GPT when the MBR holds a protective (0xEE) entry, else MBR with its EBR chain,
// RAW when sector 0 has no 0x55AA. ERROR_SUCCESS or: ERROR_READ_FAULT / ERROR_SECTOR_NOT_FOUND
// (truncated image), ERROR_INVALID_DATA (entries past the end, overlapping entries, a looping
// or runaway EBR chain, several containers), ERROR_CRC (both GPT headers or arrays corrupt).
DW_PLATFORM_EXPORT DWORD ReadDiskLayout(const SectorDevice& device, DiskLayout* layout);

// Writes the layout as it stands. GPT: backup array and header at the end, then the primary
// header and array at LBA 1, then the protective MBR (boot code kept). MBR: an EBR before each
// logical partition, then the four slots (boot code and signature kept), then stale GPT headers
// removed. The old table stays what the reader finds until the last of these writes.
// Every layout call lays its sectors out in memory first and reads them back with
// ReadDiskLayout's own rules; only a result that reads back as the same partitions reaches the
// disk, in the order above, followed by a flush. ERROR_INVALID_PARAMETER for partitions outside
// the usable range, overlapping, logicals outside their container, or anything else the reader
// would refuse (an MBR slot typed 0xEE, for one); nothing is written then.
DW_PLATFORM_EXPORT DWORD WriteDiskLayout(SectorDevice& device, const DiskLayout& layout);
// What WriteDiskLayout answers for the layout on a blank disk of layout.totalSectors sectors
// of layout.sectorSize, with nothing written anywhere: a planned table checked before it is
// queued.
DW_PLATFORM_EXPORT DWORD CheckDiskLayout(const DiskLayout& layout);

// True when the table now on the disk is the one a change was planned on: it reads as
// `planned` does (the same style and partitions; null: a table that could not be read, and
// still cannot), or as what this process itself last put there (a layout call above, or
// NoteTableWritten after raw writes). Otherwise another process changed the disk since the
// plan was made: logged as "the disk changed", false with ERROR_MEDIA_CHANGED. Callers hold
// the disk's lock (DiskLock) across the check and the write.
DW_PLATFORM_EXPORT bool TableIsAsPlanned(const SectorDevice& device, const DiskLayout* planned);
// Records the table now on the disk as this process's own doing (after raw sector writes).
DW_PLATFORM_EXPORT void NoteTableWritten(const SectorDevice& device);

// IOCTL_DISK_CREATE_DISK: an empty MBR with the signature, or an empty GPT (maxPartitionCount
// raised to 128) with the disk GUID (a random one when it is zero). Checked as WriteDiskLayout.
DW_PLATFORM_EXPORT DWORD CreateDiskLayout(SectorDevice& device, const CREATE_DISK& request);

// IOCTL_DISK_DELETE_DRIVE_LAYOUT: clears the MBR's slots and its 0x55AA mark and both GPT
// headers and arrays; boot code and everything else stay. Checked as WriteDiskLayout (the
// result reads as a raw disk).
DW_PLATFORM_EXPORT DWORD DeleteDiskLayout(SectorDevice& device);

// The usable range a GPT of entryCount entries leaves on a disk of totalSectors.
DW_PLATFORM_EXPORT void GptUsableRange(uint64_t totalSectors, uint32_t sectorSize, uint32_t entryCount,
                                       uint64_t* firstUsable, uint64_t* lastUsable);

// Layout -> Windows record: the bytes of a DRIVE_LAYOUT_INFORMATION_EX with its entries (MBR in
// groups of four, as Windows answers IOCTL_DISK_GET_DRIVE_LAYOUT_EX).
DW_PLATFORM_EXPORT std::vector<uint8_t> ToDriveLayoutEx(const DiskLayout& layout);
// Windows record -> layout for a disk of the device's size (IOCTL_DISK_SET_DRIVE_LAYOUT_EX).
// MBR: the first four entries are the MBR slots; every further entry that is neither unused nor
// a container is a logical partition (its EBR goes HiddenSectors before it, or right after the
// previous logical partition). GPT: every entry with a non-zero type GUID. size is the buffer's
// size (ERROR_INVALID_PARAMETER when the record claims more entries than it holds).
DW_PLATFORM_EXPORT DWORD FromDriveLayoutEx(const void* record, size_t size, const SectorDevice& device,
                                           DiskLayout* layout);
// Legacy record (IOCTL_DISK_GET/SET_DRIVE_LAYOUT, MBR only).
DW_PLATFORM_EXPORT std::vector<uint8_t> ToDriveLayout(const DiskLayout& layout);
DW_PLATFORM_EXPORT DWORD FromDriveLayout(const void* record, size_t size, const SectorDevice& device,
                                         DiskLayout* layout);
// The PARTITION_INFORMATION_EX of one partition of a layout.
DW_PLATFORM_EXPORT PARTITION_INFORMATION_EX ToPartitionInformationEx(const DiskLayout& layout,
                                                                     const PartitionRecord& partition);

// True for MBR type bytes and GPT type GUIDs that carry a volume (not containers, not unused
// slots, not the reserved, LDM or protective partitions).
DW_PLATFORM_EXPORT bool IsVolumePartition(const DiskLayout& layout, const PartitionRecord& partition);

}  // namespace platform
