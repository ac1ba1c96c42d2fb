// Module "FileSystemCheck": checks a partition's file system with the checker that fits it, on
// the partition's bytes in its disk's image: e2fsck reads the image at the partition's offset;
// the others get a sparse copy of the partition in a private temporary folder. Nothing is
// written to the disk (every checker runs with its read-only option); block devices of the disk
// table are only read through the disk layer, into the copy.
#include <QStringList>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "CheckerRun.h"
#include "DeviceItems.h"
#include "FileSystemCheckModule.h"
#include "LogWriter.h"
#include "platform/DiskTable.h"

namespace {

// The longest a checker may run before it is stopped and the check counts as failed.
constexpr int kCheckerTimeoutMs = 60 * 60 * 1000;
// Lines of a checker's output written to the log.
constexpr int kLoggedLines = 200;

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

    std::vector<uint8_t> head(std::max<size_t>(fscheck::kHeadBytes, sectorSize));
    const auto headSectors =
        unsigned(std::min<int64_t>(count, int64_t(fscheck::kHeadBytes + sectorSize - 1) / sectorSize));
    const bool headRead = storage->ReadSectors(head.data(), 0, headSectors) == headSectors;
    auto* fileSystem = InterfaceCast<IFileSystemPartition>(item);
    const fscheck::Kind kind = fscheck::KindOf(fileSystem ? fileSystem->GetFileSystemType() : 0,
                                               headRead ? head.data() : nullptr, size_t(headSectors) * sectorSize);
    const int number = disk->GetDiskNumber();
    if (kind == fscheck::Kind::None) {
        CLogWriter::Log("FileSystemCheck: disk %d, sector %lld: no checker for this file system", number,
                        static_cast<long long>(start));
        return 0;
    }

    platform::DiskRecord record;
    if (!platform::FindDisk(number, &record)) return 0;
    DiskFile file(record);
    struct stat info {};
    if (file.Fd() < 0 || fstat(file.Fd(), &info) != 0) {
        CLogWriter::Log("FileSystemCheck: disk %d cannot be opened", number);
        return 0;
    }
    const int64_t offset = start * sectorSize;
    const int64_t length = count * sectorSize;
    const int64_t size = platform::DiskImageSize(file.Fd());
    if (size < 0 || offset + length > size) {
        CLogWriter::Log("FileSystemCheck: the partition at sector %lld lies beyond disk %d",
                        static_cast<long long>(start), number);
        return 0;
    }

    fscheck::Command command;
    QTemporaryDir scratch;
    bool built = false;
    if (S_ISREG(info.st_mode) && fscheck::TakesOffset(kind))
        built = fscheck::BuildCommand(kind, QString::fromStdString(record.imagePath), offset, &command);
    if (!built) {
        const QString copy = scratch.path() + QStringLiteral("/partition.img");
        if (!scratch.isValid() || !fscheck::CopyRangeSparse(file.Fd(), offset, length, copy.toStdString())) {
            CLogWriter::Log(
                "FileSystemCheck: the partition at sector %lld of disk %d could not be copied for its check",
                static_cast<long long>(start), number);
            return 0;
        }
        built = fscheck::BuildCommand(kind, copy, -1, &command);
    }
    if (!built) {
        CLogWriter::Log("FileSystemCheck: the %s checker is not installed", KindName(kind));
        return 0;
    }

    CLogWriter::Log("FileSystemCheck: disk %d, sector %lld (%s): %s %s", number, static_cast<long long>(start),
                    KindName(kind), command.program.toLocal8Bit().constData(),
                    command.arguments.join(' ').toLocal8Bit().constData());
    QString output;
    const int exitCode = fscheck::RunCommand(command, &output, kCheckerTimeoutMs);
    const QStringList lines = output.split('\n', Qt::SkipEmptyParts);
    for (int i = 0; i < lines.size() && i < kLoggedLines; ++i)
        CLogWriter::Log("%s", lines[i].toLocal8Bit().constData());
    CLogWriter::Log("FileSystemCheck: the checker answered %d", exitCode);
    return exitCode == 0 ? 1 : 0;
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

extern "C" MOM_EXPORT IObject* GetModule(void* instance) {
    static CMomStackObject<CMomObject<CFileSystemCheckModule>> root(instance);
    return &root;
}
