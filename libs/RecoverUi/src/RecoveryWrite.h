// The recovery wizard's one write: the planned partition table over a disk of the disk table,
// and nothing else. Under the disk's lock it checks that the table still reads as it did when
// the disk was searched, lays the new table out in memory to learn every sector it writes,
// saves what those sectors hold in the disk's write record (so an interrupted write is put back
// at the next start), writes the table, and checks the sectors read back as laid out; a write
// that fails or reads back otherwise is rolled back from the record. Any thread.
#pragma once

#include <QString>

#include "LostPartitionScan.h"

// Empty when the table was written; else why nothing (or, after a failed roll-back, what) was.
QString WriteRecoveredTable(const RecoveryDisk& disk, const platform::DiskLayout& planned);
