// Whole-file writes of the boot-file generators: a store is written beside its final name and
// renamed over it, so that a failure leaves the old file or the new one, never half of one.
#pragma once

#include "SystemFileExport.h"

#include <cstddef>
#include <cstdint>

#include "SystemFileText.h"

// Writes size bytes as the file path (replacing it) through "<path>.dwnew" and a rename.
DW_NATIVE_EXPORT bool WriteWholeFile(const sysfiles::WString& path, const void* data, size_t size);
// The whole content of a file; false when it cannot be read.
DW_NATIVE_EXPORT bool ReadWholeFile(const sysfiles::WString& path, std::basic_string<uint8_t>* content);
