/*
 * Shows disks and their partitions as a two-level tree: one row per basic disk, and one row per
 * group and sector size for dynamic disks. A fill copies the disk list, retires the old rows,
 * builds new ones outside the tree, inserts them, and only then attaches cell widgets and warning
 * tips. Rows carry the model's item pointers as data; lookups, selection and the emitted signals
 * all work from those pointers, so the list must be refilled when the model's items are replaced.
 * With m_selectDefault set, the list also reads and writes the device manager's selected item.
 */
#include "shell/disklist/CDiskPartSelTree.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <string>

#include "CBPBox.h"
#include "CBPImage.h"
#include "CBPLabel.h"
#include "CTreeItemDelegate.h"
#include "CUIPublic.h"
#include "DeviceItems.h"
#include "DynRecord.h"
#include "HubFunctions.h"
#include "PartitionSnapshot.h"
#include "Util.h"
#include "dialogs/stats/UsageEvents.h"
#include "shell/disklist/CTreeHeader.h"
#include "shell/notices/CDiskAutoAdjustTipWnd.h"
#include "shell/notices/LowSpaceRule.h"
#include "shell/operpanel/FindPartInfoOfWidget.h"
#include "shell/texts/DiskTexts.h"
#include "shell/texts/TextMetrics.h"

namespace {

// Top-level rows: the disk number as an unsigned 32-bit value for the first column (so
// the dynamic groups, -1, come after every disk), their fill order for any other column.
class CDiskPartTreeItem : public QTreeWidgetItem {
public:
    CDiskPartTreeItem() : QTreeWidgetItem(QTreeWidgetItem::UserType) {}

    bool operator<(const QTreeWidgetItem& other) const override {
        // A row outside a tree has no sort column and compares as if by column 0. There, -1
        // becomes 4294967295 as an unsigned value, and two group rows count as equal.
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        const QVariant mine = data(0, CDiskPartSelTree::DiskNumberRole);
        const QVariant theirs = other.data(0, CDiskPartSelTree::DiskNumberRole);
        if (column == 0 && mine.isValid() && theirs.isValid()) return uint32_t(mine.toInt()) < uint32_t(theirs.toInt());
        const QVariant orderA = data(0, CDiskPartSelTree::FillOrderRole);
        const QVariant orderB = other.data(0, CDiskPartSelTree::FillOrderRole);
        if (orderA.isValid() && orderB.isValid()) return orderA.toInt() < orderB.toInt();
        return QTreeWidgetItem::operator<(other);
    }
};

// The pointer travels as a plain number, so nothing here notices when the model frees the item. A
// missing value and a stored 0 both come back as null.
IManagerItem* ItemFromVariant(const QVariant& value) {
    return value.isValid() ? reinterpret_cast<IManagerItem*>(static_cast<uintptr_t>(value.toULongLong())) : nullptr;
}

QVariant VariantFromItem(IManagerItem* item) { return QVariant::fromValue(qulonglong(uintptr_t(item))); }

// A language that cannot be read counts as not Japanese.
bool ReadIsJapanese() {
    std::string language;
    return ReadUiLanguage(language) == 0 && language == "Japanese";
}

bool SameVolume(const LdmVolumeRecord& a, const LdmVolumeRecord& b) {
    return std::memcmp(a.volumeId, b.volumeId, sizeof(a.volumeId)) == 0;
}

// The list's rows as the library paints them, except that a cell covered by a widget (the red
// capacity of a nearly full partition) leaves its text to the widget: drawn once, not twice.
class CListRowDelegate : public CTreeItemDelegate {
public:
    using CTreeItemDelegate::CTreeItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        // The base call comes first because it fills in the text and the display flag from the
        // model; clearing them before it would be undone.
        CTreeItemDelegate::initStyleOption(option, index);
        const auto* view = qobject_cast<const QAbstractItemView*>(option->widget);
        if (view && view->indexWidget(index)) {
            option->text.clear();
            option->features &= ~QStyleOptionViewItem::HasDisplay;
        }
    }
};

