// NTFS: ntfsresize has no offset form, so it runs on a sparse private file of the partition's
// size that holds only what it reads (CNtfsVolumeMap); afterwards the blocks it changed are
// found by comparing the private file's data with the partition, their old bytes go to the
// undo journal, and only they are written back. The private file lies in a folder made beside
// the image (same file system, room for a sparse file) and goes with it.
#include <QCoreApplication>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <regex>
#include <vector>

#include "CNtfsVolumeMap.h"
#include "FileBytes.h"
#include "LogWriter.h"
#include "MoveResizeCodes.h"
#include "Resizers.h"
#include "platform/AtomicFile.h"

namespace panelhost::moveresize {

namespace {
constexpr uint64_t kBlock = 4096;
constexpr uint64_t kChunk = 4 << 20;

QString Text(const char* text) { return QCoreApplication::translate("FileSystemResize", text); }

// A private folder beside the image with a sparse copy of the parts of the volume a resize to
// newLength reads; removed with everything in it when the object goes.
class PrivateCopy {
public:
    PrivateCopy(const ResizeJob& job, uint64_t newLength) {
        std::string folder = platform::FolderOfPath(job.image) + "/.dw-resize-XXXXXX";
        if (!::mkdtemp(&folder[0])) {
            folder = std::filesystem::temp_directory_path().string() + "/dw-resize-XXXXXX";
            if (!::mkdtemp(&folder[0])) return;
        }
        m_folder = folder;
        m_file = folder + "/volume.img";
        m_fd = ::open(m_file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (m_fd < 0 || ::ftruncate(m_fd, static_cast<off_t>(std::max(job.length, newLength))) != 0) return;
        CNtfsVolumeMap map(job.imageFd, job.offset, job.length);
        std::vector<CNtfsVolumeMap::Range> ranges;
        if (map.Read()) {
            ranges = map.RangesForResize(newLength);
        } else {
            CLogWriter::Log("Resize: the NTFS metadata could not be walked; every stretch of data is copied");
            ranges = DataExtents(job.imageFd, job.offset, job.offset + job.length);
            for (auto& r : ranges) r.first -= job.offset;
        }
        std::vector<uint8_t> buffer;
        for (const auto& range : ranges) {
            const uint64_t end = std::min(range.first + range.second, job.length);
            for (uint64_t at = range.first; at < end;) {
                const uint64_t take = std::min(kChunk, end - at);
                buffer.resize(take);
                if (!ReadAt(job.imageFd, buffer.data(), take, job.offset + at) ||
                    !WriteAt(m_fd, buffer.data(), take, at))
                    return;
                at += take;
            }
        }
        m_ok = true;
    }
    ~PrivateCopy() {
        if (m_fd >= 0) ::close(m_fd);
        if (!m_folder.empty()) {
            std::error_code error;
            std::filesystem::remove_all(m_folder, error);
        }
    }
    PrivateCopy(const PrivateCopy&) = delete;
    PrivateCopy& operator=(const PrivateCopy&) = delete;

    bool Ok() const { return m_ok; }
    int Fd() const { return m_fd; }
    const std::string& File() const { return m_file; }

private:
    std::string m_folder;
    std::string m_file;
    int m_fd = -1;
    bool m_ok = false;
};

// The runs of whole blocks where the private copy's data differs from the image; false when
// either could not be read.
bool ChangedRuns(const ResizeJob& job, int copyFd, uint64_t room, std::vector<std::pair<uint64_t, uint64_t>>* out) {
    std::vector<std::pair<uint64_t, uint64_t>>& runs = *out;
    std::vector<uint8_t> mine, theirs;
    for (const auto& extent : DataExtents(copyFd, 0, room)) {
        const uint64_t end = extent.first + extent.second;
        for (uint64_t at = extent.first / kBlock * kBlock; at < end;) {
            const uint64_t take = std::min({kChunk, end - at, room - at});
            mine.resize(take);
            theirs.resize(take);
            if (!ReadAt(copyFd, mine.data(), take, at) || !ReadAt(job.imageFd, theirs.data(), take, job.offset + at))
                return false;
            for (uint64_t b = 0; b < take; b += kBlock) {
                const uint64_t n = std::min(kBlock, take - b);
                if (std::memcmp(mine.data() + b, theirs.data() + b, n) == 0) continue;
                if (!runs.empty() && runs.back().first + runs.back().second == at + b)
                    runs.back().second += n;
                else
                    runs.emplace_back(at + b, n);
            }
            at += take;
        }
    }
    return true;
}
}  // namespace

ResizeLimits NtfsLimits(const ResizeJob& job) {
    ResizeLimits limits;
    PrivateCopy copy(job, job.length);
    if (!copy.Ok()) {
        limits.reason = Text("The NTFS file system cannot be read for resizing.");
        return limits;
    }
    const ToolResult result = RunToolProcess("ntfsresize", {"--info", "--force", "--no-progress-bar", copy.File()});
    std::smatch match;
    static const std::regex minimum("resize at ([0-9]+) bytes");
    if (!std::regex_search(result.output, match, minimum)) {
        CLogWriter::Log("Resize: ntfsresize --info failed (%d): %s", result.exitCode, result.output.c_str());
        limits.reason = Text("The file system's tool cannot tell how far it can shrink (ntfsresize failed).");
        return limits;
    }
    limits.resizable = true;
    limits.minimumBytes = std::stoull(match[1].str());
    return limits;
}

int NtfsResize(const ResizeJob& job) {
    PrivateCopy copy(job, job.newLength);
    if (!copy.Ok()) return kFailResizeTool;
    const ToolResult result = RunToolProcess(
        "ntfsresize", {"--force", "--no-progress-bar", "--size", std::to_string(job.newLength), copy.File()});
    if (!result.Succeeded()) {
        CLogWriter::Log("Resize: ntfsresize failed (%d): %s", result.exitCode, result.output.c_str());
        return kFailResizeTool;
    }
    const uint64_t room = std::max(job.length, job.newLength);
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    if (!ChangedRuns(job, copy.Fd(), room, &runs)) return kFailMoveData;
    // Old bytes first (room past the old end held nothing of the volume), then the new ones.
    for (const auto& run : runs) {
        if (run.first >= job.length) continue;
        const uint64_t length = std::min(run.second, job.length - run.first);
        if (!job.journal->Save(job.imageFd, job.offset + run.first, length, false)) return kFailResizeJournal;
    }
    if (!runs.empty() && !job.journal->Flush()) return kFailResizeJournal;
    std::vector<uint8_t> buffer;
    for (const auto& run : runs) {
        for (uint64_t at = run.first; at < run.first + run.second;) {
            const uint64_t take = std::min(kChunk, run.first + run.second - at);
            buffer.resize(take);
            if (!ReadAt(copy.Fd(), buffer.data(), take, at) ||
                !WriteAt(job.imageFd, buffer.data(), take, job.offset + at))
                return kFailMoveData;
            at += take;
        }
    }
    return ::fdatasync(job.imageFd) == 0 ? 0 : kFailMoveData;
}

}  // namespace panelhost::moveresize
