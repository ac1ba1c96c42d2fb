/*
 * Judges one file of a volume and can put the verdict into words. CheckVolumeFile resolves the
 * Windows path to a local copy and records a state; HiveHasKey and DescribeFileCheck work from
 * that FileCheck, so a caller checks once and asks or reports later. The copy's path is set for a
 * usable file only, and the words in why for an unusable one only.
 */
#include "WindowsFileCheck.h"

#include <unistd.h>

#include <memory>

#include "platform/HiveFile.h"
#include "platform/WinFile.h"
#include "platform/WinHost.h"

namespace sysfiles {

FileCheck CheckVolumeFile(const std::string& path, bool hive) {
    FileCheck check;
    std::string local;
    if (!platform::ResolveWindowsPath(path, &local)) {
        // The error code has to be read before another call can replace it.
        switch (GetLastError()) {
        case ERROR_ACCESS_DENIED:
            check.state = FileState::kUnusable;
            check.why = "as a link or reparse point, which is never followed";
            break;
        case ERROR_FILE_TOO_LARGE:
            check.state = FileState::kUnusable;
            check.why = "larger than the 512 MiB a file read here may hold";
            break;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DIRECTORY:
            check.state = FileState::kMissing;
            break;
        default:
            check.state = FileState::kUnusable;
            check.why = "but it cannot be read";
        }
        return check;
    }
    // FileCheck starts out as kMissing, so this return needs no assignment.
    if (::access(local.c_str(), F_OK) != 0) return check;  // missing
    DWORD error = ERROR_SUCCESS;
    // The opened hive is a temporary that closes at once; only whether it opened counts here.
    if (hive && !platform::HiveFile::Open(local, false, &error)) {
        check.state = FileState::kDamaged;
        return check;
    }
    check.state = FileState::kUsable;
    check.copy = local;
    return check;
}

bool HiveHasKey(const FileCheck& hive, const std::string& keyPath) {
    if (hive.state != FileState::kUsable) return false;
    DWORD error = ERROR_SUCCESS;
    const std::unique_ptr<platform::HiveFile> file = platform::HiveFile::Open(hive.copy, false, &error);
    return file && file->KeyExists(keyPath) == ERROR_SUCCESS;
}

std::string DescribeFileCheck(const FileCheck& check, const std::string& shown) {
    switch (check.state) {
    case FileState::kUsable:
        return {};
    case FileState::kMissing:
        return "lacks " + shown;
    case FileState::kUnusable:
        return "holds " + shown + " " + check.why;
    case FileState::kDamaged:
        return "holds a damaged " + shown + " (no registry hive)";
    }
    return {};
}

}  // namespace sysfiles
