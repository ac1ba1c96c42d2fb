/*
 * Turns the rows a user keeps from a disk's search into a new partition layout, or into a
 * translated sentence saying why that cannot be done. PlanRecoveredTable first puts each kept row
 * through WhyNotKept, then sorts the kept rows by start sector, settles on GPT or MBR and hands
 * over to PlanGpt or PlanMbr. Both planners rely on that order: they take rows that have a size,
 * end within the disk and do not overlap. An empty string means success throughout. The code works
 * only on the RecoveryDisk it is given and does not touch the disk itself.
 */
#include "RecoveryPlan.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "SizeFormat.h"
#include "platform/DiskTable.h"

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("CRecoveryWizard", text); }

// The end is exclusive, the first sector after the row: start 2048 with 100 sectors gives 2148.
// The range checks below depend on this.
int64_t EndOf(const LostPartition& row) { return row.startSector + row.sectorCount; }

// Rows that only touch do not overlap: one ending at 4096 and one starting at 4096 can both be
// kept.
bool Overlap(const LostPartition& a, const LostPartition& b) {
    return a.startSector < EndOf(b) && b.startSector < EndOf(a);
}

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
bool IsZero(const GUID& guid) { return SameGuid(guid, GUID{}); }

// Fallback for a row whose record gives no usable MBR type. An ext or unknown file system gets the
// Linux type.
uint8_t MbrTypeFor(const QString& fileSystem) {
    if (fileSystem == QLatin1String("FAT32")) return PARTITION_FAT32_XINT13;
    if (fileSystem == QLatin1String("FAT16")) return PARTITION_XINT13;
    if (fileSystem == QLatin1String("FAT12")) return PARTITION_FAT_12;
    if (fileSystem == QLatin1String("NTFS") || fileSystem == QLatin1String("exFAT")) return PARTITION_IFS;
    return PARTITION_LINUX;
}

GUID GptTypeFor(const QString& fileSystem) {
    return fileSystem == QLatin1String("ext") || fileSystem.isEmpty() ? PARTITION_LINUX_DATA_GUID
                                                                      : PARTITION_BASIC_DATA_GUID;
}

// The pointers lead into disk.rows, so they hold only while that vector stays unchanged. A row
// beyond the end of kept counts as not kept.
std::vector<const LostPartition*> KeptRows(const RecoveryDisk& disk, const QVector<bool>& kept) {
    std::vector<const LostPartition*> rows;
    for (int i = 0; i < disk.rows.size() && i < kept.size(); ++i)
        if (kept[i]) rows.push_back(&disk.rows[i]);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const LostPartition* a, const LostPartition* b) { return a->startSector < b->startSector; });
    return rows;
}

QString PlanGpt(const RecoveryDisk& disk, const std::vector<const LostPartition*>& rows, platform::DiskLayout* out) {
    // The disk's own GPT comes before the backup. The source supplies the disk GUID and the entry
    // count, so the disk keeps its identity where one is known.
    const platform::DiskLayout* source = disk.tableRead && disk.table.style == PARTITION_STYLE_GPT ? &disk.table
                                         : disk.backupRead                                         ? &disk.backup
                                                                                                   : nullptr;
    out->style = PARTITION_STYLE_GPT;
    out->diskGuid = source && !IsZero(source->diskGuid) ? source->diskGuid : platform::NewRandomGuid();
    out->entryCount = source ? source->entryCount : 128;
    // The usable range depends on the size of the entry array, so entryCount has to be set before
    // this call.
    platform::GptUsableRange(disk.totalSectors, disk.sectorSize, out->entryCount, &out->firstUsableLba,
                             &out->lastUsableLba);
    std::vector<GUID> used;
    for (const LostPartition* row : rows) {
        // lastUsableLba is itself usable while EndOf is exclusive, hence the + 1: with a last
        // usable sector of 2147, a row ending at 2148 still fits.
        if (uint64_t(row->startSector) < out->firstUsableLba || uint64_t(EndOf(*row)) > out->lastUsableLba + 1)
            return Tr("%1 lies outside the sectors a GPT partition table can use (%2 to %3).")
                .arg(DescribeRow(*row, disk.sectorSize))
                .arg(out->firstUsableLba)
                .arg(out->lastUsableLba);
        platform::PartitionRecord p;
        p.startLba = uint64_t(row->startSector);
        p.sectorCount = uint64_t(row->sectorCount);
        p.typeGuid = IsZero(row->entry.typeGuid) ? GptTypeFor(row->fileSystem) : row->entry.typeGuid;
        p.partitionGuid = row->entry.partitionGuid;
        // Two finds can carry the same GUID, but partition GUIDs must be unique. The first in disk
        // order keeps it and a later one gets a new one.
        const bool taken =
            std::any_of(used.begin(), used.end(), [&](const GUID& g) { return SameGuid(g, p.partitionGuid); });
        if (IsZero(p.partitionGuid) || taken) p.partitionGuid = platform::NewRandomGuid();
        used.push_back(p.partitionGuid);
        p.name = row->entry.name;
        p.attributes = row->entry.attributes;
        // The entry keeps its slot in the array where the table or the backup had it.
        const bool slotTaken =
            std::any_of(out->partitions.begin(), out->partitions.end(),
                        [&](const platform::PartitionRecord& o) { return o.gptEntry == row->entry.gptEntry; });
        // When two rows claim one slot, the first in disk order keeps it and the later one gets
        // -1.
        p.gptEntry = slotTaken ? -1 : row->entry.gptEntry;
        out->partitions.push_back(p);
    }
    return QString();
}

