// The converter object, reading the disk, collecting and checking its partitions, the
// error line, and the helpers every run uses.
#include "CommonMbrGptConvert.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <QObject>
#include <QString>

#include "CommonMbrGptConvertInternal.h"
#include "CommonMbrGptConvertPlan.h"
#include "LogWriter.h"
#include "platform/DiskTable.h"

using namespace convert_detail;

namespace convert_detail {

// The result tells whether the disk could be walked, not whether anything was found: a disk with
// no partitions, or a visit that stops early, still gives true. False means there is no partition
// manager or no iterator. visit returns false to stop the walk.
bool ForEachPartitionItem(IManagerItem* disk, const std::function<bool(IManagerItem*)>& visit) {
    auto* partitions = Facet<IPartitionManager>(disk);
    if (!partitions) return false;
    IIterator* it = partitions->GetPartitions();
    if (!it) return false;
    // The reference keeps the iterator alive while visit runs and is given back after the loop. A
    // visitor must therefore stop by returning false; an exception would skip the Release.
    it->AddRef();
    while (IObject* object = it->Next()) {
        auto* item = Facet<IManagerItem>(object);
        if (!visit(item)) break;
    }
    it->Release();
    return true;
}

// The number starts after the 17 characters of "\\.\PhysicalDrive", so "\\.\PhysicalDrive2" gives
// 2. A null name, or one with nothing after the prefix, gives 0, the same value as the first
// drive.
int PhysicalDriveNumber(const char* deviceName) {
    if (!deviceName || std::strlen(deviceName) <= 17) return 0;
    char digits[20] = {};
    // At most 19 characters are copied into the zero-filled 20, so the text stays terminated for
    // atoi whatever the length of the name.
    std::strncpy(digits, deviceName + 17, sizeof digits - 1);
    return std::atoi(digits);
}

// Sharing both read and write lets the open succeed while others hold the device open. Failure is
// INVALID_HANDLE_VALUE, not null, and the caller closes the handle.
HANDLE OpenDevice(const char* path) {
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       0, nullptr);
}

std::string DevicePathOf(IManagerItem* disk) {
    auto* device = Facet<IDeviceEntry>(disk);
    const char* path = device ? device->GetDevicePath() : nullptr;
    return path ? std::string(path) : std::string();
}

IStorageDevice* StorageOf(IManagerItem* disk) { return Facet<IStorageDevice>(disk); }

// Takes a disk or one of its partitions: an item with a parent stands for that parent. The test is
// IsSystem, the flag FindBootPartitionInModel also uses, and not the IsBoot that
// FindSystemPartitionOnDisk looks for.
bool DiskHasBootPartition(IManagerItem* item) {
    if (!item) return false;
    IManagerItem* disk = item->GetParent() ? item->GetParent() : item;
    bool found = false;
    ForEachPartitionItem(disk, [&](IManagerItem* partition) {
        auto* boot = Facet<IPartitionBootInfo>(partition);
        if (boot && boot->IsSystem()) found = true;
        return !found;
    });
    return found;
}

// Looks for IsBoot, the flag CollectPartitions stores as bootFlag and UnreadableBootData takes as
// the mark of the Windows partition. The first match ends the walk. No reference is added to the
// returned item.
IManagerItem* FindSystemPartitionOnDisk(IManagerItem* item) {
    if (!item) return nullptr;
    IManagerItem* disk = item->GetParent() ? item->GetParent() : item;
    IManagerItem* found = nullptr;
    ForEachPartitionItem(disk, [&](IManagerItem* partition) {
        auto* boot = Facet<IPartitionBootInfo>(partition);
        if (boot && boot->IsBoot()) found = partition;
        return found == nullptr;
    });
    return found;
}

