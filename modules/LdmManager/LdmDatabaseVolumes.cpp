/*
 * Turns the dynamic volumes found by a scan into fixed-layout volume records with their extent
 * lists. ReadDatabaseVolumes takes one listing of the disks and uses it for the scan, the letters
 * and the reads through each volume, so disk numbers mean the same in every step. RecordsOfScan
 * fills each record field by field at its offset, and a field it skips stays zero.
 */
#include "LdmDatabaseVolumes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "LdmVolumeFileSystem.h"
#include "LdmVolumeLetters.h"
#include "LdmVolumeReader.h"
#include "platform/DiskTable.h"

namespace ldm {

namespace {
// "Volume12" -> 12; 0 when the name carries no number.
uint32_t NumberOfName(const std::string& name) {
    const size_t digits = name.find_first_of("0123456789");
    if (digits == std::string::npos) return 0;
    return uint32_t(std::strtoul(name.c_str() + digits, nullptr, 10));
}
}  // namespace

DatabaseVolumes RecordsOfScan(const LdmScan& scan, const std::vector<platform::DiskRecord>& disks) {
    DatabaseVolumes out;
    out.dynamicDisks = scan.dynamicDisks;
    for (const ReadVolume& v : scan.volumes) {
        DeclaredVolume d;
        uint8_t* r = d.record.data();
        GUID id{};
        if (platform::GuidFromString(v.guid, &id)) std::memcpy(r + kRecVolumeId, &id, 16);
        WriteU32(r + kRecVolumeType, v.type);
        uint32_t flags = kFlagLdm2 | (v.type == 6 ? kFlagLdm : 0);
        // A number of 0 counts as none: "Volume0" leaves both the field and its flag unset, while
        // "Volume12" stores 12 and sets the flag.
        if (const uint32_t number = NumberOfName(v.name)) {
            WriteU32(r + kRecNumber, number);
            flags |= kFlagNumber;
        }
        WriteU32(r + kRecFlags, flags);
        // The file system, read through the volume's members when enough of them are present.
        VolumeFileSystem fs;
        if (v.readable) {
            const VolumeReader reader(v, disks);
            fs = ReadVolumeFileSystem(
                [&reader](int64_t at, void* buffer, size_t n) { return reader.Read(at, buffer, n); }, v.size);
        }
        WriteU32(r + kRecFileSystem, uint32_t(fs.fsCode));
        std::memcpy(r + kRecLabel, fs.label.data(), std::min<size_t>(fs.label.size(), 258));
        WriteU32(r + kRecClusterBytes, fs.clusterBytes);
        // Guards the division when no sector size was read; 4096-byte clusters on 512-byte sectors
        // give 8.
        WriteU32(r + kRecSectorsPerCluster, fs.sectorBytes ? fs.clusterBytes / fs.sectorBytes : 0);
        WriteI64(r + kRecUsedBytes, std::max<int64_t>(0, fs.usedBytes));
        r[kRecDriveLetter] = uint8_t(v.letter);
        WriteI64(r + kRecValue, v.size);
        // Absent members are dropped, so a record can carry fewer extents than the volume has
        // members.
        for (const ReadExtent& e : v.extents)
            if (e.diskNumber >= 0) d.extents.push_back(MakeExtent(e.diskNumber, e.offset, e.length));
        out.volumes.push_back(std::move(d));
    }
    return out;
}

DatabaseVolumes ReadDatabaseVolumes() {
    const std::vector<platform::DiskRecord> disks = platform::ListDisks();
    LdmScan scan = ReadDynamicDisks(disks);
    // Must come before RecordsOfScan, which copies each volume's letter into its record.
    GiveVolumeLetters(&scan, disks, platform::ListVolumes());
    return RecordsOfScan(scan, disks);
}

}  // namespace ldm
