// Copies every file and folder of a FAT file system out into a folder of this machine's file
// system with mcopy (mtools), which reads the file system where it lies in the disk
// (CRangeAccess::MtoolsPath, through the disk's open descriptor). Long names arrive as UTF-8;
// modification times are kept. The folder must exist; the file system is only read.
#pragma once

#include <QString>

namespace inplace {
class CRangeAccess;
}

namespace copyfiles {

// partition: the file system's range, opened through the disk table; from: the file system's
// folder to copy ("" for all of it; a folder is copied as a folder of that name). False with the
// tool's words in *why.
bool ExportFatFiles(const inplace::CRangeAccess& partition, const QString& folder, QString* why,
                    const QString& from = QString());

}  // namespace copyfiles
