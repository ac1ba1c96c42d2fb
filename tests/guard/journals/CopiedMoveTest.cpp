// A move killed while its data moved, then its image and journal copied with cp to a new file
// (a backup, a move to another drive: another inode): the next start knows the journal's disk by
// what the disk holds and finishes the move, every file's SHA-256 intact. A journal beside
// another disk is refused and that disk is left byte for byte as it was: the image as it was
// before the move (same table, but the moved data is not there), and another disk of the same
// size made by the same script (another disk identifier).
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include "CMoveJournal.h"
#include "CMoveResizeEngine.h"
#include "moveresize/MoveResizeFixture.h"
#include "platform/DiskTable.h"
#include "support/KillChild.h"

using namespace mrtest;
using panelhost::moveresize::CMoveJournal;

namespace {

QByteArray FileSha(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

bool Cp(const QString& from, const QString& to) {
    return imagetest::RunTool(QStringLiteral("cp"), {QStringLiteral("--sparse=always"), from, to}).exitCode == 0;
}

}  // namespace

class CopiedMove : public MoveResizeFixture {
protected:
    void SetUp() override {
        MoveResizeFixture::SetUp();
        m_child = killtest::ProgramFolder() + "/moveresize_kill_child";
        m_shim = killtest::ProgramFolder() + "/libconvert_write_kill.so";
        ASSERT_EQ(::access(m_child.c_str(), X_OK), 0);
        ASSERT_EQ(::access(m_shim.c_str(), R_OK), 0);
    }

    bool RunChild(const std::vector<std::string>& args, long killAt, long* count = nullptr) {
        std::vector<std::string> all{m_disks.toStdString()};
        all.insert(all.end(), args.begin(), args.end());
        return killtest::RunKillChild(
            {m_child, all, m_shim, true, m_disks.toStdString(), m_dir.path().toStdString() + "/count", true}, killAt,
            false, count);
    }

    // Lists one image as disk 0.
    void ListOnly(const QString& image) {
        QFile table(m_disks + "/disks.ini");
        ASSERT_TRUE(table.open(QIODevice::WriteOnly | QIODevice::Truncate));
        table.write(QStringLiteral("[Disk0]\nImage=%1\nSectorSize=512\n").arg(image).toUtf8());
        table.close();
        platform::ReloadDiskTable();
    }

    // The phase and next segment of the journal beside the image, read against that image.
    bool Position(const QString& image, CMoveJournal::Phase* phase, uint64_t* next) {
        const int fd = ::open(image.toUtf8().constData(), O_RDONLY);
        CMoveJournal journal;
        const bool ok = fd >= 0 && journal.Load((image + ".move-journal").toStdString(), fd, 512);
        if (fd >= 0) ::close(fd);
        *phase = journal.GetPhase();
        *next = journal.NextSegment();
        return ok;
    }

    std::string m_child, m_shim;
};

TEST_F(CopiedMove, IsFinishedAndAnotherDisksJournalIsRefused) {
    MR_REQUIRE_TOOLS(Fs::Ext4);
    // 48 MiB of ext4 moved left by 32 MiB: two segments, only the position journaled.
    const Files files = SampleFiles(11, 36, 512 * 1024);
    const Volume volume = MakeDiskWithVolume(Fs::Ext4, 96, 40, 48, files, 0);
    const QString master = m_dir.path() + "/master.img";
    ASSERT_TRUE(Cp(m_image, master));
    const int64_t to = 8 * kMiB;
    const std::vector<std::string> args = {std::to_string(CodeOf(Fs::Ext4)), std::to_string(volume.offset / 512),
                                           std::to_string(volume.length / 512), std::to_string(to / 512),
                                           std::to_string(volume.length / 512)};
    long writes = 0;
    ASSERT_FALSE(RunChild(args, 0, &writes));
    ASSERT_GT(writes, 4);

    // The first write after which the journal says the first segment has moved.
    long killAt = 0;
    for (long k = 1; k <= writes && !killAt; ++k) {
        ASSERT_TRUE(Cp(master, m_image));
        QFile::remove(m_image + ".move-journal");
        ASSERT_TRUE(RunChild(args, k));
        CMoveJournal::Phase phase = CMoveJournal::kShrink;
        uint64_t next = 0;
        if (Position(m_image, &phase, &next) && phase == CMoveJournal::kMove && next >= 1) killAt = k;
    }
    ASSERT_GT(killAt, 0) << "no write left the move between its segments";
    const QString journal = m_image + ".move-journal";
    const QString killed = m_dir.path() + "/killed.img";
    ASSERT_TRUE(Cp(m_image, killed));
    ASSERT_TRUE(Cp(journal, killed + ".move-journal"));

    // Another disk's journal: refused, the disk untouched, the journal left where it is.
    const QString other =
        MakeImage(QStringLiteral("other.img"), 96,
                  QStringLiteral("label: dos\nstart=%1, size=%2, type=83\n").arg(40 * 2048).arg(48 * 2048).toUtf8());
    const QString before = m_disks + "/before.img";
    ASSERT_TRUE(Cp(master, before));
    for (const QString& stranger : {before, other}) {
        SCOPED_TRACE(stranger.toStdString());
        ASSERT_TRUE(Cp(journal, stranger + ".move-journal"));
        const QByteArray sha = FileSha(stranger);
        ASSERT_NO_FATAL_FAILURE(ListOnly(stranger));
        EXPECT_EQ(panelhost::moveresize::FinishInterruptedWork(), 1);
        EXPECT_EQ(FileSha(stranger), sha);
        EXPECT_TRUE(QFile::exists(stranger + ".move-journal"));
    }

    // The killed disk copied with cp (another inode) and its journal beside it: finished.
    QFile::remove(m_image);
    QFile::remove(journal);
    const QString copied = m_disks + "/copied.img";
    ASSERT_TRUE(Cp(killed, copied));
    ASSERT_TRUE(Cp(killed + ".move-journal", copied + ".move-journal"));
    ASSERT_NO_FATAL_FAILURE(ListOnly(copied));
    EXPECT_EQ(panelhost::moveresize::FinishInterruptedWork(), 0);
    EXPECT_FALSE(QFile::exists(copied + ".move-journal"));
    const Volume moved{copied, Fs::Ext4, to, volume.length};
    EXPECT_EQ(CheckVolume(moved).toStdString(), "");
    EXPECT_EQ(FileHashes(moved, Names(files)), Hashes(files));
}
