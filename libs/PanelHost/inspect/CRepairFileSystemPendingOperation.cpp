#include "CRepairFileSystemPendingOperation.h"

#include <QStringList>

#include <unistd.h>

#include <cstring>
#include <vector>

#include "DiskWriter.h"
#include "ItemFacts.h"
#include "LogWriter.h"
#include "platform/DiskLock.h"
#include "writer/range/CProtectedRange.h"
#include "writer/scratch/CScratchImage.h"
#include "writer/tools/CToolRunner.h"

namespace panelhost {

namespace {
constexpr size_t kChunk = 1 << 20;
constexpr size_t kCompare = 4096;
constexpr size_t kBatch = 4 << 20;

bool AllZero(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (data[i]) return false;
    return true;
}

enum class Kind { None, Fat, Ntfs };

Kind KindOf(int fileSystem) {
    switch (fileSystem) {
    case devmodel::kFsFat12:
    case devmodel::kFsFat16:
    case devmodel::kFsFat32:
        return Kind::Fat;
    case devmodel::kFsNtfs:
        return Kind::Ntfs;
    default:
        return Kind::None;
    }
}

// The repairer on the scratch file: true when it says the file system is now sound.
bool RunRepairer(Kind kind, inplace::CScratchImage& scratch) {
    const QString path = scratch.ToolPath();
    switch (kind) {
    case Kind::Fat: {
        // -a repairs without asking, -w writes at once; 0 clean, 1 repaired.
        inplace::CToolRunner repair(QStringLiteral("fsck.fat"));
        repair.Arg("-a").Arg("-w").Arg(path).Inherit(scratch.Fd());
        repair.Run();
        if (!repair.Started() || (repair.ExitCode() != 0 && repair.ExitCode() != 1)) return false;
        inplace::CToolRunner check(QStringLiteral("fsck.fat"));
        return check.Arg("-n").Arg(path).Inherit(scratch.Fd()).Run();
    }
    case Kind::Ntfs: {
        inplace::CToolRunner repair(QStringLiteral("ntfsfix"));
        if (!repair.Arg(path).Inherit(scratch.Fd()).Run()) return false;
        inplace::CToolRunner check(QStringLiteral("ntfsfix"));
        return check.Arg("-n").Arg(path).Inherit(scratch.Fd()).Run();
    }
    case Kind::None:
        break;
    }
    return false;
}
}  // namespace

CRepairFileSystemPendingOperation::CRepairFileSystemPendingOperation(IManager* source, IManager* target,
                                                                     IManagerItem* partition, IManagerItem* same)
    : CPanelPendingOperation(kOpCodeRepairFileSystem, source, target, partition, same) {
    SetText("Check File System", "Repair the file system of the partition at sector " +
                                     std::to_string(Facet<IPartitionEntry>(partition)->GetStartSector()) + " of disk " +
                                     std::to_string(DiskNumberOf(partition)));
}

int CRepairFileSystemPendingOperation::Execute(MomProgressCallback, void*) {
    auto* entry = Facet<IPartitionEntry>(m_affectedItem);
    if (!entry) return kFailDiskRead;
    return Repair(DiskNumberOf(m_affectedItem), entry->GetStartSector(), entry->GetSectorCount(),
                  FileSystemOf(m_affectedItem));
}

int CRepairFileSystemPendingOperation::Repair(int diskNumber, int64_t firstSector, int64_t sectors, int fileSystem,
                                              uint64_t* written) {
    const Kind kind = KindOf(fileSystem);
    if (kind == Kind::None) return kFailNotSupported;
    platform::DiskLock lock(diskNumber);
    inplace::PartitionRange range;
    if (!lock.Held() || !inplace::MakePartitionRange(diskNumber, uint64_t(firstSector), uint64_t(sectors), &range))
        return kFailDiskRead;
    inplace::CProtectedRange disk;
    if (!disk.Open(range, "Check File System")) return kFailDiskWrite;

    // The partition's data on a private sparse file.
    inplace::CScratchImage scratch;
    if (!scratch.Create(range.length)) return kFailMakeFileSystem;
    std::vector<uint8_t> buffer(kChunk);
    for (uint64_t at = 0; at < range.length; at += kChunk) {
        const size_t size = size_t(std::min<uint64_t>(kChunk, range.length - at));
        if (!disk.Access().Read(at, buffer.data(), size)) return kFailDiskRead;
        if (!AllZero(buffer.data(), size) && ::pwrite(scratch.Fd(), buffer.data(), size, off_t(at)) != ssize_t(size))
            return kFailMakeFileSystem;
    }
    if (!RunRepairer(kind, scratch)) {
        CLogWriter::Log("Check: the file system at sector %lld of disk %d could not be repaired; nothing is written",
                        static_cast<long long>(firstSector), diskNumber);
        disk.Finish();
        return kFailNotSupported;
    }

    // Only what the repairer changed goes back, in batches through the write record.
    std::vector<uint8_t> now(kChunk);
    std::vector<std::vector<uint8_t>> held;
    std::vector<inplace::CProtectedRange::Span> spans;
    size_t batched = 0;
    uint64_t total = 0;
    const auto flush = [&]() {
        const bool ok = disk.WriteBatch(spans);
        spans.clear();
        held.clear();
        batched = 0;
        return ok;
    };
    for (const inplace::CScratchImage::Extent& extent : scratch.DataExtents()) {
        for (uint64_t at = extent.at; at < extent.at + extent.length; at += kChunk) {
            const size_t size = size_t(std::min<uint64_t>(kChunk, extent.at + extent.length - at));
            if (!scratch.Read(at, now.data(), size) || !disk.Access().Read(at, buffer.data(), size))
                return kFailDiskRead;
            for (size_t part = 0; part < size; part += kCompare) {
                const size_t length = std::min(kCompare, size - part);
                if (std::memcmp(now.data() + part, buffer.data() + part, length) == 0) continue;
                held.emplace_back(now.begin() + long(part), now.begin() + long(part + length));
                spans.push_back({at + part, held.back().data(), length});
                batched += length;
                total += length;
            }
            if (batched >= kBatch && !flush()) return kFailDiskWrite;
        }
    }
    if (!flush()) return kFailDiskWrite;
    disk.Finish();
    if (written) *written = total;
    CLogWriter::Log("Check: the file system at sector %lld of disk %d was repaired (%llu bytes written)",
                    static_cast<long long>(firstSector), diskNumber, static_cast<unsigned long long>(total));
    return 0;
}

}  // namespace panelhost
