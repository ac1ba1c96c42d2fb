// A disk clone killed at any one of its writes (a preloaded shim ends the child running it at
// write k, or after half of write k, for every k the whole clone makes) leaves the source
// untouched and either the target as it was, or a record from which the job, run again as the
// next start does, ends with the clone an uninterrupted run gives: the files with their hashes,
// a clean file system, the new table with its own signature, the volume's letter on the copy.
// A clone that fails (its new table does not fit the target) is told as failed, with the step
// that failed, and leaves no record for the next start to offer, also when it was itself the
// next start's run of a job a kill cut short.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <fstream>

#include "support/ImageBytes.h"
#include "support/KillChild.h"
#include "support/StopShare.h"
#include "CCopyJobRunner.h"
#include "CCopyJournal.h"
#include "CopyFailureText.h"
#include "DeviceItems.h"
#include "FileSystemKit.h"
#include "platform/DiskTable.h"
#include "platform/PartitionTableIO.h"
#include "../support/MissingTool.h"

using namespace copytest;

namespace {
constexpr int64_t kMiB = 1 << 20;

platform::DiskLayout LayoutOf(const std::string& image) {
    platform::DiskLayout layout;
    const int fd = ::open(image.c_str(), O_RDONLY);
    if (fd < 0) return layout;
    platform::FileSectorDevice device(fd, 512, uint64_t(::lseek(fd, 0, SEEK_END)));
    platform::ReadDiskLayout(device, &layout);
    ::close(fd);
    return layout;
}
}  // namespace

class CopyCrash : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = MissingTool();
        if (!missing.empty()) DW_MISSING_TOOL() << missing << " is missing";
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.path().toStdString();
        m_disks = m_root + "/disks";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(m_disks)));
        m_child = killtest::ProgramFolder() + "/copy_crash_child";
        m_shim = killtest::ProgramFolder() + "/libconvert_write_kill.so";
        ASSERT_EQ(::access(m_child.c_str(), X_OK), 0);
        ASSERT_EQ(::access(m_shim.c_str(), R_OK), 0);
    }

    // Runs the child on the job file; killAt 0 runs it to its end. True when it was killed.
    bool RunChild(long killAt, bool torn, long* count = nullptr) {
        return killtest::RunKillChild(
            {m_child, {m_disks, m_root + "/job.ini"}, m_shim, true, m_disks, m_root + "/count"}, killAt, torn, count);
    }

    // Copies the disks folder's starting state back (images sparse, sidecars).
    void PutMasterBack() {
        ASSERT_EQ(copytest::Run("rm", {"-rf", QString::fromStdString(m_disks)}).exitCode, 0);
        ASSERT_EQ(copytest::Run("cp", {"-a", "--sparse=always", QString::fromStdString(m_master),
                                       QString::fromStdString(m_disks)})
                      .exitCode,
                  0);
        platform::SetDisksFolder(m_disks);
    }

    // The clone as an uninterrupted run leaves it.
    void ExpectCloneDone(const std::map<std::string, std::string>& expected) {
        const platform::DiskLayout layout = LayoutOf(m_disks + "/target.img");
        ASSERT_EQ(layout.partitions.size(), 1u);
        EXPECT_EQ(layout.partitions[0].startLba, 2048u);
        EXPECT_EQ(layout.signature, 0x0C0FFEE0u);
        std::string report;
        EXPECT_TRUE(FileSystemClean(m_disks + "/target.img", kMiB, 32 * kMiB, "ext4", &report)) << report;
        EXPECT_EQ(FileHashes(m_disks + "/target.img", kMiB, 32 * kMiB, "ext4"), expected);
        platform::ReloadDiskTable();
        platform::VolumeRecord volume;
        ASSERT_TRUE(platform::FindVolumeByLetter('K', &volume));
        EXPECT_EQ(volume.diskNumber, 1);
        EXPECT_EQ(volume.offset, uint64_t(kMiB));
        EXPECT_TRUE(copyengine::CCopyJournal::FindInterrupted().empty());
    }

    // In memory where the machine has it: the kill test runs the clone a hundred times, and
    // every checkpoint flushes the disk and the record.
    QTemporaryDir m_dir{QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm/dw-copycrash-XXXXXX")
                                                  : QDir::tempPath() + "/dw-copycrash-XXXXXX"};
    std::string m_root, m_disks, m_master, m_child, m_shim;
};

