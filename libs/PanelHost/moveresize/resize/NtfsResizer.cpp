// NTFS: ntfsresize has no offset form, so it runs on the image through the resize guard's
// window onto the partition (DW_GUARD_WINDOW): it sees the partition's range as the whole file,
// and the guard keeps the old bytes of what it overwrites in the undo journal, as for the other
// tools. Its limits come from its own --info answer, read the same way (nothing is written).
#include <QCoreApplication>

#include <regex>

#include "LogWriter.h"
#include "MoveResizeCodes.h"
#include "Resizers.h"
#include "UndoJournalFormat.h"

namespace panelhost::moveresize {

namespace {
QString Text(const char* text) { return QCoreApplication::translate("FileSystemResize", text); }

// ntfsresize sees the partition through the guard's window onto the image.
const ToolEnvironment kWindow = {{DW_GUARD_ENV_WINDOW, "1"}};

// ntfsresize's arguments on the job's image.
std::vector<std::string> OnImage(const ResizeJob& job, std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--force", "--no-progress-bar", job.image});
    return arguments;
}
}  // namespace

ResizeLimits NtfsLimits(const ResizeJob& job) {
    ResizeLimits limits;
    const ToolResult result = RunToolProcess("ntfsresize", OnImage(job, {"--info"}), GuardEnvironment(job, kWindow));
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
    return RunGuardedResize(job, "ntfsresize", OnImage(job, {"--size", std::to_string(job.newLength)}), kWindow);
}

}  // namespace panelhost::moveresize
