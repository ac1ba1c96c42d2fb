// Reading a journal or record that lies beside a disk (a move journal, an undo journal, a write,
// copy or conversion record) without letting it stall or swamp the program: opened without
// blocking (a FIFO in its place cannot hold the start up) and never through a link, taken only
// when fstat says it is a regular file, and only up to the caller's size cap. Unlike a settings
// file, a refused record is not noted for the settings notice: the caller says which disk it
// blocks. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "LogWriter.h"

namespace dw {

enum class RecordCheck {
    Regular,         // a regular file within the cap
    Missing,         // nothing by that name
    Link,            // a symbolic link (never followed)
    NotRegularFile,  // a folder, a FIFO, a device, a socket
    TooLarge,        // larger than the cap
    Unreadable,      // there, but it cannot be opened or read
};

// Opens the record for reading; its descriptor (size in *size) or -1 with the reason in *check.
LOGSINK_EXPORT int OpenRecordFile(const std::string& path, uint64_t maxBytes, uint64_t* size, RecordCheck* check);
// Reads the whole record (bytes emptied unless Regular).
LOGSINK_EXPORT RecordCheck ReadRecordFile(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>* bytes);
// What lies at path, by the same checks, without reading it.
LOGSINK_EXPORT RecordCheck CheckRecordFile(const std::string& path, uint64_t maxBytes);
// The reason in a few words for the log ("a link", "not a regular file", ...).
LOGSINK_EXPORT const char* RecordCheckText(RecordCheck check);

}  // namespace dw
