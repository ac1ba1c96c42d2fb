// FAT12/16/32: libparted's file-system resizer through the dw-fat-resize helper, with the resize
// guard preloaded into it. libparted works on an image in 512-byte sectors, so disks with other
// sector sizes are not resizable here. The limits keep the FAT type: a FAT32 volume stays at
// 257 MiB or more, a FAT16 one within the cluster count of its cluster size.
#include <QCoreApplication>

#include <regex>

#include "LogWriter.h"
#include "MoveResizeCodes.h"
#include "Resizers.h"

namespace panelhost::moveresize {

namespace {
QString Text(const char* text) { return QCoreApplication::translate("FileSystemResize", text); }

std::string Helper() { return HelperFolder() + "/dw-fat-resize"; }
}  // namespace

ResizeLimits FatLimits(const ResizeJob& job) {
    ResizeLimits limits;
    if (job.sectorSize != 512 || job.offset % 512 || job.length % 512) {
        limits.reason = Text("FAT file systems on disks with sectors of other than 512 bytes cannot be resized.");
        return limits;
    }
    const ToolResult result = RunToolProcess(
        Helper(), {"info", job.image, std::to_string(job.offset / 512), std::to_string(job.length / 512)});
    std::smatch match;
    static const std::regex minimum("minimum ([0-9]+)");
    if (!result.Succeeded() || !std::regex_search(result.output, match, minimum)) {
        CLogWriter::Log("Resize: dw-fat-resize info failed (%d): %s", result.exitCode, result.output.c_str());
        limits.reason = Text("The FAT file system cannot be read for resizing.");
        return limits;
    }
    limits.resizable = true;
    limits.minimumBytes = std::stoull(match[1].str());
    static const std::regex maximum("maximum ([0-9]+)");
    if (std::regex_search(result.output, match, maximum)) limits.maximumBytes = std::stoull(match[1].str());
    return limits;
}

int FatResize(const ResizeJob& job) {
    if (job.sectorSize != 512 || job.offset % 512 || job.length % 512) return kFailNotResizable;
    const ToolResult result = RunToolProcess(Helper(),
                                             {"resize", job.image, std::to_string(job.offset / 512),
                                              std::to_string(job.length / 512), std::to_string(job.newLength / 512)},
                                             GuardEnvironment(job));
    if (result.Succeeded()) return 0;
    CLogWriter::Log("Resize: dw-fat-resize failed (%d): %s", result.exitCode, result.output.c_str());
    return kFailResizeTool;
}

}  // namespace panelhost::moveresize
