/*
 * Finds what lies beside a disk and keeps it from being changed: records of interrupted changes
 * that the start cannot take up, and staging folders kept for their files. The search names each
 * possible record, tests the file itself and then asks the record's own reader, and the refusal
 * texts are built from that list. The search removes nothing; ClearLeftovers does the removing, of
 * temporaries and of staging folders that are no longer needed, and holds the disk's lock while it
 * clears that disk's own.
 */
#include "BlockingFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "CCopyJournal.h"
#include "CMoveJournal.h"
#include "ConversionRecovery.h"
#include "CUndoJournal.h"
#include "ConvertStaging.h"
#include "FileSystemResize.h"
#include "LdmGroupChangeFinish.h"
#include "LdmGroupChangeRecord.h"
#include "LogWriter.h"
#include "RecordFile.h"
#include "StagingFolder.h"
#include "platform/AtomicFile.h"
#include "platform/DiskLock.h"
#include "platform/DiskTable.h"
#include "platform/WriteRecord.h"

namespace panelhost {

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("BlockingFiles", text); }

// The kind decides which reader TakenUp asks about a record.
enum class Kind { Move, Resize, Write, Copy, Conversion, GroupChange };

struct Candidate {
    Kind kind;
    std::string path;
};

// Lists where each kind of record would lie, whether or not it is there. Empty paths are dropped,
// so later steps need not test for them.
std::vector<Candidate> CandidatesOf(int diskNumber) {
    std::vector<Candidate> all = {{Kind::Move, moveresize::CMoveJournal::PathFor(diskNumber)},
                                  {Kind::Resize, moveresize::ResizeJournalPath(diskNumber)},
                                  {Kind::Write, platform::WriteRecordPathOf(diskNumber)},
                                  {Kind::Copy, copyengine::CCopyJournal::PathFor(diskNumber)},
                                  {Kind::Conversion, ConversionRecordPathOf(diskNumber)},
                                  {Kind::GroupChange, ldm::GroupChangeRecordPathOf(diskNumber)}};
    std::vector<Candidate> named;
    for (Candidate& c : all)
        if (!c.path.empty()) named.push_back(std::move(c));
    return named;
}

