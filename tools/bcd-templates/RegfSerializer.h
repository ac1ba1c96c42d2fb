// Lays out a tree of keys and values as a registry hive file ("regf", version 1.3) of an exact
// size, the way the BCD templates need it: cells on 8-byte boundaries in 4 KiB bins, and each
// value cell followed directly by its data cell, so that the raw BCD patcher finds a device
// element's data right after the cell that names "Element".
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "BcdTemplateContent.h"

namespace bcdtemplates {

// The hive bytes, padded with free space to exactly fileSize bytes; throws std::runtime_error
// when the content does not fit or fileSize is not a multiple of 4096 above 4096.
std::vector<uint8_t> SerializeHive(const Key& root, uint32_t fileSize);

}  // namespace bcdtemplates
