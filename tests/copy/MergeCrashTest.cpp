// A merge killed at any one of its own writes (a preloaded shim ends the child running it at
// write k, or after half of write k, for every k the whole merge makes) leaves the disk as it
// was, or a record from which putting the old bytes back gives the disk exactly as it was (but
// for the first file system's free blocks, which the files went into and which no one reads
// once that file system is put back), or
// (past the table without the second partition) the first partition with every file and the
// grow's journal, which the next start finishes: merged over both, never left at its old size
// with the second's space unallocated. Where the record and the journal both lie beside the disk
// (killed as the record goes), the copy was whole: the start keeps the disk as it is and grows.
// A conversion to NTFS is killed the same way (the child's "--convert"): see the last test.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>

#include "support/ImageBytes.h"
#include "support/KillChild.h"
#include "support/StopShare.h"
#include "AllocationReader.h"
#include "CDiskImage.h"
#include "DeviceItems.h"
#include "CMoveResizeEngine.h"
#include "FileSystemKit.h"
#include "platform/DiskTable.h"
#include "platform/WriteRecord.h"
#include "../support/MissingTool.h"

using namespace copytest;

namespace {
constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kPart = 40 * kMiB;
constexpr int64_t kDisk = 2 * kPart + 2 * kMiB;

}  // namespace

class MergeCrash : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = MissingTool();
        if (!missing.empty()) DW_MISSING_TOOL() << missing << " is missing";
        ASSERT_TRUE(m_dir.isValid());
        m_disks = m_dir.path().toStdString() + "/disks";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(m_disks)));
        m_child = killtest::ProgramFolder() + "/merge_crash_child";
        m_shim = killtest::ProgramFolder() + "/libconvert_write_kill.so";
        ASSERT_EQ(::access(m_child.c_str(), X_OK), 0);
        ASSERT_EQ(::access(m_shim.c_str(), R_OK), 0);
        m_image = m_disks + "/disk0.img";
        m_master = m_dir.path().toStdString() + "/master.img";
        std::ofstream(m_disks + "/disks.ini") << "[Disk0]\nImage=" << m_image << "\nSectorSize=512\n";
        platform::SetDisksFolder(m_disks);
    }

    // Runs the child; killAt 0 runs it to its end. True when it was killed.
    bool RunChild(long killAt, bool torn, long* count = nullptr) { return RunChildWith("Merged", killAt, torn, count); }
    bool RunChildWith(const std::string& argument, long killAt, bool torn, long* count = nullptr) {
        return killtest::RunKillChild(
            {m_child, {m_disks, argument}, m_shim, true, m_disks, m_dir.path().toStdString() + "/count"}, killAt, torn,
            count);
    }

    // The disk as the master copy holds it, with nothing beside it.
    void PutMasterBack() {
        ASSERT_TRUE(killtest::CopySparse(m_master, m_image));
        for (const char* suffix : {".write-undo", ".ini", ".resize-undo", ".move-journal"})
            ::unlink((m_image + suffix).c_str());
        // A record or journal a kill cut short before it was renamed into place.
        for (const QString& left : QDir(QString::fromStdString(m_disks)).entryList({"*.tmp*"}, QDir::Files))
            QFile::remove(QString::fromStdString(m_disks) + "/" + left);
        QDir(QString::fromStdString(m_image + ".merge")).removeRecursively();
        QDir(QString::fromStdString(m_image + ".to-ntfs")).removeRecursively();
        platform::ReloadDiskTable();
    }

    // In memory where the machine has it: every run flushes the disk and its records.
    QTemporaryDir m_dir{
        QString::fromStdString(killtest::ScratchPattern(QDir::tempPath().toStdString(), "dw-mergecrash"))};
    std::string m_disks, m_child, m_shim, m_image, m_master;
};