// Children retired from a fill stay alive until the events that may still name them have
// been handled (a fill can run inside the list's own press handling).
class RetiredRows : public QObject {
public:
    RetiredRows(QList<QTreeWidgetItem*> rows, QObject* parent) : QObject(parent), m_rows(std::move(rows)) {}
    ~RetiredRows() override { qDeleteAll(m_rows); }

private:
    QList<QTreeWidgetItem*> m_rows;
};

}  // namespace

CDiskPartSelTree::CDiskPartSelTree(bool selectDefault, QWidget* parent)
    : CBPTreeWidget(parent), m_selectDefault(selectDefault) {
    setObjectName(QStringLiteral("disk_part_sel_tree"));
    // Qt can carry an IManagerItem* argument through a queued connection only when the type is
    // registered under this name.
    qRegisterMetaType<IManagerItem*>("IManagerItem*");
    InitTree();
}

CDiskPartSelTree::~CDiskPartSelTree() = default;

void CDiskPartSelTree::InitTree() {
    m_header = new CTreeHeader(this);
    connect(m_header, &CTreeHeader::sigHeaderSort, this, &CDiskPartSelTree::slotHeaderSort);
    setHeader(m_header);
    setFrameShape(QFrame::NoFrame);
    setColumnCount(4);
    // Double clicks are reported through slotItemDblClicked instead, which passes on partition
    // rows only; a disk row would otherwise fold up under the mouse.
    setExpandsOnDoubleClick(false);
    setFocusPolicy(Qt::StrongFocus);
    setStyleSheet(QStringLiteral("QTreeWidget{border: 0px;}"));
    setColumnWidth(0, 300);
    setColumnWidth(2, 250);
    SetHeaderLabels();
    setItemDelegate(new CListRowDelegate(this));
    // Every row is as high as the delegate's minimum (the disk rows' widgets fit in it):
    // the view need not measure thousands of rows.
    setUniformRowHeights(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &CDiskPartSelTree::slotcustomContextMenuRequested);
    // itemPressed fires for any mouse button, so a right click has already announced its row when
    // the context menu is requested.
    connect(this, &QTreeWidget::itemPressed, this, &CDiskPartSelTree::slotItemClicked);
    connect(this, &QTreeWidget::itemDoubleClicked, this, &CDiskPartSelTree::slotItemDblClicked);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &CDiskPartSelTree::slotScrollBarChanged);
}

void CDiskPartSelTree::SetHeaderLabels() {
    const QString fileSystem = tr("File System");
    setHeaderLabels({tr("Partition"), fileSystem, tr("Capacity"), tr("Type")});
    // The column follows the translated title: a title 80 pixels wide gives a column of 110. This
    // runs again with every new disk list, so the titles are translated afresh each time.
    setColumnWidth(1, GetTextPixelWidth(fileSystem, GetLanguageFontFamily(), 14) + 30);
}

void CDiskPartSelTree::SetManager(IManager* model) {
    QVector<CDiskPartInfo> disks;
    BuildDiskPartInfoList(disks, model, true);
    SetDiskPartInfoList(disks);
}

void CDiskPartSelTree::SetDiskPartInfoList(const QVector<CDiskPartInfo>& disks) {
    SetHeaderLabels();
    // Both must be null before the fill. AddBasicDisk sets m_defaultItem only while it is null,
    // and m_systemItem only when it meets a system partition, so a leftover would keep pointing to
    // an item of the previous list.
    m_systemItem = nullptr;
    m_defaultItem = nullptr;
    m_disks = disks;
    FillRows();
}

