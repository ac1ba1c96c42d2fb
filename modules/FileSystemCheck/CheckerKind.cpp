/*
 * Picks the checker kind for a partition, trusting a known file-system code first and otherwise
 * comparing signatures at fixed offsets in the supplied first bytes.
 */
#include "CheckerKind.h"

#include <cstring>

namespace fscheck {

namespace {

bool HasText(const uint8_t* head, size_t size, size_t at, const char* text) {
    const size_t length = std::strlen(text);
    return size >= at + length && std::memcmp(head + at, text, length) == 0;
}

}  // namespace

Kind KindOf(int code, const uint8_t* head, size_t size) {
    if (code >= 1 && code <= 3) return Kind::Fat;
    if (code == 4) return Kind::Ntfs;
    if (code == 5 || code == 6 || code == 22) return Kind::Ext;
    if (!head) return Kind::None;
    if (HasText(head, size, 3, "EXFAT   ")) return Kind::ExFat;
    if (HasText(head, size, 3, "NTFS    ")) return Kind::Ntfs;
    if (HasText(head, size, 82, "FAT32   ") || HasText(head, size, 54, "FAT12   ") ||
        HasText(head, size, 54, "FAT16   "))
        return Kind::Fat;
    // The ext superblock starts at byte 1024 and its magic 0xEF53 lies 56 bytes in, stored low
    // byte first; both bytes need size to be at least 1082.
    if (size >= 1082 && head[1080] == 0x53 && head[1081] == 0xEF) return Kind::Ext;
    return Kind::None;
}

}  // namespace fscheck
