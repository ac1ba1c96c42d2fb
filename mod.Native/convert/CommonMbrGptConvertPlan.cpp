// Range checks, free-space gaps and the MBR layout plan of the MBR/GPT conversion.
#include "CommonMbrGptConvertPlan.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "CommonMbrGptConvertCodes.h"
#include "DeviceItems.h"
#include "PartTable.h"
#include "platform/WinDisk.h"

namespace MbrGptPlan {

namespace {

bool CompareRecordStart(const ConvertPartitionRecord& a, const ConvertPartitionRecord& b) { return a.start < b.start; }

// Stands for an unused table entry: BuildMbrLayout leaves the entry of a free record zeroed, so
// such records can fill slots without describing any space.
ConvertPartitionRecord EmptySlot() { return ConvertPartitionRecord::Free(0, 0); }

// Used for the container in the MBR as well as for the links between logical partitions.
// hiddenSectors is left unset because BuildMbrLayout derives the relative sector of an extended
// record from its start.
ConvertPartitionRecord LinkRecord(int64_t start, int64_t length) {
    ConvertPartitionRecord link;
    link.kind = ConvertPartitionRecord::kPartition;
    link.placement = ConvertPartitionRecord::kExtended;
    link.start = start;
    link.length = length;
    return link;
}

// The layout is a row of partition tables with four entries each, so it has to end on a multiple
// of four: 9 records grow to 12. An empty list stays empty.
void PadToGroup(ConvertRecordList& layout) {
    while (layout.size() % 4 != 0) layout.push_back(EmptySlot());
}

size_t CountPartitions(const ConvertRecordList& list) {
    return static_cast<size_t>(
        std::count_if(list.begin(), list.end(), [](const ConvertPartitionRecord& r) { return r.IsPartition(); }));
}

}  // namespace

// Sorts the caller's list in place by start, then checks neighbours. code and why are written only
// on failure, and the first offending record ends the check.
bool ValidatePartitionRanges(ConvertRecordList& records, bool targetGpt, uint32_t& code, std::string* why) {
    std::sort(records.begin(), records.end(), CompareRecordStart);
    const ConvertPartitionRecord* previous = nullptr;
    for (const ConvertPartitionRecord& r : records) {
        // Looking at one neighbour is enough: the list is sorted and the earlier pairs passed, so
        // the previous end is the furthest so far. A partition starting exactly where the last one
        // ends is accepted.
        if (previous && r.start < previous->End()) {
            code = CONVERT_ERR_PARTITIONS;
            if (why) *why = DescribeRecord(r) + " overlaps " + DescribeRecord(*previous);
            return false;
        }
        if (!targetGpt && r.End() > kMbrLimit) {
            code = CONVERT_ERR_MBR_LIMIT;
            if (why) *why = DescribeRecord(r) + " ends beyond 2 TiB - 4 KiB, the end an MBR table can describe";
            return false;
        }
        previous = &r;
    }
    return true;
}

// MiB are rounded down, and a partition below 1 MiB is given in sectors instead of as "0 MiB":
// 524288 bytes with 512-byte sectors read "1024-sector". A record without a sector size is counted
// in 512-byte sectors.
std::string DescribeRecord(const ConvertPartitionRecord& r) {
    const int64_t sector = r.bytesPerSector > 0 ? r.bytesPerSector : 512;
    const int64_t mib = r.length >> 20;
    std::string text = "the ";
    text += mib > 0 ? std::to_string(mib) + " MiB" : std::to_string(r.length / sector) + "-sector";
    text += " partition";
    if (r.driveLetter) text += std::string(" ") + r.driveLetter + ":";
    return text + " at sector " + std::to_string(r.start / sector);
}

// Rounds upward so that a size is not understated: 1025 bytes give "2 KiB", and 10.01 MiB gives
// "10.1 MiB" because 0.05 is added before rounding to one decimal.
std::string DescribeBytes(uint64_t bytes) {
    char text[40];
    if (bytes < (10ull << 20))
        std::snprintf(text, sizeof text, "%llu KiB", static_cast<unsigned long long>((bytes + 1023) >> 10));
    else
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20) + 0.05);
    return text;
}

