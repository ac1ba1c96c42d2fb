// FAT16/32: libparted's file-system resizer through the dw-fat-resize helper, with the resize
// guard preloaded into it. libparted works on an image in 512-byte sectors, so disks with other
// sector sizes are not resizable here, and it has no FAT12 resizer (the helper says so). The limits keep the FAT type:
// a FAT32 volume stays at 257 MiB or more, a FAT16 one within the cluster count of its cluster size.
#include <QCoreApplication>
#include <QStringList>

#include <regex>

#include "DeviceItems.h"
#include "LogWriter.h"
#include "MoveResizeCodes.h"
#include "Resizers.h"

namespace panelhost::moveresize {

namespace {
QString Text(const char* text) { return QCoreApplication::translate("FileSystemResize", text); }

std::string Helper() { return HelperFolder() + "/dw-fat-resize"; }

// What the resizer found, in words: FAT12, which it does not take, or libparted's own messages
// (a damaged table among them), or that it could not be started.
QString HelperRefusal(const ToolResult& result) {
    if (!result.started) return Text("The FAT resizer (dw-fat-resize) could not be started.");
    if (result.exitCode == 5) return WhyNotResizable(devmodel::kFsFat12, 512);
    QStringList findings;
    static const std::regex said("libparted: ([^\n]+)");
    for (std::sregex_iterator it(result.output.begin(), result.output.end(), said), end; it != end; ++it) {
        const QString text = QString::fromStdString((*it)[1].str()).trimmed();
        if (!text.isEmpty() && !findings.contains(text)) findings << text;
    }
    if (findings.isEmpty())
        return Text("The FAT file system cannot be read for resizing (the FAT resizer ended with code %1).")
            .arg(result.exitCode);
    return Text(
               "The FAT file system cannot be resized: the FAT resizer reports \"%1\". Check File System can "
               "look for damage.")
        .arg(findings.join(QStringLiteral(" ")));
}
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
        limits.reason = HelperRefusal(result);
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
    return RunGuardedResize(job, Helper(),
                            {"resize", job.image, std::to_string(job.offset / 512), std::to_string(job.length / 512),
                             std::to_string(job.newLength / 512)});
}

}  // namespace panelhost::moveresize
