/*
 * Gives the size rules per file system as a table in LimitsOf, which FitsFileSystem applies with
 * both ends included.
 */
#include "writer/fs/FileSystemLimits.h"

#include "DeviceItems.h"

namespace inplace {

namespace {
constexpr uint64_t kMiB = 1ull << 20;
}

SizeLimits LimitsOf(int fileSystem, uint32_t sectorSize) {
    const uint64_t s = sectorSize ? sectorSize : 512;
    // Scales the minimum: 4096-byte sectors give 8, so NTFS needs 64 MiB instead of 8.
    const uint64_t f = s >= 512 ? s / 512 : 1;
    switch (fileSystem) {
    case devmodel::kFsFat16:
        return {16 * kMiB * f, s * (s == 4096 ? 4193464ull : 8386928ull)};
    case devmodel::kFsFat32:
        return {34 * kMiB * f, s * 0xFFFFFF7Full};
    case devmodel::kFsNtfs:
        return {8 * kMiB * f, 1ull << 48};
    case devmodel::kFsExt4:
        return {8 * kMiB * f, ((1ull << 48) - 1) * 4096};
    default:
        return {};
    }
}

bool FitsFileSystem(int fileSystem, uint64_t bytes, uint32_t sectorSize) {
    const SizeLimits limits = LimitsOf(fileSystem, sectorSize);
    // An unknown code has both limits 0; without the first test it would accept 0 bytes.
    return limits.maxBytes > 0 && bytes >= limits.minBytes && bytes <= limits.maxBytes;
}

std::vector<int> MadeFileSystems() {
    return {devmodel::kFsFat16, devmodel::kFsFat32, devmodel::kFsNtfs, devmodel::kFsExt4};
}

}  // namespace inplace
