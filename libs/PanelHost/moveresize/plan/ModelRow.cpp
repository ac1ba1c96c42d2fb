/*
 * Turns the device model's partition entries into rows for the layout planner, and a chosen place
 * into the engine's request. RowOf and RowsOfDisk collect the disk's entries sorted by start,
 * unallocated ones included, and hand a copy to BuildRow, which finds the row's bounds and adds a
 * slot for each allocated partition that belongs to it. SlotFor works out a slot's limits from the
 * size rules and, on demand, from the file system's tool. Slots, items and reasons are parallel
 * vectors sharing one index.
 */
#include "ModelRow.h"

#include <QCoreApplication>
#include <algorithm>

#include "FileSystemResize.h"
#include "ItemFacts.h"
#include "sizerules/SizeRules.h"

namespace panelhost::moveresize {

namespace {
constexpr int64_t kMiB = 1 << 20;

struct ModelRowTexts {
    Q_DECLARE_TR_FUNCTIONS(ModelRow)
};

struct Entry {
    IManagerItem* item = nullptr;
    int64_t start = 0;
    int64_t count = 0;
    int64_t lead = 0;
    bool primary = true;
    bool allocated = false;
};

// Empty when the disk offers no partition list. The sort matters: BuildRow pushes slots in this
// order, and a Row needs its parts ordered by start.
std::vector<Entry> EntriesOf(IManagerItem* disk) {
    std::vector<Entry> out;
    auto* partitions = Facet<IPartitionManager>(disk);
    IIterator* items = partitions ? partitions->GetPartitions() : nullptr;
    if (!items) return out;
    while (IObject* object = items->Next()) {
        auto* item = InterfaceCast<IManagerItem>(object);
        auto* entry = Facet<IPartitionEntry>(item);
        if (!entry) continue;
        Entry e;
        e.item = item;
        e.start = entry->GetStartSector();
        e.count = entry->GetSectorCount();
        e.allocated = IsAllocatedPartition(item);
        e.primary = entry->IsPrimary();
        // Makes start - lead the place of the logical partition's boot record: start 206848 with
        // 2048 relative sectors gives 204800. A negative distance counts as 0.
        if (e.allocated && !e.primary) e.lead = std::max<int64_t>(0, entry->GetRelativeSectors());
        out.push_back(e);
    }
    items->Release();
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.start < b.start; });
    return out;
}

// The FAT, NTFS and ext file systems, which the resizers take where their limits allow.
bool IsResizerFamily(int fileSystem) {
    switch (fileSystem) {
    case devmodel::kFsFat12:
    case devmodel::kFsFat16:
    case devmodel::kFsFat32:
    case devmodel::kFsNtfs:
    case devmodel::kFsExt2:
    case devmodel::kFsExt3:
    case devmodel::kFsExt4:
        return true;
    default:
        return false;
    }
}

// A partition's slot: its place and what its file system allows.
Slot SlotFor(const Entry& e, bool askTools, QString* fixedReason) {
    Slot s;
    s.start = e.start;
    s.count = e.count;
    s.lead = e.lead;
    // Both limits begin at the present size, so either early return below leaves a slot of fixed
    // size.
    s.minCount = s.maxCount = e.count;
    s.movable = IsOnWritableBasicDisk(e.item) && !IsBootOrSystem(e.item);
    const int64_t ss = SectorSizeOf(e.item);
    if (auto* extend = Facet<IFileSystemPartitionExtendInfo>(e.item)) s.used = extend->GetUsedSectors();
    const int fileSystem = FileSystemOf(e.item);
    if (!CanResizeFileSystem(fileSystem, unsigned(ss))) {
        // The file systems the resizers take say why theirs cannot be resized here.
        const QString why = WhyNotResizable(fileSystem, unsigned(ss));
        *fixedReason =
            IsResizerFamily(fileSystem)
                ? why + QStringLiteral(" ") + ModelRowTexts::tr("The partition can still move.")
                : ModelRowTexts::tr("This build cannot resize this partition's file system; it can only move it.");
        return s;
    }
    int64_t minBytes = 0, maxBytes = 0;
    CVerifyPartitionSize verify(e.item, false);
    verify.GetOwnSizeRange(minBytes, maxBytes);
    // The minimum rounds up and the maximum down, so neither passes what the rules allow: 1000
    // bytes in 512-byte sectors is 2 as a minimum, 1 as a maximum.
    int64_t lowest = (minBytes + ss - 1) / ss, highest = maxBytes / ss;
    if (askTools) {
        FileSystemPlace place;
        place.diskNumber = DiskNumberOf(e.item);
        place.offset = uint64_t(e.start * ss);
        place.length = uint64_t(e.count * ss);
        place.fileSystem = fileSystem;
        const ResizeLimits limits = QueryResizeLimits(place);
        if (!limits.resizable) {
            *fixedReason = limits.reason;
            return s;
        }
        // The tool can only narrow the range of the size rules. A maximum of 0 is taken as no
        // limit from the tool.
        lowest = std::max(lowest, int64_t((limits.minimumBytes + ss - 1) / ss));
        if (limits.maximumBytes) highest = std::min(highest, int64_t(limits.maximumBytes / ss));
    }
    // Whole 4 KiB for the file system's size.
    const int64_t block = std::max<int64_t>(1, 4096 / ss);
    lowest = (lowest + block - 1) / block * block;
    // Clamping to the present count keeps minCount <= count <= maxCount even when the partition is
    // not a whole number of blocks, so leaving it as it is fits its own limits.
    s.minCount = std::min(std::max<int64_t>(lowest, block), e.count);
    s.maxCount = std::max(highest / block * block, e.count);
    return s;
}

