// Basic disks for the Convert to Dynamic tests, made with sfdisk, sgdisk and the file systems'
// own tools (never a loop device): their partitions, their files, and the readers of what a
// conversion made of them (the files' SHA-256 through the file systems' tools, ldmtool's
// volumes, sfdisk's table).
#pragma once

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace basicdisks {

inline constexpr int64_t kSector = 512;

inline uint64_t Be(const QByteArray& a, int at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | uint8_t(a[at + i]);
    return v;
}

// Runs a tool; its standard output (into `outFile` when one is named).
inline QByteArray RunTool(const QString& program, const QStringList& arguments, int* status = nullptr,
                          const QString& outFile = QString()) {
    QProcess tool;
    if (!outFile.isEmpty()) tool.setStandardOutputFile(outFile);
    tool.start(program, arguments);
    tool.waitForFinished(120000);
    if (status) *status = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    return tool.readAllStandardOutput();
}

inline QByteArray Sha(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// A partition of a disk made for the tests and the file system it holds ("ntfs", "fat", "ext4").
struct Part {
    int64_t start, sectors;
    QString fs;
};

// The files each file system gets: a text and some kilobytes that are not zeros.
inline std::map<QString, QByteArray> FilesOf(const Part& p) {
    QByteArray data;
    uint32_t x = uint32_t(p.start) * 2654435761u + 1;
    for (int i = 0; i < 60000; ++i) data += char((x = x * 1103515245u + 12345u) >> 16);
    return {{QStringLiteral("notes.txt"), ("kept across conversions on " + p.fs).toUtf8()},
            {QStringLiteral("data.bin"), data}};
}

inline bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Makes the file system of `p` with its files in a file of its own (the tools never touch the
// disk), then puts its bytes where the partition lies in `image`.
inline QString FillPartition(const QString& dir, const QString& image, const Part& p) {
    const QString fs = dir + QStringLiteral("/fs.img");
    QFile::remove(fs);
    {
        QFile f(fs);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(p.sectors * kSector)) return QStringLiteral("no room for ") + fs;
    }
    int status = 0;
    if (p.fs == QLatin1String("ntfs"))
        RunTool(QStringLiteral("mkfs.ntfs"),
                {QStringLiteral("-f"), QStringLiteral("-F"), QStringLiteral("-q"), QStringLiteral("-p"),
                 QString::number(p.start), QStringLiteral("-H"), QStringLiteral("255"), QStringLiteral("-S"),
                 QStringLiteral("63"), fs},
                &status);
    else if (p.fs == QLatin1String("fat"))
        RunTool(QStringLiteral("mkfs.fat"),
                {QStringLiteral("-F"), QStringLiteral("16"), QStringLiteral("-h"), QString::number(p.start), fs},
                &status);
    else
        RunTool(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), fs}, &status);
    if (status != 0) return QStringLiteral("mkfs failed for ") + p.fs;
    for (const auto& [name, bytes] : FilesOf(p)) {
        const QString source = dir + QStringLiteral("/source");
        if (!WriteFile(source, bytes)) return QStringLiteral("cannot write ") + source;
        if (p.fs == QLatin1String("ntfs"))
            RunTool(QStringLiteral("ntfscp"), {QStringLiteral("-f"), fs, source, name}, &status);
        else if (p.fs == QLatin1String("fat"))
            RunTool(QStringLiteral("mcopy"), {QStringLiteral("-i"), fs, source, QStringLiteral("::") + name}, &status);
        else
            RunTool(QStringLiteral("debugfs"),
                    {QStringLiteral("-w"), QStringLiteral("-R"), QStringLiteral("write %1 %2").arg(source, name), fs},
                    &status);
        if (status != 0) return QStringLiteral("cannot put ") + name + QStringLiteral(" into ") + p.fs;
    }
    QFile in(fs), disk(image);
    if (!in.open(QIODevice::ReadOnly) || !disk.open(QIODevice::ReadWrite) || !disk.seek(p.start * kSector))
        return QStringLiteral("cannot open ") + image;
    const QByteArray bytes = in.readAll();
    return disk.write(bytes) == bytes.size() ? QString() : QStringLiteral("cannot write ") + image;
}