TEST_F(MergeCrash, EveryWriteLeavesTheDiskAsItWasOrMerged) {
    const Files own = SampleFiles(51, 3, 200 * 1024, true);
    const Files theirs = SampleFiles(52, 3, 300 * 1024, true);
    for (const char* kind : {"ext4", "ntfs", "fat16"}) {
        SCOPED_TRACE(kind);
        const bool ntfs = std::string(kind) == "ntfs";
        const Files mine = ntfs ? SampleFiles(51, 3, 200 * 1024, false) : own;
        const Files other = ntfs ? SampleFiles(52, 3, 300 * 1024, false) : theirs;
        const std::string table = "label: dos\nstart=2048, size=" + std::to_string(kPart / 512) +
                                  ", type=83\nstart=" + std::to_string(2048 + kPart / 512) +
                                  ", size=" + std::to_string(kPart / 512) + ", type=83\n";
        ::unlink(m_image.c_str());
        ASSERT_TRUE(MakeImage(m_image, kDisk, table));
        std::string why;
        ASSERT_TRUE(MakeFileSystem(m_image, kMiB, kPart, kind, mine, "FIRST", &why)) << why;
        ASSERT_TRUE(MakeFileSystem(m_image, kMiB + kPart, kPart, kind, other, "SECOND", &why)) << why;
        ASSERT_TRUE(killtest::CopySparse(m_image, m_master));
        // What the record gives back: all but the first file system's free blocks.
        std::vector<std::pair<int64_t, int64_t>> kept = {{0, kMiB}, {kMiB + kPart, kDisk - kMiB - kPart}};
        {
            copyengine::CDiskImage master;
            copyengine::UsedMap used;
            std::string why;
            ASSERT_TRUE(master.OpenFile(m_master, false, 512, &why)) << why;
            ASSERT_TRUE(copyengine::ReadUsedMap(master, kMiB, kPart,
                                                ntfs                           ? devmodel::kFsNtfs
                                                : std::string(kind) == "fat16" ? devmodel::kFsFat16
                                                                               : devmodel::kFsExt4,
                                                &used, &why))
                << why;
            for (const copyengine::ByteExtent& extent : used.Extents())
                kept.emplace_back(kMiB + extent.offset, extent.length);
        }
        auto givenBack = [&] {
            for (const auto& [at, length] : kept)
                if (!killtest::SameRange(m_image, m_master, at, length)) return false;
            return true;
        };
        std::map<std::string, std::string> merged = HashesOf(mine);
        for (const auto& [path, hash] : HashesOf(other)) merged["Merged/" + path] = hash;
        auto isMerged = [&](int64_t bytes, std::string* report) {
            return FileSystemClean(m_image, kMiB, bytes, kind, report) &&
                   FileHashes(m_image, kMiB, bytes, kind) == merged;
        };

        long writes = 0;
        ASSERT_NO_FATAL_FAILURE(PutMasterBack());
        ASSERT_FALSE(RunChild(0, false, &writes));
        std::string report;
        ASSERT_TRUE(isMerged(2 * kPart, &report)) << report;
        EXPECT_GT(FileSystemBytes(m_image, kMiB, kind), 2 * kPart - kMiB);
        ASSERT_GE(writes, 2);
        for (const bool torn : {false, true}) {
            for (long k = 1; k <= writes; ++k) {
                if (!killtest::TakesStop(k)) continue;
                SCOPED_TRACE(std::string(torn ? "half of write " : "write ") + std::to_string(k) + " of " +
                             std::to_string(writes));
                ASSERT_NO_FATAL_FAILURE(PutMasterBack());
                if (!RunChild(k, torn)) continue;  // a torn write that was whole
                const std::vector<platform::InterruptedWrite> records = platform::FindInterruptedWrites();
                const bool journal = ::access((m_image + ".move-journal").c_str(), F_OK) == 0;
                if (!records.empty() && !journal) {
                    ASSERT_EQ(records.size(), 1u);
                    ASSERT_TRUE(platform::RestoreInterruptedWrite(records[0]));
                    EXPECT_TRUE(givenBack()) << "the record gives the old disk back";
                } else if (!killtest::SameBytes(m_image, m_master)) {
                    for (const platform::InterruptedWrite& record : records)
                        ASSERT_TRUE(platform::DiscardInterruptedWrite(record));
                    EXPECT_EQ(panelhost::moveresize::FinishInterruptedWork(), 0);
                    EXPECT_TRUE(isMerged(2 * kPart, &report)) << report;
                    EXPECT_GT(FileSystemBytes(m_image, kMiB, kind), 2 * kPart - kMiB) << "grown over both";
                }
            }
        }
    }
}

