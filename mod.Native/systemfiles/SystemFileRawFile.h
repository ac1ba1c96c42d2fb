// CRawFile: a small owner of one Win32 file handle (-1 while closed) with line-wise reads and
// writes; the PE-header reader of the boot-file generators reads through it.
#pragma once

#include "SystemFileExport.h"

#include <cstdint>

#include <platform/WinFile.h>

class DW_NATIVE_EXPORT CRawFile {
public:
    // Modes of Open: 0 read / open existing, 1 write / open existing, 2 read-write / open
    // existing, 3 read-write / create always, 4 read-write / open always.
    enum Mode { ReadExisting = 0, WriteExisting = 1, ReadWriteExisting = 2, ReadWriteCreate = 3, ReadWriteAlways = 4 };

    CRawFile() = default;
    CRawFile(const char* path, int mode) { Open(path, mode); }
    virtual ~CRawFile() { Close(); }
    CRawFile(const CRawFile&) = delete;
    CRawFile& operator=(const CRawFile&) = delete;

    bool Open(const char* path, int mode);
    void Close();
    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
    // Bytes read (0 when closed or on failure).
    uint32_t Read(void* buffer, uint32_t count);
    // True only when every byte was written.
    bool Write(const void* buffer, uint32_t count);
    // Reads one byte at a time until count bytes or a line feed (kept) were read; buffer holds
    // count + 1 bytes and is zero-terminated after the last byte read. Bytes read, 0 for none.
    uint32_t ReadLine(char* buffer, uint32_t count);
    // Writes the text and "\r\n" unless it already ends with them; an empty text is true.
    bool WriteLine(const char* text);
    bool GetSize(int64_t* size);
    // SetFilePointer's result (the low part of the new position).
    uint32_t Seek(int32_t distance, int32_t* high, uint32_t method);
    uint32_t SeekToBegin();
    uint32_t SeekToEnd();
    bool GetPosition(int64_t* position);
    bool Flush();
    int Reserved() { return 0; }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};