void CDiskPartSelTree::ClearRows() {
    m_dynamicGroups.clear();
    m_tips.clear();
    for (const QPointer<QWidget>& tip : m_tipWindows)
        if (tip) tip->hide();
    m_tipWindows.clear();
    // No row may stay current while the rows are taken out, otherwise the selection could move
    // from one old row to the next during the removal.
    setCurrentItem(nullptr);
    QList<QTreeWidgetItem*> old = invisibleRootItem()->takeChildren();
    // After takeChildren the tree no longer owns the rows, so RetiredRows does. Being a child of
    // the tree, it frees them even when the tree is destroyed before the deferred delete runs.
    if (!old.isEmpty()) (new RetiredRows(std::move(old), this))->deleteLater();
}

void CDiskPartSelTree::FillRows() {
    ClearRows();
    m_japanese = ReadIsJapanese();
    m_systemIcon = QIcon();
    m_partitionIcon = QIcon();
    m_fillOrder = 0;
    QList<QTreeWidgetItem*> rows;
    for (const CDiskPartInfo& disk : m_disks) {
        // Dynamic disks are only collected here. Their rows can be built once all disks have been
        // seen, because one row may stand for several disks, and they follow the basic disks in
        // the fill order.
        if (IsDynamicDisk(disk.item)) {
            AddToDynamicGroup(disk);
            continue;
        }
        AddBasicDisk(disk, rows);
    }
    AddDynamicDiskItems(rows);
    insertTopLevelItems(0, rows);
    for (QTreeWidgetItem* row : rows) {
        // Spanning and item widgets take effect only for a row that is in the tree, hence after
        // insertTopLevelItems. The widget gets its text from the tooltip role, as the row itself
        // has no display text.
        row->setFirstColumnSpanned(true);
        setItemWidget(row, 0, CreateDiskRowWidget(row->data(0, Qt::ToolTipRole).toString()));
    }
    ApplyLowSpaceWarnings();
    expandAll();
    viewport()->update();
    // A hidden list leaves this to showEvent. The zero timer lets the caller finish first, so
    // sigItemClicked is not emitted from inside the fill.
    if (isVisible() && m_selectDefault) QTimer::singleShot(0, this, &CDiskPartSelTree::slotSelectedDefaultItem);
}

void CDiskPartSelTree::AddBasicDisk(const CDiskPartInfo& disk, QList<QTreeWidgetItem*>& rows) {
    auto* row = new CDiskPartTreeItem();
    QString type = GetDiskTypeText(disk, true);
    const QString state = GetDiskStateText(disk.item, true);
    const bool unusable = IsDiskTableUnusable(disk.item);
    if (!state.isEmpty()) type += QStringLiteral(", ") + state;
    const QString text =
        tr("<b>Disk %1</b> (%2, %3)").arg(disk.diskNumber).arg(FormatSizeTb(uint64_t(disk.totalSize), 2), type);
    row->setData(0, Qt::ToolTipRole, text);
    row->setData(0, DiskItemRole, VariantFromItem(disk.item));
    row->setData(0, KindRole, 2);
    row->setData(0, DiskNumberRole, int(disk.diskNumber));
    row->setData(0, FillOrderRole, m_fillOrder++);
    // The first candidate in fill order is kept, be it a disk without any partition entries or a
    // listed partition. slotSelectedDefaultItem falls back on it when no system partition was
    // found.
    if (!m_defaultItem && disk.partitions.isEmpty()) m_defaultItem = disk.item;
    const bool gpt = CUIPublic::IsGptDisk(disk.item);
    for (const PartInfo& entry : disk.partitions) {
        // Only entries of type 0 are dropped for being small, such as a 1 MiB gap between
        // partitions; an entry of any other type gets a row whatever its size.
        if (entry.partitionType == 0 && !CUIPublic::IsAtLeast8MiB(entry.size)) continue;
        QTreeWidgetItem* child = MakePartitionRow(entry, entry.size, entry.size - entry.used, gpt);
        if (unusable && entry.IsUnallocated()) {
            // Space the model could not read a table for is not free space.
            child->setText(1, state);
            child->setText(3, QString());
        }
        AddLowSpaceWarning(child, entry);
        row->addChild(child);
        // The last entry marked system wins. Since dynamic groups are filled after the basic
        // disks, a system volume there replaces one found here.
        if (entry.system) m_systemItem = entry.item;
        if (!m_defaultItem) m_defaultItem = entry.item;
    }
    rows.append(row);
}

