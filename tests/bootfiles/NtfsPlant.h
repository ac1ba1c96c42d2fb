// Hostile files planted in an NTFS inside a disk image with libntfs-3g itself, for what a staged
// tree cannot hold: a huge sparse file, a symbolic link. Kept apart from the tests' Windows types,
// which libntfs-3g's headers clash with.
#pragma once

#include <cstdint>
#include <string>

namespace ntfsplant {

enum class Hostile { Damaged, Huge, Link };

// Turns the file at path ("/Windows/...") of the NTFS at [offset, offset + length) of the image
// into a 600 MiB sparse file (Huge) or a symbolic link (Link); Damaged leaves it as it is.
// Failures are test failures.
void Plant(const std::string& image, uint64_t offset, uint64_t length, const std::string& path, Hostile kind);

}  // namespace ntfsplant
