// Hostile files planted in an NTFS inside a disk image with libntfs-3g itself, for what a staged
// tree cannot hold: a huge sparse file, a symbolic link. Kept apart from the tests' Windows types,
// which libntfs-3g's headers clash with.
#pragma once

#include <cstdint>
#include <string>

namespace ntfsplant {

enum class Hostile { Damaged, Huge, Link, BadRecordMagic, BrokenUpdateSequence };

// Turns the file at path ("/Windows/...") of the NTFS at [offset, offset + length) of the image
// into a 600 MiB sparse file (Huge) or a symbolic link (Link), or breaks its MFT record in place:
// its "FILE" signature overwritten (BadRecordMagic), or its second sector's update sequence
// number no longer the record's (BrokenUpdateSequence, a write torn between the sectors).
// Damaged leaves it as it is. Failures are test failures.
void Plant(const std::string& image, uint64_t offset, uint64_t length, const std::string& path, Hostile kind);

}  // namespace ntfsplant
