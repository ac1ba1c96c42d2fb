/*
 * Answers questions about a disk image and the file systems in it by running command-line tools
 * and parsing what they print, or by reading the image file directly. Tool calls go through one
 * helper that yields empty bytes when the process did not finish normally, so most functions
 * report failure as an empty result or false. Fingerprint and ExtractRange use system calls
 * instead and skip holes, which keeps large sparse images cheap. No state is kept between calls:
 * each one looks at the image afresh.
 */
#include "ImagePeers.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace e2e {

namespace {
constexpr int kToolMs = 60000;
// Part of the fingerprint's definition: another size would split the data at other offsets and
// give the same image a different hash.
constexpr uint64_t kBlock = 64 * 1024;

// Returns standard output even when the tool exits non-zero, so callers that care must pass
// exitCode. It is left untouched if the tool fails to start, crashes or times out, which is why
// callers set it to -1 first.
QByteArray Run(const QString& program, const QStringList& arguments, int* exitCode = nullptr) {
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(kToolMs) || tool.exitStatus() != QProcess::NormalExit) return {};
    if (exitCode) *exitCode = tool.exitCode();
    return tool.readAllStandardOutput();
}
}  // namespace

// Start and size stay in the units sfdisk reports, which are sectors, not bytes. If the tool fails
// or prints no JSON, every lookup falls through to an empty value and the list is empty.
QVector<TableEntry> ReadTable(const QString& image) {
    QVector<TableEntry> entries;
    const QJsonObject table = QJsonDocument::fromJson(Run(QStringLiteral("sfdisk"), {QStringLiteral("--json"), image}))
                                  .object()
                                  .value(QStringLiteral("partitiontable"))
                                  .toObject();
    for (const QJsonValue& value : table.value(QStringLiteral("partitions")).toArray()) {
        const QJsonObject partition = value.toObject();
        TableEntry entry;
        entry.start = static_cast<uint64_t>(partition.value(QStringLiteral("start")).toDouble());
        entry.size = static_cast<uint64_t>(partition.value(QStringLiteral("size")).toDouble());
        entry.type = partition.value(QStringLiteral("type")).toString();
        entries.push_back(entry);
    }
    return entries;
}

// Index 0 asks for the disk's own GUID; 1 and up count partitions in the order sfdisk lists them,
// which need not match their partition numbers. The result has the on-disk byte order:
// 00112233-4455-6677-... gives 33 22 11 00 55 44 77 66, then the rest unchanged.
QByteArray GptGuid(const QString& image, int index) {
    const QJsonObject table = QJsonDocument::fromJson(Run(QStringLiteral("sfdisk"), {QStringLiteral("--json"), image}))
                                  .object()
                                  .value(QStringLiteral("partitiontable"))
                                  .toObject();
    const QJsonArray partitions = table.value(QStringLiteral("partitions")).toArray();
    if (index > partitions.size()) return {};
    const QUuid guid(index == 0 ? table.value(QStringLiteral("id")).toString()
                                : partitions[index - 1].toObject().value(QStringLiteral("uuid")).toString());
    // Also catches an identifier that is not a GUID, since QUuid parses such text as null.
    if (guid.isNull()) return {};
    // The first three fields little-endian, the last eight bytes as they are.
    QByteArray bytes = guid.toRfc4122();
    std::reverse(bytes.begin(), bytes.begin() + 4);
    std::reverse(bytes.begin() + 4, bytes.begin() + 6);
    std::reverse(bytes.begin() + 6, bytes.begin() + 8);
    return bytes;
}

