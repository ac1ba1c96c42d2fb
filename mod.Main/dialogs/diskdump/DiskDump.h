// The diagnostic disk dump: once per run, on the first device-model update, DumpLog writes a
// picture of every disk into the product log (the disks and partitions as the model sees them,
// each disk's MBR and extended-boot-record chain, hex dumps of the first sector of each disk and
// partition, the boot.ini of active partitions) and hands each disk's partition-table sectors and
// partition boot sectors to the log library's sector recorder (CLogInRiraDUZ). It only reads.
// Any thread (the caller's); the table walk's counter is the only state kept between calls.
// Decided here:
//  - a disk that lacks what a section needs is passed over and the section goes on with the
//    next disk (the disk counters still count it);
//  - sector buffers are at least 512 bytes (only the first 512 bytes of a sector are dumped)
//    and a device that reports no sector size is not read;
//  - the relative start and sector count of a table entry are printed unsigned.
#pragma once

#include <cstdint>
#include <string>

struct IManager;
struct IManagerItem;
struct IStorageDevice;
class CLogInRiraDUZ;

void DumpLog(IManager* model);

namespace diskdump {

// The five sections, each over every disk of the model.
void DumpDiskInformation(IManager* model);
void DumpPartitionTables(IManager* model);
void DumpMbrAndDbr(IManager* model);
void DumpOsSelector(IManager* model);
void DumpBootRecords(IManager* model);

bool IsPrintableChar(uint8_t byte);
// One hex-dump line (71 characters) of the 16 bytes at offset of data.
std::string HexDumpLine(const uint8_t* data, unsigned offset);
// The heading line and 32 lines of the first 512 bytes of data.
void DumpSectorHex(int64_t sector, int64_t cylinder, int head, int sectorInTrack, const uint8_t* data);
// One line of a table entry (16 bytes) held in tableSector.
std::string PartitionTableLine(int64_t tableSector, const uint8_t* entry);
// The table at base + relative and the chain of extended boot records behind it, at most 64
// tables in all since the last reset.
void DumpPartitionTableChain(IStorageDevice* storage, int64_t base, int64_t relative, bool reset);
void ReadBootIniLines(const std::string& path);
void RecordDiskBootSectors(IManagerItem* disk);
void RecordPartitionBootSectors(IManagerItem* partition, std::string& diskText, bool& firstLetter,
                                CLogInRiraDUZ& recorder, IStorageDevice* storage, uint8_t* buffer, unsigned sectorSize);
// "%.1f TB", "%.1f GB" or "%.1f MB" for a disk of that many bytes.
std::string DiskSizeText(int64_t bytes);

}  // namespace diskdump
