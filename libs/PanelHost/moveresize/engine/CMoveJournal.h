// CMoveJournal: the journal beside a disk ("<image>.move-journal") that lets a move/resize killed
// at any write be finished at the next start. It holds:
//  - what the run does, fixed when it starts: the request, the disk's identity (number, image,
//    device and inode, sector size, size), the data to move (from, to, length, segment size and
//    whether segments are copied into the journal first) and the partition table sectors as they
//    are to be afterwards;
//  - where the run is: the phase and the next segment to move, in two slots written in turn
//    with a sequence number and a CRC, so that a torn slot leaves the other one to read;
//  - for a move by less than a segment, the segment in flight: its bytes are saved here before
//    any of them is overwritten in its old place.
// Decided here:
//  - the fixed part is published whole (a temporary file, flushed, renamed); every later write
//    is flushed before the method answers;
//  - a journal whose disk is not the disk the table lists now (another image, another size) is
//    not used.
// One object per run; not thread-safe.
#pragma once

#include <cstdint>
#include <string>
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
    };

    CMoveJournal() = default;
    ~CMoveJournal();
    CMoveJournal(const CMoveJournal&) = delete;
    CMoveJournal& operator=(const CMoveJournal&) = delete;

    // Writes a new journal for the plan on the image (open as imageFd), in phase `first`.
    bool Create(const std::string& path, int imageFd, const Plan& plan, Phase first);
    // Reads a journal left beside the image; false when it is damaged or not the image's.
    bool Load(const std::string& path, int imageFd);

    const Plan& GetPlan() const { return m_plan; }
    Phase GetPhase() const { return m_phase; }
    uint64_t NextSegment() const { return m_next; }

    bool SetPosition(Phase phase, uint64_t nextSegment = 0);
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
    uint64_t m_sequence = 0;
    uint64_t m_slotsAt = 0;  // offset of the two position slots
};

}  // namespace panelhost::moveresize