// lstat does not follow links, so a link whose target is gone still counts as present and can be
// reported as a link.
bool Present(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Why the record of a group change blocks its disks.
QString GroupChangeReason(const ldm::GroupChangeCheck& check) {
    switch (check.state) {
    case ldm::GroupChangeCheck::kOtherDisk:
        return Tr("it belongs to another disk");
    case ldm::GroupChangeCheck::kDiskMissing:
        return Tr(
            "it records a change of the disk's dynamic-disk group, and a disk of that change is not in the "
            "disk table");
    case ldm::GroupChangeCheck::kDiskDifferent:
        return Tr(
            "it records a change of the disk's dynamic-disk group, and a disk of that change holds neither "
            "the state before it nor the one after it");
    case ldm::GroupChangeCheck::kDiskTwice:
        return Tr(
            "it records a change of the disk's dynamic-disk group, and two disks of the disk table hold the same "
            "disk of that change");
    case ldm::GroupChangeCheck::kFinishable:
        return Tr("it records a change of the disk's dynamic-disk group that could not be finished");
    default:
        return Tr("it is damaged");
    }
}

// Whether the start takes the record up (asks about it, or finishes its move at the next start).
bool TakenUp(const Candidate& c, const platform::DiskRecord& disk, QString* reason) {
    // The reason is often filled in before the outcome is known, so it means something only when
    // the answer is false.
    const QString mixed = Tr("it is damaged or belongs to another disk");
    switch (c.kind) {
    case Kind::Move:
    case Kind::Resize: {
        // Both journals are checked against the disk's image, so without it neither can be taken
        // up and the record blocks. The move journal says why it refuses, while the resize journal
        // answers only yes or no and gets the mixed reason.
        const int fd = platform::OpenDiskImage(disk, false);
        if (fd < 0) {
            *reason = Tr("the disk's image cannot be opened to check it");
            return false;
        }
        bool taken = false;
        if (c.kind == Kind::Move) {
            moveresize::CMoveJournal journal;
            moveresize::CMoveJournal::Refusal why = moveresize::CMoveJournal::Refusal::kNone;
            taken = journal.Load(c.path, fd, disk.sectorSize, &why);
            *reason = why == moveresize::CMoveJournal::Refusal::kOtherDisk ? Tr("it belongs to another disk")
                      : why == moveresize::CMoveJournal::Refusal::kFile ? Tr("it is larger than a move journal can be")
                                                                        : Tr("it is damaged");
        } else {
            taken = moveresize::CUndoJournal::Readable(c.path, fd);
            *reason = mixed;
        }
        ::close(fd);
        return taken;
    }
    case Kind::Write:
        *reason = mixed;
        // The search covers the interrupted writes it can find, so a record file that is present
        // but not among them is one the start will not offer.
        for (const platform::InterruptedWrite& write : platform::FindInterruptedWrites())
            if (write.recordPath == c.path) return true;
        return false;
    case Kind::Copy:
        *reason = mixed;
        for (const auto& copy : copyengine::CCopyJournal::FindInterrupted())
            if (copy.path == c.path) return true;
        return false;
    case Kind::Conversion: {
        std::string damage;
        // Only a waiting record is taken up. States other than waiting and belonging to another
        // disk count as damage, with the details added where the reader gives them.
        switch (ConversionRecordStateOf(disk.number, &damage)) {
        case ConversionRecordState::kWaiting:
            return true;
        case ConversionRecordState::kOtherDisk:
            *reason = Tr("it belongs to another disk");
            return false;
        default:
            *reason =
                damage.empty() ? Tr("it is damaged") : Tr("it is damaged: %1").arg(QString::fromStdString(damage));
            return false;
        }
    }
    case Kind::GroupChange:
        // The start finishes every record it can; one still there is not taken up.
        *reason = Tr("it records a change of the disk's dynamic-disk group that could not be finished");
        // The general reason is replaced by the exact one when the group search knows this record;
        // the record blocks in either case.
        for (const ldm::GroupChangeCheck& check : ldm::FindGroupChanges())
            if (check.path == c.path) *reason = GroupChangeReason(check);
        return false;
    }
    return false;
}

// Whether an entry "<name>.tmp..." lies beside path (a temporary of its atomic replacement).
bool HasTemporaries(const std::string& path) {
    // For "/a/d0.rec" the folder is "/a" and the prefix "d0.rec.tmp", which matches
    // "d0.rec.tmpX1". A folder that cannot be opened counts as having no temporaries.
    const std::string folder = platform::FolderOfPath(path);
    const std::string stem = path.substr(path.find_last_of('/') + 1) + ".tmp";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    bool found = false;
    while (dirent* e = ::readdir(dir))
        if (std::strncmp(e->d_name, stem.c_str(), stem.size()) == 0) found = true;
    ::closedir(dir);
    return found;
}

// The staging folders of the disk's merges, conversions to NTFS and the folders a conversion to GPT
// copies back onto the EFI system partition it formats (whether or not they are there).
std::vector<std::string> StagingFoldersOf(int diskNumber) {
    std::vector<std::string> folders;
    for (const QString& suffix : {QStringLiteral(".to-ntfs"), QStringLiteral(".merge"), QStringLiteral(".to-esp")}) {
        const QString folder = StagingFor(diskNumber, 0, suffix).folder;
        if (!folder.isEmpty()) folders.push_back(folder.toStdString());
    }
    return folders;
}

// Clears the disk's staging folders once no change of the disk waits to be finished or put back;
// keeps (and marks) those whose change was kept as it stopped, and never touches what the
// program did not make. The disk's lock is held.
void ClearStaging(const platform::DiskRecord& disk, const std::vector<Candidate>& records) {
    // One record still present is enough to hold back clearing, whichever change it belongs to,
    // because finishing or undoing that change may need the staged files.
    bool pending = false;
    for (const Candidate& c : records) pending = pending || Present(c.path);
    for (const std::string& folder : StagingFoldersOf(disk.number)) {
        switch (copyfiles::StagingStateOf(folder)) {
        case copyfiles::StagingState::None:
            break;
        case copyfiles::StagingState::Foreign:
            CLogWriter::Log("Start: %s was not made by this program; it is left as it is", folder.c_str());
            break;
        case copyfiles::StagingState::Kept:
            CLogWriter::Log("Start: %s is kept: it may hold the only copy of a partition's files", folder.c_str());
            break;
        // The order of these tests protects the files. A waiting change comes first and leaves the
        // folder as it is; a disk kept as the change left it has the folder marked, so later
        // starts see it as kept; only when neither holds is the folder removed.
        case copyfiles::StagingState::Own:
            if (pending) {
                CLogWriter::Log("Start: %s stays while disk %d's interrupted change is neither finished nor put back",
                                folder.c_str(), disk.number);
            } else if (platform::InterruptedChangeKept(disk.number)) {
                // The partition was kept as the change left it: the staged files may be all there is.
                copyfiles::MarkKept(folder);
                CLogWriter::Log(
                    "Start: %s is kept: disk %d was kept as an interrupted change left it, and the "
                    "folder may hold the only copy of the partition's files",
                    folder.c_str(), disk.number);
            } else if (copyfiles::RemoveTreeNoFollow(folder)) {
                CLogWriter::Log("Start: the staging folder %s an interrupted run left was cleared", folder.c_str());
            } else {
                CLogWriter::Log("Start: the staging folder %s could not be cleared", folder.c_str());
            }
            break;
        }
    }
}

// The blocking files of one disk, the group changes' records of the table read once by the caller.
std::vector<BlockingFile> BlockingFilesOf(int diskNumber, const std::vector<ldm::GroupChangeCheck>& groupChanges) {
    // Gathers three sources: the disk's own records, group records beside other disks that name
    // it, and kept staging folders. A number missing from the disk table gives an empty list.
    std::vector<BlockingFile> found;
    platform::DiskRecord disk;
    if (!platform::FindDisk(diskNumber, &disk)) return found;
    for (const Candidate& c : CandidatesOf(diskNumber)) {
        if (!Present(c.path)) continue;
        BlockingFile file;
        file.diskNumber = diskNumber;
        file.path = c.path;
        // The largest possible limit lets a record of any size through this test, so that its own
        // reader can judge it and name the size as the reason.
        switch (dw::CheckRecordFile(c.path, UINT64_MAX)) {
        // The file can vanish between the look above and this check; it then blocks nothing.
        case dw::RecordCheck::Missing:
            continue;
        case dw::RecordCheck::Link:
            file.reason = Tr("it is a link");
            break;
        case dw::RecordCheck::NotRegularFile:
            file.reason = Tr("it is not a regular file (a folder, a pipe or a device)");
            break;
        case dw::RecordCheck::Unreadable:
            file.reason = Tr("it cannot be read");
            break;
        default:
            // A record the start takes up will be dealt with there and does not count as blocking.
            // Otherwise TakenUp has left its reason in the entry.
            if (TakenUp(c, disk, &file.reason)) continue;
            break;
        }
        found.push_back(std::move(file));
    }
    // A group change's record beside another disk that names this one.
    for (const ldm::GroupChangeCheck& check : groupChanges)
        if (check.besideDisk != diskNumber &&
            std::find(check.disks.begin(), check.disks.end(), diskNumber) != check.disks.end())
            found.push_back({diskNumber, check.path, GroupChangeReason(check)});
    // A kept staging folder: the disk's merges and conversions stage nothing while it is there.
    for (const std::string& folder : StagingFoldersOf(diskNumber))
        if (copyfiles::StagingStateOf(folder) == copyfiles::StagingState::Kept)
            found.push_back({diskNumber, folder,
                             Tr("it holds the files of a change that could not be finished, which may be their "
                                "only copy")});
    return found;
}

// A row of the table refused as an earlier row's file is no disk: the files beside that file are
// the earlier row's.
bool IsRefusedRow(const platform::DiskRecord& disk) { return platform::SameFileAsEarlierDisk(disk) >= 0; }

}  // namespace

