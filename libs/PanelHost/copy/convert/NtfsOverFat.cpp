/*
 * Lays an NTFS file system around file data that already sits in FAT clusters. NtfsClusterForFat
 * picks a cluster size both can share; NtfsOwnBytes lists, from an NTFS made on scratch, the
 * ranges the new file system needs, and Meets tells whether a run touches them. For files that
 * stay, ClaimClusters has to mark all their clusters before MakeFileOverClusters makes the
 * entries, or libntfs-3g could give those clusters to something else. No step here copies file
 * content.
 */
#include "NtfsOverFat.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "NtfsFileWriter.h"
#include "writer/device/CNtfsVolume.h"
#include "writer/device/NtfsHeaders.h"
#include "writer/scratch/CScratchImage.h"
extern "C" {
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/bitmap.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/runlist.h>
#include <ntfs-3g/volume.h>
}
#undef min
#undef max

namespace panelhost {

namespace {

constexpr uint32_t kLargestCluster = 4096;

QString Errno(const QString& what, const QString& path) {
    return QStringLiteral("%1 \"%2\": %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

uint64_t Le(const uint8_t* at, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
    return value;
}

// The runs in whole clusters, sorted and merged.
std::vector<ByteRun> Merged(std::vector<ByteRun> runs, uint32_t cluster) {
    // Rounds outwards, so a cluster touched anywhere counts whole: with 4096-byte clusters, 3000
    // bytes at 5000 become 4096 at 4096.
    for (ByteRun& run : runs) {
        const uint64_t end = (run.at + run.length + cluster - 1) / cluster * cluster;
        run.at = run.at / cluster * cluster;
        run.length = end - run.at;
    }
    std::sort(runs.begin(), runs.end(), [](const ByteRun& a, const ByteRun& b) { return a.at < b.at; });
    std::vector<ByteRun> out;
    for (const ByteRun& run : runs) {
        // Runs that only touch are joined too, and the max keeps a run lying inside the one before
        // from shortening it.
        if (!out.empty() && run.at <= out.back().at + out.back().length)
            out.back().length = std::max(out.back().at + out.back().length, run.at + run.length) - out.back().at;
        else if (run.length)
            out.push_back(run);
    }
    return out;
}

// The scratch file as a read-only device for libntfs-3g.
class ScratchDevice : public inplace::IRangeDevice {
public:
    explicit ScratchDevice(const inplace::CScratchImage& scratch) : m_scratch(scratch) {}
    uint64_t Length() const override { return m_scratch.Length(); }
    uint32_t SectorSize() const override { return 512; }
    bool Writable() const override { return false; }
    bool ReadAt(uint64_t at, void* buffer, size_t size) override {
        return at <= Length() && size <= Length() - at && m_scratch.Read(at, buffer, size);
    }
    bool WriteAt(uint64_t, const void*, size_t) override { return false; }
    bool Flush() override { return true; }

private:
    const inplace::CScratchImage& m_scratch;
};

}  // namespace

uint32_t NtfsClusterForFat(uint64_t dataAt, uint32_t fatClusterBytes, uint32_t sectorBytes) {
    if (sectorBytes == 0 || fatClusterBytes == 0) return 0;
    // Tries 4096, 2048, 1024 and 512, none below the sector size. FAT data at 17408 with 4096-byte
    // clusters gives 1024: 17408 is not a multiple of 4096 or 2048 but is 17 times 1024.
    for (uint32_t size = kLargestCluster; size >= sectorBytes && size >= 512; size /= 2)
        if (dataAt % size == 0 && fatClusterBytes % size == 0) return size;
    return 0;
}

bool NtfsOwnBytes(const inplace::CScratchImage& scratch, uint32_t clusterBytes, std::vector<ByteRun> also,
                  std::vector<ByteRun>* own, QString* why) {
    own->clear();
    const uint64_t length = scratch.Length();
    uint8_t boot[512];
    if (!scratch.Read(0, boot, sizeof boot) || std::memcmp(boot + 3, "NTFS    ", 8) != 0) {
        *why = QStringLiteral("the new NTFS boot sector cannot be read");
        return false;
    }
    const uint64_t sectorBytes = Le(boot + 11, 2);
    // Only whole clusters count; the rest is added as a tail further down. With 204800 sectors of
    // 512 bytes and a boot sector saying 204799, 4096-byte clusters give 25599 and a tail of 4096
    // bytes.
    const uint64_t volumeClusters = sectorBytes ? Le(boot + 40, 8) * sectorBytes / clusterBytes : 0;
    if (volumeClusters == 0 || volumeClusters * clusterBytes > length) {
        *why = QStringLiteral("the new NTFS boot sector does not fit the partition");
        return false;
    }
    std::vector<ByteRun> runs = std::move(also);
    for (const auto& extent : scratch.DataExtents()) runs.push_back({extent.at, extent.length});
    // The clusters its $Bitmap marks.
    ScratchDevice device(scratch);
    inplace::CNtfsVolume volume;
    if (!volume.Mount(&device, false)) {
        *why = QStringLiteral("the new NTFS file system cannot be read");
        return false;
    }
    if (volume.Volume()->cluster_size != clusterBytes) {
        *why = QStringLiteral("the new NTFS file system has clusters of %1 bytes, not %2")
                   .arg(volume.Volume()->cluster_size)
                   .arg(clusterBytes);
        return false;
    }
    ntfs_attr* bitmap = volume.Volume()->lcnbmp_na;
    const uint64_t clusters = uint64_t(volume.Volume()->nr_clusters);
    std::vector<uint8_t> bits(size_t((clusters + 7) / 8));
    if (s64(bits.size()) > bitmap->data_size ||
        ntfs_attr_pread(bitmap, 0, s64(bits.size()), bits.data()) != s64(bits.size())) {
        *why = QStringLiteral("the new NTFS file system's $Bitmap cannot be read");
        return false;
    }
    // Bits run from the lowest up: a first byte of 00011100 marks clusters 2 to 4, which with
    // 4096-byte clusters is 12288 bytes at 8192.
    for (uint64_t first = 0; first < clusters;) {
        if (!(bits[first / 8] >> (first % 8) & 1)) {
            ++first;
            continue;
        }
        uint64_t end = first;
        while (end < clusters && (bits[end / 8] >> (end % 8) & 1)) ++end;
        runs.push_back({first * clusterBytes, (end - first) * clusterBytes});
        first = end;
    }
    // The backup boot sector and any part cluster at the end.
    runs.push_back({volumeClusters * clusterBytes, length - volumeClusters * clusterBytes});
    *own = Merged(std::move(runs), clusterBytes);
    return true;
}

// Needs runs that do not overlap, as NtfsOwnBytes gives them: then it is enough to look at the
// first run starting after at and the one before it. With runs 0 to 8192 and 40960 to 45056, 4096
// bytes at 8192 meet neither.
bool Meets(const std::vector<ByteRun>& sorted, uint64_t at, uint64_t length) {
    auto after = std::upper_bound(sorted.begin(), sorted.end(), at,
                                  [](uint64_t value, const ByteRun& run) { return value < run.at; });
    if (after != sorted.end() && after->at < at + length) return true;
    return after != sorted.begin() && std::prev(after)->at + std::prev(after)->length > at;
}

bool ClaimClusters(ntfs_volume* volume, const std::vector<FileInPlace>& files, QString* why) {
    const uint64_t cluster = volume->cluster_size;
    // Here the runs are in clusters, not bytes. All checks come before the first write, so a
    // refused list leaves the $Bitmap as it was.
    std::vector<ByteRun> all;
    uint64_t count = 0;
    for (const FileInPlace& file : files) {
        for (const ByteRun& run : file.runs) {
            if (run.at % cluster) {
                *why = QStringLiteral("\"%1\" does not start on an NTFS cluster").arg(file.entry.path);
                return false;
            }
            all.push_back({run.at / cluster, (run.length + cluster - 1) / cluster});
            count += all.back().length;
        }
    }
    std::sort(all.begin(), all.end(), [](const ByteRun& a, const ByteRun& b) { return a.at < b.at; });
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].at + all[i].length > uint64_t(volume->nr_clusters)) {
            *why = QStringLiteral("a FAT file lies past the end of the NTFS volume");
            return false;
        }
        // Sorted by start, an overlap shows between neighbours: 4 clusters at 10 end at 14 and so
        // collide with a run at 13.
        if (i && all[i - 1].at + all[i - 1].length > all[i].at) {
            *why = QStringLiteral("two FAT files share a cluster");
            return false;
        }
    }
    // Bits already set are not noticed here, so files that meet NTFS's own bytes must have been
    // left out before.
    for (const ByteRun& run : all)
        if (ntfs_bitmap_set_run(volume->lcnbmp_na, s64(run.at), s64(run.length))) {
            *why = Errno(QStringLiteral("cannot mark the clusters in"), QStringLiteral("$Bitmap"));
            return false;
        }
    // Setting bits does not change libntfs-3g's cached count of free clusters, so it is lowered by
    // hand.
    volume->free_clusters = std::max<s64>(0, volume->free_clusters - s64(count));
    return true;
}

