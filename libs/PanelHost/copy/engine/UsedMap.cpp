/*
 * Keeps a file system's used ranges as a sorted list in which no two extents overlap or touch, and
 * sums or hashes that list. As touching ranges are always joined, the same used bytes give the
 * same extents whatever order they were added in.
 */
#include "UsedMap.h"

#include <QCryptographicHash>

#include <algorithm>

namespace copyengine {

void UsedMap::Add(int64_t offset, int64_t length) {
    const int64_t begin = std::max<int64_t>(offset, 0);
    const int64_t end = std::min(offset + length, m_fileSystemBytes);
    if (end <= begin) return;
    // Extents mostly arrive in ascending order: join the last one when they touch.
    if (!m_extents.empty() && begin >= m_extents.back().offset) {
        ByteExtent& last = m_extents.back();
        if (begin <= last.End()) {
            last.length = std::max(last.End(), end) - last.offset;
            return;
        }
        m_extents.push_back({begin, end - begin});
        return;
    }
    // An extent that starts before the last one may bridge several others, so the list is sorted
    // and rebuilt in one pass: {0, 10} and {20, 10} plus {8, 14} become {0, 30}.
    m_extents.push_back({begin, end - begin});
    std::sort(m_extents.begin(), m_extents.end(),
              [](const ByteExtent& a, const ByteExtent& b) { return a.offset < b.offset; });
    std::vector<ByteExtent> merged;
    for (const ByteExtent& e : m_extents) {
        if (!merged.empty() && e.offset <= merged.back().End())
            merged.back().length = std::max(merged.back().End(), e.End()) - merged.back().offset;
        else
            merged.push_back(e);
    }
    m_extents.swap(merged);
}

int64_t UsedMap::UsedBytes() const {
    int64_t total = 0;
    for (const ByteExtent& e : m_extents) total += e.length;
    return total;
}

// Covers offsets and lengths only, not the file system code, its size or the block size.
std::string UsedMap::Fingerprint() const {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const ByteExtent& e : m_extents) {
        const int64_t pair[2] = {e.offset, e.length};
        hash.addData(reinterpret_cast<const char*>(pair), sizeof(pair));
    }
    return hash.result().toHex().toStdString();
}

}  // namespace copyengine