// Size and free space are passed in rather than taken from the entry, because a dynamic volume
// gets them from its own record. The returned row has no parent; the caller must add it to one.
QTreeWidgetItem* CDiskPartSelTree::MakePartitionRow(const PartInfo& entry, int64_t size, int64_t freeBytes,
                                                    bool gptDisk) {
    auto* row = new QTreeWidgetItem();
    QString name;
    // Letter C with the label Data gives "C: Data"; without a letter the label stands alone.
    if (entry.driveLetter != 0) name = QStringLiteral("%1: ").arg(QChar::fromLatin1(entry.driveLetter));
    row->setText(0, name + entry.label);
    row->setText(1, GetFileSystemText(entry.partitionType, uint8_t(entry.fileSystem), entry.item, true));
    const QString freeText = FormatSize(freeBytes, 2, false);
    const QString sizeText = (m_japanese ? QString() : QStringLiteral("  ")) + FormatSize(size, 2, false);
    row->setText(2, tr("%1 free of %2").arg(freeText, sizeText));
    if (gptDisk && !entry.dynamic)
        row->setText(3, GetGptPartitionFlagsText(entry, true));
    else
        row->setText(3, GetPartitionFlagsText(entry, true));
    row->setIcon(0, PartitionIcon(entry));
    row->setData(0, PartItemRole, VariantFromItem(entry.item));
    row->setData(0, KindRole, 1);
    // The free amount is kept apart from the full capacity text so that CreateWarningLabel can
    // later split that text at the right place.
    row->setData(2, FreeTextRole, freeText);
    return row;
}

QIcon CDiskPartSelTree::PartitionIcon(const PartInfo& entry) const {
    // Two icons for thousands of rows: loaded once per fill.
    const bool system = entry.system || entry.boot;
    QIcon& icon = system ? m_systemIcon : m_partitionIcon;
    // The icon member is chosen by the same system-or-boot test that GetPartitionIconPath uses for
    // the file. The two tests have to stay alike, or the first entry of a fill would load the
    // wrong picture for all rows that share it.
    if (icon.isNull()) icon = QIcon(GetPartitionIconPath(entry));
    return icon;
}

QString CDiskPartSelTree::GetPartitionIconPath(const PartInfo& entry) {
    return Util::getResFullPath(entry.system || entry.boot ? QStringLiteral("../res/icon_disk_os.png")
                                                           : QStringLiteral("../res/icon_disk_ksv.png"));
}

void CDiskPartSelTree::AddLowSpaceWarning(QTreeWidgetItem* row, const PartInfo& entry) {
    // An entry without a positive size gets no LowSpaceRole value at all, rather than false. For a
    // low one the entry is copied into the queue, so it does not depend on the caller's list.
    if (entry.size <= 0) return;
    const bool low = CUIPublic::IsKnownFileSystem(entry.fileSystem) && CUIPublic::IsNearlyFull(entry);
    row->setData(2, LowSpaceRole, low);
    if (low) m_pendingWarnings.append(qMakePair(row, entry));
}

void CDiskPartSelTree::ApplyLowSpaceWarnings() {
    // Cell widgets and tips need rows that are in the tree already.
    for (const auto& warning : m_pendingWarnings) {
        QTreeWidgetItem* row = warning.first;
        const PartInfo& entry = warning.second;
        QWidget* label = CreateWarningLabel(row->text(2), row->data(2, FreeTextRole).toString());
        setItemWidget(row, 2, label);
        IManagerItem* disk = entry.item ? entry.item->GetParent() : nullptr;
        // The red text stays on every nearly full partition; only the tip with its one-click
        // action is left out when the disk cannot be adjusted.
        if (!IsLowSpaceAdjustable(disk)) continue;
        auto* tip = new CDiskAutoAdjustTipWnd(2, entry, label, true);
        connect(tip, &CDiskAutoAdjustTipWnd::sigOneClickAdjusted, this, &CDiskPartSelTree::slotOneClickAdjusted);
        // The tip itself is the key, because slotOneClickAdjusted knows only which object sent the
        // signal.
        m_tips.insert(tip, qMakePair(disk, row));
        m_tipWindows.append(tip);
    }
    // The queue holds plain row pointers, which the next fill retires, so it must not carry over.
    m_pendingWarnings.clear();
}

