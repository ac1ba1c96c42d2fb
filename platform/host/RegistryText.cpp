// Text helpers of the registry: key-path splitting, case-insensitive names, UTF-8/UTF-16.
#include "platform/HiveFile.h"

#include <QString>

namespace platform {

std::vector<std::string> SplitKeyPath(const std::string& keyPath) {
    std::vector<std::string> parts;
    std::string piece;
    for (char c : keyPath) {
        if (c == '\\') {
            if (!piece.empty()) parts.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) parts.push_back(piece);
    return parts;
}

bool SameRegistryName(const std::string& a, const std::string& b) {
    // Equal-length ASCII names are settled here byte by byte, with letters raised to upper case,
    // without building QStrings.
    if (a.size() == b.size()) {
        bool ascii = true;
        bool equal = true;
        for (size_t i = 0; i < a.size(); ++i) {
            unsigned char x = static_cast<unsigned char>(a[i]);
            unsigned char y = static_cast<unsigned char>(b[i]);
            if (x >= 0x80 || y >= 0x80) {
                ascii = false;
                break;
            }
            if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
            if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
            if (x != y) {
                equal = false;
                break;
            }
        }
        if (ascii) return equal;
    } else {
        bool ascii = true;
        // Different lengths prove a difference only for ASCII. In UTF-8 the case forms of one
        // letter can differ in size: U+023A takes two bytes, its lower case U+2C65 three.
        for (char c : a) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        for (char c : b) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (ascii) return false;
    }
    return QString::compare(QString::fromUtf8(a.data(), static_cast<int>(a.size())),
                            QString::fromUtf8(b.data(), static_cast<int>(b.size())), Qt::CaseInsensitive) == 0;
}

std::string Utf16ToUtf8(const char16_t* text, size_t length) {
    std::string out;
    if (!text) return out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = text[i];
        // A pair is joined only when its second half lies within length: D83D DE00 gives 0x10000 +
        // 0xF400 + 0x200 = 0x1F600. A surrogate left alone has no valid UTF-8 form and becomes
        // U+FFFD.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Stops at the first zero, so data with embedded zeros needs the overload that takes a length.
std::string Utf16ToUtf8(const char16_t* text) {
    if (!text) return std::string();
    size_t n = 0;
    while (text[n]) ++n;
    return Utf16ToUtf8(text, n);
}

std::u16string Utf8ToUtf16(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        uint32_t c = s[i];
        size_t extra = 0;
        if (c < 0x80) {
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            // Only the payload bits of the lead byte are kept; extra is the number of continuation
            // bytes that must follow.
            c &= 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            c &= 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            c &= 0x07;
            extra = 3;
        } else {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        bool ok = true;
        for (size_t k = 1; k <= extra; ++k) {
            if (i + k >= n || (s[i + k] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        static const uint32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};
        // Catches overlong forms, encoded surrogates and values beyond Unicode. C0 80 decodes to
        // 0, below the 0x80 that a two-byte form must reach, so it is refused.
        if (!ok || c < kSmallest[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += u'\uFFFD';
            // Skips just one byte, so a valid character behind a broken lead byte is still
            // decoded. C0 80 therefore gives two U+FFFD.
            ++i;
            continue;
        }
        i += extra + 1;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

}  // namespace platform
