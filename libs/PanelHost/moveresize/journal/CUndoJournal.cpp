#include "CUndoJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FileBytes.h"
#include "LogWriter.h"
#include "RecordFile.h"
#include "UndoJournalFormat.h"
#include "platform/AtomicFile.h"
#include "platform/DiskTable.h"

namespace panelhost::moveresize {

namespace {
constexpr uint64_t kRecordSlack = 64ull << 20;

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

// The record at offset `at` of the journal (open as fd, size bytes). Torn when it is not whole (a
// write that never started): an unknown magic, a length no record has, stored bytes past the
// file's end or more than their length can deflate to, stored bytes that do not give the length
// back, or a CRC that does not match; Outside when it names bytes outside [rangeOffset, rangeEnd).
// Nothing is allocated beyond what the file holds or a record can hold.
Decoded Decode(int fd, uint64_t at, uint64_t size, uint64_t rangeOffset, uint64_t rangeEnd, Record* record) {
    uint8_t head[DW_UNDO_RECORD_HEADER_SIZE];
    if (size - at < sizeof head || !ReadAt(fd, head, sizeof head, at)) return Decoded::Torn;
    const uint32_t magic = Get32(head);
    record->length = Get32(head + 4);
    record->offset = Get64(head + 8);
    if (magic != DW_UNDO_RECORD_MAGIC && magic != DW_UNDO_ZERO_MAGIC && magic != DW_UNDO_DEFLATE_MAGIC &&
        magic != DW_UNDO_DELTA_MAGIC)
        return Decoded::Torn;
    if (record->length > 2 * uint64_t(DW_UNDO_RECORD_MAX)) return Decoded::Torn;
    if (record->offset < rangeOffset || record->offset > rangeEnd || rangeEnd - record->offset < record->length)
        return Decoded::Outside;
    const uint64_t available = size - at - DW_UNDO_RECORD_HEADER_SIZE;
    const uint64_t data = at + DW_UNDO_RECORD_HEADER_SIZE;
    if (magic == DW_UNDO_RECORD_MAGIC) {
        record->stored = record->length;
        if (available < record->stored) return Decoded::Torn;
        record->old.resize(record->length);
        if (!ReadAt(fd, record->old.data(), record->length, data)) return Decoded::Torn;
    } else if (magic == DW_UNDO_ZERO_MAGIC) {
        record->stored = 0;
        record->old.assign(record->length, 0);
    } else {
        record->stored = Get32(head + 20);
        if (available < record->stored || record->stored > ::compressBound(record->length)) return Decoded::Torn;
        std::vector<uint8_t> packed(record->stored);
        if (!ReadAt(fd, packed.data(), packed.size(), data)) return Decoded::Torn;
        record->old.resize(record->length);
        uLongf inflated = record->length;
        if (::uncompress(record->old.data(), &inflated, packed.data(), record->stored) != Z_OK ||
            inflated != record->length)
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
    uint32_t crc = Crc(0, head + 8, 8);
    crc = Crc(crc, head + 4, 4);
    return Get32(head + 16) == Crc(crc, record->old.data(), record->length) ? Decoded::Whole : Decoded::Torn;
}

// The stamp of the disk a journal belongs to: its size and the bytes around the range that the
// guarded tools cannot write (the partition table at the disk's start, a backup table at its
// end: the disk's identifiers), at most kStampBytes each side. 0 when they cannot be read.
constexpr uint64_t kStampBytes = 1 << 20;

uint32_t ContentStamp(int imageFd, uint64_t imageSize, uint64_t rangeOffset, uint64_t rangeEnd) {
    std::vector<uint8_t> head;
    Put64(head, imageSize);
    uint32_t crc = Crc(0, head.data(), head.size());
    const uint64_t tailFrom = std::max(rangeEnd, imageSize > kStampBytes ? imageSize - kStampBytes : 0);
    const std::pair<uint64_t, uint64_t> parts[] = {{0, std::min(rangeOffset, kStampBytes)},
                                                   {tailFrom, imageSize > tailFrom ? imageSize - tailFrom : 0}};
    std::vector<uint8_t> bytes;
    for (const auto& part : parts) {
        bytes.resize(part.second);
        if (part.second && !ReadAt(imageFd, bytes.data(), part.second, part.first)) return 0;
        crc = Crc(crc, bytes.data(), bytes.size());
    }
    return crc ? crc : 1;
}

std::vector<uint8_t> Header(uint64_t offset, uint64_t length, uint32_t blockSize, uint64_t device, uint64_t inode,
                            uint64_t imageSize, uint32_t stamp) {
    std::vector<uint8_t> out(DW_UNDO_MAGIC, DW_UNDO_MAGIC + 8);
    Put64(out, offset);
    Put64(out, length);
    Put32(out, blockSize);
    Put32(out, DW_UNDO_FLAG_CONTENT);
    Put64(out, device);
    Put64(out, inode);
    Put64(out, imageSize);
    Put32(out, stamp);
    Put32(out, Crc(0, out.data(), out.size()));
    return out;
}
}  // namespace

bool CUndoJournal::Create(const std::string& path, int imageFd, uint64_t rangeOffset, uint64_t rangeLength,
                          uint32_t blockSize) {
    uint64_t device = 0, inode = 0;
    const int64_t imageSize = platform::DiskImageSize(imageFd);
    if (!IdentityOf(imageFd, &device, &inode) || imageSize <= 0) return false;
    const uint64_t rangeEnd = std::min<uint64_t>(rangeOffset + rangeLength, uint64_t(imageSize));
    const uint32_t stamp = ContentStamp(imageFd, uint64_t(imageSize), rangeOffset, rangeEnd);
    if (!stamp) return false;
    const std::vector<uint8_t> header =
        Header(rangeOffset, rangeLength, blockSize, device, inode, uint64_t(imageSize), stamp);
    if (platform::ReplaceFileAtomically(path, std::string(header.begin(), header.end())) != 0) {
        CLogWriter::Log("Resize: the undo journal %s cannot be written", path.c_str());
        return false;
    }
    m_path = path;
    return true;
}

bool CUndoJournal::PutBack(const std::string& path, int imageFd, int* records) {
    if (records) *records = 0;
    uint64_t size = 0;
    dw::RecordCheck check = dw::RecordCheck::Missing;
    const int fd = dw::OpenRecordFile(path, UINT64_MAX, &size, &check);
    if (fd < 0) {
        CLogWriter::Log("Resize: the undo journal %s is not used: %s", path.c_str(), dw::RecordCheckText(check));
        return false;
    }
    const bool ok = PutBackFrom(fd, size, path, imageFd, records);
    ::close(fd);
    return ok;
}

bool CUndoJournal::Readable(const std::string& path, int imageFd) {
    uint64_t size = 0;
    dw::RecordCheck check = dw::RecordCheck::Missing;
    const int fd = dw::OpenRecordFile(path, UINT64_MAX, &size, &check);
    if (fd < 0) return false;
    const bool ok = PutBackFrom(fd, size, path, imageFd, nullptr, false);
    ::close(fd);
    return ok;
}

bool CUndoJournal::PutBackFrom(int fd, uint64_t size, const std::string& path, int imageFd, int* records, bool write) {
    uint8_t header[DW_UNDO_HEADER_SIZE];
    if (size < DW_UNDO_HEADER_SIZE || !ReadAt(fd, header, sizeof header, 0) ||
        std::memcmp(header, DW_UNDO_MAGIC, 8) != 0 || Get32(header + 60) != Crc(0, header, 60)) {
        CLogWriter::Log("Resize: the undo journal %s cannot be read", path.c_str());
        return false;
    }
    const uint64_t rangeOffset = Get64(header + 8);
    const uint64_t rangeLength = Get64(header + 16);
    const int64_t imageSize = platform::DiskImageSize(imageFd);
    if (imageSize <= 0 || rangeOffset > uint64_t(imageSize) || rangeLength > uint64_t(imageSize) - rangeOffset) {
        CLogWriter::Log("Resize: the undo journal %s names a range past its disk", path.c_str());
        return false;
    }
    // A journal with the disk's stamp is known by what the disk holds, wherever its image lies
    // now (a copy made after the kill is put back); an older one by the image's device and inode.
    bool ours = false;
    if (Get32(header + 28) & DW_UNDO_FLAG_CONTENT) {
        ours = Get64(header + 48) == uint64_t(imageSize) &&
               Get32(header + 56) == ContentStamp(imageFd, uint64_t(imageSize), rangeOffset, rangeOffset + rangeLength);
    } else {
        uint64_t device = 0, inode = 0;
        ours = IdentityOf(imageFd, &device, &inode) && Get64(header + 32) == device && Get64(header + 40) == inode;
    }
    if (!ours) {
        CLogWriter::Log("Resize: the undo journal %s belongs to another image", path.c_str());
        return false;
    }
    // Each block is saved once by each tool that writes it (a check, then the resize), so the
    // journal holds the range at most twice over and the records' heads.
    if (size > 2 * rangeLength + kRecordSlack) {
        CLogWriter::Log("Resize: the undo journal %s is larger than its range can make it", path.c_str());
        return false;
    }
    const uint64_t rangeEnd = rangeOffset + rangeLength;
    // Every complete record, in the order written; a block saved by two tools one after the
    // other (a check, then the resize) is put back from its first record, so they go back last
    // first. One record is held at a time.
    std::vector<uint64_t> found;
    Record record;
    uint64_t at = DW_UNDO_HEADER_SIZE;
    while (size - at >= DW_UNDO_RECORD_HEADER_SIZE) {
        const Decoded decoded = Decode(fd, at, size, rangeOffset, rangeEnd, &record);
        if (decoded == Decoded::Torn) break;  // its write never started
        if (decoded == Decoded::Outside) {
            CLogWriter::Log("Resize: the undo journal %s names bytes outside its range", path.c_str());
            return false;
        }
        found.push_back(at);
        at += DW_UNDO_RECORD_HEADER_SIZE + record.stored;
    }
    if (!write) return true;
    int count = 0;
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        if (Decode(fd, *it, size, rangeOffset, rangeEnd, &record) != Decoded::Whole ||
            !WriteAt(imageFd, record.old.data(), record.length, record.offset))
            return false;
        ++count;
    }
    if (records) *records = count;
    return ::fdatasync(imageFd) == 0;
}

bool CUndoJournal::Remove(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return errno == ENOENT;
    SyncFolderOf(path);
    return true;
}

}  // namespace panelhost::moveresize
