// Hostile files planted in an NTFS inside a disk image with libntfs-3g itself, for what a staged
// tree cannot hold: a huge sparse file, a symbolic link. Kept apart from the tests' Windows types,
// which libntfs-3g's headers clash with.
#pragma once

#include <cstdint>
#include <string>

namespace ntfsplant {

enum class Hostile { Damaged, Huge, Link, BadRecordMagic, BrokenUpdateSequence, Stream };

// Turns the file at path ("/Windows/...") of the NTFS at [offset, offset + length) of the image
// into a 600 MiB sparse file (Huge) or a symbolic link (Link), or breaks its MFT record in place:
// its "FILE" signature overwritten (BadRecordMagic), or its second sector's update sequence
// number no longer the record's (BrokenUpdateSequence, a write torn between the sectors), or gives
// it an alternate data stream "Zone.Identifier" (Stream). Damaged leaves it as it is. Failures are
// test failures.
void Plant(const std::string& image, uint64_t offset, uint64_t length, const std::string& path, Hostile kind);

// Makes the file `name` in the folder at folderPath ("/" the root) holding text, whatever the
// name is: names Windows itself would refuse (a colon, one differing from another only in case).
void PlantFile(const std::string& image, uint64_t offset, uint64_t length, const std::string& folderPath,
               const std::string& name, const std::string& text);
// The same with the name as its UTF-16 units, whatever they are (a lone surrogate, which no
// UTF-8 name can carry).
void PlantFile(const std::string& image, uint64_t offset, uint64_t length, const std::string& folderPath,
               const std::u16string& name, const std::string& text);

// Gives the file or folder at path the attribute bits `bits` of read-only (0x01), hidden (0x02),
// system (0x04) and archive (0x20), in place of those it has, as Windows' attrib does.
void SetAttributes(const std::string& image, uint64_t offset, uint64_t length, const std::string& path, uint32_t bits);

}  // namespace ntfsplant