std::vector<BlockingFile> BlockingFilesOf(int diskNumber) {
    return BlockingFilesOf(diskNumber, ldm::FindGroupChanges());
}

// The group changes are read once for the whole table and not again for each disk. One group
// record can appear several times in the result, once for each disk it blocks.
std::vector<BlockingFile> FindBlockingFiles() {
    std::vector<BlockingFile> found;
    const std::vector<ldm::GroupChangeCheck> groupChanges = ldm::FindGroupChanges();
    for (const platform::DiskRecord& disk : platform::ListDisks()) {
        if (IsRefusedRow(disk)) continue;
        for (BlockingFile& file : BlockingFilesOf(disk.number, groupChanges)) found.push_back(std::move(file));
    }
    return found;
}

// Two files give "A blocks the disk: it is a link; B blocks the disk: it is damaged", followed by
// the closing sentence once. An empty text means that nothing blocks, and BlockedDiskRefusal
// relies on that.
QString BlockingDetailOf(int diskNumber) {
    QStringList lines;
    for (const BlockingFile& file : BlockingFilesOf(diskNumber))
        lines << Tr("%1 blocks the disk: %2").arg(QString::fromStdString(file.path), file.reason);
    if (lines.isEmpty()) return QString();
    return lines.join(QStringLiteral("; ")) + Tr(". The next start offers to move it aside.");
}

