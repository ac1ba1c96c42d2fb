#include "LostPartitionScan.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "DeviceItems.h"

namespace {

constexpr size_t kHeadBytes = 4096;
constexpr int64_t kStepBytes = 1 << 20;

uint64_t Le(const uint8_t* p, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

bool Has(const uint8_t* head, size_t size, size_t at, const char* text) {
    const size_t length = std::strlen(text);
    return size >= at + length && std::memcmp(head + at, text, length) == 0;
}

}  // namespace

LostPartition RecogniseFileSystem(const uint8_t* head, size_t size, unsigned sectorSize) {
    LostPartition found;
    if (!head || size < 512 || sectorSize == 0) return found;
    const bool bootSignature = head[510] == 0x55 && head[511] == 0xAA;
    const uint64_t bytesPerSector = Le(head + 11, 2);
    auto sectorsOf = [sectorSize](uint64_t bytes) { return int64_t(bytes / sectorSize); };
    if (bootSignature && Has(head, size, 3, "NTFS    ")) {
        found.fileSystem = QStringLiteral("NTFS");
        found.sectorCount = sectorsOf((Le(head + 40, 8) + 1) * bytesPerSector);
    } else if (bootSignature && Has(head, size, 3, "EXFAT   ")) {
        found.fileSystem = QStringLiteral("exFAT");
        found.sectorCount = sectorsOf(Le(head + 72, 8) << head[108]);
    } else if (bootSignature && (Has(head, size, 82, "FAT32   ") || Has(head, size, 54, "FAT1"))) {
        const bool fat32 = Has(head, size, 82, "FAT32   ");
        found.fileSystem =
            fat32 ? QStringLiteral("FAT32") : QString::fromLatin1(reinterpret_cast<const char*>(head + 54), 5);
        const uint64_t small = Le(head + 19, 2);
        found.sectorCount = sectorsOf((small ? small : Le(head + 32, 4)) * bytesPerSector);
    } else if (size >= 2048 && Le(head + 1024 + 56, 2) == 0xEF53) {
        found.fileSystem = QStringLiteral("ext");
        const uint64_t blockSize = 1024ull << Le(head + 1024 + 24, 4);
        found.sectorCount = sectorsOf(Le(head + 1024 + 4, 4) * blockSize);
    }
    return found;
}

QVector<LostPartition> ScanForLostPartitions(IManagerItem* disk, const std::atomic<bool>* stop) {
    QVector<LostPartition> found;
    auto* storage = disk ? InterfaceCast<IStorageDevice>(disk) : nullptr;
    auto* partitions = disk ? InterfaceCast<IPartitionManager>(disk) : nullptr;
    const unsigned sectorSize = storage ? storage->GetSectorSize() : 0;
    if (!storage || !partitions || sectorSize == 0) return found;
    const auto headSectors = unsigned(std::max<size_t>(1, kHeadBytes / sectorSize));
    std::vector<uint8_t> head(size_t(headSectors) * sectorSize);
    const int64_t step = std::max<int64_t>(1, kStepBytes / sectorSize);

    CMomPtr<IIterator> items(partitions->GetPartitions());
    while (IObject* object = items ? items->Next() : nullptr) {
        auto* entry = InterfaceCast<IPartitionEntry>(object);
        if (!entry || entry->GetPartitionType() != 0) continue;
        const int64_t end = entry->GetStartSector() + entry->GetSectorCount();
        for (int64_t at = entry->GetStartSector(); at + headSectors <= end;) {
            if (stop && *stop) return found;
            LostPartition partition;
            if (storage->ReadSectors(head.data(), at, headSectors) == headSectors)
                partition = RecogniseFileSystem(head.data(), head.size(), sectorSize);
            int64_t next = (at / step + 1) * step;
            if (!partition.fileSystem.isEmpty()) {
                partition.startSector = at;
                found.push_back(partition);
                next = std::max(next, at + partition.sectorCount);
            }
            at = next;
        }
    }
    return found;
}
