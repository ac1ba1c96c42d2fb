// CNtfsVolumeMap: where an NTFS volume keeps what ntfsresize reads, so that the resize can run
// on a private copy holding only that: the boot sector and its backup, the clusters of every
// non-resident attribute that is not a file's own data (the system files, directory indexes,
// attribute lists, security and reparse data), and, for a shrink, every used cluster past the
// new end (those are relocated). A file's data below the new end is left out: ntfsresize
// neither reads nor moves it. Of the $LogFile only the blocks that are read for what they hold
// go in (its head with the restart pages, and one block at each power of two where a restart
// page is looked for); ntfsresize overwrites the rest with its empty pattern without looking at
// it, and the write-back compares what it wrote with the volume, so an already empty log is
// not rewritten.
// Decided here:
//  - the MFT is read through its own run list (record 0); when record 0 needs an attribute list
//    (an MFT in very many pieces) or a record cannot be read, Read answers false and the caller
//    copies every used cluster instead (slower, same result);
//  - records are checked with their update sequence; a record that fails it is skipped only
//    when it is not in use, else Read answers false.
// Reads only. One object per volume; not thread-safe.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace panelhost::moveresize {

class CNtfsVolumeMap {
public:
    // A byte range of the volume: (offset from the volume's first byte, length).
    using Range = std::pair<uint64_t, uint64_t>;

    // fd: the disk image; offset and length: the volume's byte range in it.
    CNtfsVolumeMap(int fd, uint64_t offset, uint64_t length) : m_fd(fd), m_offset(offset), m_length(length) {}

    // Reads the boot sector, the MFT and the cluster bitmap.
    bool Read();
    uint32_t ClusterBytes() const { return m_clusterBytes; }
    uint64_t ClusterCount() const { return m_clusters; }

    // The ranges a resize to newBytes needs in its private copy, sorted and merged.
    std::vector<Range> RangesForResize(uint64_t newBytes) const;
    // Every used cluster (and the boot sectors), for when the MFT could not be walked.
    std::vector<Range> UsedRanges() const;
    // Whether the cluster is in use by the bitmap.
    bool IsUsed(uint64_t cluster) const;

    // Boot sector fields, without reading the MFT; false when it is no NTFS boot sector.
    bool ReadBootSector();

private:
    bool ReadVolume(void* buffer, uint64_t size, uint64_t at) const;
    bool ReadAttributeRuns(const uint8_t* attribute, uint32_t length, std::vector<Range>* runs) const;
    bool ApplyFixups(uint8_t* record) const;
    bool WalkMft();
    bool ReadBitmap(const std::vector<Range>& bitmapRuns, uint64_t bitmapBytes);
    void AddBootSectors(std::vector<Range>* ranges) const;
    void AddLogProbes(std::vector<Range>* ranges) const;

    int m_fd;
    uint64_t m_offset;
    uint64_t m_length;
    uint32_t m_sectorBytes = 0;
    uint32_t m_clusterBytes = 0;
    uint32_t m_recordBytes = 0;
    uint64_t m_clusters = 0;
    uint64_t m_totalSectors = 0;
    uint64_t m_mftCluster = 0;
    std::vector<Range> m_mftRuns;   // byte ranges of the MFT's data
    uint64_t m_mftBytes = 0;        // the MFT's data size
    std::vector<Range> m_metadata;  // byte ranges of everything but files' own data and the log
    std::vector<Range> m_logRuns;   // byte ranges of the $LogFile's data, in file order
    uint64_t m_logBytes = 0;        // the $LogFile's data size
    std::vector<uint8_t> m_bitmap;  // one bit per cluster
};

}  // namespace panelhost::moveresize
