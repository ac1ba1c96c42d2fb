/*
 * Builds small file systems inside a byte range of a disk image by running command-line tools,
 * then measures, checks and hashes what the range holds. Calls share no state: a Volume carries
 * the image path, kind, offset and length, and each function works out its tool arguments from it.
 * The ext4 tools and mtools address the range inside the image, while NTFS volumes, and FAT ones
 * when checked, pass through a private file that starts at byte 0. The length must follow a
 * resize, because it bounds what is extracted. Failures come back as values, so the caller decides
 * what fails the test.
 */
#include "VolumeKit.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstring>

#include "DeviceItems.h"

namespace mrtest {

namespace {
// Loops below hold at most 1 MiB at a time. The type is int64_t so that std::min with a remaining
// length deduces one type.
constexpr int64_t kChunk = 1 << 20;

struct Output {
    int exitCode = -1;
    QByteArray out;
};

// Blocks until the tool ends. The exit code stays -1 when it cannot be started or crashes.
// Standard error joins the output only on failure, so file contents read from standard output stay
// byte exact.
Output Run(const QString& program, const QStringList& args) {
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, args);
    Output result;
    if (!process.waitForStarted(10000)) return result;
    // A tool that reads standard input gets end of file instead of waiting.
    process.closeWriteChannel();
    process.waitForFinished(300000);
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    if (result.exitCode != 0) result.out += process.readAllStandardError();
    return result;
}

// Both suffixes count in bytes: 1 MiB gives "?offset=1048576" for the ext4 tools and "@@1048576"
// for mtools.
QString At(const Volume& v) { return v.image + "?offset=" + QString::number(v.offset); }
QString MtoolsAt(const Volume& v) { return v.image + "@@" + QString::number(v.offset); }

// A range running past the end of the file counts as failure, though out then holds the shorter
// data.
bool ReadBytes(const QString& file, int64_t offset, int64_t length, QByteArray* out) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(offset)) return false;
    *out = f.read(length);
    return out->size() == length;
}

// Little-endian, for 1 to 4 bytes that b must contain: 00 02 gives 512. The uint8_t cast keeps
// bytes from 0x80 up from sign-extending over the higher bits.
uint32_t Le(const QByteArray& b, int at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t(uint8_t(b[at + i])) << (8 * i);
    return v;
}
}  // namespace

int CodeOf(Fs fs) {
    switch (fs) {
    case Fs::Ext4:
        return devmodel::kFsExt4;
    case Fs::Fat16:
        return devmodel::kFsFat16;
    case Fs::Fat32:
        return devmodel::kFsFat32;
    case Fs::Ntfs:
        return devmodel::kFsNtfs;
    }
    return 0;
}

const char* NameOf(Fs fs) {
    switch (fs) {
    case Fs::Ext4:
        return "ext4";
    case Fs::Fat16:
        return "fat16";
    case Fs::Fat32:
        return "fat32";
    case Fs::Ntfs:
        return "ntfs";
    }
    return "";
}

QString MissingTool(Fs fs) {
    QStringList tools;
    switch (fs) {
    case Fs::Ext4:
        tools = QStringList{"mkfs.ext4", "debugfs", "e2fsck", "resize2fs"};
        break;
    case Fs::Fat16:
    case Fs::Fat32:
        tools = QStringList{"mkfs.fat", "mcopy", "mtype", "fsck.fat"};
        break;
    case Fs::Ntfs:
        tools = QStringList{"mkntfs", "ntfscp", "ntfscat", "ntfsfix", "ntfsresize"};
        break;
    }
    // Needed for every kind, and last, so a missing tool of the kind's own is reported first.
    tools << "sfdisk";
    for (const QString& tool : tools)
        if (QStandardPaths::findExecutable(tool).isEmpty() &&
            QStandardPaths::findExecutable(tool, {"/sbin", "/usr/sbin"}).isEmpty())
            return tool;
    return QString();
}

// Deterministic: the same arguments give the same bytes. The generator state runs on from file to
// file, so contents differ. The total slightly exceeds bytes: 4 files sharing 6 MiB start at
// 1572864 bytes and grow by 1531 each, 9186 extra in all.
Files SampleFiles(int seed, int count, int64_t bytes) {
    Files files;
    uint32_t state = 2654435761u * uint32_t(seed + 1);
    for (int i = 0; i < count; ++i) {
        // Sizes differ so that the files are not all whole clusters.
        const int64_t size = bytes / count + i * 1531;
        QByteArray data(static_cast<int>(size), Qt::Uninitialized);
        for (int64_t k = 0; k < size; ++k) {
            state = state * 1664525u + 1013904223u;
            // The top byte is used because the low bits of such a generator repeat after short
            // periods.
            data[static_cast<int>(k)] = static_cast<char>(state >> 24);
        }
        files[QStringLiteral("file%1.bin").arg(i)] = data;
    }
    return files;
}

