// CScratchImage: a private sparse file as long as a partition, on which a tool makes a file
// system when it has no offset form (mkntfs) or when what it writes must be known before the
// disk is touched (a format over an existing file system, whose old bytes the write record
// saves first). What the tool wrote is then read back as the file's data extents
// (SEEK_DATA/SEEK_HOLE), and only those are written to the disk.
// Decided behaviours:
//  - Up to 64 GiB the file lives in memory (memfd): only the pages the tool writes take memory,
//    and nothing goes to storage twice. Longer files are an unnamed file in the temporary
//    folder. Either way the file goes with the object.
//  - Extents are reported at the granularity the file system gives them (whole pages); a page
//    the tool wrote in part reads as zeros elsewhere.
// Not thread-safe.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "writer/InPlaceExport.h"

namespace inplace {

class DW_INPLACE_EXPORT CScratchImage {
public:
    struct Extent {
        uint64_t at = 0;
        uint64_t length = 0;
    };

    CScratchImage() = default;
    ~CScratchImage();
    CScratchImage(const CScratchImage&) = delete;
    CScratchImage& operator=(const CScratchImage&) = delete;

    // A new empty (all hole) file of length bytes; false when none can be made.
    bool Create(uint64_t length);
    int Fd() const { return m_fd; }
    // "/proc/self/fd/N", for a tool that inherits Fd (CToolRunner::Inherit).
    QString ToolPath() const;
    uint64_t Length() const { return m_length; }
    bool InMemory() const { return m_inMemory; }

    std::vector<Extent> DataExtents() const;
    bool Read(uint64_t at, void* buffer, size_t size) const;

private:
    int m_fd = -1;
    uint64_t m_length = 0;
    bool m_inMemory = false;
};

}  // namespace inplace
