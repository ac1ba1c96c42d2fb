// The recovery record of a disk-style conversion: before a conversion writes its first sector,
// the sectors it is about to write are saved, with the volumes' drive letters, in a record
// beside the disk ("<image>.convert-undo", or "disk<N>.convert-undo" in the disks folder for
// a block device). The record is written to a temporary file, flushed and renamed into place,
// so it is whole or absent; the conversion removes it once the new table is on the disk and
// flushed. A record still present at the next start means the conversion was interrupted:
// the program offers to put the old sectors back (RestoreInterruptedConversion) or to keep
// the disk as it is (DiscardInterruptedConversion); either way the letters come back.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DiskStyleConversion.h"

// A partition the record names: where it lies and the mark of its first sector. A partition the
// run formats anew (reformatted) is not known by its mark once the run began: its first sector
// is the new file system's.
struct ConversionPartitionMark {
    uint64_t offset = 0;
    uint64_t length = 0;
    uint32_t crc = 0;
    bool reformatted = false;
};

// Sectors the record saved (the table's, or, content, a file system's the run changed): where
// their old bytes lie in the record file, or none when they were all zero.
struct ConversionSavedRun {
    uint64_t first = 0;
    uint32_t count = 0;
    bool content = false;
    bool zeros = false;
    uint64_t at = 0;
};

// One interrupted conversion found beside a disk of the disk table.
struct InterruptedConversion {
    int diskNumber = -1;
    std::string recordPath;
    std::string imagePath;
    // The run had begun to format a partition anew and the disk still has its old table: the
    // partition holds neither its old file system nor a whole new one, so the disk cannot be kept
    // as it is; only putting the record back gives it a sound state.
    bool mustPutBack = false;
    // The disk reads with the new table, in the other style: the run had written it and stopped
    // before the record went, so the disk is converted and may well be kept.
    bool newTableWritten = false;
};

// What lies where a disk's conversion record goes: nothing, a record waiting for the start's
// answer (no change may write to the disk meanwhile), or one the start cannot take up. *why gets
// the words for a record that reads but is damaged for its disk, where there are some.
enum class ConversionRecordState { kNone, kWaiting, kDamaged, kOtherDisk };
DW_NATIVE_EXPORT ConversionRecordState ConversionRecordStateOf(int diskNumber, std::string* why = nullptr);

// Records beside the disks of the disk table whose disk still holds what the record recorded
// (ConversionRecovery.cpp says how it is told, by content, wherever the image lies). Records
// that are damaged or belong to another disk are left where they are and logged.
DW_NATIVE_EXPORT std::vector<InterruptedConversion> FindInterruptedConversions();
// Writes the recorded sectors back (sector 0 last, the disk flushed), checks that they read back,
// that every partition the record names begins as recorded, that the disk reads in its old style
// and every partition written into as its file system, gives the recorded letters back and
// removes the record; false (record kept, *why says it in words) when the record no longer
// matches its disk or is damaged for it, a write or the check failed, or a partition the run did
// not format anew was changed after the run stopped (writing the run's old bytes over it would
// undo that change). Where the disk was written and does not read as before, the record is set
// aside beside the disk instead (*setAside gets its new path; empty when it could not be renamed).
// Only what must go back is written: a partition the run was to format anew and had not begun to
// (its first sector as recorded) keeps what it holds, the table aside.
DW_NATIVE_EXPORT bool RestoreInterruptedConversion(const InterruptedConversion& conversion, std::string* why = nullptr,
                                                   std::string* setAside = nullptr);
// Keeps the disk as it is: gives the recorded letters back where free and removes the record.
DW_NATIVE_EXPORT bool DiscardInterruptedConversion(const InterruptedConversion& conversion);
// Where the record of a disk of the table lies (whether or not there is one); empty for none.
DW_NATIVE_EXPORT std::string ConversionRecordPathOf(int diskNumber);

// The conversion's side: collects the sector ranges a run will write, saves their present
// contents before the first write, and removes the record when the run is done with the disk.
// One object per run; not thread-safe.
class DW_NATIVE_EXPORT CConversionJournal {
public:
    CConversionJournal() = default;
    ~CConversionJournal();
    CConversionJournal(const CConversionJournal&) = delete;
    CConversionJournal& operator=(const CConversionJournal&) = delete;

