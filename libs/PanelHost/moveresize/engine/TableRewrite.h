// The partition table sectors a move/resize leaves on its disk: the table read from the disk as
// it is now, with the one partition given its new place, laid out by the platform's table writer
// into memory. A logical partition's boot record moves with it, except the first one of the
// chain, which stays at the container's start; the previous boot record's link follows, and the
// boot record the partition leaves behind is cleared. Every other entry keeps what the disk holds
// (GPT names, attributes, identifiers, the MBR boot code and signature). Reads only.
#pragma once

#include <vector>

#include "CMoveJournal.h"
#include "MoveResizeRequest.h"

namespace panelhost::moveresize {

enum class TableState {
    kAsPlanned,   // the partition is where the request says it is now: the runs are filled
    kDone,        // the partition already has its new place
    kChanged,     // neither: the disk was changed by someone else
    kUnreadable,  // the table cannot be read or the new one would not read back
};

// Fills the runs in the order they are to be written: sectors no reader of the present table
// looks at, then the present chain's boot records, then the ones cleared; the first two sectors
// go last of all (WriteTableRuns). *bootRecord receives the sector of the partition's boot record
// afterwards (a logical partition), -1 otherwise. The sectors of `overlay` are read from it
// instead of the disk; *read (when given) receives every sector the planning read, as it read it.
TableState PlanTableRewrite(int imageFd, unsigned sectorSize, const MoveResizeRequest& request,
                            std::vector<TableRun>* runs, int64_t* bootRecord = nullptr,
                            const std::vector<TableRun>* overlay = nullptr, std::vector<TableRun>* read = nullptr);

// Writes the runs to the image in their order, the first two sectors of the disk last, and
// flushes it; records the table as this process's own.
bool WriteTableRuns(int imageFd, unsigned sectorSize, const std::vector<TableRun>& runs);

// True when the disk holds every run's bytes and its table lists the request's partition at its
// new place.
bool TableIsInPlace(int imageFd, unsigned sectorSize, const std::vector<TableRun>& runs,
                    const MoveResizeRequest& request);

}  // namespace panelhost::moveresize
