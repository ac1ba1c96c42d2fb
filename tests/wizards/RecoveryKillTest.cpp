// The recovery wizard's table write killed at each of its writes, whole and torn, then the
// disks folder copied (new files) or reached by another spelling of its path: the next start
// finds the write record beside the disk by what the disk holds, and finishing or putting back
// leaves a GPT that sgdisk verifies, holding the old table or the recovered one.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "platform/DiskTable.h"
#include "platform/WriteRecord.h"
#include "support/KillChild.h"
#include "support/MissingTool.h"

namespace {

constexpr qint64 kSector = 512;
constexpr qint64 kDiskSectors = 131072;  // 64 MiB

QString Program(const QString& name) {
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
        if (QFileInfo(folder + name).isExecutable()) return folder + name;
    return QString();
}

// Runs a tool; its standard output (and error when it fails), and whether it ended with 0.
bool Tool(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
    QProcess process;
    process.start(Program(program), args);
    if (!process.waitForStarted() || !process.waitForFinished(120000)) return false;
    const bool ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (out) *out = process.readAllStandardOutput() + (ok ? QByteArray() : process.readAllStandardError());
    return ok;
}

// The table as sfdisk dumps it, without the device's name and the partitions' GUIDs (a
// recovered find gets a new one each run).
QStringList Dump(const QString& image) {
    QByteArray out;
    Tool("sfdisk", {"-d", image}, &out);
    QStringList lines;
    for (QString line : QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts))
        if (!line.startsWith("device:"))
            lines << line.replace(image, "disk").remove(QRegularExpression(", uuid=[0-9A-Fa-f-]+"));
    return lines;
}

bool GptClean(const QString& image, QByteArray* report) {
    Tool("sgdisk", {"-v", image}, report);
    return report->contains("No problems found");
}

class RecoveryKill : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"sfdisk", "sgdisk", "mkfs.ext4"})
            if (Program(tool).isEmpty()) DW_MISSING_TOOL() << tool << " is missing";
        ASSERT_NO_FATAL_FAILURE(killtest::FindChildAndShim("wizards_recovery_kill_child", &m_child, &m_shim));
        ASSERT_TRUE(m_dir.isValid());
        m_disks = m_dir.path() + "/disks";
        ASSERT_TRUE(QDir().mkpath(m_disks) && QDir().mkpath(m_dir.path() + "/bin"));
        QFile table(m_disks + "/disks.ini");
        ASSERT_TRUE(table.open(QIODevice::WriteOnly));
        table.write("[Disk0]\nImage=disk.img\n");
    }
    void TearDown() override { platform::SetDisksFolder(std::string()); }

    // A file system of its own, copied into the image at start.
    void PutExt4(const QString& image, qint64 start, qint64 sectors, const QString& label) {
        const QString fs = m_dir.path() + "/fs.tmp";
        QFile::remove(fs);
        QFile file(fs);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(sectors * kSector));
        file.close();
        ASSERT_TRUE(Tool("mkfs.ext4", {"-q", "-F", "-L", label, fs}));
        QFile in(fs), out(image);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::ReadWrite) && out.seek(start * kSector));
        ASSERT_EQ(out.write(in.readAll()), sectors * kSector);
    }

    // Looks at the disk as the next start does, from the disks folder `folder`: the record beside
    // the image is found, put back when the write stopped part-way and dropped otherwise; the
    // table left is the damaged one or the recovered one, and sgdisk finds nothing wrong.
    void NextStart(const QString& folder, const QStringList& damaged, const QStringList& recovered) {
        platform::SetDisksFolder(folder.toStdString());
        platform::ReloadDiskTable();
        const QString image = folder + "/disk.img";
        const bool recordThere = QFile::exists(image + ".write-undo");
        const std::vector<platform::InterruptedWrite> records = platform::FindInterruptedWrites();
        ASSERT_EQ(records.size(), recordThere ? 1u : 0u) << "the record beside the disk is the disk's";
        if (recordThere) {
            if (records[0].state == platform::InterruptedWrite::kPartial)
                ASSERT_TRUE(platform::RestoreInterruptedWrite(records[0]));
            else
                ASSERT_TRUE(platform::DiscardInterruptedWrite(records[0]));
        }
        QByteArray report;
        EXPECT_TRUE(GptClean(image, &report)) << report.toStdString();
        const QStringList left = Dump(image);
        EXPECT_TRUE(left == damaged || left == recovered) << left.join('\n').toStdString();
    }

    QTemporaryDir m_dir;
    QString m_disks;
    std::string m_child, m_shim;
};

TEST_F(RecoveryKill, CopiedOrRespeltFolderFinishesOrPutsBack) {
    const QString image = m_disks + "/disk.img", master = m_dir.path() + "/master.img";
    {
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(kDiskSectors * kSector));
    }
    QByteArray out;
    ASSERT_TRUE(Tool("sgdisk",
                     {"-o", "-n", "1:2048:34815", "-c", "1:first", "-n", "2:34816:67583", "-c", "2:second", "-n",
                      "3:67584:100351", "-c", "3:third", image},
                     &out))
        << out.toStdString();
    const std::pair<qint64, const char*> volumes[] = {{2048, "first"}, {34816, "second"}, {67584, "third"}};
    for (const auto& [start, label] : volumes) ASSERT_NO_FATAL_FAILURE(PutExt4(image, start, 32768, label));
    ASSERT_TRUE(Tool("sgdisk", {"-d", "2", image}));  // both tables lose the second entry
    const QStringList damaged = Dump(image);
    ASSERT_TRUE(Tool("cp", {"--sparse=always", image, master}));

    // The whole write once: the recovered table, and how many writes it takes.
    const std::string killDir = m_disks.toStdString();
    killtest::KillChild child{m_child, {killDir}, m_shim, true, killDir, m_dir.path().toStdString() + "/count"};
    long writes = 0;
    ASSERT_FALSE(killtest::RunKillChild(child, 0, false, &writes));
    const QStringList recovered = Dump(image);
    ASSERT_NE(recovered, damaged);
    ASSERT_EQ(recovered.filter("start=       34816").size(), 1) << recovered.join('\n').toStdString();
    ASSERT_GE(writes, 3);

    int copies = 0;
    for (const bool torn : {false, true}) {
        for (long k = 1; k <= writes; ++k) {
            SCOPED_TRACE(std::string(torn ? "half of write " : "write ") + std::to_string(k) + " of " +
                         std::to_string(writes));
            QFile::remove(image + ".write-undo");
            QFile::remove(image);
            ASSERT_TRUE(Tool("cp", {"--sparse=always", master, image}));
            if (!killtest::RunKillChild(child, k, torn)) continue;  // a torn write that was whole
            const QString copy = m_dir.path() + "/copy" + QString::number(++copies);
            ASSERT_TRUE(Tool("cp", {"-a", m_disks, copy}));
            {
                SCOPED_TRACE("copied folder");
                ASSERT_NO_FATAL_FAILURE(NextStart(copy, damaged, recovered));
            }
            {
                SCOPED_TRACE("another spelling");
                ASSERT_NO_FATAL_FAILURE(NextStart(m_dir.path() + "/bin/../disks", damaged, recovered));
            }
            QDir(copy).removeRecursively();
        }
    }
}

}  // namespace
