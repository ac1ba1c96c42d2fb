// Reading a settings or table file without letting it stall or swamp the program: the file
// is opened without blocking (O_NONBLOCK: a FIFO in its place cannot hold the start up),
// taken only when fstat says it is a regular file (not a folder, a FIFO or a device such as
// /dev/zero behind a link) and only up to a size cap. A file that is there but refused is
// noted with its reason (RefusedFiles.h); a missing one is not a refusal. Thread-safe.
#pragma once

#include <cstddef>
#include <string>

#include "LogWriter.h"

namespace dw {

enum class FileCheck { Regular, Missing, Refused };

// The cap of the program's ini files and disk table.
inline constexpr size_t kMaxSettingsFileBytes = 1024 * 1024;

// Reads the whole file into contents (emptied unless Regular).
LOGSINK_EXPORT FileCheck ReadRegularFile(const std::string& path, size_t maxBytes, std::string* contents);
// The same checks without reading the contents.
LOGSINK_EXPORT FileCheck CheckRegularFile(const std::string& path, size_t maxBytes);

}  // namespace dw
