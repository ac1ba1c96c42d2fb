// UsedMap: the byte ranges a file system uses (its metadata and the blocks of its files),
// counted from the file system's first byte, as its own allocation bitmap or table says. The
// copy engine copies these ranges and nothing else. Extents are kept sorted and disjoint;
// adding an extent merges it with its neighbours.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace copyengine {

struct ByteExtent {
    int64_t offset = 0;
    int64_t length = 0;
    int64_t End() const { return offset + length; }
    bool operator==(const ByteExtent& other) const { return offset == other.offset && length == other.length; }
};

class UsedMap {
public:
    UsedMap() = default;
    UsedMap(int fileSystem, int64_t fileSystemBytes, uint32_t blockBytes)
        : m_fileSystem(fileSystem), m_fileSystemBytes(fileSystemBytes), m_blockBytes(blockBytes) {}

    // Adds a range (cut to the file system's bytes); empty ranges are ignored.
    void Add(int64_t offset, int64_t length);

    int FileSystem() const { return m_fileSystem; }
    // Bytes the file system spans (its own size, not the partition's).
    int64_t FileSystemBytes() const { return m_fileSystemBytes; }
    uint32_t BlockBytes() const { return m_blockBytes; }
    const std::vector<ByteExtent>& Extents() const { return m_extents; }
    int64_t UsedBytes() const;
    // A fingerprint of the extents, to tell whether the file system's allocation changed.
    std::string Fingerprint() const;

private:
    int m_fileSystem = 0;
    int64_t m_fileSystemBytes = 0;
    uint32_t m_blockBytes = 0;
    std::vector<ByteExtent> m_extents;
};

}  // namespace copyengine
