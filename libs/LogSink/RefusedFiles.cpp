#include "RefusedFiles.h"

#include <mutex>
#include <unordered_set>

namespace dw {

namespace {
std::mutex g_lock;
std::vector<RefusedFile> g_refused;
std::unordered_set<std::string> g_noted;  // path and disk of every refusal in g_refused

const char* ReasonText(RefusalReason reason) {
    switch (reason) {
    case RefusalReason::NotRegularFile:
        return "not a regular file";
    case RefusalReason::TooLarge:
        return "too large";
    default:
        return "cannot be read";
    }
}
// The path as the user reads it: "." and "name/.." steps taken out ("bin/../disks" is
// "disks"); nothing is resolved on disk.
std::string Cleaned(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (path.empty() || path[0] != '/')
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out = !path.empty() && path[0] == '/' ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
    return out.empty() ? "." : out;
}

}  // namespace

namespace {
void Note(const RefusedFile& file) {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (!g_noted.insert(file.path + '\n' + std::to_string(file.disk)).second) return;
        g_refused.push_back(file);
    }
    if (file.reason == RefusalReason::SameFileAsDisk)
        CLogWriter::Log("Refused disk %d of the disk table (%s): it is the file of disk %d", file.disk,
                        file.path.c_str(), file.sameAsDisk);
    else if (file.reason == RefusalReason::SameDiskNumber)
        CLogWriter::Log("Refused a section of the disk table (%s): disk %d is listed again; its first section holds",
                        file.path.c_str(), file.disk);
    else
        CLogWriter::Log("Refused to read %s: %s", file.path.c_str(), ReasonText(file.reason));
}
}  // namespace

void NoteRefusedFile(const std::string& rawPath, RefusalReason reason, uint64_t limit) {
    Note(RefusedFile{Cleaned(rawPath), reason, limit});
}

void NoteRefusedDisk(const std::string& imagePath, int disk, int sameAsDisk) {
    Note(RefusedFile{Cleaned(imagePath), RefusalReason::SameFileAsDisk, 0, disk, sameAsDisk});
}

void NoteRepeatedDisk(const std::string& tablePath, int disk) {
    Note(RefusedFile{Cleaned(tablePath), RefusalReason::SameDiskNumber, 0, disk, -1});
}

std::vector<RefusedFile> TakeRefusedFiles() {
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<RefusedFile> taken;
    taken.swap(g_refused);
    g_noted.clear();
    return taken;
}

}  // namespace dw
