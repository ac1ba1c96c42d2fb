/*
 * Turns a model into disk snapshots, builds one row from each, and then keeps selection, scrolling
 * and box creation in step across the rows. Clicks, arrow keys and calls from the panel all end in
 * SelectItem, which clears the old selection before marking the new one; only the click path goes
 * on to emit sigItemClick. Showing, resizing and scrolling lead to MakeBoxesInView, so boxes
 * appear as rows come into view. Rows must leave through RetireRows, because it also stops an
 * auto-scroll that may be aimed at one of them.
 */
#include "shell/diskmap/CDiskPartGroup.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <cstring>

#include "CBPBox.h"
#include "CBPScrollWnd.h"
#include "PartitionSnapshot.h"
#include "shell/diskmap/CDiskPartitionBox.h"
#include "shell/diskmap/CPartitionBox.h"
#include "shell/diskmap/MapFonts.h"
#include "shell/diskmap/MapLayout.h"

namespace {

// Compares the whole id byte by byte; boxes on different disks with equal ids show parts of one
// volume.
bool SameVolumeId(const LdmVolumeRecord& a, const LdmVolumeRecord& b) {
    return std::memcmp(a.volumeId, b.volumeId, sizeof(a.volumeId)) == 0;
}

}  // namespace

CDiskPartGroup::CDiskPartGroup(bool interactive, QWidget* parent) : QWidget(parent), m_interactive(interactive) {
    setObjectName(QStringLiteral("disk_part_group"));
    // Registered under the name used in the signals, so that item pointers can also travel through
    // queued connections.
    qRegisterMetaType<IManagerItem*>("IManagerItem*");
    connect(&m_scrollTimer, &QTimer::timeout, this, &CDiskPartGroup::slotScrollTimeOut);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_scrollWnd = new CBPScrollWnd();
    m_scrollWnd->setBackgroundRole(QPalette::Base);
    m_scrollWnd->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollWnd->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The scroll area refuses focus so that arrow keys reach keyPressEvent of the map rather than
    // scrolling the view.
    m_scrollWnd->setFocusPolicy(Qt::NoFocus);
    connect(m_scrollWnd->verticalScrollBar(), &QScrollBar::valueChanged, this, &CDiskPartGroup::slotVerBarValueChanged);
    connect(m_scrollWnd->horizontalScrollBar(), &QScrollBar::valueChanged, this, &CDiskPartGroup::MakeBoxesInView);
    connect(m_scrollWnd->horizontalScrollBar(), &QScrollBar::valueChanged, this, &CDiskPartGroup::PinHeads);
    layout->addWidget(m_scrollWnd, 0);
    auto* content = new CBPBox(true, false, 0, false);
    content->setObjectName(QStringLiteral("disk_map_content"));
    m_rowsBox = new CBPBox(true, false, 8, false);
    m_rowsBox->setObjectName(QStringLiteral("disk_map_rows"));
    content->PackStart(m_rowsBox, false, false, 0, Qt::AlignTop);
    // The expanding spacer takes up spare height, which keeps a few rows at the top instead of
    // spread out.
    content->AddSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Preferred, QSizePolicy::Expanding));
    m_scrollWnd->setWidget(content);
    m_retired = new QWidget(this);
    m_retired->hide();
    setFocusPolicy(Qt::StrongFocus);
}

CDiskPartGroup::~CDiskPartGroup() = default;

void CDiskPartGroup::SetManager(IManager* model) {
    // A null model leaves the present rows alone, unlike a model without disks, whose empty list
    // clears them.
    if (!model) return;
    QVector<CDiskPartInfo> disks;
    BuildDiskPartInfoList(disks, model, true);
    SetDiskInfos(disks);
}

