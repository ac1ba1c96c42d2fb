/*
 * Writes a text picture of a disk model to the log in separate passes, each walking the disks and,
 * where needed, their partitions. What an item offers is asked through InterfaceCast, and a null
 * answer makes the pass leave that part out. The table and hex passes read through ReadSector; the
 * boot-record pass fills its own buffer and hands it to a CLogInRiraDUZ recorder. The recursive
 * table walk shares g_tableCount, so a new walk must start with reset true and two walks must not
 * overlap.
 */
#include "dialogs/diskdump/DiskDump.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "CUIPublic.h"
#include "DeviceItems.h"
#include "DeviceModel.h"
#include "DiskGeometry.h"
#include "LogWriter.h"
#include <platform/WinDisk.h>

namespace diskdump {

namespace {

const char kDashes[] = "-----------------------------------------------------------";
// Bounds the walk along extended boot records: a damaged disk whose tables point back at each
// other would otherwise recurse without end.
constexpr int kMaxTables = 64;
int g_tableCount = 0;

// A null iterator gives an empty list, and objects that do not offer IManagerItem are left out, so
// callers can loop over the result without null checks.
std::vector<IManagerItem*> Items(IIterator* iterator) {
    CMomPtr<IIterator> hold(iterator);
    std::vector<IManagerItem*> items;
    while (IObject* object = hold ? hold->Next() : nullptr)
        if (auto* item = InterfaceCast<IManagerItem>(object)) items.push_back(item);
    return items;
}

std::vector<IManagerItem*> Disks(IManager* model) {
    return model ? Items(model->GetDisks()) : std::vector<IManagerItem*>();
}

std::vector<IManagerItem*> Partitions(IPartitionManager* partitions) {
    return partitions ? Items(partitions->GetPartitions()) : std::vector<IManagerItem*>();
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats in two passes: the first only measures, the second writes into a string of that length.
// An empty result or a formatting error gives an empty string.
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // A va_list is used up by the call that reads it, so the measuring pass gets a copy and the
    // writing pass the original.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(n > 0 ? size_t(n) : 0, '\0');
    // The extra byte is for the terminating null, which lands on the string's own terminator.
    if (n > 0) std::vsnprintf(&text[0], text.size() + 1, format, args);
    va_end(args);
    return text;
}

// One sector of a device into a buffer of at least 512 bytes; false when the device has no
// sector size or the read fails.
bool ReadSector(IStorageDevice* storage, int64_t sector, std::vector<uint8_t>& buffer) {
    const unsigned size = storage ? storage->GetSectorSize() : 0;
    if (size == 0) return false;
    // Besides making room, this clears the previous sector, so a device with sectors under 512
    // bytes leaves zeros behind its data and not old bytes.
    buffer.assign(std::max(size, 512u), 0);
    return storage->ReadSectors(buffer.data(), sector, 1) == 1;
}

char LetterOf(IManagerItem* item) {
    auto* volume = InterfaceCast<IVolumeEntryInfo>(item);
    const char letter = volume ? volume->GetDriveLetter() : 0;
    return letter ? letter : '*';
}

// Built byte by byte, so the result depends neither on the alignment of p nor on the machine's
// byte order. The bytes 3F 00 00 00 give 63.
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool IsExtendedType(uint8_t type) { return type == 0x05 || type == 0x0F; }

// The first match wins: system before boot before hidden, and the active flag counts only when
// none of these applies. An item without IPartitionBootInfo goes straight to the active flag. The
// entry must not be null.
std::string StatusOf(IManagerItem* item, IPartitionEntry* entry) {
    if (auto* boot = InterfaceCast<IPartitionBootInfo>(item)) {
        if (boot->IsSystem()) return "System";
        if (boot->IsBoot()) return "Boot";
        auto* gpt = InterfaceCast<IPartitionEntryGPT>(item);
        if (CUIPublic::IsHiddenPartitionType(entry->GetPartitionType()) || (gpt && gpt->IsHidden())) return "Hidden";
    }
    return entry->IsActive() ? "Active" : "None";
}

// Logs one row for a partition or for a stretch of unallocated space, which the model marks by
// partition type 0. An item lacking either interface gets no row, though the caller has already
// used up its number.
void DumpPartitionRow(IManagerItem* item, int counter, unsigned bytesPerSector) {
    auto* entry = InterfaceCast<IPartitionEntry>(item);
    auto* fileSystem = InterfaceCast<IFileSystemPartition>(item);
    if (!entry || !fileSystem) return;
    std::string name, type, status, primary;
    if (entry->GetPartitionType() != 0) {
        if (auto* volume = InterfaceCast<IVolumeEntryInfo>(item)) {
            const char letter = volume->GetDriveLetter();
            name = letter ? std::string(1, letter) + ": " : std::string("*: ");
        }
        if (const char* label = fileSystem->GetLabel()) name += label;
        const char* fsName = CUIPublic::FileSystemName(fileSystem->GetFileSystemType(), item);
        type = fsName ? fsName : "";
        auto* gpt = InterfaceCast<IPartitionEntryGPT>(item);
        // Decided after the file system name, so a GPT partition of another kind reads "Other"
        // whatever file system was found on it.
        if (gpt && gpt->GetGptKind() != devmodel::kGptData) type = "Other";
        status = StatusOf(item, entry);
        primary = entry->IsPrimary() ? "Primary" : "Logical";
    } else {
        name = "*";
        type = "Unallocated Space Before:";
        status = "None";
        primary = "Logical";
    }
    const int64_t count = entry->GetSectorCount();
    const int64_t bytes = count * int64_t(bytesPerSector);
    const std::string capacity = CUIPublic::FormatSizeStd(bytes);
    // These values stand for items without extended file system information: nothing used,
    // everything unused.
    std::string used = CUIPublic::FormatSizeStd(0);
    std::string unused = capacity;
    if (auto* extend = InterfaceCast<IFileSystemPartitionExtendInfo>(item)) {
        // Clamped to the partition's size so that the unused part cannot go negative: with 1000
        // sectors and 1200 reported as used, the row shows 1000 used and 0 unused.
        const int64_t usedSectors = std::clamp<int64_t>(extend->GetUsedSectors(), 0, count);
        used = CUIPublic::FormatSizeStd(usedSectors * int64_t(bytesPerSector));
        unused = CUIPublic::FormatSizeStd((count - usedSectors) * int64_t(bytesPerSector));
    }
    CLogWriter::Log("%d: %15s %15s %10s %15s %10s %10s %10s %15lld %15lld", counter, name.c_str(), type.c_str(),
                    capacity.c_str(), used.c_str(), unused.c_str(), status.c_str(), primary.c_str(),
                    static_cast<long long>(entry->GetStartSector()), static_cast<long long>(count));
}

}  // namespace

// ---- Formatting ----

bool IsPrintableChar(uint8_t byte) { return byte >= 32 && byte <= 126; }

// Reads data[offset] to data[offset + 15], which the caller must provide. The width is 6 for the
// offset, 48 for the hex bytes, 1 space and 16 characters, 71 in all; offset 16 starts the line
// with " 010  ".
std::string HexDumpLine(const uint8_t* data, unsigned offset) {
    std::string line = Format(" %03X  ", offset);
    for (unsigned i = 0; i < 16; ++i) line += Format("%02X ", data[offset + i]);
    line += ' ';
    for (unsigned i = 0; i < 16; ++i) {
        const uint8_t byte = data[offset + i];
        // Control bytes become dots, so a line feed in a sector cannot break the log line.
        line += IsPrintableChar(byte) ? char(byte) : '.';
    }
    return line;
}

// Needs 512 readable bytes at data, whatever the device's sector size; the position arguments
// serve only the heading.
void DumpSectorHex(int64_t sector, int64_t cylinder, int head, int sectorInTrack, const uint8_t* data) {
    CLogWriter::Log("Sector %lld ( C=%lld, H=%d, S=%d)", static_cast<long long>(sector),
                    static_cast<long long>(cylinder), head, sectorInTrack);
    for (unsigned offset = 0; offset < 512; offset += 16) CLogWriter::Log("%s", HexDumpLine(data, offset).c_str());
}

// Decodes a 16-byte MBR entry. The cylinder has 10 bits, whose top two sit in bits 6 and 7 of the
// sector byte: C1 followed by FF gives sector 1 and cylinder 0x300 | 0xFF = 1023. Adding the
// relative start to the 64-bit tableSector keeps the sum from wrapping at 32 bits.
std::string PartitionTableLine(int64_t tableSector, const uint8_t* e) {
    const uint32_t relative = Le32(e + 8);
    return Format("%10lld %c %4x  %4d %4d %4d  %02x  %4d %4d %4d  %10u  %10lld %10u",
                  static_cast<long long>(tableSector), IsExtendedType(e[4]) ? 'E' : 'P', e[0],
                  e[3] | ((e[2] & 0xC0) << 2), e[1], e[2] & 0x3F, e[4], e[7] | ((e[6] & 0xC0) << 2), e[5], e[6] & 0x3F,
                  relative, static_cast<long long>(tableSector + relative), Le32(e + 12));
}

std::string DiskSizeText(int64_t bytes) {
    const double mb = double(uint64_t(bytes) >> 20);
    const double gb = mb / 1024;
    const double tb = gb / 1024;
    if (tb > 1) return Format("%.1f TB", tb);
    if (gb > 1) return Format("%.1f GB", gb);
    return Format("%.1f MB", mb);
}

// ---- Section 1 ----

void DumpDiskInformation(IManager* model) {
    CLogWriter::Log("=======================Disk information========================");
    int diskCounter = 0;
    int partitionCounter = 0;
    for (IManagerItem* diskItem : Disks(model)) {
        const int index = diskCounter++;
        auto* disk = InterfaceCast<IDiskEntry>(diskItem);
        auto* geometry = InterfaceCast<IDiskGeometry>(diskItem);
        if (!disk || !geometry) continue;
        const char* product = disk->GetProductName();
        CLogWriter::Log(
            "Disk %d, Sector count: %lld, ProductName: %s, Cylinders: %lld, TracksPerCylinder: %d, "
            "SectorsPerTrack: %d, BytesPerSector: %d",
            index, static_cast<long long>(disk->GetTotalSectors()), product ? product : "",
            static_cast<long long>(geometry->GetCylinders()), int(geometry->GetTracksPerCylinder()),
            int(geometry->GetSectorsPerTrack()), int(geometry->GetBytesPerSector()));
        CLogWriter::Log("%s: %15s %15s %10s %15s %10s %10s %10s %15s %15s", "ID", "DriverLetter", "Type", "Capacity",
                        "Used", "Unused", "Status", "IsPrimary", "Start sector", "Sector count");
        // Partition numbers run on from disk to disk instead of starting again at 0.
        for (IManagerItem* item : Partitions(InterfaceCast<IPartitionManager>(diskItem)))
            DumpPartitionRow(item, partitionCounter++, geometry->GetBytesPerSector());
        CLogWriter::Log("%s", kDashes);
    }
    CLogWriter::Log("=======================Disk information End====================");
}

// ---- Section 2 ----

void DumpPartitionTableChain(IStorageDevice* storage, int64_t base, int64_t relative, bool reset) {
    if (reset) g_tableCount = 0;
    // The counter rises before the read, so failed reads count too; the 64th table is still tried
    // and the 65th call returns.
    if (++g_tableCount > kMaxTables || !storage) return;
    const int64_t sector = base + relative;
    std::vector<uint8_t> buffer;
    if (!ReadSector(storage, sector, buffer)) return;
    // The four entries of 16 bytes fill offsets 446 to 509, inside the 512 bytes ReadSector
    // provides at least.
    const uint8_t* entries = buffer.data() + 446;
    // Printing stops at the first entry of type 0, while the search for an extended entry below
    // looks at all four.
    for (int i = 0; i < 4 && entries[i * 16 + 4] != 0; ++i)
        CLogWriter::Log("%s", PartitionTableLine(sector, entries + i * 16).c_str());
    CLogWriter::Log("%s", "");
    for (int i = 0; i < 4; ++i) {
        const uint8_t* entry = entries + i * 16;
        if (!IsExtendedType(entry[4])) continue;
        // Links between extended boot records count from the start of the first extended
        // partition, not from the table holding them. From the MBR a link of 2048 leads to sector
        // 2048 with base still 0; that table passes 2048 as base, so its link of 5000 leads to
        // sector 7048, and base stays 2048 from there on.
        DumpPartitionTableChain(storage, base == 0 ? sector : base, Le32(entry + 8), false);
        // One chain is followed: after the first extended entry any other in the same table is
        // ignored.
        break;
    }
}

void DumpPartitionTables(IManager* model) {
    CLogWriter::Log("=======================Partition table information========================");
    int diskCounter = 0;
    for (IManagerItem* diskItem : Disks(model)) {
        const int index = diskCounter++;
        auto* storage = InterfaceCast<IStorageDevice>(diskItem);
        auto* geometry = InterfaceCast<IDiskGeometry>(diskItem);
        if (!storage || !geometry) continue;
        CLogWriter::Log("Disk %d:  %lld Cylinders, %d Heads, %d Sectors/Track.", index,
                        static_cast<long long>(geometry->GetCylinders()), int(geometry->GetTracksPerCylinder()),
                        int(geometry->GetSectorsPerTrack()));
        CLogWriter::Log("Partition          -----Begin----      ------End-----     Lead      Start        Num     ");
        CLogWriter::Log("Sector     T Boot   Cyl Head Sect  FS   Cyl Head Sect     Sect       Sect        Sects   ");
        CLogWriter::Log("---------- - ----  ---- ---- ----  --  ---- ---- ----  ----------  ----------  ----------");
        // The reset gives each disk its full allowance of tables.
        DumpPartitionTableChain(storage, 0, 0, true);
        CLogWriter::Log("%s", kDashes);
    }
    CLogWriter::Log("=======================Partition table information end=======================");
}

// ---- Section 3 ----

void DumpMbrAndDbr(IManager* model) {
    CLogWriter::Log("=======================MBR & DBR information========================");
    int diskCounter = 0;
    int partitionCounter = 0;
    std::vector<uint8_t> buffer;
    for (IManagerItem* diskItem : Disks(model)) {
        const int index = diskCounter++;
        CLogWriter::Log("Disk %d %s", index, "<MBR>:");
        auto* storage = InterfaceCast<IStorageDevice>(diskItem);
        // Sector 0 is cylinder 0, head 0, sector 1, since sectors in a track are numbered from 1.
        if (storage && ReadSector(storage, 0, buffer)) DumpSectorHex(0, 0, 0, 1, buffer.data());
        auto* geometry = InterfaceCast<IDiskGeometry>(diskItem);
        for (IManagerItem* item : Partitions(InterfaceCast<IPartitionManager>(diskItem))) {
            // Counted before the filters, so unallocated space and partitions without a volume
            // also use up a number.
            const int counter = partitionCounter++;
            auto* entry = InterfaceCast<IPartitionEntry>(item);
            if (!entry || entry->GetPartitionType() == 0 || !InterfaceCast<IVolumeEntryInfo>(item)) continue;
            if (!storage || !geometry) continue;
            CLogWriter::Log("Disk %d Partition %d '%c' <DBR>:", index, counter, LetterOf(item));
            const int64_t start = entry->GetStartSector();
            if (!ReadSector(storage, start, buffer)) continue;
            int64_t cylinder = 0;
            int32_t head = 0, sector = 0;
            // The position is worked out from the model's geometry for the heading only; the read
            // above used the plain sector number.
            LbaToChs(geometry->GetTracksPerCylinder(), geometry->GetSectorsPerTrack(), start, cylinder, head, sector);
            DumpSectorHex(start, cylinder, head, sector, buffer.data());
        }
        CLogWriter::Log("%s", kDashes);
    }
    CLogWriter::Log("=======================MBR & DBR end=======================");
}

// ---- Section 4 ----

void ReadBootIniLines(const std::string& path) {
    CLogWriter::Log("boot.ini path: %s", path.c_str());
    HANDLE file =
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // The path is already logged, so a file that cannot be opened still leaves a trace.
    if (file == INVALID_HANDLE_VALUE) return;
    std::string text;
    char chunk[4096];
    DWORD read = 0;
    // A boot.ini is a few lines; anything past 1 MiB is not read.
    while (text.size() < (1u << 20) && ReadFile(file, chunk, sizeof(chunk), &read, nullptr) && read > 0)
        text.append(chunk, read);
    CloseHandle(file);
    size_t start = 0;
    // Splits at line feeds, strips one carriage return and drops empty lines: "a\r\n\r\nb" logs
    // "a" and "b". A last line without a line feed ends at the text's size, and end + 1 then stops
    // the loop.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) CLogWriter::Log("%s", line.c_str());
        start = end + 1;
    }
}

