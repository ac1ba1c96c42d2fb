// Reads a dynamic volume's bytes through its extents on the disks of the table: simple and
// spanned volumes as their members one after another, striped ones as chunks taken from the
// members in turn, a mirror from any plex present, RAID-5 left-symmetric (the parity chunk
// one member further back each row), one absent member regenerated as the XOR of the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "LdmDiskReader.h"
#include "platform/DiskTable.h"

namespace ldm {

class VolumeReader {
public:
    // Opens (read only) the disks of `disks` that hold members of `volume`.
    VolumeReader(const ReadVolume& volume, const std::vector<platform::DiskRecord>& disks);
    ~VolumeReader();
    VolumeReader(const VolumeReader&) = delete;
    VolumeReader& operator=(const VolumeReader&) = delete;

    int64_t Size() const { return m_volume.size; }
    // Reads `size` bytes at `offset` of the volume; false past its end, when a member the
    // bytes need is absent or unreadable, or when the layout read from the database is unsound.
    bool Read(int64_t offset, void* buffer, size_t size) const;

private:
    // Reads from member `index` at `offset` bytes into its extent.
    bool ReadMember(size_t index, int64_t offset, void* buffer, size_t size) const;
    // Reads a piece lying within one chunk (or the whole of a simple, spanned or mirrored volume's range).
    bool ReadPiece(int64_t offset, uint8_t* buffer, size_t size) const;

    ReadVolume m_volume;
    std::vector<int> m_fds;  // per member; -1 when absent or not opened
};

}  // namespace ldm
