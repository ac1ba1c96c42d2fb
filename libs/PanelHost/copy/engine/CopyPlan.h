// The order in which the copy engine writes a file system's used ranges: everything but the
// ranges that make it recognisable (its boot sector or superblock, and their backups near
// the start or, for NTFS, at the end) first, those last. A copy cut short therefore leaves
// no half-copied file system that a probe or a mount would take for a whole one: before the
// first range the target's start is cleared (CRangeCopier::ClearHead).
#pragma once

#include <cstdint>
#include <vector>

#include "UsedMap.h"

namespace copyengine {

// Bytes at the start of a file system that the plan holds back to the end.
constexpr int64_t kHeadBytes = 64 * 1024;

// The ranges to write, in writing order; together they are exactly the map's extents.
std::vector<ByteExtent> MakeCopyPlan(const UsedMap& map);
int64_t PlanBytes(const std::vector<ByteExtent>& plan);

}  // namespace copyengine
