// Small text helpers of the boot-file generators: UTF-16 paths built from volume paths, the
// trailing-backslash rule of volume paths, and the checks on texts read from a hive or a BCD
// store before they become part of a key path or a file path.
#pragma once

#include "SystemFileExport.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include <platform/WinTypes.h>

namespace sysfiles {

using WString = std::u16string;

// Longest path the generators build (the 260-character buffers of the file calls).
constexpr size_t kMaxPath = 260;

DW_NATIVE_EXPORT WString Widen(const std::string& utf8);
DW_NATIVE_EXPORT std::string Narrow(const WString& text);
// A zero-terminated UTF-16 text of at most max characters.
DW_NATIVE_EXPORT WString FromBuffer(const char16_t* text, size_t max);

// The text without one trailing backslash.
DW_NATIVE_EXPORT WString WithoutTrailingBackslash(const WString& path);
// base + tail, where tail begins with a backslash.
DW_NATIVE_EXPORT WString Join(const WString& base, const char* tail);

// True for "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" with hexadecimal digits only.
DW_NATIVE_EXPORT bool IsBracedGuidText(const WString& text);

// Equal without regard to ASCII case.
DW_NATIVE_EXPORT bool SameTextNoCase(const WString& a, const WString& b);

}  // namespace sysfiles
