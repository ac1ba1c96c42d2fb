/*
 * Shows the model's disks as a list above a map, with a colour legend below, and keeps the two
 * views on the same selection. A click in one view is remembered as a key, mirrored in the other
 * view and announced with the view it came from. Double clicks, adjust requests and context-menu
 * choices all end in sigDiskPartOper with a controller name; this class runs no operation itself.
 * The selection key outlives the model, so SetManager can find the chosen item again in a new one.
 */
#include "shell/diskpanel/CMainDiskPanel.h"

#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

#include "CBPSplitter.h"
#include "CStyleSheetMenu.h"
#include "CUIPublic.h"
#include "DeviceItems.h"
#include "PartitionSnapshot.h"
#include "Util.h"
#include "dialogs/stats/UsageEvents.h"
#include "shell/basewin/DisplayScale.h"
#include "shell/diskmap/CDiskPartGroup.h"
#include "shell/disklist/CDiskPartSelTree.h"
#include "shell/legend/CPartColorIdentify.h"
#include "shell/texts/DiskTexts.h"

namespace {

const char* const kExploreController = "30_CExplorePartitionController";

template <class T>
T* As(IObject* object) {
    return object ? InterfaceCast<T>(object) : nullptr;
}

// Gives -1 for null or for an item that is no disk entry, which RememberSelection turns into an
// invalid key.
int DiskNumberOf(IManagerItem* disk) {
    IDiskEntry* entry = As<IDiskEntry>(disk);
    return entry ? entry->GetDiskNumber() : -1;
}

// The radius of the submenus: four pixels at the display's scale.
int SubMenuRadius() { return 4 * GetDisplayScaleFactor(); }

}  // namespace

bool IsDiskItem(IManagerItem* item) { return item && item->GetParent() == nullptr; }

CMainDiskPanel::CMainDiskPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("main_disk_panel"));
    m_splitter = new CBPSplitter(Qt::Vertical);
    m_splitter->setHandleWidth(8);
    m_splitter->setChildrenCollapsible(false);
    connect(m_splitter, &QSplitter::splitterMoved, this, &CMainDiskPanel::slotSplitterMoved);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 0, 0, 16);
    layout->setSpacing(8);
    layout->addWidget(m_splitter);

    m_list = new CDiskPartSelTree(true);
    connect(m_list, &CDiskPartSelTree::sigContextMenuRequested, this, &CMainDiskPanel::slotPopupContextMenu);
    connect(m_list, &CDiskPartSelTree::sigItemClicked, this, &CMainDiskPanel::slotTreeItemClick);
    connect(m_list, &CDiskPartSelTree::sigItemDblClicked, this, &CMainDiskPanel::slotTreeItemDblClick);
    connect(m_list, &CDiskPartSelTree::sigDiskAdjust, this, &CMainDiskPanel::slotDiskAdjust);
    m_splitter->addWidget(m_list);

    m_map = new CDiskPartGroup(true);
    connect(m_map, &CDiskPartGroup::sigItemClick, this, &CMainDiskPanel::slotDiskPartBoxClick);
    connect(m_map, &CDiskPartGroup::sigContextMenuRequested, this, &CMainDiskPanel::slotPopupContextMenu);
    connect(m_map, &CDiskPartGroup::sigPartItemDblClicked, this, &CMainDiskPanel::slotPartItemDblClicked);
    connect(m_map, &CDiskPartGroup::sigOneClickAdjusted, this, &CMainDiskPanel::slotDiskAdjust);
    m_splitter->addWidget(m_map);

    m_legend = new CPartColorIdentify();
    layout->addWidget(m_legend);
}

// QMenu::addMenu does not take ownership of a submenu, so those still listed are deleted here.
CMainDiskPanel::~CMainDiskPanel() { qDeleteAll(m_openSubMenus); }

void CMainDiskPanel::SetManager(IManager* model) {
    if (!m_list || !m_map || !m_legend) return;
    // The item the user chose last, found again by its place: a queued or applied operation
    // hands over a new model whose own selection, if any, may be an item of the old one.
    if (IManagerItem* again = FindItemByKey(model)) model->SetSelectedItem(again);
    // One snapshot of the model serves all three views.
    QVector<CDiskPartInfo> disks;
    BuildDiskPartInfoList(disks, model, true);
    m_list->SetDiskPartInfoList(disks);
    if (model) m_map->SetDiskInfos(disks);
    m_legend->UpdateFromSnapshots(disks);
}

