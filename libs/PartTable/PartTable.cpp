// Identifier generation and the type-code table of the partition-table library.
#include "PartTable.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

// GUIDs are filled and handed over as they lie in memory, so Data1 0xC12A7328 has to be the bytes
// 28 73 2A C1, as a GPT entry holds it.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "GUID fields are stored in host order");

namespace {

// getrandom may be interrupted or give fewer bytes than asked, so the loop goes on until the
// buffer is full. After a failure the buffer may be partly filled, and the caller must not use it.
bool FillRandom(void* buffer, size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t got = getrandom(out + done, size - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

struct TypeGuid {
    GPT_PartitionType type;
    GPT_GUID guid;
};

// Written as the textual GUID reads: Data1, Data2, Data3, then the eight Data4 bytes.
const TypeGuid kTypes[] = {
    {GPT_PARTITION_EFI_SYSTEM, {0xC12A7328, 0xF81F, 0x11D2, {0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B}}},
    {GPT_PARTITION_MS_RESERVED, {0xE3C9E316, 0x0B5C, 0x4DB8, {0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE}}},
    {GPT_PARTITION_BASIC_DATA, {0xEBD0A0A2, 0xB9E5, 0x4433, {0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7}}},
    {GPT_PARTITION_LDM_METADATA, {0x5808C8AA, 0x7E8F, 0x42E0, {0x85, 0xD2, 0xE1, 0xE9, 0x04, 0x34, 0xCF, 0xB3}}},
    {GPT_PARTITION_LDM_DATA, {0xAF9B60A0, 0x1431, 0x4F62, {0xBC, 0x68, 0x33, 0x11, 0x71, 0x4A, 0x69, 0xAD}}},
    {GPT_PARTITION_MS_RECOVERY, {0xDE94BBA4, 0x06D1, 0x4D40, {0xA1, 0x6A, 0xBF, 0xD5, 0x01, 0x79, 0xD6, 0xAC}}},
    {GPT_PARTITION_LINUX_DATA, {0x0FC63DAF, 0x8483, 0x4772, {0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4}}},
    {GPT_PARTITION_LINUX_SWAP, {0x0657FD6D, 0xA4AB, 0x43C4, {0x84, 0xE5, 0x09, 0x33, 0xC8, 0x4B, 0x4F, 0x4F}}},
    {GPT_PARTITION_BIOS_BOOT, {0x21686148, 0x6449, 0x6E6F, {0x74, 0x4E, 0x65, 0x65, 0x64, 0x45, 0x46, 0x49}}},
};

}  // namespace

bool GPT_GenerateGUID(GPT_GUID* guid) {
    if (!guid) return false;
    unsigned char bytes[16];
    if (!FillRandom(bytes, sizeof bytes)) {
        // Zeroed so that a caller who ignores the result does not go on with an earlier
        // identifier.
        std::memset(guid, 0, sizeof *guid);
        return false;
    }
    // Version 4 in the high nibble of Data3 (stored little-endian: byte 7), variant 10xx in
    // the first byte of Data4 (byte 8).
    bytes[7] = static_cast<unsigned char>((bytes[7] & 0x0F) | 0x40);
    // The masks keep the other random bits: a byte 7 of 0xAB becomes 0x4B, and a byte 8 of 0xFF
    // becomes 0xBF.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::memcpy(guid, bytes, sizeof bytes);
    return true;
}

uint32_t GPT_GenerateSignature() {
    uint32_t signature = 0;
    // A draw of 0 is thrown away and repeated, which keeps the result non-zero.
    while (signature == 0) {
        if (!FillRandom(&signature, sizeof signature))
            signature = 0x4B535600u ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&signature));
    }
    return signature;
}

// GPT_PARTITION_UNUSED has no entry in kTypes, so it too ends in false with a zero GUID.
bool GPT_SetPartitionTypeGUIDFromType(GPT_GUID* guid, GPT_PartitionType type) {
    if (!guid) return false;
    for (const TypeGuid& entry : kTypes) {
        if (entry.type == type) {
            *guid = entry.guid;
            return true;
        }
    }
    std::memset(guid, 0, sizeof *guid);
    return false;
}
