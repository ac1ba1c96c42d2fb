/*
 * Fills the side panel for the selected disk or partition with a usage ring and a column of
 * operation buttons, and floats the low-space and new-disk notices over it. Each selection
 * discards and rebuilds the contents, while the notices live on independently and push the
 * contents down through the layout's top margin. Clicks are turned into controller names and
 * handed to CUIPublic to start the operation. The selected item is a plain pointer into the device
 * model, so a new item must be set when that model is rebuilt.
 */
#include "shell/operpanel/CRightDiskOperPanel.h"

#include <QJsonArray>
#include <QPointer>
#include <QJsonObject>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include <algorithm>

#include <cstring>

#include "CBPBox.h"
#include "CBPMenuItem.h"
#include "CBPPushBtn.h"
#include "CBPRingPie.h"
#include "CMsgBox.h"
#include "COperationManager.h"
#include "CUIPublic.h"
#include "DeviceModel.h"
#include "DynRecord.h"
#include "LogWriter.h"
#include "ModalSeam.h"
#include "OperationController.h"
#include "PartitionSnapshot.h"
#include "Util.h"
#include "dialogs/stats/UsageEvents.h"
#include "shell/devnotify/CDevNotifyManager.h"
#include "shell/mainwin/CMainWin.h"
#include "shell/notices/CNewDiskFloatWnd.h"
#include "shell/notices/CSmartSpaceFloatWnd.h"
#include "shell/notices/LowSpaceRule.h"
#include "shell/operpanel/FindPartInfoOfWidget.h"

namespace {
constexpr int kPanelWidth = 258;
constexpr int kMinimumButtonWidth = 184;
constexpr int kNoticeX = 5;
constexpr int kNoticeY = 10;
constexpr int kNoticeGap = 8;
constexpr int kContentTop = 32;  // the contents' top margin when no notice is shown
const QString kHome = QStringLiteral("Home");

// Null when no main window is registered or when it is not a CMainWin; callers test the result
// before use.
CMainWin* MainWindow() { return qobject_cast<CMainWin*>(CUIPublic::GetMainWindow()); }

// Hides a widget at once and deletes it once control is back in the event loop, so that a
// signal of its own still on the stack never runs on a freed object.
void Retire(QWidget* widget) {
    if (!widget) return;
    widget->hide();
    widget->deleteLater();
}
}  // namespace

CRightDiskOperPanel::CRightDiskOperPanel() : QWidget(nullptr) {
    setObjectName(QStringLiteral("right_disk_oper_panel"));
    InitLayout(true);
}

CRightDiskOperPanel::~CRightDiskOperPanel() = default;

void CRightDiskOperPanel::SetCurrentItem(IManagerItem* item, bool fromList) {
    // Both values are stored before the rebuild, because the info box and the buttons are created
    // from them.
    m_currentItem = item;
    m_fromList = fromList;
    InitLayout(false);
}

void CRightDiskOperPanel::SetCurrentItem(IManagerItem* item) { SetCurrentItem(item, m_fromList); }

void CRightDiskOperPanel::InitLayout(bool first) {
    if (first) {
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(0, 0, 0, 0);
    }
    Retire(m_mainBox);
    // These pointers refer to buttons of the box just retired, which will be deleted later, so
    // they must not be used again.
    m_buttons.clear();
    m_mainBox = new QWidget(this);
    m_mainBox->setObjectName(QStringLiteral("right_panel_box"));
    // The box spans the whole panel (its margins only keep its contents below the notices): a
    // new one stays under the notices, or it would take the clicks meant for their buttons.
    m_mainBox->lower();
    auto* box = new QVBoxLayout(m_mainBox);
    m_mainBoxLayout = box;
    box->setSpacing(42);
    // The top margin belongs to the layout that was just replaced, so it has to be applied again
    // to the new one.
    KeepClearOfNotices();
    m_layout->addWidget(m_mainBox);
    // Without a selection the empty box stays as a placeholder, and the panel's width is left
    // unchanged.
    if (!m_currentItem) return;
    box->addWidget(CreateInfoBox(), 0, Qt::AlignHCenter);
    box->addWidget(CreateOperationColumn(), 0, Qt::AlignHCenter);
    box->addStretch(1);
    setFixedWidth(kPanelWidth);
}

