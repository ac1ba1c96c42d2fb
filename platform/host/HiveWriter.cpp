// The minimal-hive writer: a new, empty registry hive file holding only its root key.
//
// Layout (all numbers little-endian):
//   0x0000 base block, 4096 bytes: "regf", sequence numbers, time stamp, version 1.3,
//          primary file, root cell offset, size of the hive bins, XOR checksum at 0x1FC.
//   0x1000 one hive bin of 4096 bytes: "hbin" header (32 bytes), the root key cell ("nk"),
//          one security cell ("sk", referenced by the root and inherited by new keys),
//          and a free cell covering the rest of the bin.
// Cell offsets in the file are relative to 0x1000; a used cell's size field is negative.
#include "platform/HiveFile.h"

#include "platform/AtomicFile.h"

#include "LogWriter.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr size_t kBaseBlockSize = 0x1000;
constexpr size_t kBinSize = 0x1000;
constexpr size_t kBinHeaderSize = 0x20;
constexpr uint32_t kNoCell = 0xFFFFFFFFu;

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutBytes(std::vector<uint8_t>& b, size_t at, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) b[at + i] = bytes[i];
}

uint64_t NowAsFileTime() {
    // 100 ns units since 1601-01-01.
    constexpr uint64_t kEpochDelta = 11644473600ULL;
    return (static_cast<uint64_t>(time(nullptr)) + kEpochDelta) * 10000000ULL;
}

// Self-relative security descriptor: owner Administrators, group SYSTEM, a DACL giving
// Everyone full access to the key and its subkeys.
std::vector<uint8_t> DefaultSecurityDescriptor() {
    const std::vector<uint8_t> everyone = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};                // S-1-1-0
    const std::vector<uint8_t> admins = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};  // S-1-5-32-544
    const std::vector<uint8_t> system = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};                 // S-1-5-18
    const size_t aceSize = 8 + everyone.size();
    const size_t aclSize = 8 + aceSize;
    const size_t daclAt = 20, ownerAt = daclAt + aclSize, groupAt = ownerAt + admins.size();
    std::vector<uint8_t> sd(groupAt + system.size(), 0);
    sd[0] = 1;             // revision
    Put16(sd, 2, 0x8004);  // self-relative, DACL present
    Put32(sd, 4, static_cast<uint32_t>(ownerAt));
    Put32(sd, 8, static_cast<uint32_t>(groupAt));
    Put32(sd, 12, 0);  // no SACL
    Put32(sd, 16, static_cast<uint32_t>(daclAt));
    sd[daclAt] = 2;  // ACL revision
    Put16(sd, daclAt + 2, static_cast<uint16_t>(aclSize));
    Put16(sd, daclAt + 4, 1);  // one ACE
    const size_t ace = daclAt + 8;
    sd[ace] = 0;         // access allowed
    sd[ace + 1] = 0x02;  // container inherit
    Put16(sd, ace + 2, static_cast<uint16_t>(aceSize));
    Put32(sd, ace + 4, 0x000F003F);  // KEY_ALL_ACCESS
    PutBytes(sd, ace + 8, everyone);
    PutBytes(sd, ownerAt, admins);
    PutBytes(sd, groupAt, system);
    return sd;
}

size_t RoundUp8(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }

}  // namespace

