// A staging folder beside a disk image (a conversion's or a merge's files while they wait): made
// fresh by the program with mkdir and marked as its own, never followed when it is a link, and
// removed without following a link at any depth. A folder already there is cleared only when it
// is the program's own (a real folder of this user holding the mark) and not kept; a link, a
// kept folder or anything else there is refused, named in the reason, and left as it is.
#pragma once

#include <QString>

#include <string>

namespace copyfiles {

// The mark a staging folder holds while it is the program's own.
constexpr const char* kStagingMark = ".diskwright-staging";
// The mark of an own staging folder kept because its files may be the only copy left (a change
// that could not be finished): never cleared by the program, only moved aside by the user.
constexpr const char* kKeptMark = ".diskwright-kept";

// What lies at a staging folder's path.
enum class StagingState {
    None,     // nothing
    Own,      // a real folder of this user holding the mark
    Kept,     // an own folder holding the kept mark as well
    Foreign,  // a link, a file, or a folder the program did not make
};
StagingState StagingStateOf(const std::string& path);
// Marks the own folder at path as kept; false when it is not one or the mark cannot be made.
bool MarkKept(const std::string& path);

class CStagingFolder {
public:
    CStagingFolder() = default;
    CStagingFolder(const CStagingFolder&) = delete;
    CStagingFolder& operator=(const CStagingFolder&) = delete;
    ~CStagingFolder();

    // Makes the folder at `path` fresh (an own leftover cleared first). False with the reason,
    // which names the path, in *why.
    bool Make(const QString& path, QString* why);
    const QString& Path() const { return m_path; }
    // The folder and what it holds stay (the files are the only copy left).
    void Keep() { m_keep = true; }
    // Removes the folder now; true when nothing of it is left.
    bool Remove();

private:
    QString m_path;
    bool m_made = false, m_keep = false;
};

// Removes the folder at `path` and everything in it. The folder itself must be a real one (a
// link there is left alone: false); links inside are removed as links, their targets untouched;
// nothing on another file system is entered. True when the folder is gone (or was never there).
bool RemoveTreeNoFollow(const std::string& path);

}  // namespace copyfiles
