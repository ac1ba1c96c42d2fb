#include "shell/diskmap/CDiskPartGroup.h"

#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "PartitionSnapshot.h"
#include "shell/diskmap/CDiskPartitionBox.h"

CDiskPartGroup::CDiskPartGroup(bool interactive, QWidget* parent) : QWidget(parent), m_interactive(interactive) {
    setObjectName(QStringLiteral("disk_part_group"));
    qRegisterMetaType<IManagerItem*>("IManagerItem*");
    connect(&m_scrollTimer, &QTimer::timeout, this, &CDiskPartGroup::slotScrollTimeOut);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_scrollWnd = new QScrollArea();
    m_scrollWnd->setBackgroundRole(QPalette::Base);
    m_scrollWnd->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollWnd->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollWnd->setWidgetResizable(true);
    m_scrollWnd->setFrameShape(QFrame::NoFrame);
    connect(m_scrollWnd->verticalScrollBar(), &QScrollBar::valueChanged, this, &CDiskPartGroup::slotVerBarValueChanged);
    layout->addWidget(m_scrollWnd, 0);
    auto* content = new QWidget();
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsBox = new QWidget(content);
    m_rowsLayout = new QVBoxLayout(m_rowsBox);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(8);
    contentLayout->addWidget(m_rowsBox, 0, Qt::AlignTop);
    contentLayout->addStretch(1);
    m_scrollWnd->setWidget(content);
    m_retired = new QWidget(this);
    m_retired->hide();
    setFocusPolicy(Qt::StrongFocus);
}

CDiskPartGroup::~CDiskPartGroup() = default;

void CDiskPartGroup::SetManager(IManager* model) {
    if (!model) return;
    QVector<CDiskPartInfo> disks;
    BuildDiskPartInfoList(disks, model, true);
    SetDiskInfos(disks);
}

void CDiskPartGroup::SetDiskInfos(const QVector<CDiskPartInfo>& disks) {
    m_disks = disks;
    RebuildRows();
}

void CDiskPartGroup::RetireRows() {
    m_scrollTimer.stop();
    m_scrollTarget = nullptr;
    m_scrollPos = 0;
    QList<QWidget*> old;
    for (CDiskPartitionBox* row : m_rows) old.append(row);
    old += m_extraRows;
    m_rows.clear();
    m_extraRows.clear();
    for (QWidget* row : old) {
        if (!row) continue;
        m_rowsLayout->removeWidget(row);
        row->hide();
        row->setParent(m_retired);
        row->deleteLater();
    }
}

void CDiskPartGroup::RebuildRows() { RetireRows(); }

void CDiskPartGroup::ReplaceRows(QWidget* widget) {
    RetireRows();
    if (!widget) return;
    m_rowsLayout->addWidget(widget);
    m_extraRows.append(widget);
}

void CDiskPartGroup::SelectAndShowItem(IManagerItem* item, bool isDisk) { SelectItem(item, isDisk, true); }

int CDiskPartGroup::GetItemCount() const { return m_rows.size() + m_extraRows.size(); }

CDiskPartitionBox* CDiskPartGroup::GetItem(int index) const {
    return index >= 0 && index < m_rows.size() ? m_rows[index] : nullptr;
}

void CDiskPartGroup::SelectItem(IManagerItem*, bool, bool) {}

void CDiskPartGroup::ClearSelection() {}

CDiskPartitionBox* CDiskPartGroup::FindBoxOfItem(IManagerItem*) const { return nullptr; }

CPartitionBox* CDiskPartGroup::FindPartitionBox(IManagerItem*) const { return nullptr; }

void CDiskPartGroup::SelectPartitionBoxes(IManagerItem*, bool) {}

void CDiskPartGroup::ScrollToItem(QWidget*) {}

void CDiskPartGroup::StartAutoScroll(QWidget*, bool) {}

void CDiskPartGroup::slotItemClicked(IManagerItem* pManageItem, bool bDisk) {
    if (!m_interactive) return;
    SelectItem(pManageItem, bDisk, false);
    emit sigItemClick(pManageItem, bDisk);
}

void CDiskPartGroup::slotPartItemChecked(IManagerItem*, bool) {}

void CDiskPartGroup::slotPartItemDblClicked(IManagerItem* pPartItem) { emit sigPartItemDblClicked(pPartItem); }

void CDiskPartGroup::slotContextMenuRequest(const QPoint& pos) { emit sigContextMenuRequested(pos, false); }

void CDiskPartGroup::slotScrollTimeOut() { m_scrollTimer.stop(); }

void CDiskPartGroup::slotVerBarValueChanged(int) {}

void CDiskPartGroup::keyPressEvent(QKeyEvent* event) { QWidget::keyPressEvent(event); }
