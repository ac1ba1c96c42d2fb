// Replacing a file so that a crash leaves either the old or the new content: the new content
// goes to a temporary file made with mkstemp beside it ("<file>.tmp-XXXXXX"), is flushed, and
// is renamed over the file. A crash can leave such a temporary behind; RemoveStaleTemporaries
// clears them, and is called only while the file's writers are excluded (its folder locked).
#pragma once

#include <functional>
#include <string>

#include "platform/WinTypes.h"

namespace platform {

// Calls write(tempPath) to produce the new content (it answers ERROR_SUCCESS or an error),
// then flushes and renames it over path, keeping path's permission bits when it exists.
// On any failure the temporary file is removed, path is left as it was, and the error
// is returned.
DW_PLATFORM_EXPORT DWORD ReplaceFileAtomically(const std::string& path,
                                               const std::function<DWORD(const std::string& tempPath)>& write);
// The same with the new content given: it is written through the temporary file's own
// descriptor, so nothing is opened by name after mkstemp made the file.
DW_PLATFORM_EXPORT DWORD ReplaceFileAtomically(const std::string& path, const std::string& content);

// Removes the temporary files a crashed replacement of path left beside it: "<name>.tmp-XXXXXX"
// and the older forms "<name>.tmpXXXXXX" and "<name>.tmp<digits>". Links by those names are
// removed, never followed.
DW_PLATFORM_EXPORT void RemoveStaleTemporaries(const std::string& path);

// The folder a path lies in ("." for a bare name).
DW_PLATFORM_EXPORT std::string FolderOfPath(const std::string& path);

// Windows error code for an errno value.
DW_PLATFORM_EXPORT DWORD ErrorFromErrno(int error, DWORD fallback);

}  // namespace platform