QString PlanMbr(const RecoveryDisk& disk, const std::vector<const LostPartition*>& rows, platform::DiskLayout* out) {
    const bool oldMbr = disk.tableRead && disk.table.style == PARTITION_STYLE_MBR;
    out->style = PARTITION_STYLE_MBR;
    // A signature of 0 counts as none. The | 1 keeps a new one from being 0.
    out->signature = oldMbr && disk.table.signature ? disk.table.signature : platform::NewRandomGuid().Data1 | 1u;
    for (const LostPartition* row : rows)
        if (uint64_t(EndOf(*row)) > 0xFFFFFFFFull)
            return Tr("%1 lies beyond the sectors an MBR partition table can describe.")
                .arg(DescribeRow(*row, disk.sectorSize));

    // The rows that become logical: one run in disk order, holding every row that was logical,
    // grown until at most three primaries stand beside the extended partition.
    const int n = int(rows.size());
    // first and last bound the run, both included; -1 means no logical partitions. A primary row
    // lying between two logical ones becomes logical too, because the extended partition is one
    // unbroken stretch.
    int first = -1, last = -1;
    for (int i = 0; i < n; ++i)
        if (rows[i]->entry.logical) {
            if (first < 0) first = i;
            last = i;
        }
    // With more than four rows and none logical before, the first three stay primary and the rest
    // become logical.
    if (first < 0 && n > 4) first = 3, last = n - 1;
    // The + 1 is the extended partition's own entry among the MBR's four. The run grows towards
    // the disk's end first, then backwards. Six rows with only row 4 logical: the run 4-4 needs 6
    // entries, 4-5 needs 5, 3-5 needs 4, so rows 0 to 2 stay primary.
    while (first >= 0 && n - (last - first + 1) + 1 > 4) {
        if (last + 1 < n)
            ++last;
        else
            --first;
    }

    // A recorded type is kept unless it is 0, an extended type or the GPT protective type, none of
    // which describes a plain partition.
    auto typeOf = [](const LostPartition* row) {
        const uint8_t type = row->entry.mbrType;
        return type && !IsContainerPartition(type) && type != PARTITION_GPT ? type : MbrTypeFor(row->fileSystem);
    };
    std::vector<platform::PartitionRecord> logicals;
    for (int i = first; first >= 0 && i <= last; ++i) {
        const LostPartition* row = rows[i];
        const uint64_t start = uint64_t(row->startSector);
        // Before the first row only sector 0 is taken, by the MBR itself, so the free space starts
        // at 1.
        const uint64_t previousEnd = i > 0 ? uint64_t(EndOf(*rows[i - 1])) : 1;
        // The boot record goes into the gap before its partition: at its old place if that still
        // lies in the gap, else 2048 sectors ahead for the first of the run if there is room, else
        // right after the previous row. With the previous row ending at 100000 and the first
        // logical at 104448, it lands at 102400.
        uint64_t ebr = previousEnd;
        if (row->entry.logical && row->entry.ebrLba >= previousEnd && row->entry.ebrLba < start)
            ebr = row->entry.ebrLba;
        else if (i == first && start >= previousEnd + 2048)
            ebr = start - 2048;  // where partitioning tools put the first one
        // Reached when the previous row ends exactly where this one starts, which leaves no gap.
        if (ebr >= start)
            return Tr("There is no free sector before %1 for the boot record a logical partition needs.")
                .arg(DescribeRow(*row, disk.sectorSize));
        platform::PartitionRecord p;
        p.startLba = start;
        p.sectorCount = uint64_t(row->sectorCount);
        p.mbrType = typeOf(row);
        // The boot flag is carried over only if the row was logical before; the primary entries
        // below do the reverse.
        p.bootIndicator = row->entry.logical && row->entry.bootIndicator;
        p.logical = true;
        p.ebrLba = ebr;
        logicals.push_back(p);
    }
    if (!logicals.empty()) {
        uint64_t extStart = logicals.front().ebrLba, extEnd = logicals.back().startLba + logicals.back().sectorCount;
        uint8_t extType = PARTITION_XINT13_EXTENDED;
        // The old extended partition stays as it was when it still fits around the logical ones alone.
        if (oldMbr && disk.table.extendedCount > 0) {
            const uint64_t oldStart = disk.table.extendedStart, oldEnd = oldStart + disk.table.extendedCount;
            // The old extent must cover the first boot record and the last logical partition, and
            // no primary row may reach into it. Otherwise the tight extent from above is used,
            // though the old container's type is still taken over.
            bool fits = oldStart <= extStart && oldEnd >= extEnd;
            for (int i = 0; i < n && fits; ++i)
                if ((i < first || i > last) && uint64_t(rows[i]->startSector) < oldEnd &&
                    uint64_t(EndOf(*rows[i])) > oldStart)
                    fits = false;
            if (fits) extStart = oldStart, extEnd = oldEnd;
            for (const platform::PartitionRecord& p : disk.table.partitions)
                if (!p.logical && IsContainerPartition(p.mbrType)) extType = p.mbrType;
        }
        // The first boot record has to sit on the extended partition's first sector, so it moves
        // there when the old, wider extent is kept.
        logicals.front().ebrLba = extStart;
        out->extendedStart = extStart;
        out->extendedCount = extEnd - extStart;
        platform::PartitionRecord container;
        container.startLba = extStart;
        container.sectorCount = extEnd - extStart;
        container.mbrType = extType;
        // Primaries and the container go in by disk order, the logical ones after them all. Four
        // rows with 1 and 2 logical give row 0, container, row 3, then rows 1 and 2.
        for (int i = 0; i <= n; ++i) {
            if (i == first) out->partitions.push_back(container);
            if (i < n && (first < 0 || i < first || i > last)) {
                platform::PartitionRecord p;
                p.startLba = uint64_t(rows[i]->startSector);
                p.sectorCount = uint64_t(rows[i]->sectorCount);
                p.mbrType = typeOf(rows[i]);
                p.bootIndicator = !rows[i]->entry.logical && rows[i]->entry.bootIndicator;
                out->partitions.push_back(p);
            }
        }
        out->partitions.insert(out->partitions.end(), logicals.begin(), logicals.end());
        return QString();
    }
    // Without a run there are at most four rows, so each gets an MBR entry of its own.
    for (const LostPartition* row : rows) {
        platform::PartitionRecord p;
        p.startLba = uint64_t(row->startSector);
        p.sectorCount = uint64_t(row->sectorCount);
        p.mbrType = typeOf(row);
        p.bootIndicator = !row->entry.logical && row->entry.bootIndicator;
        out->partitions.push_back(p);
    }
    return QString();
}

}  // namespace

