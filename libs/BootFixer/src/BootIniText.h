// The text side of boot.ini: finds the ARC paths that name a partition by disk and index,
// and writes new partition indexes into the text without touching anything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bootfixer {

// One ARC path "multi(a)disk(b)rdisk(N)partition(M)" (or "scsi(..)") of boot.ini.
struct ArcReference {
    size_t line = 0;          // line number, from 0
    size_t numberOffset = 0;  // byte offset of M's digits in the text
    size_t numberLength = 0;  // number of M's digits
    uint32_t disk = 0;        // N
    int32_t partition = 0;    // M, from 1
};

// The ARC paths of the "default" key of [boot loader] and of every entry line of
// [operating systems], in text order. Comments, unknown sections, "signature(..)" paths,
// malformed paths and numbers out of range are passed over.
std::vector<ArcReference> FindArcReferences(const std::string& text);

// The text with the partition number of each listed reference (by its index in `refs`)
// replaced by the new number. References not listed stay as they are.
std::string RewritePartitionNumbers(const std::string& text, const std::vector<ArcReference>& refs,
                                    const std::map<size_t, int32_t>& newNumbers);

}  // namespace bootfixer
