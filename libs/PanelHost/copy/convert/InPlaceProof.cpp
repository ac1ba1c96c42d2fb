/*
 * Shows that a file left in place still reads the same, in two halves joined by its runs.
 * HashWhereItLies digests the bytes at the runs on the disk, and ServedFromItsClusters checks that
 * the NTFS volume maps the file onto those same runs, so its content need not be read again.
 * Expected runs and the volume's runlist are both reduced to joined cluster ranges before they are
 * compared. The proof holds only if nothing writes to those clusters between the hash and the
 * check, which is what the ranges from ClustersOf are for.
 */
#include "InPlaceProof.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "FileHash.h"
#include "writer/device/NtfsHeaders.h"
#include "writer/range/CRangeAccess.h"
extern "C" {
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/runlist.h>
}
#undef min
#undef max

namespace panelhost {

namespace {

constexpr uint64_t kPiece = 1 << 20;

struct InodeCloser {
    void operator()(ntfs_inode* inode) const {
        if (inode) ntfs_inode_close(inode);
    }
};
struct AttrCloser {
    void operator()(ntfs_attr* attr) const {
        if (attr) ntfs_attr_close(attr);
    }
};

// (first cluster, clusters) of the runs, those that follow each other joined.
std::vector<std::pair<int64_t, int64_t>> Clusters(const std::vector<ByteRun>& runs, uint64_t cluster) {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const ByteRun& run : runs) {
        // The length is rounded up because a file's last run is cut to its size: 5000 bytes in
        // 4096-byte clusters count as 2.
        const auto first = int64_t(run.at / cluster), count = int64_t((run.length + cluster - 1) / cluster);
        if (count == 0) continue;
        // Joining makes lists comparable that split the same clusters differently: (100, 4) and
        // (104, 2) become (100, 6).
        if (!out.empty() && out.back().first + out.back().second == first)
            out.back().second += count;
        else
            out.emplace_back(first, count);
    }
    return out;
}

}  // namespace

bool HashWhereItLies(const inplace::CRangeAccess& disk, const FileInPlace& file, QByteArray* hash, QString* why) {
    copyfiles::CFileHash digest;
    std::vector<char> buffer;
    uint64_t total = 0;
    for (const ByteRun& run : file.runs) {
        // The buffer grows to the longest run seen, up to 1 MiB, and never shrinks: runs of 4 KiB
        // and 3 MiB give 4 KiB, then 1 MiB.
        buffer.resize(size_t(std::min(kPiece, std::max<uint64_t>(run.length, buffer.size()))));
        for (uint64_t done = 0; done < run.length;) {
            const size_t take = size_t(std::min<uint64_t>(buffer.size(), run.length - done));
            if (!disk.Read(run.at + done, buffer.data(), take)) {
                *why = QStringLiteral("cannot read \"%1\"").arg(file.entry.path);
                return false;
            }
            digest.Add(buffer.data(), take);
            done += take;
        }
        total += run.length;
    }
    // Runs that add up to more or less than the size would hash the wrong bytes, so no hash is
    // handed out.
    if (total != uint64_t(file.entry.bytes)) {
        *why = QStringLiteral("the clusters of \"%1\" do not hold its size").arg(file.entry.path);
        return false;
    }
    *hash = digest.Hex();
    return true;
}

std::vector<std::pair<uint64_t, uint64_t>> ClustersOf(const std::vector<FileInPlace>& files, uint32_t clusterBytes) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const FileInPlace& file : files)
        for (const auto& [first, count] : Clusters(file.runs, clusterBytes))
            out.emplace_back(uint64_t(first) * clusterBytes, uint64_t(count) * clusterBytes);
    return out;
}

bool ServedFromItsClusters(ntfs_volume* volume, const FileInPlace& file, QString* why) {
    const QString& path = file.entry.path;
    auto fail = [&](const QString& what) {
        *why = QStringLiteral("\"%1\" %2").arg(path, what);
        return false;
    };
    const std::unique_ptr<ntfs_inode, InodeCloser> inode(
        ntfs_pathname_to_inode(volume, nullptr, (QLatin1Char('/') + path).toUtf8().constData()));
    if (!inode) return fail(QStringLiteral("cannot be opened: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    if (inode->mrec->flags & MFT_RECORD_IS_DIRECTORY) return fail(QStringLiteral("is a folder"));
    if (inode->flags & (FILE_ATTR_ENCRYPTED | FILE_ATTR_COMPRESSED | FILE_ATTR_SPARSE_FILE | FILE_ATTR_REPARSE_POINT))
        return fail(QStringLiteral("is marked encrypted, compressed, sparse or as a reparse point"));
    // Declared after the inode, so it is closed before it, as libntfs-3g needs.
    const std::unique_ptr<ntfs_attr, AttrCloser> data(ntfs_attr_open(inode.get(), AT_DATA, AT_UNNAMED, 0));
    if (!data) return fail(QStringLiteral("has no data"));
    if (data->data_flags & (ATTR_COMPRESSION_MASK | ATTR_IS_ENCRYPTED | ATTR_IS_SPARSE) || NAttrEncrypted(data.get()) ||
        NAttrCompressed(data.get()) || NAttrSparse(data.get()))
        return fail(QStringLiteral("has data marked encrypted, compressed or sparse"));
    const s64 size = file.entry.bytes;
    // NTFS reads bytes past the initialized size as zeros, so both sizes have to match.
    if (data->data_size != size || data->initialized_size != size)
        return fail(QStringLiteral("has %1 bytes (%2 initialized), not %3")
                        .arg(data->data_size)
                        .arg(data->initialized_size)
                        .arg(size));
    // An empty file has no clusters to compare.
    if (size == 0) return true;
    if (!NAttrNonResident(data.get())) return fail(QStringLiteral("has its data in its record"));
    const uint64_t cluster = volume->cluster_size;
    const std::vector<std::pair<int64_t, int64_t>> expected = Clusters(file.runs, cluster);
    int64_t clusters = 0;
    for (const auto& run : expected) clusters += run.second;
    if (data->allocated_size != clusters * s64(cluster))
        return fail(
            QStringLiteral("has %1 bytes allocated, not %2").arg(data->allocated_size).arg(clusters * s64(cluster)));
    if (ntfs_attr_map_whole_runlist(data.get()) || !data->rl)
        return fail(QStringLiteral("has a runlist that cannot be read"));
    std::vector<std::pair<int64_t, int64_t>> mapped;
    VCN vcn = 0;
    // The runlist ends at an element of length 0. Each run must start at the VCN where the one
    // before ended; a negative LCN stands for a hole or an unmapped part.
    for (const runlist_element* run = data->rl; run->length; ++run) {
        if (run->vcn != vcn || run->lcn < 0) return fail(QStringLiteral("has a hole or a gap in its runlist"));
        if (!mapped.empty() && mapped.back().first + mapped.back().second == run->lcn)
            mapped.back().second += run->length;
        else
            mapped.emplace_back(run->lcn, run->length);
        vcn += run->length;
    }
    // Order counts too: the same clusters in another order would read as different content.
    if (mapped != expected) return fail(QStringLiteral("is not mapped onto the clusters that hold it"));
    return true;
}

}  // namespace panelhost
