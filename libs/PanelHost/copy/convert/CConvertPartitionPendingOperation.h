// CConvertPartitionPendingOperation: converts a FAT16 or FAT32 partition to NTFS (code 4111)
// with its files, leaving their data where it lies (NtfsOverFat.h): NTFS is made on scratch with
// the same label and clusters on FAT's cluster boundaries; the files whose clusters meet what
// NTFS writes for itself are copied into the staging folder (ConvertStaging.h), the others are
// hashed where they lie; the new file system is written, every other file's clusters are claimed
// in its $Bitmap and the file is made over them, the copied ones are written into it with
// libntfs-3g, and every file is read back against its hash; an MBR entry gets the NTFS type.
// Every byte the format and the files overwrite that FAT used goes through the disk's write
// record first: a failure puts the FAT file system back at once, a kill leaves the record from
// which the next start puts it back. The staging folder goes when the conversion ends either way;
// only when even the put-back failed is it kept, and the reason names it.
// Decided: refused before anything is written when the staging room is short (the reason says
// how much is needed and how much is free); a file whose hash differs after the copy fails the
// conversion. Target item: the FAT partition (current model); affected item: the NTFS partition
// of the model the operation made.
#pragma once

#include <QCoreApplication>
#include <QString>

#include <cstdint>

#include "CPanelPendingOperation.h"

namespace panelhost {

class CConvertPartitionPendingOperation : public CPanelPendingOperation {
    Q_DECLARE_TR_FUNCTIONS(CConvertPartitionPendingOperation)
public:
    static const char* MomClassName() { return "CConvertPartitionPendingOperation"; }
    CConvertPartitionPendingOperation(IManager* source, IManager* target, IManagerItem* partition,
                                      IManagerItem* converted, int64_t usedBytes);
    int Execute(MomProgressCallback progress, void* user) override;

private:
    int64_t m_usedBytes;
};

}  // namespace panelhost