// Expects records sorted by start, and out must be a different list because it is cleared first.
// Space after the last partition is not listed, so a free record in the result is followed by a
// partition.
void CollectFreeGaps(const ConvertRecordList& sorted, ConvertRecordList& out) {
    out.clear();
    int64_t prevEnd = 0;
    bool first = true;
    for (const ConvertPartitionRecord& r : sorted) {
        if (first) {
            if (r.start > kResizableAbove) out.push_back(ConvertPartitionRecord::Free(0, r.start));
            first = false;
        } else {
            int64_t gap = r.start - prevEnd;
            // A gap too small for an EBR and its spacing is dropped. The two partitions then stand
            // next to each other in the list, and the planners treat them as touching.
            if (gap >= kEbrGapSectors * r.bytesPerSector) out.push_back(ConvertPartitionRecord::Free(prevEnd, gap));
        }
        out.push_back(r);
        prevEnd = r.End();
    }
}

// The smallest whole number of cylinders that reaches 8 MiB. With 255 tracks, 63 sectors and 512
// bytes a cylinder is 8225280 bytes, so two are needed: 16450560. Without a geometry the unit is 8
// MiB itself; a sector size of 0 yields 0.
uint64_t GetAlignmentUnit(unsigned tracksPerCylinder, unsigned sectorsPerTrack, unsigned bytesPerSector) {
    if (bytesPerSector == 0) return 0;
    uint64_t cylinder = uint64_t(tracksPerCylinder) * sectorsPerTrack * bytesPerSector;
    if (cylinder == 0) return 8388608;
    return ((cylinder + 8388607) / cylinder) * cylinder;
}

// Decides which partitions stay primary and frees the space where the extended container will
// begin. Once one position switches to logical, everything after it is logical, as there is a
// single container. Each shrunk partition is added to moves as old start and length, then new
// start and length; resizable has to mean that up to two alignment units can be taken off.
bool PlanPrimaryPartitions(const MbrPlanInput& input, const ConvertRecordList& withGaps, ConvertRecordList& placed,
                           PartitionMoveList& moves, ConvertPartitionRecord& failed) {
    const int64_t u = static_cast<int64_t>(input.alignmentUnit);
    const size_t total = CountPartitions(withGaps);
    size_t n = 0;
    bool logical = false;
    placed.clear();

    for (size_t i = 0; i < withGaps.size(); ++i) {
        const ConvertPartitionRecord& r = withGaps[i];
        const bool hasNext = i + 1 < withGaps.size();
        const bool nextIsPartition = hasNext && withGaps[i + 1].IsPartition();
        if (r.IsPartition()) ++n;
        ConvertPartitionRecord c = r;
        c.placement = logical ? ConvertPartitionRecord::kLogical : ConvertPartitionRecord::kPrimary;

        if (!logical && n == 3 && r.IsPartition() && hasNext) {
            // The gap after the third partition can hold the container's start, so nothing needs
            // to shrink.
            if (withGaps[i + 1].IsFree()) {
                placed.push_back(c);
                logical = true;
                continue;
            }
            // The third partition touches the fourth and gives up its last unit for the container.
            // With an 8 MiB unit, 1000-2000 MiB becomes 1000-1992 and the free record covers
            // 1992-2000.
            if (r.resizable) {
                c.length -= u;
                placed.push_back(c);
                placed.push_back(ConvertPartitionRecord::Free(c.End(), u));
                moves.push_back({r.start, r.length, c.start, c.length});
                logical = true;
                continue;
            }
        }
        // Reached only when the third partition touches the fourth and cannot shrink. The fourth
        // then gives up its own first unit, and the container starts where the partition used to
        // start.
        if (!logical && n == 4 && r.IsPartition()) {
            if (r.resizable) {
                placed.push_back(ConvertPartitionRecord::Free(r.start, u));
                c.start += u;
                c.length -= u;
                c.placement = ConvertPartitionRecord::kLogical;
                // A partition follows directly, so a second unit comes off the end to leave room
                // for that one's EBR. The free record placed here also keeps
                // LayoutLogicalPartitions from shrinking this partition again.
                if (nextIsPartition) {
                    c.length -= u;
                    placed.push_back(c);
                    placed.push_back(ConvertPartitionRecord::Free(c.End(), u));
                } else {
                    placed.push_back(c);
                }
                moves.push_back({r.start, r.length, c.start, c.length});
                logical = true;
                continue;
            }
            // With exactly four partitions the fixed fourth one falls through and takes the last
            // primary slot. With more, no slot is left for a container, and the partition in the
            // way is reported.
            if (total > 4) {
                failed = r;
                return false;
            }
        }
        placed.push_back(c);
    }
    return true;
}

