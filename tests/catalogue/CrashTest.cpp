// The catalogue's writing operations killed at each of their writes (and, for writes of more
// than one sector, after half of it): the disk reads as before or as after, or a write record is
// left beside it from which the old bytes come back exactly. Each run is a child process
// (catalogue_crash_child) with the write-kill shim preloaded, ended at write k for every k the
// whole operation makes; what is left is then read as the next start reads it.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <csignal>

#include <climits>
#include <fstream>

#include <QDir>
#include <QFileInfo>

#include "support/ImageBytes.h"
#include "support/KillChild.h"
#include "CMoveResizeEngine.h"
#include "CatalogueFixture.h"
#include "platform/PartitionTableIO.h"
#include "platform/WriteRecord.h"

using namespace catalogue;

namespace {
// How the disk reads: style and partitions (containers left out).
std::string Layout(const QString& image) {
    const int fd = ::open(image.toUtf8().constData(), O_RDONLY);
    platform::FileSectorDevice device(fd, 512, uint64_t(::lseek(fd, 0, SEEK_END)));
    platform::DiskLayout layout;
    const DWORD read = platform::ReadDiskLayout(device, &layout);
    ::close(fd);
    std::string text = read != ERROR_SUCCESS ? "unreadable" : std::to_string(int(layout.style));
    for (const platform::PartitionRecord& p : layout.partitions)
        if (p.mbrType != 0x05 && p.mbrType != 0x0F)
            text += " " + std::to_string(p.startLba) + "+" + std::to_string(p.sectorCount) + (p.logical ? "L" : "");
    return text;
}
}  // namespace

class CatalogueCrash : public CatalogueFixture {
protected:
    // The child running `scenario` on the disks, under the write-kill shim.
    killtest::KillChild Child(const std::string& scenario) const {
        return killtest::KillChild{killtest::ProgramFolder() + "/catalogue_crash_child",
                                   {m_disks.toStdString(), scenario},
                                   killtest::ProgramFolder() + "/libconvert_write_kill.so",
                                   true,
                                   m_disks.toStdString(),
                                   m_dir.path().toStdString() + "/count",
                                   true};
    }

    // Runs the child; killAt 0 runs it to its end (count gets the writes it made). True when killed.
    bool RunChild(const std::string& scenario, long killAt, bool torn, long* count = nullptr) {
        return killtest::RunKillChild(Child(scenario), killAt, torn, count);
    }

    // Runs the child with its write failAt failing (EIO, nothing written) and the run going on;
    // the child's exit status (0: the queue was applied without failure).
    int RunChildFailing(const std::string& scenario, long failAt) {
        killtest::KillChild child = Child(scenario);
        child.failInstead = true;
        int status = -1;
        child.exitStatus = &status;
        EXPECT_FALSE(killtest::RunKillChild(child, failAt, false)) << scenario << " was killed";
        return status;
    }

    // disk.img as the pristine image left it, nothing beside it.
    void Fresh(const std::string& pristine) {
        const QString image = m_disks + "/disk.img";
        QFile::remove(image + ".ini");
        QFile::remove(QString::fromStdString(platform::WriteRecordPathOf(0)));
        ASSERT_TRUE(killtest::CopySparse(pristine, image.toStdString()));
    }

    // Kills the scenario at every write of its run on a fresh copy of the pristine image; after
    // each kill the image holds the old bytes, the new ones (or reads as the new table when
    // wholeBytes is false), or a record that puts the old bytes back.
    void KillAtEveryWrite(const std::string& scenario, const QString& pristine, bool wholeBytes) {
        const QString image = m_disks + "/disk.img";
        // The old and the new disk are kept whole and compared byte for byte; a fresh copy
        // writes only the pristine image's data.
        const std::string oldBytes = pristine.toStdString(), newBytes = (m_dir.path() + "/new.img").toStdString();
        const auto holds = [&](const std::string& bytes) { return killtest::SameBytes(image.toStdString(), bytes); };
        const std::string oldLayout = Layout(pristine);
        ASSERT_NO_FATAL_FAILURE(Fresh(oldBytes));
        UseDisks({image});
        long writes = 0;
        ASSERT_FALSE(RunChild(scenario, 0, false, &writes));
        ASSERT_GT(writes, 0);
        ASSERT_TRUE(killtest::CopySparse(image.toStdString(), newBytes));
        const std::string newLayout = Layout(image);
        ASSERT_FALSE(holds(oldBytes)) << scenario << " changed nothing";
        for (long k = 1; k <= writes; ++k) {
            for (bool torn : {false, true}) {
                ASSERT_NO_FATAL_FAILURE(Fresh(oldBytes));
                ASSERT_TRUE(RunChild(scenario, k, torn)) << scenario << " was not killed at write " << k;
                platform::ReloadDiskTable();
                // As the next start does: a record of a change that wrote nothing or all it meant
                // to goes without a question, else the old bytes are put back.
                const std::vector<platform::InterruptedWrite> left = platform::FindInterruptedWrites();
                if (!left.empty() && left[0].state == platform::InterruptedWrite::kPartial) {
                    ASSERT_TRUE(platform::RestoreInterruptedWrite(left[0])) << scenario << " write " << k;
                    EXPECT_TRUE(holds(oldBytes))
                        << scenario << ": the record did not give the old bytes back after write " << k;
                    continue;
                }
                if (!left.empty()) {
                    ASSERT_TRUE(platform::DiscardInterruptedWrite(left[0]));
                }
                if (wholeBytes) {
                    EXPECT_TRUE(holds(oldBytes) || holds(newBytes))
                        << scenario << ": neither old nor new at write " << k << (torn ? " (torn)" : "");
                }
                const std::string layout = Layout(image);
                EXPECT_TRUE(layout == oldLayout || layout == newLayout)
                    << scenario << ": the table reads as " << layout << " at write " << k << (torn ? " (torn)" : "");
            }
        }
    }

