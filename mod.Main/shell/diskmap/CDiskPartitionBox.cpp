/*
 * Builds one row of the map: a head of texts pinned over the left end, and beside it an area that
 * divides its width among the regions of one disk or dynamic volume. InitRow makes the head first,
 * since CreateHead finds the state text that CollectBoxEntries may show as a note. The entries,
 * the box pointers and the area's stretches share one index, and box widgets are filled in later
 * under that index. Clicks in a box come back through the slots to OnItemClicked, which updates
 * the model in an interactive row and then emits the row's signal.
 */
#include "shell/diskmap/CDiskPartitionBox.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "CBPBox.h"
#include "CBPImage.h"
#include "CBPLabel.h"
#include "CBPLine.h"
#include "CUIPublic.h"
#include "DeviceItems.h"
#include "HubFunctions.h"
#include "PartitionSnapshot.h"
#include "SizeRules.h"
#include "Util.h"
#include "dialogs/stats/UsageEvents.h"
#include "shell/diskmap/CPartitionBox.h"
#include "shell/diskmap/MapFonts.h"
#include "shell/diskmap/MapLabel.h"
#include "shell/diskmap/MapLayout.h"
#include "shell/operpanel/FindPartInfoOfWidget.h"
#include "shell/texts/DiskTexts.h"

namespace {

// The disk's number as the model knows it (the record keeps only its low byte).
int DiskNumberOf(const CDiskPartInfo& disk) {
    // The low byte is only the fallback for a disk without an item or whose item lacks the
    // interface; there disk 257 would read as 1.
    IDiskEntry* entry = disk.item ? InterfaceCast<IDiskEntry>(disk.item) : nullptr;
    return entry ? entry->GetDiskNumber() : int(disk.diskNumber);
}

}  // namespace

// The boxes of a row side by side, each as wide as MapLayout says for the area's width;
// a box not made yet keeps its place. Whenever the area is resized it lets its row make
// the boxes now in view.
class CDiskPartitionBox::BoxArea : public QWidget {
public:
    explicit BoxArea(CDiskPartitionBox* row) : QWidget(row), m_row(row) {
        setObjectName(QStringLiteral("partition_area"));
    }

    // The regions the boxes stand for (known before the boxes are made).
    void SetEntries(const QVector<PartInfo>& entries) {
        // Rebuilt from nothing so that stretch i always belongs to entry i. updateGeometry tells
        // the row's layout that the minimum width, which depends on the number of entries, has
        // changed.
        m_stretches.clear();
        for (const PartInfo& entry : entries) m_stretches.append(diskmap::BoxStretch(entry.size));
        updateGeometry();
    }
    void SetBoxes(const QVector<CPartitionBox*>& boxes) {
        // The list may hold nulls, and it is passed again after each batch of boxes is made, so
        // Place can give the new ones their geometry.
        m_boxes = boxes;
        Place();
    }
    // A note across the whole area, wrapped, where there are no boxes (why the disk shows none).
    QLabel* SetNote(const QString& text, const QString& font) {
        // The label is made once, so the font of the first call stays; later calls change only the
        // text.
        if (!m_note) {
            m_note = MakeMapLabel(text, QStringLiteral("disk_state_note"), QStringLiteral("#e02020"), font, QString(),
                                  QString(), this);
            m_note->setWordWrap(true);
            m_note->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        }
        m_note->setText(text);
        Place();
        return m_note;
    }
    QLabel* Note() const { return m_note; }
    // The span [left, right) of each box in the area.
    QVector<QPair<int, int>> Spans() const {
        const QVector<int> widths = Widths();
        const QVector<int> positions = diskmap::BoxPositions(widths, 0);
        QVector<QPair<int, int>> spans;
        for (int i = 0; i < widths.size(); ++i) spans.append({positions[i], positions[i] + widths[i]});
        return spans;
    }
    // Worked out afresh from the current width on each call, so Place, Spans and GetBoxWidths
    // agree with each other without a cache to keep in step.
    QVector<int> Widths() const { return diskmap::ComputeBoxWidths(m_stretches, diskmap::kBoxMinWidth, width()); }
    // The layout may not squeeze the area below one minimum width per region, so the row's own
    // minimum grows with the number of regions, made or not.
    QSize minimumSizeHint() const override { return QSize(diskmap::kBoxMinWidth * int(m_stretches.size()), 0); }
    QSize sizeHint() const override { return minimumSizeHint(); }

protected:
    void resizeEvent(QResizeEvent*) override {
        // Existing boxes are moved first; MakeBoxesInView then adds those the new width brings
        // into view, and these get their place through SetBoxes.
        Place();
        m_row->MakeBoxesInView();
    }

private:
    void Place() {
        const QVector<int> widths = Widths();
        const QVector<int> positions = diskmap::BoxPositions(widths, 0);
        // Both bounds are needed: m_boxes is still empty between SetEntries and the first
        // SetBoxes, while the widths already count every region. Null boxes are skipped but their
        // index still uses up its width.
        for (int i = 0; i < m_boxes.size() && i < widths.size(); ++i)
            if (m_boxes[i]) m_boxes[i]->setGeometry(positions[i], 0, widths[i], height());
        if (m_note) m_note->setGeometry(rect().adjusted(10, 2, -10, -2));
    }