// Searches the disks of the whole model, so the partition found may lie on another disk than the
// one being converted. UnreadableBootData relies on this: a null result there means no disk offers
// a partition to start from.
IManagerItem* FindBootPartitionInModel(IManager* model) {
    if (!model) return nullptr;
    IIterator* disks = model->GetDisks();
    if (!disks) return nullptr;
    disks->AddRef();
    IManagerItem* found = nullptr;
    // Returning false from the visitor ends only the walk of one disk; this condition is what
    // stops the outer walk once a partition is found.
    while (!found) {
        IObject* object = disks->Next();
        if (!object) break;
        ForEachPartitionItem(Facet<IManagerItem>(object), [&](IManagerItem* partition) {
            auto* boot = Facet<IPartitionBootInfo>(partition);
            if (boot && boot->IsSystem()) found = partition;
            return found == nullptr;
        });
    }
    disks->Release();
    return found;
}

// The texts are lower-case clauses without a full stop, so that they can be built into a longer
// sentence. Codes without a text of their own keep their number in the message.
std::string DescribeIoError(DWORD error) {
    switch (error) {
    case ERROR_WRITE_FAULT:
        return "writing to the disk failed";
    case ERROR_READ_FAULT:
        return "reading the disk failed";
    case ERROR_DISK_FULL:
        return "the file system has no room left";
    case ERROR_ACCESS_DENIED:
        return "the disk or a file on it refused the access";
    default:
        return "a read or write failed (system error " + std::to_string(error) + ")";
    }
}

}  // namespace convert_detail

CMbrGptConverter::CMbrGptConverter() : m_waits(GetConversionWaits()) {}

// Unlocking here covers every way a run can end, including an early return that left volumes
// locked.
CMbrGptConverter::~CMbrGptConverter() { UnlockDiskVolumes(); }

// Records a refusal in both logs and in m_refusal, then hands the code back so that a caller can
// log and return in one statement. GetLastError is read while the arguments are built, before the
// logging calls can change it.
uint32_t CMbrGptConverter::Refuse(uint32_t code, const char* file, int line, const std::string& text) {
    LogConvertError("file: %s, line: %d, error = 0x%llx, lasterror = 0x%x \n", file, line, code, GetLastError());
    m_refusal = text;
    CLogWriter::Log("Conversion of disk %u refused (0x%X): %s", static_cast<unsigned>(m_diskNumber),
                    static_cast<unsigned>(code), text.c_str());
    return code;
}

// A null disk leaves an earlier attachment as it was, whereas AttachWithSource stores its
// arguments even when they are null. In both, 0 means the disk cannot be used for a conversion.
int CMbrGptConverter::Attach(IManagerItem* disk) {
    if (!disk) return 0;
    m_disk = disk;
    return ReadDiskInfo();
}

int CMbrGptConverter::AttachWithSource(IManagerItem* disk, IManagerItem* sourceDisk) {
    m_sourceDisk = sourceDisk;
    m_disk = disk;
    return disk ? ReadDiskInfo() : 0;
}

int CMbrGptConverter::SetProgressCallback(OC_CALLBACK callback, void* context) {
    m_callback = callback;
    m_callbackContext = context;
    return 1;
}

