// The product log: printf-style lines with a time stamp, appended to the log file in the
// program's log folder; a capture hook lets tests read what was logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#define LOGSINK_EXPORT __attribute__((visibility("default")))

class LOGSINK_EXPORT CLogWriter {
public:
    // One line; the text is formatted like printf. Text from disks or files is passed as
    // an argument, never as the format.
    static void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // System-information lines of the start-up banner.
    static void CurrentDate();
    static void AppPath();
    static void OSPath();
    static void OSVersionInfo();
    static void MemoryInfo();
    // The operating-system description into buffer (zero-terminated, cut to size).
    static void GetOSVersionInfo(char* buffer, size_t size);

    // Where lines go: a file path; empty restores the default (<program>/../log/diskwright.log).
    static void SetLogFile(const std::string& path);
    static std::string LogFile();
    // Every line (without time stamp) is also handed to the hook; null removes it.
    using CaptureHook = std::function<void(const std::string& line)>;
    static void SetCaptureHook(CaptureHook hook);
};

// Records a disk's description and raw sectors for the diagnostic dump, in a file of its
// own per disk beside the log ("disk<N>.sectors.log").
class LOGSINK_EXPORT CLogInRiraDUZ {
public:
    explicit CLogInRiraDUZ(int diskIndex);
    ~CLogInRiraDUZ();
    void RecDiskInfo(const char* text);
    void RecSectorsInfo(int64_t sector, const void* data, unsigned size);

    CLogInRiraDUZ(const CLogInRiraDUZ&) = delete;
    CLogInRiraDUZ& operator=(const CLogInRiraDUZ&) = delete;

private:
    int m_disk;
    std::string m_text;
};
