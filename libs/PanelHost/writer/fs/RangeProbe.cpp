/*
 * Asks libblkid what a byte range of an open device holds. ProbeFileSystem wants one clear answer
 * and turns it into a device-model code, while FindSignatures collects the magic bytes of file
 * systems and partition tables so that they can be cleared. Both make a probe of their own, limit
 * it to the range and free it before returning; a probe that cannot be set up gives an empty
 * result.
 */
#include "writer/fs/RangeProbe.h"

#include <blkid.h>

#include <cstdlib>
#include <cstring>

#include "DeviceItems.h"

namespace inplace {

namespace {
std::string Value(blkid_probe probe, const char* name) {
    const char* value = nullptr;
    size_t size = 0;
    if (blkid_probe_lookup_value(probe, name, &value, &size) != 0 || !value) return {};
    // strnlen drops the closing NUL that blkid may count in size.
    return std::string(value, strnlen(value, size));
}

// The file-system codes as the device model gives them for blkid's names.
int CodeOf(const std::string& type, const std::string& version) {
    // A vfat whose version is neither FAT12 nor FAT16 counts as FAT32.
    if (type == "vfat")
        return version == "FAT12" ? devmodel::kFsFat12 : version == "FAT16" ? devmodel::kFsFat16 : devmodel::kFsFat32;
    if (type == "ntfs") return devmodel::kFsNtfs;
    if (type == "ext2") return devmodel::kFsExt2;
    if (type == "ext3") return devmodel::kFsExt3;
    if (type == "ext4") return devmodel::kFsExt4;
    return type.empty() ? devmodel::kFsNotRecognized : devmodel::kFsOther;
}
}  // namespace

FoundFileSystem ProbeFileSystem(int fd, uint64_t offset, uint64_t length) {
    FoundFileSystem found;
    blkid_probe probe = blkid_new_probe();
    if (!probe) return found;
    if (blkid_probe_set_device(probe, fd, static_cast<blkid_loff_t>(offset), static_cast<blkid_loff_t>(length)) == 0) {
        blkid_probe_enable_superblocks(probe, 1);
        blkid_probe_set_superblocks_flags(
            probe, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION | BLKID_SUBLKS_UUID);
        // Partition tables are left out, so that one in the range cannot affect the answer.
        blkid_probe_enable_partitions(probe, 0);
        // The safe probe also fails when several file systems match, so such a range comes back as
        // not recognized rather than as a guess.
        if (blkid_do_safeprobe(probe) == 0) {
            found.type = Value(probe, "TYPE");
            found.version = Value(probe, "VERSION");
            found.label = Value(probe, "LABEL");
            found.uuid = Value(probe, "UUID");
            found.found = !found.type.empty();
        }
    }
    blkid_free_probe(probe);
    found.fileSystem = CodeOf(found.type, found.version);
    return found;
}

std::vector<FoundSignature> FindSignatures(int fd, uint64_t offset, uint64_t length) {
    std::vector<FoundSignature> found;
    blkid_probe probe = blkid_new_probe();
    if (!probe) return found;
    if (blkid_probe_set_device(probe, fd, static_cast<blkid_loff_t>(offset), static_cast<blkid_loff_t>(length)) == 0) {
        blkid_probe_enable_superblocks(probe, 1);
        // Superblocks with a wrong checksum are reported too, as their magic can still be found by
        // others.
        blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_MAGIC | BLKID_SUBLKS_TYPE | BLKID_SUBLKS_BADCSUM);
        blkid_probe_enable_partitions(probe, 1);
        blkid_probe_set_partitions_flags(probe, BLKID_PARTS_MAGIC);
        // Each call moves on to the next match, so several old signatures in one range are all
        // collected.
        while (blkid_do_probe(probe) == 0) {
            // blkid names the values SBMAGIC for superblocks and PTMAGIC for partition tables.
            for (const char* prefix : {"SB", "PT"}) {
                const std::string at = Value(probe, (std::string(prefix) + "MAGIC_OFFSET").c_str());
                const char* magic = nullptr;
                size_t size = 0;
                if (at.empty() ||
                    blkid_probe_lookup_value(probe, (std::string(prefix) + "MAGIC").c_str(), &magic, &size) != 0)
                    continue;
                // The offset comes as decimal text, counted from the start of the range.
                const uint64_t where = std::strtoull(at.c_str(), nullptr, 10);
                // Subtracting instead of adding avoids overflow. With length 1000, two bytes at
                // 998 fit and at 999 do not.
                if (where < length && size <= length - where) {
                    std::string type = Value(probe, "TYPE");
                    if (type.empty()) type = Value(probe, "PTTYPE");
                    found.push_back({where, size, type});
                }
            }
        }
    }
    blkid_free_probe(probe);
    return found;
}

}  // namespace inplace