bool MakeFileOverClusters(ntfs_volume* volume, const FileInPlace& file, QString* why) {
    const QString& path = file.entry.path;
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    ntfs_inode* inode = copyfiles::CreateNtfsEntry(
        volume, QLatin1Char('/') + (slash < 0 ? QString() : path.left(slash)), path.mid(slash + 1), S_IFREG);
    if (!inode) {
        *why = Errno(QStringLiteral("cannot make"), path);
        return false;
    }
    bool made = true;
    if (file.entry.bytes > 0) {
        made = false;
        const s64 cluster = volume->cluster_size;
        ntfs_attr* data = ntfs_attr_open(inode, AT_DATA, AT_UNNAMED, 0);
        // The runlist the attribute takes over (libntfs-3g frees it).
        auto* list = static_cast<runlist_element*>(std::calloc(file.runs.size() + 1, sizeof(runlist_element)));
        // The list has one element more than there are runs, for the end mark.
        size_t used = 0;
        VCN vcn = 0;
        for (const ByteRun& run : list ? file.runs : std::vector<ByteRun>()) {
            const LCN lcn = LCN(run.at / uint64_t(cluster));
            const s64 length = s64((run.length + uint64_t(cluster) - 1) / uint64_t(cluster));
            // Runs that follow on are joined: 4 clusters at 50, 2 at 54 and 3 at 90 give {0, 50,
            // 6}, {6, 90, 3} and the end mark {9, LCN_ENOENT, 0}.
            if (used && list[used - 1].lcn + list[used - 1].length == lcn) {
                list[used - 1].length += length;
            } else {
                list[used] = {vcn, lcn, length};
                ++used;
            }
            vcn += length;
        }
        if (list) list[used] = {vcn, LCN_ENOENT, 0};
        if (data && list && ntfs_attr_force_non_resident(data) == 0) {
            // The attribute's own list makes way for the new one; list is then cleared so that the
            // free below does not hit what the attribute now owns.
            std::free(data->rl);
            data->rl = list;
            list = nullptr;
            data->allocated_size = vcn * cluster;
            NAttrSetFullyMapped(data);
            NAttrSetRunlistDirty(data);
            if (ntfs_attr_update_mapping_pairs(data, 0) == 0) {
                // Looked up only now, as writing the mapping pairs can move the attribute, even to
                // another record; context->ntfs_ino is the inode that holds it.
                ntfs_attr_search_ctx* context = ntfs_attr_get_search_ctx(inode, nullptr);
                if (context && ntfs_attr_lookup(AT_DATA, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, context) == 0 &&
                    context->attr->non_resident) {
                    // 9000 bytes in 4096-byte clusters get 12288 allocated and 9000 as data and
                    // initialized size; a smaller initialized size would make the rest read as
                    // zeros.
                    const s64 size = file.entry.bytes;
                    context->attr->allocated_size = cpu_to_sle64(vcn * cluster);
                    context->attr->data_size = cpu_to_sle64(size);
                    context->attr->initialized_size = cpu_to_sle64(size);
                    ntfs_inode_mark_dirty(context->ntfs_ino);
                    // The open attribute and the inode hold copies of their own, which must agree
                    // with the record, as libntfs-3g goes on working from them.
                    data->data_size = data->initialized_size = size;
                    inode->data_size = size;
                    inode->allocated_size = vcn * cluster;
                    made = true;
                }
                if (context) ntfs_attr_put_search_ctx(context);
            }
        }
        std::free(list);
        if (!made) *why = Errno(QStringLiteral("cannot point the data at the clusters of"), path);
        if (data) ntfs_attr_close(data);
    }
    if (made) copyfiles::SetNtfsModified(inode, file.entry.modifiedMs);
    // Closing writes the inode, so it can fail too; after an earlier failure the first reason is
    // kept.
    if (ntfs_inode_close(inode) && made) {
        *why = Errno(QStringLiteral("cannot write"), path);
        made = false;
    }
    return made;
}

}  // namespace panelhost