// Appends the primaries to layout and rebuilds placed as the free record before the first logical
// partition, followed by everything after it. Without logical partitions placed ends up empty.
bool SplitPrimaryAndLogical(const MbrPlanInput& input, ConvertRecordList& placed, ConvertRecordList& layout,
                            bool& hasLogical) {
    const ConvertRecordList copy = placed;
    placed.clear();
    hasLogical = false;
    bool haveFree = false;
    ConvertPartitionRecord lastFree;
    for (const ConvertPartitionRecord& r : copy) {
        if (hasLogical) {
            placed.push_back(r);
            continue;
        }
        if (r.IsFree()) {
            // Gaps between primaries need no table entry; only the latest one is remembered, since
            // it may become the container's start.
            lastFree = r;
            haveFree = true;
            continue;
        }
        if (r.placement == ConvertPartitionRecord::kPrimary) {
            ConvertPartitionRecord primary = r;
            primary.hiddenSectors = static_cast<uint32_t>(r.start / input.bytesPerSector);
            layout.push_back(primary);
            continue;
        }
        if (!haveFree) return false;
        hasLogical = true;
        placed.push_back(lastFree);
        placed.push_back(r);
    }
    return true;
}

// The container takes one of the four MBR entries, so at most three primaries may be in layout
// already. Padding to four makes the first EBR's entries begin at index 4.
bool BuildContainerRecord(const MbrPlanInput& input, const ConvertRecordList& logical, ConvertRecordList& layout) {
    if (logical.empty() || !logical.front().IsFree() || layout.size() >= 4) return false;
    const int64_t start = logical.front().start;
    // Runs to the end of the disk, or to the MBR limit on a larger disk, rather than to the last
    // logical partition.
    const int64_t end = std::min<int64_t>(input.diskSize, kMbrLimit);
    ConvertPartitionRecord container = LinkRecord(start, end - start);
    layout.push_back(container);
    while (layout.size() < 4) layout.push_back(EmptySlot());
    return true;
}