QWidget* CRightDiskOperPanel::CreateInfoBox() {
    int64_t total = 0;
    int64_t used = 0;
    IManagerItem* item = m_currentItem;
    const bool isDisk = !item->GetParent();
    const bool dynamic = IsDynamicDisk(item);
    LdmVolumeRecord record{};
    // Four sources of figures: a dynamic volume uses its own record, a dynamic disk chosen in the
    // list sums its whole group, another disk adds up its partitions, and the rest use the
    // partition snapshot. A dynamic volume whose record cannot be read also ends in the last case,
    // and a dynamic disk chosen in the map is counted by itself.
    if (dynamic && !isDisk && GetLdmVolumeInfo(item, &record)) {
        total = static_cast<int64_t>(record.undoValue);  // the volume's size in bytes
        used = static_cast<int64_t>(record.usedBytes);
    } else if (dynamic && isDisk && m_fromList) {
        SumDynamicGroupSpace(total, used);
    } else if (isDisk) {
        CDiskPartInfo disk;
        GetDiskPartInfo(disk, item, true);
        total = disk.totalSize;
        for (const PartInfo& entry : disk.partitions) used += entry.used;
    } else {
        PartInfo entry;
        FindPartInfoOfWidget(entry, item);
        total = entry.size;
        used = entry.used;
    }
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* pie = new CBPRingPie(total, used, used > 0, isDisk, box);
    pie->setObjectName(QStringLiteral("right_info_pie"));
    pie->SetFontSize(12);
    layout->addWidget(pie);
    return box;
}

void CRightDiskOperPanel::SumDynamicGroupSpace(int64_t& total, int64_t& used) {
    IManagerItem* item = m_currentItem;
    // Leaves both sums untouched unless the selection is a dynamic disk.
    if (!item || item->GetParent() || !IsDynamicDisk(item)) return;
    QVector<CDiskPartInfo> disks;
    BuildDiskPartInfoList(disks, CUIPublic::GetDeviceManager(), true);
    const unsigned sectorSize = GetDiskSectorSize(item);
    const QString group = GetDynamicDiskGroup(item);
    for (const CDiskPartInfo& disk : disks) {
        // A disk belongs to the sum only if it is dynamic and agrees with the selected one in both
        // sector size and group.
        if (!disk.dynamic || GetDiskSectorSize(disk.item) != sectorSize || GetDynamicDiskGroup(disk.item) != group)
            continue;
        total += disk.totalSize;
        for (const PartInfo& entry : disk.partitions) {
            LdmVolumeRecord record{};
            if (!entry.item || !GetLdmVolumeInfo(entry.item, &record)) continue;
            // The volume lookup below needs the device model, which is reached through the entry's
            // parent disk; entries without one are skipped.
            IManagerItem* parent = entry.item->GetParent();
            IManager* model = parent ? parent->GetManager() : nullptr;
            if (!model) continue;
            const int64_t volumeUsed = static_cast<int64_t>(record.usedBytes);
            if (record.extentCount > 0 && record.extents != 0) {
                // A volume over several disks counts once, at the extent its record names.
                if (hubdisks::ListedVolumeMember(model, record, false) == entry.item) used += volumeUsed;
            } else {
                used += volumeUsed;
            }
        }
    }
}