// The image must already exist. Offsets should be whole 512-byte sectors and lengths whole KiB,
// since the divisions below drop any remainder. Only a failing tool fills *error; trouble with a
// local file returns false and leaves it alone.
bool MakeVolume(const Volume& v, const Files& files, QString* error) {
    QTemporaryDir temp;
    if (!temp.isValid()) return false;
    auto fail = [error](const QString& what, const Output& o) {
        if (error) *error = what + ": " + QString::fromUtf8(o.out);
        return false;
    };
    if (v.fs == Fs::Ext4) {
        const QString tree = temp.path() + "/tree";
        QDir().mkpath(tree);
        for (const auto& [name, data] : files) {
            QFile f(tree + "/" + name);
            if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) return false;
        }
        // The explicit size keeps the file system from running on to the end of the image: 48 MiB
        // is passed as 49152k.
        const Output o = Run("mkfs.ext4", {"-q", "-F", "-b", "4096", "-E", "offset=" + QString::number(v.offset), "-d",
                                           tree, v.image, QString::number(v.length / 1024) + "k"});
        return o.exitCode == 0 || fail("mkfs.ext4", o);
    }
    if (v.fs == Fs::Fat16 || v.fs == Fs::Fat32) {
        // Units differ: the offset is in 512-byte sectors, the size in KiB. 1 MiB and 48 MiB
        // become 2048 and 49152.
        const Output o = Run("mkfs.fat", {"-F", v.fs == Fs::Fat16 ? "16" : "32", "-n", "DATA", "--offset",
                                          QString::number(v.offset / 512), v.image, QString::number(v.length / 1024)});
        if (o.exitCode != 0) return fail("mkfs.fat", o);
        for (const auto& [name, data] : files) {
            const QString local = temp.path() + "/" + name;
            QFile f(local);
            if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) return false;
            // Flushes the buffered bytes before mcopy reads the file, as f is still in scope then.
            f.close();
            const Output c = Run("mcopy", {"-i", MtoolsAt(v), local, "::/" + name});
            if (c.exitCode != 0) return fail("mcopy", c);
        }
        return true;
    }
    const QString volume = temp.path() + "/volume.img";
    {
        // The inner scope closes the file before mkntfs opens it.
        QFile f(volume);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(v.length)) return false;
    }
    // A plain file has no partition start or geometry to query, so they are given; the start is
    // the volume's final place in the image, not its place in this file.
    Output o = Run("mkntfs", {"-q", "-F", "-Q", "-s", "512", "-p", QString::number(v.offset / 512), "-H", "255", "-S",
                              "63", volume});
    if (o.exitCode != 0) return fail("mkntfs", o);
    for (const auto& [name, data] : files) {
        const QString local = temp.path() + "/" + name;
        QFile f(local);
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) return false;
        f.close();
        o = Run("ntfscp", {"-f", volume, local, "/" + name});
        if (o.exitCode != 0) return fail("ntfscp", o);
    }
    // Into the range, leaving holes where the volume has none of its own data.
    QFile in(volume), out(v.image);
    // ReadWrite keeps the image's contents; WriteOnly alone would truncate it.
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::ReadWrite)) return false;
    for (int64_t at = 0; at < v.length; at += kChunk) {
        const QByteArray chunk = in.read(std::min(kChunk, v.length - at));
        // A zero chunk may be skipped only where the image already reads as zeros, otherwise old
        // bytes would show through inside the new volume.
        if (chunk.count('\0') == chunk.size()) {
            QByteArray old;
            out.seek(v.offset + at);
            old = out.read(chunk.size());
            if (old.count('\0') == old.size()) continue;
        }
        if (!out.seek(v.offset + at) || out.write(chunk) != chunk.size()) return false;
    }
    return true;
}

std::map<QString, QByteArray> Hashes(const Files& files) {
    std::map<QString, QByteArray> out;
    for (const auto& [name, data] : files) out[name] = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
    return out;
}

// A tool's non-zero exit leaves an empty value under that name, which cannot match the 32-byte
// hash from Hashes. If the NTFS range cannot be extracted the map is empty.
std::map<QString, QByteArray> FileHashes(const Volume& v, const QStringList& names) {
    std::map<QString, QByteArray> out;
    QTemporaryDir temp;
    QString copy;
    if (v.fs == Fs::Ntfs) {
        copy = temp.path() + "/volume.img";
        if (!ExtractRange(v.image, v.offset, v.length, copy)) return out;
    }
    for (const QString& name : names) {
        Output o;
        if (v.fs == Fs::Ext4)
            o = Run("debugfs", {"-R", "cat /" + name, At(v)});
        else if (v.fs == Fs::Ntfs)
            o = Run("ntfscat", {"-f", copy, "/" + name});
        else
            o = Run("mtype", {"-i", MtoolsAt(v), "::/" + name});
        out[name] = o.exitCode == 0 ? QCryptographicHash::hash(o.out, QCryptographicHash::Sha256) : QByteArray();
    }
    return out;
}

