// The settings and table files the program left unread because they were no regular files
// or were too large, and the disk-table rows whose image is another row's file or whose disk
// number an earlier row has, kept so that the user can be told which (CUIPublic::ShowRefusedFiles).
// A path (with its disk) is kept once until the list is taken. Thread-safe; noting is constant
// time, so that a table of thousands of refused rows is told in time linear in its rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "LogWriter.h"

namespace dw {

enum class RefusalReason {
    NotRegularFile,  // a folder, a FIFO, a device (also behind a link)
    TooLarge,        // larger than the reader's cap
    Unreadable,      // there, but it could not be opened or read
    SameFileAsDisk,  // a disk-table row naming the image of an earlier row (disk, sameAsDisk)
    SameDiskNumber,  // a disk-table section for a disk number an earlier section has (disk)
};

struct RefusedFile {
    std::string path;
    RefusalReason reason = RefusalReason::Unreadable;
    uint64_t limit = 0;   // the cap, for TooLarge
    int disk = -1;        // SameFileAsDisk, SameDiskNumber: the refused row's disk number
    int sameAsDisk = -1;  // SameFileAsDisk: the disk whose file it names
};

// Notes a refusal and logs it with its reason; the path is kept with "." and ".." steps
// taken out.
LOGSINK_EXPORT void NoteRefusedFile(const std::string& path, RefusalReason reason, uint64_t limit = 0);
// Notes a disk-table row refused because its image is the file of disk sameAsDisk.
LOGSINK_EXPORT void NoteRefusedDisk(const std::string& imagePath, int disk, int sameAsDisk);
// Notes a section of the disk table refused because an earlier section is disk `disk`.
LOGSINK_EXPORT void NoteRepeatedDisk(const std::string& tablePath, int disk);
// The refusals noted since the last call, in the order they were first noted.
LOGSINK_EXPORT std::vector<RefusedFile> TakeRefusedFiles();

}  // namespace dw
