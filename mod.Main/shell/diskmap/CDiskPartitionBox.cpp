#include "shell/diskmap/CDiskPartitionBox.h"

CDiskPartitionBox::CDiskPartitionBox(const CDiskPartInfo* disk, bool interactive, bool, QWidget* parent)
    : QWidget(parent), m_interactive(interactive) {
    if (disk) m_disk = *disk;
}