// Fills the disk number, target style, sector size and disk size that the other methods work from.
// On failure some of these may already be set, so the fields count only after a result of 1.
int CMbrGptConverter::ReadDiskInfo() {
    auto* geometry = Facet<IDiskGeometry>(m_disk);
    auto* type = Facet<IDiskDeviceType>(m_disk);
    auto* entry = Facet<IDiskEntry>(m_disk);
    if (!geometry || !type || !entry) return 0;
    m_diskNumber = static_cast<uint32_t>(PhysicalDriveNumber(entry->GetDeviceName()));
    // The target is the opposite of what the disk has now: 0 for a GPT disk that becomes MBR, 1
    // for an MBR disk that becomes GPT. A disk with neither table has nothing to convert and
    // fails.
    switch (type->GetDiskType()) {
    case devmodel::kDiskGpt:
        m_targetStyle = 0;
        break;
    case devmodel::kDiskMbr:
        m_targetStyle = 1;
        break;
    default:
        return 0;
    }
    const uint64_t cylinders = static_cast<uint64_t>(geometry->GetCylinders());
    const uint64_t tracks = geometry->GetTracksPerCylinder();
    const uint64_t sectors = geometry->GetSectorsPerTrack();
    const uint32_t bytesPerSector = geometry->GetBytesPerSector();
    if (bytesPerSector == 0) return 0;
    m_bytesPerSector = static_cast<int32_t>(bytesPerSector);
    // The disk ends where its sectors end. A geometry that claims more would put the backup
    // GPT or the extended container beyond the real end, so it is only a fallback.
    const uint64_t bySectors = static_cast<uint64_t>(entry->GetTotalSectors()) * bytesPerSector;
    // All factors are 64 bits wide before they are multiplied. 1000 cylinders of 255 tracks and 63
    // sectors of 512 bytes make 8,225,280,000 bytes, which would not fit in 32 bits.
    const uint64_t byGeometry = cylinders * tracks * sectors * bytesPerSector;
    m_diskSize = bySectors ? bySectors : byGeometry;
    return 1;
}

// Appends to records without clearing them, and on failure leaves those already added, so a caller
// must drop the list when the result is 0. ReadDiskInfo has to run first, because the records take
// their sector size from m_bytesPerSector.
int CMbrGptConverter::CollectPartitions(IManagerItem* disk, ConvertRecordList& records, int skipEsp) {
    auto* geometry = Facet<IDiskGeometry>(disk);
    if (!Facet<IPartitionManager>(disk) || !geometry || geometry->GetBytesPerSector() == 0) return 0;
    const int64_t bytesPerSector = geometry->GetBytesPerSector();
    // The volumes known to have no letter, by their byte offset on this disk.
    std::vector<int64_t> letterless;
    if (auto* diskEntry = Facet<IDiskEntry>(disk))
        for (const platform::VolumeRecord& v : platform::ListVolumes())
            if (v.diskNumber == static_cast<int>(diskEntry->GetDiskNumber()) && v.noLetter)
                letterless.push_back(static_cast<int64_t>(v.offset));
    bool ok = true;
    ForEachPartitionItem(disk, [&](IManagerItem* item) {
        auto* entry = Facet<IPartitionEntry>(item);
        if (!entry) {
            // An item the engine cannot read would silently lose its partition from the
            // new table: the collection fails instead.
            ok = false;
            return false;
        }
        const uint8_t typeByte = entry->GetPartitionType();
        // Type 0 marks an unused table entry, so it is passed over without counting as a failure.
        if (typeByte == 0) return true;
        auto* gpt = Facet<IPartitionEntryGPT>(item);
        if (gpt) {
            const int kind = gpt->GetGptKind();
            // A reserved partition holds no user data and is left out of the records. The EFI
            // system partition is left out only when the caller asks for it with skipEsp.
            if (kind == devmodel::kGptReserved || (kind == devmodel::kGptEfiSystem && skipEsp)) return true;
        }
        auto* fs = Facet<IFileSystemPartition>(item);
        auto* volume = Facet<IVolumeEntryInfo>(item);
        auto* extend = Facet<IFileSystemPartitionExtendInfo>(item);
        if (!fs || !volume || !extend) {
            ok = false;
            return false;
        }
        ConvertPartitionRecord r;
        r.kind = ConvertPartitionRecord::kPartition;
        r.hidden = (MbrGptPlan::IsHiddenPartitionType(typeByte) || (gpt && gpt->IsHidden())) ? 1 : 0;
        // Records count in bytes while the engine counts in sectors: start sector 2048 at 512
        // bytes becomes 1,048,576. Volume offsets are in bytes too, which lets the searches by
        // offset compare directly.
        r.start = entry->GetStartSector() * bytesPerSector;
        r.length = entry->GetSectorCount() * bytesPerSector;
        r.fileSystem = fs->GetFileSystemType();
        if (const char* label = fs->GetLabel()) std::snprintf(r.label, sizeof r.label, "%s", label);
        r.driveLetter = volume->GetDriveLetter();
        // Set only when the volume list confirms that there is no letter. A partition without a
        // letter that the list does not know keeps noLetter false, so the two cases stay apart.
        r.noLetter = !r.driveLetter && std::find(letterless.begin(), letterless.end(), r.start) != letterless.end();
        // File systems 1 to 4 are FAT12, FAT16, FAT32 and NTFS, as ReportUnconvertiblePartition
        // names them. The length must be above the limit, not equal to it.
        r.resizable = (r.fileSystem >= 1 && r.fileSystem <= 4 && r.length > MbrGptPlan::kResizableAbove) ? 1 : 0;
        if (auto* boot = Facet<IPartitionBootInfo>(item)) {
            r.systemFlag = boot->IsSystem() ? 1 : 0;
            r.bootFlag = boot->IsBoot() ? 1 : 0;
        }
        r.bytesPerSector = m_bytesPerSector;
        r.sectorsPerCluster = static_cast<int32_t>(extend->GetSectorsPerCluster());
        r.usedSectors = static_cast<uint64_t>(extend->GetUsedSectors());
        // Only one of the two old types is filled, depending on the table the partition comes
        // from.
        if (gpt)
            gpt->GetPartitionTypeGuid(&r.oldTypeGuid);
        else
            r.oldTypeByte = typeByte;
        records.push_back(r);
        return true;
    });
    return ok ? 1 : 0;
}