void CDiskPartGroup::SetDiskInfos(const QVector<CDiskPartInfo>& disks) {
    m_disks = disks;
    RetireRows();
    diskmap::RefreshMapFonts();
    for (const CDiskPartInfo& disk : m_disks) {
        auto* row = new CDiskPartitionBox(&disk, m_interactive, true, nullptr);
        connect(row, &CDiskPartitionBox::sigItemClicked, this, &CDiskPartGroup::slotItemClicked);
        connect(row, &CDiskPartitionBox::sigPartItemChecked, this, &CDiskPartGroup::slotPartItemChecked);
        connect(row, &CDiskPartitionBox::sigContextMenuRequested, this, &CDiskPartGroup::slotContextMenuRequest);
        connect(row, &CDiskPartitionBox::sigPartItemDblClicked, this, &CDiskPartGroup::slotPartItemDblClicked);
        connect(row, &CDiskPartitionBox::sigOneClickAdjusted, this, &CDiskPartGroup::sigOneClickAdjusted);
        m_rowsBox->PackStart(row);
        m_rows.append(row);
    }
    // One head width for every row, so that the boxes of all rows start at the same place.
    int head = 0;
    // The maximum needs a full pass before any width is set: preferred widths of 90, 120 and 100
    // give every row a head of 120.
    for (CDiskPartitionBox* row : m_rows) head = qMax(head, row->PreferredHeadWidth());
    for (CDiskPartitionBox* row : m_rows) row->SetHeadWidth(head);
    // A row narrower than its head and its boxes' minimums would cut them: the map scrolls
    // sideways instead (the heads stay pinned at the left).
    int widest = 0;
    for (CDiskPartitionBox* row : m_rows) widest = qMax(widest, row->minimumSizeHint().width());
    // With no rows widest is 0, which lifts the minimum width set for the previous disks.
    if (QWidget* content = m_scrollWnd->widget()) content->setMinimumWidth(widest);
    PinHeads();
    MakeBoxesInView();
}

void CDiskPartGroup::PinHeads() {
    // Each row's head at the view's left edge: the row's own x of that edge.
    QWidget* view = m_scrollWnd->viewport();
    // Scrolled 40 px to the right, a row starting at the content's left edge gets 40. mapFrom
    // needs the viewport to be an ancestor of the row, which holds while the row sits in the
    // scroll area's content.
    for (CDiskPartitionBox* row : m_rows) row->PinHead(row->mapFrom(view, QPoint(0, 0)).x());
}

int CDiskPartGroup::HeightForRows(int rows) const {
    if (rows <= 0) return 0;
    // The rows, the gaps between them and the scroll area's frame.
    const int frame = m_scrollWnd ? 2 * m_scrollWnd->frameWidth() : 0;
    // Three rows have two gaps, hence rows - 1.
    return rows * diskmap::kRowHeight + (rows - 1) * m_rowsBox->layout()->spacing() + frame;
}

void CDiskPartGroup::MakeBoxesInView() {
    // A hidden map makes no boxes; showEvent catches up on this once it becomes visible.
    if (!isVisible()) return;
    for (CDiskPartitionBox* row : m_rows) row->MakeBoxesInView();
}

void CDiskPartGroup::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    MakeBoxesInView();
}

void CDiskPartGroup::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PinHeads();
    MakeBoxesInView();
}

// Stops the auto-scroll first, since its target may be one of the rows going away, and resets
// m_scrollPos so that the next scroll starts from the bar's real value. Both lists are emptied
// before the widgets are touched, so nothing reached from here on finds a retired row through
// them.
void CDiskPartGroup::RetireRows() {
    m_scrollTimer.stop();
    m_scrollTarget = nullptr;
    m_scrollPos = 0;
    QList<QWidget*> old;
    for (CDiskPartitionBox* row : m_rows) old.append(row);
    old += m_extraRows;
    m_rows.clear();
    m_extraRows.clear();
    // A rebuild may run inside a row's own signal: the old rows leave the layout now and
    // are deleted once control is back in the event loop.
    for (QWidget* row : old) {
        row->hide();
        // As children of m_retired the rows are still deleted if the map is destroyed before the
        // event loop gets to them.
        row->setParent(m_retired);
        row->deleteLater();
    }
}

// Takes over the widget: the next rebuild or replacement deletes it. Null just empties the map.
void CDiskPartGroup::ReplaceRows(QWidget* widget) {
    RetireRows();
    if (!widget) return;
    m_rowsBox->PackStart(widget);
    m_extraRows.append(widget);
}

void CDiskPartGroup::SelectAndShowItem(IManagerItem* item, bool isDisk) { SelectItem(item, isDisk, true); }

// Counts widgets from ReplaceRows too, which GetItem does not return, so an index below this count
// can still give null there.
int CDiskPartGroup::GetItemCount() const { return m_rows.size() + m_extraRows.size(); }

CDiskPartitionBox* CDiskPartGroup::GetItem(int index) const {
    return index >= 0 && index < m_rows.size() ? m_rows[index] : nullptr;
}

void CDiskPartGroup::ClearSelection() {
    for (CDiskPartitionBox* row : m_rows) row->ClearSelection();
}

