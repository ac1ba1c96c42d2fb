/*
 * Runs mkfs.fat, mke2fs or mkntfs and brings what they make onto a partition range.
 * MakeInFreeSpace and Format both check the size first, then either let the tool write at its
 * offset in the device or go through MakeOnScratch and WriteExtents. Those two share m_zeros:
 * MakeOnScratch fills it and WriteExtents reads it, so they must run in that order. Scratch
 * extents, signatures and writes use offsets from the start of the range. The byte counters are
 * kept by WriteExtents, so they stay 0 when the tool writes in place.
 */
#include "writer/fs/CFileSystemMaker.h"

#include <ext2fs/ext2fs.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "DeviceItems.h"
#include "LogWriter.h"
#include "writer/InPlaceErrors.h"
#include "writer/fs/FileSystemLimits.h"
#include "writer/fs/RangeProbe.h"
#include "writer/range/CProtectedRange.h"
#include "writer/range/CRangeAccess.h"
#include "writer/scratch/CScratchImage.h"

namespace inplace {

using namespace failure;

namespace {
constexpr uint64_t kBlock = 4096;      // compared and written in whole blocks
constexpr uint64_t kChunk = 1u << 20;  // read from scratch and disk at a time
constexpr uint64_t kBatch = 4u << 20;  // protected and written at a time
// Progress marks in permille. The tool reports nothing while it runs, so progress jumps from 50 to
// 600; the extents then fill 600 to 950, and nothing here reports more than 950.
constexpr int kToolStarts = 50, kToolDone = 600, kExtentsDone = 950;

// Changed blocks waiting to be protected and written together, in one buffer reserved once
// (fresh pages are costly to fault in, so the buffer is never regrown).
struct Pending {
    struct Run {
        uint64_t at;
        // An offset into bytes, not a pointer, so that a run stays valid while bytes grows.
        size_t from, size;
    };
    std::vector<uint8_t> bytes;
    std::vector<Run> runs;
    explicit Pending(size_t capacity = 0) { bytes.reserve(capacity); }
    // Copies the data, so the caller may reuse its buffer at once. Data that starts where the last
    // run ends extends that run: 4096 bytes at 0 and then 4096 at 4096 give one run of 8192.
    void Add(uint64_t at, const uint8_t* data, size_t size) {
        if (!runs.empty() && runs.back().at + runs.back().size == at)
            runs.back().size += size;
        else
            runs.push_back({at, bytes.size(), size});
        bytes.insert(bytes.end(), data, data + size);
    }
    // The spans point into bytes, so they must be used before the next Add or Clear.
    std::vector<CProtectedRange::Span> Spans() const {
        std::vector<CProtectedRange::Span> spans;
        for (const Run& run : runs) spans.push_back({run.at, bytes.data() + run.from, run.size});
        return spans;
    }
    void Clear() {
        bytes.clear();
        runs.clear();
    }
};

// One extent must hold the whole stretch: with an extent of 0 to 8192, a stretch at 8190 of length
// 2 is inside and one of length 4 is not.
bool Inside(const std::vector<CScratchImage::Extent>& extents, uint64_t at, uint64_t length) {
    for (const auto& e : extents)
        if (at >= e.at && at + length <= e.at + e.length) return true;
    return false;
}

// Callback of ext2fs_block_iterate3. Turns block numbers into byte extents and joins neighbours:
// blocks 100, 101, 102 and 200 of 4096 bytes give 409600 with length 12288 and 819200 with length
// 4096. Returning 0 lets the iteration go on.
int CollectBlock(ext2_filsys fs, blk64_t* block, e2_blkcnt_t, blk64_t, int, void* data) {
    auto* list = static_cast<std::vector<CScratchImage::Extent>*>(data);
    const uint64_t at = uint64_t(*block) * fs->blocksize;
    if (!list->empty() && list->back().at + list->back().length == at)
        list->back().length += fs->blocksize;
    else
        list->push_back({at, fs->blocksize});
    return 0;
}

// The byte stretches of the ext journal made on scratch. False when the file system cannot be
// read back.
bool JournalStretches(const CScratchImage& scratch, std::vector<CScratchImage::Extent>* out) {
    const QByteArray path = scratch.ToolPath().toLocal8Bit();
    ext2_filsys fs = nullptr;
    // Without EXT2_FLAG_64BITS the library refuses a file system that has the 64bit feature. No
    // write flag is passed, so the scratch file is opened for reading.
    if (ext2fs_open2(path.constData(), nullptr, EXT2_FLAG_64BITS, 0, 0, unix_io_manager, &fs) != 0) return false;
    // A file system without a journal is no failure: the inode stays 0, nothing is iterated and
    // out is left as it was.
    const ext2_ino_t journal = ext2fs_has_feature_journal(fs->super) ? fs->super->s_journal_inum : 0;
    const bool read = journal == 0 || ext2fs_block_iterate3(fs, journal, BLOCK_FLAG_READ_ONLY | BLOCK_FLAG_DATA_ONLY,
                                                            nullptr, CollectBlock, out) == 0;
    ext2fs_close_free(&fs);
    return read;
}

// What of stretches lies outside extents (both sorted by offset).
std::vector<CScratchImage::Extent> Outside(const std::vector<CScratchImage::Extent>& stretches,
                                           const std::vector<CScratchImage::Extent>& extents) {
    std::vector<CScratchImage::Extent> left;
    for (const auto& s : stretches) {
        uint64_t at = s.at;
        const uint64_t end = s.at + s.length;
        for (const auto& e : extents) {
            // Extents behind at are passed over, as are all once the stretch is used up. The break
            // below relies on the sort order, since no later extent can reach back into the
            // stretch.
            if (e.at + e.length <= at || at >= end) continue;
            if (e.at >= end) break;
            // The gap before the extent is kept and at moves past the extent. A stretch 100 to 200
            // with an extent 120 to 150 leaves 100 to 120 here and 150 to 200 after the loop.
            if (e.at > at) left.push_back({at, e.at - at});
            at = std::max(at, e.at + e.length);
        }
        if (at < end) left.push_back({at, end - at});
    }
    return left;
}
}  // namespace

CFileSystemMaker::CFileSystemMaker(const FileSystemSpec& spec, Progress progress)
    : m_spec(spec), m_progress(std::move(progress)) {}

void CFileSystemMaker::Report(int permille) const {
    // Calling an empty std::function throws, and the callback is optional.
    if (m_progress) m_progress(permille);
}

// Must agree with Command: mkntfs is given no offset there, so returning true for NTFS would make
// it write at the start of the disk instead of in the partition.
bool CFileSystemMaker::HasOffsetForm() const {
    return m_spec.fileSystem == devmodel::kFsFat16 || m_spec.fileSystem == devmodel::kFsFat32 ||
           m_spec.fileSystem == devmodel::kFsExt4;
}

CToolRunner CFileSystemMaker::Command(const QString& target, uint64_t offset, uint64_t length, bool inPlace) const {
    // A sector size of 0 counts as 512, which also keeps the divisions below from dividing by
    // zero.
    const uint32_t ss = m_spec.sectorSize ? m_spec.sectorSize : 512;
    switch (m_spec.fileSystem) {
    case devmodel::kFsFat16:
    case devmodel::kFsFat32: {
        CToolRunner tool(QStringLiteral("mkfs.fat"));
        tool.Arg(QStringLiteral("-F"))
            .Arg(m_spec.fileSystem == devmodel::kFsFat32 ? QStringLiteral("32") : QStringLiteral("16"))
            .Arg(QStringLiteral("-S"))
            .Arg(QString::number(ss))
            .Arg(QStringLiteral("-h"))
            .Arg(QString::number(m_spec.hiddenSectors))
            .Arg(QStringLiteral("-g"))
            .Arg(QStringLiteral("%1/%2").arg(m_spec.heads).arg(m_spec.sectorsPerTrack))
            .Arg(QStringLiteral("--mbr=n"))
            .OptionValue(QStringLiteral("-n"), m_spec.label);
        // mkfs.fat takes the cluster size in sectors: 4096 bytes on 512-byte sectors become 8.
        // With 0, or less than a sector, the option is left out and the tool chooses.
        if (m_spec.clusterBytes >= ss) tool.Arg(QStringLiteral("-s")).Arg(QString::number(m_spec.clusterBytes / ss));
        // Counted in sectors here, in bytes for mke2fs below: a partition at 1048576 with 512-byte
        // sectors gives 2048.
        if (inPlace) tool.Arg(QStringLiteral("--offset=%1").arg(offset / ss));
        // The size in KiB blocks.
        return tool.Arg(target).Arg(QString::number(length / 1024));
    }
    case devmodel::kFsExt4: {
        CToolRunner tool(QStringLiteral("mkfs.ext4"));
        tool.Arg(QStringLiteral("-F")).Arg(QStringLiteral("-q"));
        // A block cannot be smaller than a sector, so a disk with 4096-byte sectors gets -b 4096;
        // otherwise mke2fs chooses.
        if (ss > 1024) tool.Arg(QStringLiteral("-b")).Arg(QString::number(ss));
        // In place the range is discarded first (an image keeps its holes, a device learns the
        // space is free), which also tells mke2fs that the space reads as zeros. On a scratch
        // file nothing is known of the disk: no discard, and zeros written as data.
        if (inPlace)
            tool.Arg(QStringLiteral("-E")).Arg(QStringLiteral("offset=%1,lazy_itable_init=1").arg(offset));
        else
            tool.Arg(QStringLiteral("-E"))
                .Arg(QStringLiteral("nodiscard,lazy_itable_init=1,lazy_journal_init=1"))
                .Env(QStringLiteral("UNIX_IO_NOZEROOUT"), QStringLiteral("1"));
        return tool.OptionValue(QStringLiteral("-L"), m_spec.label)
            .Arg(target)
            .Arg(QStringLiteral("%1k").arg(length / 1024));
    }
    case devmodel::kFsNtfs: {
        // The quick format (-Q) does not zero the whole volume, so the scratch file keeps its
        // holes and few extents have to be copied. offset is not used here: the target must start
        // with the volume.
        CToolRunner tool(QStringLiteral("mkntfs"));
        tool.Arg(QStringLiteral("-F"))
            .Arg(QStringLiteral("-Q"))
            .Arg(QStringLiteral("-q"))
            .Arg(QStringLiteral("-s"))
            .Arg(QString::number(ss))
            .Arg(QStringLiteral("-p"))
            .Arg(QString::number(m_spec.hiddenSectors))
            .Arg(QStringLiteral("-H"))
            .Arg(QString::number(m_spec.heads))
            .Arg(QStringLiteral("-S"))
            .Arg(QString::number(m_spec.sectorsPerTrack))
            .OptionValue(QStringLiteral("-L"), m_spec.label);
        // In bytes, unlike the FAT cluster option.
        if (m_spec.clusterBytes) tool.Arg(QStringLiteral("-c")).Arg(QString::number(m_spec.clusterBytes));
        tool.Arg(target);
        // mkntfs counts the size in sectors; a length that is not a whole number of them is left
        // for the tool to find from the target.
        if (length % ss == 0) tool.Arg(QString::number(length / ss));
        return tool;
    }
    default:
        // MakeInFreeSpace and Format do not get here, as FitsFileSystem turns down these codes
        // first.
        return CToolRunner(QString());
    }
}

bool CFileSystemMaker::MakeOnScratch(CScratchImage& scratch) {
    const uint64_t length = scratch.Length();
    CToolRunner tool = Command(scratch.ToolPath(), 0, length, false);
    tool.Inherit(scratch.Fd());
    Report(kToolStarts);
    bool made = tool.Run();
    // The journal's blocks the tool left unwritten must read as zeros on the disk.
    m_zeros.clear();
    if (made && m_spec.fileSystem == devmodel::kFsExt4) {
        std::vector<CScratchImage::Extent> journal;
        // Not being able to read the journal back fails the whole run: otherwise old bytes could
        // stay in the journal's blocks on the disk unnoticed.
        made = JournalStretches(scratch, &journal);
        m_zeros = Outside(journal, scratch.DataExtents());
    }
    Report(kToolDone);
    return made;
}

int CFileSystemMaker::MakeInFreeSpace(CRangeAccess& space) {
    m_written = m_skipped = 0;
    const PartitionRange& range = space.Range();
    if (!FitsFileSystem(m_spec.fileSystem, range.length, range.sectorSize)) return kFailSize;
    // Whatever the space held before must not be found beside the new file system.
    if (int cleared = ClearSignatures(space)) return cleared;
    if (HasOffsetForm()) {
        CToolRunner tool = Command(space.ToolPath(), range.offset, range.length, true);
        tool.Inherit(space.Fd());
        Report(kToolStarts);
        if (!tool.Run()) return kFailMakeFileSystem;
        Report(kExtentsDone);
        return space.Flush() ? 0 : kFailDiskWrite;
    }
    CScratchImage scratch;
    if (!scratch.Create(range.length) || !MakeOnScratch(scratch)) return kFailMakeFileSystem;
    const int result = WriteExtents(scratch, &space, nullptr);
    if (result == 0 && !space.Flush()) return kFailDiskWrite;
    return result;
}

int CFileSystemMaker::ClearSignatures(CRangeAccess& space) {
    const PartitionRange& range = space.Range();
    const std::vector<uint8_t> zeros(4096, 0);
    // Zeros go out in pieces of at most 4096 bytes; the last one is cut so that nothing beyond the
    // signature is touched.
    for (const FoundSignature& old : FindSignatures(space.Fd(), range.offset, range.length))
        for (uint64_t done = 0; done < old.length; done += zeros.size())
            if (!space.Write(old.at + done, zeros.data(), std::min<uint64_t>(zeros.size(), old.length - done)))
                return kFailDiskWrite;
    return space.Flush() ? 0 : kFailDiskWrite;
}

int CFileSystemMaker::Format(CProtectedRange& range) {
    m_written = m_skipped = 0;
    const PartitionRange& where = range.Range();
    if (!FitsFileSystem(m_spec.fileSystem, where.length, where.sectorSize)) return kFailSize;
    CScratchImage scratch;
    if (!scratch.Create(where.length) || !MakeOnScratch(scratch)) return kFailMakeFileSystem;
    if (m_inspect)
        if (const int refused = m_inspect(scratch)) return refused;
    // Old signatures the new file system does not write over.
    const std::vector<CScratchImage::Extent> extents = scratch.DataExtents();
    const std::vector<uint8_t> zeros(4096, 0);
    std::vector<CProtectedRange::Span> wipe;
    for (const FoundSignature& old : FindSignatures(range.Access().Fd(), where.offset, where.length)) {
        // The new data covers this place. Zeros queued here would do harm: WriteExtents compares
        // with the disk, skips a block that already holds the new signature, and the queued zeros
        // would then wipe it.
        if (Inside(extents, old.at, old.length)) continue;
        for (uint64_t done = 0; done < old.length; done += zeros.size())
            wipe.push_back(
                {old.at + done, zeros.data(), static_cast<size_t>(std::min<uint64_t>(4096, old.length - done))});
    }
    // The spans point into zeros, which must live until WriteExtents has copied them. After a
    // failure here earlier batches may already be written, so the old file system needs a roll
    // back.
    return WriteExtents(scratch, nullptr, &range, wipe);
}

// Takes either space (plain writes) or range (writes through the record), with the other null.
int CFileSystemMaker::WriteExtents(CScratchImage& scratch, CRangeAccess* space, CProtectedRange* range,
                                   const std::vector<CProtectedRange::Span>& first) {
    const std::vector<CScratchImage::Extent> extents = scratch.DataExtents();
    uint64_t total = 0, done = 0;
    for (const auto& e : extents) total += e.length;
    for (const auto& z : m_zeros) total += z.length;
    std::vector<uint8_t> fresh(kChunk), old(kChunk), zeros(kChunk, 0);
    // Holes are looked up on the underlying device in both cases.
    const CRangeAccess& access = range ? range->Access() : *space;
    // Protected writes go in batches; plain ones straight from the chunk.
    Pending pending(range ? kBatch + kChunk : 0);
    for (const auto& span : first) pending.Add(span.at, span.data, span.size);
    auto flush = [&]() -> int {
        if (pending.runs.empty()) return 0;
        if (!range->WriteBatch(pending.Spans()))
            return range->LastFailure() == CProtectedRange::Failure::kDisk ? kFailDiskWrite : kFailRecord;
        // Counted after the batch succeeded, so a failed one does not show as written.
        m_written += pending.bytes.size();
        pending.Clear();
        return 0;
    };
    // Writes the blocks of now (n bytes for the range at `at`) that differ from the disk.
    auto apply = [&](uint64_t at, size_t n, const uint8_t* now) -> int {
        // A stretch of a sparse image that holds no data reads as zeros: it is not read.
        const bool hole = access.IsHole(at, n) && (!range || range->StagedCells() == 0);
        // Compares addresses, not contents: true for the chunks of m_zeros, which are zeros over
        // zeros and need no block compare.
        if (hole && now == zeros.data()) {
            m_skipped += n;
            return 0;
        }
        const uint8_t* was = hole ? zeros.data() : old.data();
        if (!hole && !(range ? range->Read(at, old.data(), n) : space->Read(at, old.data(), n))) return kFailDiskRead;
        for (size_t b = 0; b < n;) {
            // The next stretch of blocks that differ from what the disk holds.
            size_t end = b;
            // With three blocks of which the first two differ, end stops at 8192: those go out as
            // one write, and the next round skips the third.
            while (end < n && std::memcmp(now + end, was + end, std::min<size_t>(kBlock, n - end)))
                end += std::min<size_t>(kBlock, n - end);
            if (end == b) {
                const size_t same = std::min<size_t>(kBlock, n - b);
                m_skipped += same;
                b += same;
                continue;
            }
            if (range) {
                pending.Add(at + b, now + b, end - b);
            } else {
                if (!space->Write(at + b, now + b, end - b)) return kFailDiskWrite;
                m_written += end - b;
            }
            b = end;
        }
        return range && pending.bytes.size() >= kBatch ? flush() : 0;
    };
    auto report = [&](size_t n) {
        done += n;
        // Halfway through the bytes this gives 600 + 350 x 0.5 = 775. Skipped bytes count as done
        // too.
        Report(kToolDone + static_cast<int>((kExtentsDone - kToolDone) * (total ? done * 1.0 / total : 1.0)));
    };
    for (const auto& e : extents) {
        for (uint64_t at = e.at; at < e.at + e.length; at += kChunk) {
            const size_t n = static_cast<size_t>(std::min(kChunk, e.at + e.length - at));
            if (!scratch.Read(at, fresh.data(), n)) return kFailDiskRead;
            if (int result = apply(at, n, fresh.data())) return result;
            report(n);
        }
    }
    // Goes through the same compare, so blocks of the journal that are already zero on the disk
    // are not written.
    for (const auto& z : m_zeros) {
        for (uint64_t at = z.at; at < z.at + z.length; at += kChunk) {
            const size_t n = static_cast<size_t>(std::min(kChunk, z.at + z.length - at));
            if (int result = apply(at, n, zeros.data())) return result;
            report(n);
        }
    }
    // Writes the rest below kBatch, including the cleared signatures when no chunk filled a batch.
    if (range)
        if (int result = flush()) return result;
    Report(kExtentsDone);
    return 0;
}

}  // namespace inplace