    CDiskPartitionBox* m_row;
    QLabel* m_note = nullptr;
    QVector<CPartitionBox*> m_boxes;
    QVector<int> m_stretches;
};

CDiskPartitionBox::CDiskPartitionBox(const CDiskPartInfo* disk, bool interactive, bool response, QWidget* parent)
    : CBPStateWidget(parent), m_interactive(interactive) {
    if (disk) m_disk = *disk;
    SetVerInset(5);
    SetResponse(response);
    InitRow();
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &CDiskPartitionBox::slotContextMenuRequested);
}

CDiskPartitionBox::CDiskPartitionBox(IManagerItem* volumeItem, bool response, QWidget* parent)
    : CBPStateWidget(parent), m_volumeItem(volumeItem), m_volumeRecord(new LdmVolumeRecord) {
    // Cleared before the lookup, whose result is not checked, so the fields start from a known
    // state. The record has to exist before InitRow runs, because IsVolumeRow tests both the item
    // and the record.
    m_volumeRecord->Clear();
    GetLdmVolumeInfo(volumeItem, m_volumeRecord.get());
    SetResponse(response);
    InitRow();
}

CDiskPartitionBox::~CDiskPartitionBox() = default;

void CDiskPartitionBox::InitRow() {
    setObjectName(IsVolumeRow() ? QStringLiteral("disk_row_volume")
                                : QStringLiteral("disk_row_%1").arg(DiskNumberOf(m_disk)));
    SetBgColor({Qt::white, Qt::white, Qt::white, Qt::white});
    SetFrmColor({QColor(211, 220, 230), QColor(164, 199, 255), QColor(53, 137, 255), Qt::white});
    SetRoundRadius(5.0, 5.0);
    setFixedHeight(diskmap::kRowHeight);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(1, 5, 1, 5);
    layout->setSpacing(0);
    // The head and its separator ride on a pinned strip above the boxes; the layout keeps the
    // strip's place free.
    m_pin = new QWidget(this);
    // The strip is a child of the row but is not added to its layout, so PlaceHead can move it
    // freely. Its opaque white background is what hides the boxes that pass beneath it.
    m_pin->setObjectName(QStringLiteral("disk_head_pin"));
    m_pin->setAutoFillBackground(true);
    QPalette white = m_pin->palette();
    white.setColor(QPalette::Window, Qt::white);
    m_pin->setPalette(white);
    auto* pinned = new QHBoxLayout(m_pin);
    pinned->setContentsMargins(0, 0, 0, 0);
    pinned->setSpacing(0);
    m_head = CreateHead();
    pinned->addWidget(m_head, 0);
    pinned->addSpacing(8);
    auto* separator = new CBPBox(true, false, 0, false, m_pin);
    separator->SetBorderWidth(0, 1, 0, 1);
    separator->PackStart(new CBPLine(false, 1, QColor(211, 220, 230)), true, true);
    pinned->addWidget(separator, 0);
    m_headSlot = new QWidget(this);
    m_headSlot->setObjectName(QStringLiteral("disk_head_slot"));
    // Taken only after the head, the 8 px gap and the separator are packed, as the hint covers all
    // three. SetHeadWidth has to renew this value whenever the head changes, or the first box
    // would start under the strip.
    m_headSlot->setFixedWidth(m_pin->sizeHint().width());
    layout->addWidget(m_headSlot, 0);
    m_area = new BoxArea(this);
    layout->addWidget(m_area, 1);
    // Runs last: it needs m_area to exist, and m_openFailure and m_fullState as CreateHead left
    // them.
    CollectBoxEntries();
}