// Appends one group of four per logical partition: the partition, the link to the next EBR and two
// empty slots. Two logical partitions give the MBR at 0-3, the first at 4, its link at 5, empty
// slots at 6 and 7, and the second at 8; PlanMbrLayout pads the rest.
bool LayoutLogicalPartitions(const MbrPlanInput& input, ConvertRecordList& logical, ConvertRecordList& layout,
                             PartitionMoveList& moves, ConvertPartitionRecord& failed) {
    const int64_t u = static_cast<int64_t>(input.alignmentUnit);
    const int64_t bps = input.bytesPerSector;
    const int64_t ebrGap = kEbrGapSectors * bps;
    if (!BuildContainerRecord(input, logical, layout)) return false;
    ConvertPartitionRecord container;
    for (const ConvertPartitionRecord& r : layout) {
        if (r.placement == ConvertPartitionRecord::kExtended && r.IsPartition()) container = r;
    }

    bool first = true;
    for (size_t i = 0; i < logical.size(); ++i) {
        // A copy, not a reference: the inserts below may reallocate the list.
        const ConvertPartitionRecord r = logical[i];
        if (r.IsFree()) continue;
        const bool nextIsPartition = i + 1 < logical.size() && logical[i + 1].IsPartition();
        const bool prevIsFree = i > 0 && logical[i - 1].IsFree();
        ConvertPartitionRecord n = r;
        n.placement = ConvertPartitionRecord::kLogical;
        n.resizable = 0;
        n.hiddenSectors = 0;

        if (first) {
            first = false;
            // The first EBR lies at the container's start, so a partition closer than the EBR gap
            // has to move its start back by one unit, or the plan fails.
            const bool near = (r.start - container.start) / bps < kEbrGapSectors;
            if (near && !r.resizable) {
                failed = r;
                return false;
            }
            if (near) {
                n.start = r.start + u;
                n.length = r.length - u;
            }
            // Gives up the last unit for the next partition's EBR. If both ends shrink, 100-500
            // MiB becomes 108-492 with an 8 MiB unit. The inserted free record makes the next
            // partition take the prevIsFree path.
            if (nextIsPartition && r.resizable) {
                if (!near) n.start = r.start;
                n.length -= u;
                moves.push_back({r.start, r.length, n.start, n.length});
                logical.insert(logical.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                               ConvertPartitionRecord::Free(n.End(), u));
            } else if (near) {
                moves.push_back({r.start, r.length, n.start, n.length});
            }
            // Counted from the EBR that describes the partition, which for the first one is the
            // container's start.
            n.hiddenSectors = static_cast<uint32_t>((n.start - container.start) / bps);
            layout.push_back(n);
            continue;
        }

        ConvertPartitionRecord link;
        if (prevIsFree) {
            // The EBR goes into the gap, which is wide enough: CollectFreeGaps drops smaller ones,
            // and the others are a whole alignment unit.
            link = LinkRecord(r.start - ebrGap, 0);
            if (nextIsPartition && r.resizable) {
                // The link ends exactly where the shrunk partition ends, since the gap added in
                // front and the unit removed behind are both counted.
                link.length = r.length + ebrGap - u;
                n.start = r.start;
                n.length = r.length - u;
                moves.push_back({r.start, r.length, n.start, n.length});
                logical.insert(logical.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                               ConvertPartitionRecord::Free(n.End(), u));
            } else {
                link.length = r.length + ebrGap;
            }
            n.hiddenSectors = static_cast<uint32_t>((n.start - link.start) / bps);
        } else {
            // No gap in front means the previous partition could not shrink, so this one must make
            // room for its own EBR at its old start.
            if (!r.resizable) {
                failed = r;
                return false;
            }
            link = LinkRecord(r.start, 0);
            // One unit goes in front for this EBR and one behind for the next, while the link
            // loses only the rear one. With an 8 MiB unit, 100-500 MiB gives a link of 100-492 and
            // a partition of 108-492.
            if (nextIsPartition) {
                link.length = r.length - u;
                n.start = r.start + u;
                n.length = r.length - 2 * u;
                logical.insert(logical.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                               ConvertPartitionRecord::Free(n.End(), u));
            } else {
                link.length = r.length;
                n.start = r.start + u;
                n.length = r.length - u;
            }
            n.hiddenSectors = static_cast<uint32_t>(u / bps);
            moves.push_back({r.start, r.length, n.start, n.length});
        }
        // The link and two empty slots complete the previous partition's group; the partition
        // itself opens the next group. Changing this order would put entries into the wrong EBR.
        layout.push_back(link);
        layout.push_back(EmptySlot());
        layout.push_back(EmptySlot());
        layout.push_back(n);
    }
    return true;
}

// Runs the steps in the order they depend on each other. layout is cleared first, but moves is
// only appended to, so the caller should pass it empty. After a false return both may be partly
// filled, and failed is set only when a particular partition was in the way.
bool PlanMbrLayout(const MbrPlanInput& input, const ConvertRecordList& withGaps, ConvertRecordList& layout,
                   PartitionMoveList& moves, ConvertPartitionRecord& failed) {
    layout.clear();
    ConvertRecordList placed;
    if (!PlanPrimaryPartitions(input, withGaps, placed, moves, failed)) return false;
    bool hasLogical = false;
    if (!SplitPrimaryAndLogical(input, placed, layout, hasLogical)) return false;
    if (hasLogical && !LayoutLogicalPartitions(input, placed, layout, moves, failed)) return false;
    PadToGroup(layout);
    return true;
}

bool IsHiddenPartitionType(uint8_t type) { return devmodel::IsHiddenMbrType(type); }

// Works from a table instead of flipping bit 0x10, so a type without a hidden twin, or one already
// in the wanted state, comes back unchanged.
uint8_t ToggleHiddenPartitionType(bool toHidden, uint8_t type) {
    static const uint8_t kPairs[][2] = {{0x01, 0x11}, {0x04, 0x14}, {0x06, 0x16}, {0x07, 0x17}, {0x0B, 0x1B},
                                        {0x0C, 0x1C}, {0x0E, 0x1E}, {0x82, 0x92}, {0x83, 0x93}};
    for (const auto& pair : kPairs) {
        if (toHidden && type == pair[0]) return pair[1];
        if (!toHidden && type == pair[1]) return pair[0];
    }
    return type;
}

