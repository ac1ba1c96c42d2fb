// Copies the data of a sparse file into a byte range of an image, skipping holes, so that
// a file system made on a temporary file lands in its partition in a moment.
#pragma once

#include <cstdint>
#include <string>

// Copies the file into the image at offset; false when it does not fit in maxBytes or I/O fails.
bool CopySparseInto(const std::string& file, const std::string& image, uint64_t offset, uint64_t maxBytes);
