/*
 * Keeps the raw checker output in one locked map keyed by image and byte offset, and turns it into
 * short lines only when they are asked for, through CheckerFindingLines.
 */
#include "writer/check/CheckFindings.h"

#include <map>
#include <mutex>
#include <utility>

#include "writer/check/SoundnessCheck.h"

namespace inplace {

namespace {
std::mutex g_lock;
std::map<std::pair<std::string, uint64_t>, QString>& Outputs() {
    static auto* outputs = new std::map<std::pair<std::string, uint64_t>, QString>;
    return *outputs;
}

QString CutInTheMiddle(const QString& line) {
    if (line.size() <= kFindingLineChars) return line;
    // The ellipsis takes one of the 96 characters, which leaves 47 from the start and 48 from the
    // end.
    const int half = (kFindingLineChars - 1) / 2;
    return line.left(half) + QChar(0x2026) + line.right(kFindingLineChars - 1 - half);
}
}  // namespace

void RememberFindings(const std::string& image, uint64_t offset, const QString& output) {
    std::lock_guard<std::mutex> guard(g_lock);
    Outputs()[{image, offset}] = output;
}

QStringList FindingsAt(const std::string& image, uint64_t offset, int most, int* left) {
    QString output;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        const auto it = Outputs().find({image, offset});
        if (it != Outputs().end()) output = it->second;
    }
    QStringList lines;
    int more = 0;
    for (const QString& line : CheckerFindingLines(output)) {
        const QString shown = CutInTheMiddle(line);
        // Compared after the cut, so lines that differ only in the removed middle appear once.
        // Lines over the limit are not kept, so their repeats each add to the count.
        if (lines.contains(shown)) continue;
        if (lines.size() < most)
            lines << shown;
        else
            ++more;
    }
    if (left) *left = more;
    return lines;
}

}  // namespace inplace