    QString Pristine(bool brokenFat) {
        const QString image = MakeMbrDisk("pristine.img");
        if (brokenFat) {
            EXPECT_TRUE(WriteBytes(image, (2048 + 32) * kSector + 10 * 4, QByteArray("\xff\xff\xff\x0f", 4)));
        }
        QFile::rename(image, m_dir.path() + "/pristine.img");
        return m_dir.path() + "/pristine.img";
    }
};

// Each operation is a test of its own (and a CTest entry of its own): a run kills the child a
// few dozen times.
TEST_F(CatalogueCrash, TableOperationsLeaveTheOldOrTheNewTable) {
    const QString pristine = Pristine(false);
    for (const char* scenario : {"init-gpt", "delete-all"}) KillAtEveryWrite(scenario, pristine, false);
}

// New identifiers are drawn at random: the bytes differ from run to run, the table does not.
TEST_F(CatalogueCrash, InitialisingToMbrLeavesTheOldOrTheNewTable) {
    KillAtEveryWrite("init-mbr", Pristine(false), false);
}

TEST_F(CatalogueCrash, RebuildingTheBootCodeLeavesTheOldOrTheNewBytes) {
    KillAtEveryWrite("rebuild-mbr", Pristine(false), true);
}

TEST_F(CatalogueCrash, PrimaryToLogicalLeavesTheOldOrTheNewBytes) {
    KillAtEveryWrite("to-logical", Pristine(false), true);
}

TEST_F(CatalogueCrash, LogicalToPrimaryLeavesTheOldOrTheNewBytes) {
    KillAtEveryWrite("to-primary", Pristine(false), true);
}

TEST_F(CatalogueCrash, ARepairLeavesTheOldOrTheRepairedFileSystem) { KillAtEveryWrite("repair", Pristine(true), true); }

// A write of the repair fails (the disk's error) and the run goes on; once the next start has
// taken up what was left, a repair reported done is on the disk and one reported failed left the
// old bytes, with no journal beside the disk. One of these writes is the undo journal's removal:
// a journal left behind would put a repair reported done back at the next start.
TEST_F(CatalogueCrash, ARepairWhoseWriteFailsStandsOnlyWhenReportedDone) {
    const std::string oldBytes = Pristine(true).toStdString(), newBytes = (m_dir.path() + "/new.img").toStdString();
    const QString image = m_disks + "/disk.img";
    const auto holds = [&](const std::string& bytes) { return killtest::SameBytes(image.toStdString(), bytes); };
    ASSERT_NO_FATAL_FAILURE(Fresh(oldBytes));
    UseDisks({image});
    long writes = 0;
    ASSERT_FALSE(RunChild("repair", 0, false, &writes));
    ASSERT_GT(writes, 0);
    ASSERT_TRUE(killtest::CopySparse(image.toStdString(), newBytes));
    ASSERT_FALSE(holds(oldBytes)) << "the repair changed nothing";
    for (long k = 1; k <= writes; ++k) {
        SCOPED_TRACE("failed write " + std::to_string(k) + " of " + std::to_string(writes));
        ASSERT_NO_FATAL_FAILURE(Fresh(oldBytes));
        const int status = RunChildFailing("repair", k);
        ASSERT_TRUE(status == 0 || status == 7) << "the child ended with " << status;
        platform::ReloadDiskTable();
        EXPECT_EQ(panelhost::moveresize::FinishInterruptedWork(), 0);
        EXPECT_TRUE(platform::FindInterruptedWrites().empty());
        EXPECT_TRUE(QDir(m_disks).entryList({"*.resize-undo", "*.move-journal"}).isEmpty()) << "a journal is left";
        if (status == 0) {
            EXPECT_TRUE(holds(newBytes)) << "the repair was reported done but is not on the disk";
        } else {
            EXPECT_TRUE(holds(oldBytes)) << "the repair was reported failed but changed the disk";
        }
    }
}
