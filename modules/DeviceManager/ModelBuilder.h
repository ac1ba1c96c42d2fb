// Builds a device model from the disk table: each disk's image is opened once, its
// partition table read once through the platform layer, each partition probed once; the
// volume table (sidecars) gives letters, boot and system flags, volume names and the used
// space that the file system does not tell. A disk whose table cannot be trusted is listed
// as unsupported; it never hides the other disks. A disk whose image cannot be opened (a
// folder, a device, a missing file) or holds less than one sector is listed offline and
// unsupported, without size or items, with the reason (IDiskOpenState). A file system over a whole disk without
// a table makes a super floppy (disk type 8) with one partition.
//
// A disk whose LDM database libldm reads lists the members of its group's volumes that lie on
// it (one partition each, at the member's place), not the LDM entries of its table. Every member
// carries its volume's letter (from the database's hint) and the file system read through all
// the volume's members; its free space is that of its LDM data area only.
//
// Sidecar keys the model reads besides the platform's (all optional):
//   [Disk]            Virtual=1  HostsVirtual=1  SystemReserve=1  Kind=4 (storage-space disk)
//   [Volume@<offset>] FileSystemCode=n (overrides the probe, e.g. 17 for a locked BitLocker
//                     NTFS)  StatusFlags=n  SkipCheck=1  MinimumSectors=n  MaximumBytes=n
//                     Letter=X or - at a dynamic volume's member (over its database's hint)
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "FileSystemProbe.h"
#include "LdmDiskReader.h"
#include "ModelData.h"

namespace platform {
struct DiskRecord;
struct DiskLayout;
struct VolumeRecord;
}  // namespace platform

namespace dm {

class CDeviceModel;

// The dynamic disks of the table: their databases (each volume with the letter it gets) and each
// volume's file system read through all its members, in the order of `scan.volumes` (not found
// when it is none the model names through the volume, or too few members are present).
struct DynamicDisks {
    ldm::LdmScan scan;
    std::vector<ProbeResult> fileSystems;
};

// What is known of the file systems of one disk's partitions whose bytes did not change
// since they were probed, by (first sector, sector count): the build takes it as the probe.
struct KnownProbes {
    int diskNumber = -1;
    std::map<std::pair<int64_t, int64_t>, ProbeResult> results;
};

class ModelBuilder {
public:
    // A new model (no reference taken) holding every disk of the table in disk order.
    static CDeviceModel* Build(const KnownProbes* known = nullptr);

    // One disk: its values and allocated partitions (exposed for tests of the rules). A disk
    // whose dynamic-disk database `dynamic` read has one partition per volume member on it.
    static void ReadDisk(const platform::DiskRecord& record, const std::vector<platform::VolumeRecord>& volumes,
                         DiskData* disk, std::vector<PartData>* partitions, const KnownProbes* known = nullptr,
                         const DynamicDisks* dynamic = nullptr);

    // The table's dynamic disks, their volumes' letters given beside `volumes`.
    static DynamicDisks ReadDynamicDisks(const std::vector<platform::DiskRecord>& disks,
                                         const std::vector<platform::VolumeRecord>& volumes);

    // Fills the disk's style and usable range from a layout; false when the layout's
    // partitions are not usable (outside the disk, overlapping, logicals outside the container).
    static bool ApplyLayout(const platform::DiskLayout& layout, DiskData* disk, std::vector<PartData>* partitions);
};

}  // namespace dm