// Stores numbers instead of the pointer, since the item may be gone with its model. The valid flag
// is set from the disk number as the last step, after the early returns for a null item and for
// one that is no partition entry.
void CMainDiskPanel::RememberSelection(IManagerItem* item, bool isDisk) {
    m_selected = SelectionKey();
    if (!item) return;
    IManagerItem* disk = isDisk ? item : item->GetParent();
    m_selected.diskNumber = DiskNumberOf(disk);
    m_selected.isDisk = isDisk || !item->GetParent();
    if (!m_selected.isDisk) {
        IPartitionEntry* entry = As<IPartitionEntry>(item);
        if (!entry) return;
        m_selected.startSector = entry->GetStartSector();
    }
    m_selected.valid = m_selected.diskNumber >= 0;
}

// Finds the disk by number, then the partition by start sector. When no region starts there any
// more, the one that now covers the sector stands in: for a remembered start of 5000, a region
// from 2048 with 10000 sectors covers it. Gives null when the disk is gone or nothing covers the
// sector.
IManagerItem* CMainDiskPanel::FindItemByKey(IManager* model) const {
    if (!m_selected.valid || !model) return nullptr;
    CMomPtr<IIterator> disks(model->GetDisks());
    IManagerItem* disk = nullptr;
    while (disks && !disk) {
        IObject* object = disks->Next();
        if (!object) break;
        IManagerItem* candidate = As<IManagerItem>(object);
        // An object that is no disk gives -1 and cannot match, because a valid key holds a number
        // of at least 0.
        if (DiskNumberOf(candidate) == m_selected.diskNumber) disk = candidate;
    }
    if (!disk || m_selected.isDisk) return disk;
    IPartitionManager* partitions = As<IPartitionManager>(disk);
    CMomPtr<IIterator> it(partitions ? partitions->GetPartitions() : nullptr);
    IManagerItem* containing = nullptr;
    while (it) {
        IObject* object = it->Next();
        if (!object) break;
        IPartitionEntry* entry = As<IPartitionEntry>(object);
        if (!entry) continue;
        const int64_t start = entry->GetStartSector();
        // An exact start wins at once, even when an earlier region already covers the sector.
        if (start == m_selected.startSector) return As<IManagerItem>(object);
        if (!containing && start < m_selected.startSector && m_selected.startSector < start + entry->GetSectorCount())
            containing = As<IManagerItem>(object);
    }
    return containing;
}

// ---- selection mirroring ----

bool CMainDiskPanel::StandsForItsDisk(IManagerItem*& item, bool& isDisk) {
    // A disk has no parent and null has none either, so both come back unchanged with false.
    // Otherwise item and flag are rewritten in place and the caller carries on with the disk.
    IManagerItem* disk = item ? item->GetParent() : nullptr;
    if (!disk || !IsDiskTableUnusable(disk)) return false;
    item = disk;
    isDisk = true;
    if (IManager* model = CUIPublic::GetDeviceManager()) model->SetSelectedItem(disk);
    return true;
}

void CMainDiskPanel::slotTreeItemClick(IManagerItem* item, bool isDisk) {
    // The one stretch of a disk whose table cannot be read is no free space to create in: it
    // selects its disk, whose operations (wipe, initialise) are the way forward.
    if (StandsForItsDisk(item, isDisk) && m_list) m_list->SelectItem(item, isDisk);
    // Runs after the redirection above, so the key names the disk and not the stretch that was
    // clicked.
    RememberSelection(item, isDisk);
    if (m_map) m_map->SelectAndShowItem(item, isDisk);
    emit sigDiskPartItemClick(true);
}

void CMainDiskPanel::slotDiskPartBoxClick(IManagerItem* item, bool isDisk) {
    // The clicked map normally marks its own box; only a redirected click has to move the map's
    // selection as well.
    if (StandsForItsDisk(item, isDisk) && m_map) m_map->SelectAndShowItem(item, isDisk);
    RememberSelection(item, isDisk);
    if (m_list) m_list->SelectItem(item, isDisk);
    emit sigDiskPartItemClick(false);
}

