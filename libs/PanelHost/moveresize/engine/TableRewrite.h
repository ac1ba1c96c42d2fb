// The partition table sectors a move/resize leaves on its disk: the table read from the disk as
// it is now, with the one partition given its new place (a logical partition's boot record moves
// with it), laid out by the platform's table writer into memory. Every other entry keeps what the
// disk holds (GPT names, attributes, identifiers, the MBR boot code and signature). Reads only.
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

TableState PlanTableRewrite(int imageFd, unsigned sectorSize, const MoveResizeRequest& request,
                            std::vector<TableRun>* runs);

// Writes the runs to the image and flushes it; records the table as this process's own.
bool WriteTableRuns(int imageFd, unsigned sectorSize, const std::vector<TableRun>& runs);

}  // namespace panelhost::moveresize
