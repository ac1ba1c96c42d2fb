// dw-fat-resize: libparted's FAT resizer on one partition of a disk image, as its own process
// so that the resize guard can be preloaded into it (UndoJournalFormat.h) and libparted's
// global state and assertions stay out of the program.
//
//   dw-fat-resize info <image> <first sector> <sectors>
//       prints "minimum <bytes>", "maximum <bytes>" and "type <fat16|fat32|fat12>": the sizes the
//       volume can take keeping its FAT type (libparted would turn a FAT32 volume below 257 MiB
//       into FAT16, and does not give a FAT12/16 volume larger clusters, so its cluster count
//       caps it);
//   dw-fat-resize resize <image> <first sector> <sectors> <new sectors>
//       resizes the file system in place, keeping its first sector.
// Sectors are 512 bytes (libparted's unit for an image file). Exit status 0 on success, 2 for
// bad arguments, 3 when no FAT file system can be opened there (libparted's messages on standard
// error say why), 4 when the resize failed, 5 for a FAT12 file system (libparted has no resizer
// for FAT12; the boot sector's cluster count tells it, whatever the type field says). libparted's
// questions are answered conservatively: "no" to a question (a change of the FAT type among
// them), "ignore" for a warning that offers it, "cancel" for anything else; each message goes
// to standard error.
// libparted writes a boot sector of its own making: the volume keeps its serial number, its
// label and its OEM name here (the label would otherwise read "NO NAME" in the boot sector while
// the root folder still holds the old one, which fsck.fat reports).
#include <parted/parted.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int64_t kFat32Minimum = int64_t(257) << 20;

PedExceptionOption Answer(PedException* exception) {
    std::fprintf(stderr, "libparted: %s\n", exception->message ? exception->message : "");
    if (exception->options & PED_EXCEPTION_NO) return PED_EXCEPTION_NO;
    if (exception->type <= PED_EXCEPTION_WARNING && (exception->options & PED_EXCEPTION_IGNORE))
        return PED_EXCEPTION_IGNORE;
    if (exception->options & PED_EXCEPTION_CANCEL) return PED_EXCEPTION_CANCEL;
    return PED_EXCEPTION_UNHANDLED;
}

bool Number(const char* text, long long* value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    *value = std::strtoll(text, &end, 10);
    return errno == 0 && end && *end == 0 && *value >= 0;
}

// The device and the file system at the range, closed when it goes.
class FatVolume {
public:
    FatVolume(const char* image, PedSector first, PedSector length) {
        m_device = ped_device_get(image);
        if (!m_device || m_device->sector_size != 512 || !ped_device_open(m_device)) return;
        m_open = true;
        if (first + length > m_device->length) return;
        m_geometry = ped_geometry_new(m_device, first, length);
        if (!m_geometry) return;
        PedFileSystemType* type = ped_file_system_probe(m_geometry);
        if (!type || std::strncmp(type->name, "fat", 3) != 0) return;
        m_type = type->name;
        m_fs = ped_file_system_open(m_geometry);
    }
    ~FatVolume() {
        if (m_fs) ped_file_system_close(m_fs);
        if (m_geometry) ped_geometry_destroy(m_geometry);
        if (m_open) ped_device_close(m_device);
        if (m_device) ped_device_destroy(m_device);
    }
    FatVolume(const FatVolume&) = delete;
    FatVolume& operator=(const FatVolume&) = delete;

    PedFileSystem* FileSystem() { return m_fs; }
    PedDevice* Device() { return m_device; }
    const std::string& Type() const { return m_type; }
    // Closes the file system (writing what it holds); false when that failed.
    bool Close() {
        PedFileSystem* fs = m_fs;
        m_fs = nullptr;
        return fs && ped_file_system_close(fs);
    }

private:
    PedDevice* m_device = nullptr;
    bool m_open = false;
    PedGeometry* m_geometry = nullptr;
    PedFileSystem* m_fs = nullptr;
    std::string m_type;
};

unsigned Le16(const unsigned char* p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }

int Info(FatVolume& volume, PedSector first) {
    PedConstraint* constraint = ped_file_system_get_resize_constraint(volume.FileSystem());
    unsigned char boot[512];
    if (!constraint || !ped_device_read(volume.Device(), boot, first, 1)) return 4;
    int64_t minimum = int64_t(constraint->min_size) * 512;
    int64_t maximum = int64_t(constraint->max_size) * 512;
    ped_constraint_destroy(constraint);
    if (volume.Type() == "fat32") {
        minimum = std::max(minimum, kFat32Minimum);
    } else {
        // Room for the largest cluster count of the type at the present cluster size.
        const int64_t sectorBytes = Le16(boot + 0x0B), clusterSectors = boot[0x0D];
        const int64_t reserved = Le16(boot + 0x0E), fats = boot[0x10], rootEntries = Le16(boot + 0x11);
        const int64_t fatSectors = Le16(boot + 0x16);
        const int64_t clusters = volume.Type() == "fat12" ? 4084 : 65524;
        if (sectorBytes >= 512 && clusterSectors > 0)
            maximum =
                std::min(maximum, (reserved + fats * fatSectors + (rootEntries * 32 + sectorBytes - 1) / sectorBytes +
                                   clusters * clusterSectors) *
                                      sectorBytes);
    }
    std::printf("minimum %" PRId64 "\n", minimum);
    std::printf("maximum %" PRId64 "\n", maximum);
    std::printf("type %s\n", volume.Type().c_str());
    return 0;
}

