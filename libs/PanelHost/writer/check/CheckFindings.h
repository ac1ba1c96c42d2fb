// What the last read-only check of a partition's file system found, in its checker's own lines,
// kept for the window that asks whether to repair it: by the image file and the partition's byte
// offset, for the life of the process, the latest check of a place replacing the one before.
// Any thread.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

#include "writer/InPlaceExport.h"

namespace inplace {

// Keeps what the checkers printed when they checked the file system at `offset` of `image`.
DW_INPLACE_EXPORT void RememberFindings(const std::string& image, uint64_t offset, const QString& output);
// The checker's own lines about the file system at that place, as a person reads them: banners,
// passes and summaries left out, each line trimmed and at most kFindingLineChars long (cut in its
// middle), repeated lines once, at most `most` of them; empty when that place was never checked
// or nothing was found.
DW_INPLACE_EXPORT QStringList FindingsAt(const std::string& image, uint64_t offset, int most, int* left = nullptr);

constexpr int kFindingLineChars = 96;

}  // namespace inplace
