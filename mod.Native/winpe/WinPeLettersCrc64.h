// Checksums that key volumes by their MountedDevices data during the Windows PE drive-letter
// restoration: the CRC-64 of the restorer and the length of a device path's model prefix.
#pragma once

#include "SystemFileExport.h"

#include <cstddef>
#include <cstdint>

// CRC-64 (reflected, polynomial 0xAD93D23594C935A9, initial value all ones, no final XOR) of
// count bytes into *out. 0xFFFF0002 when bytes or out is null, else 0.
DW_NATIVE_EXPORT uint32_t Crc64Update(const void* bytes, size_t count, uint64_t* out);

// The CRC-64 of count bytes; all ones for null bytes or a count of 0.
DW_NATIVE_EXPORT uint64_t ComputeCrc64(const void* bytes, size_t count);

// Byte length of the UTF-16 text in bytes[0..n) up to and including its second '#'
// character; 0 when it holds fewer than two.
DW_NATIVE_EXPORT size_t DevicePathPrefixLength(const void* bytes, size_t n);