// Covers only a conversion record that can still be put back. A damaged one, or one of another
// disk, is reported by BlockingDetailOf instead, so the same record does not show up in both
// texts.
QString WaitingRecordRefusal(int diskNumber) {
    if (ConversionRecordStateOf(diskNumber) != ConversionRecordState::kWaiting) return QString();
    return Tr("Nothing can be written to disk %1 while the record of its interrupted conversion between MBR and GPT "
              "lies beside it: %2. The record holds what the disk held before that conversion; the next start asks "
              "whether to put it back or to keep the disk as it is.")
        .arg(diskNumber)
        .arg(QString::fromStdString(ConversionRecordPathOf(diskNumber)));
}

// Joins both refusals with a space, the waiting conversion first, and is empty when neither
// applies. Callers can thus take an empty text as leave to go on.
QString BlockedDiskRefusal(int diskNumber) {
    const QString waiting = WaitingRecordRefusal(diskNumber);
    const QString detail = BlockingDetailOf(diskNumber);
    if (detail.isEmpty()) return waiting;
    const QString blocked =
        Tr("Disk %1 cannot be moved, resized, formatted or cloned while this file lies beside it: %2")
            .arg(diskNumber)
            .arg(detail);
    return waiting.isEmpty() ? blocked : waiting + QLatin1Char(' ') + blocked;
}

void ClearLeftovers() {
    for (const platform::DiskRecord& disk : platform::ListDisks()) {
        if (IsRefusedRow(disk)) continue;
        const std::vector<Candidate> records = CandidatesOf(disk.number);
        // The disk's lock only when there is something to clear: a start never waits for nothing.
        bool temporaries = false, staging = false;
        // These looks are made without the lock and serve only to decide whether to take it.
        // ClearStaging reads the records and folder states again once the lock is held.
        for (const Candidate& c : records) temporaries = temporaries || HasTemporaries(c.path);
        for (const std::string& folder : StagingFoldersOf(disk.number)) staging = staging || Present(folder);
        if (!temporaries && !staging) continue;
        platform::DiskLock lock(disk.number);
        // If the lock is not obtained, the disk's leftovers stay for a later start, since whoever
        // holds it may still be using them.
        if (!lock.Held()) continue;
        if (temporaries) {
            // Only the temporaries of each record go. The records themselves stay, and
            // ClearStaging below looks for them to tell whether a change is still waiting.
            for (const Candidate& c : records) platform::RemoveStaleTemporaries(c.path);
            CLogWriter::Log("Start: the temporaries of disk %d's records an interrupted run left were cleared",
                            disk.number);
        }
        if (staging) ClearStaging(disk, records);
    }
    // Runs once after the loop, also when no disk had anything to clear.
    platform::ClearSidecarTemporaries();
}

}  // namespace panelhost
