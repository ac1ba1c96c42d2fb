// A move killed at any one of its writes is finished at the next start: once the interrupted work
// is taken up (FinishInterruptedWork), the disk is byte for byte the disk an uninterrupted run
// leaves (the partition's bytes, the table, the volume's letter), or, when the kill came before
// the journal was in place, the disk as it was. Each run is a child process
// (moveresize_kill_child) with the write-kill shim preloaded, killed at write k (and after half
// of write k) for every k of the whole run. Moves that overlap their old place, both ways: to
// the left by more than a segment (only the position is journaled), to the right by less (each
// segment is saved first) while the file system grows.
// Disks are compared whole, byte for byte, with copies kept of the disk before and after.
// Resizes the same way, with the shim preloaded into the resize tool alone
// (moveresize_resize_child): a tool killed at any write leaves the file system as it was.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "support/ImageBytes.h"
#include "support/KillChild.h"
#include "support/StopShare.h"
#include "CMoveResizeEngine.h"
#include "MoveResizeFixture.h"
#include "platform/DiskTable.h"

using namespace mrtest;

namespace {

struct KillCase {
    const char* name;
    int startMiB;  // where the partition's ext4 of 16 MiB starts
    int newStartMiB;
    int newSizeMiB;
};

}  // namespace

// A child run with the write-kill shim: preloaded into the child itself (moves), or only into
// the resize tool the child runs (resizes).
class KillFixture : public MoveResizeFixture {
protected:
    void SetUp() override {
        MoveResizeFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(killtest::FindChildAndShim("moveresize_kill_child", &m_child, &m_shim));
        // resize2fs stamps the superblock with the time: one time for every run, so that runs
        // doing the same work leave the same bytes.
        qputenv("E2FSPROGS_FAKE_TIME", "1600000000");
    }
    void TearDown() override {
        qunsetenv("E2FSPROGS_FAKE_TIME");
        MoveResizeFixture::TearDown();
    }

    // Runs the child; killAt 0 runs it to its end. True when it was killed.
    bool RunChild(const std::vector<std::string>& args, long killAt, bool torn, long* count = nullptr) {
        std::vector<std::string> all{m_disks.toStdString()};
        all.insert(all.end(), args.begin(), args.end());
        return killtest::RunKillChild(
            {m_child, all, m_shim, m_shimInChild, m_disks.toStdString(), m_dir.path().toStdString() + "/count"}, killAt,
            torn, count);
    }

    void PutMasterBack() {
        ASSERT_TRUE(CopySparse(m_master, m_image));
        QFile::remove(m_image + ".ini");
        ASSERT_TRUE(QFile::copy(m_master + ".ini", m_image + ".ini"));
        for (const QString& left : QDir(m_disks).entryList({"*.move-journal", "*.resize-undo", "*.tmp*"}))
            QFile::remove(m_disks + "/" + left);
        platform::ReloadDiskTable();
    }

    static bool SameBytes(const QString& a, const QString& b) {
        return killtest::SameBytes(a.toStdString(), b.toStdString());
    }
    static bool CopySparse(const QString& from, const QString& to) {
        return killtest::CopySparse(from.toStdString(), to.toStdString());
    }

    char LetterAt(int64_t offset) {
        platform::ReloadDiskTable();
        for (const platform::VolumeRecord& v : platform::ListVolumes())
            if (v.diskNumber == 0 && int64_t(v.offset) == offset) return v.letter;
        return 0;
    }

    std::string m_child, m_shim;
    bool m_shimInChild = true;
    QString m_master;
};

class MoveKill : public KillFixture, public ::testing::WithParamInterface<KillCase> {};

