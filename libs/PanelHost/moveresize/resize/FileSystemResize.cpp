/*
 * Changes the size of a file system inside a disk image, or at the start of a private file, by
 * handing one ResizeJob to the resizer of its family. On a disk the run goes through lock, image,
 * undo journal, tool, flush and soundness check, in that order. It then ends in one of two ways:
 * the journal is removed, which keeps the new state, or its old bytes are written back. The
 * resizers call back here for the guard's environment, which tells the tool process where the
 * journal lies. A journal found beside a disk therefore means an unfinished resize, and a new one
 * is refused until it has been put back.
 */
#include "FileSystemResize.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BlockingFiles.h"
#include "DeviceItems.h"
#include "FailureTexts.h"
#include "LogWriter.h"
#include "MoveResizeCodes.h"
#include "Resizers.h"
#include "SoundnessGate.h"
#include "UndoJournalFormat.h"
#include "platform/DiskLock.h"
#include "platform/DiskTable.h"
#include "platform/WriteRecord.h"
#include "writer/check/SoundnessCheck.h"

namespace panelhost::moveresize {

namespace {
// New sizes are cut down to a multiple of this: 1,000,000 bytes become 244 * 4096 = 999,424, and
// anything below 4096 becomes 0, which is refused.
constexpr uint64_t kBlock = 4096;

using Family = inplace::CheckerFamily;

// The family whose resizer takes the file-system code; exFAT has none and counts as unknown.
Family FamilyOf(int fileSystem) {
    // Folding exFAT into None lets the None tests and default branches below refuse it without a
    // case of their own.
    const Family family = inplace::FamilyOfFileSystem(fileSystem);
    return family == Family::ExFat ? Family::None : family;
}

// The family's resizer on the job.
int ResizeBy(Family family, const ResizeJob& job) {
    switch (family) {
    case Family::Ext:
        return ExtResize(job);
    case Family::Fat:
        return FatResize(job);
    case Family::Ntfs:
        return NtfsResize(job);
    default:
        return kFailNotResizable;
    }
}

QString Text(const char* text) { return QCoreApplication::translate("FileSystemResize", text); }

std::string g_extraPreload;  // tests only

// A regular image file gets its journal next to it. Anything else, a block device for one, gets a
// name made from the disk number in the disks folder, such as disk3.resize-undo. The resize and
// the later put-back both come here, so they must arrive at the same path for the same disk.
std::string JournalPathOf(const platform::DiskRecord& disk) {
    struct stat st {};
    if (::stat(disk.imagePath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return disk.imagePath + ".resize-undo";
    return platform::DisksFolder() + "/disk" + std::to_string(disk.number) + ".resize-undo";
}

// The disk's image open for the job, checked to hold the whole room; closed when it goes.
class OpenImage {
public:
    // Stops at the first step that fails and leaves Ok() false; the descriptor may be open even
    // then, and the destructor closes it.
    OpenImage(const FileSystemPlace& place, uint64_t room, bool write) {
        if (!platform::FindDisk(place.diskNumber, &m_disk)) return;
        m_fd = platform::OpenDiskImage(m_disk, write);
        if (m_fd < 0) return;
        const int64_t size = platform::DiskImageSize(m_fd);
        // A file system at 1 MiB that needs 100 MiB of room takes an image of at least 101 MiB. A
        // resize passes the larger of its two sizes, so growth past the image's end is refused
        // before a tool runs.
        m_ok = size > 0 && place.offset + room <= uint64_t(size) && place.offset % m_disk.sectorSize == 0;
    }
    ~OpenImage() {
        if (m_fd >= 0) ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    OpenImage(const OpenImage&) = delete;
    OpenImage& operator=(const OpenImage&) = delete;
    bool Ok() const { return m_ok; }
    int Fd() const { return m_fd; }
    const platform::DiskRecord& Disk() const { return m_disk; }

private:
    platform::DiskRecord m_disk;
    int m_fd = -1;
    bool m_ok = false;
};
}  // namespace

static std::string GuardLibrary() { return HelperFolder() + "/libdwresizeguard.so"; }

ToolEnvironment GuardEnvironment(const ResizeJob& job, const ToolEnvironment& extra) {
    // The range covers the larger size. Growing from 104857600 to 209715200 bytes at offset
    // 1048576 gives the range "1048576:209715200" and the fresh part "105906176:104857600". A job
    // that only asks for limits has no journal and passes an empty path.
    const uint64_t room = std::max(job.length, job.newLength);
    ToolEnvironment environment = {
        {"LD_PRELOAD", GuardLibrary() + (g_extraPreload.empty() ? "" : ":" + g_extraPreload)},
        {DW_GUARD_ENV_TARGET, job.image},
        {DW_GUARD_ENV_RANGE, std::to_string(job.offset) + ":" + std::to_string(room)},
        {DW_GUARD_ENV_JOURNAL, job.journal ? job.journal->Path() : std::string()},
    };
    // Only a growing job has bytes past the old end to name here.
    if (job.newLength > job.length)
        environment.emplace_back(DW_GUARD_ENV_FRESH, std::to_string(job.offset + job.length) + ":" +
                                                         std::to_string(job.newLength - job.length));
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
}

int RunGuardedResize(const ResizeJob& job, const std::string& program, const std::vector<std::string>& arguments,
                     const ToolEnvironment& extra) {
    const ToolResult result = RunToolProcess(program, arguments, GuardEnvironment(job, extra));
    if (result.Succeeded()) return 0;
    // For a bare name rfind gives npos, and npos + 1 wraps to 0, so "ntfsresize" stays whole while
    // a path loses its folders.
    const std::string name = program.substr(program.rfind('/') + 1);
    CLogWriter::Log("Resize: %s failed (%d): %s", name.c_str(), result.exitCode, result.output.c_str());
    return kFailResizeTool;
}

// FAT12 belongs to the FAT family and has to be excluded by its own code. A sector size of 0
// passes here like 512, but FatLimits and FatResize insist on exactly 512.
bool CanResizeFileSystem(int fileSystem, unsigned sectorSize) {
    switch (FamilyOf(fileSystem)) {
    case Family::Ext:
    case Family::Ntfs:
        return true;
    case Family::Fat:
        // libparted's resizer: 512-byte sectors, FAT16 and FAT32.
        return fileSystem != devmodel::kFsFat12 && (sectorSize == 512 || sectorSize == 0);
    default:
        return false;
    }
}

QString WhyNotResizable(int fileSystem, unsigned sectorSize) {
    if (CanResizeFileSystem(fileSystem, sectorSize)) return QString();
    // Tested before the family, or FAT12 would get the text about sector sizes.
    if (fileSystem == devmodel::kFsFat12)
        return Text("FAT12 file systems cannot be resized: the FAT resizer takes FAT16 and FAT32 only.");
    if (FamilyOf(fileSystem) == Family::Fat)
        return Text("FAT file systems on disks with sectors of other than 512 bytes cannot be resized.");
    return Text("This file system cannot be resized.");
}

ResizeLimits QueryResizeLimits(const FileSystemPlace& place) {
    ResizeLimits limits;
    OpenImage image(place, place.length, false);
    if (!image.Ok()) {
        limits.reason = Text("The disk cannot be read.");
        return limits;
    }
    if (!CanResizeFileSystem(place.fileSystem, image.Disk().sectorSize)) {
        limits.reason = WhyNotResizable(place.fileSystem, image.Disk().sectorSize);
        return limits;
    }
    ResizeJob job;
    job.image = image.Disk().imagePath;
    job.imageFd = image.Fd();
    job.offset = place.offset;
    // With equal lengths the job neither grows nor shrinks, so the guard's range is just the
    // partition and no fresh part is named.
    job.length = job.newLength = place.length;
    job.sectorSize = image.Disk().sectorSize;
    switch (FamilyOf(place.fileSystem)) {
    case Family::Ext:
        return ExtLimits(job);
    case Family::Fat:
        return FatLimits(job);
    case Family::Ntfs:
        return NtfsLimits(job);
    default:
        return limits;
    }
}

int ResizeFileSystem(const FileSystemPlace& place, uint64_t newBytes, const ResizeProgress& progress) {
    // Rounded first, so that the comparison, the journal's range and the tool all work with the
    // same size. A length of 1,049,088 bytes asked for unchanged becomes 1,048,576 and still runs
    // as a shrink.
    newBytes = newBytes / kBlock * kBlock;
    if (FamilyOf(place.fileSystem) == Family::None || newBytes == 0) return kFailNotResizable;
    if (progress) progress(0);
    if (newBytes == place.length) {
        if (progress) progress(100);
        return 0;
    }
    // Declared before the image, so it is destroyed after the image's descriptor is closed.
    platform::DiskLock lock(place.diskNumber);
    OpenImage image(place, std::max(place.length, newBytes), true);
    if (!lock.Held() || !image.Ok()) return kFailMoveData;
    // The sector size is known only once the disk is found, so the full test comes after the
    // family test above.
    if (!CanResizeFileSystem(place.fileSystem, image.Disk().sectorSize)) return kFailNotResizable;
    const std::string journalPath = JournalPathOf(image.Disk());
    struct stat st {};
    // Done with the lock held. lstat looks at the name itself, so even a link that leads nowhere
    // counts as leftover work.
    if (::lstat(journalPath.c_str(), &st) == 0 ||
        ::lstat(platform::WriteRecordPathOf(place.diskNumber).c_str(), &st) == 0) {
        CLogWriter::Log("Resize: disk %d has an interrupted resize to put back first", place.diskNumber);
        NoteFailureDetail(BlockingDetailOf(place.diskNumber).toStdString());
        return kFailUnfinishedWork;
    }

    // A library the loader cannot preload is skipped with a warning, and the tool would run
    // unguarded (resize2fs would cut the image to its file system's size).
    if (::access(GuardLibrary().c_str(), R_OK) != 0) {
        CLogWriter::Log("Resize: the resize guard %s is missing; nothing is resized", GuardLibrary().c_str());
        return kFailResizeTool;
    }
    // The journal has to exist before the tool starts, because the guard gets its path through the
    // environment. The job only borrows it.
    CUndoJournal journal;
    if (!journal.Create(journalPath, image.Fd(), place.offset, std::max(place.length, newBytes)))
        return kFailResizeJournal;
    ResizeJob job;
    job.image = image.Disk().imagePath;
    job.imageFd = image.Fd();
    job.offset = place.offset;
    job.length = place.length;
    job.newLength = newBytes;
    job.sectorSize = image.Disk().sectorSize;
    job.journal = &journal;
    CLogWriter::Log("Resize: file system %d on disk %d at %llu from %llu to %llu bytes", place.fileSystem,
                    place.diskNumber, static_cast<unsigned long long>(place.offset),
                    static_cast<unsigned long long>(place.length), static_cast<unsigned long long>(newBytes));

    int result = ResizeBy(FamilyOf(place.fileSystem), job);
    // The new bytes must be on the disk before the journal goes; otherwise a power loss could
    // leave neither the old state nor the new one complete.
    if (result == 0 && ::fdatasync(image.Fd()) != 0) result = kFailMoveData;
    // The result is checked as the operations check before they write; one that is not sound
    // goes back with the rest of the resize.
    const FileSystemAt resized{place.diskNumber, place.offset, newBytes, place.fileSystem};
    // A run that already failed skips the check, since it goes back anyway. The place carries the
    // new size, which is what the file system should now fill.
    const QString finding = result == 0 ? UnsoundResult(resized) : QString();
    if (!finding.isEmpty()) result = PutBackUnsound(resized, finding);
    // The journal's removal is what keeps the resize: while it is there, the next start puts the
    // old bytes back. A resize whose journal stays goes back now, while nothing else has changed.
    if (result == 0) {
        if (CUndoJournal::Remove(journalPath)) {
            if (progress) progress(100);
            return 0;
        }
        CLogWriter::Log("Resize: the undo journal %s cannot be removed; the resize goes back", journalPath.c_str());
        result = kFailResizeJournal;
    }
    // Reached with the code of whichever step failed: tool, flush, check or journal removal. The
    // image is still open for writing.
    int records = 0;
    if (!CUndoJournal::PutBack(journalPath, image.Fd(), &records)) {
        CLogWriter::Log("Resize: the failed resize could not be put back; %s stays for the next start",
                        journalPath.c_str());
        // This code replaces the first failure's. The journal that stays makes the next
        // ResizeFileSystem on this disk answer kFailUnfinishedWork.
        return kFailRollBack;
    }
    CUndoJournal::Remove(journalPath);
    CLogWriter::Log("Resize: failed (0x%X); %d saved stretch(es) put back", static_cast<unsigned>(result), records);
    return result;
}

// Unlike the disk form, this takes no disk lock, makes no soundness check and puts nothing back.
int ResizeFileSystemInFile(const std::string& path, uint64_t length, int fileSystem, unsigned sectorSize,
                           uint64_t newBytes) {
    newBytes = newBytes / kBlock * kBlock;
    if (FamilyOf(fileSystem) == Family::None || newBytes == 0 || !CanResizeFileSystem(fileSystem, sectorSize))
        return kFailNotResizable;
    if (newBytes == length) return 0;
    if (::access(GuardLibrary().c_str(), R_OK) != 0) return kFailResizeTool;
    // O_NOFOLLOW refuses a link as the last part of the path, and O_CLOEXEC keeps this descriptor
    // out of the tool, which opens the image by name.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    if (fd < 0) return kFailMoveData;
    // The file must already hold the larger size: growing from 100 to 200 MiB needs a file
    // extended to 200 MiB beforehand.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) < std::max(length, newBytes)) {
        ::close(fd);
        return kFailMoveData;
    }
    // A journal left here by an earlier run is dropped, not put back.
    const std::string journalPath = path + ".resize-undo";
    ::unlink(journalPath.c_str());
    CUndoJournal journal;
    if (!journal.Create(journalPath, fd, 0, std::max(length, newBytes))) {
        ::close(fd);
        return kFailResizeJournal;
    }
    ResizeJob job;
    job.image = path;
    job.imageFd = fd;
    job.length = length;
    job.newLength = newBytes;
    job.sectorSize = sectorSize;
    job.journal = &journal;
    CLogWriter::Log("Resize: file system %d in %s from %llu to %llu bytes", fileSystem, path.c_str(),
                    static_cast<unsigned long long>(length), static_cast<unsigned long long>(newBytes));
    int result = ResizeBy(FamilyOf(fileSystem), job);
    if (result == 0 && ::fdatasync(fd) != 0) result = kFailMoveData;
    ::close(fd);
    CUndoJournal::Remove(journalPath);
    return result;
}

void SetResizeToolPreloadForTests(const std::string& library) { g_extraPreload = library; }

std::string ResizeJournalPath(int diskNumber) {
    platform::DiskRecord disk;
    return platform::FindDisk(diskNumber, &disk) ? JournalPathOf(disk) : std::string();
}

// A disk that is not in the table counts as having nothing to put back.
bool PutBackInterruptedResize(int diskNumber) {
    platform::DiskRecord disk;
    if (!platform::FindDisk(diskNumber, &disk)) return true;
    const std::string path = JournalPathOf(disk);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return true;
    platform::DiskLock lock(diskNumber);
    const int fd = platform::OpenDiskImage(disk, true);
    if (fd < 0) return false;
    int records = 0;
    const bool ok = CUndoJournal::PutBack(path, fd, &records);
    ::close(fd);
    // The journal stays after a failure, so the put-back can be tried again.
    if (!ok) return false;
    CUndoJournal::Remove(path);
    CLogWriter::Log("Resize: the interrupted resize on disk %d was put back (%d stretch(es))", diskNumber, records);
    return true;
}

}  // namespace panelhost::moveresize