void AddSlot(ModelRow* row, const Entry& e, bool askTools) {
    QString reason;
    row->row.parts.push_back(SlotFor(e, askTools, &reason));
    row->items.push_back(e.item);
    row->fixedReasons.push_back(reason);
}

// The primaries' row (logical false) or the container's.
bool BuildRow(std::vector<Entry> entries, bool logical, IManagerItem* only, bool askTools, ModelRow* out) {
    *out = ModelRow();
    if (entries.empty()) return false;
    // 1 MiB in sectors: 2048 for 512-byte sectors, 256 for 4096-byte ones.
    const int64_t alignment = std::max<int64_t>(1, kMiB / SectorSizeOf(entries.front().item));
    out->row.alignment = alignment;
    int64_t lo = INT64_MAX, hi = 0, containerFront = INT64_MAX, containerEnd = 0;
    // Unallocated entries count here too, so free space before the first partition and after the
    // last belongs to the row. The container's bounds are pieced together from the non-primary
    // entries, each taken from its lead on.
    for (const Entry& e : entries) {
        lo = std::min(lo, e.start - e.lead);
        hi = std::max(hi, e.start + e.count);
        if (!e.primary) {
            containerFront = std::min(containerFront, e.start - e.lead);
            containerEnd = std::max(containerEnd, e.start + e.count);
        }
    }
    if (logical) {
        if (containerEnd == 0) return false;
        out->row.lo = containerFront;
        out->row.hi = containerEnd;
        // The chain's first boot record stays at the container's start wherever its partition
        // goes: that partition needs only the room of an aligned boot record before it.
        for (Entry& e : entries)
            if (e.allocated && !e.primary && e.start - e.lead == containerFront) e.lead = std::min(e.lead, alignment);
    } else {
        out->row.lo = lo;
        out->row.hi = hi;
    }
    bool containerAdded = false;
    for (const Entry& e : entries) {
        // The container goes in once, at the first non-primary entry, which keeps the slots in
        // order. Being fixed in place and size, it is an obstacle the primaries are planned
        // around.
        if (!logical && !e.primary && !containerAdded) {
            Slot container;
            container.start = containerFront;
            container.count = container.minCount = container.maxCount = containerEnd - containerFront;
            container.movable = false;
            out->row.parts.push_back(container);
            out->items.push_back(nullptr);
            out->fixedReasons.push_back(QString());
            containerAdded = true;
        }
        // Free entries get no slot; they show up as the gaps between slots. The second test keeps
        // primaries out of the logical row and logical partitions out of the primary one.
        if (!e.allocated || e.primary == logical) continue;
        // Limits are asked of the tools only for the partition in question (a plan over the disk
        // asks for all of them).
        AddSlot(out, e, askTools && (!only || e.item == only));
    }
    return !out->row.parts.empty();
}
}  // namespace

// A null item matches nothing, so the container's slot cannot be found by asking for null.
int ModelRow::SlotOf(IManagerItem* item) const {
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i] && item && items[i] == item) return int(i);
    return -1;
}

// Leaves out untouched when the partition itself is refused, but resets it once BuildRow runs. The
// tool is asked about this partition alone; the other slots carry the size rules' limits, which
// may be wider.
bool RowOf(IManagerItem* partition, bool askTools, ModelRow* out) {
    auto* entry = Facet<IPartitionEntry>(partition);
    if (!IsAllocatedPartition(partition) || !entry) return false;
    return BuildRow(EntriesOf(DiskOf(partition)), !entry->IsPrimary(), partition, askTools, out) &&
           out->SlotOf(partition) >= 0;
}

std::vector<ModelRow> RowsOfDisk(IManagerItem* disk, bool askTools) {
    std::vector<ModelRow> rows;
    const std::vector<Entry> entries = EntriesOf(disk);
    // BuildRow takes the entries by value because the logical pass may shorten a lead; this list
    // stays as read.
    for (bool logical : {false, true}) {
        ModelRow row;
        if (BuildRow(entries, logical, nullptr, askTools, &row)) rows.push_back(std::move(row));
    }
    return rows;
}

// Places are in sectors. Without a partition entry the request comes back with its defaults, the
// new place not filled in.
MoveResizeRequest RequestFor(IManagerItem* partition, int64_t newStart, int64_t newCount) {
    MoveResizeRequest r;
    auto* entry = Facet<IPartitionEntry>(partition);
    if (!entry) return r;
    r.diskNumber = DiskNumberOf(partition);
    r.fileSystem = FileSystemOf(partition);
    r.oldStart = entry->GetStartSector();
    r.oldCount = entry->GetSectorCount();
    r.newStart = newStart;
    r.newCount = newCount;
    // A primary partition's boot sector counts from the disk's start, a logical one's from its
    // boot record, which moves with it.
    r.hiddenSectors = entry->IsPrimary() || entry->GetRelativeSectors() <= 0 ? newStart : entry->GetRelativeSectors();
    return r;
}

}  // namespace panelhost::moveresize
