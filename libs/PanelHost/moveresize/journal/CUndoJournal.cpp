#include "CUndoJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "FileBytes.h"
#include "LogWriter.h"
#include "UndoJournalFormat.h"
#include "platform/AtomicFile.h"

namespace panelhost::moveresize {

namespace {
bool IdentityOf(int fd, uint64_t* device, uint64_t* inode) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    *device = st.st_dev;
    *inode = st.st_ino;
    return true;
}

uint32_t Crc(uint32_t crc, const uint8_t* data, size_t size) {
    return static_cast<uint32_t>(::crc32(crc, data, static_cast<uInt>(size)));
}

// The record's CRC: over its offset, its length and its data, in that order.
uint32_t RecordCrc(const uint8_t* record, const uint8_t* data, uint32_t length) {
    uint32_t crc = Crc(0, record + 8, 8);
    crc = Crc(crc, record + 4, 4);
    return Crc(crc, data, length);
}

std::vector<uint8_t> Header(uint64_t offset, uint64_t length, uint32_t blockSize, uint64_t device, uint64_t inode) {
    std::vector<uint8_t> out(DW_UNDO_MAGIC, DW_UNDO_MAGIC + 8);
    Put64(out, offset);
    Put64(out, length);
    Put32(out, blockSize);
    Put32(out, 0);
    Put64(out, device);
    Put64(out, inode);
    out.resize(60, 0);
    Put32(out, Crc(0, out.data(), out.size()));
    return out;
}
}  // namespace

CUndoJournal::~CUndoJournal() {
    if (m_fd >= 0) ::close(m_fd);
}

bool CUndoJournal::Create(const std::string& path, int imageFd, uint64_t rangeOffset, uint64_t rangeLength,
                          uint32_t blockSize) {
    uint64_t device = 0, inode = 0;
    if (!IdentityOf(imageFd, &device, &inode)) return false;
    const std::vector<uint8_t> header = Header(rangeOffset, rangeLength, blockSize, device, inode);
    if (platform::ReplaceFileAtomically(path, std::string(header.begin(), header.end())) != 0) {
        CLogWriter::Log("Resize: the undo journal %s cannot be written", path.c_str());
        return false;
    }
    if (m_fd >= 0) ::close(m_fd);
    m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    m_path = path;
    m_rangeOffset = rangeOffset;
    m_rangeLength = rangeLength;
    return m_fd >= 0;
}

bool CUndoJournal::Save(int imageFd, uint64_t offset, uint64_t length, bool flush) {
    if (m_fd < 0 || length == 0 || length > UINT32_MAX || offset < m_rangeOffset ||
        offset + length > m_rangeOffset + m_rangeLength)
        return false;
    std::vector<uint8_t> record;
    record.reserve(DW_UNDO_RECORD_HEADER_SIZE + length);
    Put32(record, DW_UNDO_RECORD_MAGIC);
    Put32(record, static_cast<uint32_t>(length));
    Put64(record, offset);
    Put32(record, 0);
    Put32(record, 0);
    record.resize(DW_UNDO_RECORD_HEADER_SIZE + length);
    uint8_t* data = record.data() + DW_UNDO_RECORD_HEADER_SIZE;
    if (!ReadAt(imageFd, data, length, offset)) return false;
    const uint32_t crc = RecordCrc(record.data(), data, static_cast<uint32_t>(length));
    for (int i = 0; i < 4; ++i) record[16 + i] = static_cast<uint8_t>(crc >> (8 * i));
    return Append(m_fd, record.data(), record.size()) && (!flush || Flush());
}

bool CUndoJournal::Flush() { return m_fd >= 0 && ::fdatasync(m_fd) == 0; }

bool CUndoJournal::PutBack(const std::string& path, int imageFd, int* records) {
    if (records) *records = 0;
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, &bytes) || bytes.size() < DW_UNDO_HEADER_SIZE ||
        std::memcmp(bytes.data(), DW_UNDO_MAGIC, 8) != 0 || Get32(bytes.data() + 60) != Crc(0, bytes.data(), 60)) {
        CLogWriter::Log("Resize: the undo journal %s cannot be read", path.c_str());
        return false;
    }
    uint64_t device = 0, inode = 0;
    if (!IdentityOf(imageFd, &device, &inode) || Get64(bytes.data() + 32) != device ||
        Get64(bytes.data() + 40) != inode) {
        CLogWriter::Log("Resize: the undo journal %s belongs to another image", path.c_str());
        return false;
    }
    const uint64_t rangeOffset = Get64(bytes.data() + 8);
    const uint64_t rangeEnd = rangeOffset + Get64(bytes.data() + 16);
    // Every complete record, in the order written; a block saved by two tools one after the
    // other (a check, then the resize) is put back from its first record, so they go back last
    // first.
    std::vector<size_t> found;
    size_t at = DW_UNDO_HEADER_SIZE;
    while (bytes.size() - at >= DW_UNDO_RECORD_HEADER_SIZE) {
        const uint8_t* record = bytes.data() + at;
        const uint32_t length = Get32(record + 4);
        const uint64_t offset = Get64(record + 8);
        if (Get32(record) != DW_UNDO_RECORD_MAGIC || bytes.size() - at - DW_UNDO_RECORD_HEADER_SIZE < length)
            break;  // torn: its write never started
        if (Get32(record + 16) != RecordCrc(record, record + DW_UNDO_RECORD_HEADER_SIZE, length)) break;
        if (offset < rangeOffset || offset + length > rangeEnd) {
            CLogWriter::Log("Resize: the undo journal %s names bytes outside its range", path.c_str());
            return false;
        }
        found.push_back(at);
        at += DW_UNDO_RECORD_HEADER_SIZE + length;
    }
    int count = 0;
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        const uint8_t* record = bytes.data() + *it;
        if (!WriteAt(imageFd, record + DW_UNDO_RECORD_HEADER_SIZE, Get32(record + 4), Get64(record + 8))) return false;
        ++count;
    }
    if (records) *records = count;
    return ::fdatasync(imageFd) == 0;
}

void CUndoJournal::Remove(const std::string& path) {
    if (::unlink(path.c_str()) == 0) SyncFolderOf(path);
}

}  // namespace panelhost::moveresize