QMap<QString, QString> ProbeAt(const QString& image, uint64_t offset) {
    QMap<QString, QString> keys;
    const QByteArray out =
        Run(QStringLiteral("blkid"), {QStringLiteral("-p"), QStringLiteral("-O"), QString::number(offset),
                                      QStringLiteral("-o"), QStringLiteral("export"), image});
    for (const QByteArray& line : out.split('\n')) {
        const int equals = line.indexOf('=');
        // Splits at the first equals sign only, so a value may contain more of them; blank lines
        // are dropped.
        if (equals > 0) keys.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    return keys;
}

// Exit code 0 alone is not enough; the success sentence must be in the output too.
bool VerifyGpt(const QString& image, QString* output) {
    int exitCode = -1;
    *output = QString::fromUtf8(Run(QStringLiteral("sgdisk"), {QStringLiteral("-v"), image}, &exitCode));
    return exitCode == 0 && output->contains(QLatin1String("No problems found"));
}

// Hashes the bytes in [from, to), where a to of 0 means the end of the image. Any open or read
// error gives an empty result.
QByteArray Fingerprint(const QString& image, uint64_t from, uint64_t to) {
    const int fd = open(QFile::encodeName(image).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat info = {};
    fstat(fd, &info);
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    const uint64_t end = to == 0 ? size : std::min(to, size);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The whole image's size goes in first, so resizing the image changes the result even if the
    // range's bytes stay equal.
    hash.addData(QByteArray::number(static_cast<qulonglong>(size)));
    std::vector<char> block(kBlock);
    const std::vector<char> zeros(kBlock, 0);
    // Holes read as zeros: only blocks that hold data are read, each whole 64 KiB block (so
    // that how the file system split the data does not matter), and all-zero blocks are left
    // out; each other block is hashed with its offset.
    uint64_t next = from - from % kBlock;
    while (next < end) {
        const off_t data = lseek(fd, static_cast<off_t>(next), SEEK_DATA);
        // SEEK_DATA fails when no data follows, which ends the scan normally.
        if (data < 0 || static_cast<uint64_t>(data) >= end) break;
        const off_t hole = lseek(fd, data, SEEK_HOLE);
        const uint64_t stop = std::min<uint64_t>(end, hole < 0 ? end : static_cast<uint64_t>(hole));
        // Steps back to the start of the block holding the data, but not before next, so no block
        // is hashed twice. With next 0 and data at 70000, it starts at 65536.
        for (uint64_t offset = std::max(next, static_cast<uint64_t>(data) - data % kBlock); offset < stop;
             offset += kBlock) {
            // Clips the outer blocks to the range: from 100000 lies in the block at 65536, so
            // 31072 bytes are read, up to 131072.
            const uint64_t first = std::max(offset, from);
            const size_t want = static_cast<size_t>(std::min(offset + kBlock, end) - first);
            if (pread(fd, block.data(), want, static_cast<off_t>(first)) != static_cast<ssize_t>(want)) {
                close(fd);
                return {};
            }
            if (std::equal(block.begin(), block.begin() + want, zeros.begin())) continue;
            hash.addData(QByteArray::number(static_cast<qulonglong>(first)));
            hash.addData(block.data(), static_cast<int>(want));
        }
        // Rounds up to a block boundary, as the block holding stop was already read whole: 70000
        // becomes 131072, while 131072 stays.
        next = stop + (kBlock - stop % kBlock) % kBlock;
    }
    close(fd);
    return hash.result().toHex();
}

// Copies the range to the start of a new file, overwriting an old one. Setting the length first
// leaves holes that read as zeros, so only data needs copying.
bool ExtractRange(const QString& image, uint64_t offset, uint64_t length, const QString& file) {
    const int in = open(QFile::encodeName(image).constData(), O_RDONLY | O_CLOEXEC);
    const int out = open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = in >= 0 && out >= 0 && ftruncate(out, static_cast<off_t>(length)) == 0;
    std::vector<char> buffer(4 << 20);
    const uint64_t end = offset + length;
    for (off_t at = ok ? lseek(in, static_cast<off_t>(offset), SEEK_DATA) : -1;
         ok && at >= 0 && static_cast<uint64_t>(at) < end;) {
        const off_t hole = std::min<off_t>(lseek(in, at, SEEK_HOLE), static_cast<off_t>(end));
        while (ok && at < hole) {
            const ssize_t n = pread(in, buffer.data(), size_t(std::min<off_t>(hole - at, off_t(buffer.size()))), at);
            // Positions shift down by offset: with offset 1 MiB, data at 3 MiB lands at 2 MiB. A
            // short read just continues from where it stopped.
            ok = n > 0 && pwrite(out, buffer.data(), size_t(n), at - static_cast<off_t>(offset)) == n;
            at += n > 0 ? n : 0;
        }
        at = lseek(in, hole, SEEK_DATA);
    }
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    return ok;
}

// Takes no offset, so the volume must begin at byte 0 of the file. An empty file and a failure
// look the same to the caller.
QByteArray NtfsCat(const QString& file, const QString& path) {
    int exitCode = -1;
    const QByteArray bytes = Run(QStringLiteral("ntfscat"), {QStringLiteral("-f"), file, path}, &exitCode);
    return exitCode == 0 ? bytes : QByteArray();
}

bool NtfsClean(const QString& file, QString* output) {
    int exitCode = -1;
    *output = QString::fromUtf8(Run(QStringLiteral("ntfsfix"), {QStringLiteral("-n"), file}, &exitCode));
    // With -n ntfsfix only reports, so its text is searched for bad signs as well as checking the
    // exit code.
    return exitCode == 0 && !output->contains(QLatin1String("BAD")) && !output->contains(QLatin1String("FAILED"));
}

QByteArray FatCat(const QString& image, uint64_t offset, const QString& path) {
    int exitCode = -1;
    const QByteArray bytes =
        Run(QStringLiteral("mtype"), {QStringLiteral("-i"), image + "@@" + QString::number(offset), "::" + path},
            &exitCode);
    return exitCode == 0 ? bytes : QByteArray();
}

// The check runs on a copy of the range in scratch, which is overwritten and then removed. If the
// copy fails, output is not set.
bool FatClean(const QString& image, uint64_t offset, uint64_t length, const QString& scratch, QString* output) {
    if (!ExtractRange(image, offset, length, scratch)) return false;
    int exitCode = -1;
    *output = QString::fromUtf8(Run(QStringLiteral("fsck.fat"), {QStringLiteral("-n"), scratch}, &exitCode));
    QFile::remove(scratch);
    return exitCode == 0;
}

QByteArray HivexGet(const QString& hive, const QString& key, const QString& value) {
    int exitCode = -1;
    // A binary value's bytes come as they are.
    const QByteArray bytes = Run(QStringLiteral("hivexget"), {hive, key, value}, &exitCode);
    return exitCode == 0 ? bytes : QByteArray();
}

}  // namespace e2e
