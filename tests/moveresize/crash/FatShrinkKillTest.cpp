// A FAT32 shrink that has to move clusters, stopped at every write: the move/resize engine runs
// the FAT resizer (through the resize guard and its undo journal), then writes the smaller
// partition into the table. The run is its own process (moveresize_kill_child) with the
// write-kill shim either in the program (its journals and the table) or in the resizer (the
// guard's journal records and the resizer's writes, the program killed along with it), and the
// chosen write is killed or fails instead. Once the next start has taken up what was left
// (FinishInterruptedWork), the file system checks clean with every file as it was, the table and
// the file system agree on one size, the old or the new, the neighbour partition is untouched
// and nothing is left beside the image.
// The volume is the smallest FAT32 the resizer keeps FAT32 (288 MiB shrunk to 264 MiB) with a
// few small files past the new end (a filler written first and deleted puts them there), so
// that the shrink moves them; it is made once and copied by extents for every run.
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonObject>

#include <string>
#include <vector>

#include "CMoveResizeEngine.h"
#include "MoveResizeFixture.h"
#include "platform/DiskTable.h"
#include "support/ImageBytes.h"
#include "support/KillChild.h"
#include "support/StopShare.h"

using namespace mrtest;

namespace {

constexpr int kStartMiB = 1;
constexpr int kOldMiB = 288;
constexpr int kNewMiB = 264;

// Where the run is stopped: a write of the program's own, or one of the resizer's.
enum class Where { kProgram, kResizer };
// How: killed, or the write fails and the run goes on.
enum class Stop { kKilled, kFailed };

}  // namespace

class FatShrinkKill : public MoveResizeFixture {
protected:
    void SetUp() override {
        MoveResizeFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(killtest::FindChildAndShim("moveresize_kill_child", &m_child, &m_shim));
    }

    // The volume with its files past kNewMiB, and a copy of the disk as made.
    void MakeDisk() {
        m_files = SampleFiles(38, 3, 96 * 1024);
        m_volume = MakeDiskWithVolume(Fs::Fat32, kStartMiB + kOldMiB + 10, kStartMiB, kOldMiB, {});
        const QString at = m_image + "@@" + QString::number(m_volume.offset);
        const QString filler = m_dir.path() + "/filler", local = m_dir.path() + "/file";
        QFile f(filler);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(int64_t(kNewMiB) * kMiB));
        f.close();
        ASSERT_EQ(imagetest::RunTool("mcopy", {"-i", at, filler, "::/filler"}).exitCode, 0);
        for (const auto& [name, data] : m_files) {
            QFile out(local);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(data) == data.size());
            out.close();
            ASSERT_EQ(imagetest::RunTool("mcopy", {"-i", at, local, "::/" + name}).exitCode, 0);
        }
        ASSERT_EQ(imagetest::RunTool("mdel", {"-i", at, "::/filler"}).exitCode, 0);
        // The filler's zeros become holes again: every copy of the disk writes only its data.
        ASSERT_EQ(imagetest::RunTool("fallocate", {"--dig-holes", m_image}).exitCode, 0);
        ASSERT_EQ(CheckVolume(m_volume).toStdString(), "");
        ASSERT_EQ(FileHashes(m_volume, Names(m_files)), Hashes(m_files));
        const int64_t tail = int64_t(kOldMiB - kNewMiB) * kMiB;
        ASSERT_NE(RangeSha(m_image, m_volume.offset + m_volume.length - tail, tail), RangeSha(filler, 0, tail))
            << "the files lie past the new end";
        m_oldFsBytes = FileSystemBytes(m_volume);
        ASSERT_EQ(ExpectOldOrNew(), kOldMiB);
        m_master = m_dir.path() + "/master.img";
        ASSERT_TRUE(killtest::CopySparse(m_image.toStdString(), m_master.toStdString()));
    }

    // ExpectOldOrNew, taken as read for a disk byte for byte the disk as made or as the
    // uninterrupted shrink left it (both checked in full).
    void ExpectKnownOrSound() {
        const std::string image = m_image.toStdString();
        if (killtest::SameData(image, m_master.toStdString()) || killtest::SameData(image, m_after.toStdString())) {
            EXPECT_TRUE(QDir(m_disks).entryList({"*.move-journal", "*.resize-undo"}).isEmpty()) << "a journal is left";
            return;
        }
        ExpectOldOrNew();
    }

    void PutMasterBack() {
        ASSERT_TRUE(killtest::CopySparse(m_master.toStdString(), m_image.toStdString()));
        for (const QString& left : QDir(m_disks).entryList({"*.move-journal", "*.resize-undo", "*.tmp*"}))
            QFile::remove(m_disks + "/" + left);
        platform::ReloadDiskTable();
    }

    // Runs the shrink; stopAt 0 runs it to its end. True when it was killed.
    bool Run(Where where, Stop stop, long stopAt, long* count = nullptr) {
        std::vector<std::string> args = {m_disks.toStdString(),
                                         std::to_string(CodeOf(Fs::Fat32)),
                                         std::to_string(m_volume.offset / 512),
                                         std::to_string(m_volume.length / 512),
                                         std::to_string(m_volume.offset / 512),
                                         std::to_string(int64_t(kNewMiB) * kMiB / 512)};
        if (where == Where::kResizer) args.push_back(m_shim);
        killtest::KillChild child{m_child,
                                  args,
                                  m_shim,
                                  where == Where::kProgram,
                                  m_disks.toStdString(),
                                  m_dir.path().toStdString() + "/count",
                                  true};
        child.failInstead = stop == Stop::kFailed;
        child.killParent = where == Where::kResizer;
        return killtest::RunKillChild(child, stopAt, false, count);
    }

    // The disk holds the volume at its old size or at its new one, the table saying the same
    // (the file system as large as it was made or as its partition, or as the uninterrupted
    // shrink leaves it). Returns the partition's size (MiB), 0 when it has neither.
    int ExpectOldOrNew() {
        EXPECT_TRUE(QDir(m_disks).entryList({"*.move-journal", "*.resize-undo"}).isEmpty()) << "a journal is left";
        EXPECT_TRUE(PatternUntouched()) << "the neighbour partition changed";
        const QJsonArray table = imagetest::SfdiskPartitions(m_image);
        if (table.size() != 2) {
            ADD_FAILURE() << "sfdisk lists " << table.size() << " partitions";
            return 0;
        }
        const QJsonObject first = table[0].toObject();
        const int64_t start = first.value("start").toVariant().toLongLong();
        const int64_t bytes = first.value("size").toVariant().toLongLong() * 512;
        EXPECT_EQ(start * 512, m_volume.offset);
        const Volume now{m_image, Fs::Fat32, m_volume.offset, bytes};
        const int mib = int(bytes / kMiB);
        EXPECT_TRUE(bytes % kMiB == 0 && (mib == kOldMiB || mib == kNewMiB))
            << "the partition has " << bytes << " bytes";
        const int64_t fsBytes = FileSystemBytes(now);
        // A shrink taken back by growing the file system again fills its partition.
        if (mib == kOldMiB) {
            EXPECT_TRUE(fsBytes == m_oldFsBytes || fsBytes == bytes)
                << "the old partition holds a file system of " << fsBytes << " bytes";
        }
        if (mib == kNewMiB && m_newFsBytes) {
            EXPECT_EQ(fsBytes, m_newFsBytes) << "the new partition holds a file system of another size";
        }
        EXPECT_LE(fsBytes, bytes) << "the file system overruns its partition";
        EXPECT_EQ(CheckVolume(now).toStdString(), "");
        EXPECT_EQ(FileHashes(now, Names(m_files)), Hashes(m_files));
        return mib;
    }

    std::string m_child, m_shim;
    QString m_master, m_after;
    int64_t m_oldFsBytes = 0, m_newFsBytes = 0;  // as made; as the uninterrupted shrink leaves it
    Files m_files;
    Volume m_volume;
};

