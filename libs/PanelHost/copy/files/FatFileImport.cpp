#include "FatFileImport.h"

#include <cstdint>
#include <vector>

#include "writer/range/CProtectedRange.h"
#include "writer/tools/CToolRunner.h"

namespace copyfiles {

namespace {

uint32_t U16(const uint8_t* at) { return uint32_t(at[0]) | uint32_t(at[1]) << 8; }
uint32_t U32(const uint8_t* at) { return U16(at) | U16(at + 2) << 16; }

// Saves what mtools may overwrite that holds something (see the header); false when the boot
// sector is not a FAT one or the record cannot be written.
bool ProtectFatMetadata(inplace::CProtectedRange& range) {
    uint8_t boot[512];
    if (!range.Read(0, boot, sizeof boot)) return false;
    const uint32_t sectorBytes = U16(boot + 11), clusterSectors = boot[13], reserved = U16(boot + 14);
    const uint32_t fats = boot[16], rootEntries = U16(boot + 17);
    const uint32_t fatSectors = U16(boot + 22) ? U16(boot + 22) : U32(boot + 36);
    if (sectorBytes < 512 || clusterSectors == 0 || fats == 0 || fatSectors == 0) return false;
    const uint64_t rootSectors = (uint64_t(rootEntries) * 32 + sectorBytes - 1) / sectorBytes;
    const uint64_t dataStart = (reserved + uint64_t(fats) * fatSectors + rootSectors) * sectorBytes;
    if (dataStart > range.Length() || !range.ProtectForTool(0, dataStart)) return false;
    if (rootEntries != 0) return true;  // FAT16: the root folder lies before the data
    // FAT32: follow the root folder's chain in the first FAT.
    const uint64_t clusterBytes = uint64_t(clusterSectors) * sectorBytes;
    const uint64_t clusters = (range.Length() - dataStart) / clusterBytes;
    uint32_t cluster = U32(boot + 44) & 0x0FFFFFFF;
    for (uint64_t steps = 0; cluster >= 2 && cluster < clusters + 2 && steps <= clusters; ++steps) {
        const uint64_t at = dataStart + (cluster - 2) * clusterBytes;
        if (!range.ProtectForTool(at, clusterBytes)) return false;
        uint8_t next[4];
        if (!range.Read(uint64_t(reserved) * sectorBytes + uint64_t(cluster) * 4, next, 4)) return false;
        cluster = U32(next) & 0x0FFFFFFF;
    }
    return true;
}

inplace::CToolRunner Mtool(const char* program, const inplace::CRangeAccess& access) {
    inplace::CToolRunner tool{QString::fromLatin1(program)};
    tool.Arg(QStringLiteral("-i"))
        .Arg(access.MtoolsPath())
        .Inherit(access.Fd())
        .Env(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"))
        .Env(QStringLiteral("MTOOLS_SKIP_CHECK"), QStringLiteral("1"))
        .TimeLimit(6 * 3600 * 1000);
    return tool;
}

}  // namespace

bool WriteFolderToFat(inplace::CProtectedRange& range, const QString& root, const QStringList& topLevel,
                      const QString& into, QString* why) {
    auto fail = [&](const QString& reason) {
        if (why) *why = reason;
        return false;
    };
    if (!ProtectFatMetadata(range)) return fail(QStringLiteral("the FAT file system's tables cannot be saved"));
    const QString folder = QStringLiteral("::/") + into;
    inplace::CToolRunner mmd = Mtool("mmd", range.Access());
    mmd.Arg(folder);
    if (!mmd.Run()) return fail(mmd.Started() ? mmd.Output().trimmed() : QStringLiteral("mmd is not installed"));
    if (topLevel.isEmpty()) return true;
    // -s: folders too; -p, -m: attributes and times; -D s: a clashing name is skipped (never
    // asked about); -Q: stop at the first file that fails.
    inplace::CToolRunner mcopy = Mtool("mcopy", range.Access());
    mcopy.Arg(QStringLiteral("-s"))
        .Arg(QStringLiteral("-p"))
        .Arg(QStringLiteral("-m"))
        .Arg(QStringLiteral("-D"))
        .Arg(QStringLiteral("s"))
        .Arg(QStringLiteral("-Q"));
    for (const QString& name : topLevel) mcopy.Arg(root + QLatin1Char('/') + name);
    mcopy.Arg(folder);
    if (!mcopy.Run())
        return fail(mcopy.Started() ? mcopy.Output().trimmed() : QStringLiteral("mcopy is not installed"));
    return true;
}

}  // namespace copyfiles