QWidget* CDiskPartitionBox::CreateHead() {
    auto* head = new CBPBox(false, false, 10, false, this);
    head->setObjectName(QStringLiteral("disk_head"));
    head->SetBorderWidth(8, 12, 0, 0);
    head->setFixedWidth(diskmap::kHeadWidth);
    auto* icon = new CBPImage(Util::getResFullPath(QStringLiteral("../res/icon_disk_ksv.png")));
    // Kept because ElideHead and PreferredHeadWidth compute the text column's room from the icon's
    // width instead of asking the layout.
    m_headIconWidth = icon->sizeHint().width();
    head->PackStart(icon, false, false, 0, Qt::AlignTop);
    auto* texts = new CBPBox(true, false, 0, false);
    m_headTexts = texts;
    m_fullTitle = MakeTitle();
    const QString grey = QStringLiteral("#8d8d8d");
    const QString small = QStringLiteral("13px");
    m_titleLabel = MakeMapLabel(m_fullTitle, QStringLiteral("disk_title"), QString(), QString(), QStringLiteral("bold"),
                                QString());
    m_kindLabel = MakeMapLabel(MakeKind(), QStringLiteral("disk_kind"), grey, small, QString(), QString());
    m_sizeLabel = MakeMapLabel(MakeSize(), QStringLiteral("disk_size"), grey, small, QStringLiteral("normal"),
                               QStringLiteral("italic"));
    texts->PackStart(m_titleLabel);
    texts->PackStart(m_kindLabel);
    texts->PackStart(m_sizeLabel);
    m_fullState = IsVolumeRow() ? QString() : GetDiskStateText(m_disk.item, true);
    m_unusableTable = !IsVolumeRow() && IsDiskTableUnusable(m_disk.item);
    // Why a disk cannot be opened is said whole where its boxes would be (it has none); the
    // head, whose fixed height leaves one line under its size, keeps any other note on that
    // line, whole where the widest head allows, else shortened (whole in the head's tip).
    m_openFailure = !IsVolumeRow() && !GetDiskOpenFailureText(m_disk.item, true).isEmpty();
    if (!m_fullState.isEmpty() && !m_openFailure) {
        m_stateLabel = MakeMapLabel(m_fullState, QStringLiteral("disk_state"), QStringLiteral("#e02020"), small,
                                    QString(), QString());
        texts->PackStart(m_stateLabel);
    }
    texts->AddSpacerItem(true);
    // The labels take the room the head leaves them and elide in it, never widen it.
    for (QLabel* label : texts->findChildren<QLabel*>())
        label->setSizePolicy(QSizePolicy::Ignored, label->sizePolicy().verticalPolicy());
    head->PackStart(texts, true, true);
    // Built from the whole texts, not from the labels, which ElideHead may shorten later.
    QString tip = m_fullTitle + QLatin1Char('\n') + MakeKind() + QLatin1Char('\n') + MakeSize();
    if (!m_fullState.isEmpty()) tip += QLatin1Char('\n') + m_fullState;
    head->setToolTip(tip);
    return head;
}

