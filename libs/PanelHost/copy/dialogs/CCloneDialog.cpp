/*
 * Lets the user pick what to clone, where to and how large the copy gets, and refuses what could
 * not be carried out. A change flows one way: the kind fills the sources, the source fills the
 * targets, the target sets the size range, and that revalidates. Check() can run often, so the
 * costly answers, the least sizes partitions shrink to and the refusals of disk layouts, are
 * cached by item key in m_least and m_planRefusal. The boxes hold only keys, which m_items maps
 * back to the items for Check() and for the choice that Run() hands out.
 */
#include "CCloneDialog.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QSpinBox>

#include "BlockingFiles.h"
#include "CopyPlanning.h"
#include "FatGrowRule.h"
#include "FileSystemResize.h"
#include "DeviceItems.h"
#include "ItemFacts.h"
#include "SpacePlacement.h"
#include "SizeFormat.h"
#include "TargetText.h"
#include "platform/DiskTable.h"

namespace panelhost {

namespace {
constexpr int64_t kMiB = 1 << 20;

int64_t ItemBytes(IManagerItem* item) {
    if (auto* entry = Facet<IPartitionEntry>(item)) return entry->GetSectorCount() * int64_t(SectorSizeOf(item));
    if (auto* disk = Facet<IDiskEntry>(item)) return disk->GetTotalSectors() * int64_t(SectorSizeOf(item));
    return 0;
}

// Unallocated space from its first 1 MiB boundary on.
// The bytes a copy can take in the free space (where a partition can be placed in it).
int64_t AlignedFreeBytes(IManagerItem* space) {
    SpacePlace place;
    return PlaceInSpace(space, &place) ? place.Sectors() * int64_t(SectorSizeOf(space)) : 0;
}

bool IsWritableDisk(IManagerItem* disk) {
    auto* entry = Facet<IDiskEntry>(disk);
    return entry && IsDisk(disk) && !entry->IsReadOnly() && entry->IsOnline() && !entry->IsUnsupported() &&
           !(DiskTypeOf(disk) & devmodel::kDiskDynamic);
}

bool HoldsBootOrSystem(IManagerItem* disk) {
    for (IManagerItem* part : AllocatedPartitionsOf(disk))
        if (IsBootOrSystem(part)) return true;
    return false;
}

// What tells an item apart from another one described alike: a disk's image (or model), a
// partition's or free space's place on its disk.
QString Detail(IManagerItem* item) {
    if (IsDisk(item)) {
        platform::DiskRecord record;
        if (!platform::FindDisk(DiskNumberOf(item), &record)) return QString();
        const QString image = QFileInfo(QString::fromStdString(record.imagePath)).fileName();
        return image.isEmpty() ? QString::fromStdString(record.model) : image;
    }
    auto* entry = Facet<IPartitionEntry>(item);
    return entry ? CCloneDialog::tr("at %1").arg(FormatSize(entry->GetStartSector() * int64_t(SectorSizeOf(item))))
                 : QString();
}

// Adds the item to the box once, told apart from the entries already there that read alike.
void AddEntry(QComboBox* box, IManagerItem* item, const QString& key, const QHash<QString, IManagerItem*>& items) {
    // Needs items to hold the earlier entries' keys, or their twins go unnoticed: both callers
    // insert before they add.
    if (box->findData(key) >= 0) return;
    QString text = TargetDescription(item);
    bool alike = false;
    // Descriptions are compared, not box texts, since those may already carry a detail. An earlier
    // twin is relabelled along with the new entry; doing so again for a third gives the same text.
    for (int i = 0; i < box->count(); ++i) {
        IManagerItem* other = items.value(box->itemData(i).toString());
        if (!other || TargetDescription(other) != text) continue;
        alike = true;
        box->setItemText(i, QStringLiteral("%1 (%2)").arg(text, Detail(other)));
    }
    if (alike) text = QStringLiteral("%1 (%2)").arg(text, Detail(item));
    box->addItem(text, key);
}

template <class F>
void ForEachItem(IManager* model, F visit) {
    CMomPtr<IIterator> disks(model ? model->GetDisks() : nullptr);
    // Each disk comes before what lies on it, which gives the boxes their order; no model means no
    // visits.
    while (IObject* object = disks ? disks->Next() : nullptr) {
        auto* disk = InterfaceCast<IManagerItem>(object);
        visit(disk);
        auto* partitions = Facet<IPartitionManager>(disk);
        CMomPtr<IIterator> items(partitions ? partitions->GetPartitions() : nullptr);
        while (IObject* part = items ? items->Next() : nullptr) visit(InterfaceCast<IManagerItem>(part));
    }
}
}  // namespace

// Disk 2 has the key "2" and a partition of it at sector 2048 "2:2048", so the two kinds cannot
// clash in m_items or m_least.
QString CCloneDialog::KeyOf(IManagerItem* item) {
    if (IsDisk(item)) return QString::number(DiskNumberOf(item));
    auto* entry = Facet<IPartitionEntry>(item);
    return entry ? QStringLiteral("%1:%2").arg(DiskNumberOf(item)).arg(entry->GetStartSector()) : QString();
}

bool CCloneDialog::IsSource(IManagerItem* item, bool wholeDisk) {
    auto* disk = Facet<IDiskEntry>(DiskOf(item));
    if (!disk || !disk->IsOnline() || disk->IsUnsupported() || (DiskTypeOf(item) & devmodel::kDiskDynamic))
        return false;
    // DiskRoomRefusal() takes the front of the source's partitions, so a disk without any must not
    // get through.
    if (wholeDisk) return IsDisk(item) && DiskTypeOf(item) != 0 && !AllocatedPartitionsOf(item).empty();
    return IsAllocatedPartition(item);
}

bool CCloneDialog::IsTargetFor(IManagerItem* target, IManagerItem* source, bool wholeDisk) {
    // Equal sector sizes let later steps use the source's sector numbers on the target unchanged,
    // as DiskRoomRefusal() does.
    if (!target || !source || SectorSizeOf(target) != SectorSizeOf(source)) return false;
    // The target is overwritten, so it must be another disk, hold no boot or system partition, and
    // share no file with the source: writing it would change what is being read.
    if (wholeDisk)
        return IsDisk(target) && DiskOf(target) != DiskOf(source) && IsWritableDisk(target) &&
               !HoldsBootOrSystem(target) &&
               !platform::DisksShareFile(DiskNumberOf(target), DiskNumberOf(DiskOf(source)));
    // A space smaller than the source is still offered, down to 1 MiB, as the copy may be shrunk;
    // Check() refuses it if that is not enough.
    return IsUnallocated(target) && IsOnWritableBasicDisk(target) && AlignedFreeBytes(target) >= kMiB;
}

CCloneDialog::CCloneDialog(QWidget* parent, IManager* model, IManagerItem* preset, bool fixedPreset)
    : COperationDialog(parent, "CloneDialog", tr("Clone"), fixedPreset ? preset : nullptr), m_model(model) {
    if (fixedPreset) AddTargetLine(preset);
    m_kind = new QComboBox(this);
    m_kind->setObjectName(QStringLiteral("cloneKind"));
    m_kind->addItem(tr("Partition"), QStringLiteral("partition"));
    m_kind->addItem(tr("Disk"), QStringLiteral("disk"));
    m_kind->setCurrentIndex(IsDisk(preset) ? 1 : 0);
    m_source = new QComboBox(this);
    m_source->setObjectName(QStringLiteral("cloneSource"));
    m_target = new QComboBox(this);
    m_target->setObjectName(QStringLiteral("cloneTarget"));
    m_size = new QSpinBox(this);
    m_size->setObjectName(QStringLiteral("sizeMiB"));
    m_size->setSuffix(QStringLiteral(" MB"));

    //: What is cloned: a partition or a whole disk.
    AddRow(tr("Clone:"), m_kind);
    AddRow(tr("Source:"), m_source);
    AddRow(tr("Target:"), m_target);
    AddRow(tr("Size of the copy:"), m_size);
    m_warning = AddWarning(tr("Every partition on the target disk will be deleted."));
    AddText(tr("Only the space the file system uses is copied. The copy gets identifiers of its own."));
    m_growNote = AddText(QString());
    m_growNote->setObjectName(QStringLiteral("cloneGrowNote"));
    m_growNote->hide();
    SetMainButton(CBPPopWnd::Ok, tr("Clone"));

    if (fixedPreset) {
        m_kind->setEnabled(false);
        m_source->setEnabled(false);
    }
    // Comes after the warning and the note are made, because the fill reaches both, and before the
    // signals are connected.
    FillSources(preset);
    connect(m_kind, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { FillSources(nullptr); });
    connect(m_source, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { FillTargets(); });
    connect(m_target, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { UpdateSize(); });
    SetValidator([this] { return Check(); });
}

bool CCloneDialog::WholeDisk() const { return m_kind->currentData().toString() == QLatin1String("disk"); }

IManagerItem* CCloneDialog::Selected(QComboBox* box) const { return m_items.value(box->currentData().toString()); }

void CCloneDialog::FillSources(IManagerItem* preferred) {
    const bool whole = WholeDisk();
    // Without the block, clearing and filling would run FillTargets() at every change of index; it
    // is called once at the end instead.
    QSignalBlocker hold(m_source);
    m_source->clear();
    ForEachItem(m_model, [&](IManagerItem* item) {
        if (!IsSource(item, whole)) return;
        m_items.insert(KeyOf(item), item);
        AddEntry(m_source, item, KeyOf(item), m_items);
    });
    const int index = preferred ? m_source->findData(KeyOf(preferred)) : -1;
    // In an empty box index 0 selects nothing: Selected() then gives null, FillTargets() finds no
    // target and Check() gives the reason.
    m_source->setCurrentIndex(index >= 0 ? index : 0);
    FillTargets();
}

void CCloneDialog::FillTargets() {
    const bool whole = WholeDisk();
    IManagerItem* source = Selected(m_source);
    QSignalBlocker hold(m_target);
    m_target->clear();
    int empty = -1;
    ForEachItem(m_model, [&](IManagerItem* item) {
        if (!IsTargetFor(item, source, whole)) return;
        m_items.insert(KeyOf(item), item);
        AddEntry(m_target, item, KeyOf(item), m_items);
        // A disk is offered first when it holds no partition: a clone there deletes nothing.
        if (whole && empty < 0 && AllocatedPartitionsOf(item).empty()) empty = m_target->count() - 1;
    });
    m_target->setCurrentIndex(std::max(empty, 0));
    m_warning->setVisible(whole);
    UpdateSize();
}

void CCloneDialog::UpdateSize() {
    IManagerItem* source = Selected(m_source);
    IManagerItem* target = Selected(m_target);
    const bool partition = !WholeDisk() && source && target;
    m_size->setEnabled(partition);
    QSignalBlocker hold(m_size);
    // GrowReach() does not set the refusal on every path, so an old one is cleared first.
    m_growRefusal.clear();
    m_growNote->hide();
    if (!partition) {
        m_size->setRange(0, 0);
        Revalidate();
        return;
    }
    // The partition is rounded up and the space down: 100.5 MiB needs 101, and 500.9 MiB offers
    // 500.
    int64_t least = (PartitionBytes(source) + kMiB - 1) / kMiB;
    int64_t most = AlignedFreeBytes(target) / kMiB;
    // Less room than the partition: the copy is shrunk on the way, as far as its file system can
    // be, and fills the space.
    const bool shrinking = most < least;
    // A 10240 MiB partition that shrinks to 4000 gets 4000 to 6144 in a space of 6144. If the
    // least is larger than the space, the range holds just that value.
    if (shrinking) least = std::max<int64_t>(1, (LeastOf(source) + kMiB - 1) / kMiB);
    const int64_t reach = shrinking ? most : GrowReach(source, most * kMiB) / kMiB;
    if (reach < most) {
        // A reach below the source's size, such as the 0 of a file system that cannot grow, leaves
        // the same size as the only choice.
        most = std::max(least, reach);
        m_growNote->setText(
            tr("The copy's file system cannot be grown past %1 here: %2").arg(FormatSize(most * kMiB), m_growRefusal));
        m_growNote->show();
    }
    m_size->setRange(int(std::min<int64_t>(least, 0x7FFFFFFF)),
                     int(std::min<int64_t>(std::max(least, most), 0x7FFFFFFF)));
    // A shrunk copy starts at the whole space, any other at the source's own size.
    m_size->setValue(shrinking ? m_size->maximum() : m_size->minimum());
    Revalidate();
}

QString CCloneDialog::Check() const {
    IManagerItem* source = Selected(m_source);
    if (!source) return WholeDisk() ? tr("There is no disk to clone.") : tr("There is no partition to clone.");
    IManagerItem* target = Selected(m_target);
    if (!target)
        return WholeDisk() ? tr("There is no other disk to clone onto.")
                           : tr("There is no unallocated space to clone the partition into.");
    // A file beside either disk that the start could not take up keeps the clone out.
    for (IManagerItem* disk : {source, target}) {
        const QString blocked = BlockedDiskRefusal(DiskNumberOf(disk));
        if (!blocked.isEmpty()) return blocked;
    }
    if (WholeDisk()) {
        const QString room = DiskRoomRefusal(source, target);
        if (!room.isEmpty()) return room;
        // The layout the queue would get, planned on a copy of the model: a table the target
        // could not take is refused here, with its reason.
        const QString key = KeyOf(source) + QLatin1Char('>') + KeyOf(target);
        // DiskRoomRefusal() has to come first: it puts the least sizes into m_least if the
        // partitions do not fit as they are; otherwise an empty list may go to the planner. The
        // answer is kept per pair, such as "0>1", for as long as the dialog lives.
        if (!m_planRefusal.contains(key))
            m_planRefusal.insert(key, DiskCloneRefusal(m_model, source, target, m_least.value(KeyOf(source)).bytes));
        return m_planRefusal.value(key);
    }
    const int64_t needed = PartitionBytes(source);
    auto* extend = Facet<IFileSystemPartitionExtendInfo>(source);
    const uint64_t size = uint64_t(m_size->value()) * kMiB;
    const QString rule = FatGrowRule::WhyNot(
        FileSystemOf(source), extend ? uint64_t(extend->GetSectorsPerCluster()) * SectorSizeOf(source) : 0, size);
    // Rounding up to whole MiB can add almost 1 MiB to the source's size, which is not yet a grow,
    // so the rule counts only beyond that: 100.5 MiB to 101 passes.
    if (int64_t(size) > needed + kMiB && !rule.isEmpty()) return rule;
    // The plain size is compared first, so that LeastOf() measures the file system only when the
    // copy has to shrink.
    if (AlignedFreeBytes(target) < needed && AlignedFreeBytes(target) < LeastOf(source)) {
        QString text = tr("The unallocated space is smaller than the partition even with its file system shrunk as far "
                          "as it can be (%1 are needed). Choose a larger space.")
                           .arg(FormatSize(LeastOf(source)));
        const QString refusal = m_least.value(KeyOf(source)).refusal;
        if (!refusal.isEmpty()) text += QLatin1Char(' ') + tr("It cannot be shrunk: %1").arg(refusal);
        return text;
    }
    return QString();
}

// Tries the cheap answers first: a target as large as the source's span, then the partitions at
// full size in order, and only then their shrunk sizes, which have to be measured.
QString CCloneDialog::DiskRoomRefusal(IManagerItem* source, IManagerItem* target) const {
    if (ItemBytes(target) >= BytesSpannedBy(source)) return QString();
    const std::vector<IManagerItem*> sources = AllocatedPartitionsOf(source);
    const bool gpt = DiskTypeOf(source) & devmodel::kDiskGpt;
    const int64_t sector = SectorSizeOf(target), end = UsableEndOf(target, gpt);
    const int64_t first = Facet<IPartitionEntry>(sources.front())->GetStartSector();
    // Both ends are in sectors, and so is the last argument: 1 MiB is 2048 sectors of 512 bytes.
    if (FitInOrder(PiecesOf(sources, {}), first, end, kMiB / sector).fits) return QString();
    if (!m_least.contains(KeyOf(source))) m_least.insert(KeyOf(source), LeastSizesOf(sources));
    const LeastSizes& least = m_least[KeyOf(source)];
    const FitResult fit = FitInOrder(PiecesOf(sources, least.bytes), first, end, kMiB / sector);
    if (fit.fits) return QString();
    // On GPT 33 sectors are added behind the last partition for the backup table, so the figure
    // speaks of a disk and not of the partitions alone.
    QString text = tr("The source disk's partitions do not fit on the target disk even with their file systems "
                      "shrunk as far as they can be (%1 are needed).")
                       .arg(FormatSize((fit.leastEnd + (gpt ? 33 : 0)) * sector));
    if (!least.refusal.isEmpty()) text += QLatin1Char(' ') + tr("One of them cannot be shrunk: %1").arg(least.refusal);
    return text;
}

// Measures once per partition and keeps the answer, since UpdateSize() and Check() both ask.
// Without a measured size the partition's own counts, so the copy is then treated as one that
// cannot shrink.
int64_t CCloneDialog::LeastOf(IManagerItem* source) const {
    if (!m_least.contains(KeyOf(source))) m_least.insert(KeyOf(source), LeastSizesOf({source}));
    const LeastSizes& least = m_least[KeyOf(source)];
    return least.bytes.empty() ? PartitionBytes(source) : least.bytes.front();
}

// Returns how many bytes the copy may grow to: wanted when nothing limits it, 0 when the file
// system cannot grow. Only FAT16 and FAT32 are looked at. A limit leaves its reason in
// m_growRefusal for the note.
int64_t CCloneDialog::GrowReach(IManagerItem* source, int64_t wanted) {
    const int fileSystem = FileSystemOf(source);
    auto* entry = Facet<IPartitionEntry>(source);
    if (!entry || (fileSystem != devmodel::kFsFat16 && fileSystem != devmodel::kFsFat32)) return wanted;
    auto* extend = Facet<IFileSystemPartitionExtendInfo>(source);
    const uint64_t clusterBytes = extend ? uint64_t(extend->GetSectorsPerCluster()) * SectorSizeOf(source) : 0;
    if (fileSystem == devmodel::kFsFat32) {
        // Clusters too small, or no room for 257 MiB: no grow at all. Otherwise the check refuses
        // the sizes between the source's and 257 MiB with the rule's reason.
        m_growRefusal = FatGrowRule::WhyNot(fileSystem, clusterBytes, uint64_t(std::max<int64_t>(wanted, 0)));
        return m_growRefusal.isEmpty() ? wanted : 0;
    }
    const moveresize::ResizeLimits limits =
        moveresize::QueryResizeLimits({DiskNumberOf(source), uint64_t(entry->GetStartSector()) * SectorSizeOf(source),
                                       uint64_t(entry->GetSectorCount()) * SectorSizeOf(source), fileSystem});
    if (!limits.resizable) {
        m_growRefusal = limits.reason;
        return 0;
    }
    // A maximum of 0 is taken as no limit.
    if (limits.maximumBytes && int64_t(limits.maximumBytes) < wanted) {
        m_growRefusal = tr("at its cluster size a FAT16 file system holds no more.");
        return int64_t(limits.maximumBytes);
    }
    return wanted;
}

bool CCloneDialog::Run(Choice* choice) {
    if (!COperationDialog::Run()) return false;
    choice->wholeDisk = WholeDisk();
    choice->source = Selected(m_source);
    choice->target = Selected(m_target);
    choice->sizeMiB = m_size->value();
    // Empty unless DiskRoomRefusal() had to measure this disk; nothing is measured here.
    if (choice->wholeDisk && choice->source) choice->leastBytes = m_least.value(KeyOf(choice->source)).bytes;
    return choice->source && choice->target;
}

}  // namespace panelhost