// On failure the reason goes to m_refusal and the code to the caller; on success m_refusal keeps
// what it held.
int CMbrGptConverter::ValidatePartitionRanges(ConvertRecordList& records, uint32_t& code) {
    std::string why;
    if (MbrGptPlan::ValidatePartitionRanges(records, m_targetStyle == 1, code, &why)) return 1;
    m_refusal = why;
    return 0;
}

// The format must take exactly a string, an int, a 64-bit value and a 32-bit value, in this order,
// as the one in Refuse does.
void CMbrGptConverter::LogConvertError(const char* format, const char* file, int line, uint64_t code, DWORD lastError) {
    char text[1000];
    // The limit of 998 leaves at most 997 characters, so the "\r\n" added below and its terminator
    // just fit: 997 + 3 = 1000.
    int written = std::snprintf(text, 998, format, file, line, static_cast<unsigned long long>(code), lastError);
    if (written < 0) return;
    size_t length = std::strlen(text);
    // Only a text that already ends in two newlines is left alone. One that ends in a single
    // newline, like that of Refuse, gets another line end and so a blank line after it.
    if (length < 2 || text[length - 1] != '\n' || text[length - 2] != '\n')
        std::snprintf(text + length, sizeof text - length, "\r\n");
    std::fputs(text, stderr);
    // The text goes in as an argument, because a percent sign in it would otherwise be read as a
    // format.
    CLogWriter::Log("%s", text);
}