void CMainDiskPanel::slotTreeItemDblClick(IManagerItem* item, bool) {
    if (CUIPublic::IsControllerApplicable(kExploreController, item))
        emit sigDiskPartOper(QString::fromLatin1(kExploreController));
}

void CMainDiskPanel::slotPartItemDblClicked(IManagerItem* item) {
    if (CUIPublic::IsControllerApplicable(kExploreController, item))
        emit sigDiskPartOper(QString::fromLatin1(kExploreController));
}

void CMainDiskPanel::slotDiskAdjust(IManagerItem* item) {
    const QString name = CUIPublic::IsSmartAdjustOn() ? QStringLiteral("CDiskAutoAdjustController")
                                                      : QStringLiteral("009_CAdjustDiskLayoutController");
    // The signal carries only the name, so whether the controller applies to this item has to be
    // settled before it is emitted.
    if (CUIPublic::IsControllerApplicable(name.toStdString(), item)) emit sigDiskPartOper(name);
}

void CMainDiskPanel::slotOneAdjustBtnClicked(IManagerItem* item) {
    if (!m_list) return;
    QTreeWidgetItem* row = m_list->FindTopLevelRow(item);
    if (!row) return;
    m_list->setCurrentItem(row);
    // Called directly because setCurrentItem alone raises no click signal; the list then handles
    // the row as if the user had clicked it.
    m_list->slotItemClicked(row, 0);
}

// ---- pane sizes ----

void CMainDiskPanel::showEvent(QShowEvent* event) {
    if (m_splitter && m_map) {
        // Up to three rows, whole: their gaps and the map's frame count as well.
        m_mapHeight = m_map->HeightForRows(std::min(m_map->GetItemCount(), 3));
        // The 8 is the splitter's handle width set in the constructor. With a height of 600 and a
        // map of 300, the list is given 292.
        m_splitter->setSizes({m_splitter->height() - m_mapHeight - 8, m_mapHeight});
    }
    QWidget::showEvent(event);
}

void CMainDiskPanel::resizeEvent(QResizeEvent* event) {
    // The map keeps its remembered height and the list takes up the change: growing from 600 to
    // 700 with a map of 300 moves the list from 292 to 392.
    if (m_splitter) m_splitter->setSizes({m_splitter->height() - m_mapHeight - 8, m_mapHeight});
    QWidget::resizeEvent(event);
}

void CMainDiskPanel::slotSplitterMoved(int, int) {
    const QList<int> sizes = m_splitter->sizes();
    // Remembers the dragged height for later resizes; the next show event works it out again from
    // the number of rows.
    if (!sizes.isEmpty()) m_mapHeight = sizes.last();
}

// ---- context menu ----

QMap<int, QStringList> CMainDiskPanel::CollectMenuGroups(IManagerItem* item) {
    // The table stays filled after this call, as the menu builders and OperationOrderLess look
    // names up in it. It must therefore be collected before a menu is built.
    m_menuEntries.clear();
    CUIPublic::GetFuncMenuEntries(item, m_menuEntries);
    QMap<int, QStringList> groups;
    for (auto it = m_menuEntries.constBegin(); it != m_menuEntries.constEnd(); ++it)
        groups[it.value().menuGroup].append(it.key());
    // The hash hands its names out in no fixed order; the menu sorts them by their order.
    for (QStringList& names : groups) names.sort();
    return groups;
}

void CMainDiskPanel::slotPopupContextMenu(const QPoint&, bool fromList) {
    // Kept for slotMenuTiggered, which reports which view the menu was opened from.
    m_fromList = fromList;
    IManagerItem* item = CUIPublic::GetSelectedItem();
    bool isDisk = IsDiskItem(item);
    // Done before the entries are collected, so the menu offers the disk's operations. Both views
    // are then moved to the disk and the click is announced, as for an ordinary click.
    if (StandsForItsDisk(item, isDisk)) {
        RememberSelection(item, isDisk);
        if (m_list) m_list->SelectItem(item, isDisk);
        if (m_map) m_map->SelectAndShowItem(item, isDisk);
        emit sigDiskPartItemClick(fromList);
    }
    const QMap<int, QStringList> groups = CollectMenuGroups(item);
    if (m_menuEntries.isEmpty()) return;
    QPointer<QMenu> menu = BuildOperationMenu(item, groups, true);
    if (!menu) return;
    connect(menu, &QMenu::triggered, this, &CMainDiskPanel::slotMenuTiggered);
    static_cast<CStyleSheetMenu*>(menu.data())->Run(QCursor::pos());
    // A refresh during the menu's loop may have replaced the views, never the menu: it is
    // ours until here.
    qDeleteAll(m_openSubMenus);
    m_openSubMenus.clear();
    delete menu.data();
}

