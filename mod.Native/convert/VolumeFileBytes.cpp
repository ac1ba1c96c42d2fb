#include "VolumeFileBytes.h"

#include <vector>

#include "FileHash.h"
#include "platform/WinFile.h"

namespace volumebytes {

namespace {

constexpr size_t kPiece = 64 << 10;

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

QByteArray FileHead(const std::string& path) {
    int64_t size = -1;
    HANDLE file = OpenPlainFile(path, &size);
    if (file == INVALID_HANDLE_VALUE) return {};
    QByteArray head(512, '\0');
    DWORD got = 0;
    const bool ok = ReadFile(file, head.data(), DWORD(head.size()), &got, nullptr);
    CloseHandle(file);
    if (!ok) return {};
    head.truncate(int(got));
    return head;
}

bool IsHiveLog(const QByteArray& head, int64_t bytes) {
    if (bytes == 0) return true;
    if (IsHive(head) || head.startsWith("DIRT") || head.startsWith("HvLE")) return true;
    return !head.isEmpty() && head.count('\0') == head.size() && bytes <= 4 * 1024 * 1024;
}

bool IsHive(const QByteArray& head) { return head.startsWith("regf"); }

}  // namespace volumebytes