QString CDiskPartitionBox::MakeTitle() const {
    return IsVolumeRow() ? tr("Dynamic") : tr("Disk %1").arg(DiskNumberOf(m_disk));
}

QString CDiskPartitionBox::MakeKind() const {
    if (IsVolumeRow()) return GetDynamicVolumeTypeText(int(m_volumeRecord->volumeType), true);
    return GetDiskTypeText(m_disk, true).remove(QLatin1Char(','));
}

QString CDiskPartitionBox::MakeSize() const {
    if (!IsVolumeRow()) return FormatSizeTb(uint64_t(m_disk.totalSize), 2);
    PartInfo snapshot;
    FindPartInfoOfWidget(snapshot, m_volumeItem);
    // An entry of type 0 gives its own size; for any other type the total comes from the volume
    // record, the same field CPartitionBox takes as its total.
    return FormatSize(snapshot.partitionType == 0 ? snapshot.size : int64_t(m_volumeRecord->undoValue), 2);
}

void CDiskPartitionBox::CollectBoxEntries() {
    QVector<PartInfo> source;
    if (IsVolumeRow()) {
        PartInfo snapshot;
        FindPartInfoOfWidget(snapshot, m_volumeItem);
        if (snapshot.item) source.append(snapshot);
    } else {
        source = m_disk.partitions;
    }
    // Entries with a partition type all get a box; those of type 0 must also pass
    // IsUsableUnallocatedSpace. The source order is kept, and it becomes the order from left to
    // right.
    for (const PartInfo& entry : source)
        if (entry.partitionType != 0 || IsUsableUnallocatedSpace(entry)) m_boxEntries.append(entry);
    // One null per entry, so an index is valid in both lists from the start. Code that changes one
    // list must change the other and call SetEntries too.
    m_boxes = QVector<CPartitionBox*>(m_boxEntries.size(), nullptr);
    m_area->SetEntries(m_boxEntries);
    if (m_openFailure && m_boxEntries.isEmpty()) m_area->SetNote(m_fullState, QStringLiteral("13px"));
}

// Const because callers only ask for boxes; making them late does not change what the row stands
// for, hence the const_cast here and in BoxAt.
void CDiskPartitionBox::EnsurePartitionBoxes() const {
    QVector<int> missing;
    for (int i = 0; i < m_boxes.size(); ++i)
        if (!m_boxes[i]) missing.append(i);
    if (!missing.isEmpty()) const_cast<CDiskPartitionBox*>(this)->MakePartitionBoxes(missing);
}

void CDiskPartitionBox::MakeBoxesInView() {
    // Cheap way out for the calls made on each resize, once every box exists; a row without
    // regions leaves here too, as 0 equals 0.
    if (m_madeCount == m_boxes.size()) return;
    const QRect view = m_area->visibleRegion().boundingRect();
    // Nothing of the area can be seen, for instance while the row is hidden, so no widget is made
    // yet.
    if (view.isEmpty()) return;
    const QVector<QPair<int, int>> spans = m_area->Spans();
    QVector<int> missing;
    // QRect::right() is the last pixel inside, while a span's end is one past its box. With a view
    // from 100 to 299, a box spanning 0 to 100 is left out (100 > 100 fails) and one starting at
    // 299 is made.
    for (int i = 0; i < m_boxes.size() && i < spans.size(); ++i)
        if (!m_boxes[i] && spans[i].first <= view.right() && spans[i].second > view.left()) missing.append(i);
    if (!missing.isEmpty()) MakePartitionBoxes(missing);
}

