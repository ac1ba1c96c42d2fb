// The trace sink: each trace is one line appended to "trace.log" beside the product log.
// Any thread; one write per line.
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "LogWriter.h"

extern "C" __attribute__((visibility("default"))) void log_write(const char* format, va_list args) {
    if (!format) return;
    char line[2048];
    int n = std::vsnprintf(line, sizeof(line) - 1, format, args);
    if (n < 0) return;
    if (n > static_cast<int>(sizeof(line)) - 2) n = static_cast<int>(sizeof(line)) - 2;
    line[n++] = '\n';
    const std::string log = CLogWriter::LogFile();
    const size_t slash = log.find_last_of('/');
    const std::string path = (slash == std::string::npos ? std::string(".") : log.substr(0, slash)) + "/trace.log";
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const ssize_t written = write(fd, line, static_cast<size_t>(n));
    (void)written;  // a trace that cannot be written is dropped
    close(fd);
}