// Where a boot sector keeps its serial number and label: FAT32's extended fields lie further on.
size_t SerialOffset(const unsigned char* boot) { return Le16(boot + 0x16) == 0 ? 0x43 : 0x27; }

// Gives the new boot sector (and FAT32's backup) the old one's OEM name, serial and label.
bool KeepIdentity(PedDevice* device, PedSector first, const unsigned char* old) {
    unsigned char boot[512];
    if (!ped_device_read(device, boot, first, 1)) return false;
    const size_t from = SerialOffset(old), to = SerialOffset(boot);
    std::memcpy(boot + 3, old + 3, 8);
    std::memcpy(boot + to, old + from, 4 + 11);
    if (!ped_device_write(device, boot, first, 1)) return false;
    const unsigned backup = to == 0x43 ? Le16(boot + 0x32) : 0;
    if (backup == 0 || backup == 0xFFFF) return true;
    unsigned char copy[512];
    if (!ped_device_read(device, copy, first + backup, 1) || copy[510] != 0x55 || copy[511] != 0xAA) return true;
    std::memcpy(copy + 3, old + 3, 8);
    std::memcpy(copy + to, old + from, 4 + 11);
    return ped_device_write(device, copy, first + backup, 1);
}

int Resize(FatVolume& volume, PedSector first, PedSector newLength) {
    unsigned char old[512];
    if (!ped_device_read(volume.Device(), old, first, 1)) return 4;
    PedGeometry* target = ped_geometry_new(volume.Device(), first, newLength);
    if (!target) return 4;
    const int resized = ped_file_system_resize(volume.FileSystem(), target, nullptr);
    ped_geometry_destroy(target);
    if (!resized) return 4;
    if (!volume.Close() || !KeepIdentity(volume.Device(), first, old) || !ped_device_sync(volume.Device())) return 4;
    return 0;
}

// Whether the boot sector at the first sector describes a FAT12 volume: fewer than 4085
// clusters by its own geometry (the rule every FAT driver uses).
bool IsFat12(const char* image, long long first) {
    std::FILE* file = std::fopen(image, "rb");
    if (!file) return false;
    unsigned char boot[512];
    const bool read = fseeko(file, off_t(first) * 512, SEEK_SET) == 0 && std::fread(boot, 1, 512, file) == 512;
    std::fclose(file);
    if (!read || boot[510] != 0x55 || boot[511] != 0xAA) return false;
    const uint64_t sectorBytes = Le16(boot + 0x0B), clusterSectors = boot[0x0D];
    const uint64_t reserved = Le16(boot + 0x0E), fats = boot[0x10], rootEntries = Le16(boot + 0x11);
    const uint64_t fatSectors = Le16(boot + 0x16);
    const uint64_t total = Le16(boot + 0x13) ? Le16(boot + 0x13)
                                             : uint64_t(boot[0x20]) | uint64_t(boot[0x21]) << 8 |
                                                   uint64_t(boot[0x22]) << 16 | uint64_t(boot[0x23]) << 24;
    if (sectorBytes < 512 || (sectorBytes & (sectorBytes - 1)) || clusterSectors == 0 || fatSectors == 0) return false;
    const uint64_t meta = reserved + fats * fatSectors + (rootEntries * 32 + sectorBytes - 1) / sectorBytes;
    if (total <= meta) return false;
    return (total - meta) / clusterSectors < 4085;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    const std::string mode = argv[1];
    long long first = 0, length = 0, newLength = 0;
    if (!Number(argv[3], &first) || !Number(argv[4], &length) || length == 0) return 2;
    if (mode == "resize" && (argc != 6 || !Number(argv[5], &newLength) || newLength == 0)) return 2;
    if (mode != "resize" && (mode != "info" || argc != 5)) return 2;

    ped_exception_set_handler(&Answer);
    if (IsFat12(argv[2], first)) {
        std::fprintf(stderr, "FAT12 at sector %lld: libparted cannot resize FAT12\n", first);
        return 5;
    }
    FatVolume volume(argv[2], first, length);
    if (!volume.FileSystem()) {
        std::fprintf(stderr, "no FAT file system at sector %lld\n", first);
        return 3;
    }
    return mode == "info" ? Info(volume, first) : Resize(volume, first, newLength);
}
