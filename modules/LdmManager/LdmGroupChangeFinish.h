// Finishing, at the next start, a change of a dynamic-disk group that stopped between two
// disks (LdmGroupChangeRecord.h): each member still holding the old database gets the new one,
// one holding the new one is left (a database write stopped half-way is completed), then the
// converted disk's own steps are made again, then the record goes. Nothing read from the disks
// or the record is trusted: a listed disk that is missing or holds anything but the old or the
// new database, a record that is a link, no regular file, too large, damaged or another disk's
// is never followed, written from or deleted; it blocks its disks until the user moves it aside.
// The record knows its disks by what they hold (their size, sector size and the state before or
// after the change), not by their files: the disks folder copied after a stop is finished.
#pragma once

#include <string>
#include <vector>

namespace ldm {

struct GroupChangeCheck {
    enum State {
        kFinishable,  // every listed disk holds the old or the new state
        kLink,        // the record is a link
        kNotRegular,  // a folder, a pipe, a device
        kUnreadable,  // too large or cannot be read
        kDamaged,
        kOtherDisk,      // the disk it lies beside is none of the disks it lists
        kDiskMissing,    // a disk it lists is not in the disk table
        kDiskDifferent,  // a disk it lists holds neither the old state nor the new one
        kDiskTwice,      // two disks of the table hold the state of one disk it lists
    };
    std::string path;
    int besideDisk = -1;  // the disk of the table it lies beside
    State state = kDamaged;
    std::vector<int> disks;  // the disks of the table it names (with besideDisk)
    std::string detail;      // for the log
};

// Every record beside the disks of the table, with what the disks show now (reads only).
std::vector<GroupChangeCheck> FindGroupChanges();
// Finishes every finishable record (each of its disks' locks held meanwhile) and removes it;
// answers how many records are left.
int FinishGroupChanges();

}  // namespace ldm
