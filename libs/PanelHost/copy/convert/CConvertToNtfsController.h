// CConvertToNtfsController ("15_CConvertPartitionController"): converts a FAT16 or FAT32
// partition to NTFS with its files (CConvertPartitionPendingOperation). Offered for such a
// partition on a writable basic disk that holds neither the boot manager nor Windows (their
// firmware or loader reads FAT) and is large enough for NTFS. The kind it yields marks the
// partition NTFS in the model copy (and its MBR entry type 0x07), keeping its label.
#pragma once

#include "COperationControllerBase.h"

namespace panelhost {

class CConvertToNtfsController : public COperationControllerBase {
public:
    static const char* MomClassName() { return "CConvertToNtfsController"; }
    using COperationControllerBase::COperationControllerBase;
    bool IsApplicable(IManagerItem* item) override;
    IObject* DoUI(QWidget* parent) override;
};

}  // namespace panelhost
