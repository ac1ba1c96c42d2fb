// CFileSystemMaker: makes a file system (FAT16, FAT32, NTFS, EXT4) on a partition range with the
// field's tools, in place.
//
// Two cases:
//  - MakeInFreeSpace: the space of a partition whose table entry does not exist yet. It holds no
//    data, so nothing is saved: the signatures of whatever was there before are cleared (so no old
//    file system is found beside the new one), then mkfs.fat --offset or mke2fs -E offset= make the
//    file system where it lies (mke2fs discards the range first, which keeps an image sparse), and
//    mkntfs, which has no offset form, makes it on a scratch file whose data extents are written.
//    A kill here leaves the old table, which does not list the space.
//  - Format: over a file system that exists. The tool makes the file system on a scratch file
//    first (a tool that fails changes nothing); then the old signatures and the scratch file's
//    data extents are written through the write record (CProtectedRange), batch by batch, skipping
//    blocks that already hold what the new file system wants there. A kill leaves a record from
//    which the next start puts the old file system back; RollBack does so at once after a failure.
//    On scratch, mke2fs is told not to discard and to write its zeros as data: a hole in the
//    scratch file does not mean zeros on the disk. The journal, the one large stretch of zeros,
//    is left unwritten on scratch instead; its blocks are read back from the new file system and
//    zeroed on the disk where the disk holds anything else there.
// Labels reach the tools only as option values attached to their option (CToolRunner::OptionValue).
// Progress: permille of the work, from the steps as they run (the tool, then the extents written).
// Not thread-safe; one object per file system made.
#pragma once

#include <QString>

#include <functional>
#include <vector>

#include "writer/InPlaceExport.h"
#include "writer/fs/FileSystemParams.h"
#include "writer/range/CProtectedRange.h"
#include "writer/scratch/CScratchImage.h"
#include "writer/tools/CToolRunner.h"

namespace inplace {

class CRangeAccess;

class DW_INPLACE_EXPORT CFileSystemMaker {
public:
    using Progress = std::function<void(int permille)>;

    explicit CFileSystemMaker(const FileSystemSpec& spec, Progress progress = {});

    // 0 or a failure code (InPlaceErrors.h).
    int MakeInFreeSpace(CRangeAccess& space);
    // A new partition left without a file system: only the old signatures in its space are
    // cleared, so that the space reads as holding none.
    static int ClearSignatures(CRangeAccess& space);
    int Format(CProtectedRange& range);
    // Called by Format once the tool made the file system on scratch and before anything is
    // written: a non-zero result (a failure code) ends the format with nothing written.
    using Inspect = std::function<int(const CScratchImage& scratch)>;
    void BeforeWriting(Inspect inspect) { m_inspect = std::move(inspect); }

    // The tool run that makes the file system on target (a path of a disk or scratch file), at
    // byte offset offset, length bytes long. inPlace: the target is the disk (an offset form).
    CToolRunner Command(const QString& target, uint64_t offset, uint64_t length, bool inPlace) const;
    // Whether the tool writes at an offset of the disk itself (FAT, EXT4), or needs a scratch file.
    bool HasOffsetForm() const;

    // Bytes of the disk written and skipped (already holding the new bytes) by the last run.
    uint64_t BytesWritten() const { return m_written; }
    uint64_t BytesSkipped() const { return m_skipped; }

private:
    bool MakeOnScratch(CScratchImage& scratch);
    // The scratch file's data extents where they differ from the disk; with a protected range,
    // the spans in first (old signatures cleared) go with the first batch.
    int WriteExtents(CScratchImage& scratch, CRangeAccess* space, CProtectedRange* range,
                     const std::vector<CProtectedRange::Span>& first = {});
    void Report(int permille) const;

    FileSystemSpec m_spec;
    Progress m_progress;
    Inspect m_inspect;
    // Stretches of the range that must read as zeros although the scratch file holds no data
    // there (the ext journal), sorted by offset.
    std::vector<CScratchImage::Extent> m_zeros;
    uint64_t m_written = 0;
    uint64_t m_skipped = 0;
};

}  // namespace inplace
