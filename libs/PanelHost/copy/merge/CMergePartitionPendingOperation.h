// CMergePartitionPendingOperation: merges two adjacent partitions of one disk into the first
// (code 4123, "Merge"). When the queue applies it:
//   1. every rule the first file system cannot hold (a file too large, a name, the room, the
//      depth of folders) is checked over the second's files; nothing is written yet;
//   2. under the disk's write record (CProtectedRange), they are written straight into a new
//      folder of the first partition's file system and read back by hash, and the table without
//      the second partition is written (its sectors saved first); any failure puts every saved
//      byte back, a kill leaves the record the next start puts back;
//   3. the move engine (CMoveResizeEngine) writes the journal of the grow, the record goes, and
//      the engine gives the first partition the space of both and grows its file system: a kill
//      from the journal on leaves the grow for the next start to finish.
// A grow the engine refuses leaves the second's files in the first at its old size and the
// second's space unallocated; the operation then fails with that reason in words.
// Decided: refused before anything is written when the room beside the disk for the record is
// short or the files do not fit the first file system.
// Target item: the first partition (current model); affected item: the merged partition of the
// model the operation made.
#pragma once

#include <QCoreApplication>
#include <QString>

#include <cstdint>

#include "CPanelPendingOperation.h"

namespace panelhost {

struct MergeSides {
    int firstFileSystem = 0;
    int64_t firstSectors = 0;  // the first partition's length before the merge
    int secondFileSystem = 0;
    int64_t secondStart = 0;  // sectors
    int64_t secondSectors = 0;
    int64_t secondUsedBytes = 0;
    char secondLetter = 0;
};

class CMergePartitionPendingOperation : public CPanelPendingOperation {
    Q_DECLARE_TR_FUNCTIONS(CMergePartitionPendingOperation)
public:
    static const char* MomClassName() { return "CMergePartitionPendingOperation"; }
    CMergePartitionPendingOperation(IManager* source, IManager* target, IManagerItem* first, IManagerItem* merged,
                                    const MergeSides& sides, const QString& folder);
    int Execute(MomProgressCallback progress, void* user) override;

private:
    MergeSides m_sides;
    QString m_folder;
};

}  // namespace panelhost
