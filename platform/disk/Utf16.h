// UTF-8 / UTF-16 conversion for the W forms of the calls (internal to the platform layer; exported for its file half).
#pragma once

#include <string>

#include "platform/WinTypes.h"

namespace platform {

DW_PLATFORM_EXPORT std::string ToUtf8(const char16_t* text);
DW_PLATFORM_EXPORT std::string ToUtf8(const std::u16string& text);
DW_PLATFORM_EXPORT std::u16string ToUtf16(const std::string& text);
// Copies text and its terminator into a buffer of length units; false (ERROR_FILENAME_EXCED_RANGE
// or ERROR_MORE_DATA as given) when it does not fit.
DW_PLATFORM_EXPORT bool CopyOut(const std::string& text, char* buffer, DWORD length, DWORD errorWhenShort);
DW_PLATFORM_EXPORT bool CopyOut(const std::string& text, char16_t* buffer, DWORD length, DWORD errorWhenShort);

}  // namespace platform
