// The registry calls' buffer conventions (data and name copies, 8-bit string data), shared
// by the registry calls and the offline-hive library so both answer alike.
#pragma once

#include "platform/HostTypes.h"

#include <string>
#include <vector>

namespace platform {

// Copies value data into the caller's buffer following RegQueryValueEx's rules: the size is
// always reported, ERROR_MORE_DATA when the buffer is too small.
DW_PLATFORM_EXPORT LSTATUS CopyRegistryData(const std::vector<uint8_t>& data, LPBYTE lpData, LPDWORD lpcbData);

// Copies a key or value name with its terminating zero; *cch is the room in characters on
// entry and the length without the zero on success.
DW_PLATFORM_EXPORT LSTATUS CopyRegistryName(const std::string& utf8, char* buffer, LPDWORD cch);
DW_PLATFORM_EXPORT LSTATUS CopyRegistryName(const std::string& utf8, char16_t* buffer, LPDWORD cch);

// Whether values of this type hold text (stored as UTF-16LE).
DW_PLATFORM_EXPORT bool IsRegistryStringType(DWORD type);
// Stored UTF-16LE string data to the 8-bit form an A call returns; zero characters kept.
DW_PLATFORM_EXPORT std::vector<uint8_t> StoredToNarrow(const std::vector<uint8_t>& data);

}  // namespace platform