QWidget* CRightDiskOperPanel::CreateOperationColumn() {
    auto* column = new CBPBox(true, false, 0, false);
    column->setObjectName(QStringLiteral("right_oper_column"));
    column->SetSpacing(12);
    QStringList labels, icons, indexes;
    CUIPublic::GetApplicableControllers(m_currentItem, labels, icons, indexes);
    // The three lists are read in parallel by position, so if they are empty or differ in length
    // the column stays empty.
    if (labels.isEmpty() || icons.isEmpty() || indexes.isEmpty() || labels.size() != icons.size() ||
        labels.size() != indexes.size())
        return column;
    m_buttonWidth = 0;
    const int count = labels.size();
    // Up to six operations each get a button. With seven, the first five do and the "More" menu
    // takes the other two, so the column never exceeds six buttons.
    const bool more = count > 6;
    QStringList restLabels = labels, restIcons = icons, restIndexes = indexes;
    for (int i = 0; i < count && (!more || i < 5); ++i) {
        // The labels are untranslated source texts and are translated here, at run time.
        CBPPushBtn* button = CreateOperationButton(icons[i], tr(labels[i].toUtf8().constData()), indexes[i].toInt());
        column->PackStart(button);
        m_buttons.append(button);
        // Removing one entry per button leaves exactly the operations without a button in the
        // three rest lists.
        restLabels.removeFirst();
        restIcons.removeFirst();
        restIndexes.removeFirst();
    }
    if (more) {
        CBPPushBtn* button = CreateMoreButton(restLabels, restIcons, restIndexes);
        column->PackStart(button);
        m_buttons.append(button);
    }
    // Done after the loop because the widest button is known only then; each button gets that
    // width, or 184 if it is smaller.
    for (QWidget* button : m_buttons) button->setFixedWidth(std::max(m_buttonWidth, kMinimumButtonWidth));
    return column;
}

CBPPushBtn* CRightDiskOperPanel::CreateOperationButton(const QString& icon, const QString& text, int index) {
    // The index serves as the button's id, which comes back through sigBtnClicked and selects the
    // controller.
    auto* button = new CBPPushBtn(text, index, 0, true);
    button->setFixedHeight(36);
    const QColor frame(191, 216, 255);
    const QColor blue(53, 137, 255);
    button->setFrmColor({frame, frame, frame, frame});
    button->setBgColor({QColor(255, 255, 255), QColor(235, 243, 255), QColor(216, 231, 255), QColor(255, 255, 255)});
    button->setTextColor({blue, blue, blue, blue});
    QIcon image;
    // The same image is registered for all modes, so Qt does not derive a greyed version for the
    // disabled state.
    for (QIcon::Mode mode : {QIcon::Normal, QIcon::Active, QIcon::Selected, QIcon::Disabled})
        image.addFile(icon, QSize(), mode, QIcon::Off);
    button->setIcon(image);
    // Records the natural width of the widest button so far, for CreateOperationColumn to apply to
    // the whole column.
    m_buttonWidth = std::max(m_buttonWidth, button->width());
    button->setObjectName(QStringLiteral("right_btn_") + text);
    button->setToolTip(CUIPublic::GetOperationDescription(index));
    connect(button, &CBPPushBtn::sigBtnClicked, this, &CRightDiskOperPanel::slotBtnClicked);
    return button;
}

CBPPushBtn* CRightDiskOperPanel::CreateMoreButton(const QStringList& labels, const QStringList& icons,
                                                  const QStringList& indexes) {
    CBPPushBtn* button =
        CreateOperationButton(Util::getResFullPath(QStringLiteral("../res/ic_more.png")), tr("More"), -1);
    // Choices in the menu arrive through this signal with the chosen entry, apart from the
    // button's own click signal.
    connect(button, &CBPPushBtn::sigActionTriggered, this, &CRightDiskOperPanel::slotBtnMenuClicked);
    // Entries are added only if the lists match in length, since all three are indexed by i; the
    // controller index becomes the entry's data.
    if (labels.size() == icons.size() && labels.size() == indexes.size())
        for (int i = 0; i < labels.size(); ++i)
            button->AppendMenuItem(icons[i], tr(labels[i].toUtf8().constData()), indexes[i].toInt());
    return button;
}

void CRightDiskOperPanel::slotBtnClicked(int index) { StartOperation(index, true); }

void CRightDiskOperPanel::slotBtnMenuClicked(CBPMenuItem* entry) {
    // An entry without data would convert to 0 and be taken for a real index, so it is ignored.
    if (!entry || !entry->data().isValid()) return;
    StartOperation(entry->data().toInt(), false);
}

