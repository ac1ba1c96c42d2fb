/*
 * Wraps one Win32 file handle in synchronous calls that report trouble through their results
 * instead of throwing. Open sets the handle, and the other operations test IsOpen first, so a
 * closed object answers with zero or false. Reads, writes and seeks share the single file position
 * the system keeps for the handle, so each of them decides where the next one starts.
 */
#include "SystemFileRawFile.h"

#include <cstring>

bool CRawFile::Open(const char* path, int mode) {
    // Closing before anything is checked means a failed Open, even for an unknown mode or a null
    // path, leaves the object closed and not on its earlier file.
    Close();
    DWORD access = 0, creation = 0;
    switch (mode) {
    case ReadExisting:
        access = GENERIC_READ, creation = OPEN_EXISTING;
        break;
    case WriteExisting:
        access = GENERIC_WRITE, creation = OPEN_EXISTING;
        break;
    case ReadWriteExisting:
        access = GENERIC_READ | GENERIC_WRITE, creation = OPEN_EXISTING;
        break;
    case ReadWriteCreate:
        // CREATE_ALWAYS empties a file that already exists, while OPEN_ALWAYS in the next mode
        // keeps its content.
        access = GENERIC_READ | GENERIC_WRITE, creation = CREATE_ALWAYS;
        break;
    case ReadWriteAlways:
        access = GENERIC_READ | GENERIC_WRITE, creation = OPEN_ALWAYS;
        break;
    default:
        return false;
    }
    if (!path) return false;
    m_handle = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, creation, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    // IsOpen compares with INVALID_HANDLE_VALUE only, so a null handle has to be turned into it.
    if (m_handle == nullptr) m_handle = INVALID_HANDLE_VALUE;
    return IsOpen();
}

void CRawFile::Close() {
    if (IsOpen()) CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
}

uint32_t CRawFile::Read(void* buffer, uint32_t count) {
    if (!IsOpen()) return 0;
    DWORD done = 0;
    if (!ReadFile(m_handle, buffer, count, &done, nullptr)) return 0;
    return done;
}

bool CRawFile::Write(const void* buffer, uint32_t count) {
    if (!IsOpen()) return false;
    DWORD done = 0;
    return WriteFile(m_handle, buffer, count, &done, nullptr) && done == count;
}

uint32_t CRawFile::ReadLine(char* buffer, uint32_t count) {
    if (!IsOpen() || !buffer) return 0;
    uint32_t n = 0;
    while (n < count) {
        char c;
        // Reading single bytes leaves the file position right behind the line feed, where the next
        // ReadLine goes on.
        if (Read(&c, 1) != 1) break;
        buffer[n++] = c;
        if (c == '\n') break;
    }
    buffer[n] = 0;
    return n;
}

bool CRawFile::WriteLine(const char* text) {
    if (!IsOpen()) return false;
    const size_t n = text ? std::strlen(text) : 0;
    if (n == 0) return true;
    bool ok = Write(text, static_cast<uint32_t>(n));
    // Only the full pair counts as a line end: "a\n" goes out as "a\n\r\n".
    if (!(n >= 2 && text[n - 2] == '\r' && text[n - 1] == '\n')) ok = Write("\r\n", 2) && ok;
    return ok;
}

bool CRawFile::GetSize(int64_t* size) {
    if (!IsOpen() || !size) return false;
    LARGE_INTEGER value;
    if (!GetFileSizeEx(m_handle, &value)) return false;
    *size = value.QuadPart;
    return true;
}

// A result of 0 can mean a closed file as well as a low part of 0; IsOpen tells them apart.
uint32_t CRawFile::Seek(int32_t distance, int32_t* high, uint32_t method) {
    if (!IsOpen()) return 0;
    return SetFilePointer(m_handle, distance, high, method);
}

uint32_t CRawFile::SeekToBegin() { return Seek(0, nullptr, FILE_BEGIN); }

uint32_t CRawFile::SeekToEnd() { return Seek(0, nullptr, FILE_END); }

bool CRawFile::GetPosition(int64_t* position) {
    if (!IsOpen() || !position) return false;
    LARGE_INTEGER zero, now;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(m_handle, zero, &now, FILE_CURRENT)) return false;
    *position = now.QuadPart;
    return true;
}

bool CRawFile::Flush() { return IsOpen() && FlushFileBuffers(m_handle); }
