// The file-system checkers the module runs and how: which checker fits a partition, its
// argument list (read-only options only), where its programs are looked for, how a partition's
// byte range is handed to a checker that cannot start at an offset (a sparse copy in a private
// temporary folder), and running it. No shell, no loop device, nothing written to a disk.
#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <string>

namespace fscheck {

enum class Kind { None, Fat, Ntfs, Ext, ExFat };

// The checker for a partition: from the device model's file-system code where it names one
// (FAT 1-3, NTFS 4, ext 5, 6, 22), else from the partition's first bytes (boot sector names,
// the ext superblock's magic at byte 1080).
Kind KindOf(int fileSystemCode, const uint8_t* head, size_t size);
// How many of the partition's first bytes KindOf looks at.
constexpr size_t kHeadBytes = 4096;

struct Command {
    QString program;  // absolute path
    QStringList arguments;
};
// True when the kind's checker can be pointed at an offset inside an image.
bool TakesOffset(Kind kind);
// The read-only check of `target`: a file holding the file system, or (offset >= 0, only where
// TakesOffset) an image holding it at that byte offset. False when the checker is not installed.
bool BuildCommand(Kind kind, const QString& target, int64_t offset, Command* command);
// The checker's program in the system's program folders (never from PATH); empty when missing.
QString FindProgram(const QString& name);

// Copies `length` bytes from `offset` of the open file or device into a new file at `path`,
// leaving holes where the source has holes or zeros. False on any I/O failure.
bool CopyRangeSparse(int fd, int64_t offset, int64_t length, const std::string& path);

// Runs the command; its exit code, or -1 when it could not start, crashed or overran the
// timeout (then it is killed). Its output (both streams) goes to `output`.
int RunCommand(const Command& command, QString* output, int timeoutMs);

}  // namespace fscheck
