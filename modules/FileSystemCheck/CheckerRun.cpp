/*
 * Chooses a file-system checker for a partition, builds its read-only command line and runs it
 * with a time limit. KindOf gives the kind, and BuildCommand turns it into a program path and
 * arguments. A checker that cannot start at an offset needs the partition as a file of its own,
 * which CopyRangeSparse produces from an open descriptor. RunCommand then returns the exit code
 * uninterpreted, leaving its meaning to the caller.
 */
#include "CheckerRun.h"

#include <QFileInfo>
#include <QProcess>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace fscheck {

namespace {

// The size test comes first, so a short head simply fails to match and is not read past its end.
bool HasText(const uint8_t* head, size_t size, size_t at, const char* text) {
    const size_t length = std::strlen(text);
    return size >= at + length && std::memcmp(head + at, text, length) == 0;
}

bool AllZero(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (data[i]) return false;
    return true;
}

// Moves size bytes at offset at through pread or pwrite, going on after short transfers.
template <class Transfer, class Byte>
bool TransferFully(Transfer transfer, int fd, Byte* buffer, size_t size, int64_t at) {
    while (size > 0) {
        const ssize_t n = transfer(fd, buffer, size, at);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the end of the source or no progress, so a range reaching past the end fails
        // instead of looping.
        if (n <= 0) return false;
        buffer += n;
        size -= size_t(n);
        at += n;
    }
    return true;
}

bool ReadFully(int fd, uint8_t* buffer, size_t size, int64_t at) { return TransferFully(pread, fd, buffer, size, at); }

bool WriteFully(int fd, const uint8_t* buffer, size_t size, int64_t at) {
    return TransferFully(pwrite, fd, buffer, size, at);
}

}  // namespace

// A recognised code decides without looking at the head; other codes fall through to the
// signatures, where a null head gives None.
Kind KindOf(int code, const uint8_t* head, size_t size) {
    if (code >= 1 && code <= 3) return Kind::Fat;
    if (code == 4) return Kind::Ntfs;
    if (code == 5 || code == 6 || code == 22) return Kind::Ext;
    if (!head) return Kind::None;
    if (HasText(head, size, 3, "EXFAT   ")) return Kind::ExFat;
    if (HasText(head, size, 3, "NTFS    ")) return Kind::Ntfs;
    if (HasText(head, size, 82, "FAT32   ") || HasText(head, size, 54, "FAT12   ") ||
        HasText(head, size, 54, "FAT16   "))
        return Kind::Fat;
    if (size >= 1082 && head[1080] == 0x53 && head[1081] == 0xEF) return Kind::Ext;
    return Kind::None;
}

// e2fsck accepts an offset as a suffix of the file name, which BuildCommand appends.
bool TakesOffset(Kind kind) { return kind == Kind::Ext; }

QString FindProgram(const QString& name) {
    for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
        const QFileInfo file(QString::fromLatin1(folder) + '/' + name);
        if (file.isFile() && file.isExecutable()) return file.absoluteFilePath();
    }
    return QString();
}

// A negative offset means the target itself holds the file system. With offset 1048576, an ext
// target "-disk.img" becomes "./-disk.img?offset=1048576".
bool BuildCommand(Kind kind, const QString& target, int64_t offset, Command* command) {
    QString name;
    QStringList arguments;
    switch (kind) {
    case Kind::Fat:
        name = QStringLiteral("fsck.fat");
        arguments = QStringList{QStringLiteral("-n")};
        break;
    case Kind::Ntfs:
        name = QStringLiteral("ntfsfix");
        arguments = QStringList{QStringLiteral("-n")};
        break;
    case Kind::Ext:
        // -f: check also a file system marked clean; -n: open it read-only, answer every question no.
        name = QStringLiteral("e2fsck");
        arguments = QStringList{QStringLiteral("-f"), QStringLiteral("-n")};
        break;
    case Kind::ExFat:
        name = QStringLiteral("fsck.exfat");
        arguments = QStringList{QStringLiteral("-n")};
        break;
    case Kind::None:
        return false;
    }
    // A question mark already in the name would be confused with the one that introduces the
    // offset suffix.
    if (offset >= 0 && (!TakesOffset(kind) || target.contains('?'))) return false;
    command->program = FindProgram(name);
    if (command->program.isEmpty()) return false;
    // A target that looks like an option is never handed over as one.
    QString path = target.startsWith('-') ? QStringLiteral("./") + target : target;
    if (offset >= 0) path += QStringLiteral("?offset=%1").arg(offset);
    command->arguments = arguments;
    command->arguments << path;
    return true;
}

bool CopyRangeSparse(int fd, int64_t offset, int64_t length, const std::string& path) {
    if (fd < 0 || offset < 0 || length <= 0) return false;
    // O_EXCL makes an existing path fail here, before the unlink below could remove a file this
    // call did not create.
    const int out = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) return false;
    // Sets the full length up front, so ranges that are skipped later read back as zeros and a
    // trailing hole still counts towards the size.
    bool ok = ftruncate(out, length) == 0;
    const int64_t end = offset + length;
    std::vector<uint8_t> buffer(1u << 20);
    for (int64_t at = offset; ok && at < end;) {
        int64_t data = lseek(fd, at, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // nothing but a hole up to the end
            data = at;                  // no hole information: everything is data
        }
        if (data >= end) break;
        // The end of this data run, cut to the range; if the query fails, the rest of the range is
        // treated as data.
        int64_t hole = lseek(fd, data, SEEK_HOLE);
        if (hole < 0 || hole > end) hole = end;
        for (int64_t pos = data; ok && pos < hole;) {
            const size_t count = size_t(std::min<int64_t>(int64_t(buffer.size()), hole - pos));
            ok = ReadFully(fd, buffer.data(), count, pos);
            // Zero blocks are skipped to stay holes. Positions shift by the range start: with
            // offset 1 MiB, the block read at 2 MiB is written at 1 MiB.
            if (ok && !AllZero(buffer.data(), count)) ok = WriteFully(out, buffer.data(), count, pos - offset);
            pos += int64_t(count);
        }
        at = hole;
    }
    // close is called first so that it runs even after a failure, and an error it reports also
    // fails the copy. An incomplete file is then removed.
    ok = close(out) == 0 && ok;
    if (!ok) unlink(path.c_str());
    return ok;
}

int RunCommand(const Command& command, QString* output, int timeoutMs) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // With the null device as input, a checker that asks a question reads end of file instead of
    // waiting for an answer.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(command.program, command.arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(10000)) return -1;
    QByteArray text;
    bool ended = false;
    // Waits in 200 ms steps and collects output after each one. The limit is rounded up to a whole
    // step: 500 allows three waits, about 600 ms.
    for (int waited = 0; waited < timeoutMs && !ended; waited += 200) {
        ended = process.waitForFinished(200);
        text += process.readAll();
    }
    if (!ended) {
        process.kill();
        process.waitForFinished(5000);
    }
    // Picks up whatever arrived after the last step, including output from before a kill, so the
    // caller gets the partial text even when -1 is returned.
    text += process.readAll();
    if (output) *output = QString::fromLocal8Bit(text);
    if (!ended || process.exitStatus() != QProcess::NormalExit) return -1;
    return process.exitCode();
}

}  // namespace fscheck
