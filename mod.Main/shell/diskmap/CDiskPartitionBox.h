// CDiskPartitionBox: one row of the disk map: the disk head at the left and one partition
// box per partition or usable unallocated region. Built complete from a snapshot copy of
// the disk; the map owns it and replaces it on every rebuild. GUI thread only.
#pragma once

#include <QList>
#include <QWidget>

#include "CDiskPartInfo.h"
#include "DeviceModel.h"

class CPartitionBox;

class CDiskPartitionBox : public QWidget {
    Q_OBJECT
public:
    CDiskPartitionBox(const CDiskPartInfo* disk, bool interactive, bool response, QWidget* parent);

    CDiskPartInfo* GetDiskInfo() { return &m_disk; }
    QList<CPartitionBox*> GetPartitionBoxes() const { return m_boxes; }

signals:
    void sigContextMenuRequested(const QPoint& pos);
    void sigItemClicked(IManagerItem* pItem, bool bDiskItem);
    void sigPartItemChecked(IManagerItem* pItem, bool bChecked);
    void sigPartItemDblClicked(IManagerItem* pItem);
    void sigOneClickAdjusted(IManagerItem* pItem);

private:
    CDiskPartInfo m_disk;
    bool m_interactive = false;
    QList<CPartitionBox*> m_boxes;
};
