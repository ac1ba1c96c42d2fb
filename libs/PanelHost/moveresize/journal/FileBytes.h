// Small helpers of the move and resize code: whole reads and writes at an offset (retried on
// EINTR and short counts), the data stretches of a sparse file, little-endian fields, the folder
// flush after a file was made or removed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace panelhost::moveresize {

bool ReadAt(int fd, void* buffer, uint64_t size, uint64_t offset);
bool WriteAt(int fd, const void* buffer, uint64_t size, uint64_t offset);
// Appends at the end of a file opened with O_APPEND.
bool Append(int fd, const void* buffer, uint64_t size);
void SyncFolderOf(const std::string& path);
// The stretches of [from, to) that hold data (SEEK_DATA/SEEK_HOLE); the whole stretch when the
// file cannot tell (a block device), nothing of what lies past its end.
std::vector<std::pair<uint64_t, uint64_t>> DataExtents(int fd, uint64_t from, uint64_t to);

void Put32(std::vector<uint8_t>& out, uint32_t value);
void Put64(std::vector<uint8_t>& out, uint64_t value);
uint32_t Get32(const uint8_t* at);
uint64_t Get64(const uint8_t* at);

// Reads fields in order from a byte vector; every read after the end fails.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool U32(uint32_t* value);
    bool U64(uint64_t* value);
    bool Bytes(size_t count, const uint8_t** at);
    size_t Offset() const { return m_at; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

}  // namespace panelhost::moveresize
