// The settings and table files the program left unread because they were no regular files
// or were too large, kept so that the user can be told which (CUIPublic::ShowRefusedFiles).
// A path is kept once until the list is taken. Thread-safe.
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
};

struct RefusedFile {
    std::string path;
    RefusalReason reason = RefusalReason::Unreadable;
    uint64_t limit = 0;  // the cap, for TooLarge
};

// Notes a refusal and logs it with its reason; the path is kept with "." and ".." steps
// taken out.
LOGSINK_EXPORT void NoteRefusedFile(const std::string& path, RefusalReason reason, uint64_t limit = 0);
// The refusals noted since the last call, in the order they were first noted.
LOGSINK_EXPORT std::vector<RefusedFile> TakeRefusedFiles();

}  // namespace dw