void DumpOsSelector(IManager* model) {
    // Without a volume manager there is no path to look under, so the section leaves out even its
    // headings.
    IVolumeManager* volumes = model ? model->GetVolumeManager() : nullptr;
    if (!volumes) return;
    CLogWriter::Log("=======================OS Selector information========================");
    int diskCounter = 0;
    int partitionCounter = 0;
    for (IManagerItem* diskItem : Disks(model)) {
        const int index = diskCounter++;
        for (IManagerItem* item : Partitions(InterfaceCast<IPartitionManager>(diskItem))) {
            const int counter = partitionCounter++;
            auto* entry = InterfaceCast<IPartitionEntry>(item);
            if (!entry || entry->GetPartitionType() == 0 || !entry->IsActive() ||
                !InterfaceCast<IVolumeEntryInfo>(item))
                continue;
            const char* volumePath = volumes->GetVolumePath(item);
            if (!volumePath || !*volumePath) continue;
            std::string path(volumePath);
            // The last character is taken to be the path's closing backslash and replaced by the
            // one in "\\boot.ini": "C:\" becomes "C:\boot.ini". The check for an empty path above
            // keeps pop_back valid.
            path.pop_back();
            path += "\\boot.ini";
            if (!FileExists(path.c_str())) continue;
            CLogWriter::Log("Disk %d Partition %d '%c' <boot.ini>:", index, counter, LetterOf(item));
            ReadBootIniLines(path);
        }
        CLogWriter::Log("%s", kDashes);
    }
    CLogWriter::Log("=======================OS Selector end=======================");
}