// Callers pass only indexes whose box is still null; making one twice would leak a visible widget
// into the area and put m_madeCount out of step with m_boxes.
void CDiskPartitionBox::MakePartitionBoxes(const QVector<int>& indexes) {
    // Made while their area is hidden, the boxes are shown with it in one pass.
    const bool shown = m_area->isVisibleTo(this);
    m_area->hide();
    for (int index : indexes) {
        const PartInfo& entry = m_boxEntries[index];
        auto* box = new CPartitionBox(&entry, IsVolumeRow(), m_area, m_interactive);
        connect(box, &CPartitionBox::sigClick, this, &CDiskPartitionBox::slotPartClicked);
        connect(box, &CPartitionBox::sigDblClicked, this, &CDiskPartitionBox::slotDblClicked);
        connect(box, &CPartitionBox::sigChecked, this, &CDiskPartitionBox::slotPartChecked);
        connect(box, &CPartitionBox::sigOneClickAdjusted, this, &CDiskPartitionBox::slotOneClickAdjusted);
        // A box made late has to pick up the row's response setting here, as no later step passes
        // it on.
        box->SetResponse(IsResponse());
        if (m_unusableTable && entry.IsUnallocated()) box->ShowDiskState(m_fullState);
        // A child added to a parent that was already shown stays hidden in Qt until it is shown
        // explicitly.
        box->show();
        m_boxes[index] = box;
        ++m_madeCount;
    }
    m_area->SetBoxes(m_boxes);
    m_area->setVisible(shown);
}

QVector<int> CDiskPartitionBox::GetBoxWidths() const { return m_area->Widths(); }

QList<CPartitionBox*> CDiskPartitionBox::GetPartitionBoxes() const {
    EnsurePartitionBoxes();
    return m_boxes.toList();
}

QList<CPartitionBox*> CDiskPartitionBox::GetMadeBoxes() const {
    // Skips the nulls, so positions in this list need not match indexes in m_boxEntries.
    QList<CPartitionBox*> made;
    for (CPartitionBox* box : m_boxes)
        if (box) made.append(box);
    return made;
}

QString CDiskPartitionBox::GetTitleText() const { return m_titleLabel ? m_titleLabel->text() : QString(); }
QString CDiskPartitionBox::GetKindText() const { return m_kindLabel ? m_kindLabel->text() : QString(); }
QString CDiskPartitionBox::GetSizeText() const { return m_sizeLabel ? m_sizeLabel->text() : QString(); }
QString CDiskPartitionBox::GetStateText() const { return m_stateLabel ? m_stateLabel->text() : QString(); }

QString CDiskPartitionBox::GetAreaNoteText() const {
    QLabel* note = m_area ? m_area->Note() : nullptr;
    return note ? note->text() : QString();
}

CPartitionBox* CDiskPartitionBox::FindPartitionBox(IManagerItem* item) const {
    // Refused first, so that null cannot match an entry that has no item of its own.
    if (!item) return nullptr;
    // Searches the entries, not the widgets, so a region out of view is found as well; only the
    // matching box is then made. The first match wins.
    for (int i = 0; i < m_boxEntries.size(); ++i)
        if (m_boxEntries[i].item == item) return BoxAt(i);
    return nullptr;
}

CPartitionBox* CDiskPartitionBox::FindPartitionBoxAt(int64_t position) const {
    for (int i = 0; i < m_boxEntries.size(); ++i)
        if (m_boxEntries[i].tablePosition == position) return BoxAt(i);
    return nullptr;
}

CPartitionBox* CDiskPartitionBox::BoxAt(int index) const {
    if (index < 0 || index >= m_boxes.size()) return nullptr;
    // Makes this one box and leaves its neighbours unmade. The selection and check setters all
    // come through here, so calling them for a region out of view creates its widget.
    if (!m_boxes[index]) const_cast<CDiskPartitionBox*>(this)->MakePartitionBoxes({index});
    return m_boxes[index];
}

void CDiskPartitionBox::HideLowSpaceTips(bool show) {
    // The flag is handed on as the visibility: true shows the tips, false hides them. Boxes not
    // made yet are not touched.
    for (CPartitionBox* box : GetMadeBoxes()) box->ShowLowSpaceTip(show);
}

