/*
 * Feeds the disk images that hold LDM partitions to one libldm reader, then walks its groups,
 * disks, volumes and partitions into plain structs. Two maps carry the disk numbers through: the
 * path given to libldm leads to the table's number, and within a group the database's disk name
 * leads to that same number. A group's disks are therefore read before its volumes, whose extents
 * look their disk up by name. Volume and extent sizes and offsets are turned from sectors into
 * bytes on the way, while the disks' own areas stay in sectors.
 */
#include "LdmDiskReader.h"

#include "LdmDiskFiles.h"

#include <ldm.h>
#include <unistd.h>

#include <cctype>
#include <map>

#include "platform/PartitionTableIO.h"
#include "platform/WinDisk.h"

namespace ldm {

namespace {

// Owns what libldm hands out: strings to g_free, objects and arrays to unref.
struct GText {
    gchar* text;
    explicit GText(gchar* t) : text(t) {}
    ~GText() { g_free(text); }
    GText(const GText&) = delete;
    GText& operator=(const GText&) = delete;
    // Returns a copy, so a temporary GText can free its text at the end of the statement; null
    // becomes an empty string.
    std::string str() const { return text ? std::string(text) : std::string(); }
};

// Drops one reference to the array when it goes. Pointers from at() are borrowed and must not be
// used after that.
struct GArrayRef {
    GArray* array;
    explicit GArrayRef(GArray* a) : array(a) {}
    ~GArrayRef() {
        if (array) g_array_unref(array);
    }
    GArrayRef(const GArrayRef&) = delete;
    GArrayRef& operator=(const GArrayRef&) = delete;
    guint size() const { return array ? array->len : 0; }
    template <class T>
    T* at(guint i) const {
        // g_array_index checks no bounds, so i must be below size(); a null array has size 0,
        // which keeps the loops from getting here.
        return g_array_index(array, T*, i);
    }
};

uint32_t RecordType(LDMVolumeType type) {
    switch (type) {
    case LDM_VOLUME_TYPE_SIMPLE:
        return 7;
    case LDM_VOLUME_TYPE_SPANNED:
        return 3;
    case LDM_VOLUME_TYPE_STRIPED:
        return 4;
    case LDM_VOLUME_TYPE_MIRRORED:
        return 5;
    case LDM_VOLUME_TYPE_RAID5:
        return 6;
    }
    // Reached only by a value outside the five types above.
    return 0;
}

// Accepts just a letter and a colon: "e:" gives 'E', while "E" or "E:\" gives 0. The casts are
// needed because isalpha and toupper are undefined for negative char values.
char LetterOfHint(const std::string& hint) {
    if (hint.size() == 2 && hint[1] == ':' && std::isalpha(static_cast<unsigned char>(hint[0])))
        return char(std::toupper(static_cast<unsigned char>(hint[0])));
    return 0;
}

// Whether the disk's table holds an LDM partition (MBR type 0x42, GPT LDM metadata or data):
// only such a disk is handed to libldm, which keeps what it allocated for any other GPT disk.
bool TableHoldsLdm(int fd, uint32_t sectorSize) {
    platform::DiskLayout layout;
    // A table that cannot be read counts as holding no LDM, so the disk is passed over without an
    // entry in the scan's problems.
    if (!ReadDiskTable(fd, sectorSize, &layout)) return false;
    for (const platform::PartitionRecord& r : layout.partitions) {
        // Empty entries are skipped before their type is looked at.
        if (r.sectorCount == 0) continue;
        if (layout.style == PARTITION_STYLE_GPT
                ? (r.typeGuid == PARTITION_LDM_METADATA_GUID || r.typeGuid == PARTITION_LDM_DATA_GUID)
                : r.mbrType == 0x42)
            return true;
    }
    return false;
}

}  // namespace

LdmScan ReadDynamicDisks(const std::vector<platform::DiskRecord>& disks) {
    LdmScan scan;
    LDM* reader = ldm_new();
    if (!reader) return scan;
    std::map<std::string, int> numberOfPath;  // the path each image was added under -> disk number
    for (const platform::DiskRecord& disk : disks) {
        const int fd = platform::OpenDiskImage(disk, false);
        if (fd < 0) continue;
        const uint32_t sectorSize = disk.sectorSize ? disk.sectorSize : 512;
        // The descriptor still belongs to this loop here, so this branch closes it; once
        // ldm_add_fd is called it no longer does.
        if (!TableHoldsLdm(fd, sectorSize)) {
            ::close(fd);
            continue;
        }
        // The disk number is the name libldm knows the device by, so that nothing is looked up by path.
        // libldm takes the descriptor and closes it itself, whether or not it reads the disk: closing
        // it again here could close a file that has since been given the same number.
        const std::string path = std::to_string(disk.number);
        // GLib expects an error pointer to be null before the call that may set it, hence a new
        // one for each disk.
        GError* error = nullptr;
        if (ldm_add_fd(reader, fd, sectorSize, path.c_str(), &error)) {
            numberOfPath[path] = disk.number;
            scan.dynamicDisks.push_back(disk.number);
        } else if (error) {
            // A disk that libldm finds not to be LDM is left out silently; other errors are kept
            // with the disk's number, as in "disk 3: ...".
            if (!g_error_matches(error, LDM_ERROR, LDM_ERROR_NOT_LDM))
                scan.problems.push_back("disk " + path + ": " + (error->message ? error->message : "unreadable"));
            g_error_free(error);
        }
    }

    GArrayRef groups(ldm_get_disk_groups(reader));
    for (guint g = 0; g < groups.size(); ++g) {
        LDMDiskGroup* group = groups.at<LDMDiskGroup>(g);
        const std::string groupGuid = GText(ldm_disk_group_get_guid(group)).str();
        const std::string groupName = GText(ldm_disk_group_get_name(group)).str();
        // Made anew for each group, so that a "Disk1" of one group is not taken for the "Disk1" of
        // another.
        std::map<std::string, int> numberOfDisk;  // database name -> table number
        GArrayRef members(ldm_disk_group_get_disks(group));
        for (guint d = 0; d < members.size(); ++d) {
            LDMDisk* member = members.at<LDMDisk>(d);
            ReadDisk out;
            out.group = groupGuid;
            out.groupName = groupName;
            out.name = GText(ldm_disk_get_name(member)).str();
            out.guid = GText(ldm_disk_get_guid(member)).str();
            const GText device(ldm_disk_get_device(member));
            // Without a device, or with one not added above, the disk keeps number -1 and counts
            // as absent.
            if (device.text) {
                const auto found = numberOfPath.find(device.str());
                if (found != numberOfPath.end()) out.diskNumber = found->second;
            }
            out.dataStart = int64_t(ldm_disk_get_data_start(member));
            out.dataSize = int64_t(ldm_disk_get_data_size(member));
            out.metadataStart = int64_t(ldm_disk_get_metadata_start(member));
            out.metadataSize = int64_t(ldm_disk_get_metadata_size(member));
            // Absent disks are entered too, with -1, so an extent on one of them comes out as
            // absent as well.
            numberOfDisk[out.name] = out.diskNumber;
            scan.disks.push_back(out);
        }
        // Uses the same fallback of 512 as when the disks were added, so that libldm's sector
        // counts are multiplied by the size it was given.
        std::map<int, uint32_t> sectorOf;
        for (const platform::DiskRecord& disk : disks) sectorOf[disk.number] = disk.sectorSize ? disk.sectorSize : 512;

        GArrayRef volumes(ldm_disk_group_get_volumes(group));
        for (guint v = 0; v < volumes.size(); ++v) {
            LDMVolume* volume = volumes.at<LDMVolume>(v);
            ReadVolume out;
            out.group = groupGuid;
            out.name = GText(ldm_volume_get_name(volume)).str();
            out.guid = GText(ldm_volume_get_guid(volume)).str();
            out.type = RecordType(ldm_volume_get_voltype(volume));
            out.partitionType = ldm_volume_get_part_type(volume);
            out.hint = out.letter = LetterOfHint(GText(ldm_volume_get_hint(volume)).str());
            GArrayRef parts(ldm_volume_get_partitions(volume));
            int present = 0;
            // Follows the last present member seen and stays 512 when there is none; the volume's
            // size and chunk are scaled by it after the loop.
            uint32_t sector = 512;
            for (guint p = 0; p < parts.size(); ++p) {
                LDMPartition* part = parts.at<LDMPartition>(p);
                ReadExtent extent;
                extent.name = GText(ldm_partition_get_name(part)).str();
                LDMDisk* disk = ldm_partition_get_disk(part);
                int64_t dataStart = 0;
                if (disk) {
                    extent.disk = GText(ldm_disk_get_name(disk)).str();
                    dataStart = int64_t(ldm_disk_get_data_start(disk));
                    // The partition hands out its own reference to the disk, so it is released
                    // once the name and data start have been taken.
                    g_object_unref(disk);
                }
                const auto number = numberOfDisk.find(extent.disk);
                extent.diskNumber = number == numberOfDisk.end() ? -1 : number->second;
                // Partition starts count from the start of the disk's data area.
                const uint32_t bytes = extent.diskNumber >= 0 ? sectorOf[extent.diskNumber] : sector;
                if (extent.diskNumber >= 0) {
                    sector = bytes;
                    ++present;
                }
                // With a data area at sector 63, a partition start of 2048 and 512-byte sectors,
                // the offset is (63 + 2048) * 512 = 1080832. An absent member has no sector size
                // of its own and uses the last one seen.
                extent.offset = (dataStart + int64_t(ldm_partition_get_start(part))) * bytes;
                extent.length = int64_t(ldm_partition_get_size(part)) * bytes;
                out.extents.push_back(extent);
            }
            // The volume's size is a sector count as well: 2097152 sectors of 512 bytes make 1
            // GiB.
            out.size = int64_t(ldm_volume_get_size(volume)) * sector;
            out.chunk = int64_t(ldm_volume_get_chunk_size(volume)) * sector;
            const int members = int(out.extents.size());
            // A volume without partitions would pass the equality as 0 == 0, so it is ruled out
            // first.
            out.complete = members > 0 && present == members;
            // A mirror needs any one member, as each holds the whole data. RAID-5 can rebuild one
            // missing column from the others: 2 of 3 or 3 of 4 will do, 2 of 4 will not. The other
            // types, an unknown 0 included, need every member.
            if (out.type == 5)
                out.readable = present > 0;
            else if (out.type == 6)
                out.readable = members >= 3 && present >= members - 1;
            else
                out.readable = out.complete;
            scan.volumes.push_back(out);
        }
    }
    // The scan holds only copied strings and numbers, so it stays valid after the reader is
    // released.
    g_object_unref(reader);
    return scan;
}

}  // namespace ldm
