/*
 * Judges whether a checker's findings can be put down to files whose cluster chain ends at exactly
 * 4 GiB. The findings are counted by reported size, then the file system is listed through
 * CFatSource and every finding has to be matched by a file whose chain holds that size. The second
 * function goes by size alone and follows no chains.
 */
#include "FatCheckFindings.h"

#include <QRegularExpression>

#include <map>

#include "FatFileSource.h"

namespace copyfiles {

namespace {
// Only a chain that ends at 4 GiB reads as 0 bytes: the file's last cluster ends there.
bool EndsAtFourGiB(uint64_t bytes, uint64_t cluster) {
    // Rounds up to whole clusters: with clusters of 32768 bytes, sizes from 4294934529 to
    // 4294967295 all give 4294967296. Testing cluster first avoids a division by zero.
    return cluster && (bytes + cluster - 1) / cluster * cluster == uint64_t(1) << 32;
}
}  // namespace

bool OnlyChainMiscounts(inplace::IRangeDevice& device, const QStringList& findings) {
    static const QRegularExpression kMiscount(
        QStringLiteral("^(?:/.*: )?File size is (\\d+) bytes, cluster chain length is 0 bytes\\.$"));
    static const QRegularExpression kTruncating(QStringLiteral("^Truncating file to 0 bytes\\.$"));
    std::map<uint64_t, int> reported;  // file size -> findings of it
    for (const QString& line : findings) {
        if (kTruncating.match(line).hasMatch()) continue;
        const QRegularExpressionMatch match = kMiscount.match(line);
        if (!match.hasMatch()) return false;
        ++reported[match.captured(1).toULongLong()];
    }
    // An empty list, or one of truncation lines alone, proves nothing and gives false.
    if (reported.empty()) return false;
    CFatSource source(&device);
    std::vector<FolderEntry> entries;
    QString why;
    if (!source.List(&entries, &why)) return false;
    const uint64_t cluster = source.ClusterBytes();
    for (const FolderEntry& entry : entries) {
        const uint64_t bytes = uint64_t(entry.bytes);
        const auto found = reported.find(bytes);
        if (entry.folder || found == reported.end() || found->second == 0 || !EndsAtFourGiB(bytes, cluster)) continue;
        std::vector<std::pair<uint64_t, uint64_t>> extents;
        if (!source.Extents(entry, &extents, &why)) continue;
        uint64_t held = 0;
        for (const auto& extent : extents) held += extent.second;
        // One file settles one finding, so two findings of a size need two files; the zero test
        // above keeps further files from taking the count below zero.
        if (held == bytes) --found->second;
    }
    for (const auto& [bytes, left] : reported)
        if (left != 0) return false;
    return true;
}

bool FilesEndingAtFourGiB(inplace::IRangeDevice& device, QStringList* paths, QString* why) {
    paths->clear();
    CFatSource source(&device);
    std::vector<FolderEntry> entries;
    if (!source.List(&entries, why)) return false;
    for (const FolderEntry& entry : entries)
        if (!entry.folder && EndsAtFourGiB(uint64_t(entry.bytes), source.ClusterBytes())) paths->append(entry.path);
    return true;
}

}  // namespace copyfiles