QString DescribeRow(const LostPartition& row, uint32_t sectorSize) {
    return Tr("%1 at sector %2, %3")
        .arg(row.fileSystem.isEmpty() ? Tr("Partition") : row.fileSystem)
        .arg(row.startSector)
        .arg(FormatSize(row.sectorCount * int64_t(sectorSize)));
}

QString DescribePlannedRow(const LostPartition& row, uint32_t sectorSize, const platform::DiskLayout& planned) {
    const QString name = DescribeRow(row, sectorSize);
    if (planned.style != PARTITION_STYLE_MBR) return name;
    // Rows are matched to the plan by start sector. A row the plan does not hold keeps its plain
    // description.
    for (const platform::PartitionRecord& r : planned.partitions)
        if (int64_t(r.startLba) == row.startSector && !IsContainerPartition(r.mbrType))
            return (r.logical ? Tr("%1, logical") : Tr("%1, primary")).arg(name);
    return name;
}

// An empty result means the row may be kept. The row's own flag is ignored, so this works both
// before it is picked and for one already kept.
QString WhyNotKept(const RecoveryDisk& disk, const QVector<bool>& kept, int index) {
    if (index < 0 || index >= disk.rows.size()) return Tr("There is no such partition.");
    const LostPartition& row = disk.rows[index];
    const QString name = DescribeRow(row, disk.sectorSize);
    if (row.sectorCount <= 0) return Tr("%1 does not say how large it is; it cannot be recovered.").arg(name);
    if (uint64_t(EndOf(row)) > disk.totalSectors)
        return Tr("%1 runs past the end of the disk (to sector %2; the disk has %3 sectors); it cannot be recovered.")
            .arg(name)
            .arg(EndOf(row))
            .arg(disk.totalSectors);
    for (int i = 0; i < disk.rows.size() && i < kept.size(); ++i)
        if (i != index && kept[i] && Overlap(row, disk.rows[i]))
            return Tr("%1 overlaps %2, which is kept; only one of them can be kept.")
                .arg(name, DescribeRow(disk.rows[i], disk.sectorSize));
    return QString();
}

