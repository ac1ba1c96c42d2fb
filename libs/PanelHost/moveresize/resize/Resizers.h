// The resizers behind ResizeFileSystem, one per file-system family; internal to the resize.
// Each works on the partition's byte range of an open disk image, writes only inside
// [offset, offset + max(length, newLength)), and keeps the old bytes of what it overwrites in the
// undo journal the job names (through the resize guard for tools, through the journal object for
// its own writes). They answer 0 or a failure code and leave putting back to the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CUndoJournal.h"
#include "FileSystemResize.h"
#include "ToolProcess.h"

namespace panelhost::moveresize {

struct ResizeJob {
    std::string image;  // the disk image (or allowed block device)
    int imageFd = -1;   // open for reading and writing
    uint64_t offset = 0;
    uint64_t length = 0;     // the file system's room now
    uint64_t newLength = 0;  // its room afterwards
    unsigned sectorSize = 512;
    CUndoJournal* journal = nullptr;
};

// The environment that preloads the resize guard for a tool working on the job's image, with
// `extra` set on top.
ToolEnvironment GuardEnvironment(const ResizeJob& job, const ToolEnvironment& extra = {});
// Runs a resizing tool on the job's image with the resize guard preloaded (`extra` set on top):
// 0 when it succeeded, else kFailResizeTool with what it printed logged.
int RunGuardedResize(const ResizeJob& job, const std::string& program, const std::vector<std::string>& arguments,
                     const ToolEnvironment& extra = {});

ResizeLimits ExtLimits(const ResizeJob& job);
int ExtResize(const ResizeJob& job);

ResizeLimits FatLimits(const ResizeJob& job);
int FatResize(const ResizeJob& job);

ResizeLimits NtfsLimits(const ResizeJob& job);
int NtfsResize(const ResizeJob& job);

}  // namespace panelhost::moveresize
