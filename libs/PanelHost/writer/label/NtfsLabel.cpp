// The NTFS label: the $Volume file's name attribute, written by libntfs-3g on the range device.
#include <QtEndian>

#include <vector>

#include "LogWriter.h"
#include "writer/InPlaceErrors.h"
#include "writer/device/CNtfsVolume.h"
#include "writer/label/LabelWriter.h"
#include "writer/device/NtfsHeaders.h"

namespace inplace {

int WriteNtfsLabel(IRangeDevice& device, const QString& label) {
    std::vector<ntfschar> name;
    for (const QChar c : label) name.push_back(qToLittleEndian<uint16_t>(c.unicode()));
    const int length = int(name.size());
    name.push_back(0);  // an empty label is a zero-length name, not none
    CNtfsVolume volume;
    if (!volume.Mount(&device, true)) return failure::kFailLabel;
    const int renamed = ntfs_volume_rename(volume.Volume(), name.data(), length);
    if (renamed != 0) CLogWriter::Log("In place: the NTFS label could not be changed");
    const bool unmounted = volume.Unmount();
    return renamed == 0 && unmounted ? 0 : failure::kFailLabel;
}

}  // namespace inplace
