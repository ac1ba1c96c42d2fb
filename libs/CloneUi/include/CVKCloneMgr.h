// CVKCloneMgr: the clone library's manager, one per process. It keeps the clone library's
// language and the saved clone task: a disk or partition clone put aside to be run in the
// rescue system (or resumed there after an interruption), kept in "clonetask.ini" beside the
// disk table it names. The clone progress page records in it how far the copy got, so that a
// copy that was stopped resumes where it stopped. Thread-safe (one lock around the file).
//
// clonetask.ini:
//   [CloneTask]
//   Kind=Disk            ; or Partition
//   MigrateOS=0          ; disk clones: the copy moves the running system
//   SourceDisk=0         ; disk numbers of the disk table
//   TargetDisk=1
//   SourceStart=2048     ; partition clones: the partitions' first sectors
//   TargetStart=2048
//   Sectors=83886080     ; sectors to copy: the source disk's or partition's
//   Copied=0             ; sectors already copied and checked
//
// Decided here: a task is found only when both items exist in the current device model, are not
// the same (nor overlap, for partitions), have the same sector size, the source still has the
// saved size and the target is at least as large; a task that is not found is left saved until
// PostProc drops it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "CloneTask.h"

struct IManager;

class CVKCloneMgr {
public:
    // The manager (never null here: the library is part of the program).
    static CVKCloneMgr* GetVKCloneMgrInst();

    void SetLanguageCode(unsigned code);
    unsigned GetLanguageCode();

    // True when a task is saved; isDiskCopy tells a disk clone from a partition clone.
    bool GetSavedCloneParameter(bool& isDiskCopy);
    // Finds the saved disk clone in the current device model and fills the record's parts.
    bool GetSavedDiskCloneParameter(bool& migrateOS, IManagerItem*& source, IManagerItem*& target,
                                    COPY_DISK_OPERATION_PARAM& param);
    bool GetSavedPartCloneParameter(IManagerItem*& source, IManagerItem*& target,
                                    COPY_PARTITION_OPERATION_PARAM& param);
    // Clean-up of a saved task that cannot run: the task is dropped.
    void PostProc();

    // Saving a task (the clone wizard does this before the rescue system runs it); false when
    // the items are not disks or partitions of the disk table, or the task could not be written.
    bool SaveDiskCloneTask(IManagerItem* sourceDisk, IManagerItem* targetDisk, bool migrateOS);
    bool SavePartCloneTask(IManagerItem* sourcePartition, IManagerItem* targetPartition);
    // How far the saved task's copy got; false without a saved task.
    bool SaveProgress(int64_t copiedSectors);
    // The task ran to its end.
    void ClearSavedTask();

    // Where the task is kept: clonetask.ini in the disks folder.
    static std::string TaskFilePath();

private:
    CVKCloneMgr() = default;

    std::mutex m_lock;
    unsigned m_languageCode = 0;
};