TEST_P(MoveKill, EveryWriteLeavesAFinishableMove) {
    const KillCase c = GetParam();
    MR_REQUIRE_TOOLS(Fs::Ext4);
    const Files files = SampleFiles(5, 3, 4 * kMiB);
    const Volume volume = MakeDiskWithVolume(Fs::Ext4, 48, c.startMiB, 16, files, 0);
    QFile sidecar(m_image + ".ini");
    ASSERT_TRUE(sidecar.open(QIODevice::WriteOnly));
    sidecar.write(QStringLiteral("[Volume@%1]\nLetter=G\n").arg(volume.offset).toUtf8());
    sidecar.close();
    m_master = m_dir.path() + "/master.img";
    ASSERT_TRUE(CopySparse(m_image, m_master));
    ASSERT_TRUE(QFile::copy(m_image + ".ini", m_master + ".ini"));

    const int64_t to = int64_t(c.newStartMiB) * kMiB, size = int64_t(c.newSizeMiB) * kMiB;
    const std::vector<std::string> args = {std::to_string(CodeOf(Fs::Ext4)), std::to_string(volume.offset / 512),
                                           std::to_string(volume.length / 512), std::to_string(to / 512),
                                           std::to_string(size / 512)};

    long writes = 0;
    ASSERT_FALSE(RunChild(args, 0, false, &writes));
    const QString after = m_dir.path() + "/after.img";
    ASSERT_TRUE(CopySparse(m_image, after));
    const Volume moved{m_image, Fs::Ext4, to, size};
    ASSERT_EQ(CheckVolume(moved).toStdString(), "");
    ASSERT_EQ(FileHashes(moved, Names(files)), Hashes(files));
    ASSERT_EQ(LetterAt(to), 'G');
    ASSERT_GT(writes, 5);

    for (const bool torn : {false, true}) {
        for (long k = 1; k <= writes; ++k) {
            if (!killtest::TakesStop(k)) continue;
            SCOPED_TRACE(std::string(torn ? "half of write " : "write ") + std::to_string(k) + " of " +
                         std::to_string(writes));
            ASSERT_NO_FATAL_FAILURE(PutMasterBack());
            ASSERT_TRUE(RunChild(args, k, torn));
            EXPECT_EQ(panelhost::moveresize::FinishInterruptedWork(), 0);
            const bool finished = SameBytes(m_image, after);
            EXPECT_TRUE(finished || SameBytes(m_image, m_master)) << "neither the finished move nor the disk as it was";
            if (finished) {
                EXPECT_EQ(LetterAt(to), 'G');
            }
            EXPECT_TRUE(QDir(m_disks).entryList({"*.move-journal", "*.resize-undo"}).isEmpty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothWays, MoveKill,
                         ::testing::Values(KillCase{"LeftBy16MiB", 24, 8, 16},
                                           KillCase{"RightBy4MiBGrowing", 8, 12, 24}),
                         [](const ::testing::TestParamInfo<KillCase>& info) { return info.param.name; });

struct ResizeKillCase {
    const char* name;
    Fs fs;
    int diskMiB;
    int sizeMiB;  // the file system's, at 1 MiB
    int newMiB;
    int fileKiB;  // each of three files
};

class ResizeKill : public KillFixture, public ::testing::WithParamInterface<ResizeKillCase> {
protected:
    void SetUp() override {
        KillFixture::SetUp();
        m_child = killtest::ProgramFolder() + "/moveresize_resize_child";
        m_shimInChild = false;
        ASSERT_EQ(::access(m_child.c_str(), X_OK), 0);
    }
};

// A resize tool (ntfsresize through the window, libparted's FAT resizer) killed at its writes,
// whole or torn, journal records included: the failed resize puts the journal back and
// the file system's range is byte for byte as it was; nothing is left beside the image.
TEST_P(ResizeKill, EveryToolWriteLeavesTheFileSystemAsItWas) {
    const ResizeKillCase c = GetParam();
    MR_REQUIRE_TOOLS(c.fs);
    const Files files = SampleFiles(6, 3, int64_t(c.fileKiB) * 1024);
    const Volume volume = MakeDiskWithVolume(c.fs, c.diskMiB, 1, c.sizeMiB, files);
    m_master = m_dir.path() + "/master.img";
    ASSERT_TRUE(CopySparse(m_image, m_master));
    QFile(m_master + ".ini").open(QIODevice::WriteOnly);
    // The file system's range and the pattern partition, compared with the master's bytes.
    const auto asItWas = [&](int64_t offset, int64_t length) {
        return killtest::SameRange(m_image.toStdString(), m_master.toStdString(), offset, length);
    };
    const int64_t newBytes = int64_t(c.newMiB) * kMiB;
    const std::vector<std::string> args = {m_shim, std::to_string(CodeOf(c.fs)), std::to_string(volume.offset),
                                           std::to_string(volume.length), std::to_string(newBytes)};

    long writes = 0;
    ASSERT_FALSE(RunChild(args, 0, false, &writes));
    const Volume resized{m_image, c.fs, volume.offset, newBytes};
    ASSERT_EQ(CheckVolume(resized).toStdString(), "");
    ASSERT_EQ(FileHashes(resized, Names(files)), Hashes(files));
    ASSERT_GT(writes, 3);

    // ntfsresize writes its log page by page: a shrink makes a thousand writes, of which every
    // stride-th is killed (the journal's records and the image's writes of every kind among them).
    const long stride = std::max(1L, writes / 25);
    for (const bool torn : {false, true}) {
        for (long k = 1; k <= writes; k += stride) {
            if (!killtest::TakesStop((k - 1) / stride)) continue;
            SCOPED_TRACE(std::string(torn ? "half of write " : "write ") + std::to_string(k) + " of " +
                         std::to_string(writes));
            ASSERT_NO_FATAL_FAILURE(PutMasterBack());
            RunChild(args, k, torn);
            EXPECT_TRUE(asItWas(volume.offset, volume.length)) << "the file system changed";
            EXPECT_TRUE(asItWas(m_patternStart, m_patternLength)) << "the pattern partition changed";
            EXPECT_TRUE(QDir(m_disks).entryList({"*.resize-undo"}).isEmpty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachTool, ResizeKill,
                         // FAT32 needs 65525 clusters: libparted resizes it from a few hundred MiB.
                         // A shrink relocates what lies past the new end, a write per cluster: small files.
                         ::testing::Values(ResizeKillCase{"NtfsGrow", Fs::Ntfs, 96, 32, 48, 2048},
                                           ResizeKillCase{"NtfsShrink", Fs::Ntfs, 96, 48, 24, 96},
                                           ResizeKillCase{"Fat32Grow", Fs::Fat32, 320, 264, 296, 2048}),
                         [](const ::testing::TestParamInfo<ResizeKillCase>& info) { return info.param.name; });