void CDiskPartSelTree::AddToDynamicGroup(const CDiskPartInfo& disk) {
    QString name;
    const QString guid = GetDynamicDiskGroup(disk.item, &name);
    const unsigned sectorSize = GetDiskSectorSize(disk.item);
    // Both the group id and the sector size must match: one id with disks of 512 and 4096 bytes
    // per sector makes two rows. The name is taken from the first disk of each group.
    for (DynamicGroup& group : m_dynamicGroups)
        if (group.guid == guid && group.sectorSize == sectorSize) {
            group.disks.append(disk);
            return;
        }
    m_dynamicGroups.append(DynamicGroup{guid, name, sectorSize, {disk}});
}

void CDiskPartSelTree::AddDynamicDiskItems(QList<QTreeWidgetItem*>& rows) {
    // The stable sort keeps groups of equal sector size in the order their first disks were met: A
    // 4096, B 512, C 512 becomes B, C, A.
    std::stable_sort(m_dynamicGroups.begin(), m_dynamicGroups.end(),
                     [](const DynamicGroup& a, const DynamicGroup& b) { return a.sectorSize < b.sectorSize; });
    for (const DynamicGroup& group : m_dynamicGroups) {
        auto* row = new CDiskPartTreeItem();
        int64_t total = 0;
        QString names;
        const QList<CDiskPartInfo>& disks = group.disks;
        for (int i = 0; i < disks.size(); ++i) {
            const CDiskPartInfo& disk = disks[i];
            // The total adds up whole disks, not the volumes listed below the row.
            total += disk.totalSize;
            names += tr("Disk %1").arg(disk.diskNumber);
            if (i + 1 < disks.size()) names += QStringLiteral(", ");
            IManager* model = disk.item ? disk.item->GetManager() : nullptr;
            for (const PartInfo& entry : disk.partitions) {
                AddPartitionItem(row, entry, model);
                if (entry.system) m_systemItem = entry.item;
            }
        }
        // Each group is named, so that two groups' volumes are told apart.
        QString head = tr("<b>Dynamic Disk</b>");
        // The name is escaped because the row's label shows rich text, where a "<" in a group name
        // would be read as markup.
        if (!group.name.isEmpty()) head += QLatin1Char(' ') + group.name.toHtmlEscaped();
        const QString text = head + QStringLiteral(" (") + FormatSizeTb(uint64_t(total), 2) + QStringLiteral(", ") +
                             tr("%1 Bytes/Sector").arg(group.sectorSize) + QStringLiteral(", ") + names +
                             QStringLiteral(")");
        row->setData(0, Qt::ToolTipRole, text);
        // The row stands for the group's first disk. FindTopLevelRow relies on this when it looks
        // for any other member.
        row->setData(0, DiskItemRole, VariantFromItem(disks.isEmpty() ? nullptr : disks.first().item));
        row->setData(0, KindRole, 2);
        row->setData(0, DiskNumberRole, -1);
        row->setData(0, FillOrderRole, m_fillOrder++);
        rows.append(row);
    }
}

