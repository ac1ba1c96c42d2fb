#include "FileSystemIdentity.h"

#include <ext2fs/ext2fs.h>

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "AllocationReader.h"
#include "BootSectorCopies.h"
#include "CDiskImageRange.h"
#include "DeviceItems.h"
#include "FsLayouts.h"
#include "platform/DiskTable.h"
#include "writer/device/CExt2RangeName.h"

namespace copyengine {

namespace {

bool IsFat(int fs) { return fs == devmodel::kFsFat12 || fs == devmodel::kFsFat16 || fs == devmodel::kFsFat32; }
bool IsExt(int fs) { return fs == devmodel::kFsExt2 || fs == devmodel::kFsExt3 || fs == devmodel::kFsExt4; }

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A boot sector of the file system, with the offsets of its copies from the file system's start.
struct BootSectors {
    std::vector<uint8_t> sector;
    std::vector<int64_t> places;  // the primary first
    bool fat32 = false;
};

bool ReadBootSectors(const CDiskImage& disk, int64_t offset, int64_t length, int fileSystem, BootSectors* out,
                     std::string* why) {
    out->sector.assign(512, 0);
    if (!disk.ReadAt(offset, out->sector.data(), 512) || out->sector[510] != 0x55 || out->sector[511] != 0xAA) {
        if (why) *why = "the boot sector is not readable";
        return false;
    }
    const uint8_t* s = out->sector.data();
    out->places = {0};
    if (fileSystem == devmodel::kFsNtfs) {
        fsmaps::NtfsGeometry g;
        if (std::memcmp(s + 3, "NTFS    ", 8) != 0 || !fsmaps::ReadNtfsGeometry(s, length, &g)) {
            if (why) *why = "the NTFS boot sector is not sane";
            return false;
        }
    } else {
        fsmaps::FatGeometry g;
        if (!fsmaps::ReadFatGeometry(s, length, &g)) {
            if (why) *why = "the FAT boot sector is not sane";
            return false;
        }
        out->fat32 = g.bits == 32;
    }
    // Every copy the checkers compare with it (FAT32's backup; NTFS's after the volume and in
    // the partition's last sector).
    for (uint64_t at : bootsector::CopyOffsets(s, uint64_t(length))) {
        uint8_t copy[512];
        if (disk.ReadAt(offset + int64_t(at), copy, sizeof(copy)) && bootsector::IsCopyOf(copy, s))
            out->places.push_back(int64_t(at));
    }
    return true;
}

// Writes `bytes` at `at` within every copy of the boot sector that still agrees with the
// primary on the field's old value.
bool PatchBootSectors(const CDiskImage& disk, int64_t offset, const BootSectors& boot, size_t at,
                      const std::vector<uint8_t>& bytes) {
    for (int64_t place : boot.places) {
        uint8_t sector[512];
        if (!disk.ReadAt(offset + place, sector, sizeof(sector))) return false;
        if (place != 0 && std::memcmp(sector + at, boot.sector.data() + at, bytes.size()) != 0) continue;
        std::memcpy(sector + at, bytes.data(), bytes.size());
        if (!disk.WriteAt(offset + place, sector, sizeof(sector))) return false;
    }
    return true;
}

// A random RFC 4122 version-4 UUID in the byte order ext keeps it (the text order, not a
// GUID's mixed order): the version in byte 6's high nibble, the variant 10 in byte 8's top bits.
void NewVersion4Uuid(uint8_t* out) {
    size_t got = 0;
    while (got < 16) {
        const ssize_t n = getrandom(out + got, 16 - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // No random source: the GUID maker's bytes (random as well), in the same order.
            const GUID fallback = platform::NewRandomGuid();
            std::memcpy(out, &fallback, 16);
            break;
        }
        got += size_t(n);
    }
    out[6] = uint8_t((out[6] & 0x0F) | 0x40);
    out[8] = uint8_t((out[8] & 0x3F) | 0x80);
}

struct ExtHandle {
    ext2_filsys fs = nullptr;
    ~ExtHandle() {
        if (fs) ext2fs_free(fs);
    }
};

bool RenewExtUuid(const CDiskImage& disk, int64_t offset, int64_t length, std::string* why) {
    // Written straight to the disk (CDiskImage): the copy holds nothing until it is published.
    CDiskImageRange range(disk, offset, length, true);
    inplace::CExt2RangeName name(&range);
    ExtHandle handle;
    errcode_t error = ext2fs_open2(name.Name(), nullptr, EXT2_FLAG_RW | EXT2_FLAG_64BITS, 0, 0,
                                   inplace::RangeIoManager(), &handle.fs);
    if (error) {
        if (why) *why = std::string("the ext file system cannot be opened: ") + error_message(error);
        return false;
    }
    ext2_filsys fs = handle.fs;
    if (ext2fs_has_feature_metadata_csum(fs->super) && !ext2fs_has_feature_csum_seed(fs->super)) {
        // The checksums stay valid: they keep being seeded from the old UUID.
        fs->super->s_checksum_seed = fs->csum_seed;
        ext2fs_set_feature_csum_seed(fs->super);
    }
    static_assert(sizeof(fs->super->s_uuid) == 16, "UUID size");
    NewVersion4Uuid(fs->super->s_uuid);
    ext2fs_init_csum_seed(fs);
    // Group-descriptor checksums without metadata checksums are seeded from the UUID itself.
    if (ext2fs_has_group_desc_csum(fs))
        for (dgrp_t group = 0; group < fs->group_desc_count; ++group) ext2fs_group_desc_csum_set(fs, group);
    ext2fs_mark_super_dirty(fs);
    // Every copy of the superblock and the group descriptors, not only the primary ones.
    fs->flags &= ~(EXT2_FLAG_SUPER_ONLY | EXT2_FLAG_MASTER_SB_ONLY);
    error = ext2fs_close(fs);  // frees the handle only when it wrote everything
    if (error) {
        if (why) *why = std::string("the ext superblock cannot be written: ") + error_message(error);
        return false;
    }
    handle.fs = nullptr;
    return true;
}

}  // namespace

bool RenewFileSystemIdentity(const CDiskImage& disk, int64_t offset, int64_t length, int fileSystem, std::string* why) {
    if (IsExt(fileSystem)) return RenewExtUuid(disk, offset, length, why);
    if (!IsFat(fileSystem) && fileSystem != devmodel::kFsNtfs) return true;  // nothing that could clash
    BootSectors boot;
    if (!ReadBootSectors(disk, offset, length, fileSystem, &boot, why)) return false;
    const GUID fresh = platform::NewRandomGuid();
    std::vector<uint8_t> id(reinterpret_cast<const uint8_t*>(&fresh), reinterpret_cast<const uint8_t*>(&fresh) + 8);
    size_t at = 0x48;  // NTFS: the 64-bit serial number
    if (IsFat(fileSystem)) {
        // The 32-bit volume ID of the extended boot record, when the sector has one.
        const size_t signature = boot.fat32 ? 0x42 : 0x26;
        if (boot.sector[signature] != 0x29) return true;
        at = signature + 1;
        id.resize(4);
    }
    if (!PatchBootSectors(disk, offset, boot, at, id)) {
        if (why) *why = "the boot sector cannot be written";
        return false;
    }
    return true;
}

std::string ReadFileSystemIdentity(const CDiskImage& disk, int64_t offset, int64_t length, int fileSystem) {
    if (IsExt(fileSystem)) {
        uint8_t sb[1024];
        if (!disk.ReadAt(offset + 1024, sb, sizeof(sb)) || fsmaps::Le16(sb + 56) != 0xEF53) return {};
        char text[40];
        const uint8_t* u = sb + 104;
        std::snprintf(text, sizeof(text), "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[0],
                      u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
        return text;
    }
    BootSectors boot;
    if (!ReadBootSectors(disk, offset, length, fileSystem, &boot, nullptr)) return {};
    char text[24];
    if (fileSystem == devmodel::kFsNtfs) {
        std::snprintf(text, sizeof(text), "%016llX",
                      static_cast<unsigned long long>(fsmaps::Le64(boot.sector.data() + 0x48)));
        return text;
    }
    const size_t at = (boot.fat32 ? 0x42 : 0x26) + 1;
    const uint32_t id = fsmaps::Le32(boot.sector.data() + at);
    std::snprintf(text, sizeof(text), "%04X-%04X", id >> 16, id & 0xFFFF);
    return text;
}

bool SetBootSectorHiddenSectors(const CDiskImage& disk, int64_t offset, int64_t length, int fileSystem,
                                uint64_t hiddenSectors, std::string* why) {
    if (!IsFat(fileSystem) && fileSystem != devmodel::kFsNtfs) return true;
    if (hiddenSectors > 0xFFFFFFFFu) return true;
    BootSectors boot;
    if (!ReadBootSectors(disk, offset, length, fileSystem, &boot, why)) return false;
    std::vector<uint8_t> value(4);
    Put32(value.data(), uint32_t(hiddenSectors));
    if (!PatchBootSectors(disk, offset, boot, 28, value)) {
        if (why) *why = "the boot sector cannot be written";
        return false;
    }
    return true;
}

}  // namespace copyengine