// Builds the message for the user from the letter, file system and size of the record. A partition
// without a letter is shown as "*".
std::string CMbrGptConverter::ReportUnconvertiblePartition(const ConvertPartitionRecord& record) {
    const char* name = "";
    switch (record.fileSystem) {
    case 1:
        name = "FAT12";
        break;
    case 2:
        name = "FAT16";
        break;
    case 3:
        name = "FAT32";
        break;
    case 4:
        name = "NTFS";
        break;
    case 5:
        name = "EXT2";
        break;
    case 6:
        name = "EXT3";
        break;
    case 8:
        name = "exFAT";
        break;
    case 9:
        name = "SWAP";
        break;
    case 10:
        name = "UNFORMATTED";
        break;
    case 11:
        name = "BITLOCKER";
        break;
    case 12:
        name = "UDF";
        break;
    case 255:
        name = "UNKNOWN";
        break;
    default:
        break;
    }
    // Codes this table has no name for get the name the disk list gives them: an empty name
    // would tell the user nothing about the partition to resize.
    if (!*name) {
        switch (record.fileSystem) {
        case 0:
        case 7:
            name = "Unformatted";
            break;
        case 13:
            name = "ReFS";
            break;
        case 14:
            name = "FAT32(BitLocker UnLocked)";
            break;
        case 15:
            name = "FAT32(BitLocker Locked)";
            break;
        case 16:
            name = "NTFS(BitLocker UnLocked)";
            break;
        case 17:
            name = "NTFS(BitLocker Locked)";
            break;
        case 18:
            name = "exFAT(BitLocker UnLocked)";
            break;
        case 19:
            name = "exFAT(BitLocker Locked)";
            break;
        case 20:
            name = "Refs(BitLocker UnLocked)";
            break;
        case 21:
            name = "Refs(BitLocker Locked)";
            break;
        case 22:
            name = "EXT4";
            break;
        default:
            name = "Other";
            break;
        }
    }
    // Size text as the size formatter gives it for two decimals (1024-based units).
    const double bytes = static_cast<double>(record.length);
    // KB and GB are rounded to two decimals, MB to a whole number and TB is cut after two
    // decimals: 1.5 MB reads "2 MB", and 1.999 TB reads "1.99 TB".
    QString size;
    if (record.length <= 0)
        size = QStringLiteral("0 Byte");
    else if (bytes < 1024.0)
        size = QStringLiteral("%1 Bytes").arg(record.length);
    else if (bytes < 1024.0 * 1024)
        size = QStringLiteral("%1 KB").arg(bytes / 1024, 0, 'f', 2);
    else if (bytes < 1024.0 * 1024 * 1024)
        size = QStringLiteral("%1 MB").arg(static_cast<qlonglong>(bytes / (1024 * 1024) + 0.5));
    else if (bytes < 1024.0 * 1024 * 1024 * 1024)
        size = QStringLiteral("%1 GB").arg(bytes / (1024.0 * 1024 * 1024), 0, 'f', 2);
    else
        size = QStringLiteral("%1 TB").arg(
            static_cast<double>(static_cast<int64_t>(bytes / (1024.0 * 1024 * 1024 * 1024) * 100)) / 100, 0, 'f', 2);
    // The translated text is a template with numbered places, never a printf format.
    const QString text = QObject::tr(
                             "Unable to perform conversion. Please resize the partition (Letter:%1; File "
                             "system:%2; Size:%3) manually and retry.")
                             .arg(QChar(record.driveLetter ? record.driveLetter : '*'))
                             .arg(QString::fromLatin1(name))
                             .arg(size);
    return text.toStdString();
}

// Polls ready until it holds or the bound has passed. A condition that holds at once costs no
// pause and no log line. False means only that the wait ran out, and the caller decides whether to
// go on.
bool CMbrGptConverter::SettleUntil(const char* what, const std::function<bool()>& ready) const {
    if (ready()) return true;
    const auto start = std::chrono::steady_clock::now();
    const auto bound = std::chrono::milliseconds(m_waits.settleBoundMs);
    bool met = false;
    while (!met && std::chrono::steady_clock::now() - start < bound) {
        // At least 1 ms is asked for, so a poll time of 0 does not become a busy loop. The bound
        // is tested before each pause, so the wait can overrun it: with a bound of 1000 and a poll
        // of 300, the last check comes at about 1200 ms.
        Pause(std::max(1u, m_waits.pollMs));
        met = ready();
    }
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    CLogWriter::Log("Conversion of disk %u waited %lld ms for %s%s", static_cast<unsigned>(m_diskNumber),
                    static_cast<long long>(waited), what, met ? "" : "; going on without it");
    return met;
}