void CDiskPartSelTree::AddPartitionItem(QTreeWidgetItem* parent, const PartInfo& entry, IManager* model) {
    int64_t size = entry.size;
    int64_t freeBytes = entry.size - entry.used;
    if (entry.partitionType != 0) {
        LdmVolumeRecord record;
        record.Clear();
        // A volume whose record cannot be read, or a disk without a model, gets no row, since
        // neither the size nor the member to list it at can be determined.
        if (!GetLdmVolumeInfo(entry.item, &record) || !model) return;
        // Listed once, at its first member on a disk that is still dynamic.
        if (record.extentCount > 0 && record.extents != 0 &&
            hubdisks::ListedVolumeMember(model, record, true) != entry.item)
            return;
        // The figures cover the volume rather than this one entry: an undoValue of 300 and
        // usedBytes of 120 show 180 free of 300.
        size = int64_t(record.undoValue);
        freeBytes = size - int64_t(record.usedBytes);
    } else if (!CUIPublic::IsAtLeast8MiB(entry.size)) {
        return;
    }
    parent->addChild(MakePartitionRow(entry, size, freeBytes, false));
}

// The box is created without a parent; setItemWidget hands it to the tree, which then owns it.
QWidget* CDiskPartSelTree::CreateDiskRowWidget(const QString& text) const {
    auto* box = new CBPBox(false, false, 0, false);
    box->setObjectName(QStringLiteral("disk_row_widget"));
    box->SetSpacing(8);
    box->PackStart(new CBPImage(Util::getResFullPath(QStringLiteral("../res/disk_icon_s.png"))));
    auto* label = new CBPLabel();
    label->setObjectName(QStringLiteral("disk_row_text"));
    label->setTextFormat(Qt::RichText);
    label->setText(text);
    box->PackStart(label);
    box->AddSpacerItem(true);
    return box;
}

QWidget* CDiskPartSelTree::CreateWarningLabel(const QString& capacity, const QString& freeText) const {
    auto* box = new CBPBox(false, false, 0, true);
    box->setObjectName(QStringLiteral("low_space_warning"));
    auto addLabel = [&](const QString& text, int width) {
        auto* label = new CBPLabel(text);
        label->setTextFormat(Qt::PlainText);
        label->setStyleSheet(QStringLiteral("QLabel{color: #e02020;}"));
        // Without mouse tracking a label receives move events only while a button is held down.
        label->setMouseTracking(true);
        if (width > 0) label->setFixedWidth(width);
        box->PackStart(label);
    };
    // The free amount in a column of its own when the translated text starts with it;
    // otherwise (and for Japanese) the whole text as one label.
    if (!m_japanese && capacity.startsWith(freeText)) {
        addLabel(freeText, 65);
        // The rest keeps its leading blank: "5 GB free of 100 GB" splits into "5 GB" and " free of
        // 100 GB".
        addLabel(capacity.mid(freeText.size()), 0);
    } else {
        addLabel(capacity, 0);
    }
    box->AddSpacerItem(true);
    return box;
}

IManagerItem* CDiskPartSelTree::GetItemOfRow(QTreeWidgetItem* row) {
    if (!row) return nullptr;
    return ItemFromVariant(row->data(0, IsDiskRow(row) ? DiskItemRole : PartItemRole));
}

bool CDiskPartSelTree::IsDiskRow(QTreeWidgetItem* row) { return row && row->data(0, KindRole).toInt() == 2; }

// Asked for disk 2 of a group made of disks 1 and 2, this looks for the row that holds disk 1. A
// disk that is not listed gives null.
QTreeWidgetItem* CDiskPartSelTree::FindTopLevelRow(IManagerItem* disk) const {
    if (!disk) return nullptr;
    // A dynamic disk stands in its group's row, which holds the group's first disk.
    for (const DynamicGroup& group : m_dynamicGroups)
        for (const CDiskPartInfo& member : group.disks)
            if (member.item == disk) disk = group.disks.first().item;
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (GetItemOfRow(topLevelItem(i)) == disk) return topLevelItem(i);
    return nullptr;
}