void CRightDiskOperPanel::StartOperation(int index, bool fromButton) {
    // The index is turned into the controller's name first, because both the usage event and the
    // start of the operation go by name.
    const QString name = CUIPublic::GetControllerNameByIndex(index);
    SendStatInfo(kHome, CUIPublic::GetClickEventName(name), QString(), QStringLiteral("Menu_Click"));
    // Menu choices skip the controller lookup and the notice suspension below, and pass false
    // where a button click passes true.
    if (!fromButton) {
        CUIPublic::AddOperation(name, nativeParentWidget(), false, true);
        return;
    }
    IOperationController* controller = CUIPublic::GetController(name);
    if (!controller || !controller->GetName()) return;
    // Cloning reads and writes disks in its own dialogs: no device-change notices meanwhile.
    CMainWin* window = std::strcmp(controller->GetName(), "02_CCloneController") == 0 ? MainWindow() : nullptr;
    // The pointer is set for the clone controller alone and is tested again after the call, so
    // each suspension is matched by its resumption.
    if (window) window->SuspendDevNotify(true);
    CUIPublic::AddOperation(name, nativeParentWidget(), true, true);
    if (window) window->SuspendDevNotify(false);
}

void CRightDiskOperPanel::slotOneAdjustBtnClicked(IManagerItem* disk) {
    SendStatInfo(kHome, QStringLiteral("Click_SmartSpaceAdjustment"), QString(), QStringLiteral("Notify"));
    // Sent before the applicability test, so listeners hear of the click even when no operation
    // follows.
    emit sigOneAdjustBtnClick(disk);
    // The setting picks which of two controllers does the adjustment; the test below then asks
    // that one about the disk from the alert, not about the panel's selection.
    const QString name = CUIPublic::IsSmartAdjustOn() ? QStringLiteral("CDiskAutoAdjustController")
                                                      : QStringLiteral("009_CAdjustDiskLayoutController");
    if (!CUIPublic::IsControllerApplicable(name.toStdString(), disk)) return;
    CMainWin* window = MainWindow();
    if (window) window->SuspendDevNotify(true);
    CUIPublic::AddOperation(name, CUIPublic::GetMainWindow(), true, true);
    if (window) window->SuspendDevNotify(false);
}

void CRightDiskOperPanel::RetranslateFloatWindows() {
    if (m_smartAlert) m_smartAlert->Retranslate();
    if (m_newDiskNotice) m_newDiskNotice->Retranslate();
}

void CRightDiskOperPanel::UpdateNewDiskHint(bool show) {
    if (!show) RetireNewDiskNotice();
}

void CRightDiskOperPanel::RefreshNewDiskNotice() {
    // Below an alert 148 pixels high the notice starts at 10 + 148 + 8 = 166, otherwise at 10.
    ShowNewDiskNotice(m_smartAlert ? kNoticeY + m_smartAlert->height() + kNoticeGap : kNoticeY);
}

void CRightDiskOperPanel::RetireNewDiskNotice() {
    Retire(m_newDiskNotice);
    // The widget is deleted later, so the pointer is cleared now; otherwise the margin computed
    // next would still count the notice.
    m_newDiskNotice = nullptr;
    KeepClearOfNotices();
}

void CRightDiskOperPanel::RetireSmartAlert() {
    Retire(m_smartAlert);
    m_smartAlert = nullptr;
    KeepClearOfNotices();
}

void CRightDiskOperPanel::KeepClearOfNotices() {
    // No layout to adjust exists before the first box has been built.
    if (!m_mainBoxLayout) return;
    // Where the notices end once placed (the new-disk notice slides up when the alert goes).
    int bottom = 0;
    int y = kNoticeY;
    // The order matches the one on screen, top to bottom. An alert of 148 ends at 158, and a
    // notice of 94 below it runs from 166 to 260.
    for (QWidget* notice : {static_cast<QWidget*>(m_smartAlert), static_cast<QWidget*>(m_newDiskNotice)}) {
        if (!notice) continue;
        bottom = y + notice->height();
        y = bottom + kNoticeGap;
    }
    // In that example the margin is 268. With no notice, bottom is 0 and the default of 32
    // applies.
    m_mainBoxLayout->setContentsMargins(0, std::max(kContentTop, bottom + kNoticeGap), 0, 0);
}