// A conversion to NTFS killed at any one of its own writes, whole or torn, leaves the FAT file
// system as it was (or a record that gives it back: every cluster and structure it used, so that
// fsck.fat -n passes and every file keeps its hash), or the NTFS one finished with every file.
// One file lies where NTFS keeps its own structures, so that one is copied out and written back.
TEST_F(MergeCrash, EveryWriteOfAConversionLeavesTheFatOrTheNtfs) {
    Files files = SampleFiles(53, 6, 300 * 1024, true);
    const std::string table = "label: dos\nstart=2048, size=" + std::to_string(kPart / 512) + ", type=c\n";
    ::unlink(m_image.c_str());
    ASSERT_TRUE(MakeImage(m_image, kDisk, table));
    // The filler takes the clusters up to the middle of the partition; the file after it lies
    // over the middle, where NTFS puts its journal.
    files["filler.bin"] = std::string(size_t(kPart / 2 - 2 * kMiB), 'f');
    files["zmiddle.bin"] = std::string(size_t(3 * kMiB), 'm');
    std::string why;
    ASSERT_TRUE(MakeFileSystem(m_image, kMiB, kPart, "fat32", files, "CONVERT", &why)) << why;
    ASSERT_TRUE(killtest::CopySparse(m_image, m_master));
    std::vector<std::pair<int64_t, int64_t>> kept = {{512, kMiB - 512}, {kMiB + kPart, kDisk - kMiB - kPart}};
    {
        copyengine::CDiskImage master;
        copyengine::UsedMap used;
        ASSERT_TRUE(master.OpenFile(m_master, false, 512, &why)) << why;
        ASSERT_TRUE(copyengine::ReadUsedMap(master, kMiB, kPart, devmodel::kFsFat32, &used, &why)) << why;
        for (const copyengine::ByteExtent& extent : used.Extents())
            kept.emplace_back(kMiB + extent.offset, extent.length);
    }
    const std::map<std::string, std::string> hashes = HashesOf(files);
    auto isFat = [&](std::string* report) {
        for (const auto& [at, length] : kept)
            if (!killtest::SameRange(m_image, m_master, at, length)) {
                *report = "the FAT's bytes at " + std::to_string(at) + " differ";
                return false;
            }
        return FileSystemClean(m_image, kMiB, kPart, "fat32", report) &&
               FileHashes(m_image, kMiB, kPart, "fat32") == hashes;
    };
    auto isNtfs = [&](std::string* report) {
        return FileSystemClean(m_image, kMiB, kPart, "ntfs", report) &&
               FileHashes(m_image, kMiB, kPart, "ntfs") == hashes;
    };

    long writes = 0;
    ASSERT_NO_FATAL_FAILURE(PutMasterBack());
    ASSERT_FALSE(RunChildWith("--convert", 0, false, &writes));
    std::string report;
    ASSERT_TRUE(isNtfs(&report)) << report;
    ASSERT_GE(writes, 2);
    for (const bool torn : {false, true}) {
        for (long k = 1; k <= writes; ++k) {
            if (!killtest::TakesStop(k)) continue;
            SCOPED_TRACE(std::string(torn ? "half of write " : "write ") + std::to_string(k) + " of " +
                         std::to_string(writes));
            ASSERT_NO_FATAL_FAILURE(PutMasterBack());
            if (!RunChildWith("--convert", k, torn)) continue;  // a torn write that was whole
            const std::vector<platform::InterruptedWrite> records = platform::FindInterruptedWrites();
            if (!records.empty()) {
                ASSERT_EQ(records.size(), 1u);
                ASSERT_TRUE(platform::RestoreInterruptedWrite(records[0]));
                EXPECT_TRUE(isFat(&report)) << report;
            } else if (!killtest::SameBytes(m_image, m_master)) {
                EXPECT_TRUE(isNtfs(&report)) << report;
            }
        }
    }
}