void CDiskPartitionBox::SelectPartition(IManagerItem* item) {
    CPartitionBox* box = FindPartitionBox(item);
    if (!box) return;
    // The box is marked before the click is reported, so whoever handles sigItemClicked already
    // finds it selected. Other boxes keep their state; ClearSelection is a separate call.
    box->SetSelected(true);
    slotPartClicked(box);
}

void CDiskPartitionBox::SelectPartitionAt(int64_t position) {
    CPartitionBox* box = FindPartitionBoxAt(position);
    if (!box) return;
    box->SetSelected(true);
    slotPartClicked(box);
}

void CDiskPartitionBox::SetDiskInfo(const CDiskPartInfo* disk) {
    // Replaces only the stored record. The head's texts and the box entries stay as they were
    // built, while a press on the row reports the new record's item from now on.
    if (disk) m_disk = *disk;
}

// The pointer leads into the box's own data, so it is good only as long as that box lives.
PartInfo* CDiskPartitionBox::GetPartitionInfo(IManagerItem* item) const {
    CPartitionBox* box = FindPartitionBox(item);
    return box ? box->GetPartInfo() : nullptr;
}

void CDiskPartitionBox::SetPartitionCheckMode(IManagerItem* item, bool on) {
    if (CPartitionBox* box = FindPartitionBox(item)) box->SetCheckMode(on);
}

void CDiskPartitionBox::SetPartitionCheckEnabled(IManagerItem* item, bool on) {
    if (CPartitionBox* box = FindPartitionBox(item)) box->SetCheckEnabled(on);
}

void CDiskPartitionBox::SetPartitionChecked(IManagerItem* item, bool on) {
    if (CPartitionBox* box = FindPartitionBox(item)) box->SetChecked(on);
}

void CDiskPartitionBox::ClearSelection() {
    // Boxes not made yet have no selection to clear, so none are created for this.
    for (CPartitionBox* box : GetMadeBoxes()) box->SetSelected(false);
    SetSelected(false);
}

void CDiskPartitionBox::UpdateKindText(CDiskPartInfo disk) {
    // The whole text is stored as well, because ElideHead always cuts from m_fullKind and would
    // otherwise bring back the former kind.
    m_fullKind = GetDiskTypeText(disk, true);
    if (m_kindLabel) m_kindLabel->setText(m_fullKind);
}

void CDiskPartitionBox::OnItemClicked(IManagerItem* item, bool isDisk) {
    // The model is told first, so receivers of the signal that ask it for the selected item get
    // the new one. A row that is not interactive leaves the model alone but still emits.
    if (m_interactive) {
        if (IManager* model = CUIPublic::GetDeviceManager()) model->SetSelectedItem(item);
    }
    emit sigItemClicked(item, isDisk);
}

void CDiskPartitionBox::slotPartClicked(CPartitionBox* pObj) {
    if (pObj) OnItemClicked(pObj->GetPartInfo()->item, false);
}

void CDiskPartitionBox::slotDblClicked(CPartitionBox* pObj) {
    if (pObj) emit sigPartItemDblClicked(pObj->GetPartInfo()->item);
}

void CDiskPartitionBox::slotPartChecked(CPartitionBox* pObj, bool bChecked) {
    if (pObj) emit sigPartItemChecked(pObj->GetPartInfo()->item, bChecked);
}

void CDiskPartitionBox::slotContextMenuRequested(const QPoint& pos) { emit sigContextMenuRequested(pos); }

void CDiskPartitionBox::slotOneClickAdjusted(CPartitionBox* pObj) {
    SendStatInfo(QStringLiteral("Home"), QStringLiteral("Click_SmartSpaceAdjustment"), QString(),
                 QStringLiteral("Map"));
    // The click is counted before this check. Without an item there is nothing to select and no
    // parent to report.
    if (!pObj || !pObj->GetPartInfo()->item) return;
    IManagerItem* item = pObj->GetPartInfo()->item;
    // The partition is selected first; the adjustment signal then carries its parent item, not the
    // partition itself.
    OnItemClicked(item, false);
    emit sigOneClickAdjusted(item->GetParent());
}

