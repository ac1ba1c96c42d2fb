// The Windows-made dynamic disks of fixtures/ (one group of nine disks, see its README),
// extracted sparse into a test's own folder at run time, and a disk table listing them.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace ldmfixtures {

// The nine images in disk-table order: the four MBR disks first, then the five GPT disks.
inline const QStringList& Images() {
    static const QStringList images = {
        QStringLiteral("ldm-2008r2-mirrored-1.img"), QStringLiteral("ldm-2008r2-raid5-1.img"),
        QStringLiteral("ldm-2008r2-spanned-1.img"),  QStringLiteral("ldm-2008r2-striped-1.img"),
        QStringLiteral("ldm-2008r2-mirrored-2.img"), QStringLiteral("ldm-2008r2-raid5-2.img"),
        QStringLiteral("ldm-2008r2-raid5-3.img"),    QStringLiteral("ldm-2008r2-spanned-2.img"),
        QStringLiteral("ldm-2008r2-striped-2.img")};
    return images;
}

inline QString Archive() {
    return qEnvironmentVariable("DW_SOURCE") + QStringLiteral("/tests/dynamic/fixtures/ldm-2008r2.tar.xz");
}

// Extracts the archive into `folder` (made when missing); the reason on failure.
inline QString Extract(const QString& folder) {
    if (!QFile::exists(Archive())) return QStringLiteral("no fixture archive at ") + Archive();
    if (!QDir().mkpath(folder)) return QStringLiteral("cannot make ") + folder;
    QProcess tar;
    tar.start(QStringLiteral("tar"), {QStringLiteral("-SJxf"), Archive(), QStringLiteral("-C"), folder});
    if (!tar.waitForFinished(120000) || tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0)
        return QStringLiteral("tar failed: ") + QString::fromLocal8Bit(tar.readAllStandardError());
    for (const QString& image : Images())
        if (!QFile::exists(folder + '/' + image)) return QStringLiteral("the archive lacks ") + image;
    return QString();
}

// Writes `folder`/disks.ini listing `images` as disks 0, 1, ... (file names inside `folder`).
inline bool WriteDiskTable(const QString& folder, const QStringList& images) {
    QFile table(folder + QStringLiteral("/disks.ini"));
    if (!table.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    for (int i = 0; i < images.size(); ++i)
        table.write(QStringLiteral("[Disk%1]\nImage=%2\n").arg(i).arg(images[i]).toUtf8());
    return table.error() == QFile::NoError;
}

// Runs a tool and gives its standard output; `status` gets its exit code (-1 when it crashed or
// did not finish).
inline QString RunTool(const QString& program, const QStringList& arguments, int* status = nullptr) {
    QProcess tool;
    tool.start(program, arguments);
    tool.waitForFinished(120000);
    if (status) *status = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    return QString::fromUtf8(tool.readAllStandardOutput());
}

}  // namespace ldmfixtures
