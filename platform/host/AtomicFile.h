// Replacing a file so that a crash leaves either the old or the new content: the new
// content goes to a temporary file beside it, is flushed, and is renamed over the file.
#pragma once

#include "platform/HostTypes.h"

#include <functional>
#include <string>

namespace platform {

// Calls write(tempPath) to produce the new content (it answers ERROR_SUCCESS or an error),
// then flushes and renames it over path, keeping path's permission bits when it exists.
// On any failure the temporary file is removed, path is left as it was, and the error
// is returned.
DWORD ReplaceFileAtomically(const std::string& path, const std::function<DWORD(const std::string& tempPath)>& write);

// Windows error code for an errno value.
DWORD ErrorFromErrno(int error, DWORD fallback);

}  // namespace platform
