// The FAT volume label: the boot sector's field (offset 43 on FAT12/16, 71 on FAT32, present when
// the extended boot signature 0x29 is), FAT32's backup boot sector, and the root folder's entry
// with the volume-label attribute, which readers prefer. An empty label removes the entry and
// writes "NO NAME" to the boot sector, as Windows does.
#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "LogWriter.h"
#include "writer/InPlaceErrors.h"
#include "writer/label/LabelWriter.h"

namespace inplace {

namespace {
// FAT directory attribute bit that marks an entry as the volume label.
constexpr uint8_t kVolumeLabel = 0x08;
// Long-name pieces carry 0x0F, which contains the 0x08 bit, so they must be ruled out before an
// entry is tested for kVolumeLabel.
constexpr uint8_t kLongName = 0x0F;
// Bounds the walk in RootStretches, so a chain that loops back on itself ends in a failure instead
// of running forever.
constexpr uint32_t kMaxRootClusters = 65536;

// Built byte by byte, because boot sector fields are little-endian and may lie at odd offsets,
// such as 11.
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Offsets are in bytes from the start of the device, not in sectors. rootCluster and
// backupBootSector stay 0 unless fat32 is set.
struct FatLayout {
    uint32_t bytesPerSector = 0;
    uint32_t sectorsPerCluster = 0;
    uint64_t fatOffset = 0;   // bytes
    uint64_t rootOffset = 0;  // FAT12/16: the fixed root folder
    uint64_t rootBytes = 0;
    uint64_t dataOffset = 0;   // cluster 2
    uint32_t rootCluster = 0;  // FAT32
    bool fat32 = false;
    uint16_t backupBootSector = 0;
    uint64_t clusterCount = 0;
};

// Turns the boot sector's sector counts into byte offsets. With 512-byte sectors, 1 reserved
// sector, 2 FATs of 32 sectors and 512 root entries, the FAT starts at 512, the root folder at (1
// + 64) * 512 = 33280, and the data at 33280 + 16384 = 49664. False means the numbers do not
// describe a file system that fits the device.
bool ReadLayout(IRangeDevice& device, const std::vector<uint8_t>& boot, FatLayout* l) {
    l->bytesPerSector = Le16(&boot[11]);
    l->sectorsPerCluster = boot[13];
    const uint32_t reserved = Le16(&boot[14]);
    const uint32_t fats = boot[16];
    const uint32_t rootEntries = Le16(&boot[17]);
    // The 16-bit sector count is 0 when the 32-bit field at offset 32 holds the number instead.
    const uint64_t sectors = Le16(&boot[19]) ? Le16(&boot[19]) : Le32(&boot[32]);
    const uint32_t fatSize = Le16(&boot[22]) ? Le16(&boot[22]) : Le32(&boot[36]);
    // The sector and cluster sizes are divisors below, so zero must be refused here.
    if (l->bytesPerSector < 512 || (l->bytesPerSector & (l->bytesPerSector - 1)) || l->sectorsPerCluster == 0 ||
        reserved == 0 || fats == 0 || fatSize == 0 || uint64_t(sectors) * l->bytesPerSector > device.Length())
        return false;
    // FAT32 is told by its zero 16-bit FAT size and zero root entry count, not by the number of
    // clusters.
    l->fat32 = Le16(&boot[22]) == 0 && rootEntries == 0;
    const uint64_t bps = l->bytesPerSector;
    const uint64_t rootSectors = (uint64_t(rootEntries) * 32 + bps - 1) / bps;
    l->fatOffset = reserved * bps;
    l->rootOffset = (reserved + uint64_t(fats) * fatSize) * bps;
    l->rootBytes = uint64_t(rootEntries) * 32;
    l->dataOffset = l->rootOffset + rootSectors * bps;
    // Keeps the subtraction on the next line from wrapping below zero.
    if (l->dataOffset >= sectors * bps) return false;
    l->clusterCount = (sectors * bps - l->dataOffset) / (bps * l->sectorsPerCluster);
    if (l->fat32) {
        l->rootCluster = Le32(&boot[44]);
        l->backupBootSector = Le16(&boot[50]);
    }
    return true;
}

// Where the root folder's entries lie: one stretch on FAT12/16, its clusters on FAT32.
bool RootStretches(IRangeDevice& device, const FatLayout& l, std::vector<std::pair<uint64_t, uint64_t>>* out) {
    if (!l.fat32) {
        out->emplace_back(l.rootOffset, l.rootBytes);
        return true;
    }
    const uint64_t clusterBytes = uint64_t(l.bytesPerSector) * l.sectorsPerCluster;
    uint32_t cluster = l.rootCluster;
    for (uint32_t n = 0; n < kMaxRootClusters; ++n) {
        // Cluster numbering starts at 2, so with a clusterCount of 100 the valid numbers are 2 to
        // 101. This also stops at a free (0) or bad-cluster mark inside the chain.
        if (cluster < 2 || cluster - 2 >= l.clusterCount) return false;
        out->emplace_back(l.dataOffset + uint64_t(cluster - 2) * clusterBytes, clusterBytes);
        uint8_t next[4];
        if (!device.ReadAt(l.fatOffset + uint64_t(cluster) * 4, next, 4)) return false;
        // A FAT32 entry uses only its low 28 bits; the top four are reserved and would spoil the
        // comparison.
        cluster = Le32(next) & 0x0FFFFFFF;
        if (cluster >= 0x0FFFFFF8) return true;
    }
    return false;  // a chain that does not end
}

// Packs local time into FAT's two 16-bit fields, with seconds in steps of two and years from 1980.
// 13:45:30 on 5 March 2024 gives the time 13<<11 | 45<<5 | 15 = 0x6DAF and the date 44<<9 | 3<<5 |
// 5 = 0x5865.
void PutTimes(uint8_t* entry) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const uint16_t time = uint16_t(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    const uint16_t date = uint16_t((std::max(local.tm_year - 80, 0)) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    // Creation and last-write time; the loop below sets the creation, last-access and last-write
    // dates.
    for (int at : {14, 22}) entry[at] = uint8_t(time), entry[at + 1] = uint8_t(time >> 8);
    for (int at : {16, 18, 24}) entry[at] = uint8_t(date), entry[at + 1] = uint8_t(date >> 8);
}
}  // namespace

// Writes the boot sectors first and the root folder entry last, so a failure can be returned after
// some writes have already gone to the device.
int WriteFatLabel(IRangeDevice& device, const QString& label) {
    // The label fields are exactly 11 bytes, so "DATA" becomes DATA and seven spaces. Emptiness is
    // noted before the padding, as the padded name is never empty.
    QByteArray name = label.toLatin1().left(11);
    const bool clear = name.isEmpty();
    name = (clear ? QByteArray("NO NAME") : name).leftJustified(11, ' ');

    std::vector<uint8_t> boot(512);
    FatLayout l;
    if (!device.ReadAt(0, boot.data(), boot.size()) || boot[510] != 0x55 || boot[511] != 0xAA ||
        !ReadLayout(device, boot, &l)) {
        CLogWriter::Log("In place: no FAT boot sector where the label goes");
        return failure::kFailLabel;
    }
    // The boot sector (and FAT32's backup) when it carries the extended boot signature.
    const size_t signatureAt = l.fat32 ? 66 : 38, labelAt = l.fat32 ? 71 : 43;
    // Sector 0 is always handled; a backup number of 0 or 0xFFFF is taken as no backup.
    std::vector<uint64_t> boots{0};
    if (l.fat32 && l.backupBootSector && l.backupBootSector != 0xFFFF)
        boots.push_back(uint64_t(l.backupBootSector) * l.bytesPerSector);
    for (uint64_t at : boots) {
        std::vector<uint8_t> sector(512);
        if (!device.ReadAt(at, sector.data(), sector.size())) return failure::kFailLabel;
        // Without the signature the label field is not defined, so the sector is left alone and
        // the work goes on with the root folder.
        if (sector[signatureAt] != 0x29) continue;
        if (!device.WriteAt(at + labelAt, name.constData(), 11)) return failure::kFailLabel;
    }

    // The root folder's label entry, or the first free one for a new label.
    std::vector<std::pair<uint64_t, uint64_t>> stretches;
    if (!RootStretches(device, l, &stretches)) {
        CLogWriter::Log("In place: the FAT root folder cannot be followed");
        return failure::kFailLabel;
    }
    // Byte offsets on the device; -1 means not found yet.
    int64_t labelEntry = -1, freeEntry = -1;
    bool ended = false;
    std::vector<uint8_t> entries;
    for (const auto& [at, bytes] : stretches) {
        entries.resize(static_cast<size_t>(bytes));
        if (!device.ReadAt(at, entries.data(), entries.size())) return failure::kFailLabel;
        for (size_t e = 0; e + 32 <= entries.size() && !ended; e += 32) {
            const uint8_t* entry = &entries[e];
            // A first byte of 0x00 ends the folder: that slot is free and nothing behind it, in
            // this stretch or later ones, is looked at.
            if (entry[0] == 0x00) ended = true;
            if ((entry[0] == 0x00 || entry[0] == 0xE5) && freeEntry < 0) freeEntry = int64_t(at + e);
            // Deleted entries are skipped before the attribute test, since their attribute byte
            // may still say volume label.
            if (entry[0] == 0x00 || entry[0] == 0xE5 || entry[11] == kLongName) continue;
            if ((entry[11] & kVolumeLabel) && labelEntry < 0) labelEntry = int64_t(at + e);
        }
        if (ended) break;
    }
    if (clear) {
        if (labelEntry >= 0) {
            // Overwriting the first name byte with 0xE5 marks the entry deleted; its other 31
            // bytes stay. With no label entry there is nothing to remove, and that counts as
            // success.
            const uint8_t deleted = 0xE5;
            if (!device.WriteAt(uint64_t(labelEntry), &deleted, 1)) return failure::kFailLabel;
        }
        return 0;
    }
    uint8_t entry[32] = {};
    if (labelEntry >= 0) {
        // The old entry is read back so that its bytes outside the name and times are kept.
        if (!device.ReadAt(uint64_t(labelEntry), entry, sizeof entry)) return failure::kFailLabel;
    } else if (freeEntry >= 0) {
        // The rest of a new entry stays zero, including its first cluster and size, as a label
        // owns no data.
        entry[11] = kVolumeLabel;
        labelEntry = freeEntry;
    } else {
        CLogWriter::Log("In place: the FAT root folder has no free entry for the label");
        return failure::kFailLabel;
    }
    std::memcpy(entry, name.constData(), 11);
    PutTimes(entry);
    return device.WriteAt(uint64_t(labelEntry), entry, sizeof entry) ? 0 : failure::kFailLabel;
}

}  // namespace inplace
