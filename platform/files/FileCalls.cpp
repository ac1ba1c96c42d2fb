// File calls on volumes and plain paths: open, attributes, folders, delete, copy, move and
// listings. A volume's files are its file system inside its image (VolumeFileAccess.h): a handle
// on one holds a private copy of the file's data (a memory file), written back into the file
// system as one crash-safe change when it was written to (FlushFileBuffers, CloseHandle).
// Plain paths of this machine go through the resolver too, which keeps them apart from volumes.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "HandleTable.h"
#include "LogWriter.h"
#include "Utf16.h"
#include "VolumeFileAccess.h"
#include "VolumePath.h"
#include "platform/WinDisk.h"
#include "platform/WinFile.h"

namespace platform {

namespace {

// The largest file of a volume a handle or a copy holds in memory.
constexpr uint64_t kMaxVolumeFileBytes = 512ull << 20;

// Lets a BOOL call set the last error and return FALSE in one expression, as in "return Fail(e)".
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Builds the Windows attributes of a plain entry from its lstat data, so a link shows as a reparse
// point and not as its target. Read-only looks at the owner's write bit alone, and a leading dot
// means hidden. ARCHIVE is given only when nothing else applies: "a.txt" with mode 0644 gets
// ARCHIVE, while ".conf" with mode 0444 gets READONLY and HIDDEN without it.
DWORD AttributesOf(const struct stat& st, const std::string& name) {
    DWORD a = 0;
    if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
    if (S_ISLNK(st.st_mode)) a |= FILE_ATTRIBUTE_REPARSE_POINT;
    if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") a |= FILE_ATTRIBUTE_HIDDEN;
    if (a == 0) a = S_ISREG(st.st_mode) ? FILE_ATTRIBUTE_ARCHIVE : FILE_ATTRIBUTE_NORMAL;
    return a;
}

// The same for an entry of a volume, whose flags are stored rather than derived from mode and
// name. Here too ARCHIVE stands in only when no other attribute is set, so the result is never 0.
DWORD AttributesOf(const volfs::FsEntry& e) {
    DWORD a = 0;
    if (e.folder) a |= FILE_ATTRIBUTE_DIRECTORY;
    if (e.readOnly) a |= FILE_ATTRIBUTE_READONLY;
    if (e.hidden) a |= FILE_ATTRIBUTE_HIDDEN;
    if (e.system) a |= FILE_ATTRIBUTE_SYSTEM;
    if (e.link) a |= FILE_ATTRIBUTE_REPARSE_POINT;
    if (a == 0) a = FILE_ATTRIBUTE_ARCHIVE;
    return a;
}

// Resolves a path for a change: a volume must be writable.
DWORD ResolveForChange(const std::string& path, ResolvedPath* r) {
    DWORD e = ResolvePath(path, r);
    // The write check needs a resolved volume, so it comes after a successful resolve and leaves
    // an earlier error as it is.
    if (e == ERROR_SUCCESS && r->onVolume && r->volume.readOnly) e = ERROR_WRITE_PROTECT;
    return e;
}

// The leaf of a plain path as an existing entry (no link followed).
bool PlainExists(const ResolvedPath& r, struct stat* st) { return lstat(r.linuxPath.c_str(), st) == 0; }

// Opens a plain regular file (or a folder when asked); never a device or FIFO.
int OpenPlain(const ResolvedPath& r, int flags, bool allowDirectory, DWORD* error) {
    // O_NONBLOCK keeps the open from hanging on a FIFO with no peer, and O_NOCTTY keeps a terminal
    // from becoming the controlling one. The type is checked afterwards with fstat on the
    // descriptor, so the check covers the very object that was opened, even if the path changes
    // meanwhile. The mode 0644 matters only when flags hold O_CREAT.
    int fd = open(r.linuxPath.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) {
        *error = ErrorFromErrno(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || (allowDirectory && S_ISDIR(st.st_mode)))) {
        close(fd);
        CLogWriter::Log("File \"%s\" refused: not a regular file", r.linuxPath.c_str());
        *error = ERROR_ACCESS_DENIED;
        return -1;
    }
    // Non-blocking mode was wanted for the open alone; later reads and writes expect ordinary
    // blocking behaviour.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Reads from the descriptor's current position to its end, so callers who want the whole file must
// stand at 0. The limit is inclusive: a file of exactly that many bytes is accepted. After a false
// result bytes may hold a part of the data and must not be used.
bool ReadAll(int fd, std::vector<uint8_t>* bytes, uint64_t limit) {
    bytes->clear();
    uint8_t buffer[1 << 16];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (bytes->size() + static_cast<size_t>(n) > limit) {
            // Going over the limit is not a system error, so errno is set by hand; ReadContent
            // uses EFBIG to report a file that is too large instead of a read fault.
            errno = EFBIG;
            return false;
        }
        bytes->insert(bytes->end(), buffer, buffer + n);
    }
}

// One write may take only part of the data, so the loop goes on from where it stopped. A result of
// 0 counts as failure, since retrying it could loop for ever. Empty input succeeds without any
// write.
bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

// A private memory file holding bytes, at position 0; -1 on failure.
int MemoryFile(const std::vector<uint8_t>& bytes) {
    int fd = memfd_create("dw-volume-file", MFD_CLOEXEC);
    if (fd < 0) return -1;
    // Writing leaves the position at the end; without the seek back, the first read through the
    // handle would find nothing.
    if (!WriteAll(fd, bytes) || lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

DWORD StatOnVolume(const ResolvedPath& r, volfs::FsEntry* entry) {
    // The root is answered without reading the volume. Only the folder flag is set, so the other
    // fields keep what the caller's entry held.
    if (r.IsRoot()) {
        entry->folder = true;
        return ERROR_SUCCESS;
    }
    return ReadVolumeFiles(r.volume, [&](volfs::IVolumeFiles& files) { return files.Stat(r.names, entry); });
}

// The whole content of a file, wherever it lies.
DWORD ReadContent(const ResolvedPath& r, std::vector<uint8_t>* bytes) {
    if (r.onVolume) {
        if (r.IsRoot()) return ERROR_ACCESS_DENIED;
        DWORD e = ReadVolumeFiles(
            r.volume, [&](volfs::IVolumeFiles& files) { return files.Read(r.names, kMaxVolumeFileBytes, bytes); });
        // Trying to read a folder as a file is reported as ERROR_ACCESS_DENIED, the same answer
        // the root gets above; other errors pass through unchanged.
        return e == ERROR_ACCESS_DENIED || e == ERROR_DIRECTORY ? ERROR_ACCESS_DENIED : e;
    }
    DWORD e = ERROR_SUCCESS;
    int fd = OpenPlain(r, O_RDONLY, false, &e);
    if (fd < 0) return e;
    const bool ok = ReadAll(fd, bytes, kMaxVolumeFileBytes);
    close(fd);
    return ok ? DWORD{ERROR_SUCCESS} : errno == EFBIG ? DWORD{ERROR_FILE_TOO_LARGE} : DWORD{ERROR_READ_FAULT};
}

// Writes a whole file, wherever it lies; mustBeNew: ERROR_FILE_EXISTS when it is there.
DWORD WriteContent(const ResolvedPath& r, const std::vector<uint8_t>& bytes, bool mustBeNew) {
    if (r.onVolume) {
        if (r.IsRoot()) return ERROR_ACCESS_DENIED;
        return ChangeVolumeFiles(r.volume, "Write a file",
                                 [&](volfs::IVolumeFiles& files) { return files.Write(r.names, bytes, mustBeNew); });
    }
    DWORD e = ERROR_SUCCESS;
    // O_EXCL makes the test for an existing file and its creation one step. O_TRUNC is left out on
    // purpose: the old content is cut by ftruncate only after OpenPlain has confirmed a regular
    // file.
    int fd = OpenPlain(r, O_WRONLY | O_CREAT | (mustBeNew ? O_EXCL : 0), false, &e);
    if (fd < 0) return e;
    const bool ok = ftruncate(fd, 0) == 0 && WriteAll(fd, bytes);
    close(fd);
    return ok ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

// Copies through memory, which lets the source and the target each be a volume or a plain path.
// The source is read completely before the target is touched, so a failed read leaves an existing
// target as it was. Only content is carried over, not attributes or times, and a source above
// kMaxVolumeFileBytes is refused.
BOOL CopyFileUtf8(const std::string& from, const std::string& to, bool failIfExists) {
    ResolvedPath src, dst;
    DWORD e = ResolvePath(from, &src);
    if (e != ERROR_SUCCESS) return Fail(e);
    e = ResolveForChange(to, &dst);
    if (e != ERROR_SUCCESS) return Fail(e);
    if (dst.IsRoot()) return Fail(ERROR_ACCESS_DENIED);
    std::vector<uint8_t> bytes;
    e = ReadContent(src, &bytes);
    if (e != ERROR_SUCCESS) return Fail(e);
    e = WriteContent(dst, bytes, failIfExists);
    if (e == ERROR_FILE_EXISTS && !failIfExists) e = ERROR_ACCESS_DENIED;  // a folder of that name
    return e == ERROR_SUCCESS ? TRUE : Fail(e);
}

// Two plain paths give false here, not true; MoveFileUtf8 handles that pair on its own.
bool SameVolume(const ResolvedPath& a, const ResolvedPath& b) {
    return a.onVolume && b.onVolume && a.volume.guid == b.volume.guid;
}

// Declared ahead because a move across volumes ends by removing its source.
BOOL RemoveUtf8(const std::string& path, bool directory);

// Takes one of three routes: a rename inside one volume, a rename between plain paths, or a copy
// followed by a delete. The source is resolved for a change too, because a move takes it away from
// where it was; a read-only volume can therefore be copied from but not moved from.
BOOL MoveFileUtf8(const std::string& from, const std::string& to, DWORD flags) {
    ResolvedPath src, dst;
    DWORD e = ResolveForChange(from, &src);
    if (e != ERROR_SUCCESS) return Fail(e);
    if (src.IsRoot()) return Fail(ERROR_ACCESS_DENIED);
    e = ResolveForChange(to, &dst);
    if (e != ERROR_SUCCESS) return Fail(e);
    if (dst.IsRoot()) return Fail(ERROR_ACCESS_DENIED);
    const bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
    if (SameVolume(src, dst)) {
        e = ChangeVolumeFiles(src.volume, "Move a file",
                              [&](volfs::IVolumeFiles& files) { return files.Rename(src.names, dst.names, replace); });
        // A move reports a taken target name as ERROR_ALREADY_EXISTS, whereas a write reports
        // ERROR_FILE_EXISTS. The copy route below translates it in the same way.
        return e == ERROR_SUCCESS ? TRUE : Fail(e == ERROR_FILE_EXISTS ? DWORD{ERROR_ALREADY_EXISTS} : e);
    }
    if (!src.onVolume && !dst.onVolume) {
        struct stat st {};
        if (!PlainExists(src, &st)) return Fail(ERROR_FILE_NOT_FOUND);
        // rename() silently replaces an existing target file, so the caller's wish not to replace
        // has to be checked before it.
        if (PlainExists(dst, &st) && !replace) return Fail(ERROR_ALREADY_EXISTS);
        if (rename(src.linuxPath.c_str(), dst.linuxPath.c_str()) == 0) return TRUE;
        // EXDEV means that the two paths lie on different file systems, where rename cannot work;
        // this case alone falls through to the copy below.
        if (errno != EXDEV) return Fail(ErrorFromErrno(errno));
    }
    // Between volumes, or between a volume and this machine: a copy, then the source goes.
    if (!(flags & MOVEFILE_COPY_ALLOWED)) return Fail(ERROR_NOT_SAME_DEVICE);
    // The copy must succeed before the source is removed, or the data would be lost. "!replace"
    // becomes failIfExists, so without MOVEFILE_REPLACE_EXISTING a taken name stops the move. A
    // plain folder cannot take this route, because OpenPlain refuses it when the content is read.
    if (!CopyFileUtf8(from, to, !replace)) {
        if (GetLastError() == ERROR_FILE_EXISTS) SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    return RemoveUtf8(from, false);
}

void FillFind(const FindEntry& e, WIN32_FIND_DATAW* d) {
    std::memset(d, 0, sizeof(*d));
    d->dwFileAttributes = e.attributes;
    // FILETIME counts 100-nanosecond steps from 1601, while mtime counts seconds from 1970;
    // 11644473600 is the number of seconds between the two. An mtime of 0 becomes
    // 116444736000000000, split into high 0x019DB1DE and low 0xD53E8000.
    uint64_t t = (static_cast<uint64_t>(e.mtime) + 11644473600ull) * 10000000ull;
    d->ftLastWriteTime = {static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
    // A FindEntry supplies one time only, so creation and last access repeat the last write.
    d->ftCreationTime = d->ftLastAccessTime = d->ftLastWriteTime;
    d->nFileSizeHigh = static_cast<DWORD>(e.size >> 32);
    d->nFileSizeLow = static_cast<DWORD>(e.size);
    std::u16string w = ToUtf16(e.name);
    // Stops at MAX_PATH - 1 units, so a longer name is cut and the zero left by the memset stays
    // as its terminator.
    for (size_t i = 0; i < w.size() && i + 1 < MAX_PATH; ++i) d->cFileName[i] = w[i];
}

// Takes the numbers from the wide version, so size and time are worked out in one place. The name
// comes straight from the entry and stays UTF-8, which means its limit counts bytes and not UTF-16
// units. strncpy may leave out the terminator, but the last byte is still zero from the memset.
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
    std::strncpy(d->cFileName, e.name.c_str(), MAX_PATH - 1);
}

// Appends the matching entries in the order readdir gives them, unsorted. Whatever stops the
// folder from opening is reported as ERROR_PATH_NOT_FOUND.
DWORD ListPlain(const ResolvedPath& r, const std::string& mask, std::vector<FindEntry>* out) {
    int fd = open(r.linuxPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return ERROR_PATH_NOT_FOUND;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        // fdopendir takes over the descriptor only when it succeeds; on failure it still has to be
        // closed here. Later closedir closes both.
        close(fd);
        return ERROR_PATH_NOT_FOUND;
    }
    while (dirent* d = readdir(dir)) {
        std::string name = d->d_name;
        // Names match without regard to case, as Windows callers expect, and FNM_NOESCAPE makes a
        // backslash in the mask an ordinary character.
        if (fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD | FNM_NOESCAPE) != 0) continue;
        struct stat st {};
        // Looks the name up relative to the open folder and does not follow links. An entry
        // deleted since readdir returned it is skipped and does not fail the whole listing.
        if (fstatat(dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        out->push_back({name, AttributesOf(st, name), S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0,
                        static_cast<int64_t>(st.st_mtim.tv_sec)});
    }
    closedir(dir);
    return ERROR_SUCCESS;
}

DWORD ListVolume(const ResolvedPath& r, const std::string& mask, std::vector<FindEntry>* out) {
    std::vector<volfs::FsEntry> entries;
    DWORD e = ReadVolumeFiles(r.volume, [&](volfs::IVolumeFiles& files) { return files.List(r.names, &entries); });
    // A folder that is missing, or is really a file, is a fault of the path. FindFirst keeps
    // ERROR_FILE_NOT_FOUND for a folder that exists but has no match.
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_DIRECTORY) e = ERROR_PATH_NOT_FOUND;
    if (e != ERROR_SUCCESS) return e;
    // A folder below the root lists "." and ".." first, as Windows does.
    if (!r.IsRoot())
        for (const char* dot : {".", ".."})
            if (fnmatch(mask.c_str(), dot, FNM_NOESCAPE) == 0) out->push_back({dot, FILE_ATTRIBUTE_DIRECTORY, 0, 0});
    for (const volfs::FsEntry& entry : entries)
        if (fnmatch(mask.c_str(), entry.name.c_str(), FNM_CASEFOLD | FNM_NOESCAPE) == 0)
            out->push_back({entry.name, AttributesOf(entry), entry.size, entry.modified});
    return ERROR_SUCCESS;
}

// Takes the whole listing at once and keeps it in the handle; FindNext then only walks that list.
// Files created or deleted after this call therefore do not change what the search returns. The
// Data type picks the wide or the narrow FillFind.
template <typename Data>
HANDLE FindFirst(const std::string& pattern, Data* data) {
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Splits at the last separator of either kind and keeps it in the folder part: "C:\data\*.txt"
    // gives "C:\data\" and "*.txt", and "C:\*" gives "C:\" instead of a bare "C:". A pattern
    // without a separator searches the current folder.
    size_t cut = pattern.find_last_of("\\/");
    std::string folder = cut == std::string::npos ? std::string(".") : pattern.substr(0, cut + 1);
    std::string mask = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
    // To fnmatch, "*.*" demands a dot and would miss a name such as "README", whereas Windows
    // takes it to mean everything. A pattern ending in a separator leaves an empty mask, which
    // also lists everything.
    if (mask.empty() || mask == "*.*") mask = "*";
    ResolvedPath r;
    DWORD e = ResolvePath(folder, &r);
    auto h = std::make_shared<HandleObject>();
    h->kind = HandleKind::FileFind;
    if (e == ERROR_SUCCESS) e = r.onVolume ? ListVolume(r, mask, &h->entries) : ListPlain(r, mask, &h->entries);
    if (e != ERROR_SUCCESS) {
        SetLastError(e);
        return INVALID_HANDLE_VALUE;
    }
    if (h->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    FillFind(h->entries[0], data);
    // Entry 0 has just been handed out, so FindNext starts at the second.
    h->next = 1;
    return AddHandle(h);
}

template <typename Data>
BOOL FindNext(HANDLE find, Data* data) {
    auto h = LookupHandle(find, HandleKind::FileFind);
    if (!h) return FALSE;
    // Checked before next moves on, so a call with a null pointer does not lose an entry.
    if (!data) return Fail(ERROR_INVALID_PARAMETER);
    if (h->next >= h->entries.size()) return Fail(ERROR_NO_MORE_FILES);
    FillFind(h->entries[h->next++], data);
    return TRUE;
}

DWORD GetAttributesUtf8(const std::string& path) {
    ResolvedPath r;
    DWORD e = ResolvePath(path, &r);
    if (e == ERROR_SUCCESS && r.onVolume) {
        volfs::FsEntry entry;
        e = StatOnVolume(r, &entry);
        if (e == ERROR_SUCCESS) return AttributesOf(entry);
    } else if (e == ERROR_SUCCESS) {
        struct stat st {};
        // Takes the part after the last slash, since AttributesOf judges hidden by the leaf's
        // first character. For "/" that part is empty, which AttributesOf allows for.
        if (PlainExists(r, &st)) return AttributesOf(st, r.linuxPath.substr(r.linuxPath.find_last_of('/') + 1));
        e = ErrorFromErrno(errno);
    }
    SetLastError(e);
    return INVALID_FILE_ATTRIBUTES;
}

BOOL SetAttributesUtf8(const std::string& path, DWORD attributes) {
    ResolvedPath r;
    DWORD e = ResolveForChange(path, &r);
    if (e != ERROR_SUCCESS) return Fail(e);
    if (r.onVolume) {
        // Setting attributes on a volume's root is accepted but changes nothing.
        if (r.IsRoot()) return TRUE;
        e = ChangeVolumeFiles(r.volume, "Set file attributes", [&](volfs::IVolumeFiles& files) {
            // All three flags are set from the argument, so one that the caller leaves out is
            // cleared. Other attribute bits are ignored.
            return files.SetFlags(r.names, (attributes & FILE_ATTRIBUTE_READONLY) != 0,
                                  (attributes & FILE_ATTRIBUTE_HIDDEN) != 0, (attributes & FILE_ATTRIBUTE_SYSTEM) != 0);
        });
        return e == ERROR_SUCCESS ? TRUE : Fail(e);
    }
    struct stat st {};
    if (!PlainExists(r, &st)) return Fail(ERROR_FILE_NOT_FOUND);
    // chmod follows links and would change the target's mode, so a link is refused.
    if (S_ISLNK(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    mode_t mode = st.st_mode & 07777;
    // Read-only removes write permission for everybody, but clearing it gives it back to the owner
    // alone: 0664 becomes 0444 and then 0644. Hidden and system have no counterpart in the mode
    // and are ignored for plain paths.
    mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222) : (mode | S_IWUSR);
    if (chmod(r.linuxPath.c_str(), mode) != 0) return Fail(ErrorFromErrno(errno));
    return TRUE;
}

BOOL CreateDirectoryUtf8(const std::string& path) {
    ResolvedPath r;
    DWORD e = ResolveForChange(path, &r);
    if (e != ERROR_SUCCESS) return Fail(e);
    if (r.onVolume) {
        if (r.IsRoot()) return Fail(ERROR_ALREADY_EXISTS);
        e = ChangeVolumeFiles(r.volume, "Create a folder",
                              [&](volfs::IVolumeFiles& files) { return files.MakeFolder(r.names); });
        // The volume's answers are put in the terms of a folder call: a taken name is
        // ERROR_ALREADY_EXISTS, and something not found while creating is a missing path, not a
        // missing file.
        if (e == ERROR_FILE_EXISTS) e = ERROR_ALREADY_EXISTS;
        if (e == ERROR_FILE_NOT_FOUND) e = ERROR_PATH_NOT_FOUND;
        return e == ERROR_SUCCESS ? TRUE : Fail(e);
    }
    if (mkdir(r.linuxPath.c_str(), 0755) != 0)
        return Fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrorFromErrno(errno, false));
    return TRUE;
}

// Serves both DeleteFile and RemoveDirectory; directory says which kind the caller expects, and an
// entry of the other kind is refused instead of removed.
BOOL RemoveUtf8(const std::string& path, bool directory) {
    ResolvedPath r;
    DWORD e = ResolveForChange(path, &r);
    if (e != ERROR_SUCCESS) return Fail(e);
    if (r.IsRoot()) return Fail(ERROR_ACCESS_DENIED);
    if (r.onVolume) {
        e = ChangeVolumeFiles(r.volume, directory ? "Remove a folder" : "Delete a file",
                              [&](volfs::IVolumeFiles& files) {
                                  volfs::FsEntry entry;
                                  // The kind is looked up inside the same change that removes the
                                  // entry, so the check and the removal see the same state of the
                                  // file system.
                                  volfs::FsStatus status = files.Stat(r.names, &entry);
                                  if (status != volfs::FsStatus::Ok) return status;
                                  if (entry.folder != directory)
                                      return directory ? volfs::FsStatus::NotFolder : volfs::FsStatus::IsFolder;
                                  return files.Remove(r.names);
                              });
        if (directory && e == ERROR_FILE_NOT_FOUND) e = ERROR_PATH_NOT_FOUND;
        return e == ERROR_SUCCESS ? TRUE : Fail(e);
    }
    struct stat st {};
    if (!PlainExists(r, &st)) return Fail(directory ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
    // The data comes from lstat, so a link to a folder does not count as a folder: DeleteFile
    // removes the link itself, and RemoveDirectory refuses it.
    if (directory != static_cast<bool>(S_ISDIR(st.st_mode)))
        return Fail(directory ? DWORD{ERROR_DIRECTORY} : DWORD{ERROR_ACCESS_DENIED});
    if ((directory ? rmdir(r.linuxPath.c_str()) : unlink(r.linuxPath.c_str())) != 0) {
        // POSIX lets rmdir answer EEXIST for a folder that still has content, so here it does not
        // mean that a name is taken.
        if (errno == EEXIST) return Fail(ERROR_DIR_NOT_EMPTY);
        return Fail(ErrorFromErrno(errno));
    }
    return TRUE;
}

// The counterpart of Fail for calls that return a handle.
HANDLE InvalidWith(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// A file of a volume opened as CreateFile asks: its data in a memory file, written back into the
// volume's file system when the handle was written to.
HANDLE OpenVolumeFile(const ResolvedPath& r, bool write, DWORD disposition, DWORD flags) {
    volfs::FsEntry entry;
    DWORD e = StatOnVolume(r, &entry);
    const bool exists = e == ERROR_SUCCESS;
    // A missing file is no failure yet, because the disposition may ask to create it; any other
    // error ends the open.
    if (!exists && e != ERROR_FILE_NOT_FOUND) return InvalidWith(e);
    if (exists && entry.folder) {
        // A folder opens only for reading its attributes (FILE_FLAG_BACKUP_SEMANTICS).
        if (write || !(flags & FILE_FLAG_BACKUP_SEMANTICS) || disposition == CREATE_NEW)
            return InvalidWith(ERROR_ACCESS_DENIED);
    }
    if (disposition == CREATE_NEW && exists) return InvalidWith(ERROR_FILE_EXISTS);
    if ((disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) && !exists)
        return InvalidWith(ERROR_FILE_NOT_FOUND);
    if (disposition == TRUNCATE_EXISTING && !write) return InvalidWith(ERROR_INVALID_PARAMETER);
    // Decides between starting empty and loading the present content. OPEN_ALWAYS shows both: on
    // an existing file it is false and the data is read, on a missing one it is true and the file
    // is created.
    const bool empty = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING || !exists;
    std::vector<uint8_t> bytes;
    if (empty) {
        // The file is there (and empty) once CreateFile answers, as on Windows.
        e = ChangeVolumeFiles(r.volume, "Create a file", [&](volfs::IVolumeFiles& files) {
            return files.Write(r.names, bytes, disposition == CREATE_NEW);
        });
        // The file itself was allowed to be missing, so not found at this point concerns the path
        // leading to it.
        if (e == ERROR_FILE_NOT_FOUND) e = ERROR_PATH_NOT_FOUND;
        if (e != ERROR_SUCCESS) return InvalidWith(e);
    } else if (!entry.folder) {
        e = ReadContent(r, &bytes);
        if (e != ERROR_SUCCESS) return InvalidWith(e);
    }
    // A folder opened for its attributes gets an empty memory file, so its handle has a descriptor
    // like the others.
    int fd = MemoryFile(bytes);
    if (fd < 0) return InvalidWith(ERROR_NOT_ENOUGH_MEMORY);
    auto h = std::make_shared<HandleObject>();
    h->kind = HandleKind::File;
    h->fd = fd;
    h->writable = write;
    h->volume = r.volume;
    if (write) {
        // The commit runs long after this function has returned, so it holds its own copies of the
        // volume and the names. The handle object is captured as a raw pointer because the object
        // owns the commit: a shared_ptr here would make it keep itself alive, and it would never
        // be freed.
        const VolumeRecord volume = r.volume;
        const volfs::FsPath names = r.names;
        HandleObject* object = h.get();
        h->commit = [volume, names, object]() {
            std::vector<uint8_t> now;
            // The position stands wherever the handle's last read or write left it, so the commit
            // goes to the start to gather the whole content. The file is written back complete,
            // not just its changed parts.
            if (lseek(object->fd, 0, SEEK_SET) != 0 || !ReadAll(object->fd, &now, kMaxVolumeFileBytes)) {
                SetLastError(ERROR_FILE_TOO_LARGE);
                return false;
            }
            const DWORD error = ChangeVolumeFiles(
                volume, "Write a file", [&](volfs::IVolumeFiles& files) { return files.Write(names, now, false); });
            if (error != ERROR_SUCCESS) {
                SetLastError(error);
                return false;
            }
            return true;
        };
    }
    HANDLE handle = AddHandle(h);
    // Set last, so that no step before it can overwrite the value. Windows reports
    // ERROR_ALREADY_EXISTS on a successful open for these two dispositions, and callers use it to
    // tell an existing file from a new one.
    SetLastError(exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                        : ERROR_SUCCESS);
    return handle;
}

}  // namespace

HANDLE OpenFileHandle(const std::string& path, DWORD access, DWORD disposition, DWORD flags) {
    bool write = (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)) != 0;
    // Access that asks for neither reading nor writing, such as 0 for a query of attributes, is
    // opened for reading, since open() needs some mode.
    bool read = (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0 || !write;
    ResolvedPath r;
    // Every disposition except OPEN_EXISTING may create or empty a file, so it needs a writable
    // volume even when only read access is asked for.
    DWORD e = write || disposition != OPEN_EXISTING ? ResolveForChange(path, &r) : ResolvePath(path, &r);
    if (e != ERROR_SUCCESS) return InvalidWith(e);
    if (r.onVolume) return OpenVolumeFile(r, write, disposition, flags);
    int mode = write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
    struct stat st {};
    // Noted before the open, because afterwards a file created by O_CREAT looks the same as one
    // that was there before.
    bool existed = PlainExists(r, &st);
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
        if (!write) return InvalidWith(ERROR_INVALID_PARAMETER);
        mode |= O_TRUNC;
        break;
    default:
        return InvalidWith(ERROR_INVALID_PARAMETER);
    }
    // Windows allows creating or emptying a file with read access only, but O_TRUNC together with
    // O_RDONLY is undefined in POSIX. GENERIC_READ with CREATE_ALWAYS is therefore opened with
    // O_RDWR.
    if ((mode & O_CREAT) && (mode & O_ACCMODE) == O_RDONLY) mode = (mode & ~O_ACCMODE) | O_RDWR;
    bool directory = (flags & FILE_FLAG_BACKUP_SEMANTICS) != 0;
    int fd = OpenPlain(r, mode, directory && !write, &e);
    if (fd < 0) return InvalidWith(e);
    auto h = std::make_shared<HandleObject>();
    h->kind = HandleKind::File;
    h->fd = fd;
    // Records what the caller asked for, not the mode used: a descriptor raised to O_RDWR above
    // still belongs to a handle that is not writable.
    h->writable = write;
    HANDLE handle = AddHandle(h);
    SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                         : ERROR_SUCCESS);
    return handle;
}

}  // namespace platform

using namespace platform;

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE) {
    // A null name is a bad parameter, while an empty one is a path that does not exist. Share
    // mode, security attributes and the template handle have no effect here.
    if (!fileName || !*fileName) return InvalidWith(fileName ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    HANDLE h;
    // Device paths are tried first; only a name that OpenDevicePath does not take is treated as a
    // file.
    if (OpenDevicePath(fileName, desiredAccess, &h)) return h;
    return OpenFileHandle(fileName, desiredAccess, creationDisposition, flagsAndAttributes);
}

// Converts the name and goes through CreateFileA, so the device check and the rules for
// dispositions exist once for both versions.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
    if (!fileName) return InvalidWith(ERROR_INVALID_PARAMETER);
    const std::string path = ToUtf8(fileName);
    return CreateFileA(path.c_str(), desiredAccess, share, security, creationDisposition, flagsAndAttributes,
                       templateFile);
}

DWORD GetFileAttributesW(LPCWSTR path) {
    // The comma expression sets the error and still yields the failure value, which Fail cannot do
    // because it returns FALSE.
    return path ? GetAttributesUtf8(ToUtf8(path)) : (SetLastError(ERROR_INVALID_PARAMETER), INVALID_FILE_ATTRIBUTES);
}
// The narrow calls pass their bytes on unchanged to the UTF-8 helpers, so a name is taken as UTF-8
// and not as text in an ANSI code page.
DWORD GetFileAttributesA(LPCSTR path) {
    return path ? GetAttributesUtf8(path) : (SetLastError(ERROR_INVALID_PARAMETER), INVALID_FILE_ATTRIBUTES);
}
BOOL SetFileAttributesW(LPCWSTR path, DWORD a) {
    return path ? SetAttributesUtf8(ToUtf8(path), a) : Fail(ERROR_INVALID_PARAMETER);
}
BOOL SetFileAttributesA(LPCSTR path, DWORD a) {
    return path ? SetAttributesUtf8(path, a) : Fail(ERROR_INVALID_PARAMETER);
}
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
    // Windows treats any non-zero BOOL as true, hence the comparison with 0.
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
// With no flags set, an existing target is not replaced and a move between volumes fails with
// ERROR_NOT_SAME_DEVICE instead of copying.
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
    // The kind is checked first, so a file handle passed here by mistake is not closed.
    if (!LookupHandle(find, HandleKind::FileFind)) return FALSE;
    return CloseHandle(find);
}
