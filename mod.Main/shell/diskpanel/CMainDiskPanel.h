// CMainDiskPanel: the disk panel of the home page: the disk list over the disk map in a
// vertical splitter, with the colour legend below. It is the one mediator between the two
// views: a click in one selects the item in the other (without echo: the mirrored view is
// told through its Select... member, which emits nothing) and is reported as
// sigDiskPartItemClick; context menus, double clicks and one-click-adjust requests become
// controller names emitted as sigDiskPartOper. The home-page frame owns it; the panel owns
// its views. It keeps the key (disk number, start sector) of the last selected item, never
// a pointer into an earlier model, and re-selects by that key when a new model without a
// selection arrives. GUI thread only.
#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QStringList>
#include <QWidget>

#include <cstdint>

#include "HubTypes.h"
#include "DeviceModel.h"

class QAction;
class QMenu;
class QSplitter;
class CDiskPartSelTree;
class CDiskPartGroup;
class CPartColorIdentify;
class CStyleSheetMenu;

// True for a disk item: not null and without parent.
bool IsDiskItem(IManagerItem* item);

class CMainDiskPanel : public QWidget {
    Q_OBJECT
public:
    explicit CMainDiskPanel(QWidget* parent = nullptr);
    ~CMainDiskPanel() override;

    // Refills the list, the map and the legend from the model, in that order.
    void SetManager(IManager* model);

    CDiskPartSelTree* GetDiskList() const { return m_list; }
    CDiskPartGroup* GetDiskMap() const { return m_map; }
    CPartColorIdentify* GetLegend() const { return m_legend; }
    QSplitter* GetSplitter() const { return m_splitter; }

    // The operation menu of an item from menu group -> controller names (the menu entries
    // of the last context-menu request give the fields); the caller owns the menu.
    QMenu* BuildOperationMenu(IManagerItem* item, const QMap<int, QStringList>& groups, bool isMain);
    // Fills the menu entries for the item and answers its groups (empty: no menu).
    QMap<int, QStringList> CollectMenuGroups(IManagerItem* item);

signals:
    void sigDiskPartOper(QString strOperName);
    void sigDiskPartItemClick(bool bFromDiskTree);

public slots:
    void slotPopupContextMenu(const QPoint& pos, bool fromList);
    void slotMenuTiggered(QAction* action);
    void slotTreeItemClick(IManagerItem* item, bool isDisk);
    void slotTreeItemDblClick(IManagerItem* item, bool isDisk);
    void slotDiskPartBoxClick(IManagerItem* item, bool isDisk);
    void slotPartItemDblClicked(IManagerItem* item);
    void slotSplitterMoved(int pos, int index);
    void slotDiskAdjust(IManagerItem* item);
    void slotOneAdjustBtnClicked(IManagerItem* item);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct SelectionKey {
        bool valid = false;
        bool isDisk = false;
        int diskNumber = -1;
        int64_t startSector = -1;
    };

    // The stretch of a disk whose table cannot be read stands for its disk: item and isDisk
    // become the disk's, which the model selects; false (nothing changed) for other items.
    static bool StandsForItsDisk(IManagerItem*& item, bool& isDisk);
    QMenu* BuildAdvancedMenu(IManagerItem* item, const QStringList& names);
    bool OperationOrderLess(const QString& a, const QString& b) const;
    void RememberSelection(IManagerItem* item, bool isDisk);
    IManagerItem* FindItemByKey(IManager* model) const;

    bool m_fromList = false;
    int m_mapHeight = 0;
    CDiskPartSelTree* m_list = nullptr;
    CDiskPartGroup* m_map = nullptr;
    QSplitter* m_splitter = nullptr;
    CPartColorIdentify* m_legend = nullptr;
    QList<QMenu*> m_openSubMenus;
    QHash<QString, FuncMenuEntry> m_menuEntries;
    SelectionKey m_selected;
};
