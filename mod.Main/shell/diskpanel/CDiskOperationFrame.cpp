/*
 * Lays out the disk panel, a tiled strip and the right-hand panel side by side, and passes
 * requests between them. A click in the disk panel updates the right-hand panel and, for a disk,
 * sends a usage record; an operation request goes on to CUIPublic. The right-hand panel's adjust
 * button is wired straight back to the disk panel. The model is kept so that a language change can
 * refill the views from it.
 */
#include "shell/diskpanel/CDiskOperationFrame.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMap>
#include <QPainter>

#include "CUIPublic.h"
#include "Util.h"
#include "dialogs/stats/UsageEvents.h"
#include "shell/diskpanel/CMainDiskPanel.h"
#include "shell/mainwin/CMainWin.h"
#include "shell/notices/LowSpaceRule.h"
#include "shell/operpanel/CRightDiskOperPanel.h"

namespace {

// The main window, which pauses its device-change monitor around changes the program makes
// itself; null without one.
CMainWin* MainWindow() { return qobject_cast<CMainWin*>(CUIPublic::GetMainWindow()); }

}  // namespace

CDiskOperationFrame::CDiskOperationFrame(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("disk_operation_frame"));
    m_fillImage = QPixmap(Util::getResFullPath(QStringLiteral("../res/fill_bg.png")));
    InitLayout();
}

void CDiskOperationFrame::InitLayout() {
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    m_diskPanel = new CMainDiskPanel();
    connect(m_diskPanel, &CMainDiskPanel::sigDiskPartOper, this, &CDiskOperationFrame::slotDiskPartOperation);
    connect(m_diskPanel, &CMainDiskPanel::sigDiskPartItemClick, this, &CDiskOperationFrame::slotDiskPartItemClicked);
    layout->addWidget(m_diskPanel, 0);
    m_filler = new QWidget();
    m_filler->setObjectName(QStringLiteral("disk_operation_filler"));
    m_filler->installEventFilter(this);
    // The strip is exactly one tile wide, so painting has to repeat the image downwards only. An
    // image that failed to load has width 0 and the strip takes no room.
    m_filler->setFixedWidth(m_fillImage.width());
    layout->addWidget(m_filler, 0);
    m_rightPanel = new CRightDiskOperPanel();
    connect(m_rightPanel, &CRightDiskOperPanel::sigOneAdjustBtnClick, m_diskPanel,
            &CMainDiskPanel::slotOneAdjustBtnClicked);
    layout->addWidget(m_rightPanel, 0);
}

void CDiskOperationFrame::SetManager(IManager* model) {
    m_model = model;
    if (m_diskPanel) m_diskPanel->SetManager(model);
    if (m_rightPanel) m_rightPanel->InitFloatWindows(model);
}

bool CDiskOperationFrame::OnSelectItem(IManagerItem*) { return false; }

void CDiskOperationFrame::Retranslate() {
    if (m_rightPanel) {
        m_rightPanel->SetCurrentItem(CUIPublic::GetSelectedItem());
        m_rightPanel->RetranslateFloatWindows();
    }
    // Handing over the same model again rebuilds the list, map and legend from a new snapshot.
    if (m_diskPanel) m_diskPanel->SetManager(m_model);
}

void CDiskOperationFrame::UpdateNewDiskHint(bool show) {
    if (m_rightPanel) m_rightPanel->UpdateNewDiskHint(show);
}

void CDiskOperationFrame::RefreshNewDiskNotice() {
    if (m_rightPanel) m_rightPanel->RefreshNewDiskNotice();
}

void CDiskOperationFrame::slotDiskPartOperation(QString strOperName) {
    // Looked up once, so the pause and the resume go to the same window; without a main window the
    // operation is still added.
    CMainWin* window = MainWindow();
    if (window) window->SuspendDevNotify(true);
    CUIPublic::AddOperation(strOperName, nativeParentWidget(), true, true);
    if (window) window->SuspendDevNotify(false);
}

void CDiskOperationFrame::slotDiskPartItemClicked(bool bFromDiskTree) {
    IManagerItem* item = CUIPublic::GetSelectedItem();
    if (m_rightPanel) m_rightPanel->SetCurrentItem(item, bFromDiskTree);
    // The usage record is about disks: for a partition or an empty selection the work ends once
    // the right-hand panel is updated.
    if (!IsDiskItem(item)) return;
    int count = 0;
    const bool enable = CountLowSpacePartitions(item, count);
    SendStatInfoMap(QStringLiteral("Home"), QStringLiteral("Info_EnableAdjustDiskLayout"),
                    {{QStringLiteral("enable"), enable ? QStringLiteral("true") : QStringLiteral("false")},
                     {QStringLiteral("resizable-partition-amount"), QString::number(count)}},
                    bFromDiskTree ? QStringLiteral("List_Click") : QStringLiteral("Map_Click"));
}

bool CDiskOperationFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_filler || event->type() != QEvent::Paint) return false;
    // A null image has height 0, and the loop below would never advance.
    if (m_fillImage.isNull()) return true;
    QPainter painter(m_filler);
    // For a strip 100 px high and a 40 px tile, tiles start at 0, 40 and 80, and the last is
    // clipped by the widget's edge.
    for (int y = 0; y <= m_filler->height(); y += m_fillImage.height()) painter.drawPixmap(0, y, m_fillImage);
    return true;
}
