// CPartitionWrite: what the pending operations that write a partition in place share, for one
// run of Execute: where the partition lies (the in-place library's range), the file-system
// description its boot sector needs (hidden sectors: the start for a primary partition, the
// distance from its EBR for a logical one; the disk's geometry), progress reported to the queue's
// callback as stage kStageTaskProgress (permille of the operation), the partition-table sectors a
// table write may rewrite (saved in the write record before it), and the check after the write:
// blkid and the table read back must show what the model predicted for the partition, or the
// operation fails with kFailVerify and a reason in words (TakeFailureReason).
// Built and used on the queue's worker thread by one Execute.
#pragma once

#include <QCoreApplication>
#include <QString>

#include <functional>

#include "DeviceItems.h"
#include "PendingOperation.h"
#include "writer/fs/FileSystemParams.h"
#include "writer/range/PartitionRange.h"

namespace inplace {
class CProtectedRange;
}

namespace panelhost {

class CPartitionWrite {
    Q_DECLARE_TR_FUNCTIONS(CPartitionWrite)
public:
    // item: the partition in the model the operation produced (its place and predicted content).
    CPartitionWrite(const char* operation, IManagerItem* item, MomProgressCallback progress, void* user);

    bool IsValid() const { return m_valid; }
    const inplace::PartitionRange& Range() const { return m_range; }
    inplace::FileSystemSpec Spec(int fileSystem, const QString& label) const;

    void Progress(int permille);
    // A step's own 0..1000 mapped onto from..to of the operation.
    std::function<void(int)> Step(int from, int to);

    // Opens the range for a crash-safe change; 0 or kFailRecordPending / kFailDiskWrite.
    int Open(inplace::CProtectedRange& range);
    // Has the sectors a table write may rewrite saved with the range's next protection. MBR:
    // sector 0, sector 1 and the last (stale GPT headers), and every EBR; GPT: the protective
    // MBR, both headers and both entry arrays.
    bool ProtectTable(inplace::CProtectedRange& range);
    // On a GPT disk, whether the table's entry for the partition has another type than the
    // item: the table must then be written.
    bool GptTypeDiffers();

    // The range holds the file system and label the model predicts for the item (labelOnly:
    // only the label); 0 or kFailVerify.
    int VerifyContent(bool labelOnly = false);
    // The table lists the item's partition (or, present false, lists none at its start), with
    // the item's type.
    int VerifyTableEntry(bool present = true);

    // A change that failed after the range was opened: whatever it wrote goes back (RollBack),
    // and the reason says what became of the partition: put back as it was, or, where putting
    // it back failed too, left with its record for the next start, which offers to put it back.
    // A record that could not be saved stopped the change before its write: its failure's own
    // words say so, and nothing is added. Answers result.
    int PutBack(inplace::CProtectedRange& range, int result);

    // The volume's sidecar hints about the file system it held (file system, label, used
    // bytes) no longer hold after a new file system (labelOnly: after a new label).
    void ForgetVolumeHints(bool labelOnly = false);

    // The reason in words of the last failure noted by any operation (taken once).
    static QString TakeFailureReason();
    // Notes the reason in words (logged, and taken by the result window) and answers code.
    static int Fail(int code, const QString& reason);
    // The last guard of a move, resize, format or clone: kFailRecordPending with the file named
    // when a file the start could not take up blocks the disk; 0 otherwise.
    static int RefuseBlockedDisk(int diskNumber);

private:
    const char* m_operation;
    IManagerItem* m_item;
    MomProgressCallback m_progress;
    void* m_user;
    inplace::PartitionRange m_range;
    bool m_valid = false;
    bool m_primary = true;
    int64_t m_relative = 0;
};

}  // namespace panelhost