// Matches the exact pointer, for disk and partition rows alike. A member of a dynamic volume that
// the row does not carry is not found here; FindPartitionRow covers that case.
QTreeWidgetItem* CDiskPartSelTree::FindRowOfItem(IManagerItem* item) const {
    if (!item) return nullptr;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = topLevelItem(i);
        if (GetItemOfRow(top) == item) return top;
        for (int j = 0; j < top->childCount(); ++j)
            if (GetItemOfRow(top->child(j)) == item) return top->child(j);
    }
    return nullptr;
}

// Without an item argument nothing is written. Otherwise the outputs are set even when the answer
// is false: with no current row the item is null and isDisk is false.
bool CDiskPartSelTree::GetCurrentItem(IManagerItem** item, bool* isDisk) const {
    if (!item) return false;
    QTreeWidgetItem* row = currentItem();
    *item = GetItemOfRow(row);
    if (isDisk) *isDisk = IsDiskRow(row);
    return *item != nullptr;
}

// Gives null for a disk row, as that has no parent row. The answer points into m_disks and is
// valid only until the next SetDiskPartInfoList replaces that list.
CDiskPartInfo* CDiskPartSelTree::FindDiskInfoOfItem(IManagerItem* partition) {
    QTreeWidgetItem* row = FindRowOfItem(partition);
    if (!row || !row->parent()) return nullptr;
    IManagerItem* disk = GetItemOfRow(row->parent());
    for (CDiskPartInfo& info : m_disks)
        if (info.item == disk) return &info;
    return nullptr;
}

// Moving the current row from code does not raise itemPressed, so neither the model's selection
// nor sigItemClicked follows. A caller that wants them has to see to both itself, as
// slotSelectedDefaultItem does.
void CDiskPartSelTree::MakeCurrentQuietly(QTreeWidgetItem* row) {
    // An item no row stands for leaves no other row looking selected.
    setCurrentItem(row);
    if (row) scrollToItem(row);
}

void CDiskPartSelTree::SelectItem(IManagerItem* item, bool isDisk) {
    MakeCurrentQuietly(isDisk ? FindTopLevelRow(item) : FindPartitionRow(item));
}

QTreeWidgetItem* CDiskPartSelTree::FindPartitionRow(IManagerItem* item) const {
    if (!item) return nullptr;
    PartInfo entry;
    FindPartInfoOfWidget(entry, item);
    // AddPartitionItem lists a volume at one member only, so the wanted item may have no row of
    // its own. Volume ids are compared instead of pointers: a volume on disks 1 and 2, listed at
    // disk 1, is also found from its part on disk 2.
    if (IsDynamicDisk(item) && entry.partitionType != 0) {
        LdmVolumeRecord wanted;
        wanted.Clear();
        if (!GetLdmVolumeInfo(item, &wanted)) return nullptr;
        for (int i = 0; i < topLevelItemCount(); ++i) {
            QTreeWidgetItem* top = topLevelItem(i);
            IManagerItem* topItem = GetItemOfRow(top);
            if (!topItem) break;
            if (!IsDynamicDisk(topItem)) continue;
            for (int j = 0; j < top->childCount(); ++j) {
                LdmVolumeRecord record;
                record.Clear();
                if (GetLdmVolumeInfo(GetItemOfRow(top->child(j)), &record) && SameVolume(record, wanted))
                    return top->child(j);
            }
        }
        return nullptr;
    }
    // Everything else, including type 0 entries on dynamic disks, has a row of its own if listed
    // and is matched by pointer.
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = topLevelItem(i);
        for (int j = 0; j < top->childCount(); ++j)
            if (GetItemOfRow(top->child(j)) == item) return top->child(j);
    }
    return nullptr;
}

void CDiskPartSelTree::slotItemClicked(QTreeWidgetItem* pItem, int) {
    if (!pItem) return;
    const bool isDisk = IsDiskRow(pItem);
    IManagerItem* item = GetItemOfRow(pItem);
    if (m_selectDefault) {
        // The model's selection is set before the signal goes out, so a receiver that asks the
        // model already sees the new item. Without m_selectDefault only the signal is sent.
        if (IManager* model = CUIPublic::GetDeviceManager()) model->SetSelectedItem(item);
    }
    emit sigItemClicked(item, isDisk);
}

