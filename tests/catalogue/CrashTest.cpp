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

#include <QFileInfo>

#include "support/ImageBytes.h"
#include "support/KillChild.h"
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
    // Runs the child; killAt 0 runs it to its end (count gets the writes it made). True when killed.
    bool RunChild(const std::string& scenario, long killAt, bool torn, long* count = nullptr) {
        const killtest::KillChild child{killtest::ProgramFolder() + "/catalogue_crash_child",
                                        {m_disks.toStdString(), scenario},
                                        killtest::ProgramFolder() + "/libconvert_write_kill.so",
                                        true,
                                        m_disks.toStdString(),
                                        m_dir.path().toStdString() + "/count",
                                        true};
        return killtest::RunKillChild(child, killAt, torn, count);
    }

    // Kills the scenario at every write of its run on a fresh copy of the pristine image; after
    // each kill the image holds the old bytes, the new ones (or reads as the new table when
    // wholeBytes is false), or a record that puts the old bytes back.
    void KillAtEveryWrite(const std::string& scenario, const QString& pristine, bool wholeBytes) {
        const QString image = m_disks + "/disk.img";
        // The old and the new disk are kept whole and compared byte for byte; a fresh copy
        // writes only the pristine image's data.
        const std::string oldBytes = pristine.toStdString(), newBytes = (m_dir.path() + "/new.img").toStdString();
        const auto fresh = [&] {
            QFile::remove(image + ".ini");
            QFile::remove(QString::fromStdString(platform::WriteRecordPathOf(0)));
            ASSERT_TRUE(killtest::CopySparse(oldBytes, image.toStdString()));
        };
        const auto holds = [&](const std::string& bytes) { return killtest::SameBytes(image.toStdString(), bytes); };
        const std::string oldLayout = Layout(pristine);
        ASSERT_NO_FATAL_FAILURE(fresh());
        UseDisks({image});
        long writes = 0;
        ASSERT_FALSE(RunChild(scenario, 0, false, &writes));
        ASSERT_GT(writes, 0);
        ASSERT_TRUE(killtest::CopySparse(image.toStdString(), newBytes));
        const std::string newLayout = Layout(image);
        ASSERT_FALSE(holds(oldBytes)) << scenario << " changed nothing";
        for (long k = 1; k <= writes; ++k) {
            for (bool torn : {false, true}) {
                ASSERT_NO_FATAL_FAILURE(fresh());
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
