/*
 * Converts text between UTF-8 and UTF-16 and copies results into caller-supplied buffers. The
 * converters decode one code point at a time and put U+FFFD where a sequence can't be decoded. The
 * CopyOut pair takes UTF-8 text and either copies all of it with its terminator or copies nothing.
 */
#include "Utf16.h"

#include <cstring>

namespace platform {

std::string ToUtf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            // Each surrogate carries ten bits above the 0x10000 base: D83D DE00 gives 0x10000 +
            // 0xF400 + 0x200 = 0x1F600. The extra increment steps over the second unit.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate without its partner has no valid UTF-8 form, so the replacement
            // character takes its place.
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Null gives an empty string; otherwise the text must end with a zero unit.
std::string ToUtf8(const char16_t* text) {
    if (!text) return {};
    std::u16string s;
    while (*text) s.push_back(*text++);
    return ToUtf8(s);
}

std::u16string ToUtf16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        // These defaults cover a stray continuation byte or a sequence cut off by the end of the
        // string. Only one byte is skipped, so a trailing E2 82 yields two replacement characters.
        uint32_t c = 0xFFFD;
        size_t n = 1;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0 && i + 1 < s.size()) {
            c = ((b & 0x1F) << 6) | (s[i + 1] & 0x3F);
            n = 2;
        } else if ((b & 0xF0) == 0xE0 && i + 2 < s.size()) {
            c = ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
            n = 3;
        } else if ((b & 0xF8) == 0xF0 && i + 3 < s.size()) {
            c = ((b & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
            n = 4;
        }
        i += n;
        if (c >= 0x10000) {
            // The reverse of the pairing in ToUtf8: 0x1F600 less 0x10000 is 0xF600, which splits
            // into D83D and DE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

// The length includes the terminator, so "abc" needs 4. A null or short buffer is left untouched
// and sets the caller's chosen error.
bool CopyOut(const std::string& text, char* buffer, DWORD length, DWORD errorWhenShort) {
    if (!buffer || text.size() + 1 > length) {
        SetLastError(errorWhenShort);
        return false;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

// Here the length counts 16-bit units, not bytes, and is checked after conversion; a character
// above U+FFFF needs two.
bool CopyOut(const std::string& text, char16_t* buffer, DWORD length, DWORD errorWhenShort) {
    std::u16string w = ToUtf16(text);
    if (!buffer || w.size() + 1 > length) {
        SetLastError(errorWhenShort);
        return false;
    }
    for (size_t i = 0; i < w.size(); ++i) buffer[i] = w[i];
    buffer[w.size()] = 0;
    return true;
}

}  // namespace platform
