// CCopyJournal: the record of a clone or migration in progress, beside its target disk
// ("<image>.copy-resume", or "disk<N>.copy-resume" in the disks folder for a block device). It
// holds the whole CopyJob with its progress; it is written before the job's first write to the
// target and after every checkpoint, each time to a temporary file that is flushed and renamed
// into place, so the record is whole or absent. The job removes it when it is done or has
// failed (a stopped job keeps it). A record found at start means the job was interrupted: the
// program offers to finish it (the source was only ever read, so the copy resumes from the
// last checkpoint) or to leave the disks as they are. Not thread-safe; one journal per job.
#pragma once

#include <string>
#include <vector>

#include "CopyJob.h"

namespace copyengine {

class CCopyJournal {
public:
    // The record of the target disk of the table; false when the table does not list it.
    bool Attach(int targetDisk);
    bool Save(const CopyJob& job);
    // Removes the record and any staged copy beside it.
    void Remove();
    // Where the staged copy of the job's copy `index` lies, beside the record
    // ("<record>.shrink-<index>"); made by the runner with O_EXCL, never followed.
    std::string StagingPath(size_t index) const;
    static constexpr size_t kMaxCopies = 128;
    const std::string& Path() const { return m_path; }

    // The job a record holds; false for a damaged record.
    static bool Load(const std::string& path, CopyJob* job);
    // Where the record of a disk of the table lives; empty when the table does not list it.
    static std::string PathFor(int disk);

    struct Interrupted {
        std::string path;
        CopyJob job;
    };
    // The records beside the disks of the table that still belong to their disk.
    static std::vector<Interrupted> FindInterrupted();

private:
    std::string m_path;
};

}  // namespace copyengine