// ---- Section 5 ----

void RecordPartitionBootSectors(IManagerItem* partition, std::string& diskText, bool& firstLetter,
                                CLogInRiraDUZ& recorder, IStorageDevice* storage, uint8_t* buffer,
                                unsigned sectorSize) {
    // Adds the partition's drive letter to the disk's text and records its first sector. The
    // buffer belongs to the caller and must hold one sector of storage; its former content is
    // lost.
    auto* entry = partition ? InterfaceCast<IPartitionEntry>(partition) : nullptr;
    if (!entry || entry->GetPartitionType() == 0) return;
    auto* volume = InterfaceCast<IVolumeEntryInfo>(partition);
    if (const char letter = volume ? volume->GetDriveLetter() : 0) {
        // The comma sets the letters off from the size and scheme, so only the first letter brings
        // one: "(465.8 GB MBR" grows to "(465.8 GB MBR, C: D:".
        if (firstLetter) {
            diskText += ",";
            firstLetter = false;
        }
        diskText += std::string(" ") + letter + ":";
    }
    const int64_t start = entry->GetStartSector();
    // Recorded for partitions without a letter too; a failed read records nothing.
    if (storage && storage->ReadSectors(buffer, start, 1) == 1) recorder.RecSectorsInfo(start, buffer, sectorSize);
}

