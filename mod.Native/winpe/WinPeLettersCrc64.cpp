/*
 * Computes a table-driven CRC-64 and measures the leading part of a UTF-16 device path, the two
 * results from which volume keys are built.
 */
#include "WinPeLettersCrc64.h"

#include <array>

namespace {

// The header's polynomial with its bit order reversed, since the shifts below run toward the low
// bit.
constexpr uint64_t kReflectedPolynomial = 0x95AC9329AC4BC9B5ull;

std::array<uint64_t, 256> MakeTable() {
    std::array<uint64_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint64_t crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ kReflectedPolynomial : crc >> 1;
        table[i] = crc;
    }
    return table;
}

const std::array<uint64_t, 256>& Table() {
    static const std::array<uint64_t, 256> table = MakeTable();
    return table;
}

}  // namespace

uint32_t Crc64Update(const void* bytes, size_t count, uint64_t* out) {
    if (!bytes || !out) return 0xFFFF0002u;
    const auto& table = Table();
    const auto* p = static_cast<const uint8_t*>(bytes);
    // Each call starts afresh from all ones, so a sum cannot be continued over several calls.
    uint64_t crc = ~0ull;
    for (size_t i = 0; i < count; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    *out = crc;
    return 0;
}

uint64_t ComputeCrc64(const void* bytes, size_t count) {
    uint64_t crc = ~0ull;
    if (!bytes || count == 0) return crc;
    Crc64Update(bytes, count, &crc);
    return crc;
}

size_t DevicePathPrefixLength(const void* bytes, size_t n) {
    if (!bytes) return 0;
    const auto* p = static_cast<const uint8_t*>(bytes);
    int hashes = 0;
    size_t offset = 0;
    // The step past a counted '#' comes before the loop ends, so "a#b#c" gives 8 bytes. An odd
    // last byte is never read.
    for (; offset + 1 < n && hashes < 2; offset += 2)
        if (p[offset] == 0x23 && p[offset + 1] == 0) ++hashes;
    return hashes == 2 ? offset : 0;
}