// Builds the bytes of an empty hive whose root key is rootName (ASCII / Latin-1 names are
// stored compressed as the format wants; other names are refused).
static bool BuildEmptyHive(const std::string& rootName, std::vector<uint8_t>* out) {
    std::string latin1;
    std::u16string wide = Utf8ToUtf16(rootName);
    for (char16_t c : wide) {
        if (c > 0xFF) return false;
        latin1 += static_cast<char>(c);
    }
    if (latin1.empty() || latin1.size() > 255) return false;

    std::vector<uint8_t> hive(kBaseBlockSize + kBinSize, 0);
    const uint64_t now = NowAsFileTime();

    // Hive bin header.
    const size_t bin = kBaseBlockSize;
    PutBytes(hive, bin, {'h', 'b', 'i', 'n'});
    Put32(hive, bin + 4, 0);  // offset of this bin
    Put32(hive, bin + 8, static_cast<uint32_t>(kBinSize));
    Put64(hive, bin + 20, now);

    // Root key cell.
    const size_t nkCell = kBinHeaderSize;  // relative to the first bin
    const size_t nkSize = RoundUp8(0x50 + latin1.size());
    const std::vector<uint8_t> sd = DefaultSecurityDescriptor();
    const size_t skCell = nkCell + nkSize;
    const size_t skSize = RoundUp8(0x18 + sd.size());
    const size_t freeCell = skCell + skSize;

    size_t nk = bin + nkCell;
    Put32(hive, nk, static_cast<uint32_t>(-static_cast<int32_t>(nkSize)));
    PutBytes(hive, nk + 4, {'n', 'k'});
    Put16(hive, nk + 6, 0x0004 | 0x0008 | 0x0020);  // hive entry, no delete, compressed name
    Put64(hive, nk + 8, now);
    Put32(hive, nk + 20, kNoCell);  // parent: none
    Put32(hive, nk + 32, kNoCell);  // subkey list
    Put32(hive, nk + 36, kNoCell);  // volatile subkey list
    Put32(hive, nk + 44, kNoCell);  // value list
    Put32(hive, nk + 48, static_cast<uint32_t>(skCell));
    Put32(hive, nk + 52, kNoCell);  // class name
    Put16(hive, nk + 76, static_cast<uint16_t>(latin1.size()));
    for (size_t i = 0; i < latin1.size(); ++i) hive[nk + 80 + i] = static_cast<uint8_t>(latin1[i]);

    // Security cell: a list of one, pointing at itself both ways.
    size_t sk = bin + skCell;
    Put32(hive, sk, static_cast<uint32_t>(-static_cast<int32_t>(skSize)));
    PutBytes(hive, sk + 4, {'s', 'k'});
    Put32(hive, sk + 8, static_cast<uint32_t>(skCell));   // next
    Put32(hive, sk + 12, static_cast<uint32_t>(skCell));  // previous
    Put32(hive, sk + 16, 1);                              // reference count
    Put32(hive, sk + 20, static_cast<uint32_t>(sd.size()));
    PutBytes(hive, sk + 24, sd);

    // The rest of the bin is one free cell.
    Put32(hive, bin + freeCell, static_cast<uint32_t>(kBinSize - freeCell));

    // Base block.
    PutBytes(hive, 0, {'r', 'e', 'g', 'f'});
    Put32(hive, 4, 1);  // primary sequence number
    Put32(hive, 8, 1);  // secondary sequence number (equal: clean)
    Put64(hive, 12, now);
    Put32(hive, 20, 1);  // major version
    Put32(hive, 24, 3);  // minor version
    Put32(hive, 28, 0);  // primary file
    Put32(hive, 32, 1);  // direct memory load format
    Put32(hive, 36, static_cast<uint32_t>(nkCell));
    Put32(hive, 40, static_cast<uint32_t>(kBinSize));
    Put32(hive, 44, 1);  // clustering factor
    uint32_t sum = 0;
    for (size_t at = 0; at < 0x1FC; at += 4)
        sum ^= static_cast<uint32_t>(hive[at]) | (static_cast<uint32_t>(hive[at + 1]) << 8) |
               (static_cast<uint32_t>(hive[at + 2]) << 16) | (static_cast<uint32_t>(hive[at + 3]) << 24);
    Put32(hive, 0x1FC, sum);

    *out = std::move(hive);
    return true;
}

DWORD HiveFile::CreateEmpty(const std::string& path, const std::string& rootName, bool overwrite) {
    std::vector<uint8_t> bytes;
    if (path.empty() || !BuildEmptyHive(rootName, &bytes)) {
        CLogWriter::Log("HiveFile::CreateEmpty: invalid path or root name");
        return ERROR_INVALID_PARAMETER;
    }
    struct stat st {};
    if (!overwrite && lstat(path.c_str(), &st) == 0) {
        CLogWriter::Log("HiveFile::CreateEmpty: %s exists already", path.c_str());
        return ERROR_FILE_EXISTS;
    }
    DWORD error = ReplaceFileAtomically(path, [&](const std::string& temp) -> DWORD {
        int fd = open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) return ErrorFromErrno(errno, ERROR_CANTWRITE);
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                int e = errno;
                close(fd);
                return ErrorFromErrno(e, ERROR_WRITE_FAULT);
            }
            done += static_cast<size_t>(n);
        }
        return close(fd) == 0 ? ERROR_SUCCESS : ErrorFromErrno(errno, ERROR_WRITE_FAULT);
    });
    if (error != ERROR_SUCCESS)
        CLogWriter::Log("HiveFile::CreateEmpty: cannot write %s (error %u)", path.c_str(), error);
    return error;
}

}  // namespace platform
