/*
 * Makes, recognises and deletes a staging folder through POSIX calls relative to an open
 * descriptor of its parent. StateOf judges what lies at the path by its type, its owner and the
 * mark files in it. Make clears a leftover only when that gives Own, then creates the folder and
 * puts the mark in. Deletion goes through RemoveTreeNoFollow and the recursive EmptyFolder, and
 * the destructor starts it unless Keep was called. Keep lasts only as long as the object, while
 * MarkKept leaves a file that later runs can see.
 */
#include "StagingFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace copyfiles {

namespace {

// Empties the folder open at dirFd: links and files unlinked, folders (on the same device)
// emptied through their own descriptor, opened with O_NOFOLLOW, then removed.
bool EmptyFolder(int dirFd, dev_t device, int depth) {
    // Each level holds a descriptor open while it descends, so the depth is bounded; a deeper tree
    // is reported as not emptied.
    if (depth > 256) return false;
    // closedir closes the descriptor it works on, and dirFd is still needed for the calls below,
    // so the listing gets a duplicate.
    const int listFd = ::dup(dirFd);
    if (listFd < 0) return false;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return false;
    }
    // The names are gathered first, so that nothing is deleted from the folder while readdir is
    // still going through it.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    // A failure is remembered but does not stop the loop: whatever else can be removed still is.
    bool ok = true;
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that vanished after the listing is already gone, which is the result
            // wanted.
            ok = ok && errno == ENOENT;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            // ok stands last so that the unlink is carried out even after an earlier failure.
            ok = (::unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT) && ok;
            continue;
        }
        if (st.st_dev != device) {  // a mount inside: never entered
            ok = false;
            continue;
        }
        // Should the name have become a link since the check above, O_NOFOLLOW makes the open fail
        // instead of leading out of the tree.
        const int child = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            ok = false;
            continue;
        }
        const bool emptied = EmptyFolder(child, device, depth + 1);
        ::close(child);
        ok = emptied && ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 && ok;
    }
    return ok;
}