TEST_F(CopyCrash, AKilledDiskCloneIsResumableAndTheSourceUntouched) {
    const std::string source = m_disks + "/source.img", target = m_disks + "/target.img";
    ASSERT_TRUE(MakeImage(source, 48 * kMiB, "label: dos\nstart=2048, size=65536, type=83\n"));
    ASSERT_TRUE(MakeImage(target, 48 * kMiB, "label: dos\nstart=4096, size=40960, type=7\n"));
    const Files files = SampleFiles(9, 12, 700 * 1024, true);
    std::string why;
    ASSERT_TRUE(MakeFileSystem(source, kMiB, 32 * kMiB, "ext4", files, "SOURCE", &why)) << why;
    ASSERT_TRUE(MakeFileSystem(target, 2 * kMiB, 20 * kMiB, "ntfs", {}, "OLD", &why)) << why;
    std::ofstream(m_disks + "/disks.ini") << "[Disk0]\nImage=source.img\n[Disk1]\nImage=target.img\n";
    std::ofstream(source + ".ini") << "[Volume@1048576]\nGuid={22222222-3333-4444-8555-000000000001}\n";
    platform::SetDisksFolder(m_disks);
    const std::string sourceBefore = Sha256(source, 0, 48 * kMiB);
    const auto expected = HashesOf(files);

    // The job a disk clone plans: the target's table cleared first, then the ext4 file system
    // at the source's place, the table with a signature of its own, the letter K (the volume's
    // files are the copied file system's).
    copyengine::CopyJob job;
    job.kind = "CloneDisk";
    job.targetDisk = 1;
    job.before = LayoutOf(target);
    job.after = LayoutOf(source);
    job.after.signature = 0x0C0FFEE0;
    job.clearTarget = true;
    job.cleared = job.after;
    job.cleared.partitions.clear();
    platform::PartitionRecord record;
    record.startLba = 2048;
    record.sectorCount = 65536;
    record.mbrType = 0x83;
    record.number = 1;
    job.after.partitions = {record};
    copyengine::PartitionCopy copy;
    copy.sourceDisk = 0;
    copy.sourceOffset = kMiB;
    copy.sourceLength = 32 * kMiB;
    copy.targetOffset = kMiB;
    copy.targetLength = 32 * kMiB;
    copy.fileSystem = devmodel::kFsExt4;
    copy.hiddenSectors = 2048;
    job.copies = {copy};
    copyengine::VolumeSetup volume;
    volume.offset = kMiB;
    volume.letter = 'K';
    job.volumes = {volume};
    copyengine::CCopyJournal plan;
    ASSERT_TRUE(plan.Attach(1));
    ASSERT_TRUE(plan.Save(job));
    ASSERT_EQ(::rename(plan.Path().c_str(), (m_root + "/job.ini").c_str()), 0);
    // The job plans on paths inside the disks folder that the master copy moves along.
    m_master = m_root + "/master";
    ASSERT_EQ(copytest::Run(
                  "cp", {"-a", "--sparse=always", QString::fromStdString(m_disks), QString::fromStdString(m_master)})
                  .exitCode,
              0);

    long writes = 0;
    ASSERT_FALSE(RunChild(0, false, &writes));
    ASSERT_NO_FATAL_FAILURE(ExpectCloneDone(expected));
    EXPECT_EQ(Sha256(source, 0, 48 * kMiB), sourceBefore);
    ASSERT_GT(writes, 10);

    for (const bool torn : {false, true}) {
        for (long k = 1; k <= writes; ++k) {
            if (!killtest::TakesStop(k)) continue;
            SCOPED_TRACE(std::string(torn ? "half of write " : "write ") + std::to_string(k) + " of " +
                         std::to_string(writes));
            ASSERT_NO_FATAL_FAILURE(PutMasterBack());
            ASSERT_TRUE(RunChild(k, torn));
            EXPECT_TRUE(killtest::SameBytes(source, m_master + "/source.img")) << "the source changed";
            const auto records = copyengine::CCopyJournal::FindInterrupted();
            if (records.empty()) {
                // Killed before the record was in place: nothing was written to the target.
                EXPECT_TRUE(copyengine::SameTable(LayoutOf(target), job.before));
                EXPECT_EQ(Probe(target, 2 * kMiB).at("LABEL"), "OLD");
                continue;
            }
            // As the next start does: the job from its record, to its end. Until then the
            // target holds its old table, an empty one, or the new one.
            ASSERT_EQ(records.size(), 1u);
            const platform::DiskLayout left = LayoutOf(target);
            EXPECT_TRUE(copyengine::SameTable(left, job.before) || left.partitions.empty() ||
                        copyengine::SameTable(left, job.after));
            copyengine::CCopyJobRunner resumed(records[0].job);
            ASSERT_EQ(resumed.Run(nullptr), copyengine::CCopyJobRunner::kOk) << resumed.Why();
            ASSERT_NO_FATAL_FAILURE(ExpectCloneDone(expected));
        }
    }
}

