// CDiskPartGroup: the disk map, the lower view of the disk panel. One row per disk
// (CDiskPartitionBox), each with one box per partition or usable unallocated region
// (CPartitionBox), in a scroll area. The disk panel owns it and rebuilds it with every new
// model through SetManager; rows keep snapshot copies whose item pointers belong to the
// model of the last rebuild. GUI thread only.
//
// Clicks in the rows make the item the model's selected item (the row does that) and
// reach the panel as sigItemClick; SelectItem/SelectAndShowItem (the panel mirroring the
// list) select without emitting anything. Decided here, where the description leaves it
// open or is at fault:
//  - a model without disks retires the rows (the map shows nothing) instead of keeping
//    rows of a replaced model;
//  - rows are retired with deleteLater, since a rebuild can run inside a row's own signal;
//  - the auto-scroll timer stops when it has no target and on every rebuild;
//  - the boxes of a row are made when the row comes into view (or is asked for them);
//  - while the map scrolls sideways every row's head stays whole at the view's left edge;
//  - the map takes keyboard focus: Left and Right move through the disk head and the
//    boxes of the selected row, Up and Down to the disk head of the row above or below,
//    each move counting as a click.
#pragma once

#include <QList>
#include <QPointer>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include "CDiskPartInfo.h"
#include "DeviceModel.h"

class QScrollArea;
class CBPBox;
class CDiskPartitionBox;
class CPartitionBox;

class CDiskPartGroup : public QWidget {
    Q_OBJECT
public:
    explicit CDiskPartGroup(bool interactive = true, QWidget* parent = nullptr);
    ~CDiskPartGroup() override;

    void SetManager(IManager* model);
    void SelectAndShowItem(IManagerItem* item, bool isDisk);
    int GetItemCount() const;
    // The height that shows this many rows whole (their gaps and the frame included).
    int HeightForRows(int rows) const;
    CDiskPartitionBox* GetItem(int index) const;
    void SetDiskInfos(const QVector<CDiskPartInfo>& disks);
    void ReplaceRows(QWidget* widget);
    void SelectItem(IManagerItem* item, bool isDisk, bool scroll);
    void ClearSelection();
    CDiskPartitionBox* FindBoxOfItem(IManagerItem* disk) const;
    CPartitionBox* FindPartitionBox(IManagerItem* partition) const;
    void SelectPartitionBoxes(IManagerItem* partition, bool scroll);
    void ScrollToItem(QWidget* box);
    void StartAutoScroll(QWidget* row, bool isDisk);
    QScrollArea* GetScrollWindow() const { return m_scrollWnd; }

signals:
    void sigContextMenuRequested(const QPoint& pos, bool fromList);
    void sigItemClick(IManagerItem* pManageItem, bool bDisk);
    void sigPartItemDblClicked(IManagerItem* pManageItem);
    void sigOneClickAdjusted(IManagerItem* pDiskItem);

private slots:
    void slotItemClicked(IManagerItem* pManageItem, bool bDisk);
    void slotPartItemChecked(IManagerItem* pPartItem, bool bChecked);
    void slotPartItemDblClicked(IManagerItem* pPartItem);
    void slotContextMenuRequest(const QPoint& pos);
    void slotScrollTimeOut();
    void slotVerBarValueChanged(int value);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void RetireRows();
    // Lets the rows in view make their boxes.
    void MakeBoxesInView();
    // Pins every row's head to the left edge of the view.
    void PinHeads();

    bool m_interactive = true;
    QVector<CDiskPartInfo> m_disks;
    QList<CDiskPartitionBox*> m_rows;
    CBPBox* m_rowsBox = nullptr;
    QWidget* m_retired = nullptr;  // hidden holder of rows waiting for deleteLater
    QList<QWidget*> m_extraRows;   // widgets given to ReplaceRows
    int m_scrollPos = 0;
    QScrollArea* m_scrollWnd = nullptr;
    QTimer m_scrollTimer;
    QPointer<QWidget> m_scrollTarget;
};