bool ChangesTable(const RecoveryDisk& disk, const QVector<bool>& kept) {
    // A table that could not be read, or was read through the backup GPT, counts as a change
    // whichever rows are kept.
    if (!disk.tableRead || disk.table.usedBackupGpt) return true;
    for (int i = 0; i < disk.rows.size(); ++i)
        if ((i < kept.size() && kept[i]) != disk.rows[i].inTable) return true;
    return false;
}

// True when neither a table nor a backup GPT settles the style; only then does PlanRecoveredTable
// heed its style argument.
bool StyleIsChosen(const RecoveryDisk& disk) {
    const bool table = disk.tableRead && disk.table.style != PARTITION_STYLE_RAW;
    return !table && !disk.backupRead;
}

PARTITION_STYLE DefaultStyle(const RecoveryDisk& disk) {
    return disk.showsGpt ? PARTITION_STYLE_GPT : PARTITION_STYLE_MBR;
}

// The layout is reset first and may be left partly filled when a reason is returned, so use it
// only after an empty result.
QString PlanRecoveredTable(const RecoveryDisk& disk, const QVector<bool>& kept, platform::DiskLayout* layout,
                           PARTITION_STYLE style) {
    *layout = platform::DiskLayout{};
    layout->sectorSize = disk.sectorSize;
    layout->totalSectors = disk.totalSectors;
    for (int i = 0; i < disk.rows.size() && i < kept.size(); ++i)
        if (kept[i]) {
            const QString why = WhyNotKept(disk, kept, i);
            if (!why.isEmpty()) return why;
        }
    const std::vector<const LostPartition*> rows = KeptRows(disk, kept);
    if (rows.empty()) return Tr("Pick the partitions the table is to hold.");
    if (StyleIsChosen(disk)) {
        if (style == PARTITION_STYLE_RAW) style = DefaultStyle(disk);
        return style == PARTITION_STYLE_GPT ? PlanGpt(disk, rows, layout) : PlanMbr(disk, rows, layout);
    }
    // A readable MBR table stays MBR even if a backup GPT exists. The backup decides only when the
    // table is unreadable or RAW.
    const bool gpt = disk.tableRead ? disk.table.style == PARTITION_STYLE_GPT : disk.backupRead;
    const bool raw = disk.tableRead && disk.table.style == PARTITION_STYLE_RAW;
    return gpt || (raw && disk.backupRead) ? PlanGpt(disk, rows, layout) : PlanMbr(disk, rows, layout);
}
