// Reading and replacing boot.ini by its Windows path ("C:\boot.ini", a volume path or a
// device path), through the platform's file calls.
#pragma once

#include <string>

namespace bootfixer {

// The whole file; false when it cannot be opened or read.
bool ReadBootIniFile(const char* path, std::string& text);
// Replaces the whole file: the new text goes to a temporary file beside it first, which
// then takes the file's place, so a failed write leaves the old file as it was.
bool ReplaceBootIniFile(const char* path, const std::string& text);

}  // namespace bootfixer
