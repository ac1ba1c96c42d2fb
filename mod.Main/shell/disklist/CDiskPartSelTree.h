// CDiskPartSelTree: the disk list, the upper view of the disk panel. One top-level row per
// basic disk, one per group of dynamic disks that share a sector size (after the basic
// disks), and one child row per partition or unallocated region of at least 8 MiB; four
// columns (partition, file system, capacity, type). The disk panel owns it and refills it
// with every new model through SetManager; the list keeps plain snapshots and the item
// pointers stored in its rows, which belong to the model of the last fill and are valid
// until the next one. GUI thread only.
//
// A press (any button) or a keyboard move makes the row's item the model's selected item
// and emits sigItemClicked; SelectItem (the panel mirroring the map) makes a row current
// without emitting anything. Decided here, where the description leaves it open or is at
// fault:
//  - a model without disks clears the rows and shows the empty state (rows of a replaced
//    model are never kept);
//  - the list takes keyboard focus, and moving the current row with the keys counts as a
//    press on the new row;
//  - sorting the top-level rows by a column other than the first keeps their fill order
//    (a strict weak ordering);
//  - the default selection of a disk reports it as a disk.
#pragma once

#include <QIcon>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QTreeWidget>
#include <QVector>

#include "CBPTreeWidget.h"

#include "CDiskPartInfo.h"
#include "DeviceModel.h"

class CTreeHeader;

class CDiskPartSelTree : public CBPTreeWidget {
    Q_OBJECT
public:
    // Row data roles (item pointers are stored as 64-bit unsigned integers).
    enum Role {
        KindRole = Qt::UserRole,            // 2 disk or group row, 1 partition row
        DiskItemRole = Qt::UserRole + 1,    // disk rows: the disk (a group: its first disk)
        PartItemRole = Qt::UserRole + 2,    // partition rows: the partition or unallocated item
        DiskNumberRole = Qt::UserRole + 3,  // disk rows: the disk number; -1 for a group
        FreeTextRole = Qt::UserRole + 4,    // column 2: the free-space text
        LowSpaceRole = Qt::UserRole + 5,    // column 2: nearly full (basic disks only)
        FillOrderRole = Qt::UserRole + 6,   // disk rows: position in the last fill
    };

    explicit CDiskPartSelTree(bool selectDefault = true, QWidget* parent = nullptr);
    ~CDiskPartSelTree() override;

    void SetManager(IManager* model);
    void SetDiskPartInfoList(const QVector<CDiskPartInfo>& disks);
    void SelectItem(IManagerItem* item, bool isDisk);
    QTreeWidgetItem* FindTopLevelRow(IManagerItem* disk) const;
    static IManagerItem* GetItemOfRow(QTreeWidgetItem* row);
    static bool IsDiskRow(QTreeWidgetItem* row);
    bool GetCurrentItem(IManagerItem** item, bool* isDisk) const;
    CDiskPartInfo* FindDiskInfoOfItem(IManagerItem* partition);
    void SetHeaderLabels();
    CTreeHeader* GetHeader() const { return m_header; }
    // The row of an item (a partition row, or a disk row for a disk), or null.
    QTreeWidgetItem* FindRowOfItem(IManagerItem* item) const;

signals:
    void sigContextMenuRequested(const QPoint& pos, bool fromList);
    void sigItemClicked(IManagerItem* pItem, bool bIsDisk);
    void sigItemDblClicked(IManagerItem* pItem, bool bIsDisk);
    void sigDiskAdjust(IManagerItem* pItem);

public slots:
    void slotItemClicked(QTreeWidgetItem* pItem, int column);

private slots:
    void slotcustomContextMenuRequested(const QPoint& pos);
    void slotSelectedDefaultItem();
    void slotItemDblClicked(QTreeWidgetItem* item, int column);
    void slotHeaderSort(int logicalIndex, Qt::SortOrder sortOrder);
    void slotOneClickAdjusted();
    void slotScrollBarChanged(int value);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void InitTree();
    void FillRows();
    void ClearRows();
    void AddBasicDisk(const CDiskPartInfo& disk, QList<QTreeWidgetItem*>& rows);
    void AddToDynamicGroup(const CDiskPartInfo& disk);
    void AddDynamicDiskItems(QList<QTreeWidgetItem*>& rows);
    void AddPartitionItem(QTreeWidgetItem* parent, const PartInfo& entry, IManager* model);
    QTreeWidgetItem* MakePartitionRow(const PartInfo& entry, int64_t size, int64_t freeBytes, bool gptDisk);
    void AddLowSpaceWarning(QTreeWidgetItem* row, const PartInfo& entry);
    void ApplyLowSpaceWarnings();
    QWidget* CreateDiskRowWidget(const QString& text) const;
    QWidget* CreateWarningLabel(const QString& capacity, const QString& freeText) const;
    static QString GetPartitionIconPath(const PartInfo& entry);
    QIcon PartitionIcon(const PartInfo& entry) const;
    // The row of a partition or free space (a dynamic volume's row, under its group), or null.
    QTreeWidgetItem* FindPartitionRow(IManagerItem* item) const;
    void MakeCurrentQuietly(QTreeWidgetItem* row);

    bool m_selectDefault = true;
    QVector<CDiskPartInfo> m_disks;
    // The dynamic disks by group (and sector size), in the order of their first disks.
    struct DynamicGroup {
        QString guid;
        QString name;
        unsigned sectorSize = 512;
        QList<CDiskPartInfo> disks;
    };
    QVector<DynamicGroup> m_dynamicGroups;
    IManagerItem* m_systemItem = nullptr;
    IManagerItem* m_defaultItem = nullptr;
    QMap<QObject*, QPair<IManagerItem*, QTreeWidgetItem*>> m_tips;  // one-click adjust tips
    QList<QPointer<QWidget>> m_tipWindows;
    QVector<QPair<QTreeWidgetItem*, PartInfo>> m_pendingWarnings;
    CTreeHeader* m_header = nullptr;
    int m_fillOrder = 0;
    bool m_japanese = false;  // the UI language, read once per fill
    mutable QIcon m_systemIcon;
    mutable QIcon m_partitionIcon;
};
