// The bytes a command and its children hand to write calls, file by file, counted by strace
// (-f -y). The kernel's write_bytes counts whole page-cache folios, so a write of a few bytes
// may count 16 KiB; this counts what was written. Header only, for benchmark programs.
//  - TraceWrites runs argv under strace into a trace file and sums, per path, the bytes that
//    write, pwrite64, writev, pwritev and pwritev2 returned; pipes, sockets and /dev are left
//    out. False when strace is missing, cannot run the command, or the trace cannot be read.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "BenchKit.h"

namespace benchkit {

using WrittenByPath = std::map<std::string, uint64_t>;

namespace trace_detail {

// The path strace -y printed for the first argument ("write(5</a/b>, ..."), "" for none.
inline std::string PathOfCall(const std::string& line, size_t open) {
    const size_t from = line.find('<', open);
    const size_t to = line.find(">,", from);
    if (from == std::string::npos || to == std::string::npos) return std::string();
    return line.substr(from + 1, to - from - 1);
}

// The value a finished call returned (" = 32"); -1 for an error or an unfinished call.
inline long long ReturnOf(const std::string& line) {
    const size_t at = line.rfind(" = ");
    if (at == std::string::npos) return -1;
    char* end = nullptr;
    const long long value = std::strtoll(line.c_str() + at + 3, &end, 10);
    return end == line.c_str() + at + 3 ? -1 : value;
}

inline bool IsWriteCall(const std::string& name) {
    return name == "write" || name == "pwrite64" || name == "writev" || name == "pwritev" || name == "pwritev2";
}

inline void Add(WrittenByPath* out, const std::string& path, long long bytes) {
    if (bytes <= 0 || path.empty() || path[0] != '/' || path.rfind("/dev/", 0) == 0) return;
    (*out)[path] += uint64_t(bytes);
}

}  // namespace trace_detail

// Sums a trace written by strace -f -y: "PID call(FD<path>, ...) = N", calls interrupted by
// another process's ("<unfinished ...>") taken up by their "<... call resumed>" line.
inline WrittenByPath ReadWriteTrace(const std::string& traceFile) {
    using namespace trace_detail;
    WrittenByPath out;
    std::map<std::string, std::string> pending;  // pid -> path of its unfinished write
    std::ifstream in(traceFile);
    std::string line;
    while (std::getline(in, line)) {
        // strace pads the pid to five places: "7683  write(...".
        const size_t space = line.find(' ');
        const size_t call = line.find_first_not_of(' ', space);
        if (space == std::string::npos || call == std::string::npos) continue;
        const std::string pid = line.substr(0, space), rest = line.substr(call);
        if (rest.rfind("<... ", 0) == 0) {
            const auto it = pending.find(pid);
            if (it == pending.end()) continue;
            if (rest.find(" resumed>") != std::string::npos) Add(&out, it->second, ReturnOf(rest));
            pending.erase(it);
            continue;
        }
        const size_t open = rest.find('(');
        if (open == std::string::npos || !IsWriteCall(rest.substr(0, open))) continue;
        const std::string path = PathOfCall(rest, open);
        if (rest.find("<unfinished ...>") != std::string::npos)
            pending[pid] = path;
        else
            Add(&out, path, ReturnOf(rest));
    }
    return out;
}

// Runs argv under strace (its own output discarded) and gives the bytes written per path.
inline bool TraceWrites(const std::vector<std::string>& argv, const std::string& traceFile, WrittenByPath* out) {
    std::vector<std::string> command = {
        "strace", "-f", "-y", "-qq", "-e", "trace=write,pwrite64,writev,pwritev,pwritev2", "-o", traceFile};
    command.insert(command.end(), argv.begin(), argv.end());
    ::unlink(traceFile.c_str());
    Spawn(command);  // the command's own exit status is the caller's to judge
    std::ifstream probe(traceFile);
    if (!probe) return false;
    *out = ReadWriteTrace(traceFile);
    return true;
}

// The bytes written to paths that begin with prefix.
inline uint64_t WrittenUnder(const WrittenByPath& written, const std::string& prefix) {
    uint64_t sum = 0;
    for (const auto& [path, bytes] : written)
        if (path.rfind(prefix, 0) == 0) sum += bytes;
    return sum;
}

}  // namespace benchkit
