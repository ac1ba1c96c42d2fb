// CConvertToNtfsDialog: asks whether to convert a FAT partition to NTFS, on the one
// operation-dialog frame. It says where the files wait while the partition is formatted and
// how much room that needs, and the check disables "Convert" with the needed and the free
// room when there is not enough. Window object name "ConvertToNtfsDialog". GUI thread.
#pragma once

#include <cstdint>

#include "COperationDialog.h"

namespace panelhost {

class CConvertToNtfsDialog : public COperationDialog {
    Q_OBJECT
public:
    CConvertToNtfsDialog(QWidget* parent, IManagerItem* partition, int64_t usedBytes);
};

}  // namespace panelhost
