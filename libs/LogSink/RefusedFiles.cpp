#include "RefusedFiles.h"

#include <mutex>

namespace dw {

namespace {
std::mutex g_lock;
std::vector<RefusedFile> g_refused;

const char* ReasonText(RefusalReason reason) {
    switch (reason) {
    case RefusalReason::NotRegularFile:
        return "not a regular file";
    case RefusalReason::TooLarge:
        return "too large";
    case RefusalReason::SameFileAsDisk:
        return "the file of an earlier disk of the table";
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
        for (const RefusedFile& known : g_refused)
            if (known.path == file.path && known.disk == file.disk) return;
        g_refused.push_back(file);
    }
    CLogWriter::Log("Refused to read %s: %s", file.path.c_str(), ReasonText(file.reason));
}
}  // namespace

void NoteRefusedFile(const std::string& rawPath, RefusalReason reason, uint64_t limit) {
    Note(RefusedFile{Cleaned(rawPath), reason, limit});
}

void NoteRefusedDisk(const std::string& imagePath, int disk, int sameAsDisk) {
    Note(RefusedFile{Cleaned(imagePath), RefusalReason::SameFileAsDisk, 0, disk, sameAsDisk});
}

std::vector<RefusedFile> TakeRefusedFiles() {
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<RefusedFile> taken;
    taken.swap(g_refused);
    return taken;
}

}  // namespace dw
