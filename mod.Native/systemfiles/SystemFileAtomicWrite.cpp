/*
 * Replaces and reads small files in one piece. Writing goes to a temporary file in the same
 * folder, which takes the final name only once its content is complete and flushed; reading
 * accepts files up to 64 MiB.
 */
#include "SystemFileAtomicWrite.h"

#include <platform/WinFile.h>

bool WriteWholeFile(const sysfiles::WString& path, const void* data, size_t size) {
    const sysfiles::WString temporary = path + u".dwnew";
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_SYSTEM, nullptr);
    if (file == INVALID_HANDLE_VALUE || file == nullptr) return false;
    DWORD written = 0;
    bool ok = WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
    // The flush stands first in the condition so that it runs even after a failed write, and it
    // comes before the rename so that the final name does not get unflushed data.
    ok = FlushFileBuffers(file) && ok;
    CloseHandle(file);
    if (ok) ok = MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) DeleteFileW(temporary.c_str());
    return ok;
}

bool ReadWholeFile(const sysfiles::WString& path, std::basic_string<uint8_t>* content) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE || file == nullptr) return false;
    LARGE_INTEGER size;
    // The upper bound also keeps the size within the DWORD that ReadFile takes.
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart >= 0 && size.QuadPart <= (64ll << 20);
    if (ok) {
        content->assign(static_cast<size_t>(size.QuadPart), 0);
        DWORD read = 0;
        // An empty file succeeds without a read.
        ok = content->empty() || (ReadFile(file, &(*content)[0], static_cast<DWORD>(content->size()), &read, nullptr) &&
                                  read == content->size());
    }
    CloseHandle(file);
    return ok;
}
