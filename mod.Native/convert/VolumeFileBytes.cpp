#include "VolumeFileBytes.h"

#include <QFile>

#include <cstring>
#include <vector>

#include "BootStoreDevices.h"
#include "FileHash.h"
#include "WindowsFileCheck.h"
#include "platform/WinFile.h"

namespace volumebytes {

namespace {

constexpr size_t kPiece = 64 << 10;
constexpr int kBaseBlockSector = 512;

uint32_t U32At(const QByteArray& bytes, int at) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.constData() + at, 4);
    return value;
}

uint16_t U16At(const QByteArray& bytes, int at) {
    uint16_t value = 0;
    std::memcpy(&value, bytes.constData() + at, 2);
    return value;
}

// A hive's base block checksum: the XOR of its first 127 double words, 0 and ~0 kept apart.
uint32_t BaseBlockChecksum(const QByteArray& block) {
    uint32_t sum = 0;
    for (int at = 0; at < 0x1FC; at += 4) sum ^= U32At(block, at);
    return sum == 0xFFFFFFFFu ? 0xFFFFFFFEu : sum == 0 ? 1 : sum;
}

// One sector of a boot region that is a boot record: a jump, the sector size, the 0x55AA mark.
bool IsBootRecord(const char* sector, int size) {
    const auto* b = reinterpret_cast<const uint8_t*>(sector);
    uint16_t sectorBytes = 0;
    std::memcpy(&sectorBytes, b + 11, 2);
    return (b[0] == 0xEB || b[0] == 0xE9) && sectorBytes == size && b[510] == 0x55 && b[511] == 0xAA;
}

// Opens a plain file for reading; its size in *bytes. INVALID_HANDLE_VALUE for a folder or a link.
HANDLE OpenPlainFile(const std::string& path, int64_t* bytes) {
    WIN32_FIND_DATAA found{};
    HANDLE find = FindFirstFileA(path.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    FindClose(find);
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return INVALID_HANDLE_VALUE;
    *bytes = int64_t(uint64_t(found.nFileSizeHigh) << 32 | found.nFileSizeLow);
    return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

QByteArray FileHash(const std::string& path, int64_t bytes) {
    int64_t size = -1;
    HANDLE file = OpenPlainFile(path, &size);
    if (file == INVALID_HANDLE_VALUE) return {};
    if (size != bytes) {
        CloseHandle(file);
        return {};
    }
    copyfiles::CFileHash hasher;
    std::vector<char> piece(kPiece);
    int64_t total = 0;
    bool ok = true;
    for (DWORD got = 0; ok; total += got) {
        ok = ReadFile(file, piece.data(), DWORD(piece.size()), &got, nullptr);
        if (!ok || got == 0) break;
        hasher.Add(piece.data(), got);
    }
    CloseHandle(file);
    const QByteArray hash = hasher.Hex();
    return ok && total == bytes ? hash : QByteArray();
}

QByteArray FileHead(const std::string& path, int most) {
    int64_t size = -1;
    HANDLE file = OpenPlainFile(path, &size);
    if (file == INVALID_HANDLE_VALUE) return {};
    QByteArray head(most, '\0');
    DWORD got = 0;
    const bool ok = ReadFile(file, head.data(), DWORD(head.size()), &got, nullptr);
    CloseHandle(file);
    if (!ok) return {};
    head.truncate(int(got));
    return head;
}

bool IsHive(const QByteArray& head) { return head.startsWith("regf"); }

bool IsBootStore(const std::string& path) {
    const sysfiles::FileCheck store = sysfiles::CheckVolumeFile(path, true);
    if (store.state != sysfiles::FileState::kUsable) return false;
    const sysfiles::BootStoreObjects objects = sysfiles::ReadBootStoreObjects(store.copy);
    return objects.bootManager && objects.loaders > 0;
}

bool IsLogOfBootStore(const std::string& path, int64_t bytes, const std::string& storePath) {
    if (!IsBootStore(storePath)) return false;
    const QByteArray log = FileHead(path, 2 * kBaseBlockSector);
    return (bytes == 0 || !log.isEmpty()) && IsLogOfHive(log, bytes, FileHead(storePath));
}

QByteArray PlainFileHash(const std::string& localPath) {
    QFile file(QString::fromStdString(localPath));
    if (localPath.empty() || !file.open(QIODevice::ReadOnly)) return {};
    copyfiles::CFileHash hasher;
    std::vector<char> piece(kPiece);
    for (;;) {
        const qint64 got = file.read(piece.data(), qint64(piece.size()));
        if (got < 0) return {};
        if (got == 0) break;
        hasher.Add(piece.data(), size_t(got));
    }
    return hasher.Hex();
}

bool IsLogOfHive(const QByteArray& log, int64_t bytes, const QByteArray& hive) {
    if (bytes == 0) return true;  // a log written through holds nothing
    if (log.size() < kBaseBlockSector || hive.size() < kBaseBlockSector || !IsHive(log) || !IsHive(hive)) return false;
    // File type: 1 and 2 the old format's logs, 6 the new format's.
    const uint32_t type = U32At(log, 0x1C);
    if ((type != 1 && type != 2 && type != 6) || BaseBlockChecksum(log) != U32At(log, 0x1FC)) return false;
    // What a log's base block repeats of its hive: major and minor version; format and root cell;
    // the file name, the resource manager's and the log's identifiers; the flags aside, the
    // transaction manager's identifier and the mark of those identifiers.
    const struct { int from, to; } same[] = {{0x14, 0x1C}, {0x20, 0x28}, {0x30, 0x90}, {0x94, 0xA8}};
    for (const auto& range : same)
        if (std::memcmp(log.constData() + range.from, hive.constData() + range.from, size_t(range.to - range.from)))
            return false;
    if (bytes == kBaseBlockSector) return true;
    if (log.size() < kBaseBlockSector + 4) return false;
    return log.mid(kBaseBlockSector, 4) == (type == 6 ? "HvLE" : "DIRT");
}

bool IsBootSectorCopy(const QByteArray& bytes, const QByteArray& own) {
    if (bytes.size() < kBaseBlockSector) return false;
    if (own.size() == bytes.size() && own == bytes) return true;
    const int sector = U16At(bytes, 11);
    if (sector < 512 || sector > 4096 || (sector & (sector - 1)) || bytes.size() % sector) return false;
    for (int at = 0; at < bytes.size(); at += sector)
        if (!IsBootRecord(bytes.constData() + at, sector)) return false;
    return true;
}

}  // namespace volumebytes
