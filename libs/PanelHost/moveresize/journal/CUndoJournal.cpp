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

// One record of the journal with the old bytes it puts back.
struct Record {
    uint64_t offset = 0;
    uint32_t length = 0;
    uint32_t stored = 0;  // bytes after the record's header
    std::vector<uint8_t> old;
};

enum class Decoded { Whole, Torn, Outside };

// The record at the start of bytes. Torn when it is not whole (a write that never started):
// an unknown magic, stored bytes past the end, stored bytes that do not give the length back,
// or a CRC that does not match; Outside when it names bytes outside [rangeOffset, rangeEnd).
Decoded Decode(const uint8_t* at, size_t available, uint64_t rangeOffset, uint64_t rangeEnd, Record* record) {
    const uint32_t magic = Get32(at);
    record->length = Get32(at + 4);
    record->offset = Get64(at + 8);
    if (magic != DW_UNDO_RECORD_MAGIC && magic != DW_UNDO_ZERO_MAGIC && magic != DW_UNDO_DEFLATE_MAGIC &&
        magic != DW_UNDO_DELTA_MAGIC)
        return Decoded::Torn;
    if (record->offset < rangeOffset || record->offset > rangeEnd || rangeEnd - record->offset < record->length)
        return Decoded::Outside;
    const uint8_t* data = at + DW_UNDO_RECORD_HEADER_SIZE;
    available -= DW_UNDO_RECORD_HEADER_SIZE;
    if (magic == DW_UNDO_RECORD_MAGIC) {
        record->stored = record->length;
        if (available < record->stored) return Decoded::Torn;
        record->old.assign(data, data + record->length);
    } else if (magic == DW_UNDO_ZERO_MAGIC) {
        record->stored = 0;
        record->old.assign(record->length, 0);
    } else {
        record->stored = Get32(at + 20);
        if (available < record->stored) return Decoded::Torn;
        record->old.resize(record->length);
        uLongf size = record->length;
        if (::uncompress(record->old.data(), &size, data, record->stored) != Z_OK || size != record->length)
            return Decoded::Torn;
        if (magic == DW_UNDO_DELTA_MAGIC) {
            if (record->length % 4) return Decoded::Torn;
            uint32_t word = 0;
            for (uint32_t i = 0; i < record->length; i += 4) {
                word += Get32(record->old.data() + i);
                for (int b = 0; b < 4; ++b) record->old[i + b] = static_cast<uint8_t>(word >> (8 * b));
            }
        }
    }
    uint32_t crc = Crc(0, at + 8, 8);
    crc = Crc(crc, at + 4, 4);
    return Get32(at + 16) == Crc(crc, record->old.data(), record->length) ? Decoded::Whole : Decoded::Torn;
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

bool CUndoJournal::Create(const std::string& path, int imageFd, uint64_t rangeOffset, uint64_t rangeLength,
                          uint32_t blockSize) {
    uint64_t device = 0, inode = 0;
    if (!IdentityOf(imageFd, &device, &inode)) return false;
    const std::vector<uint8_t> header = Header(rangeOffset, rangeLength, blockSize, device, inode);
    if (platform::ReplaceFileAtomically(path, std::string(header.begin(), header.end())) != 0) {
        CLogWriter::Log("Resize: the undo journal %s cannot be written", path.c_str());
        return false;
    }
    m_path = path;
    return true;
}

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
    Record record;
    size_t at = DW_UNDO_HEADER_SIZE;
    while (bytes.size() - at >= DW_UNDO_RECORD_HEADER_SIZE) {
        const Decoded decoded = Decode(bytes.data() + at, bytes.size() - at, rangeOffset, rangeEnd, &record);
        if (decoded == Decoded::Torn) break;  // its write never started
        if (decoded == Decoded::Outside) {
            CLogWriter::Log("Resize: the undo journal %s names bytes outside its range", path.c_str());
            return false;
        }
        found.push_back(at);
        at += DW_UNDO_RECORD_HEADER_SIZE + record.stored;
    }
    int count = 0;
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        if (Decode(bytes.data() + *it, bytes.size() - *it, rangeOffset, rangeEnd, &record) != Decoded::Whole ||
            !WriteAt(imageFd, record.old.data(), record.length, record.offset))
            return false;
        ++count;
    }
    if (records) *records = count;
    return ::fdatasync(imageFd) == 0;
}

void CUndoJournal::Remove(const std::string& path) {
    if (::unlink(path.c_str()) == 0) SyncFolderOf(path);
}

}  // namespace panelhost::moveresize
