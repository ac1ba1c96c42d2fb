// CPartitionBox: one box of a disk-map row, standing for a partition, a usable unallocated
// region or one member of a dynamic volume. Built complete from one snapshot copy; its
// row owns it. GUI thread only.
#pragma once

#include <QWidget>

#include "PartInfo.h"

class CPartitionBox : public QWidget {
    Q_OBJECT
public:
    CPartitionBox(const PartInfo* info, bool volumeSize, QWidget* parent, bool interactive);

    PartInfo* GetPartInfo() { return &m_info; }

signals:
    void sigClick(CPartitionBox* pThis);
    void sigDblClicked(CPartitionBox* pThis);
    void sigChecked(CPartitionBox* pThis, bool bChecked);
    void sigOneClickAdjusted(CPartitionBox* pThis);

private:
    PartInfo m_info;
    bool m_volumeSize = false;
    bool m_interactive = false;
};
