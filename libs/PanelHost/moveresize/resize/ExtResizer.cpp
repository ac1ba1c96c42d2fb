// EXT2/EXT3/EXT4: resize2fs on the image at the partition's offset ("image?offset=N"), with
// the resize guard preloaded (resize2fs would otherwise cut the image file to the size of the
// file system it made). Its minimum is resize2fs -P's estimate.
#include <QCoreApplication>

#include <regex>

#include "FileBytes.h"
#include "LogWriter.h"
#include "MoveResizeCodes.h"
#include "Resizers.h"

namespace panelhost::moveresize {

namespace {
QString Text(const char* text) { return QCoreApplication::translate("FileSystemResize", text); }

std::string At(const ResizeJob& job) { return job.image + "?offset=" + std::to_string(job.offset); }

// The block size from the superblock; 0 when there is no ext superblock at the offset.
uint32_t BlockSize(const ResizeJob& job) {
    uint8_t super[1024];
    if (!ReadAt(job.imageFd, super, sizeof super, job.offset + 1024)) return 0;
    if (super[56] != 0x53 || super[57] != 0xEF) return 0;
    const uint32_t log = Get32(super + 24);
    return log <= 6 ? 1024u << log : 0;
}

}  // namespace

ResizeLimits ExtLimits(const ResizeJob& job) {
    ResizeLimits limits;
    const uint32_t block = BlockSize(job);
    if (!block) {
        limits.reason = Text("No EXT file system was found in the partition.");
        return limits;
    }
    const ToolResult result = RunToolProcess("resize2fs", {"-P", At(job)});
    std::smatch match;
    static const std::regex minimum("minimum size of the filesystem: ([0-9]+)");
    if (!result.Succeeded() || !std::regex_search(result.output, match, minimum)) {
        CLogWriter::Log("Resize: resize2fs -P failed: %s", result.output.c_str());
        limits.reason = Text("The file system's tool cannot tell how far it can shrink (resize2fs failed).");
        return limits;
    }
    limits.resizable = true;
    limits.minimumBytes = std::stoull(match[1].str()) * block;
    return limits;
}

int ExtResize(const ResizeJob& job) {
    const uint32_t block = BlockSize(job);
    if (!block) return kFailNotResizable;
    ToolResult result =
        RunToolProcess("resize2fs", {At(job), std::to_string(job.newLength / block)}, GuardEnvironment(job));
    if (result.Succeeded()) return 0;
    if (result.output.find("e2fsck -f") == std::string::npos) {
        CLogWriter::Log("Resize: resize2fs failed (%d): %s", result.exitCode, result.output.c_str());
        return kFailResizeTool;
    }
    // resize2fs wants a checked file system: a preening check first (its repairs are journaled
    // like the resize and go back with it), then the resize again. A check that leaves errors
    // (exit status 4 and up) ends it.
    const ToolResult check = RunToolProcess("e2fsck", {"-f", "-p", At(job)}, GuardEnvironment(job));
    if (!check.started || check.exitCode < 0 || check.exitCode >= 4) {
        CLogWriter::Log("Resize: e2fsck -f -p failed (%d): %s", check.exitCode, check.output.c_str());
        return kFailResizeTool;
    }
    return RunGuardedResize(job, "resize2fs", {At(job), std::to_string(job.newLength / block)});
}

}  // namespace panelhost::moveresize
