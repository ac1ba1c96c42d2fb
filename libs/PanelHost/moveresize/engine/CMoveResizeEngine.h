// CMoveResizeEngine: moves and/or resizes one partition of a disk of the disk table, on the
// disk, so that a kill at any write leaves it finishable. The steps, each recorded in the move
// journal (CMoveJournal) before it starts:
//   1. shrink the file system in its old place (when the partition gets smaller);
//   2. move the partition's data to its new place, in segments;
//   3. write the new table (a logical partition's boot record and the link to it included, the
//      boot record it leaves cleared), let the volume's sidecar entry and the boot sector's
//      hidden sectors follow the new place, and read the table back before going on;
//   4. grow the file system in its new place (when the partition gets larger);
// then the journal goes. A run that was killed is finished at the next start (Finish): every
// step can be taken again from where the journal says the run was, and the result is the same
// as an uninterrupted run. A run that fails after its first write puts the disk back at once
// (PutBack): the table sectors get the bytes it found, the moved segments go back last first,
// the journal naming at every step a position the next start can finish from. A grow that
// fails is not undone: the file system keeps its size inside the moved partition.
// Moving the data: segments are moved in the order that never overwrites bytes still to be read
// (from the front for a move towards the disk's start, from the back otherwise). When the move
// goes by at least kProgressShift, a segment is at most the distance moved, so it never overwrites
// its own bytes: only the position is journaled, after the segment's writes are flushed. A
// shorter move copies each segment into the journal before writing it. Stretches that read as
// holes of a sparse image, or as zeros, become holes at the new place; nothing is read or written
// for them on an image that tells its holes.
// Decided here: the disk's lock is held for the run; a disk with an unfinished journal takes no
// new run (kFailUnfinishedWork). Runs on the caller's thread (never the GUI thread).
#pragma once

#include <functional>
#include <string>

#include "CMoveJournal.h"
#include "MoveResizeExport.h"
#include "MoveResizeRequest.h"

namespace panelhost::moveresize {

class MOVERESIZE_EXPORT CMoveResizeEngine {
public:
    using Progress = std::function<void(int percent)>;

    static constexpr uint64_t kProgressShift = 16ull << 20;  // from here on only the position is journaled
    static constexpr uint64_t kSavedSegment = 32ull << 20;   // a segment copied into the journal
    static constexpr uint64_t kLargestSegment = 1ull << 30;  // the most moved between two flushes

    explicit CMoveResizeEngine(Progress progress = {}) : m_progress(std::move(progress)) {}

    // Carries the request out; 0 or a failure code (MoveResizeCodes.h). A failure before the
    // first byte of the partition changed leaves the disk as it was.
    // journaled, when given, is called once the run's journal lies beside the disk, before the
    // run's first write: a change that comes before the run under its own write record ends that
    // record there (the record the caller holds is then no one else's unfinished work), so that a
    // kill leaves the record or the journal beside the disk, never neither.
    int Run(const MoveResizeRequest& request, const std::function<void()>& journaled = {});
    // Finishes the run a journal left on a disk; 0 when there was none or it is finished now.
    int Finish(int diskNumber);

    // Plans the data move of a request (pure).
    static DataMove PlanMove(const MoveResizeRequest& request, unsigned sectorSize);

private:
    // putBack: a failure puts the disk back (a run of this process); otherwise the journal stays.
    int Continue(CMoveJournal& journal, int imageFd, bool putBack);
    // The failure `result` of the move or table step; puts the disk back first when putBack.
    int Fail(CMoveJournal& journal, int imageFd, int result, bool putBack, bool tableTouched);
    // Undoes the run up to its failure; true when the disk is as the run found it and the
    // journal gone, false when the journal stays for the next start.
    bool PutBack(CMoveJournal& journal, int imageFd, bool tableTouched);
    int MoveData(CMoveJournal& journal, int imageFd);
    int ResizeStep(const CMoveJournal::Plan& plan, bool grow);
    void Report(double fraction);

    Progress m_progress;
    int m_lastPercent = -1;
    uint64_t m_inFlight = 0;     // the segment being moved; the segment count once all moved
    bool m_volumeMoved = false;  // the volume table follows the partition already
    int64_t m_oldHidden = -1;    // the boot sector's hidden sectors as the run found them
};

// Finishes the interrupted moves and puts back the interrupted resizes of every disk of the
// table (at start-up, before the first device model is built); the number of disks whose work
// could not be finished (their journals stay for the next start).
MOVERESIZE_EXPORT int FinishInterruptedWork();

}  // namespace panelhost::moveresize
