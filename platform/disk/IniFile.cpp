/*
 * Keeps an INI file as an ordered list of sections, each an ordered list of keys, with lower-case
 * indexes that map names to positions. Load parses text and passes each pair to SetValue, the
 * getters go through the indexes, and Save writes the lists back in order. Positions and indexes
 * must change together: whatever erases or moves an element has to rebuild the index over it.
 */
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <unordered_set>

#include "RegularFile.h"
#include "platform/AtomicFile.h"
#include "platform/DiskTable.h"

namespace platform {

namespace {
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}
// Names match as strcasecmp matches them: ASCII letters without case.
std::string Lower(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}
bool Same(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }
}  // namespace

bool IniFile::Load(const std::string& path, Repeats repeats) {
    m_sections.clear();
    m_index.clear();
    m_repeated.clear();
    std::unordered_set<std::string> repeated;
    std::string text;
    // The tables were cleared before this, so a failed load leaves the object empty and not with
    // its earlier contents.
    if (dw::ReadRegularFile(path, dw::kMaxSettingsFileBytes, &text) != dw::FileCheck::Regular) return false;
    std::istringstream in(text);
    std::string line;
    std::string current;
    bool inSection = false;
    while (std::getline(in, line)) {
        std::string t = Trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t.front() == '[' && t.back() == ']') {
            std::string name = Trim(t.substr(1, t.size() - 2));
            if (!Find(name)) {
                // The index stores a position and not a pointer, because the vector may move its
                // elements as it grows.
                m_index.emplace(Lower(name), m_sections.size());
                m_sections.push_back(Section{name, {}, {}});
                inSection = true;
            } else {
                // The insert succeeds once per name, so a section seen three times is listed once,
                // in the spelling of its first header.
                if (repeated.insert(Lower(name)).second) m_repeated.push_back(Find(name)->name);
                // With Merge, further keys join the first section and replace equal ones.
                // Otherwise the lines under a repeated header are skipped until the next new
                // section.
                inSection = repeats == Repeats::Merge;
            }
            current = Find(name)->name;
            continue;
        }
        size_t eq = t.find('=');
        if (!inSection || eq == std::string::npos) continue;
        // The split is at the first equals sign, so a value may contain others: "a=b=c" gives key
        // "a" and value "b=c".
        std::string key = Trim(t.substr(0, eq));
        std::string value = Trim(t.substr(eq + 1));
        // A comment after the value needs white space before it, so "C:\a;b" stays whole.
        for (const char* mark : {" ;", "\t;", " #", "\t#"}) {
            size_t c = value.find(mark);
            if (c != std::string::npos) value = Trim(value.substr(0, c));
        }
        SetValue(current, key, value);
    }
    return true;
}

// Output comes from the stored sections and keys alone, so comments and blank lines of a loaded
// file are not kept.
bool IniFile::Save(const std::string& path) const {
    std::ostringstream out;
    for (const auto& s : m_sections) {
        out << '[' << s.name << "]\n";
        for (const auto& kv : s.keys) out << kv.first << '=' << kv.second << '\n';
        out << '\n';
    }
    // A link in the file's place is refused: the save would turn it into a file (and an
    // older writer would have written through it).
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and never report one.
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    DWORD error = ReplaceFileAtomically(path, out.str());
    if (error != ERROR_SUCCESS) SetLastError(error);
    return error == ERROR_SUCCESS;
}

std::vector<std::string> IniFile::Sections() const {
    std::vector<std::string> names;
    for (const auto& s : m_sections) names.push_back(s.name);
    return names;
}

IniFile::Section* IniFile::Find(const std::string& section) {
    auto it = m_index.find(Lower(section));
    // The pointer is good until m_sections grows or loses an element.
    return it == m_index.end() ? nullptr : &m_sections[it->second];
}

const IniFile::Section* IniFile::Find(const std::string& section) const {
    auto it = m_index.find(Lower(section));
    return it == m_index.end() ? nullptr : &m_sections[it->second];
}

std::string IniFile::Value(const std::string& section, const std::string& key, const std::string& fallback) const {
    if (const Section* s = Find(section)) {
        auto it = s->index.find(Lower(key));
        if (it != s->index.end()) return s->keys[it->second].second;
    }
    return fallback;
}

bool IniFile::HasKey(const std::string& section, const std::string& key) const {
    const Section* s = Find(section);
    return s && s->index.count(Lower(key)) != 0;
}

bool IniFile::BoolValue(const std::string& section, const std::string& key, bool fallback) const {
    std::string v = Value(section, key);
    if (v.empty()) return fallback;
    // A value that is present but not one of these words means false; the fallback serves for
    // missing or empty values.
    return v == "1" || Same(v, "true") || Same(v, "yes") || Same(v, "on");
}

int64_t IniFile::IntValue(const std::string& section, const std::string& key, int64_t fallback) const {
    std::string v = Value(section, key);
    if (v.empty()) return fallback;
    char* end = nullptr;
    // Base 0 takes the prefix into account: "0x10" is 16 and "010" is 8. Text left over, as in
    // "12k", gives the fallback.
    long long n = std::strtoll(v.c_str(), &end, 0);
    return (end && *end == 0) ? n : fallback;
}

void IniFile::SetValue(const std::string& section, const std::string& key, const std::string& text) {
    // A value is one line: a label holding a line break must not add keys or sections.
    std::string value = text;
    for (auto& c : value)
        if (c == '\n' || c == '\r') c = ' ';
    Section* s = Find(section);
    if (!s) {
        m_index.emplace(Lower(section), m_sections.size());
        m_sections.push_back(Section{section, {}, {}});
        s = &m_sections.back();
    }
    auto it = s->index.find(Lower(key));
    if (it != s->index.end()) {
        // The key keeps its place and its first spelling; just the value changes.
        s->keys[it->second].second = value;
        return;
    }
    s->index.emplace(Lower(key), s->keys.size());
    s->keys.emplace_back(key, value);
}

void IniFile::RemoveKey(const std::string& section, const std::string& key) {
    Section* s = Find(section);
    if (!s) return;
    auto it = s->index.find(Lower(key));
    if (it == s->index.end()) return;
    s->keys.erase(s->keys.begin() + long(it->second));
    // Keys after the erased one moved down by one, so their stored positions are no longer right.
    s->index.clear();
    for (size_t i = 0; i < s->keys.size(); ++i) s->index.emplace(Lower(s->keys[i].first), i);
}

bool IniFile::RenameSection(const std::string& from, const std::string& to) {
    const auto source = m_index.find(Lower(from));
    if (source == m_index.end()) return false;
    size_t position = source->second;
    const auto target = m_index.find(Lower(to));
    // When the new name differs just in case, source and target are the same section, and it must
    // not be dropped.
    if (target != m_index.end() && target->second != position) {
        // A different section already bearing the new name is dropped with its keys. Renaming C to
        // A in A, B, C erases position 0, so C moves from 2 to 1.
        m_sections.erase(m_sections.begin() + long(target->second));
        if (target->second < position) --position;
    }
    m_sections[position].name = to;
    // Positions after a dropped section moved down by one: the section index is made anew.
    m_index.clear();
    for (size_t i = 0; i < m_sections.size(); ++i) m_index.emplace(Lower(m_sections[i].name), i);
    return true;
}

}  // namespace platform
