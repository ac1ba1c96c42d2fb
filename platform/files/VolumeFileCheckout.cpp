// Files of a volume copied out for libraries that only take a path of this machine, and written
// back (ResolveWindowsPath, WriteBackVolumeFile in WinFile.h).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "LogWriter.h"
#include "VolumeFileAccess.h"
#include "VolumePath.h"
#include "platform/WinDisk.h"
#include "platform/WinFile.h"

namespace platform {

namespace {

// 512 MiB, 536870912 bytes. The limit holds both for the read out of the volume and for the copy
// read back, since each is held in memory whole.
constexpr uint64_t kMaxCopyBytes = 512ull << 20;

struct Copy {
    VolumeRecord volume;
    volfs::FsPath names;
};

// Shared by all threads: NewCopyFolder and each use of byPath run with lock held.
struct Copies {
    std::mutex lock;
    std::string folder;  // private to this process, removed at exit
    unsigned next = 0;
    std::map<std::string, Copy> byPath;
};

Copies& State() {
    static Copies* copies = new Copies;  // outlives every static user
    return *copies;
}

void RemoveFolder() {
    Copies& s = State();
    std::error_code ignored;
    if (!s.folder.empty()) std::filesystem::remove_all(s.folder, ignored);
}

const char kFolderPrefix[] = "dw-volume-files-";

// Copies' folders a killed process of this user left (named after its process number) go.
void RemoveFoldersOfEndedProcesses(const std::string& tmp) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(tmp, error)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, sizeof kFolderPrefix - 1, kFolderPrefix) != 0) continue;
        // strtol stops at the dash after the number: "dw-volume-files-4711-Ab3dE9" gives 4711. A
        // name without digits gives 0, refused below, because kill would take 0 for its own
        // process group.
        const long pid = std::strtol(name.c_str() + sizeof kFolderPrefix - 1, nullptr, 10);
        struct stat st {};
        // lstat does not follow links, so a link to a folder does not count as a folder and is
        // left alone, as are folders of other users.
        if (pid <= 0 || ::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
            continue;
        // Signal 0 only asks whether the process exists. ESRCH alone proves that it has ended;
        // EPERM, for instance, means it runs under another user.
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

// A fresh folder for one copy; empty when none can be made.
std::string NewCopyFolder() {
    Copies& s = State();
    // Runs until it has succeeded once. If mkdtemp fails, folder stays empty and the next call
    // tries again.
    if (s.folder.empty()) {
        const char* tmpdir = std::getenv("TMPDIR");
        const std::string tmp = tmpdir && *tmpdir == '/' ? tmpdir : "/tmp";
        RemoveFoldersOfEndedProcesses(tmp);
        std::string pattern = tmp + "/" + kFolderPrefix + std::to_string(::getpid()) + "-XXXXXX";
        if (!mkdtemp(pattern.data())) return {};
        s.folder = pattern;
        std::atexit(RemoveFolder);
    }
    // A numbered folder for each copy lets the file keep its name while two copies called a.txt
    // stay apart.
    std::string folder = s.folder + "/" + std::to_string(s.next++);
    return mkdir(folder.c_str(), 0700) == 0 ? folder : std::string();
}

bool WriteHostFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wbx");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed after a short write too; it also reports data
    // that could not be flushed.
    return std::fclose(f) == 0 && ok;
}

bool ReadHostFile(const std::string& path, std::vector<uint8_t>* bytes) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > kMaxCopyBytes) return false;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bytes->resize(size_t(st.st_size));
    const bool ok = std::fread(bytes->data(), 1, bytes->size(), f) == bytes->size();
    std::fclose(f);
    return ok;
}

}  // namespace

// A plain path is returned as it is. A file on a volume is copied out, and a missing one just gets
// a path under which it can be created. Each success on a volume makes a new copy, even of a file
// already checked out. Failures go to the last error.
bool ResolveWindowsPath(const std::string& windowsPath, std::string* linuxPath) {
    ResolvedPath r;
    DWORD e = ResolvePath(windowsPath, &r);
    if (e != ERROR_SUCCESS) {
        SetLastError(e);
        return false;
    }
    if (!r.onVolume) {
        if (linuxPath) *linuxPath = r.linuxPath;
        return true;
    }
    if (r.IsRoot()) {
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    std::vector<uint8_t> bytes;
    volfs::FsEntry entry;
    e = ReadVolumeFiles(r.volume, [&](volfs::IVolumeFiles& files) {
        volfs::FsStatus status = files.Stat(r.names, &entry);
        if (status != volfs::FsStatus::Ok) return status;
        if (entry.folder) return volfs::FsStatus::NotFolder;
        return files.Read(r.names, kMaxCopyBytes, &bytes);
    });
    const bool missing = e == ERROR_FILE_NOT_FOUND;
    if (e != ERROR_SUCCESS && !missing) {
        SetLastError(e);
        return false;
    }
    Copies& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    const std::string folder = NewCopyFolder();
    if (folder.empty()) {
        SetLastError(ERROR_CANTWRITE);
        return false;
    }
    const std::string path = folder + "/" + (missing ? r.names.back() : entry.name);
    if (!missing && !WriteHostFile(path, bytes)) {
        SetLastError(ERROR_CANTWRITE);
        return false;
    }
    // Recorded only once the copy is written. A write-back does not remove the entry, so one copy
    // can be written back repeatedly.
    s.byPath[path] = Copy{r.volume, r.names};
    if (linuxPath) *linuxPath = path;
    return true;
}

DWORD WriteBackVolumeFile(const std::string& linuxPath) {
    Copy copy;
    {
        Copies& s = State();
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = s.byPath.find(linuxPath);
        // A path that was not checked out has no volume behind it, so there is nothing to write
        // back.
        if (it == s.byPath.end()) return ERROR_SUCCESS;
        // Copied out under the lock, which is then released before the slow disk work.
        copy = it->second;
    }
    std::vector<uint8_t> bytes;
    if (!ReadHostFile(linuxPath, &bytes)) return ERROR_READ_FAULT;
    const DWORD e = ChangeVolumeFiles(
        copy.volume, "Write a file", [&](volfs::IVolumeFiles& files) { return files.Write(copy.names, bytes, false); });
    if (e != ERROR_SUCCESS)
        CLogWriter::Log("The copy %s could not be written back into volume %s (error %u)", linuxPath.c_str(),
                        copy.volume.name.c_str(), e);
    return e;
}

}  // namespace platform