// The SHA-256 of each file of the file system at `start` of `image`, read by the file system's
// own tools from a copy of its bytes ("name sha" lines).
inline QString FileHashes(const QString& dir, const QString& image, const Part& p, int64_t start) {
    const QString copy = dir + QStringLiteral("/read.img"), out = dir + QStringLiteral("/out");
    {
        QFile disk(image), part(copy);
        if (!disk.open(QIODevice::ReadOnly) || !disk.seek(start * kSector) ||
            !part.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QStringLiteral("unreadable");
        part.write(disk.read(p.sectors * kSector));
    }
    QStringList lines;
    for (const auto& entry : FilesOf(p)) {
        const QString& name = entry.first;
        QFile::remove(out);
        if (p.fs == QLatin1String("ntfs"))
            RunTool(QStringLiteral("ntfscat"), {copy, name}, nullptr, out);
        else if (p.fs == QLatin1String("fat"))
            RunTool(QStringLiteral("mcopy"),
                    {QStringLiteral("-n"), QStringLiteral("-i"), copy, QStringLiteral("::") + name, out});
        else
            RunTool(QStringLiteral("debugfs"),
                    {QStringLiteral("-R"), QStringLiteral("dump %1 %2").arg(name, out), copy});
        QFile f(out);
        lines << name + ' ' + (f.open(QIODevice::ReadOnly) ? Sha(f.readAll()) : QByteArray("missing"));
    }
    return lines.join('\n');
}

inline QString ExpectedHashes(const Part& p) {
    QStringList lines;
    for (const auto& [name, bytes] : FilesOf(p)) lines << name + ' ' + Sha(bytes);
    return lines.join('\n');
}

// What ldmtool reads of the group from `images`: each volume "Volume6 simple 49152 Disk10-01@2048"
// with its partition's start on its disk, sorted; or what went wrong.
inline QString LdmtoolVolumes(const QStringList& images, const std::string& group) {
    QStringList disks;
    for (const QString& image : images) disks << QStringLiteral("-d") << image;
    const auto show = [&](const QStringList& what) {
        const QByteArray text = RunTool(QStringLiteral("ldmtool"), disks + QStringList{QStringLiteral("show")} + what);
        const int brace = text.indexOf('{'), end = text.lastIndexOf('}');
        return brace < 0 ? QJsonObject() : QJsonDocument::fromJson(text.mid(brace, end - brace + 1)).object();
    };
    const QString g = QString::fromStdString(group);
    const QJsonObject diskgroup = show({QStringLiteral("diskgroup"), g});
    if (diskgroup.isEmpty()) return QStringLiteral("no group");
    QStringList volumes;
    for (const QJsonValue& name : diskgroup[QStringLiteral("volumes")].toArray()) {
        const QJsonObject v = show({QStringLiteral("volume"), g, name.toString()});
        QStringList parts;
        for (const QJsonValue& pn : v[QStringLiteral("partitions")].toArray()) {
            const QJsonObject part = show({QStringLiteral("partition"), g, pn.toString()});
            const QJsonObject disk = show({QStringLiteral("disk"), g, part[QStringLiteral("disk")].toString()});
            parts << pn.toString() + '@' +
                         QString::number(part[QStringLiteral("start")].toVariant().toLongLong() +
                                         disk[QStringLiteral("data-start")].toVariant().toLongLong());
        }
        volumes << QStringLiteral("%1 %2 %3 %4")
                       .arg(name.toString(), v[QStringLiteral("type")].toString())
                       .arg(v[QStringLiteral("size")].toVariant().toLongLong())
                       .arg(parts.join(','));
    }
    volumes.sort();
    return volumes.join(QStringLiteral(" | "));
}

// The table as sfdisk dumps it, the image's path as "disk", the partitions' unique GUIDs left
// out (Convert to Basic gives new ones) when asked.
inline QString Table(const QString& image, bool withoutPartitionGuids) {
    QString text = QString::fromUtf8(RunTool(QStringLiteral("sfdisk"), {QStringLiteral("-d"), image}));
    if (withoutPartitionGuids) text.remove(QRegularExpression(QStringLiteral(" uuid=[0-9A-F-]+,")));
    return text.replace(image, QStringLiteral("disk"));
}

struct Basic {
    QString image;
    bool gpt;
    std::vector<Part> parts;
};

// A basic disk at `image`: MBR of 64 MiB (NTFS, FAT, and ext4 when `withLinux`) or GPT of 96 MiB (the reserved
// partition, NTFS, FAT), every file system holding its files; `work` is a scratch folder.
inline Basic Make(const QString& work, const QString& image, bool gpt, QString* failure, bool withLinux = true) {
    Basic b{image, gpt, {}};
    QFile f(b.image);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || !f.resize((gpt ? 96 : 64) << 20))
        *failure = QStringLiteral("cannot make ") + image;
    f.close();
    int status = 0;
    if (gpt) {
        RunTool(
            QStringLiteral("sgdisk"),
            {QStringLiteral("-n1:2048:+32M"), QStringLiteral("-t1:0C01"),
             QStringLiteral("-c1:Microsoft reserved partition"), QStringLiteral("-n2:67584:+24M"),
             QStringLiteral("-t2:0700"), QStringLiteral("-c2:Basic data partition"), QStringLiteral("-n3:116736:+16M"),
             QStringLiteral("-t3:0700"), QStringLiteral("-c3:Basic data partition"), b.image},
            &status);
        b.parts = {{67584, 49152, QStringLiteral("ntfs")}, {116736, 32768, QStringLiteral("fat")}};
    } else {
        QProcess sfdisk;
        sfdisk.start(QStringLiteral("sfdisk"), {QStringLiteral("-q"), b.image});
        sfdisk.write(withLinux ? "label: dos\nlabel-id: 0x5eed0001\n2048,49152,7\n51200,32768,6\n83968,16384,83\n"
                               : "label: dos\nlabel-id: 0x5eed0001\n2048,49152,7\n51200,32768,6\n");
        sfdisk.closeWriteChannel();
        sfdisk.waitForFinished();
        status = sfdisk.exitCode();
        b.parts = {{2048, 49152, QStringLiteral("ntfs")},
                   {51200, 32768, QStringLiteral("fat")},
                   {83968, 16384, QStringLiteral("ext4")}};
    }
    if (status != 0) *failure = QStringLiteral("the table cannot be written");
    if (!withLinux && !gpt) b.parts.pop_back();
    for (const Part& p : b.parts)
        if (failure->isEmpty()) *failure = FillPartition(work, b.image, p);
    return b;
}

}  // namespace basicdisks