void CDiskPartGroup::SelectItem(IManagerItem* item, bool isDisk, bool scroll) {
    // A null item returns before the clearing, so the old selection stays; an item that is not
    // found leaves nothing selected.
    if (!item) return;
    ClearSelection();
    QWidget* target = nullptr;
    if (isDisk) {
        if (CDiskPartitionBox* row = FindBoxOfItem(item)) {
            row->SetSelected(true);
            target = row;
        }
    } else {
        SelectPartitionBoxes(item, scroll);
        // The vertical scroll aims at the row of the partition's disk, while SelectPartitionBoxes
        // handles the sideways part. If no row matches, the null target stops a running scroll.
        target = FindBoxOfItem(item->GetParent());
    }
    if (scroll) StartAutoScroll(target, isDisk);
}

CDiskPartitionBox* CDiskPartGroup::FindBoxOfItem(IManagerItem* disk) const {
    if (!disk) return nullptr;
    for (CDiskPartitionBox* row : m_rows)
        if (row->GetDiskInfo()->item == disk) return row;
    return nullptr;
}

CPartitionBox* CDiskPartGroup::FindPartitionBox(IManagerItem* partition) const {
    if (!partition) return nullptr;
    for (CDiskPartitionBox* row : m_rows)
        if (CPartitionBox* box = row->FindPartitionBox(partition)) return box;
    return nullptr;
}

// Marks one box for a basic partition or a free region, but every box of a dynamic volume, because
// such a volume can lie on several disks: with parts on two disks, a box in both rows is selected.
// The first match in row order becomes the target of the sideways scroll.
void CDiskPartGroup::SelectPartitionBoxes(IManagerItem* partition, bool scroll) {
    if (!partition) return;
    CPartitionBox* first = nullptr;
    CPartitionBox* own = FindPartitionBox(partition);
    // An item without a box of its own counts as allocated, so a dynamic volume can still be found
    // through its volume id.
    const bool allocated = own ? !own->GetPartInfo()->IsUnallocated() : true;
    if (IsDynamicDisk(partition) && allocated) {
        LdmVolumeRecord wanted;
        wanted.Clear();
        if (!GetLdmVolumeInfo(partition, &wanted)) return;
        for (CDiskPartitionBox* row : m_rows) {
            if (!row->GetDiskInfo()->dynamic) continue;
            for (CPartitionBox* box : row->GetPartitionBoxes()) {
                LdmVolumeRecord record;
                record.Clear();
                // A box without a readable volume record, such as one for free space, is passed
                // over.
                if (GetLdmVolumeInfo(box->GetPartInfo()->item, &record) && SameVolumeId(record, wanted)) {
                    box->SetSelected(true);
                    if (!first) first = box;
                }
            }
            // Runs after the matching, so each name is refreshed with the row's final selection,
            // including boxes that were not matched.
            for (CPartitionBox* box : row->GetPartitionBoxes()) box->RefreshNameText();
        }
    } else if (own) {
        own->SetSelected(true);
        first = own;
    }
    if (scroll && first) ScrollToItem(first);
}

// Scrolls in proportion to the box's place in the content: with a bar range of 0 to 600 and a box
// 300 px into 1200 px of content, the value becomes 150. Box and content move together, so the
// difference does not depend on the current scroll position. The 64-bit product cannot overflow
// for int-sized factors, and width 0 is replaced by 1 to avoid dividing by zero.
void CDiskPartGroup::ScrollToItem(QWidget* box) {
    if (!m_scrollWnd || !box) return;
    QScrollBar* bar = m_scrollWnd->horizontalScrollBar();
    QWidget* content = m_scrollWnd->widget();
    if (!bar || !content) return;
    const int contentX = content->mapToGlobal(QPoint(0, 0)).x();
    const int boxX = box->mapToGlobal(QPoint(0, 0)).x();
    const int width = content->width() == 0 ? 1 : content->width();
    bar->setValue(int((int64_t(bar->maximum()) - bar->minimum()) * (boxX - contentX) / width));
}

void CDiskPartGroup::StartAutoScroll(QWidget* row, bool isDisk) {
    if (isDisk && m_scrollWnd) m_scrollWnd->horizontalScrollBar()->setValue(0);
    if (!m_scrollWnd) return;
    m_scrollTarget = row;
    if (!row) {
        m_scrollTimer.stop();
        return;
    }
    // Each tick moves one pixel, so the 1 ms interval gives a smooth glide rather than a jump.
    m_scrollTimer.start(1);
}

