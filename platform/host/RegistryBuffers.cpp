// The registry calls' buffer conventions.
#include "platform/RegistryBuffers.h"

#include "platform/HiveFile.h"
#include "platform/WinRegistry.h"

#include <cstring>

namespace platform {

// Copies stored values and names into caller buffers whose size argument is room on entry and
// length on return. Data is counted in bytes, and its size is reported even when it does not fit;
// names are counted in characters, need room for a terminator and change the count only on
// success. The string-type test tells callers which data StoredToNarrow has to turn into UTF-8.
LSTATUS CopyRegistryData(const std::vector<uint8_t>& data, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    if (!lpcbData) return ERROR_SUCCESS;
    // Read before the next line overwrites it with the needed size, which the caller also gets
    // with ERROR_MORE_DATA.
    DWORD room = *lpcbData;
    *lpcbData = static_cast<DWORD>(data.size());
    if (!lpData) return ERROR_SUCCESS;
    if (room < data.size()) return ERROR_MORE_DATA;
    if (!data.empty()) std::memcpy(lpData, data.data(), data.size());
    return ERROR_SUCCESS;
}

LSTATUS CopyRegistryName(const std::string& utf8, char* buffer, LPDWORD cch) {
    if (!buffer || !cch) return ERROR_INVALID_PARAMETER;
    if (*cch < utf8.size() + 1) return ERROR_MORE_DATA;
    std::memcpy(buffer, utf8.c_str(), utf8.size() + 1);
    *cch = static_cast<DWORD>(utf8.size());
    return ERROR_SUCCESS;
}

LSTATUS CopyRegistryName(const std::string& utf8, char16_t* buffer, LPDWORD cch) {
    if (!buffer || !cch) return ERROR_INVALID_PARAMETER;
    std::u16string wide = Utf8ToUtf16(utf8);
    if (*cch < wide.size() + 1) return ERROR_MORE_DATA;
    std::memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    *cch = static_cast<DWORD>(wide.size());
    return ERROR_SUCCESS;
}

bool IsRegistryStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

std::vector<uint8_t> StoredToNarrow(const std::vector<uint8_t>& data) {
    std::u16string wide(data.size() / 2, u'\0');
    // Low byte first: 41 00 gives 0x0041. The halved count drops an odd last byte.
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    std::string narrow = Utf16ToUtf8(wide.data(), wide.size());
    return std::vector<uint8_t>(narrow.begin(), narrow.end());
}

}  // namespace platform