// "/a/b" gives "/a" and the leaf "b", "/b" gives "/", and a bare "b" gives ".". The path must not
// end in a slash, or the leaf would be empty.
std::string ParentOf(const std::string& path, std::string* leaf) {
    const size_t slash = path.find_last_of('/');
    *leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Only a regular file counts, not a link of that name; its content is not looked at.
bool HasMark(int fd, const char* name) {
    struct stat mark {};
    return ::fstatat(fd, name, &mark, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(mark.st_mode);
}

// What `leaf` is: Own when it is a real folder of this user holding the mark.
StagingState StateOf(int parentFd, const std::string& leaf) {
    // An error other than "not there" counts as Foreign, so that a folder that cannot be examined
    // is not cleared.
    struct stat st {};
    if (::fstatat(parentFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? StagingState::None : StagingState::Foreign;
    const int fd = ::openat(parentFd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return StagingState::Foreign;
    struct stat folder {};
    StagingState state = StagingState::Foreign;
    // The owner and the marks are read through the one open descriptor, so they belong to the same
    // folder even if the name is changed meanwhile.
    if (::fstat(fd, &folder) == 0 && folder.st_uid == ::geteuid() && HasMark(fd, kStagingMark))
        state = HasMark(fd, kKeptMark) ? StagingState::Kept : StagingState::Own;
    ::close(fd);
    return state;
}

bool IsOwnFolder(int parentFd, const std::string& leaf) { return StateOf(parentFd, leaf) == StagingState::Own; }

}  // namespace

// Links in the parent's path are followed; only the leaf is held to be a real folder. A missing
// parent means None.
StagingState StagingStateOf(const std::string& path) {
    std::string leaf;
    const int parentFd = ::open(ParentOf(path, &leaf).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) return errno == ENOENT ? StagingState::None : StagingState::Foreign;
    const StagingState state = StateOf(parentFd, leaf);
    ::close(parentFd);
    return state;
}

bool MarkKept(const std::string& path) {
    std::string leaf;
    const int parentFd = ::open(ParentOf(path, &leaf).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) return false;
    bool marked = false;
    // A folder already marked as kept is in the state Kept, so a second call returns false.
    if (StateOf(parentFd, leaf) == StagingState::Own) {
        const int fd = ::openat(parentFd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int mark =
            fd < 0 ? -1 : ::openat(fd, kKeptMark, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Syncing the folder puts the new mark's directory entry on disk, so that it outlasts a
        // crash. If only the sync fails, the result is false though the file exists.
        marked = mark >= 0 && ::fsync(fd) == 0;
        if (mark >= 0) ::close(mark);
        if (fd >= 0) ::close(fd);
    }
    ::close(parentFd);
    return marked;
}

bool RemoveTreeNoFollow(const std::string& path) {
    std::string leaf;
    const int parentFd = ::open(ParentOf(path, &leaf).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) return errno == ENOENT;
    bool gone = false;
    struct stat st {};
    // A missing leaf counts as gone. A plain file or a link matches neither branch, so it stays
    // and the result is false.
    if (::fstatat(parentFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        gone = errno == ENOENT;
    } else if (S_ISDIR(st.st_mode)) {
        const int fd = ::openat(parentFd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            const bool emptied = EmptyFolder(fd, st.st_dev, 0);
            ::close(fd);
            gone = emptied && ::unlinkat(parentFd, leaf.c_str(), AT_REMOVEDIR) == 0;
        }
    }
    ::close(parentFd);
    return gone;
}

CStagingFolder::~CStagingFolder() {
    if (m_made && !m_keep) Remove();
}

// Checks what is at the path, clears an own leftover, then makes the folder and its mark. The kept
// state is tested ahead of IsOwnFolder, which is false for it too and would give the wrong reason.
bool CStagingFolder::Make(const QString& path, QString* why) {
    auto fail = [&](const QString& reason) {
        if (why) *why = reason;
        return false;
    };
    const std::string local = path.toStdString();
    std::string leaf;
    const int parentFd = ::open(ParentOf(local, &leaf).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) return fail(QStringLiteral("The folder that holds %1 cannot be opened.").arg(path));
    struct stat st {};
    if (::fstatat(parentFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        QString refused;
        if (S_ISLNK(st.st_mode))
            refused = QStringLiteral(
                          "%1 is a link; the files are staged only in a folder the program makes itself. "
                          "Move it aside and apply again.")
                          .arg(path);
        else if (StateOf(parentFd, leaf) == StagingState::Kept)
            refused = QStringLiteral(
                          "%1 holds the files of a change that could not be finished, which may be their only "
                          "copy. Move it aside and apply again.")
                          .arg(path);
        else if (!S_ISDIR(st.st_mode) || !IsOwnFolder(parentFd, leaf))
            refused = QStringLiteral(
                          "%1 is in the way: it was not made by this program to stage files. Move it "
                          "aside and apply again.")
                          .arg(path);
        else if (!RemoveTreeNoFollow(local))  // what an earlier run that was killed left
            refused = QStringLiteral("What an earlier run left in %1 cannot be removed.").arg(path);
        if (!refused.isEmpty()) {
            ::close(parentFd);
            return fail(refused);
        }
    }
    // mkdirat fails when the name exists, so a folder that turned up since the check is not taken
    // over.
    bool made = ::mkdirat(parentFd, leaf.c_str(), 0700) == 0;
    if (made) {
        // Set before the mark is made: if that fails, the destructor still removes the new folder,
        // which without a mark a later run would refuse as foreign.
        m_path = path;
        m_made = true;
        const int fd = ::openat(parentFd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int mark =
            fd < 0 ? -1 : ::openat(fd, kStagingMark, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        made = mark >= 0;
        if (mark >= 0) ::close(mark);
        if (fd >= 0) ::close(fd);
    }
    // Saved before the parent is closed, since close may change errno.
    const int error = errno;
    ::close(parentFd);
    if (!made)
        return fail(
            QStringLiteral("The folder %1 cannot be made: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
    return true;
}

// Does not look at m_keep: a direct call removes the folder even after Keep.
bool CStagingFolder::Remove() {
    if (!m_made) return true;
    const bool gone = RemoveTreeNoFollow(m_path.toStdString());
    // After a failed removal the folder still counts as made, so another call or the destructor
    // tries again.
    m_made = !gone;
    return gone;
}

}  // namespace copyfiles
