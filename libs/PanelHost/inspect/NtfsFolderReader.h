// Reads one folder of an NTFS volume mounted through the in-place library, for the explorer's
// browser. Kept apart from the device-model headers: libntfs-3g's headers define a GUID of their
// own.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include "CPartitionBrowser.h"

namespace inplace {
class CNtfsVolume;
}

namespace panelhost {

// The entries of the folder at `path` ("/", "/Folder"), the file system's own files at the root
// ($MFT ...) and the short twins of long names left out; false with `error` set.
bool ListNtfsFolder(inplace::CNtfsVolume& volume, const QByteArray& path, QVector<CPartitionBrowser::Entry>* entries,
                    QString* error);

}  // namespace panelhost
