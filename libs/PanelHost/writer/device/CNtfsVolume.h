// CNtfsVolume: an NTFS file system mounted with libntfs-3g through an IRangeDevice: the library's
// device operations add nothing but the partition's offset (the range device does), so the volume
// is used where it lies in the disk, without a loop device or FUSE; on a CProtectedRange its writes
// are staged and reach the disk through the write record when the volume is synced or unmounted.
// The volume is unmounted (cleanly, flushing the device) by Unmount or when the object goes.
// Decided: a volume whose journal is not clean, or that is hibernated, is not mounted for writing
// (libntfs-3g's own refusal), rather than forced. libntfs-3g's messages go to the program's log.
// libntfs-3g is not thread-safe across volumes it logs for; one volume per thread at a time.
#pragma once

#include <memory>

#include "writer/device/IRangeDevice.h"

struct _ntfs_volume;
struct ntfs_device;

namespace inplace {

class DW_INPLACE_EXPORT CNtfsVolume {
public:
    CNtfsVolume();
    ~CNtfsVolume();
    CNtfsVolume(const CNtfsVolume&) = delete;
    CNtfsVolume& operator=(const CNtfsVolume&) = delete;

    // Mounts the file system on the device (read-only unless writable and the device is).
    bool Mount(IRangeDevice* device, bool writable);
    // Unmounts; false when libntfs-3g could not write back what it held.
    bool Unmount();
    _ntfs_volume* Volume() const { return m_volume; }

    struct Private;

private:
    std::unique_ptr<Private> m_private;
    ntfs_device* m_device = nullptr;
    _ntfs_volume* m_volume = nullptr;
};

}  // namespace inplace
