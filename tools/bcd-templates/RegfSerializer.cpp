/*
 * Turns a key tree into the bytes of a registry hive file of a given size. It works in two passes,
 * because cells refer to one another by offset: CLayout first lists a cell for each piece of the
 * tree and places them in 4 KiB bins, then SerializeHive writes header, bins and cells through
 * CWriter, looking the offsets up. Cells are identified by the addresses of the keys and values,
 * so the tree must not change or move meanwhile. Content that cannot be placed raises
 * std::runtime_error.
 */
#include "RegfSerializer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace bcdtemplates {
namespace {

// Cell offsets count from the first bin, which follows this block, so a position in the file is
// kBaseBlock plus the offset.
constexpr uint32_t kBaseBlock = 4096;
constexpr uint32_t kPage = 4096;
constexpr uint32_t kBinHeader = 32;
// Written where a key has no list to point to, and also what CLayout::Find returns when no cell
// matches.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint64_t kTimestamp = 0x01D0000000000000ull;  // fixed, so that builds are reproducible

// Rounds up to a multiple of 8: 91 becomes 96 and 88 stays 88.
uint32_t Align8(uint32_t n) { return (n + 7) & ~7u; }

std::string Upper(const std::string& s) {
    std::string out = s;
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The hash stored beside each subkey in an "lh" list. It ignores case and wraps at 32 bits: "Ab"
// gives 65 * 37 + 66 = 2471.
uint32_t NameHash(const std::string& name) {
    uint32_t h = 0;
    for (unsigned char c : name) h = h * 37 + static_cast<uint32_t>(std::toupper(c));
    return h;
}

// A minimal self-relative security descriptor: present, empty control data.
const uint8_t kSecurityDescriptor[20] = {1, 0, 0x04, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

enum class CellKind { Key, Security, ValueHeader, ValueData, ValueList, SubkeyList };

// Kind, key and value together identify a cell, with null for a pointer its kind doesn't use. The
// pointers borrow from the caller's tree. AddKey sets the size; the offset stays 0 until Place has
// run.
struct Cell {
    CellKind kind;
    const Key* key = nullptr;      // Key, ValueList, SubkeyList
    const Value* value = nullptr;  // ValueHeader, ValueData
    uint32_t size = 0;             // aligned cell size including the size field
    uint32_t offset = 0;           // relative to the first bin
};

// Collects the cells on construction. Place must then run once before any offset is asked for; a
// second run would append to the page ends again.
class CLayout {
public:
    explicit CLayout(const Key& root) { AddKey(root, true); }

    // Places every cell in 4 KiB bins; returns the end of the used bins.
    uint32_t Place() {
        uint32_t pageStart = 0, at = kBinHeader;
        for (auto& cell : m_cells) {
            // A cell may not cross a bin boundary, so 4096 - 32 = 4064 bytes is the largest that
            // can be placed.
            if (cell.size > kPage - kBinHeader) throw std::runtime_error("cell larger than a bin");
            // Opens the next bin when the cell doesn't fit. With 104 bytes to place at 4000, the
            // end would be 4104, so 4000 is kept as this bin's end and the cell goes to 4096 + 32
            // = 4128. A cell ending exactly at 4096 still fits.
            if (at + cell.size > pageStart + kPage) {
                m_pageEnds.push_back(at);
                pageStart += kPage;
                at = pageStart + kBinHeader;
            }
            cell.offset = at;
            at += cell.size;
        }
        // The last bin is closed here, so there is one end for each bin in use.
        m_pageEnds.push_back(at);
        return pageStart + kPage;
    }

    std::vector<Cell>& Cells() { return m_cells; }
    const std::vector<uint32_t>& PageEnds() const { return m_pageEnds; }

    uint32_t KeyOffset(const Key* key) const { return Find(CellKind::Key, key, nullptr); }
    uint32_t SecurityOffset() const { return Find(CellKind::Security, nullptr, nullptr); }
    // Compares addresses, not contents, so the many values named "Element" stay distinct. The
    // search is linear, which suits trees as small as these.
    uint32_t Find(CellKind kind, const Key* key, const Value* value) const {
        for (const auto& cell : m_cells)
            if (cell.kind == kind && cell.key == key && cell.value == value) return cell.offset;
        return kNone;
    }
    const Key* ParentOf(const Key* key) const {
        auto it = std::find_if(m_parents.begin(), m_parents.end(), [&](const auto& p) { return p.first == key; });
        return it == m_parents.end() ? nullptr : it->second;
    }
    size_t KeyCount() const { return m_keyCount; }

private:
    // Lists a key's own cells before going down into its children, which puts the root key first.
    // The addresses kept here point into the vectors of the tree.
    void AddKey(const Key& key, bool root) {
        ++m_keyCount;
        // The leading 4 is the cell's size field, and 0x4C the fixed part of the key record.
        // "Description" needs 4 + 76 + 11 = 91 bytes, aligned to 96.
        m_cells.push_back({CellKind::Key, &key, nullptr, Align8(4 + 0x4C + static_cast<uint32_t>(key.name.size()))});
        // One security cell, added with the root, serves all keys.
        if (root)
            m_cells.push_back({CellKind::Security, nullptr, nullptr, Align8(4 + 0x14 + sizeof kSecurityDescriptor)});
        for (const auto& value : key.values) {
            m_cells.push_back(
                {CellKind::ValueHeader, &key, &value, Align8(4 + 0x14 + static_cast<uint32_t>(value.name.size()))});
            // Data of up to 4 bytes is kept in the value header instead. The limit must match the
            // one in SerializeHive, or a header would point to a cell that was never made.
            if (value.data.size() > 4)
                m_cells.push_back(
                    {CellKind::ValueData, &key, &value, Align8(4 + static_cast<uint32_t>(value.data.size()))});
        }
        if (!key.values.empty())
            m_cells.push_back(
                {CellKind::ValueList, &key, nullptr, Align8(4 + 4 * static_cast<uint32_t>(key.values.size()))});
        // Signature and count take 4 bytes and each child 8. As the cell must fit one bin, a key
        // can have at most 507 children: 8 + 8 * 507 = 4064.
        if (!key.children.empty())
            m_cells.push_back(
                {CellKind::SubkeyList, &key, nullptr, Align8(4 + 4 + 8 * static_cast<uint32_t>(key.children.size()))});
        for (const auto& child : key.children) {
            m_parents.emplace_back(&child, &key);
            AddKey(child, false);
        }
    }

    std::vector<Cell> m_cells;
    std::vector<std::pair<const Key*, const Key*>> m_parents;
    std::vector<uint32_t> m_pageEnds;
    size_t m_keyCount = 0;
};

class CWriter {
public:
    explicit CWriter(std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    void U16(uint32_t at, uint32_t v) { Put(at, v, 2); }
    void U32(uint32_t at, uint32_t v) { Put(at, v, 4); }
    void U64(uint32_t at, uint64_t v) { Put(at, v, 8); }
    // Only the first position is checked, so the caller must make sure that all n bytes fit; the
    // sizes worked out in AddKey see to that for cells.
    void Bytes(uint32_t at, const void* p, size_t n) { std::memcpy(&m_bytes.at(at), p, n); }

private:
    void Put(uint32_t at, uint64_t v, int n) {
        for (int i = 0; i < n; ++i) m_bytes.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
    }
    std::vector<uint8_t>& m_bytes;
};

// Fills in one key record. Every offset it stores comes from the finished layout, so it can point
// to cells that are not written yet.
void WriteKey(CWriter& w, CLayout& layout, const Cell& cell, bool root) {
    const Key& key = *cell.key;
    const uint32_t at = kBaseBlock + cell.offset + 4;
    w.Bytes(at, "nk", 2);
    w.U16(at + 0x02, root ? 0x2C : 0x20);
    w.U64(at + 0x04, kTimestamp);
    const Key* parent = layout.ParentOf(&key);
    // The root has no entry among the parents and gets 0.
    w.U32(at + 0x10, parent ? layout.KeyOffset(parent) : 0);
    w.U32(at + 0x14, static_cast<uint32_t>(key.children.size()));
    w.U32(at + 0x1C, key.children.empty() ? kNone : layout.Find(CellKind::SubkeyList, &key, nullptr));
    w.U32(at + 0x20, kNone);
    w.U32(at + 0x24, static_cast<uint32_t>(key.values.size()));
    w.U32(at + 0x28, key.values.empty() ? kNone : layout.Find(CellKind::ValueList, &key, nullptr));
    w.U32(at + 0x2C, layout.SecurityOffset());
    w.U32(at + 0x30, kNone);
    // Name lengths are counted as UTF-16 although names are stored one byte per character, hence
    // the doubling: "Element" counts 14. Data lengths are plain bytes.
    uint32_t maxSubkey = 0, maxValueName = 0, maxValueData = 0;
    for (const auto& c : key.children) maxSubkey = std::max<uint32_t>(maxSubkey, 2 * c.name.size());
    for (const auto& v : key.values) {
        maxValueName = std::max<uint32_t>(maxValueName, 2 * v.name.size());
        maxValueData = std::max<uint32_t>(maxValueData, v.data.size());
    }
    w.U32(at + 0x34, maxSubkey);
    w.U32(at + 0x3C, maxValueName);
    w.U32(at + 0x40, maxValueData);
    w.U16(at + 0x48, static_cast<uint32_t>(key.name.size()));
    w.Bytes(at + 0x4C, key.name.data(), key.name.size());
}

}  // namespace

std::vector<uint8_t> SerializeHive(const Key& root, uint32_t fileSize) {
    // There must be room for the header and at least one bin, and bins are whole pages.
    if (fileSize <= kBaseBlock || fileSize % kPage != 0) throw std::runtime_error("bad hive size");
    CLayout layout(root);
    const uint32_t used = layout.Place();
    if (kBaseBlock + used > fileSize) throw std::runtime_error("content does not fit the hive size");

    // Starting from zeros gives a fixed content to fields and padding not written below, so equal
    // trees give equal files.
    std::vector<uint8_t> bytes(fileSize, 0);
    CWriter w(bytes);
    const uint32_t binsSize = fileSize - kBaseBlock;

    // Base block.
    w.Bytes(0, "regf", 4);
    w.U32(0x04, 1);
    w.U32(0x08, 1);
    w.U64(0x0C, kTimestamp);
    w.U32(0x14, 1);
    w.U32(0x18, 3);
    w.U32(0x1C, 0);
    w.U32(0x20, 1);
    // The root's cell is the first one placed, right after the first bin's header, so this is 32.
    w.U32(0x24, layout.KeyOffset(&root));
    w.U32(0x28, binsSize);
    w.U32(0x2C, 1);
    // XOR of the 127 words before 0x1FC. It has to come after all header fields are set, as a
    // later change to one would make it wrong.
    uint32_t checksum = 0;
    for (uint32_t i = 0; i < 0x1FC; i += 4) {
        uint32_t v;
        std::memcpy(&v, &bytes[i], 4);
        checksum ^= v;
    }
    w.U32(0x1FC, checksum);

    // Bins: headers, and a free cell over the rest of each bin.
    const auto& pageEnds = layout.PageEnds();
    // Runs over the whole file size, not just the bins in use, so spare bins also get a header and
    // one free cell of 4064 bytes.
    for (uint32_t page = 0; page * kPage < binsSize; ++page) {
        const uint32_t start = page * kPage;
        w.Bytes(kBaseBlock + start, "hbin", 4);
        w.U32(kBaseBlock + start + 4, start);
        w.U32(kBaseBlock + start + 8, kPage);
        w.U64(kBaseBlock + start + 0x14, kTimestamp);
        const uint32_t end = page < pageEnds.size() ? pageEnds[page] : start + kBinHeader;
        // A positive size marks a free cell. A bin that is filled to its end has no room for one
        // and needs none.
        if (end < start + kPage) w.U32(kBaseBlock + end, start + kPage - end);
    }

    // Cells.
    for (const auto& cell : layout.Cells()) {
        const uint32_t at = kBaseBlock + cell.offset;
        // A negative size marks a cell in use: 88 is stored as 0xFFFFFFA8.
        w.U32(at, static_cast<uint32_t>(-static_cast<int32_t>(cell.size)));
        const uint32_t body = at + 4;
        switch (cell.kind) {
        case CellKind::Key:
            WriteKey(w, layout, cell, cell.key == &root);
            break;
        case CellKind::Security:
            w.Bytes(body, "sk", 2);
            // Security cells form a ring; this is the only one, so both links lead back to itself.
            // The count below is the number of keys, since WriteKey points each of them here.
            w.U32(body + 0x04, cell.offset);
            w.U32(body + 0x08, cell.offset);
            w.U32(body + 0x0C, static_cast<uint32_t>(layout.KeyCount()));
            w.U32(body + 0x10, sizeof kSecurityDescriptor);
            w.Bytes(body + 0x14, kSecurityDescriptor, sizeof kSecurityDescriptor);
            break;
        case CellKind::ValueHeader: {
            const Value& v = *cell.value;
            w.Bytes(body, "vk", 2);
            w.U16(body + 0x02, static_cast<uint32_t>(v.name.size()));
            const uint32_t n = static_cast<uint32_t>(v.data.size());
            // The high bit says that the data sits in the offset field itself: a DWORD has the
            // length field 0x80000004, a Boolean 0x80000001.
            if (n <= 4) {
                w.U32(body + 0x04, n | 0x80000000u);
                if (n) w.Bytes(body + 0x08, v.data.data(), n);
            } else {
                w.U32(body + 0x04, n);
                w.U32(body + 0x08, layout.Find(CellKind::ValueData, cell.key, cell.value));
            }
            w.U32(body + 0x0C, v.type);
            w.U16(body + 0x10, v.name.empty() ? 0 : 1);  // name stored in ASCII
            w.Bytes(body + 0x14, v.name.data(), v.name.size());
            break;
        }
        case CellKind::ValueData:
            w.Bytes(body, cell.value->data.data(), cell.value->data.size());
            break;
        case CellKind::ValueList: {
            // Values keep the order of the tree. The loop must go by reference, because Find needs
            // the very addresses that AddKey saw.
            uint32_t i = 0;
            for (const auto& v : cell.key->values)
                w.U32(body + 4 * i++, layout.Find(CellKind::ValueHeader, cell.key, &v));
            break;
        }
        case CellKind::SubkeyList: {
            std::vector<const Key*> sorted;
            for (const auto& c : cell.key->children) sorted.push_back(&c);
            // Windows looks subkeys up in this order, by upper-case name, so an unsorted list
            // could hide keys. Pointers are sorted rather than copies, which keeps the addresses
            // valid for KeyOffset.
            std::sort(sorted.begin(), sorted.end(),
                      [](const Key* a, const Key* b) { return Upper(a->name) < Upper(b->name); });
            w.Bytes(body, "lh", 2);
            w.U16(body + 2, static_cast<uint32_t>(sorted.size()));
            uint32_t i = 0;
            for (const Key* c : sorted) {
                w.U32(body + 4 + 8 * i, layout.KeyOffset(c));
                w.U32(body + 8 + 8 * i, NameHash(c->name));
                ++i;
            }
            break;
        }
        }
    }
    return bytes;
}

}  // namespace bcdtemplates