// Every write of the program and of the resizer, killed or failed: the next start leaves the
// volume whole at its old size or at its new one.
TEST_F(FatShrinkKill, EveryWriteLeavesTheOldVolumeOrTheNew) {
    MR_REQUIRE_TOOLS(Fs::Fat32);
    ASSERT_NO_FATAL_FAILURE(MakeDisk());

    long writes[2] = {0, 0};
    for (const Where where : {Where::kProgram, Where::kResizer}) {
        ASSERT_NO_FATAL_FAILURE(PutMasterBack());
        ASSERT_FALSE(Run(where, Stop::kKilled, 0, &writes[int(where)]));
        SCOPED_TRACE("uninterrupted");
        ASSERT_EQ(ExpectOldOrNew(), kNewMiB);
        ASSERT_GT(writes[int(where)], 3);
        if (!m_newFsBytes) m_newFsBytes = FileSystemBytes({m_image, Fs::Fat32, m_volume.offset, kNewMiB * kMiB});
        ASSERT_GT(m_newFsBytes, 0);
        m_after = m_dir.path() + "/after.img";
        ASSERT_TRUE(killtest::CopySparse(m_image.toStdString(), m_after.toStdString()));
    }

    for (const Where where : {Where::kProgram, Where::kResizer}) {
        for (const Stop stop : {Stop::kKilled, Stop::kFailed}) {
            const long count = writes[int(where)];
            for (long k = 1; k <= count; ++k) {
                if (!killtest::TakesStop(k)) continue;
                SCOPED_TRACE(std::string(where == Where::kProgram ? "the program's " : "the resizer's ") +
                             (stop == Stop::kKilled ? "write " : "failed write ") + std::to_string(k) + " of " +
                             std::to_string(count));
                ASSERT_NO_FATAL_FAILURE(PutMasterBack());
                EXPECT_EQ(Run(where, stop, k), stop == Stop::kKilled);
                EXPECT_EQ(panelhost::moveresize::FinishInterruptedWork(), 0);
                ExpectKnownOrSound();
                if (HasFailure()) return;
            }
        }
    }
}