    // The disk the run converts; false when the disk table does not list it.
    bool Attach(int diskNumber);
    // Sectors the run will write (overlapping ranges are merged; ranges are cut to the disk).
    void Protect(uint64_t firstSector, uint64_t count);
    // Letters the volumes at these byte offsets have now.
    void NoteLetter(uint64_t offset, char letter) { m_letters.emplace_back(offset, letter); }
    // A partition of the disk as the run found it (bytes), by which the record knows its disk.
    void NotePartition(uint64_t offset, uint64_t length) { m_partitions.push_back({offset, length, 0, false}); }
    // The noted partition at this offset is formatted anew by the run (before Save).
    void NoteReformatted(uint64_t offset);
    // The style the run converts the disk to (before Save): a record whose table already reads so
    // is refused at the start.
    void NoteTargetStyle(bool toGpt) { m_target = toGpt ? 2 : 1; }
    // Reads the protected sectors and writes the record; false (nothing left behind) when the
    // sectors cannot be read or the record cannot be written.
    bool Save();
    // Saves what the byte ranges of the disk hold now, where the record holds nothing of them
    // yet, appended to the record and flushed; false when they cannot be read or the record
    // written (nothing may be written over them then).
    bool ProtectContent(const std::vector<std::pair<uint64_t, uint64_t>>& byteRanges);
    // While on, every file change of the disk (platform/WriteRecord.h's observer) is saved here
    // through ProtectContent before it writes: a file system the run changes (or formats anew) is
    // put back with the table. Finish turns it off.
    void ObserveFileChanges(bool on);
    // Writes back everything the record saved and removes it (a run that failed after it
    // changed the disk); false, the record kept, when a write failed.
    bool PutBack();
    // The run no longer needs the record (done, or stopped before touching the disk). A write
    // record one of the run's observed file changes left beside the disk (its removal failed
    // once the change was done, or the change failed and could not be put back) goes with it:
    // every byte it holds was saved here first, and put back or overwritten by the run's end it
    // would only undo part of what the disk holds now. One that lay there before the run stays.
    void Finish();
    // True when the protected sectors still hold what the record saved.
    bool DiskUnchanged() const;
    // Gives the letters noted back to the disk's volumes at those offsets that have none, where
    // no other volume took them meanwhile (a run that gave its letters up and then stopped).
    void RestoreLetters() const;
    // Reads bytes of the disk as they were before the run: from the record where it saved them,
    // else from the disk (which the run has not written there). False on a read error.
    bool ReadAsBefore(uint64_t byteOffset, void* buffer, size_t size) const;
    // Saves bytes ReadAsBefore just gave, of sectors the run is about to write over, where the
    // record holds nothing of them yet (whole sectors only): their old bytes go into the record
    // from that read, not read again when the write comes (ProtectContent skips what is held).
    // Appended without a flush; the next ProtectContent flushes them before anything is written.
    // False when the record could not be added to: nothing was kept then, and ProtectContent
    // saves those sectors as ever.
    bool KeepRead(uint64_t byteOffset, const void* bytes, size_t size);
    // Words for the last failure to add to the record ("the recovery record ... could not be
    // added to: No space left on device"); empty when none failed.
    const std::string& LastFailure() const { return m_failure; }

    bool IsSaved() const { return m_saved; }
    int DiskNumber() const { return m_diskNumber; }
    const std::string& RecordPath() const { return m_recordPath; }
    const std::vector<std::pair<uint64_t, uint64_t>>& Ranges() const { return m_ranges; }

private:
    int m_diskNumber = -1;
    std::string m_imagePath;
    std::string m_recordPath;
    uint32_t m_sectorSize = 0;
    uint64_t m_totalSectors = 0;
    uint32_t m_target = 0;  // the record's word for the style converted to: 0 not told, 1 MBR, 2 GPT
    std::vector<std::pair<uint64_t, uint64_t>> m_ranges;  // first sector, count; sorted, disjoint
    std::vector<std::pair<uint64_t, char>> m_letters;
    std::vector<ConversionPartitionMark> m_partitions;
    std::map<uint64_t, ConversionSavedRun> m_runs;  // what the record holds, by first sector
    uint64_t m_recordBytes = 0;                     // the record file's length as written
    bool m_saved = false;
    bool m_observing = false;
    bool m_filesChanged = false;       // the observer was told of a file change of the disk
    bool m_writeRecordBefore = false;  // a write record lay beside the disk when observing began
    std::string m_failure;
    mutable int m_beforeImage = -1;  // ReadAsBefore's descriptors, open while the record is
    mutable int m_beforeRecord = -1;
    int m_keepRecord = -1;         // KeepRead's, likewise
    bool m_keptUnflushed = false;  // KeepRead appended since the record was last flushed
    // Vectors that grow without clearing what they add: a part's old bytes are read or copied
    // straight into it.
    template <typename T>
    struct Uncleared : std::allocator<T> {
        template <typename U>
        struct rebind {
            using other = Uncleared<U>;
        };
        Uncleared() = default;
        template <typename U>
        Uncleared(const Uncleared<U>&) noexcept {}
        template <typename U, typename... Args>
        void construct(U* at, Args&&... args) {
            if constexpr (sizeof...(Args) == 0)
                ::new (static_cast<void*>(at)) U;
            else
                ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
        }
    };
    // The part AppendSaved builds, kept from one call to the next.
    std::vector<uint8_t, Uncleared<uint8_t>> m_partBuffer;
    void CloseBeforeReads();

    // Appends the old bytes of the fresh sectors (first, count) to the record file at *appended
    // (moved on), fill giving each piece's bytes; *done gets the runs written. No flush.
    bool AppendSaved(int record, const std::vector<std::pair<uint64_t, uint64_t>>& fresh,
                     const std::function<bool(uint64_t sector, uint32_t count, uint8_t* into)>& fill,
                     uint64_t* appended, std::vector<ConversionSavedRun>* done);
    // Makes what KeepRead appended durable; false (with the failure's words) when it cannot.
    bool FlushKept();

    // The run saved again under this first sector (or one before it reaching it): its end.
    bool HeldUntil(uint64_t sector, uint64_t* end) const;

    // The sectors (first, end) of the last observed file change inside partitions the run does
    // not format anew: once the change is done, what it left there is noted in the record, so
    // that a put-back can tell the run's changes from later ones.
    std::vector<std::pair<uint64_t, uint64_t>> m_changing;
};
