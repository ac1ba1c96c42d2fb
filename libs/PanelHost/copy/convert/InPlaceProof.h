// How a conversion to NTFS shows that a file it left where it lies reads as it did, without
// reading it twice: its bytes are hashed where they lie before anything is written, no write of
// the conversion may meet those clusters (CRangeAccess::WatchWrites), and the finished volume,
// read afresh by libntfs-3g, must map the file's $DATA onto exactly those clusters, with its size
// and nothing that changes how it reads.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

#include "NtfsOverFat.h"
#include "PanelHost.h"

struct _ntfs_volume;

namespace inplace {
class CRangeAccess;
}

namespace panelhost {

// The SHA-256 (hex) of the file's bytes as the disk holds them at its runs. False with the
// reason when they cannot be read or do not add up to its size.
bool HashWhereItLies(const inplace::CRangeAccess& disk, const FileInPlace& file, QByteArray* hash, QString* why);

// The files' clusters, as (offset, length) in whole clusters, for the watch on the disk's writes.
std::vector<std::pair<uint64_t, uint64_t>> ClustersOf(const std::vector<FileInPlace>& files, uint32_t clusterBytes);

// Whether the volume serves the file from exactly its runs: its path names a file (not a folder)
// neither encrypted, compressed, sparse nor a reparse point, whose unnamed $DATA is non-resident
// with none of those flags, holds the file's size as data and initialized size and its whole
// clusters as allocated size, and maps them in order onto the runs' clusters, with no hole.
// False with the reason.
bool ServedFromItsClusters(_ntfs_volume* volume, const FileInPlace& file, QString* why);

// Tests only: called by the conversion with the new volume once every file is in it, before
// its writes go to the disk, to plant a fault the proof must find (empty: none).
using InPlaceSeam = std::function<void(_ntfs_volume* volume, const std::vector<FileInPlace>& inPlace)>;
PANELHOST_EXPORT void SetInPlaceSeamForTests(InPlaceSeam seam);

}  // namespace panelhost