void RecordDiskBootSectors(IManagerItem* diskItem) {
    auto* disk = diskItem ? InterfaceCast<IDiskEntry>(diskItem) : nullptr;
    auto* type = diskItem ? InterfaceCast<IDiskDeviceType>(diskItem) : nullptr;
    auto* partitions = diskItem ? InterfaceCast<IPartitionManager>(diskItem) : nullptr;
    // A sector size of 0 is turned away here because it is a divisor below.
    if (!disk || !type || !partitions || disk->GetBytesPerSector() == 0) return;
    const unsigned bytesPerSector = disk->GetBytesPerSector();
    const int number = disk->GetDiskNumber();
    const int64_t total = disk->GetTotalSectors();
    CLogWriter::Log("DiskIndex=%d uuSectors=%lld uBytesPerSector=%d.", number, static_cast<long long>(total),
                    int(bytesPerSector));
    const bool gpt = (type->GetDiskType() & devmodel::kDiskGpt) != 0;
    // Rounded up to whole sectors: 17408 bytes take 34 sectors of 512 bytes, or 5 of 4096. An MBR
    // disk needs only sector 0.
    const unsigned sectors = gpt ? (17408 + bytesPerSector - 1) / bytesPerSector : 1;

    CLogInRiraDUZ recorder(number);
    std::string text = "HD" + std::to_string(number) + " ";
    if (const char* product = disk->GetProductName()) {
        std::string name(product);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        text += name + " ";
    }
    // The bracket stays open because drive letters may follow; it is closed after the partition
    // loop.
    text += "(" + DiskSizeText(total * int64_t(bytesPerSector)) + " " + (gpt ? "GPT" : "MBR");
    // Given once before any sector is read, so a disk without IStorageDevice still has its
    // description; the call at the end repeats it with the letters.
    recorder.RecDiskInfo(text.c_str());

    auto* storage = InterfaceCast<IStorageDevice>(diskItem);
    if (!storage) return;
    // Sized for the larger of the two reported sector sizes, because the device fills one of its
    // own sectors while the recorder is given bytesPerSector bytes.
    std::vector<uint8_t> buffer(std::max({bytesPerSector, storage->GetSectorSize(), 512u}));
    // A sector that cannot be read is left out and the next one is still tried.
    for (unsigned sector = 0; sector < sectors; ++sector)
        if (storage->ReadSectors(buffer.data(), sector, 1) == 1)
            recorder.RecSectorsInfo(sector, buffer.data(), bytesPerSector);
    bool firstLetter = true;
    for (IManagerItem* item : Partitions(partitions))
        RecordPartitionBootSectors(item, text, firstLetter, recorder, storage, buffer.data(), bytesPerSector);
    text += ")";
    recorder.RecDiskInfo(text.c_str());
}

void DumpBootRecords(IManager* model) {
    for (IManagerItem* disk : Disks(model)) RecordDiskBootSectors(disk);
}

}  // namespace diskdump

// Runs the sections in a fixed order. A null model gives empty disk lists, so only headings and
// end lines are logged.
void DumpLog(IManager* model) {
    CLogWriter::Log("DumpLog enter.");
    diskdump::DumpDiskInformation(model);
    diskdump::DumpPartitionTables(model);
    diskdump::DumpMbrAndDbr(model);
    diskdump::DumpOsSelector(model);
    diskdump::DumpBootRecords(model);
    CLogWriter::Log("DumpLog leave.");
}
