/*
 * Damages a single file on an open NTFS volume, either in its data clusters or in the metadata
 * that describes them. The raw overwrite uses the runs recorded in the caller's file entry, while
 * the metadata edits look the file up by path and change its unnamed data attribute through
 * libntfs-3g.
 */
#include "NtfsFaults.h"

#include <string>

#include "writer/device/NtfsHeaders.h"
extern "C" {
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/runlist.h>
}
#undef min
#undef max

namespace faults {

namespace {
ntfs_inode* Open(ntfs_volume* volume, const panelhost::FileInPlace& file) {
    return ntfs_pathname_to_inode(volume, nullptr, ("/" + file.entry.path.toStdString()).c_str());
}
}  // namespace

bool OverwriteLastCluster(ntfs_volume* volume, const panelhost::FileInPlace& file) {
    if (file.runs.empty()) return false;
    const std::string junk(volume->cluster_size, 'x');
    // Offset of the run's last byte, rounded down below to its cluster: with 4096-byte clusters,
    // at 8192 and length 5000 give 13191, so the write starts at 12288.
    const uint64_t last = file.runs.back().at + file.runs.back().length - 1;
    return ntfs_pwrite(volume->dev, s64(last / volume->cluster_size * volume->cluster_size), s64(junk.size()),
                       junk.data()) == s64(junk.size());
}

bool MoveFirstRun(ntfs_volume* volume, const panelhost::FileInPlace& file) {
    ntfs_inode* inode = Open(volume, file);
    ntfs_attr* data = inode ? ntfs_attr_open(inode, AT_DATA, AT_UNNAMED, 0) : nullptr;
    // A negative lcn marks a hole or unmapped run, which has no cluster to shift.
    bool moved = data && ntfs_attr_map_whole_runlist(data) == 0 && data->rl && data->rl[0].lcn >= 0;
    if (moved) {
        // Only the mapping changes; the data stays where it was, one cluster before the new start.
        data->rl[0].lcn += 1;
        NAttrSetRunlistDirty(data);
        moved = ntfs_attr_update_mapping_pairs(data, 0) == 0;
    }
    // The attribute refers to its inode, so it closes first.
    if (data) ntfs_attr_close(data);
    if (inode) ntfs_inode_close(inode);
    return moved;
}

bool CutInitializedSize(ntfs_volume* volume, const panelhost::FileInPlace& file) {
    ntfs_inode* inode = Open(volume, file);
    ntfs_attr_search_ctx* context = inode ? ntfs_attr_get_search_ctx(inode, nullptr) : nullptr;
    // Resident data has no initialized size, and more than 1000 bytes keeps the new value above
    // zero.
    const bool cut = context && file.entry.bytes > 1000 &&
                     ntfs_attr_lookup(AT_DATA, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, context) == 0 &&
                     context->attr->non_resident;
    if (cut) {
        // A 5000-byte file gets 4000, so NTFS reads its last 1000 bytes as zeros.
        context->attr->initialized_size = cpu_to_sle64(file.entry.bytes - 1000);
        // The attribute may sit in an extent record, so the context's inode is marked.
        ntfs_inode_mark_dirty(context->ntfs_ino);
    }
    if (context) ntfs_attr_put_search_ctx(context);
    if (inode) ntfs_inode_close(inode);
    return cut;
}

}  // namespace faults
