/*
 * Turns partitions into sector counts, then searches for the roomiest layout that still ends in
 * time. LeastSizesOf gives the minimums in bytes and PiecesOf matches them to partitions by index,
 * so both need the same list in the same order. FitInOrder then tries shares: SizesAt turns a
 * share into sizes, and Lay turns the sizes into starts and an end to compare with the limit.
 */
#include "SmallerLayout.h"

#include <algorithm>

#include "CopyPlanning.h"
#include "DeviceItems.h"
#include "FileSystemResize.h"
#include "ItemFacts.h"

namespace panelhost {

namespace {
constexpr int64_t kMiB = 1 << 20;

int64_t AlignUp(int64_t value, int64_t align) { return (value + align - 1) / align * align; }

// Lays the sizes out in order; the end (exclusive) of the last.
int64_t Lay(const std::vector<FitPiece>& pieces, const std::vector<int64_t>& sizes, int64_t firstStart, int64_t align,
            std::vector<int64_t>* starts) {
    starts->clear();
    int64_t next = firstStart;
    for (size_t i = 0; i < pieces.size(); ++i) {
        // The first piece takes firstStart as it is, unless logical. The 1 added for a logical
        // piece keeps at least one sector free before it: with align 2048, a previous end of 4096
        // gives 6144, not 4096.
        const int64_t start =
            i == 0 && !pieces[i].logical ? firstStart : AlignUp(next + (pieces[i].logical ? 1 : 0), align);
        starts->push_back(start);
        next = start + sizes[i];
    }
    return next;
}

// The sizes at a share (0..1 in 1/kSteps) of the room each piece could give up kept.
constexpr int64_t kSteps = 1 << 20;
std::vector<int64_t> SizesAt(const std::vector<FitPiece>& pieces, int64_t share, int64_t align) {
    std::vector<int64_t> sizes;
    for (const FitPiece& p : pieces) {
        if (p.leastSectors >= p.sectors || share >= kSteps) {
            sizes.push_back(p.sectors);
            continue;
        }
        const int64_t least = std::min(p.sectors, AlignUp(p.leastSectors, align));
        const int64_t room = p.sectors - least;
        // The product can pass 64 bits on large disks, hence __int128. Rounding down keeps the
        // size within its share: 10000 sectors with a least of 3000, at align 2048 and half share,
        // give 4096 + 2048 = 6144.
        const int64_t kept = static_cast<int64_t>(static_cast<__int128>(room) * share / kSteps) / align * align;
        sizes.push_back(std::min(p.sectors, least + kept));
    }
    return sizes;
}
}  // namespace

FitResult FitInOrder(const std::vector<FitPiece>& pieces, int64_t firstStart, int64_t end, int64_t align) {
    FitResult result;
    std::vector<int64_t> starts;
    const std::vector<int64_t> least = SizesAt(pieces, 0, align);
    result.leastEnd = Lay(pieces, least, firstStart, align, &starts);
    // leastEnd is already set here, so a failed result still tells how far the least sizes reach.
    if (pieces.empty() || result.leastEnd > end) return result;
    // The largest share that fits (the layout's end grows with the share).
    int64_t low = 0, high = kSteps;
    if (Lay(pieces, SizesAt(pieces, high, align), firstStart, align, &starts) <= end) {
        low = high;
    } else {
        // Low always fits and high never does; share 0 was proved to fit above. The gap halves
        // from 2^20 to 1 in 20 rounds.
        while (high - low > 1) {
            const int64_t mid = (low + high) / 2;
            if (Lay(pieces, SizesAt(pieces, mid, align), firstStart, align, &starts) <= end)
                low = mid;
            else
                high = mid;
        }
    }
    result.sectors = SizesAt(pieces, low, align);
    // Laid again because the last share tried may be one that did not fit.
    Lay(pieces, result.sectors, firstStart, align, &result.starts);
    result.fits = true;
    return result;
}

LeastSizes LeastSizesOf(const std::vector<IManagerItem*>& partitions) {
    LeastSizes least;
    for (IManagerItem* part : partitions) {
        const int64_t bytes = PartitionBytes(part);
        int64_t smallest = bytes;
        const int fileSystem = CopyContentOf(part);
        auto* entry = Facet<IPartitionEntry>(part);
        if (fileSystem > 0 && entry && moveresize::CanResizeFileSystem(fileSystem, SectorSizeOf(part))) {
            const moveresize::ResizeLimits limits = moveresize::QueryResizeLimits(
                {DiskNumberOf(part), uint64_t(entry->GetStartSector()) * SectorSizeOf(part), uint64_t(bytes),
                 fileSystem});
            if (limits.resizable && limits.minimumBytes > 0)
                smallest = std::min(bytes, int64_t((limits.minimumBytes + kMiB - 1) / kMiB * kMiB));
            else if (least.refusal.isEmpty())
                least.refusal = limits.reason;
        }
        // Pushed for every partition, shrinkable or not, to keep the indexes in step.
        least.bytes.push_back(smallest);
    }
    return least;
}

std::vector<FitPiece> PiecesOf(const std::vector<IManagerItem*>& partitions, const std::vector<int64_t>& leastBytes) {
    std::vector<FitPiece> pieces;
    for (size_t i = 0; i < partitions.size(); ++i) {
        auto* entry = Facet<IPartitionEntry>(partitions[i]);
        FitPiece piece;
        piece.sectors = entry ? entry->GetSectorCount() : 0;
        // A partition without an entry in leastBytes keeps its full size.
        piece.leastSectors = i < leastBytes.size()
                                 ? std::min(piece.sectors, leastBytes[i] / SectorSizeOf(partitions[i]))
                                 : piece.sectors;
        piece.logical = entry && !entry->IsPrimary() && (DiskTypeOf(partitions[i]) & devmodel::kDiskMbr);
        pieces.push_back(piece);
    }
    return pieces;
}

int64_t UsableEndOf(IManagerItem* disk, bool gpt) {
    auto* entry = Facet<IDiskEntry>(disk);
    if (!entry) return 0;
    const int64_t total = entry->GetTotalSectors();
    // A GPT keeps its backup header and table in the last 33 sectors; MBR sector numbers have 32
    // bits.
    return gpt ? total - 33 : std::min<int64_t>(total, 0x100000000ll);
}

}  // namespace panelhost
