// The Windows-made dynamic disks of fixtures/ (two groups, one made by Windows Server 2008 R2 and
// one by Windows Server 2003 R2, see its README), extracted sparse into a test's own folder at run
// time, and a disk table listing them.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <vector>

namespace ldmfixtures {

// One Windows-made group: its archive, its images in disk-table order and its GUID.
struct FixtureSet {
    QString name;     // "2008r2", "2003r2": what a parameterised test is named after
    QString archive;  // under tests/dynamic/fixtures
    QStringList images;
    QString groupGuid;
};

// The 2008 R2 group: nine disks, the four MBR ones first, then the five GPT ones.
inline const FixtureSet& Set2008() {
    static const FixtureSet set = {
        QStringLiteral("2008r2"),
        QStringLiteral("ldm-2008r2.tar.xz"),
        {QStringLiteral("ldm-2008r2-mirrored-1.img"), QStringLiteral("ldm-2008r2-raid5-1.img"),
         QStringLiteral("ldm-2008r2-spanned-1.img"), QStringLiteral("ldm-2008r2-striped-1.img"),
         QStringLiteral("ldm-2008r2-mirrored-2.img"), QStringLiteral("ldm-2008r2-raid5-2.img"),
         QStringLiteral("ldm-2008r2-raid5-3.img"), QStringLiteral("ldm-2008r2-spanned-2.img"),
         QStringLiteral("ldm-2008r2-striped-2.img")},
        QStringLiteral("06495a84-fbfd-11e1-8cf9-52540061f5db")};
    return set;
}

// The 2003 R2 group: ten MBR disks.
inline const FixtureSet& Set2003() {
    static const FixtureSet set = {
        QStringLiteral("2003r2"),
        QStringLiteral("ldm-2003r2.tar.xz"),
        {QStringLiteral("ldm-2003r2-simple-1.img"), QStringLiteral("ldm-2003r2-spanned-1.img"),
         QStringLiteral("ldm-2003r2-spanned-2.img"), QStringLiteral("ldm-2003r2-striped-1.img"),
         QStringLiteral("ldm-2003r2-striped-2.img"), QStringLiteral("ldm-2003r2-mirrored-1.img"),
         QStringLiteral("ldm-2003r2-mirrored-2.img"), QStringLiteral("ldm-2003r2-raid5-1.img"),
         QStringLiteral("ldm-2003r2-raid5-2.img"), QStringLiteral("ldm-2003r2-raid5-3.img")},
        QStringLiteral("03c0c4fc-8b6f-402b-9431-4be2e5823b1c")};
    return set;
}

// Both groups, for the tests every writer runs on each.
inline std::vector<FixtureSet> Sets() { return {Set2008(), Set2003()}; }

// The 2008 R2 group's images (what most tests of the reading side use).
inline const QStringList& Images() { return Set2008().images; }

inline QString Archive(const FixtureSet& set = Set2008()) {
    return qEnvironmentVariable("DW_SOURCE") + QStringLiteral("/tests/dynamic/fixtures/") + set.archive;
}

// Extracts every group's archive into `folder` (made when missing); the reason on failure.
inline QString Extract(const QString& folder) {
    if (!QDir().mkpath(folder)) return QStringLiteral("cannot make ") + folder;
    for (const FixtureSet& set : Sets()) {
        if (!QFile::exists(Archive(set))) return QStringLiteral("no fixture archive at ") + Archive(set);
        QProcess tar;
        tar.start(QStringLiteral("tar"), {QStringLiteral("-SJxf"), Archive(set), QStringLiteral("-C"), folder});
        if (!tar.waitForFinished(120000) || tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0)
            return QStringLiteral("tar failed: ") + QString::fromLocal8Bit(tar.readAllStandardError());
        for (const QString& image : set.images)
            if (!QFile::exists(folder + '/' + image)) return QStringLiteral("the archive lacks ") + image;
    }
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