TEST_F(CopyCrash, AFailedCloneIsToldAsFailedAndNotOfferedAgain) {
    const std::string source = m_disks + "/source.img", target = m_disks + "/target.img";
    ASSERT_TRUE(MakeImage(source, 64 * kMiB, "label: dos\nstart=2048, size=65536, type=83\n"));
    {
        std::ofstream blank(target);  // never initialised
    }
    ASSERT_EQ(::truncate(target.c_str(), 40 * kMiB), 0);
    const Files files = SampleFiles(17, 6, 300 * 1024, true);
    std::string why;
    ASSERT_TRUE(MakeFileSystem(source, kMiB, 32 * kMiB, "ext4", files, "SOURCE", &why)) << why;
    std::ofstream(m_disks + "/disks.ini") << "[Disk0]\nImage=source.img\n[Disk1]\nImage=target.img\n";
    platform::SetDisksFolder(m_disks);
    const std::string sourceBefore = Sha256(source, 0, 64 * kMiB);

    // The ext4 file system copied to the target's 1 MiB, under a new table whose extended
    // partition keeps the source's size and so runs past the end of the 40 MiB target.
    copyengine::CopyJob job;
    job.kind = "CloneDisk";
    job.targetDisk = 1;
    job.before = LayoutOf(target);
    job.after.style = PARTITION_STYLE_MBR;
    job.after.totalSectors = 40 * kMiB / 512;
    job.after.signature = 0x0C0FFEE1;
    job.clearTarget = true;
    job.cleared = job.after;
    platform::PartitionRecord copied, container;
    copied.startLba = 2048;
    copied.sectorCount = 65536;
    copied.mbrType = 0x83;
    container.startLba = 67584;
    container.sectorCount = 63 * kMiB / 512;
    container.mbrType = 0x05;
    job.after.partitions = {copied, container};
    job.after.extendedStart = container.startLba;
    job.after.extendedCount = container.sectorCount;
    copyengine::PartitionCopy copy;
    copy.sourceDisk = 0;
    copy.sourceOffset = kMiB;
    copy.sourceLength = 32 * kMiB;
    copy.targetOffset = kMiB;
    copy.targetLength = 32 * kMiB;
    copy.fileSystem = devmodel::kFsExt4;
    copy.hiddenSectors = 2048;
    job.copies = {copy};

    struct Case {
        const char* name;
        bool recordLeftByAKill;  // the run is the next start's, from the record of a killed run
    };
    for (const Case& c : {Case{"the queued run", false}, Case{"the next start's run", true}}) {
        SCOPED_TRACE(c.name);
        copyengine::CCopyJournal journal;
        ASSERT_TRUE(journal.Attach(1));
        if (c.recordLeftByAKill) {
            ASSERT_TRUE(journal.Save(job));
        }
        ASSERT_EQ(copyengine::CCopyJournal::FindInterrupted().size(), c.recordLeftByAKill ? 1u : 0u);

        copyengine::CCopyJobRunner runner(job);
        ASSERT_EQ(runner.Run(nullptr), copyengine::CCopyJobRunner::kWriteFailed);
        // The copy was whole; the new table is what failed, and the words say so.
        EXPECT_EQ(runner.Job().phase, copyengine::CopyJob::kCopied);
        const QString told = copyengine::CopyFailureText(copyengine::CCopyJobRunner::kWriteFailed, runner.Job().phase);
        EXPECT_TRUE(told.contains("new partition table could not be written")) << told.toStdString();
        // Nothing for the next start to offer, and nothing left beside the target.
        EXPECT_TRUE(copyengine::CCopyJournal::FindInterrupted().empty());
        EXPECT_EQ(QDir(QString::fromStdString(m_disks)).entryList({"target.img.*"}, QDir::Files | QDir::System),
                  QStringList());
        EXPECT_TRUE(LayoutOf(target).partitions.empty());
        EXPECT_EQ(Sha256(source, 0, 64 * kMiB), sourceBefore);
    }
}
