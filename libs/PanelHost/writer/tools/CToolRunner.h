// CToolRunner: runs one of the field's programs (mkfs.fat, mke2fs, mkntfs, ...) as a child
// process with an argument list, never through a shell, and says how it ended.
//
// Decided behaviours:
//  - The program is looked for in the system's program folders only (/usr/sbin, /usr/bin, /sbin,
//    /bin), never through PATH: this program runs with administrator rights.
//  - The child dies with this program and holds the disk locks the process holds while it runs
//    (platform::SpawnTool): a killed program leaves no tool writing on a disk.
//  - The child starts with posix_spawn (no copy of this process), with stdin on /dev/null, the
//    default action for every signal and none blocked. Its environment is this process's with
//    LC_ALL=C (its messages are logged and parsed), plus what Env adds.
//  - Descriptors given to Inherit stay open in the child and are named "/proc/self/fd/N" in its
//    arguments (CRangeAccess::ToolPath, CScratchImage::ToolPath); every other descriptor of this
//    process is closed on exec as usual.
//  - Text from the user (a label) enters the argument list only through OptionValue, attached to
//    its option in one argument ("-L" and "DATA" as "-LDATA"), which getopt reads as the option's
//    value whatever the text begins with; an empty text leaves the option out. Or after
//    EndOfOptions ("--"), for a program that honours it. It is never read as an option.
//  - stdout and stderr are merged; the first 64 KiB are kept for the log, and each line is handed
//    to the line handler while the tool runs (progress).
//  - A tool still running after the time limit (ten minutes unless set) is killed and has failed.
// Thread: any thread; Run blocks until the tool ended.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "writer/InPlaceExport.h"

namespace inplace {

class DW_INPLACE_EXPORT CToolRunner {
public:
    explicit CToolRunner(const QString& program);

    // An option or a value this program's own code chose.
    CToolRunner& Arg(const QString& argument);
    CToolRunner& OptionValue(const QString& option, const QString& userText);
    CToolRunner& EndOfOptions();
    CToolRunner& Inherit(int fd);
    CToolRunner& Env(const QString& name, const QString& value);
    CToolRunner& OnLine(std::function<void(const QString& line)> handler);
    CToolRunner& TimeLimit(int milliseconds);

    // True when the tool started and exited with 0; the log has its output otherwise.
    bool Run();
    bool Started() const { return m_started; }
    int ExitCode() const { return m_exitCode; }
    QString Output() const { return m_output; }
    QString Program() const { return m_program; }
    QStringList Arguments() const { return m_arguments; }

    // The program's full path in the system's program folders; empty when it is not installed.
    static QString Locate(const QString& program);

private:
    QString m_program;
    QStringList m_arguments;
    QStringList m_environment;
    std::vector<int> m_inherit;
    std::function<void(const QString&)> m_onLine;
    int m_timeLimit = 600000;
    bool m_started = false;
    int m_exitCode = -1;
    QString m_output;
};

}  // namespace inplace