// Moves the bar one step per tick until the target row's top meets the view's top. From value 120
// with the row 30 px below, 30 ticks reach 150 and the next one stops the timer. The target is a
// QPointer, so a deleted row reads as null and ends the scroll.
void CDiskPartGroup::slotScrollTimeOut() {
    QScrollBar* bar = m_scrollWnd ? m_scrollWnd->verticalScrollBar() : nullptr;
    QWidget* viewport = m_scrollWnd ? m_scrollWnd->viewport() : nullptr;
    if (!m_scrollTarget || !bar || !viewport) {
        m_scrollTimer.stop();
        return;
    }
    // 0 means that no scroll is under way, so the start is read from the bar.
    if (m_scrollPos == 0) m_scrollPos = bar->value();
    const int top = viewport->mapToGlobal(QPoint(0, 0)).y();
    const int targetTop = m_scrollTarget->mapToGlobal(QPoint(0, 0)).y();
    if (top == targetTop) {
        m_scrollPos = 0;
        m_scrollTimer.stop();
        return;
    }
    m_scrollPos += targetTop > top ? 1 : -1;
    // The last rows often cannot reach the top: with a maximum of 200, the step to 201 ends the
    // scroll and leaves the bar at 200.
    if (m_scrollPos > bar->maximum() || m_scrollPos < bar->minimum()) {
        m_scrollPos = 0;
        m_scrollTimer.stop();
        return;
    }
    bar->setValue(m_scrollPos);
}

void CDiskPartGroup::slotItemClicked(IManagerItem* pManageItem, bool bDisk) {
    if (!m_interactive) return;
    // Selects without scrolling, so the map does not move under the mouse, and does so before the
    // signal, so receivers find the new selection in place.
    SelectItem(pManageItem, bDisk, false);
    emit sigItemClick(pManageItem, bDisk);
}

void CDiskPartGroup::slotPartItemChecked(IManagerItem*, bool) {}

void CDiskPartGroup::slotPartItemDblClicked(IManagerItem* pPartItem) { emit sigPartItemDblClicked(pPartItem); }

// The false tells the panel that the request comes from the map and not from the list.
void CDiskPartGroup::slotContextMenuRequest(const QPoint& pos) { emit sigContextMenuRequested(pos, false); }

// Runs for auto-scroll steps as well as for the user's scrolling, since both change the bar's
// value.
void CDiskPartGroup::slotVerBarValueChanged(int) {
    for (CDiskPartitionBox* row : m_rows) row->HideLowSpaceTips(false);
    MakeBoxesInView();
}

// Finds the selected head or box, works out the neighbour and clicks it through the row. Position
// -1 is the disk head: Left from box 0 gives -1, and Left again gives -2, which is rejected and
// changes nothing. For a volume selected in several rows, the first of them is the starting point.
void CDiskPartGroup::keyPressEvent(QKeyEvent* event) {
    // Where the selection is now: a row (position -1, its disk head) or a box in a row.
    int rowIndex = -1;
    int position = -1;
    for (int r = 0; r < m_rows.size() && rowIndex < 0; ++r) {
        if (m_rows[r]->IsSelected()) rowIndex = r;
        // A selected box has been made; a row's other boxes need not be.
        for (CPartitionBox* box : m_rows[r]->GetMadeBoxes())
            if (rowIndex < 0 && box->IsSelected()) {
                rowIndex = r;
                position = m_rows[r]->GetPartitionBoxes().indexOf(box);
            }
    }
    int newRow = rowIndex;
    int newPosition = position;
    switch (event->key()) {
    case Qt::Key_Left:
        newPosition = position - 1;
        break;
    case Qt::Key_Right:
        newPosition = position + 1;
        break;
    case Qt::Key_Up:
        newRow = rowIndex - 1;
        newPosition = -1;
        break;
    case Qt::Key_Down:
        newRow = rowIndex + 1;
        newPosition = -1;
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    // With nothing selected, any of the four arrows goes to the first disk's head; an empty map is
    // caught by the next check.
    if (rowIndex < 0) newRow = 0, newPosition = -1;
    if (newRow < 0 || newRow >= m_rows.size()) return;
    CDiskPartitionBox* row = m_rows[newRow];
    // Asks for all boxes of the row, including ones not made yet, so the move is not limited to
    // what has been in view.
    const QList<CPartitionBox*> boxes = row->GetPartitionBoxes();
    if (newPosition < -1 || newPosition >= boxes.size()) return;
    if (newPosition == -1) {
        // Takes the same route as a mouse click. If a receiver rebuilds the map meanwhile, the row
        // is only retired, so the pointer still holds below, and ensureWidgetVisible ignores a
        // widget outside its content.
        row->OnItemClicked(row->GetDiskInfo()->item, true);
        m_scrollWnd->ensureWidgetVisible(row, 0, 0);
    } else {
        row->OnItemClicked(boxes[newPosition]->GetPartInfo()->item, false);
        m_scrollWnd->ensureWidgetVisible(boxes[newPosition], 0, 0);
    }
}
