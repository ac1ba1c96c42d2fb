// boot.ini parsing: sections, keys and ARC paths, tolerant of odd lines.
#include "BootIniText.h"

#include <cctype>
#include <cstring>

namespace bootfixer {
namespace {

bool EqualsNoCase(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Text made up only of blanks gives an empty string.
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Reads "name(digits)" at `pos` of `text`; on success moves pos past it.
bool ReadComponent(const std::string& text, size_t& pos, size_t end, const char* name, uint32_t& value,
                   size_t* digitsAt = nullptr, size_t* digitsLen = nullptr) {
    // On each failure pos is left as it was, which lets ParseArcPath try "multi" and then "scsi"
    // at the same place.
    size_t n = std::strlen(name);
    if (pos + n > end) return false;
    // Only the text is put in lower case, so name must be passed in lower case.
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[pos + i])) != name[i]) return false;
    size_t p = pos + n;
    if (p >= end || text[p] != '(') return false;
    ++p;
    size_t start = p;
    uint64_t v = 0;
    while (p < end && std::isdigit(static_cast<unsigned char>(text[p]))) {
        v = v * 10 + static_cast<unsigned>(text[p] - '0');
        // Tested after each digit, so the 64-bit value cannot overflow however long the number is.
        // 2147483647 is accepted and 2147483648 refused, which keeps the later cast to int32_t
        // exact.
        if (v > 0x7FFFFFFF) return false;
        ++p;
    }
    // At least one digit and a closing bracket are required: "partition()" is refused.
    if (p == start || p >= end || text[p] != ')') return false;
    value = static_cast<uint32_t>(v);
    if (digitsAt) *digitsAt = start;
    // Leading zeros are counted, so "partition(02)" has length 2 and a rewrite replaces both
    // digits.
    if (digitsLen) *digitsLen = p - start;
    pos = p + 1;
    return true;
}

// An ARC path starting at `pos` (leading blanks and one quote allowed).
bool ParseArcPath(const std::string& text, size_t pos, size_t end, ArcReference& ref) {
    while (pos < end && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '"')) ++pos;
    uint32_t unused = 0;
    // The numbers of multi or scsi and of disk must be well formed but are then dropped; rdisk
    // gives the disk. "multi(0)disk(0)rdisk(1)partition(2)\WINDOWS" yields disk 1, partition 2,
    // and what follows the last bracket is not looked at.
    if (!ReadComponent(text, pos, end, "multi", unused) && !ReadComponent(text, pos, end, "scsi", unused)) return false;
    if (!ReadComponent(text, pos, end, "disk", unused)) return false;
    uint32_t disk = 0, partition = 0;
    if (!ReadComponent(text, pos, end, "rdisk", disk)) return false;
    size_t at = 0, len = 0;
    if (!ReadComponent(text, pos, end, "partition", partition, &at, &len)) return false;
    if (partition == 0) return false;
    // Filled only once the whole path has parsed, so a refused path leaves ref unchanged.
    ref.disk = disk;
    ref.partition = static_cast<int32_t>(partition);
    ref.numberOffset = at;
    ref.numberLength = len;
    return true;
}

}  // namespace

std::vector<ArcReference> FindArcReferences(const std::string& text) {
    enum class Section { None, BootLoader, OperatingSystems } section = Section::None;
    std::vector<ArcReference> refs;
    size_t lineStart = 0, lineNo = 0;
    // With <= an empty text still makes one pass, over an empty line. The loop ends through the
    // break at the last line, which need not have a newline.
    while (lineStart <= text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = text.size();
        size_t contentEnd = lineEnd;
        if (contentEnd > lineStart && text[contentEnd - 1] == '\r') --contentEnd;
        size_t p = lineStart;
        // A byte-order mark on the first line is not part of it.
        if (lineNo == 0 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) p += 3;
        while (p < contentEnd && (text[p] == ' ' || text[p] == '\t')) ++p;

        if (p < contentEnd && text[p] == '[') {
            size_t close = text.find(']', p);
            // A header without a closing bracket on its own line gets an empty name and so ends
            // the current section; the lines after it are ignored until a known header comes.
            std::string name =
                (close != std::string::npos && close < contentEnd) ? Trim(text.substr(p + 1, close - p - 1)) : "";
            if (EqualsNoCase(name, "boot loader"))
                section = Section::BootLoader;
            else if (EqualsNoCase(name, "operating systems"))
                section = Section::OperatingSystems;
            else
                section = Section::None;
        } else if (p < contentEnd && text[p] != ';') {
            ArcReference ref;
            ref.line = lineNo;
            if (section == Section::BootLoader) {
                size_t eq = text.find('=', p);
                // The search for '=' runs on past the line, so a hit beyond contentEnd belongs to
                // a later line and is rejected.
                if (eq != std::string::npos && eq < contentEnd &&
                    EqualsNoCase(Trim(text.substr(p, eq - p)), "default") &&
                    ParseArcPath(text, eq + 1, contentEnd, ref))
                    refs.push_back(ref);
            } else if (section == Section::OperatingSystems) {
                if (ParseArcPath(text, p, contentEnd, ref)) refs.push_back(ref);
            }
        }
        if (lineEnd == text.size()) break;
        lineStart = lineEnd + 1;
        ++lineNo;
    }
    return refs;
}

std::string RewritePartitionNumbers(const std::string& text, const std::vector<ArcReference>& refs,
                                    const std::map<size_t, int32_t>& newNumbers) {
    std::string out;
    out.reserve(text.size() + 16);
    size_t copied = 0;
    // References are in text order, so the copy walks forward once.
    for (size_t i = 0; i < refs.size(); ++i) {
        auto it = newNumbers.find(i);
        if (it == newNumbers.end()) continue;
        const ArcReference& ref = refs[i];
        // Skips a reference that starts before the part already copied or reaches past the end of
        // the text; either would break the forward copy.
        if (ref.numberOffset < copied || ref.numberOffset + ref.numberLength > text.size()) continue;
        // For "partition(10)" with the new number 9, the text up to the bracket is copied, "9" is
        // added, and copied moves past both old digits.
        out.append(text, copied, ref.numberOffset - copied);
        out += std::to_string(it->second);
        copied = ref.numberOffset + ref.numberLength;
    }
    // Adds the rest after the last replaced number, or the whole text when nothing was replaced.
    out.append(text, copied, std::string::npos);
    return out;
}

}  // namespace bootfixer