// The -n options keep the checkers from repairing anything. e2fsck reads the range in place; the
// others get an extracted copy of v.length bytes.
QString CheckVolume(const Volume& v) {
    if (v.fs == Fs::Ext4) {
        const Output o = Run("e2fsck", {"-f", "-n", At(v)});
        return o.exitCode == 0 ? QString() : QString::fromUtf8(o.out);
    }
    QTemporaryDir temp;
    const QString copy = temp.path() + "/volume.img";
    if (!ExtractRange(v.image, v.offset, v.length, copy)) return QStringLiteral("cannot read the range");
    const Output o = v.fs == Fs::Ntfs ? Run("ntfsfix", {"-n", copy}) : Run("fsck.fat", {"-n", copy});
    if (o.exitCode != 0) return QString::fromUtf8(o.out);
    // fsck.fat answers 0 for what it only warns about; a clean volume has nothing to say.
    if (v.fs != Fs::Ntfs && o.out.contains("Warning")) return QString::fromUtf8(o.out);
    return QString();
}

int64_t FileSystemBytes(const Volume& v) {
    QByteArray b;
    if (v.fs == Fs::Ext4) {
        if (!ReadBytes(v.image, v.offset + 1024, 1024, &b)) return -1;
        // The superblock lies 1024 bytes into the volume. The high half of the block count is
        // valid only with the 64-bit feature flag 0x80. 12288 blocks with a shift of 2 make 12288
        // * 4096 = 48 MiB.
        const uint64_t blocks = Le(b, 4, 4) | (Le(b, 0x60, 4) & 0x80 ? uint64_t(Le(b, 0x150, 4)) << 32 : 0);
        return int64_t(blocks) * (int64_t(1024) << Le(b, 24, 4));
    }
    if (!ReadBytes(v.image, v.offset, 512, &b)) return -1;
    const int64_t bps = Le(b, 11, 2);
    // The stored count leaves out the backup boot sector at the end, so one sector is added: 98303
    // at 512 bytes gives 48 MiB.
    if (v.fs == Fs::Ntfs) return (int64_t(Le(b, 0x28, 4)) | int64_t(Le(b, 0x2C, 4)) << 32) * bps + bps;
    // The 16-bit count is zero when the volume has too many sectors for it, as with 98304, and the
    // 32-bit field holds the number.
    const int64_t sectors = Le(b, 0x13, 2) ? Le(b, 0x13, 2) : Le(b, 0x20, 4);
    return sectors * bps;
}

QByteArray RangeSha(const QString& file, int64_t offset, int64_t length) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(offset)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (int64_t at = 0; at < length;) {
        const QByteArray chunk = f.read(std::min(kChunk, length - at));
        // The file ended before the range did: the result is empty, not the hash of a shorter
        // range.
        if (chunk.isEmpty()) return {};
        hash.addData(chunk);
        at += chunk.size();
    }
    return hash.result();
}

// Bytes depend on the absolute position, so a range can be filled in pieces with the same result.
// Position 513 with seed 3 gives 31 + 1 + 3 = 35. A missing file is created, even for length 0.
bool FillPattern(const QString& file, int64_t offset, int64_t length, uint8_t seed) {
    QFile f(file);
    if (!f.open(QIODevice::ReadWrite) || !f.seek(offset)) return false;
    QByteArray chunk(static_cast<int>(std::min(kChunk, length)), Qt::Uninitialized);
    for (int64_t at = 0; at < length; at += chunk.size()) {
        for (int i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>(((offset + at + i) / 512 * 31 + (offset + at + i) % 512 + seed) & 0xFF);
        // The last chunk is computed whole but written only up to the range's end.
        const int64_t take = std::min<int64_t>(chunk.size(), length - at);
        if (f.write(chunk.constData(), take) != take) return false;
    }
    return true;
}

bool ExtractRange(const QString& image, int64_t offset, int64_t length, const QString& file) {
    QFile in(image), out(file);
    if (!in.open(QIODevice::ReadOnly) || !in.seek(offset) || !out.open(QIODevice::WriteOnly) || !out.resize(length))
        return false;
    for (int64_t at = 0; at < length;) {
        const QByteArray chunk = in.read(std::min(kChunk, length - at));
        if (chunk.isEmpty()) return false;
        // The file was truncated and then set to full length, so skipped zero chunks stay holes
        // that read as zeros.
        if (chunk.count('\0') != chunk.size() && (!out.seek(at) || out.write(chunk) != chunk.size())) return false;
        at += chunk.size();
    }
    return true;
}

}  // namespace mrtest
