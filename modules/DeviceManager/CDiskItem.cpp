/*
 * Keeps one disk's partitions and free stretches as a planned layout, and moves sectors and tables
 * to and from the disk image. The editing methods change the plan's data and order list, then call
 * LayGaps, which sorts the partitions and cuts the free stretches anew. WritePartitionTableChain
 * writes the plan, turned into a layout by BuildLayout, while WriteSectors and WriteDriveLayout
 * write what the caller hands them. These writes go through DiskForWrite, which holds the disk
 * lock and compares the table first. Items are owned apart from the order list, so one dropped
 * from the list stays alive, detached.
 */
#include "CDiskItem.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "CDeviceModel.h"
#include "CItemIterator.h"
#include "LogWriter.h"
#include "PartitionTypes.h"
#include "platform/DiskLock.h"
#include "platform/DiskTable.h"
#include "platform/PartitionTableIO.h"

namespace dm {

namespace {
// Free stretches up to this size are alignment slack (the room before the first partition,
// the extended boot records) and are not listed.
constexpr int64_t kSlackBytes = 1024 * 1024;

// The disk's image opened through the disk table; closed when it goes.
class OpenDisk {
public:
    // Each failure leaves Device() null, which callers test instead of an error code. With a size
    // of zero or less the descriptor is open but has no device; the destructor still closes it.
    OpenDisk(int number, bool forWrite) {
        platform::DiskRecord record;
        if (!platform::FindDisk(number, &record)) return;
        m_fd = platform::OpenDiskImage(record, forWrite);
        if (m_fd < 0) return;
        int64_t size = platform::DiskImageSize(m_fd);
        if (size <= 0) return;
        m_device = std::make_unique<platform::FileSectorDevice>(m_fd, record.sectorSize, uint64_t(size));
    }
    ~OpenDisk() {
        // The device works on the descriptor, so it goes before the descriptor is closed.
        m_device.reset();
        if (m_fd >= 0) ::close(m_fd);
    }
    OpenDisk(const OpenDisk&) = delete;
    OpenDisk& operator=(const OpenDisk&) = delete;
    platform::FileSectorDevice* Device() { return m_device.get(); }

private:
    int m_fd = -1;
    std::unique_ptr<platform::FileSectorDevice> m_device;
};

// The disk opened for a write with its lock held (re-entrant inside this process) and the table
// on it checked against the one the model was read with: another process's change since then
// is never overwritten. Device() is null when any of it fails.
class DiskForWrite {
public:
    // The lock is taken before the image is opened, because members are built in declaration
    // order, and it is released after the image is closed. The table is compared while the lock is
    // held, so a process that honours the lock cannot change it between the check and the write.
    explicit DiskForWrite(const DiskData& data) : m_lock(data.number), m_disk(data.number, true) {
        platform::FileSectorDevice* device = m_disk.Device();
        if (!m_lock.Held() || !device || device->SectorSize() != data.sectorSize) return;
        m_ok = platform::TableIsAsPlanned(*device, data.readTable.get());
        if (!m_ok) CLogWriter::Log("DeviceManager: disk %d changed since it was read; nothing is written", data.number);
    }
    platform::FileSectorDevice* Device() { return m_ok ? m_disk.Device() : nullptr; }

private:
    platform::DiskLock m_lock;
    OpenDisk m_disk;
    bool m_ok = false;
};

bool ByStart(const CPartitionObject* a, const CPartitionObject* b) { return a->Data().start < b->Data().start; }
}  // namespace

CDiskItem::CDiskItem(CDeviceModel* model, const DiskData& data) : m_model(model), m_data(data) {}

CDiskItem::~CDiskItem() = default;

IManager* CDiskItem::Model() { return m_model; }

void CDiskItem::GetDiskGuid(GUID* guid) {
    if (guid) *guid = m_data.diskGuid;
}

// The owning list holds pointers, so its growth does not move the items and raw pointers to them
// stay good. No method here takes an item out of it, so removed partitions and outdated free
// stretches live as long as the disk item.
CPartitionObject* CDiskItem::Adopt(const PartData& data) {
    m_owned.push_back(std::make_unique<CPartitionObject>(this, data));
    return m_owned.back().get();
}

void CDiskItem::SetPartitions(const std::vector<PartData>& partitions) {
    m_order.clear();
    m_owned.reserve(partitions.size() * 2 + 2);
    m_order.reserve(partitions.size() * 2 + 2);
    for (const PartData& p : partitions)
        if (p.Allocated()) m_order.push_back(Adopt(p));
    LayGaps();
}

// Copies only what is listed, free stretches included, in the same order, so no LayGaps is needed;
// detached items stay behind with the original.
CDiskItem* CDiskItem::CloneFor(CDeviceModel* model) const {
    auto* copy = new CDiskObject(model, m_data);
    copy->m_owned.reserve(m_order.size());
    copy->m_order.reserve(m_order.size());
    for (const CPartitionObject* item : m_order) copy->m_order.push_back(copy->Adopt(item->Data()));
    return copy;
}

// The binary search relies on the list being sorted by start, which LayGaps restores after each
// edit. An allocated entry at this start with another length ends the search without a result,
// while a free stretch matches on its start alone.
CPartitionObject* CDiskItem::FindPartition(int64_t start, int64_t count, bool allocated) const {
    auto it = std::lower_bound(m_order.begin(), m_order.end(), start,
                               [](const CPartitionObject* p, int64_t s) { return p->Data().start < s; });
    for (; it != m_order.end() && (*it)->Data().start == start; ++it) {
        const PartData& d = (*it)->Data();
        if (d.Allocated() != allocated) continue;
        if (allocated && d.count != count) return nullptr;
        return *it;
    }
    return nullptr;
}

void CDiskItem::AddGaps(int64_t from, int64_t to, bool primary, std::vector<CPartitionObject*>& out,
                        std::vector<CPartitionObject*>& spare) {
    // [from, to] inclusive; a dynamic disk's free space lies in its LDM data area only.
    if ((m_data.diskType & devmodel::kDiskDynamic) && !m_data.unsupported && m_data.dataFirst <= m_data.dataLast) {
        from = std::max(from, m_data.dataFirst);
        to = std::min(to, m_data.dataLast);
    }
    if (to < from) return;
    int64_t count = to - from + 1;
    // With 512-byte sectors the limit is 2048 sectors: sectors 1 to 2047 before a partition at
    // 2048 are not listed, and a stretch of 2049 sectors is. A disk shown as one stretch skips the
    // limit, so even a tiny one has an entry.
    if (count * int64_t(m_data.sectorSize) <= kSlackBytes && !(m_data.unsupported || m_data.diskType == 0)) return;
    // An unchanged stretch keeps its item, so pointers to it held elsewhere still name a listed
    // item; it leaves the spare list so that it cannot be placed twice.
    for (auto it = spare.begin(); it != spare.end(); ++it) {
        PartData& d = (*it)->Data();
        if (d.start == from && d.count == count && d.primary == primary) {
            out.push_back(*it);
            spare.erase(it);
            return;
        }
    }
    PartData gap;
    gap.start = from;
    gap.count = count;
    gap.primary = primary;
    gap.type = 0;
    gap.fsCode = 0;
    gap.unrecognized = false;
    out.push_back(Adopt(gap));
}

// Rebuilds the order list from its allocated items. Free items are only candidates for reuse, and
// those AddGaps does not take drop out of the list but stay owned. Calling it again without
// changes gives the same items.
void CDiskItem::LayGaps() {
    std::vector<CPartitionObject*> allocated, spare;
    for (CPartitionObject* item : m_order) (item->Data().Allocated() ? allocated : spare).push_back(item);
    std::stable_sort(allocated.begin(), allocated.end(), ByStart);

    std::vector<CPartitionObject*> out;
    out.reserve(allocated.size() * 2 + 1);
    if (m_data.unsupported || m_data.diskType == 0) {
        // Nothing of the table is trusted: the disk shows as one stretch.
        AddGaps(0, m_data.totalSectors - 1, true, out, spare);
        m_order = std::move(out);
        return;
    }

    const bool hasContainer = m_data.extendedCount > 0;
    const int64_t extFirst = m_data.extendedStart;
    const int64_t extLast = m_data.extendedStart + m_data.extendedCount - 1;
    // First sector not yet covered. It only moves forward, through max, so where partitions
    // overlap a shorter one cannot pull it back and make occupied room look free.
    int64_t cursor = m_data.firstUsable;
    bool containerDone = !hasContainer;

    // Lays the container as a whole and lists the logicals inside it between non-primary free
    // stretches. For a container over sectors 10000 to 19999 with one logical at 12048 to 14999
    // and 512-byte sectors, the 2048 sectors before the logical count as slack, 15000 to 19999
    // becomes a free stretch, and the cursor moves to 20000.
    auto emitContainer = [&]() {
        AddGaps(cursor, extFirst - 1, true, out, spare);
        int64_t inner = extFirst;
        for (CPartitionObject* item : allocated) {
            const PartData& d = item->Data();
            if (d.primary) continue;
            AddGaps(inner, d.start - 1, false, out, spare);
            out.push_back(item);
            inner = std::max(inner, d.End());
        }
        AddGaps(inner, extLast, false, out, spare);
        cursor = std::max(cursor, extLast + 1);
        containerDone = true;
    };

    for (CPartitionObject* item : allocated) {
        const PartData& d = item->Data();
        if (!d.primary) continue;
        // The container goes in before the first primary that starts behind it; if no primary
        // does, the call after the loop places it.
        if (!containerDone && extFirst < d.start) emitContainer();
        AddGaps(cursor, d.start - 1, true, out, spare);
        out.push_back(item);
        cursor = std::max(cursor, d.End());
    }
    if (!containerDone) emitContainer();
    AddGaps(cursor, m_data.lastUsable, true, out, spare);
    m_order = std::move(out);
}

// Two half-open ranges overlap when each starts before the other ends, so a range may begin at the
// very sector where a partition ends. MovePartition passes the partition itself as the exception,
// since it may move into part of its own room.
bool CDiskItem::RangeIsFree(int64_t start, int64_t count, const CPartitionObject* except) const {
    for (const CPartitionObject* item : m_order) {
        if (item == except) continue;
        const PartData& d = item->Data();
        if (!d.Allocated()) continue;
        if (start < d.End() && d.start < start + count) return false;
    }
    return true;
}

// The extended container takes one of the four MBR slots, however many logicals it holds.
int CDiskItem::PrimarySlotsUsed() const {
    int used = m_data.extendedCount > 0 ? 1 : 0;
    for (const CPartitionObject* item : m_order)
        if (item->Data().Allocated() && item->Data().primary) ++used;
    return used;
}

// Numbers already given stay as they are: after 2 of 1, 2 and 3 is removed, the next added
// partition becomes 4. Zero means not numbered yet.
void CDiskItem::RenumberPartitions() {
    uint32_t highest = 0;
    for (const CPartitionObject* item : m_order) highest = std::max(highest, item->Data().number);
    for (CPartitionObject* item : m_order)
        if (item->Data().Allocated() && item->Data().number == 0) item->Data().number = ++highest;
}

IIterator* CDiskItem::GetPartitions() {
    std::vector<IObject*> items;
    items.reserve(m_order.size());
    for (CPartitionObject* item : m_order) items.push_back(static_cast<IManagerItem*>(item));
    return NewItemIterator(std::move(items));
}

IManagerItem* CDiskItem::AddPartition(const void* description, int) {
    if (!description || m_data.unsupported || !(m_data.diskType & (devmodel::kDiskGpt | devmodel::kDiskMbr)))
        return nullptr;
    DevicePartitionDescription d;
    // The description must span a whole DevicePartitionDescription; copying it out makes the
    // alignment of the caller's buffer irrelevant.
    std::memcpy(&d, description, sizeof(d));
    const int64_t ss = m_data.sectorSize;
    int64_t start = d.startSector;
    int64_t end = d.endSector;
    if (d.bytesPerSector > 0 && d.bytesPerSector != ss) {
        start = start * d.bytesPerSector / ss;
        // The end sector is inclusive, so one past it is scaled and then stepped back. From
        // 4096-byte to 512-byte sectors, 511 becomes 512 times 8 minus 1, which is 4095; scaling
        // 511 itself would give 4088 and lose seven sectors.
        end = (end + 1) * d.bytesPerSector / ss - 1;
    }
    const int64_t count = end - start + 1;
    if (start < m_data.firstUsable || count <= 0 || end > m_data.lastUsable) return nullptr;
    if (!RangeIsFree(start, count, nullptr)) return nullptr;

    const bool gpt = (m_data.diskType & devmodel::kDiskGpt) != 0;
    PartData p;
    p.start = start;
    p.count = count;
    p.gpt = gpt;
    p.primary = gpt || d.primary != 0;
    const int64_t extFirst = m_data.extendedStart;
    const int64_t extEnd = m_data.extendedStart + m_data.extendedCount;
    const bool insideContainer = m_data.extendedCount > 0 && start >= extFirst && start + count <= extEnd;

    if (gpt) {
        // A kind of zero or less means a plain data partition. The stored kind is derived back
        // from the type GUID, so it follows the type the entry really gets.
        int kind = d.gptKind > 0 ? d.gptKind : devmodel::kGptData;
        int used = 0;
        for (const CPartitionObject* item : m_order) used += item->Data().Allocated() ? 1 : 0;
        if (used >= int(m_data.gptEntryCount)) return nullptr;
        p.type = devmodel::kTypeGpt;
        p.typeGuid = GptTypeOfKind(kind);
        p.gptKind = GptKindOfType(p.typeGuid);
        p.partitionGuid = platform::NewRandomGuid();
        p.relative = start;
    } else if (p.primary) {
        // A primary may not overlap the container at all, even where the container is free inside;
        // RangeIsFree sees only partitions and would let it through.
        if (m_data.extendedCount > 0 && start < extEnd && extFirst < start + count) return nullptr;
        if (PrimarySlotsUsed() >= 4) return nullptr;
        p.relative = start;
    } else {
        // A logical partition needs room for its extended boot record before it.
        if (!insideContainer) {
            // A second container is not made, so with one present a logical outside it is refused.
            // A new one needs a free primary slot.
            if (m_data.extendedCount > 0 || PrimarySlotsUsed() >= 4) return nullptr;
            // The container takes the free stretch the partition lies in.
            int64_t gapFirst = m_data.firstUsable, gapLast = m_data.lastUsable;
            for (const CPartitionObject* item : m_order) {
                const PartData& o = item->Data();
                if (!o.Allocated()) continue;
                if (o.End() <= start) gapFirst = std::max(gapFirst, o.End());
                if (o.start >= start + count) gapLast = std::min(gapLast, o.start - 1);
            }
            if (gapFirst >= start) return nullptr;
            // With a primary over sectors 2048 to 10239 and nothing behind it, a logical at 12288
            // gives a container from 10240 to the last usable sector. The boot record then sits at
            // 10240 and relative becomes 2048.
            m_data.extendedStart = gapFirst;
            m_data.extendedCount = gapLast - gapFirst + 1;
        }
        // Finds the end of the last logical before the new one, or else the container's start; the
        // boot record goes to that sector, so at least one sector must be free there.
        int64_t freeFirst = m_data.extendedStart;
        for (const CPartitionObject* item : m_order) {
            const PartData& o = item->Data();
            if (!o.Allocated() || o.primary) continue;
            if (o.End() <= start) freeFirst = std::max(freeFirst, o.End());
            // Another logical partition's boot record stays outside the new partition.
            const int64_t bootRecord = o.start - o.relative;
            if (bootRecord >= start && bootRecord < start + count) return nullptr;
        }
        if (freeFirst >= start) return nullptr;
        p.relative = start - freeFirst;
    }
    if (!gpt) {
        p.type = (m_data.diskType & devmodel::kDiskDynamic) ? uint8_t(devmodel::kTypeLdm)
                                                            : MbrTypeForFileSystem(d.fileSystem);
    }
    p.fsCode = d.fileSystem;
    p.unrecognized = d.fileSystem == devmodel::kFsNotRecognized;
    // The label may fill its array without a terminator, so the length is bounded.
    p.label.assign(d.label, strnlen(d.label, sizeof(d.label)));
    p.hasLabel = !p.label.empty();
    if (d.driveLetter >= 'A' && d.driveLetter <= 'Z') p.letter = char(d.driveLetter);
    if (d.driveLetter >= 'a' && d.driveLetter <= 'z') p.letter = char(d.driveLetter - 'a' + 'A');
    p.usedSectors = std::max<int64_t>(0, d.usedSectors);
    p.sectorsPerCluster = d.sectorsPerCluster > 0 ? unsigned(d.sectorsPerCluster) : 0;
    // An MBR dynamic disk's metadata area, given as the LDM metadata kind, carries no volume.
    const bool mbrMetadata =
        !gpt && (m_data.diskType & devmodel::kDiskDynamic) && d.gptKind == devmodel::kGptLdmMetadata;
    p.hasVolume =
        !mbrMetadata && !(gpt && (p.gptKind == devmodel::kGptReserved || p.gptKind == devmodel::kGptLdmMetadata));
    p.ldm = !mbrMetadata && (d.ldmFlag != 0 || (m_data.diskType & devmodel::kDiskDynamic) != 0);

    CPartitionObject* item = Adopt(p);
    m_order.push_back(item);
    LayGaps();
    RenumberPartitions();
    return item;
}

// The container keeps its extent when its last logical goes, and the other partitions keep their
// numbers.
bool CDiskItem::RemovePartition(IManagerItem* partition) {
    auto it = std::find_if(m_order.begin(), m_order.end(),
                           [partition](CPartitionObject* p) { return static_cast<IManagerItem*>(p) == partition; });
    if (it == m_order.end() || !(*it)->Data().Allocated()) return false;
    m_order.erase(it);
    LayGaps();
    return true;
}

// Brings the list back in order after partition data was changed directly through Data().
void CDiskItem::Refresh() {
    LayGaps();
    RenumberPartitions();
}

bool CDiskItem::MovePartition(CPartitionItem* partition, int64_t start, int64_t count) {
    auto it = std::find_if(m_order.begin(), m_order.end(),
                           [partition](CPartitionObject* p) { return static_cast<CPartitionItem*>(p) == partition; });
    if (it == m_order.end() || !(*it)->Data().Allocated() || m_data.unsupported) return false;
    PartData& d = (*it)->Data();
    if (start < m_data.firstUsable || count <= 0 || start + count - 1 > m_data.lastUsable) return false;
    if (!RangeIsFree(start, count, *it)) return false;
    const int64_t extFirst = m_data.extendedStart;
    const int64_t extEnd = m_data.extendedStart + m_data.extendedCount;
    const bool gpt = (m_data.diskType & devmodel::kDiskGpt) != 0;
    int64_t relative = start;
    if (!gpt && d.primary) {
        if (m_data.extendedCount > 0 && start < extEnd && extFirst < start + count) return false;
    } else if (!gpt) {
        // The boot record before a logical partition moves with it and must land on free room
        // inside the container, after the logical partitions before it; the first one of the
        // chain stays at the container's start.
        const int64_t ebr = d.start - d.relative == extFirst ? extFirst : start - d.relative;
        // With the container at 2048, the first logical at 4096 keeps its boot record at 2048 when
        // moved to 6144, so relative grows from 2048 to 4096. A later one at 10240 with its record
        // at 8192 moves to 12288 with the record at 10240.
        if (d.relative <= 0 || ebr < extFirst || ebr >= start || start + count > extEnd) return false;
        for (const CPartitionObject* item : m_order) {
            const PartData& o = item->Data();
            if (item == *it || !o.Allocated() || o.primary) continue;
            // Logicals before the new place must end by the boot record; those behind it must have
            // their own boot record at or beyond the new end.
            if (o.start < start && o.End() > ebr) return false;
            if (o.start >= start && o.start - o.relative < start + count) return false;
        }
        relative = start - ebr;
    }
    d.start = start;
    d.count = count;
    d.relative = relative;
    LayGaps();
    return true;
}

bool CDiskItem::IsValidMbrLayout() const {
    const bool container = m_data.extendedCount > 0;
    const int64_t extFirst = m_data.extendedStart;
    const int64_t extEnd = m_data.extendedStart + m_data.extendedCount;
    if (container && (extFirst < m_data.firstUsable || extEnd - 1 > m_data.lastUsable)) return false;
    std::vector<std::pair<int64_t, int64_t>> used;  // partitions and boot records: first, one past the last
    int slots = container ? 1 : 0;
    for (const CPartitionObject* item : m_order) {
        const PartData& d = item->Data();
        if (!d.Allocated()) continue;
        used.emplace_back(d.start, d.End());
        if (d.primary) {
            ++slots;
            if (container && d.start < extEnd && extFirst < d.End()) return false;
            continue;
        }
        const int64_t ebr = d.start - d.relative;
        if (!container || d.relative <= 0 || ebr < extFirst || d.End() > extEnd) return false;
        // The boot record takes its own sector in the overlap test, so it can lie neither inside a
        // partition nor on another logical's record.
        used.emplace_back(ebr, ebr + 1);
    }
    if (slots > 4) return false;
    std::sort(used.begin(), used.end());
    // Sorted by start, an overlap shows up between some pair of neighbours, so comparing
    // neighbours is enough; ranges that just touch pass.
    for (size_t i = 1; i < used.size(); ++i)
        if (used[i].first < used[i - 1].second) return false;
    return true;
}

bool CDiskItem::SetPartitionKind(IManagerItem* partition, bool logical, int64_t ebrSector, int64_t containerStart,
                                 int64_t containerCount) {
    if (!(m_data.diskType & devmodel::kDiskMbr) || (m_data.diskType & devmodel::kDiskDynamic) || m_data.unsupported ||
        containerCount < 0)
        return false;
    auto it = std::find_if(m_order.begin(), m_order.end(),
                           [partition](CPartitionObject* p) { return static_cast<IManagerItem*>(p) == partition; });
    if (it == m_order.end() || !(*it)->Data().Allocated()) return false;
    PartData& d = (*it)->Data();
    const PartData before = d;
    const int64_t extStart = m_data.extendedStart, extCount = m_data.extendedCount;
    // The change is tried in place because IsValidMbrLayout judges the complete layout, including
    // other logicals affected by the new container. On failure the saved values are put back, and
    // the free stretches have not been touched yet.
    d.primary = !logical;
    d.relative = logical ? d.start - ebrSector : d.start;
    if (logical) d.active = false;
    m_data.extendedStart = containerCount > 0 ? containerStart : 0;
    m_data.extendedCount = containerCount;
    if (!IsValidMbrLayout()) {
        d = before;
        m_data.extendedStart = extStart;
        m_data.extendedCount = extCount;
        return false;
    }
    LayGaps();
    return true;
}

bool CDiskItem::ConvertStyle(int type) {
    // The disk gets a table of its own: it is dynamic afterwards only when `type` says so.
    const int keep = type & devmodel::kDiskDynamic;
    if (!keep) {
        // A last sector before the first marks the data area as empty, so AddGaps does not clip to
        // it.
        m_data.dataFirst = 0;
        m_data.dataLast = -1;
        m_data.groupGuid.clear();
        m_data.groupName.clear();
    }
    if (type & devmodel::kDiskGpt) {
        uint64_t first = 0, last = 0;
        platform::GptUsableRange(uint64_t(m_data.totalSectors), m_data.sectorSize, 128, &first, &last);
        m_data.diskType = keep | devmodel::kDiskGpt;
        m_data.firstUsable = int64_t(first);
        m_data.lastUsable = int64_t(last);
        m_data.gptEntryCount = 128;
        if (m_data.diskGuid == GUID{}) m_data.diskGuid = platform::NewRandomGuid();
    } else if (type & devmodel::kDiskMbr) {
        m_data.diskType = keep | devmodel::kDiskMbr;
        m_data.firstUsable = 1;
        // Sector addresses in an MBR have 32 bits, so space beyond them is not offered; with
        // 512-byte sectors that is about 2 TiB. Sector 0 holds the table itself.
        m_data.lastUsable = std::min<int64_t>(m_data.totalSectors - 1, 0xFFFFFFFFll);
        if (m_data.signature == 0) {
            GUID g = platform::NewRandomGuid();
            // Zero stands for no signature, so a random zero becomes 1.
            m_data.signature = g.Data1 ? g.Data1 : 1;
        }
    } else {
        return false;
    }
    m_data.tableState = devmodel::kTableSound;  // the planned table is a new one
    m_data.unsupported = false;
    m_data.extendedStart = 0;
    m_data.extendedCount = 0;
    m_order.clear();  // the old items stay owned (detached)
    LayGaps();
    return true;
}

unsigned CDiskItem::ReadSectors(void* buffer, int64_t firstSector, unsigned count) {
    // The subtraction cannot overflow, unlike adding count to firstSector. The result is all or
    // nothing: count, or 0.
    if (!buffer || count == 0 || firstSector < 0 || firstSector > m_data.totalSectors ||
        int64_t(count) > m_data.totalSectors - firstSector)
        return 0;
    OpenDisk disk(m_data.number, false);
    if (!disk.Device() || disk.Device()->SectorSize() != m_data.sectorSize) return 0;
    return disk.Device()->Read(uint64_t(firstSector), count, buffer) ? count : 0;
}

unsigned CDiskItem::WriteSectors(const void* buffer, int64_t firstSector, unsigned count) {
    if (!buffer || count == 0 || m_data.readOnly || firstSector < 0 || firstSector > m_data.totalSectors ||
        int64_t(count) > m_data.totalSectors - firstSector)
        return 0;
    DiskForWrite disk(m_data);
    if (!disk.Device()) return 0;
    const bool written = disk.Device()->Write(uint64_t(firstSector), count, buffer);
    platform::NoteTableWritten(*disk.Device());  // whatever the sectors did to the table, it is ours
    return written ? count : 0;
}

bool CDiskItem::ReadDriveLayout(void** layout) {
    if (!layout) return false;
    *layout = nullptr;
    OpenDisk disk(m_data.number, false);
    if (!disk.Device()) return false;
    platform::DiskLayout read;
    if (platform::ReadDiskLayout(*disk.Device(), &read) != ERROR_SUCCESS) return false;
    std::vector<uint8_t> bytes = platform::ToDriveLayoutEx(read);
    // The caller gets at least a full DRIVE_LAYOUT_INFORMATION_EX, zero-filled behind the
    // converted bytes, and owns the array, which was made with new uint8_t[].
    size_t size = std::max(bytes.size(), sizeof(DRIVE_LAYOUT_INFORMATION_EX));
    auto* buffer = new uint8_t[size]();
    std::memcpy(buffer, bytes.data(), bytes.size());
    *layout = buffer;
    return true;
}

bool CDiskItem::WriteDriveLayout(const void* buffer, unsigned size) {
    if (!buffer || m_data.readOnly) return false;
    DiskForWrite disk(m_data);
    if (!disk.Device()) return false;
    platform::DiskLayout layout;
    if (platform::FromDriveLayoutEx(buffer, size, *disk.Device(), &layout) != ERROR_SUCCESS) return false;
    return platform::WriteDiskLayout(*disk.Device(), layout) == ERROR_SUCCESS;
}

void CDiskItem::BuildLayout(platform::DiskLayout* layout) const {
    layout->sectorSize = m_data.sectorSize;
    layout->totalSectors = uint64_t(m_data.totalSectors);
    if (!(m_data.diskType & (devmodel::kDiskGpt | devmodel::kDiskMbr))) {
        // A disk the model holds no table for (never initialised, or wiped by a queued change)
        // reads as raw: that is what a change planned on it finds there when it runs.
        layout->style = PARTITION_STYLE_RAW;
        layout->partitions.clear();
        return;
    }
    layout->style = (m_data.diskType & devmodel::kDiskGpt) ? PARTITION_STYLE_GPT : PARTITION_STYLE_MBR;
    layout->signature = m_data.signature;
    layout->extendedStart = uint64_t(m_data.extendedStart);
    layout->extendedCount = uint64_t(m_data.extendedCount);
    layout->diskGuid = m_data.diskGuid;
    layout->firstUsableLba = uint64_t(m_data.firstUsable);
    layout->lastUsableLba = uint64_t(std::max<int64_t>(0, m_data.lastUsable));
    layout->entryCount = m_data.gptEntryCount;
    layout->partitions.clear();
    // MBR tables list primaries first (slot order, the extended container among them), then
    // the logicals in chain order.
    const bool mbr = layout->style == PARTITION_STYLE_MBR;
    bool containerDone = !mbr || m_data.extendedCount == 0;
    auto addContainer = [&]() {
        platform::PartitionRecord c;
        c.startLba = uint64_t(m_data.extendedStart);
        c.sectorCount = uint64_t(m_data.extendedCount);
        // AddPartition and SetPartitionKind make a container without setting its type, so a value
        // that is no container type falls back to the LBA form of the extended type.
        c.mbrType =
            IsContainerPartition(m_data.extendedType) ? m_data.extendedType : uint8_t(PARTITION_XINT13_EXTENDED);
        layout->partitions.push_back(c);
        containerDone = true;
    };
    for (int pass = 0; pass < 2; ++pass) {
        for (const CPartitionObject* item : m_order) {
            const PartData& d = item->Data();
            if (!d.Allocated() || (pass == 0) != d.primary) continue;
            if (pass == 0 && !containerDone && m_data.extendedStart < d.start) addContainer();
            platform::PartitionRecord r;
            r.startLba = uint64_t(d.start);
            r.sectorCount = uint64_t(d.count);
            r.number = d.number;
            r.mbrType = d.type;
            r.bootIndicator = d.active;
            r.logical = !d.primary;
            // For a primary added here relative equals start, so this comes to 0; for a logical at
            // 12288 with relative 2048 it gives 10240.
            r.ebrLba = uint64_t(d.start - d.relative);
            r.typeGuid = d.typeGuid;
            r.partitionGuid = d.partitionGuid;
            r.attributes = d.attributes;
            r.name = d.name;
            r.gptEntry = d.gptEntry;
            layout->partitions.push_back(r);
        }
        if (pass == 0 && !containerDone) addContainer();
    }
}

void CDiskItem::GetModelLayout(void* diskLayout) {
    if (diskLayout) BuildLayout(static_cast<platform::DiskLayout*>(diskLayout));
}

bool CDiskItem::WritePartitionTableChain() {
    // A disk without a table style is refused here, so the raw layout BuildLayout makes for such a
    // disk is not written.
    if (m_data.readOnly || m_data.unsupported || !(m_data.diskType & (devmodel::kDiskGpt | devmodel::kDiskMbr)))
        return false;
    DiskForWrite disk(m_data);
    if (!disk.Device()) return false;
    platform::DiskLayout layout;
    BuildLayout(&layout);
    DWORD result = platform::WriteDiskLayout(*disk.Device(), layout);
    if (result != ERROR_SUCCESS)
        CLogWriter::Log("DeviceManager: writing the table of disk %d failed (%u)", m_data.number, unsigned(result));
    return result == ERROR_SUCCESS;
}

}  // namespace dm