void CRightDiskOperPanel::InitFloatWindows(IManager* model) {
    int y = kNoticeY;
    // Once the user has closed the alert it is not built again here, but the new-disk notice is
    // still refreshed.
    if (!m_alertClosed) {
        RetireSmartAlert();
        const QVector<CDiskPartInfo> disks = CollectLowSpaceDisks(model);
        // The alert needs at least one page, so an empty list creates none and y keeps its
        // starting value.
        if (!disks.isEmpty()) {
            m_smartAlert = new CSmartSpaceFloatWnd(disks, this);
            connect(m_smartAlert, &CSmartSpaceFloatWnd::sigUserClickClose, this,
                    &CRightDiskOperPanel::slotUserClosedSmartAlert);
            connect(m_smartAlert, &CSmartSpaceFloatWnd::sigOneAdjustBtnClick, this,
                    &CRightDiskOperPanel::slotOneAdjustBtnClicked);
            m_smartAlert->move(kNoticeX, kNoticeY);
            m_smartAlert->show();
            y = kNoticeY + m_smartAlert->height() + kNoticeGap;
            KeepClearOfNotices();
        }
        // Called even with an empty list, so the first check is reported whether or not it found
        // anything.
        SendLowSpaceSummary(disks);
    }
    ShowNewDiskNotice(y);
}

void CRightDiskOperPanel::ShowNewDiskNotice(int y) {
    if (IsWinPE()) return;
    // The old notice goes before the setting is read, so turning the hint off removes one already
    // on display.
    RetireNewDiskNotice();
    if (!CUIPublic::IsShowNewDiskHint()) return;
    auto* notice = new CNewDiskFloatWnd(this);
    connect(notice, &CNewDiskFloatWnd::sigUserClickClose, this, &CRightDiskOperPanel::slotUserCloseNewDiskHint);
    connect(notice, &CNewDiskFloatWnd::sigDetailBtnClicked, this, &CRightDiskOperPanel::slotNewDiskDetailClicked);
    // No new disks. The notice was never shown and none of its signals is running, so it can be
    // deleted directly, and m_newDiskNotice stays null.
    if (!notice->InitLayout()) {
        delete notice;
        return;
    }
    // Stored only once the notice has been built, so the margin calculation does not count a
    // failed one.
    m_newDiskNotice = notice;
    m_newDiskNotice->move(kNoticeX, y);
    m_newDiskNotice->show();
    m_newDiskNotice->raise();
    KeepClearOfNotices();
}

QVector<CDiskPartInfo> CRightDiskOperPanel::CollectLowSpaceDisks(IManager* model) {
    QVector<CDiskPartInfo> result;
    if (!model) return result;
    QVector<CDiskPartInfo> disks;
    BuildDiskPartInfoList(disks, model, true);
    for (const CDiskPartInfo& disk : disks) {
        if (!IsLowSpaceAdjustable(disk.item)) continue;
        CDiskPartInfo kept = disk;
        // The copy keeps the disk's own data but lists only its nearly full partitions with a
        // known file system.
        kept.partitions.clear();
        for (const PartInfo& entry : disk.partitions)
            if (CUIPublic::IsKnownFileSystem(entry.fileSystem) && CUIPublic::IsNearlyFull(entry))
                kept.partitions.append(entry);
        // A disk that could be adjusted but has no such partition gets no page.
        if (!kept.partitions.isEmpty()) result.append(kept);
    }
    return result;
}