void CDiskPartitionBox::mousePressEvent(QMouseEvent* event) {
    OnItemClicked(m_disk.item, true);
    CBPStateWidget::mousePressEvent(event);
}

void CDiskPartitionBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Finishes any pending layout, because PlaceHead reads the slot's geometry and would otherwise
    // use the old one.
    if (QLayout* row = layout()) row->activate();
    PlaceHead();
    ElideHead();
}

void CDiskPartitionBox::PinHead(int offset) {
    // The wanted offset is kept unclamped on the right, so that after a resize PlaceHead can apply
    // it again against the new width.
    m_headOffset = qMax(0, offset);
    PlaceHead();
}

void CDiskPartitionBox::PlaceHead() {
    if (!m_pin || !m_headSlot) return;
    const QRect slot = m_headSlot->geometry();
    // Never past the row's own right end.
    const int shift = qBound(0, m_headOffset, qMax(0, width() - slot.right() - 2));
    m_pin->setGeometry(slot.translated(shift, 0));
    m_pin->raise();
}

void CDiskPartitionBox::ElideHead() {
    if (!m_kindLabel || !m_head) return;
    // Has to be taken before the first cut; read later, the label would hand back its shortened
    // text as the whole one.
    if (m_fullKind.isEmpty()) m_fullKind = m_kindLabel->text();
    // What the text column beside the icon holds (the head less its margin, icon and gap; its
    // own geometry may not be laid out yet), measured in each label's own font.
    const int available = m_head->width() - (8 + m_headIconWidth + 10 + 2);
    const auto elide = [available](QLabel* label, const QString& full) {
        if (!label) return;
        // Applies the style sheet font now; before polishing, the metrics could be those of the
        // default font.
        label->ensurePolished();
        label->setText(label->fontMetrics().elidedText(full, Qt::ElideRight, available));
    };
    elide(m_kindLabel, m_fullKind);
    elide(m_titleLabel, m_fullTitle);
    elide(m_stateLabel, m_fullState);
}

int CDiskPartitionBox::PreferredHeadWidth() const {
    if (!m_head || !m_headTexts) return diskmap::kHeadWidth;
    int text = 0;
    // Measures the whole texts, not what the labels show, so the result does not depend on how far
    // the head is cut at present.
    const QList<QPair<QLabel*, QString>> lines = {
        {m_titleLabel, m_fullTitle}, {m_kindLabel, MakeKind()}, {m_sizeLabel, MakeSize()}, {m_stateLabel, m_fullState}};
    for (const auto& line : lines) {
        if (!line.first) continue;
        line.first->ensurePolished();
        // A few pixels over the advance: eliding measures the glyphs' full extent.
        text = qMax(text, line.first->fontMetrics().horizontalAdvance(line.second) + 6);
    }
    // The head's left margin, its icon and the gap before the text column.
    return qBound(diskmap::kHeadWidth, 8 + m_headIconWidth + 10 + text, diskmap::kHeadMaxWidth);
}

void CDiskPartitionBox::SetHeadWidth(int width) {
    if (!m_head) return;
    m_head->setFixedWidth(qBound(diskmap::kHeadWidth, width, diskmap::kHeadMaxWidth));
    if (m_pin && m_headSlot) {
        // The order matters: the strip's layout must take in the new head width before its hint is
        // read, and the row's layout must move the slot and the area before PlaceHead and
        // ElideHead run.
        m_pin->layout()->activate();
        m_headSlot->setFixedWidth(m_pin->sizeHint().width());
    }
    if (QLayout* row = layout()) row->activate();
    PlaceHead();
    ElideHead();
}