// Tries the recovery GUID, then the file system, then the other old GPT types, and applies the
// hidden form last.
uint8_t MbrTypeForRecord(const ConvertPartitionRecord& record) {
    // A recovery partition keeps its kind whatever its file system: typed by the file system,
    // Windows would give it a drive letter and no longer find its recovery environment there.
    GPT_GUID recovery{};
    GPT_SetPartitionTypeGUIDFromType(&recovery, GPT_PARTITION_MS_RECOVERY);
    if (record.oldTypeGuid == recovery) return PARTITION_MSFT_RECOVERY;
    uint8_t type = 0;
    switch (record.fileSystem) {
    case 1:
    case 10:
    case 12:
    case 255:
        type = 0x01;
        break;
    case 2:
        type = 0x0E;
        break;
    case 3:
    case 14:
    case 15:
        type = 0x0C;
        break;
    case 4:
    case 11:
    case 13:
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
        type = 0x07;
        break;
    case 5:
    case 6:
    case 22:
        type = 0x83;
        break;
    case 9:
        type = 0x82;
        break;
    default:
        break;
    }
    // Codes 10 and 255 have 0x01 from the switch but still yield to a Linux GUID: 255 with the
    // Linux data GUID becomes 0x83, with an unrelated one it stays 0x01. Code 8 has no type yet
    // and ends as 0x07.
    const bool unrecognized = record.fileSystem == 8 || record.fileSystem == 10 || record.fileSystem == 255;
    if (type == 0 || unrecognized) {
        // No file system this table knows: the old GPT type tells Linux data and swap apart;
        // anything else keeps the table's type, or plain data. 0xEE would mark the disk as
        // protecting a GPT that is gone.
        GPT_GUID linuxData{}, linuxSwap{};
        GPT_SetPartitionTypeGUIDFromType(&linuxData, GPT_PARTITION_LINUX_DATA);
        GPT_SetPartitionTypeGUIDFromType(&linuxSwap, GPT_PARTITION_LINUX_SWAP);
        if (record.oldTypeGuid == linuxData)
            type = 0x83;
        else if (record.oldTypeGuid == linuxSwap)
            type = 0x82;
        else if (type == 0)
            type = 0x07;
    }
    // Done last so that fallback types are covered too: 0x07 becomes 0x17 and 0x83 becomes 0x93.
    return record.hidden ? ToggleHiddenPartitionType(true, type) : type;
}

// Sector 0 holds the protective MBR, sector 1 the header, and 32 sectors are kept for the entry
// array: 17408 bytes with 512-byte sectors.
int64_t GptFirstUsable(int32_t bytesPerSector) { return 34LL * bytesPerSector; }

// The first byte past the usable area. BuildGptLayout reaches the same end from its start of 34
// sectors and its length of the disk less 68, so the two must change together.
int64_t GptUsableEnd(int64_t diskSize, int32_t bytesPerSector) { return diskSize - 34LL * bytesPerSector; }

// Only checks; the cut itself is made in BuildGptLayout, which relies on this having passed. A
// partition reaching past the end with a file system size of 0 is refused, because nothing shows
// that its tail is unused.
bool CheckGptUsableRange(const ConvertRecordList& records, int64_t diskSize, int32_t bytesPerSector, uint32_t& code,
                         std::string* why) {
    const int64_t first = GptFirstUsable(bytesPerSector);
    const int64_t end = GptUsableEnd(diskSize, bytesPerSector);
    for (const ConvertPartitionRecord& r : records) {
        if (!r.IsPartition()) continue;
        if (r.start < first) {
            code = CONVERT_ERR_PARTITIONS;
            if (why) *why = DescribeRecord(r) + " starts inside the area the GPT itself needs (its first 34 sectors)";
            return false;
        }
        // A partition reaching into the backup GPT's area is cut back only when its file
        // system provably ends before that area; otherwise its tail would be overwritten.
        if (r.End() > end && !(r.fileSystemSize > 0 && r.start + r.fileSystemSize <= end)) {
            code = CONVERT_ERR_PARTITIONS;
            if (why)
                *why = DescribeRecord(r) +
                       " reaches into the last 34 sectors, where the backup GPT goes, with its file system";
            return false;
        }
    }
    return true;
}

}  // namespace MbrGptPlan