void CRightDiskOperPanel::SendLowSpaceSummary(const QVector<CDiskPartInfo>& disks) {
    // One summary per panel object: the flag is set at the end, and later refreshes stop here.
    if (m_summarySent) return;
    char os[520] = {};
    CLogWriter::GetOSVersionInfo(os, sizeof(os));
    QJsonArray alerts;
    int amount = 0;
    for (const CDiskPartInfo& disk : disks) {
        QJsonArray partitions;
        for (const PartInfo& entry : disk.partitions) {
            // Flags are appended to the file system name, so one partition can read "NTFS, system,
            // boot".
            QString type = QString::fromUtf8(CUIPublic::FileSystemName(entry.fileSystem, entry.item));
            if (entry.system) type += QStringLiteral(", system");
            if (entry.boot) type += QStringLiteral(", boot");
            const char letter = entry.driveLetter ? entry.driveLetter : '*';
            partitions.append(QJsonObject{{QStringLiteral("partition"),
                                           QStringLiteral("%1: (%2)").arg(QChar::fromLatin1(letter)).arg(entry.label)},
                                          {QStringLiteral("size"), FormatSize(entry.size, 2, false)},
                                          {QStringLiteral("used"), FormatSize(entry.used, 2, false)},
                                          {QStringLiteral("type"), type}});
            // Counts partitions across all disks, not disks; the total is sent as a string.
            ++amount;
        }
        alerts.append(
            QJsonObject{{QStringLiteral("name"), QStringLiteral("Disk %1").arg(disk.diskNumber)},
                        {QStringLiteral("disk-type"), disk.gpt ? QStringLiteral("gpt") : QStringLiteral("mbr")},
                        {QStringLiteral("disk-size"), FormatSizeTb(disk.totalSize, 2, false)},
                        {QStringLiteral("partitions"), partitions}});
    }
    const QJsonObject summary{{QStringLiteral("os"), QString::fromUtf8(os)},
                              {QStringLiteral("resizable-partition-amount"), QString::number(amount)},
                              {QStringLiteral("space-alerts"), alerts}};
    SendStatInfoJson(kHome, QStringLiteral("Info_LowSpaceNotify"), summary, QString());
    m_summarySent = true;
}

void CRightDiskOperPanel::slotUserClosedSmartAlert() {
    // Set before the alert goes, so a later InitFloatWindows does not bring it back.
    m_alertClosed = true;
    RetireSmartAlert();
    // The new-disk notice glides up into the freed place in 200 ms. The contents' margin was
    // already computed for its final position when the alert was retired, and Qt stops the
    // animation by itself if the notice is destroyed meanwhile.
    if (m_newDiskNotice) {
        auto* slide = new QPropertyAnimation(m_newDiskNotice, "pos", this);
        slide->setDuration(200);
        slide->setStartValue(m_newDiskNotice->pos());
        slide->setEndValue(QPoint(kNoticeX, kNoticeY));
        slide->start(QAbstractAnimation::DeleteWhenStopped);
    }
    SendStatInfo(kHome, QStringLiteral("Click_LowSpaceNotifyClose"));
}

void CRightDiskOperPanel::slotUserCloseNewDiskHint(int) {
    RetireNewDiskNotice();
    SendStatInfo(kHome, QStringLiteral("Click_NewDiskFoundNotifyClose"));
}

void CRightDiskOperPanel::slotNewDiskDetailClicked(int) {
    SendStatInfo(kHome, QStringLiteral("Click_NewDiskFoundNotify"));
    IOperationManager* manager = CUIPublic::GetOperationManager();
    if (!manager) return;
    // With operations queued the user must agree to lose them; with an empty queue no question is
    // asked.
    if (manager->GetOperationCount() != 0) {
        CMsgBox box(nativeParentWidget());
        const QString text = QStringLiteral("%1\n\n%2")
                                 .arg(tr("Operations are waiting to be applied. Setting up the new disks discards "
                                         "them: Continue discards them all."),
                                      tr("To keep them, choose Cancel and apply them first."));
        box.messageNoRun(1, text, tr("New Disk"), 272, QString());
        // Only the answer 16 goes on; any other, including closing the box, leaves the queue as it
        // was.
        if (box.Run() != 16) return;
        manager->DiscardAllOperations();
    }
    // The call below may outlast the panel, so a QPointer is taken first; it turns null if the
    // panel is destroyed, and the refresh is then skipped.
    QPointer<CRightDiskOperPanel> self(this);
    CUIPublic::AddNewDiskOperation(DevNotifyProc::CDevNotifyManager::GetInstance(), CUIPublic::GetMainWindow());
    // The disks the guide showed are no longer new: the notice counts what is left.
    if (self) RefreshNewDiskNotice();
}
