// The write record of an in-place change of a disk: before a change overwrites a byte range of
// the disk, what the range holds is saved in a record beside the disk ("<image>.write-undo", or
// "disk<N>.write-undo" in the disks folder for a block device). A change killed at any write
// therefore leaves the disk untouched, the change complete, or a record from which the next
// start can put the old bytes back (FindInterruptedWrites, RestoreInterruptedWrite).
//
// Record file (little-endian): a head ("DWWREC01", disk number, sector size, disk size, image
// path, operation name, partition offset and length, CRC32), then parts, each "RUNS", its length,
// a body and the body's CRC32. A body is one saved range: byte offset, length, flags (the old
// bytes were all zero; the new bytes' CRC32 is known; the old bytes matter to nobody), that CRC32,
// and the old bytes unless they were zero or matter to nobody.
//
// Decided behaviours:
//  - One record per disk. Begin refuses a disk that still has the record of an earlier change
//    beside it (ERROR_ALREADY_EXISTS): that record must be answered first.
//  - The file appears whole: the head with the first saved ranges is written to a temporary file,
//    flushed and renamed into place (the folder flushed too). Later parts are appended and flushed
//    before Protect returns; a part cut short by a kill is ignored when the record is read, because
//    the writes it was to protect had not started.
//  - Each byte is saved once, the first time a range holding it is protected: the record holds
//    what the disk held before the change, however often the change writes the same bytes.
//  - A range may be marked unused: space its file system did not use before the change (free
//    blocks a copy of files writes into). Its old bytes are neither read nor kept; it reads as
//    unchanged whatever it holds, and a restore leaves it as it is, since the file system put back
//    does not use it.
//  - A saved range may carry the CRC32 of what the change writes there. At the next start a record
//    whose ranges all hold their old bytes (nothing was written) or all hold their new bytes (the
//    change was complete) needs no question: FindInterruptedWrites says which.
//  - A record is known by its disk's content, not by the disk's path or number: the record beside
//    a disk is that disk's when the size and sector size are the recorded ones and the saved
//    ranges hold their old or their new bytes (a copy of the disks folder, or the folder reached
//    by another path, finishes like the original). The image path in the head only decides
//    where no range can tell.
//  - Restoring writes every saved range back, the disk's first 64 KiB (partition tables) last,
//    flushes the disk, then removes the record; a restore cut short leaves the record to be
//    restored again.
// Thread: one object per change, used by one thread at a time. The disk's lock (DiskLock) is the
// caller's to hold while the change runs.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/WinTypes.h"

namespace platform {

// What a record says about the change it belongs to (shown when the next start asks).
struct WriteRecordInfo {
    std::string operation;  // the pending operation's name: "Format", "Change Label", ...
    uint64_t partitionOffset = 0;
    uint64_t partitionLength = 0;
};

class DW_PLATFORM_EXPORT CWriteRecord {
public:
    // One range a change is about to write; newBytes (length bytes), when given, lets the next
    // start recognise a change that completed.
    struct Range {
        uint64_t offset = 0;
        uint64_t length = 0;
        const void* newBytes = nullptr;
        bool unused = false;  // free space of the file system before the change (see above)
    };

    CWriteRecord() = default;
    // A record that was saved and neither finished nor rolled back stays on the disk: the
    // change did not end, and the next start will ask about it.
    ~CWriteRecord();
    CWriteRecord(const CWriteRecord&) = delete;
    CWriteRecord& operator=(const CWriteRecord&) = delete;

    // Ties the object to a disk of the disk table and the change; nothing is written yet. False
    // with the last error set: no such disk, it cannot be opened for writing, or the record of an
    // earlier change lies beside it (ERROR_ALREADY_EXISTS).
    bool Begin(int diskNumber, const WriteRecordInfo& info);
    // Saves what the not yet saved parts of the ranges hold now, flushed before it returns. False
    // (the disk must not be written then): a range beyond the disk (ERROR_INVALID_PARAMETER), a
    // failed read, or a failed record write.
    bool Protect(const std::vector<Range>& ranges);
    bool Protect(uint64_t offset, uint64_t length, const void* newBytes = nullptr);
    // The change is complete, or it wrote nothing: the record goes.
    void Finish();
    // The change failed after writing: puts every saved range back and removes the record. False
    // when a write failed; the record then stays for the next start.
    bool RollBack();

    bool IsSaved() const { return m_saved; }
    int DiskNumber() const { return m_diskNumber; }
    const std::string& RecordPath() const { return m_recordPath; }
    // Bytes of old content the record holds (zero ranges not counted).
    uint64_t SavedBytes() const { return m_savedBytes; }

private:
    bool Append(const std::vector<uint8_t>& part);

    int m_diskNumber = -1;
    std::string m_imagePath;
    std::string m_recordPath;
    uint32_t m_sectorSize = 512;
    uint64_t m_diskBytes = 0;
    WriteRecordInfo m_info;
    std::vector<std::pair<uint64_t, uint64_t>> m_protected;  // offset, length; sorted, disjoint
    bool m_saved = false;
    uint64_t m_savedBytes = 0;
};

// A record found beside a disk of the disk table.
struct InterruptedWrite {
    enum State {
        kNothingWritten,  // every saved range still holds its old bytes
        kComplete,        // every saved range holds the bytes the change meant to write
        kPartial,         // anything else: the change stopped part-way
    };
    int diskNumber = -1;
    std::string recordPath;
    std::string imagePath;
    WriteRecordInfo info;
    State state = kPartial;
};

// Records beside the disks of the disk table whose disk is still the one recorded (its size,
// sector size and the saved ranges' bytes, see above), with what the disk shows now. Damaged records and records of
// other disks are left where they are, and logged.
DW_PLATFORM_EXPORT std::vector<InterruptedWrite> FindInterruptedWrites();
// Puts the saved bytes back and removes the record (the disk's lock held meanwhile). False, the
// record kept: it no longer matches its disk, or a write failed.
DW_PLATFORM_EXPORT bool RestoreInterruptedWrite(const InterruptedWrite& write);
// Keeps the disk as it is and removes the record.
DW_PLATFORM_EXPORT bool DiscardInterruptedWrite(const InterruptedWrite& write);
// Whether this process kept a disk as an interrupted change left it (the record of a change that
// wrote something discarded, not put back): what the change staged beside the disk may then be
// the only copy of its files (a change of several steps may look complete after its first).
DW_PLATFORM_EXPORT bool InterruptedChangeKept(int diskNumber);
// Where the record of a disk lies (whether or not there is one).
DW_PLATFORM_EXPORT std::string WriteRecordPathOf(int diskNumber);

// Told of the byte ranges (offset, length) a change of a disk is about to write over bytes the
// file system used, before its record saves them: a longer operation that makes several changes
// (a conversion's boot files) saves what they overwrite in a record of its own. False stops the
// change before it writes. One observer per process; null removes it. An observer that keeps the
// old bytes of one disk (keepsOldBytesOfDisk) is the one that puts them back there: a change of
// that disk then keeps none of them in its own record (each old byte is saved once), only where
// it writes, so that the next start still knows of it.
using WriteRecordObserver = bool (*)(void* context, int diskNumber,
                                     const std::vector<std::pair<uint64_t, uint64_t>>& ranges);
DW_PLATFORM_EXPORT void SetWriteRecordObserver(WriteRecordObserver observer, void* context,
                                               int keepsOldBytesOfDisk = -1);

}  // namespace platform
