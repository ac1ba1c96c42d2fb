#include "CRepairFileSystemPendingOperation.h"

#include <sys/stat.h>
#include <unistd.h>

#include "CUndoJournal.h"
#include "DiskWriter.h"
#include "FailureTexts.h"
#include "FatCheckFindings.h"
#include "FileSystemResize.h"
#include "ItemFacts.h"
#include "LogWriter.h"
#include "Resizers.h"
#include "ToolProcess.h"
#include "UndoJournalFormat.h"
#include "platform/DiskLock.h"
#include "platform/DiskTable.h"
#include "platform/WriteRecord.h"
#include "writer/check/SoundnessCheck.h"
#include "writer/device/CReadOnlyRange.h"
#include "writer/range/PartitionRange.h"

namespace panelhost {

namespace {
enum class Kind { None, Fat, Ntfs };

Kind KindOf(int fileSystem) {
    switch (fileSystem) {
    case devmodel::kFsFat12:
    case devmodel::kFsFat16:
    case devmodel::kFsFat32:
        return Kind::Fat;
    case devmodel::kFsNtfs:
        return Kind::Ntfs;
    default:
        return Kind::None;
    }
}

// The disk's image, open for writing; closed when it goes.
class ImageFile {
public:
    explicit ImageFile(const platform::DiskRecord& disk) : m_fd(platform::OpenDiskImage(disk, true)) {}
    ~ImageFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    int Fd() const { return m_fd; }

private:
    int m_fd;
};

bool Exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

// fsck.fat counts the bytes of a file's cluster chain in 32 bits, so its repair cuts a file whose
// last cluster ends at 4 GiB (legal in FAT32) to nothing. Empty when the FAT holds no such file;
// else why the repair must not run.
std::string FilesTheRepairWouldCut(int diskNumber, int64_t firstSector, int64_t sectors) {
    inplace::PartitionRange range;
    inplace::CReadOnlyRange device;
    QStringList paths;
    QString why;
    if (!inplace::MakePartitionRange(diskNumber, uint64_t(firstSector), uint64_t(sectors), &range) ||
        !device.Open(range))
        return "the file system could not be read";
    if (!copyfiles::FilesEndingAtFourGiB(device, &paths, &why))
        return "the file system could not be read (" + why.toStdString() + ")";
    if (paths.isEmpty()) return std::string();
    return "fsck.fat would cut " + paths.join(QStringLiteral(", ")).toStdString() +
           " to 0 bytes (it miscounts files that end at 4 GiB); nothing was written";
}

// The repairer on the partition through the guard's window: true when it says it is done.
bool RunRepairer(Kind kind, const moveresize::ResizeJob& job) {
    moveresize::ToolEnvironment environment = moveresize::GuardEnvironment(job);
    environment.emplace_back(DW_GUARD_ENV_WINDOW, "1");
    const std::string path = job.image.rfind('-', 0) == 0 ? "./" + job.image : job.image;
    moveresize::ToolResult result;
    if (kind == Kind::Fat) {
        // -a repairs without asking, -w writes at once; 0 clean, 1 repaired.
        result = moveresize::RunToolProcess("fsck.fat", {"-a", "-w", path}, environment);
        if (result.started && result.exitCode == 1) return true;
    } else {
        result = moveresize::RunToolProcess("ntfsfix", {path}, environment);
    }
    if (!result.Succeeded())
        CLogWriter::Log("Check: the repairer failed (%d): %s", result.exitCode, result.output.c_str());
    return result.Succeeded();
}
}  // namespace

CRepairFileSystemPendingOperation::CRepairFileSystemPendingOperation(IManager* source, IManager* target,
                                                                     IManagerItem* partition, IManagerItem* same)
    : CPanelPendingOperation(kOpCodeRepairFileSystem, source, target, partition, same) {
    // The apply's list names the partition after this, as it does for every operation.
    SetText("Check File System", "Repair the file system");
}

int CRepairFileSystemPendingOperation::Execute(MomProgressCallback, void*) {
    auto* entry = Facet<IPartitionEntry>(m_affectedItem);
    if (!entry) return kFailDiskRead;
    return Repair(DiskNumberOf(m_affectedItem), entry->GetStartSector(), entry->GetSectorCount(),
                  FileSystemOf(m_affectedItem));
}

int CRepairFileSystemPendingOperation::Repair(int diskNumber, int64_t firstSector, int64_t sectors, int fileSystem) {
    const Kind kind = KindOf(fileSystem);
    if (kind == Kind::None) return kFailNotSupported;
    platform::DiskLock lock(diskNumber);
    platform::DiskRecord disk;
    if (!lock.Held() || !platform::FindDisk(diskNumber, &disk)) return kFailDiskRead;
    ImageFile image(disk);
    const int64_t size = image.Fd() >= 0 ? platform::DiskImageSize(image.Fd()) : -1;
    moveresize::ResizeJob job;
    job.image = disk.imagePath;
    job.imageFd = image.Fd();
    job.sectorSize = disk.sectorSize;
    job.offset = uint64_t(firstSector) * disk.sectorSize;
    job.length = job.newLength = uint64_t(sectors) * disk.sectorSize;
    if (size < 0 || firstSector < 0 || sectors <= 0 || job.offset + job.length > uint64_t(size)) return kFailDiskRead;
    const std::string journalPath = moveresize::ResizeJournalPath(diskNumber);
    if (Exists(journalPath) || Exists(platform::WriteRecordPathOf(diskNumber))) return kFailRecordPending;
    if (::access((moveresize::HelperFolder() + "/libdwresizeguard.so").c_str(), R_OK) != 0) return kFailNotSupported;
    if (kind == Kind::Fat) {
        const std::string refusal = FilesTheRepairWouldCut(diskNumber, firstSector, sectors);
        if (!refusal.empty()) {
            CLogWriter::Log("Check: the repair of the file system at sector %lld of disk %d is refused: %s",
                            static_cast<long long>(firstSector), diskNumber, refusal.c_str());
            NoteFailureDetail(refusal);
            return kFailNotSupported;
        }
    }

    // The repairer writes only the blocks it changes, each saved in the undo journal first: a
    // repair that fails or leaves the file system unsound goes back, and one that was killed
    // goes back at the next start (as an interrupted resize does).
    moveresize::CUndoJournal journal;
    if (!journal.Create(journalPath, image.Fd(), job.offset, job.length)) return kFailRecord;
    job.journal = &journal;
    const bool repaired = RunRepairer(kind, job) && ::fdatasync(image.Fd()) == 0;
    const inplace::SoundnessReport after =
        repaired ? inplace::CheckSoundness(disk.imagePath, job.offset, job.length, fileSystem)
                 : inplace::SoundnessReport();
    struct stat st {};
    const long long journalBytes = ::stat(journalPath.c_str(), &st) == 0 ? st.st_size : -1;
    // The journal's removal is what keeps the repair: while it is there, the next start puts the
    // old bytes back. A repair whose journal cannot go goes back now, while nothing else has
    // changed, and fails (as a resize does).
    bool journalStays = false;
    if (repaired && after.state == inplace::SoundnessReport::Sound) {
        if (moveresize::CUndoJournal::Remove(journalPath)) {
            CLogWriter::Log(
                "Check: the file system at sector %lld of disk %d was repaired in place (journal %lld bytes)",
                static_cast<long long>(firstSector), diskNumber, journalBytes);
            return 0;
        }
        CLogWriter::Log("Check: the undo journal %s cannot be removed; the repair goes back", journalPath.c_str());
        journalStays = true;
    }
    int records = 0;
    if (!moveresize::CUndoJournal::PutBack(journalPath, image.Fd(), &records)) {
        CLogWriter::Log("Check: the repair could not be put back; %s stays for the next start", journalPath.c_str());
        NoteFailureDetail("the repair could not be put back now; the next start puts the file system back as it was");
        return kFailDiskWrite;
    }
    // A journal left now holds the bytes the disk holds again: the next start's putting back
    // changes nothing.
    if (!moveresize::CUndoJournal::Remove(journalPath))
        CLogWriter::Log("Check: the undo journal %s stays for the next start", journalPath.c_str());
    if (journalStays) {
        NoteFailureDetail("the undo journal " + journalPath +
                          " could not be removed, so the repair was put back and the file system is as it was");
        return kFailDiskWrite;
    }
    CLogWriter::Log(
        "Check: the file system at sector %lld of disk %d could not be repaired (%s); %d stretch(es) "
        "put back",
        static_cast<long long>(firstSector), diskNumber,
        repaired ? after.finding.toUtf8().constData() : "the repairer failed", records);
    return kFailNotSupported;
}

}  // namespace panelhost