bool CMainDiskPanel::OperationOrderLess(const QString& a, const QString& b) const {
    return m_menuEntries.value(a).order < m_menuEntries.value(b).order;
}

// Builds the main menu or, called back by BuildAdvancedMenu with isMain false, a submenu. The
// recursion is one level deep, because a submenu never opens another. Submenus go into
// m_openSubMenus, which the caller empties after the menu closes.
QMenu* CMainDiskPanel::BuildOperationMenu(IManagerItem* item, const QMap<int, QStringList>& groups, bool isMain) {
    auto* menu = isMain ? new CStyleSheetMenu() : new CStyleSheetMenu(SubMenuRadius());
    menu->setObjectName(isMain ? QStringLiteral("operation_menu") : QStringLiteral("operation_submenu"));
    if (groups.isEmpty()) return menu;
    int visited = 0;
    for (auto group = groups.constBegin(); group != groups.constEnd(); ++group) {
        ++visited;
        if (group.value().isEmpty()) continue;
        QStringList names = group.value();
        // A stable sort, so names of equal order keep the alphabetical order CollectMenuGroups
        // gave them.
        std::stable_sort(names.begin(), names.end(),
                         [this](const QString& a, const QString& b) { return OperationOrderLess(a, b); });
        for (const QString& name : names) {
            // The first name not meant for the main menu ends its group here. If the second of
            // three names is such a one, the main menu gets the first and then the submenu, which
            // is built from all three.
            if (isMain && !m_menuEntries.value(name).inMainMenu) {
                if (QMenu* advanced = BuildAdvancedMenu(item, group.value())) {
                    menu->addMenu(advanced);
                    m_openSubMenus.append(advanced);
                }
                break;
            }
            QString label, icon;
            int index = -1;
            CUIPublic::GetControllerDisplayInfo(item, name, label, icon, index);
            // An entry without label, icon or index is left out; slotMenuTiggered could not find
            // its controller without the index.
            if (label.isEmpty() || icon.isEmpty() || index == -1) continue;
            QString text = tr(label.toLatin1().constData());
            if (m_menuEntries.value(name).withEllipsis) text += QStringLiteral("...");
            QAction* action = menu->addAction(QIcon(icon), text);
            // The index is what slotMenuTiggered turns back into a controller name.
            action->setData(index);
            action->setObjectName(name);
        }
        // Counting visited groups puts separators between them and none after the last: three
        // groups get two.
        if (visited < groups.size()) menu->addSeparator();
    }
    return menu;
}

QMenu* CMainDiskPanel::BuildAdvancedMenu(IManagerItem* item, const QStringList& names) {
    QMap<int, QStringList> subGroups;
    // Regroups the names by their submenu group, so the separators inside the submenu follow that
    // grouping instead of the main menu's.
    for (const QString& name : names)
        if (m_menuEntries.contains(name)) subGroups[m_menuEntries.value(name).subMenuGroup].append(name);
    QMenu* menu = BuildOperationMenu(item, subGroups, false);
    if (!menu) return nullptr;
    menu->setTitle(tr("Advanced"));
    menu->setIcon(QIcon(Util::getResFullPath(QStringLiteral("../res/ic_more.png"))));
    return menu;
}

// Connected to the main menu only, since Qt also emits a parent menu's triggered signal for
// actions chosen in its submenus. Actions without an index in their data are ignored.
void CMainDiskPanel::slotMenuTiggered(QAction* action) {
    if (!action || !action->data().isValid()) return;
    const QString name = CUIPublic::GetControllerNameByIndex(action->data().toInt());
    const QString usage = CUIPublic::GetClickEventName(name);
    // A controller without an event name is not reported, but its operation is requested all the
    // same.
    if (!usage.isEmpty())
        SendStatInfo(QStringLiteral("Home"), usage, QString(),
                     m_fromList ? QStringLiteral("List_Click") : QStringLiteral("Map_Click"));
    emit sigDiskPartOper(name);
}
