// Whether a FAT file system can be grown here, decided from what the device model knows of it
// (no disk access). FAT file systems are grown by libparted's resizer, which keeps a FAT32
// volume's clusters at 4 KiB or more (it makes no FAT32 of smaller clusters, and cannot make a
// volume's clusters larger) and a FAT32 volume at 257 MiB or more (below, it would only make
// FAT16). mkfs.fat gives FAT32 volumes under 260 MiB clusters of 512 bytes, so those cannot be
// grown at all. A copy or merge that would need such a grow says so before it is queued.
#pragma once

#include <QCoreApplication>
#include <QString>

#include <cstdint>

namespace panelhost {

class FatGrowRule {
    Q_DECLARE_TR_FUNCTIONS(FatGrowRule)
public:
    // Why a file system of the code with clusters of clusterBytes cannot grow to newBytes; empty
    // when it can here or when the rule does not concern it (not FAT32).
    static QString WhyNot(int fileSystem, uint64_t clusterBytes, uint64_t newBytes);
};

}  // namespace panelhost
