// CMoveJournal: the journal beside a disk ("<image>.move-journal") that lets a move/resize killed
// at any write be finished at the next start. It holds:
//  - what the run does, fixed when it starts: the request, the disk's identity (number, image,
//    device and inode, sector size, size), the data to move (from, to, length, segment size and
//    whether segments are copied into the journal first) and the partition table sectors as they
//    are to be afterwards, and as they were (those it writes and those the moved data overwrite);
//  - where the run is: the phase and the next segment to move, in two slots written in turn
//    with a sequence number and a CRC, so that a torn slot leaves the other one to read;
//  - for a move by less than a segment, the segment in flight: its bytes are saved here before
//    any of them is overwritten in its old place.
// Decided here:
//  - the fixed part is published whole (a temporary file, flushed, renamed); every later write
//    is flushed before the method answers;
//  - a journal knows its disk by what the disk holds, not by where its image lies: the same size
//    and sector size, the partition table either as the run found it (with the planned table
//    sectors following from it byte for byte) or as the run leaves it, and, while data moves,
//    the first bytes the last moved segment left at its new place. A copy of the image made
//    midway (a backup, a move to another drive) is finished; another disk's journal is refused.
//  - the journal is read as a record beside a disk is (RecordFile.h): never through a link,
//    never blocking, within a size cap, every length bounded by the file's own size.
// One object per run; not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "MoveResizeExport.h"
#include "MoveResizeRequest.h"

namespace panelhost::moveresize {

// Sectors of the partition table as they are to be afterwards.
struct TableRun {
    uint64_t lba = 0;
    std::vector<uint8_t> bytes;  // whole sectors
};

// The data a run moves, in bytes of the disk.
struct DataMove {
    uint64_t from = 0;
    uint64_t to = 0;
    uint64_t length = 0;
    uint64_t segment = 0;        // bytes moved between two flushes of the journal's position
    bool savesSegments = false;  // each segment goes into the journal before it is written

    bool Overlaps() const { return (from < to ? to - from : from - to) < length; }
    // Segment `index`'s bytes relative to the start of the moved data, in the order they move
    // (from the front for a move towards the disk's start, from the back otherwise).
    std::pair<uint64_t, uint64_t> Segment(uint64_t index) const;
};

class MOVERESIZE_EXPORT CMoveJournal {
public:
    enum Phase : uint32_t {
        kShrink = 1,  // the file system shrinks in its old place
        kMove = 2,    // segments from `next` on are still to move
        kTable = 3,   // the table, the volume table and the boot sector get the new place
        kGrow = 4,    // the file system grows in its new place
        kDone = 5,
    };

    struct Plan {
        MoveResizeRequest request;
        std::string image;
        uint32_t sectorSize = 512;
        uint64_t diskBytes = 0;
        DataMove move;
        std::vector<TableRun> table;
        // The table as the run found it: the bytes of the sectors it writes and of those the
        // moved data overwrite (a logical partition's boot record in the partition's new place).
        // A later start reads the table as found through the latter; a failed run puts the
        // sectors back.
        std::vector<TableRun> found;
    };

    CMoveJournal() = default;
    ~CMoveJournal();
    CMoveJournal(const CMoveJournal&) = delete;
    CMoveJournal& operator=(const CMoveJournal&) = delete;

    // Writes a new journal for the plan on the image (open as imageFd), in phase `first`.
    bool Create(const std::string& path, int imageFd, const Plan& plan, Phase first);
    // Why Load did not take a journal.
    enum class Refusal { kNone, kFile, kDamaged, kOtherDisk };
    // The most a journal can hold: the fixed part, the slots and one saved segment.
    static constexpr uint64_t kMaxBytes = 64ull << 20;

    // Reads a journal left beside the image (of sectorSize-byte sectors); false when it cannot
    // be read as a regular file within kMaxBytes, is damaged, or is not this disk's (*why).
    bool Load(const std::string& path, int imageFd, unsigned sectorSize, Refusal* why = nullptr);

    const Plan& GetPlan() const { return m_plan; }
    Phase GetPhase() const { return m_phase; }
    uint64_t NextSegment() const { return m_next; }

    // sample: in the move phase, the CRC-32 of the first bytes (kSampleBytes) the last moved
    // segment left at its new place (MovedSample), by which a later start knows the disk.
    bool SetPosition(Phase phase, uint64_t nextSegment = 0, uint32_t sample = 0);
    static constexpr uint64_t kSampleBytes = 4096;
    // The sample of segment index's new place on the image; 0 when it cannot be read.
    static uint32_t MovedSample(int imageFd, const DataMove& move, uint64_t index);
    // Saves the bytes of segment `index` before they are overwritten.
    bool SaveSegment(uint64_t index, const uint8_t* data, uint64_t length);
    // The saved bytes of segment `index`, when the journal holds them whole.
    bool SavedSegment(uint64_t index, std::vector<uint8_t>* data) const;
    // Removes the journal file.
    void Remove();

    // Where a disk's journal lies.
    static std::string PathFor(int diskNumber);

private:
    bool WriteSlot();

    std::string m_path;
    int m_fd = -1;
    Plan m_plan;
    Phase m_phase = kShrink;
    uint64_t m_next = 0;
    uint32_t m_sample = 0;
    uint64_t m_sequence = 0;
    uint64_t m_slotsAt = 0;  // offset of the two position slots
};

}  // namespace panelhost::moveresize
