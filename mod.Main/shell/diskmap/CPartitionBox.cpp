#include "shell/diskmap/CPartitionBox.h"

CPartitionBox::CPartitionBox(const PartInfo* info, bool volumeSize, QWidget* parent, bool interactive)
    : QWidget(parent), m_volumeSize(volumeSize), m_interactive(interactive) {
    if (info) m_info = *info;
}
