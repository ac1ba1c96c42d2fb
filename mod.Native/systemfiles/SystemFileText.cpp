/*
 * Converts texts between UTF-8 and UTF-16 and trims, joins and checks them through free functions
 * that keep no state and leave their inputs unchanged.
 */
#include "SystemFileText.h"

#include <platform/HiveFile.h>

namespace sysfiles {

WString Widen(const std::string& utf8) { return platform::Utf8ToUtf16(utf8); }

std::string Narrow(const WString& text) { return platform::Utf16ToUtf8(text.data(), text.size()); }

WString FromBuffer(const char16_t* text, size_t max) {
    size_t n = 0;
    while (n < max && text[n]) ++n;
    return WString(text, n);
}

WString WithoutTrailingBackslash(const WString& path) {
    // Only one backslash goes: "C:\" becomes "C:", and "C:\\" becomes "C:\". The empty test must
    // come first because back() needs a character.
    if (!path.empty() && path.back() == u'\\') return path.substr(0, path.size() - 1);
    return path;
}

WString Join(const WString& base, const char* tail) { return base + Widen(tail); }

bool IsBracedGuidText(const WString& text) {
    // 38 is 32 digits, 4 dashes and 2 braces. Testing the size first keeps front(), back() and the
    // indexes up to 36 within the text.
    if (text.size() != 38 || text.front() != u'{' || text.back() != u'}') return false;
    for (size_t i = 1; i < 37; ++i) {
        const char16_t c = text[i];
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash) {
            if (c != u'-') return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

bool SameTextNoCase(const WString& a, const WString& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace sysfiles