void CDiskPartSelTree::slotItemDblClicked(QTreeWidgetItem* row, int) {
    if (!row || IsDiskRow(row)) return;
    IManagerItem* item = GetItemOfRow(row);
    if (m_selectDefault) {
        if (IManager* model = CUIPublic::GetDeviceManager()) model->SetSelectedItem(item);
    }
    emit sigItemDblClicked(item, false);
}

void CDiskPartSelTree::slotcustomContextMenuRequested(const QPoint& pos) { emit sigContextMenuRequested(pos, true); }

void CDiskPartSelTree::slotSelectedDefaultItem() {
    IManager* model = CUIPublic::GetDeviceManager();
    if (!model) return;
    IManagerItem* item = model->GetSelectedItem();
    // Only an item this list shows; a selection of another model is not ours to keep.
    if (item && !FindRowOfItem(item)) item = nullptr;
    if (!item) item = m_systemItem;
    if (!item) item = m_defaultItem;
    if (!item) return;
    // An item without a parent is taken for a disk, which decides whether top-level or partition
    // rows are searched.
    const bool isDisk = item->GetParent() == nullptr;
    SelectItem(item, isDisk);
    model->SetSelectedItem(item);
    emit sigItemClicked(item, isDisk);
}

// Top-level rows are compared by CDiskPartTreeItem, while partition rows are plain items and
// follow Qt's own comparison of the cell in that column.
void CDiskPartSelTree::slotHeaderSort(int logicalIndex, Qt::SortOrder sortOrder) { sortItems(logicalIndex, sortOrder); }

void CDiskPartSelTree::slotOneClickAdjusted() {
    SendStatInfo(QStringLiteral("Home"), QStringLiteral("Click_SmartSpaceAdjustment"), QString(),
                 QStringLiteral("List"));
    const auto found = m_tips.find(sender());
    // A refill empties m_tips, so a click from a tip of earlier rows is not found and stops here,
    // before a retired row is touched.
    if (!sender() || found == m_tips.end()) return;
    QTreeWidgetItem* row = found.value().second;
    IManagerItem* disk = found.value().first;
    setCurrentItem(row);
    // The row is made current and announced before sigDiskAdjust, so its receivers find the
    // partition already selected.
    slotItemClicked(row, 2);
    emit sigDiskAdjust(disk);
}

void CDiskPartSelTree::slotScrollBarChanged(int) {
    // The pointers turn null when a tip is destroyed, so the list may hold empty entries until the
    // next fill clears it.
    for (const QPointer<QWidget>& tip : m_tipWindows)
        if (tip && tip->isVisible()) tip->hide();
}

void CDiskPartSelTree::showEvent(QShowEvent* event) {
    // Covers a list that was filled while hidden, and applies the selection anew each time the
    // list is shown.
    if (m_selectDefault) QTimer::singleShot(0, this, &CDiskPartSelTree::slotSelectedDefaultItem);
    CBPTreeWidget::showEvent(event);
}

void CDiskPartSelTree::keyPressEvent(QKeyEvent* event) {
    QTreeWidgetItem* before = currentItem();
    CBPTreeWidget::keyPressEvent(event);
    QTreeWidgetItem* after = currentItem();
    // itemPressed comes from the mouse only, so a move by keyboard is passed on here. A key that
    // leaves the current row as it was announces nothing.
    if (after && after != before) slotItemClicked(after, 0);
}

void CDiskPartSelTree::paintEvent(QPaintEvent* event) {
    CBPTreeWidget::paintEvent(event);
    if (topLevelItemCount() != 0) return;
    // In a scroll area the paint event belongs to the viewport, so the painter must be opened on
    // that and not on the tree itself.
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    painter.drawText(viewport()->rect(), Qt::AlignCenter, tr("No disk was found."));
}
