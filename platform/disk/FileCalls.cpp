// File calls on volume folders and plain paths: open, attributes, folders, delete, copy,
// move and listings, each through the resolver so that nothing leaves the volume's folder.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "HandleTable.h"
#include "LogWriter.h"
#include "Utf16.h"
#include "VolumePath.h"
#include "platform/WinFile.h"

namespace platform {

namespace {

// Lets a failing BOOL call set its error and return in one statement. The argument is worked out
// before SetLastError runs, so ErrorFromErrno(errno) still sees the errno of the failed call.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Built from the mode bits and the name alone: a regular file ".x" with mode 0444 is read-only and
// hidden. Read-only follows the owner's write bit, not what this process may do.
DWORD AttributesOf(const struct stat& st, const std::string& name) {
    DWORD a = 0;
    if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
    if (S_ISLNK(st.st_mode)) a |= FILE_ATTRIBUTE_REPARSE_POINT;
    if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") a |= FILE_ATTRIBUTE_HIDDEN;
    // NORMAL is valid on Windows only when it stands alone, so the fallback applies only if no
    // other flag was set.
    if (a == 0) a = S_ISREG(st.st_mode) ? FILE_ATTRIBUTE_ARCHIVE : FILE_ATTRIBUTE_NORMAL;
    return a;
}

// Resolves a path for a change: the volume must be writable.
DWORD ResolveForChange(const std::string& path, ResolvedPath* r) {
    DWORD e = ResolvePath(path, r);
    // The read-only mark belongs to a volume, so plain paths skip this test; resolver errors pass
    // through unchanged.
    if (e == ERROR_SUCCESS && r->onVolume && r->volume.readOnly) e = ERROR_WRITE_PROTECT;
    return e;
}

// Opens a regular file (or a folder when asked) under a resolved path; never a device or FIFO.
int OpenResolved(const ResolvedPath& r, int flags, bool allowDirectory, DWORD* error) {
    // O_NONBLOCK keeps the open from hanging on a FIFO, and O_NOCTTY keeps a terminal from
    // becoming the controlling one. On a volume O_NOFOLLOW refuses a link as the last part, which
    // could lead out of the folder; on plain paths links are followed.
    int fd = openat(r.parentFd, r.leaf.c_str(),
                    flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (r.onVolume ? O_NOFOLLOW : 0), 0644);
    if (fd < 0) {
        *error = ErrorFromErrno(errno);
        return -1;
    }
    struct stat st {};
    // The open descriptor is checked rather than the name, so the answer holds for the very file
    // in use even if the name is replaced meanwhile.
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || (allowDirectory && S_ISDIR(st.st_mode)))) {
        close(fd);
        CLogWriter::Log("File \"%s\" refused: not a regular file", r.linuxPath.c_str());
        *error = ERROR_ACCESS_DENIED;
        return -1;
    }
    // Non-blocking mode served only the open; callers get ordinary blocking reads and writes.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool CopyBytes(int from, int to) {
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = read(from, buffer, sizeof(buffer));
        // A signal can interrupt the call before any data moved, which calls for a retry and is no
        // failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        ssize_t done = 0;
        while (done < n) {
            // write may take fewer bytes than asked, so the rest is sent from where it stopped:
            // after 40000 of 65536 bytes the next call offers 25536.
            ssize_t w = write(to, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
}

BOOL CopyFileUtf8(const std::string& from, const std::string& to, bool failIfExists) {
    ResolvedPath src, dst;
    // The source is only read and may lie on a read-only volume; just the target goes through the
    // check for changes.
    DWORD e = ResolvePath(from, &src);
    if (e != ERROR_SUCCESS) return Fail(e);
    if (!src.leafExists) return Fail(ERROR_FILE_NOT_FOUND);
    e = ResolveForChange(to, &dst);
    if (e != ERROR_SUCCESS) return Fail(e);
    if (dst.isRoot) return Fail(ERROR_ACCESS_DENIED);
    // Opened before the target, so that a source which cannot be opened leaves no new or emptied
    // target behind.
    int in = OpenResolved(src, O_RDONLY, false, &e);
    if (in < 0) return Fail(e);
    // O_EXCL makes the test for an existing target and its creation one step, so a file made in
    // between is not overwritten.
    int out = OpenResolved(dst, O_WRONLY | O_CREAT | (failIfExists ? O_EXCL : O_TRUNC), false, &e);
    if (out < 0) {
        close(in);
        return Fail(e == ERROR_FILE_EXISTS && !failIfExists ? ERROR_ACCESS_DENIED : e);
    }
    if (!failIfExists && ftruncate(out, 0) != 0) {
        close(in);
        close(out);
        return Fail(ERROR_WRITE_FAULT);
    }
    bool ok = CopyBytes(in, out);
    close(in);
    close(out);
    return ok ? TRUE : Fail(ERROR_WRITE_FAULT);
}

BOOL MoveFileUtf8(const std::string& from, const std::string& to, DWORD flags) {
    ResolvedPath src, dst;
    // A move takes the name out of its old folder, so the source volume must be writable too.
    DWORD e = ResolveForChange(from, &src);
    if (e != ERROR_SUCCESS) return Fail(e);
    if (!src.leafExists) return Fail(ERROR_FILE_NOT_FOUND);
    if (src.isRoot) return Fail(ERROR_ACCESS_DENIED);
    e = ResolveForChange(to, &dst);
    if (e != ERROR_SUCCESS) return Fail(e);
    if (dst.isRoot) return Fail(ERROR_ACCESS_DENIED);
    // renameat replaces an existing file without asking, so the refusal has to come first.
    if (dst.leafExists && !(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
    if (renameat(src.parentFd, src.leaf.c_str(), dst.parentFd, dst.leaf.c_str()) == 0) return TRUE;
    // A rename cannot cross file systems. With MOVEFILE_COPY_ALLOWED the file is copied, and the
    // source is removed only after the copy succeeded. Folders cannot take this way, because
    // OpenResolved refuses them for a copy.
    if (errno == EXDEV && (flags & MOVEFILE_COPY_ALLOWED)) {
        if (!CopyFileUtf8(from, to, !(flags & MOVEFILE_REPLACE_EXISTING))) return FALSE;
        if (unlinkat(src.parentFd, src.leaf.c_str(), 0) != 0) return Fail(ErrorFromErrno(errno));
        return TRUE;
    }
    return Fail(ErrorFromErrno(errno));
}

void FillFind(const FindEntry& e, WIN32_FIND_DATAW* d) {
    std::memset(d, 0, sizeof(*d));
    d->dwFileAttributes = e.attributes;
    // FILETIME counts 100 ns steps from 1601, which is 11644473600 seconds before the Unix epoch,
    // so mtime 0 becomes 116444736000000000. A time before 1970 wraps in the cast and the addition
    // wraps it back: -1 gives 11644473599 seconds.
    uint64_t t = (static_cast<uint64_t>(e.mtime) + 11644473600ull) * 10000000ull;
    d->ftLastWriteTime = {static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
    // A listing entry keeps only the modification time, so it stands in for all three.
    d->ftCreationTime = d->ftLastAccessTime = d->ftLastWriteTime;
    // A size of 5368709120 bytes splits into high 1 and low 1073741824.
    d->nFileSizeHigh = static_cast<DWORD>(e.size >> 32);
    d->nFileSizeLow = static_cast<DWORD>(e.size);
    std::u16string w = ToUtf16(e.name);
    // Names are cut at MAX_PATH - 1 units, and the memset above supplies the terminator.
    for (size_t i = 0; i < w.size() && i + 1 < MAX_PATH; ++i) d->cFileName[i] = w[i];
}

void FillFind(const FindEntry& e, WIN32_FIND_DATAA* d) {
    WIN32_FIND_DATAW w;
    FillFind(e, &w);
    std::memset(d, 0, sizeof(*d));
    d->dwFileAttributes = w.dwFileAttributes;
    d->ftCreationTime = w.ftCreationTime;
    d->ftLastAccessTime = w.ftLastAccessTime;
    d->ftLastWriteTime = w.ftLastWriteTime;
    d->nFileSizeHigh = w.nFileSizeHigh;
    d->nFileSizeLow = w.nFileSizeLow;
    // The name stays in UTF-8 here, so the limit counts bytes, not UTF-16 units.
    std::strncpy(d->cFileName, e.name.c_str(), MAX_PATH - 1);
}

template <typename Data>
HANDLE FindFirst(const std::string& pattern, Data* data) {
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // The separator stays with the folder, so "D:\*.txt" gives "D:\" and not the bare "D:". A
    // pattern without a separator lists the current folder.
    size_t cut = pattern.find_last_of("\\/");
    std::string folder = cut == std::string::npos ? std::string(".") : pattern.substr(0, cut + 1);
    std::string mask = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
    // On Windows "*.*" also matches names without a dot, while fnmatch would insist on one.
    if (mask.empty() || mask == "*.*") mask = "*";
    ResolvedPath r;
    DWORD e = ResolvePath(folder, &r);
    if (e != ERROR_SUCCESS) {
        SetLastError(e);
        return INVALID_HANDLE_VALUE;
    }
    if (!r.leafExists) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    int fd = openat(r.parentFd, r.leaf.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (r.onVolume ? O_NOFOLLOW : 0));
    if (fd < 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    DIR* dir = fdopendir(fd);
    // fdopendir takes over the descriptor only on success, and closedir then closes it; after a
    // failure it must be closed by hand.
    if (!dir) {
        close(fd);
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto h = std::make_shared<HandleObject>();
    h->kind = HandleKind::FileFind;
    // The whole folder is read into the handle now, so FindNext only steps through that list and
    // later changes to the folder do not show. Entries keep the order readdir gives them.
    while (dirent* d = readdir(dir)) {
        std::string name = d->d_name;
        if (r.isRoot && (name == "." || name == "..")) continue;
        // Case is ignored as on Windows, and a backslash is an ordinary character. Without
        // FNM_PERIOD, "*" also matches names that begin with a dot.
        if (fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD | FNM_NOESCAPE) != 0) continue;
        struct stat st {};
        // An entry that vanished since readdir is passed over. Links are described as themselves,
        // not as their targets.
        if (fstatat(dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        FindEntry entry{name, AttributesOf(st, name), S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0,
                        static_cast<int64_t>(st.st_mtim.tv_sec)};
        h->entries.push_back(entry);
    }
    closedir(dir);
    // No match is an error in the Windows call, so no handle is made and the caller has none to
    // close.
    if (h->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    FillFind(h->entries[0], data);
    // Entry 0 has just been handed out, so FindNext goes on from 1.
    h->next = 1;
    return AddHandle(h);
}

template <typename Data>
BOOL FindNext(HANDLE find, Data* data) {
    auto h = LookupHandle(find, HandleKind::FileFind);
    if (!h) return FALSE;
    // Tested before next moves, so a null buffer does not lose an entry.
    if (!data) return Fail(ERROR_INVALID_PARAMETER);
    // Also the normal end of a listing, which callers tell from a failure by this error.
    if (h->next >= h->entries.size()) return Fail(ERROR_NO_MORE_FILES);
    FillFind(h->entries[h->next++], data);
    return TRUE;
}

DWORD GetAttributesUtf8(const std::string& path) {
    ResolvedPath r;
    DWORD e = ResolvePath(path, &r);
    if (e != ERROR_SUCCESS) {
        SetLastError(e);
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat st {};
    if (!r.leafExists || fstatat(r.parentFd, r.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(st, r.leaf);
}

BOOL SetAttributesUtf8(const std::string& path, DWORD attributes) {
    ResolvedPath r;
    DWORD e = ResolveForChange(path, &r);
    if (e != ERROR_SUCCESS) return Fail(e);
    struct stat st {};
    if (!r.leafExists || fstatat(r.parentFd, r.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Fail(ERROR_FILE_NOT_FOUND);
    // fchmodat with no flags follows links, so changing one would alter its target, possibly
    // outside the volume.
    if (S_ISLNK(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    mode_t mode = st.st_mode & 07777;
    // Only the read-only flag has an effect. Setting it turns 0664 into 0444; clearing it gives
    // back just the owner's bit, 0644.
    mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222) : (mode | S_IWUSR);
    if (fchmodat(r.parentFd, r.leaf.c_str(), mode, 0) != 0) return Fail(ErrorFromErrno(errno));
    return TRUE;
}

BOOL CreateDirectoryUtf8(const std::string& path) {
    ResolvedPath r;
    DWORD e = ResolveForChange(path, &r);
    if (e != ERROR_SUCCESS) return Fail(e);
    if (r.leafExists) return Fail(ERROR_ALREADY_EXISTS);
    // EEXIST can still occur when the name was created after the path was resolved, and it gets
    // the same error as the test above.
    if (mkdirat(r.parentFd, r.leaf.c_str(), 0755) != 0)
        return Fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrorFromErrno(errno, false));
    return TRUE;
}

BOOL RemoveUtf8(const std::string& path, bool directory) {
    ResolvedPath r;
    DWORD e = ResolveForChange(path, &r);
    if (e != ERROR_SUCCESS) return Fail(e);
    if (!r.leafExists) return Fail(directory ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
    if (r.isRoot) return Fail(ERROR_ACCESS_DENIED);
    struct stat st {};
    if (fstatat(r.parentFd, r.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Fail(ErrorFromErrno(errno));
    // The kind must match the call. A link to a folder is not a folder here, so deleting it as a
    // file removes the link and leaves the target alone.
    if (directory != static_cast<bool>(S_ISDIR(st.st_mode)))
        return Fail(directory ? DWORD{ERROR_DIRECTORY} : DWORD{ERROR_ACCESS_DENIED});
    if (unlinkat(r.parentFd, r.leaf.c_str(), directory ? AT_REMOVEDIR : 0) != 0) {
        if (errno == EEXIST) return Fail(ERROR_DIR_NOT_EMPTY);
        return Fail(ErrorFromErrno(errno));
    }
    return TRUE;
}

}  // namespace

HANDLE OpenFileHandle(const std::string& path, DWORD access, DWORD disposition, DWORD flags) {
    bool write = (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)) != 0;
    // Access that asks for neither reading nor writing, such as 0, is opened for reading, since a
    // descriptor needs some mode.
    bool read = (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0 || !write;
    ResolvedPath r;
    // Every disposition but OPEN_EXISTING may create or empty the file, so it needs a writable
    // volume even if only read access is asked for.
    DWORD e = write || disposition != OPEN_EXISTING ? ResolveForChange(path, &r) : ResolvePath(path, &r);
    if (e != ERROR_SUCCESS) {
        SetLastError(e);
        return INVALID_HANDLE_VALUE;
    }
    int mode = write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
    // Taken before the open, which may create the file and so hide whether it was there.
    bool existed = r.leafExists;
    switch (disposition) {
    case CREATE_NEW:
        mode |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        mode |= O_CREAT | O_TRUNC;
        break;
    case OPEN_EXISTING:
        break;
    case OPEN_ALWAYS:
        mode |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        if (!write) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        mode |= O_TRUNC;
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // O_TRUNC with O_RDONLY is unspecified in POSIX, so creating modes are raised to read and
    // write. The handle's writable flag still follows the access that was asked for.
    if ((mode & O_CREAT) && (mode & O_ACCMODE) == O_RDONLY) mode = (mode & ~O_ACCMODE) | O_RDWR;
    bool directory = (flags & FILE_FLAG_BACKUP_SEMANTICS) != 0;
    if (directory && !write && !(mode & O_CREAT)) mode |= 0;
    // A folder can be opened only with FILE_FLAG_BACKUP_SEMANTICS and without write access.
    int fd = OpenResolved(r, mode, directory && !write, &e);
    if (fd < 0) {
        if (e == ERROR_ACCESS_DENIED && r.isRoot) e = ERROR_ACCESS_DENIED;
        SetLastError(e);
        return INVALID_HANDLE_VALUE;
    }
    auto h = std::make_shared<HandleObject>();
    h->kind = HandleKind::File;
    h->fd = fd;
    h->writable = write;
    if (r.onVolume) h->volume = r.volume;
    HANDLE handle = AddHandle(h);
    // Set last, so that nothing in between overwrites it. A valid handle can come with
    // ERROR_ALREADY_EXISTS, which is how Windows callers learn that the file was there before.
    SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                         : ERROR_SUCCESS);
    return handle;
}

}  // namespace platform

using namespace platform;

// Wide entry points convert to UTF-8 and share one implementation with the narrow ones, whose text
// is taken as UTF-8 as it stands. Null is caught first, because a std::string cannot be built from
// it.
DWORD GetFileAttributesW(LPCWSTR path) {
    return path ? GetAttributesUtf8(ToUtf8(path)) : (SetLastError(ERROR_INVALID_PARAMETER), INVALID_FILE_ATTRIBUTES);
}
DWORD GetFileAttributesA(LPCSTR path) {
    return path ? GetAttributesUtf8(path) : (SetLastError(ERROR_INVALID_PARAMETER), INVALID_FILE_ATTRIBUTES);
}
BOOL SetFileAttributesW(LPCWSTR path, DWORD a) {
    return path ? SetAttributesUtf8(ToUtf8(path), a) : Fail(ERROR_INVALID_PARAMETER);
}
BOOL SetFileAttributesA(LPCSTR path, DWORD a) {
    return path ? SetAttributesUtf8(path, a) : Fail(ERROR_INVALID_PARAMETER);
}
// The security attributes are ignored; new folders get mode 0755, less the umask.
BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES) {
    return path ? CreateDirectoryUtf8(ToUtf8(path)) : Fail(ERROR_INVALID_PARAMETER);
}
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES) {
    return path ? CreateDirectoryUtf8(path) : Fail(ERROR_INVALID_PARAMETER);
}
BOOL RemoveDirectoryW(LPCWSTR path) { return path ? RemoveUtf8(ToUtf8(path), true) : Fail(ERROR_INVALID_PARAMETER); }
BOOL RemoveDirectoryA(LPCSTR path) { return path ? RemoveUtf8(path, true) : Fail(ERROR_INVALID_PARAMETER); }
BOOL DeleteFileW(LPCWSTR path) { return path ? RemoveUtf8(ToUtf8(path), false) : Fail(ERROR_INVALID_PARAMETER); }
BOOL DeleteFileA(LPCSTR path) { return path ? RemoveUtf8(path, false) : Fail(ERROR_INVALID_PARAMETER); }

BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
    return from && to ? CopyFileUtf8(ToUtf8(from), ToUtf8(to), failIfExists != 0) : Fail(ERROR_INVALID_PARAMETER);
}
BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists) {
    return from && to ? CopyFileUtf8(from, to, failIfExists != 0) : Fail(ERROR_INVALID_PARAMETER);
}
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
    return from && to ? MoveFileUtf8(ToUtf8(from), ToUtf8(to), flags) : Fail(ERROR_INVALID_PARAMETER);
}
BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
    return from && to ? MoveFileUtf8(from, to, flags) : Fail(ERROR_INVALID_PARAMETER);
}
// With no flags, a move neither replaces an existing target nor copies across file systems.
BOOL MoveFileW(LPCWSTR from, LPCWSTR to) { return MoveFileExW(from, to, 0); }
BOOL MoveFileA(LPCSTR from, LPCSTR to) { return MoveFileExA(from, to, 0); }

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
    if (!pattern) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return FindFirst(ToUtf8(pattern), data);
}
HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data) {
    if (!pattern) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return FindFirst(std::string(pattern), data);
}
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) { return FindNext(find, data); }
BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data) { return FindNext(find, data); }
BOOL FindClose(HANDLE find) {
    // Checking the kind first keeps this call from closing a file or other handle passed by
    // mistake.
    if (!LookupHandle(find, HandleKind::FileFind)) return FALSE;
    return CloseHandle(find);
}
