// Module "FileSystemCheck": checks a partition's file system with the checkers that fit it,
// where the partition lies in its disk's image, read-only and with no copy
// (inplace::CheckFamily: e2fsck at the partition's offset, the others through the resize
// guard's window onto the partition; NTFS also has its cluster accounting checked against
// $Bitmap). Nothing is written to the disk.
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "CheckerKind.h"
#include "DeviceItems.h"
#include "FileSystemCheckModule.h"
#include "LogWriter.h"
#include "platform/DiskTable.h"
#include "writer/check/CheckFindings.h"
#include "writer/check/SoundnessCheck.h"

namespace {

// Lines of a checker's output written to the log.
constexpr int kLoggedLines = 200;

// The text is used only in the log line. None leaves the switch by break, so a value without a
// case of its own also ends at "unknown" and the caller never gets a null pointer.
const char* KindName(fscheck::Kind kind) {
    switch (kind) {
    case fscheck::Kind::Fat:
        return "FAT";
    case fscheck::Kind::Ntfs:
        return "NTFS";
    case fscheck::Kind::Ext:
        return "ext";
    case fscheck::Kind::ExFat:
        return "exFAT";
    case fscheck::Kind::None:
        break;
    }
    return "unknown";
}

// Owns the image's descriptor for as long as the object lives, so every return in Check closes it.
// A negative value means the open failed, so Fd() has to be tested before use. Copying is deleted
// because two copies would close the same descriptor.
class DiskFile {
public:
    explicit DiskFile(const platform::DiskRecord& disk) : m_fd(platform::OpenDiskImage(disk, false)) {}
    ~DiskFile() {
        if (m_fd >= 0) close(m_fd);
    }
    int Fd() const { return m_fd; }
    DiskFile(const DiskFile&) = delete;
    DiskFile& operator=(const DiskFile&) = delete;

private:
    int m_fd;
};

// Goes from the cheap tests to the costly one: the item's shape, its sector range, the kind of
// file system, the image's size, and last the checker itself. A step that fails returns 0, and
// only a report whose state is Sound gives 1.
int Check(IManagerItem* item) {
    auto* entry = item ? InterfaceCast<IPartitionEntry>(item) : nullptr;
    IManagerItem* diskItem = item ? item->GetParent() : nullptr;
    auto* disk = diskItem ? InterfaceCast<IDiskEntry>(diskItem) : nullptr;
    auto* storage = InterfaceCast<IStorageDevice>(item);
    if (!entry || entry->GetPartitionType() == 0 || !disk || !storage) {
        CLogWriter::Log("FileSystemCheck: the item is not a partition of a disk");
        return 0;
    }
    const unsigned sectorSize = storage->GetSectorSize();
    const int64_t start = entry->GetStartSector();
    const int64_t count = entry->GetSectorCount();
    if (sectorSize == 0 || start < 0 || count <= 0) return 0;

    // Holds at least one whole sector, even where a sector is larger than kHeadBytes.
    std::vector<uint8_t> head(std::max<size_t>(fscheck::kHeadBytes, sectorSize));
    // Rounds up to whole sectors, the unit ReadSectors counts in, and stops at the partition's
    // end: a partition of 3 sectors is read for 3 at most.
    const auto headSectors =
        unsigned(std::min<int64_t>(count, int64_t(fscheck::kHeadBytes + sectorSize - 1) / sectorSize));
    const bool headRead = storage->ReadSectors(head.data(), 0, headSectors) == headSectors;
    auto* fileSystem = InterfaceCast<IFileSystemPartition>(item);
    // After a short read KindOf gets null instead of a partly filled buffer; an item without a
    // file system interface passes type 0.
    const fscheck::Kind kind = fscheck::KindOf(fileSystem ? fileSystem->GetFileSystemType() : 0,
                                               headRead ? head.data() : nullptr, size_t(headSectors) * sectorSize);
    const int number = disk->GetDiskNumber();
    if (kind == fscheck::Kind::None) {
        CLogWriter::Log("FileSystemCheck: disk %d, sector %lld: no checker for this file system", number,
                        static_cast<long long>(start));
        return 0;
    }

    // The model's disk is known here by its number; the disk table's record adds the image path
    // that the checker is run on.
    platform::DiskRecord record;
    if (!platform::FindDisk(number, &record)) return 0;
    DiskFile file(record);
    struct stat info {};
    if (file.Fd() < 0 || fstat(file.Fd(), &info) != 0) {
        CLogWriter::Log("FileSystemCheck: disk %d cannot be opened", number);
        return 0;
    }
    // The checker is told its range in bytes: with 512-byte sectors, a start of 2048 becomes
    // offset 1048576. The sector numbers are 64-bit, so the products are too.
    const int64_t offset = start * sectorSize;
    const int64_t length = count * sectorSize;
    const int64_t size = platform::DiskImageSize(file.Fd());
    // A partition that ends exactly at the image's end passes. One that reaches further is
    // refused, since the checker would be given a range the image does not have.
    if (size < 0 || offset + length > size) {
        CLogWriter::Log("FileSystemCheck: the partition at sector %lld lies beyond disk %d",
                        static_cast<long long>(start), number);
        return 0;
    }

    inplace::CheckerFamily family = inplace::CheckerFamily::None;
    switch (kind) {
    case fscheck::Kind::Fat:
        family = inplace::CheckerFamily::Fat;
        break;
    case fscheck::Kind::Ntfs:
        family = inplace::CheckerFamily::Ntfs;
        break;
    case fscheck::Kind::Ext:
        family = inplace::CheckerFamily::Ext;
        break;
    case fscheck::Kind::ExFat:
        family = inplace::CheckerFamily::ExFat;
        break;
    case fscheck::Kind::None:
        break;
    }
    CLogWriter::Log("FileSystemCheck: disk %d, sector %lld (%s), in place", number, static_cast<long long>(start),
                    KindName(kind));
    // The checker takes the image's path, not the descriptor; the descriptor served to learn the
    // size and stays open until Check returns.
    const inplace::SoundnessReport report =
        inplace::CheckFamily(record.imagePath, uint64_t(offset), uint64_t(length), family);
    // The window asking about the repair shows what the checker found.
    inplace::RememberFindings(record.imagePath, uint64_t(offset), report.output);
    // Splitting gives each line of output its own log entry. The cap shortens the log only, as
    // RememberFindings has already been given the whole output.
    const QStringList lines = report.output.split('\n', Qt::SkipEmptyParts);
    for (int i = 0; i < lines.size() && i < kLoggedLines; ++i)
        CLogWriter::Log("%s", lines[i].toLocal8Bit().constData());
    if (report.IsUnsound())
        CLogWriter::Log("FileSystemCheck: not sound: %s", report.finding.toLocal8Bit().constData());
    else
        CLogWriter::Log("FileSystemCheck: no errors were found");
    return report.state == inplace::SoundnessReport::Sound ? 1 : 0;
}

class CFileSystemCheckModule : public IFileSystemCheckModule {
public:
    using Interfaces = MomInterfaces<IFileSystemCheckModule, IModule>;
    static const char* MomClassName() { return "CFileSystemCheckModule"; }

    explicit CFileSystemCheckModule(void* instance) : m_instance(instance) {}
    const char* GetName() override { return "FileSystemCheck"; }
    void* GetInstance() override { return m_instance; }
    int CheckFileSystem(IManager*, IManagerItem* item, int, int) override { return Check(item); }

private:
    void* m_instance;
};

}  // namespace

// The static is built on the first call and keeps that call's instance; later calls return the
// same object and ignore their argument. The caller gets a pointer to it, not ownership.
extern "C" MOM_EXPORT IObject* GetModule(void* instance) {
    static CMomStackObject<CMomObject<CFileSystemCheckModule>> root(instance);
    return &root;
}
