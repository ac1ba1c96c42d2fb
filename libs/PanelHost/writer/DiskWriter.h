// What the pending operations write besides file systems and labels (which the in-place
// library writes where a partition lies): byte ranges zeroed, and drive letters in the volume
// table.
#pragma once

#include <cstdint>
#include <string>

#include "writer/InPlaceErrors.h"

namespace panelhost {

// Failure codes of this library's pending operations (any non-zero result is a failure).
using namespace inplace::failure;

// Writes zeros over a byte range (parts that already read as zeros are left alone).
int ZeroDiskRange(const std::string& devicePath, int64_t offset, int64_t length);

// Gives the volume at this disk and byte offset the letter (0 removes it) in the volume table.
int SetDriveLetterAt(int diskNumber, int64_t offset, char letter);

}  // namespace panelhost