// A pause function in m_waits replaces the real sleep and is called even for 0 ms. The bound in
// SettleUntil still runs on the real clock.
void CMbrGptConverter::Pause(unsigned ms) const {
    if (m_waits.pause)
        m_waits.pause(ms);
    else if (ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Tells whether each lettered partition in the records has a volume at its exact byte offset on
// this disk. Records without a letter and the extended container are passed over, so a list
// without lettered partitions gives true. The volumes are listed afresh at each call, which makes
// repeated calls useful for waiting.
bool CMbrGptConverter::LetteredVolumesListed(const ConvertRecordList& records) const {
    const std::vector<platform::VolumeRecord> volumes = platform::ListVolumes();
    for (const ConvertPartitionRecord& r : records) {
        if (!r.IsPartition() || r.placement == ConvertPartitionRecord::kExtended || !r.driveLetter) continue;
        const bool listed = std::any_of(volumes.begin(), volumes.end(), [&](const platform::VolumeRecord& v) {
            return v.diskNumber == static_cast<int>(m_diskNumber) && static_cast<int64_t>(v.offset) == r.start;
        });
        if (!listed) return false;
    }
    return true;
}

int64_t CMbrGptConverter::ProbeFileSystemSize(IManagerItem* disk, int64_t start) {
    // The size the file system on a partition gives itself in its own header (NTFS, FAT,
    // ext2/3/4); 0 when it cannot be told.
    IStorageDevice* storage = StorageOf(disk);
    // The read is a fixed 4096 bytes, so the sector size must divide it: 512 gives 8 sectors, 4096
    // gives 1. That covers both the boot sector and the ext superblock at byte 1024.
    if (!storage || m_bytesPerSector <= 0 || 4096 % m_bytesPerSector != 0) return 0;
    uint8_t buffer[4096] = {};
    const unsigned count = 4096 / static_cast<unsigned>(m_bytesPerSector);
    if (storage->ReadSectors(buffer, start / m_bytesPerSector, count) != count) return 0;
    // The fields are little-endian and some are unaligned, so they are put together byte by byte.
    auto le16 = [&](size_t at) { return uint32_t(buffer[at]) | uint32_t(buffer[at + 1]) << 8; };
    auto le32 = [&](size_t at) { return le16(at) | le16(at + 2) << 16; };
    auto le64 = [&](size_t at) { return uint64_t(le32(at)) | uint64_t(le32(at + 4)) << 32; };
    const uint32_t sectorSize = le16(11);
    // The NTFS count leaves out the backup boot sector, hence the 1 added: a count of 204,799 with
    // 512-byte sectors gives 204,800 * 512 = 104,857,600 bytes.
    if (std::memcmp(buffer + 3, "NTFS    ", 8) == 0 && sectorSize)
        return static_cast<int64_t>((le64(0x28) + 1) * sectorSize);  // the backup boot sector follows
    // The 55 AA signature also ends other boot sectors, so a FAT name is required as well: at 0x36
    // for FAT12 and FAT16, at 0x52 for FAT32.
    if (buffer[510] == 0x55 && buffer[511] == 0xAA && sectorSize &&
        (std::memcmp(buffer + 0x36, "FAT", 3) == 0 || std::memcmp(buffer + 0x52, "FAT32", 5) == 0)) {
        // FAT sets the 16-bit sector count to 0 when the total is kept in the 32-bit field.
        const uint32_t total = le16(0x13) ? le16(0x13) : le32(0x20);
        return static_cast<int64_t>(total) * sectorSize;
    }
    // The ext superblock starts at byte 1024, and its magic number lies 0x38 into it.
    if (le16(1024 + 0x38) == 0xEF53) {
        // The header stores the block size as a shift of 1024: a value of 2 gives 4096 bytes.
        const uint64_t blockSize = 1024ull << le32(1024 + 0x18);
        uint64_t blocks = le32(1024 + 0x04);
        // The upper half of the block count is valid only with this feature set; without it those
        // bytes must not enter the size.
        if (le32(1024 + 0x60) & 0x80)  // 64-bit feature
            blocks |= uint64_t(le32(1024 + 0x150)) << 32;
        return static_cast<int64_t>(blocks * blockSize);
    }
    return 0;
}
