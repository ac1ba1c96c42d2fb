/*
 * Carries out a list of partition moves and resizes as one queued operation. Execute asks for
 * refusals before it writes: blocked disks first, then the soundness of each file system to be
 * resized. Each step then passes through the engine, the table check and the content check, and
 * the first nonzero code ends the run and is returned. MergeWith folds two single-step operations
 * into one.
 */
#include "CMoveResizePendingOperation.h"

#include "CMoveResizeEngine.h"
#include "CPartitionWrite.h"
#include "InPlaceErrors.h"
#include "ItemFacts.h"
#include "LogWriter.h"
#include "SoundnessGate.h"
#include "platform/DiskTable.h"

namespace panelhost::moveresize {

namespace {
std::string NameOf(int code) {
    switch (code) {
    case kOpCodeAlignDisk:
        return "Align Disk";
    case kOpCodeAllocateSpace:
        return "AllocateSpace";
    case kOpCodeAdjustLayout:
        return "Adjust disk layout";
    case kOpCodeSmartMoveResize:
        return "Smart Move/Resize";
    default:
        return "Move/Resize";
    }
}

std::string DescriptionOf(int code, size_t steps) {
    const std::string count = std::to_string(steps) + (steps == 1 ? " partition" : " partitions");
    switch (code) {
    case kOpCodeAlignDisk:
        return "Align " + count + " to 1 MiB";
    case kOpCodeAllocateSpace:
        return "Allocate space to another partition";
    case kOpCodeAdjustLayout:
    case kOpCodeSmartMoveResize:
        return "Adjust disk layout (" + count + ")";
    default:
        return "Move/Resize partition";
    }
}
}  // namespace

CMoveResizePendingOperation::CMoveResizePendingOperation(int code, IManager* source, IManager* target,
                                                         IManagerItem* item, IManagerItem* affected,
                                                         std::vector<Step> steps)
    : CPanelPendingOperation(code, source, target, item, affected), m_steps(std::move(steps)) {
    // Counts m_steps because the steps parameter has already been moved from.
    SetText(NameOf(code), DescriptionOf(code, m_steps.size()));
}

// Every file system the steps resize is checked where it lies before the first step writes: a
// partition an earlier step moves is checked at its place before that step.
static int CheckBeforeResizing(const std::vector<CMoveResizePendingOperation::Step>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
        const MoveResizeRequest& r = steps[i].request;
        if (!r.Shrinks() && !r.Grows()) continue;
        int64_t start = r.oldStart, count = r.oldCount;
        // Follows earlier steps backwards to where the partition lies now. If step 0 moves it from
        // 2048 to 4096 and step 1 grows it at 4096, step 1 matches step 0's new place and is
        // checked at 2048. Start and count must both match.
        for (size_t j = i; j-- > 0;) {
            const MoveResizeRequest& earlier = steps[j].request;
            if (earlier.diskNumber == r.diskNumber && earlier.newStart == start && earlier.newCount == count) {
                start = earlier.oldStart;
                count = earlier.oldCount;
            }
        }
        platform::DiskRecord disk;
        // Requests count in sectors while the check takes bytes; a disk that is not found is taken
        // to have 512-byte sectors.
        const uint64_t sector = platform::FindDisk(r.diskNumber, &disk) ? disk.sectorSize : 512;
        if (const int refused =
                RefuseUnsound({r.diskNumber, uint64_t(start) * sector, uint64_t(count) * sector, r.fileSystem}))
            return refused;
    }
    return 0;
}

int CMoveResizePendingOperation::Execute(MomProgressCallback progress, void* user) {
    const int n = int(m_steps.size());
    // A separate pass, so that a blocked disk in a late step stops the run before the first step
    // writes.
    for (const Step& step : m_steps)
        if (const int blocked = CPartitionWrite::RefuseBlockedDisk(step.request.diskNumber)) return blocked;
    if (const int refused = CheckBeforeResizing(m_steps)) return refused;
    for (int i = 0; i < n; ++i) {
        const Step& step = m_steps[size_t(i)];
        CPartitionWrite write(GetName(), step.result, progress, user);
        if (!write.IsValid()) return inplace::failure::kFailDiskWrite;
        // Each step gets an equal share of a 0 to 1000 scale: with three steps, 0-333, 333-666 and
        // 666-1000. The engine's percent is scaled to thousandths to fit.
        const std::function<void(int)> report = write.Step(1000 * i / n, 1000 * (i + 1) / n);
        CMoveResizeEngine engine([&report](int percent) { report(percent * 10); });
        int result = engine.Run(step.request);
        if (result == 0) result = write.VerifyTableEntry();
        if (result == 0) result = write.VerifyContent();
        if (result != 0) {
            CLogWriter::Log("PanelHost: %s stopped at partition %d of %d (0x%X)", GetName(), i + 1, n,
                            static_cast<unsigned>(result));
            return result;
        }
    }
    // back() needs at least one step, hence the test for an empty list.
    if (n > 0) CPartitionWrite(GetName(), m_steps.back().result, progress, user).Progress(1000);
    return 0;
}

// Returns null when the two cannot be merged. As start+count, 2048+1000 to 4096+1000 followed by
// 4096+1000 to 4096+3000 becomes 2048+1000 to 4096+3000.
IPendingOperation* CMoveResizePendingOperation::MergeWith(IPendingOperation*, IPendingOperation* next) {
    if (GetOperationCode() != kOpCodeMoveResize || m_steps.size() != 1) return nullptr;
    if (!IsPendingOperationOfClass(next, MomClassName()) || next->GetOperationCode() != kOpCodeMoveResize)
        return nullptr;
    auto* later = static_cast<CMoveResizePendingOperation*>(next);
    if (later->m_steps.size() != 1 || !WorksOnMyPartition(next)) return nullptr;
    // Copying the later step keeps its new place and its result item, which goes with the later
    // target model passed on below; only the old place comes from this operation.
    Step merged = later->m_steps.front();
    merged.request.oldStart = m_steps.front().request.oldStart;
    merged.request.oldCount = m_steps.front().request.oldCount;
    return new CMomObject<CMoveResizePendingOperation>(kOpCodeMoveResize, m_source.Get(), later->GetTargetModel(),
                                                       m_targetItem, later->GetAffectedItem(),
                                                       std::vector<Step>{merged});
}

}  // namespace panelhost::moveresize
