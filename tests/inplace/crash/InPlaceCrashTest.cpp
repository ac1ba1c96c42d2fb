// Create, format and label killed at any one of their writes (and after half of one) leave the
// disk as it was, or as the operation meant to leave it, or a record beside the disk from which
// putting the old bytes back gives the disk exactly as it was. Each run is a child process
// (inplace_crash_child) with the write-kill shim preloaded, ended at write k for every k the
// whole operation makes.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <QString>

#include "support/ImageBytes.h"
#include "support/KillChild.h"
#include "support/StopShare.h"
#include "DeviceItems.h"
#include "../InPlaceFixture.h"
#include "platform/DiskTable.h"
#include "platform/WriteRecord.h"

using namespace inplacetest;

namespace {
constexpr uint64_t kDisk = 96 * kMiB;
constexpr uint64_t kFirst = 2048, kFirstSectors = 48 * 2048;  // entry 0: 48 MiB at 1 MiB
constexpr uint64_t kSecond = kFirst + kFirstSectors;          // entry 1: the free space after it
}  // namespace

class InPlaceCrash : public InPlaceFixture {
protected:
    void SetUp() override {
        InPlaceFixture::SetUp();
        std::string missing;
        if (!HaveTools({"sfdisk", "blkid", "mkfs.fat", "mkntfs", "mkfs.ext4", "fsck.fat", "ntfsfix", "e2fsck"},
                       &missing))
            DW_MISSING_TOOL() << missing << " is missing";
        m_child = killtest::ProgramFolder() + "/inplace_crash_child";
        m_shim = killtest::ProgramFolder() + "/libconvert_write_kill.so";
        ASSERT_EQ(::access(m_child.c_str(), X_OK), 0);
        ASSERT_EQ(::access(m_shim.c_str(), R_OK), 0);
        m_image = MakeDisk(0, kDisk, "label: dos\nstart=2048, size=" + std::to_string(kFirstSectors) + ", type=c\n");
        m_master = m_dir + "/master.img";
    }

    // Runs the child; killAt 0 runs it to its end. True when it was killed.
    bool RunChild(const std::vector<std::string>& args, long killAt, bool torn, long* count = nullptr) {
        std::vector<std::string> all{m_disks};
        all.insert(all.end(), args.begin(), args.end());
        return killtest::RunKillChild({m_child, all, m_shim, true, m_disks, m_dir + "/count"}, killAt, torn, count);
    }

    void PutMasterBack() {
        ASSERT_TRUE(killtest::CopySparse(m_master, m_image));
        ::unlink((m_image + ".write-undo").c_str());
        ::unlink((m_image + ".ini").c_str());
        // A record a kill cut short before it was renamed into place.
        for (const auto& entry : std::filesystem::directory_iterator(m_disks))
            if (entry.path().filename().string().find(".tmp") != std::string::npos) std::filesystem::remove_all(entry);
        platform::ReloadDiskTable();
    }

    // What a reader finds on the disk: the table, and the file system and label of each
    // partition it lists (free space holds nothing).
    std::string Seen() {
        std::string dump;
        Run({"sfdisk", "--dump", m_image}, &dump);
        std::string seen = dump.substr(dump.find("\n\n") == std::string::npos ? 0 : dump.find("\n\n"));
        for (size_t at = dump.find("start="); at != std::string::npos; at = dump.find("start=", at + 1)) {
            auto found = Probe(m_image, std::stoull(dump.substr(at + 6)) * 512);
            seen += "|" + found["TYPE"] + "|" + found["LABEL"];
        }
        return seen;
    }

    // Runs the operation once to its end (its result is the new state), then killed at each of
    // its writes, whole and torn; checks every outcome.
    void ExpectEveryWriteLeavesOldOrNew(const std::vector<std::string>& args, const char* newType, uint64_t newStart) {
        ASSERT_TRUE(killtest::CopySparse(m_image, m_master));
        const std::string before = Seen();
        long writes = 0;
        ASSERT_FALSE(RunChild(args, 0, false, &writes));
        const std::string after = Seen();
        ASSERT_NE(after, before);
        const uint64_t newOffset = newStart * 512, newLength = SizeOfPartitionAt(newStart) * 512;
        std::string report;
        ASSERT_TRUE(CheckFileSystem(m_image, newType, newOffset, newLength, &report)) << report;
        EXPECT_TRUE(platform::FindInterruptedWrites().empty());
        ASSERT_GE(writes, 2);
        for (const bool torn : {false, true}) {
            for (long k = 1; k <= writes; ++k) {
                if (!killtest::TakesStop(k)) continue;
                SCOPED_TRACE(std::string(torn ? "half of write " : "write ") + std::to_string(k) + " of " +
                             std::to_string(writes));
                ASSERT_NO_FATAL_FAILURE(PutMasterBack());
                if (!RunChild(args, k, torn)) continue;  // a torn write that was whole
                const std::vector<platform::InterruptedWrite> records = platform::FindInterruptedWrites();
                const std::string left = Seen();
                if (!records.empty()) {
                    ASSERT_EQ(records.size(), 1u);
                    ASSERT_TRUE(platform::RestoreInterruptedWrite(records[0]));
                    EXPECT_TRUE(killtest::SameBytes(m_image, m_master)) << "the record gives the old disk back";
                    continue;
                }
                EXPECT_TRUE(left == before || left == after) << left;
                if (left == after)
                    EXPECT_TRUE(CheckFileSystem(m_image, newType, newOffset, newLength, &report)) << report;
            }
        }
    }

    // The sectors of the partition that starts at sector start, as sfdisk reads the table.
    uint64_t SizeOfPartitionAt(uint64_t start) {
        std::string dump;
        Run({"sfdisk", "--dump", m_image}, &dump);
        for (size_t at = dump.find("start="); at != std::string::npos; at = dump.find("start=", at + 1)) {
            const uint64_t first = std::stoull(dump.substr(at + 6));
            const size_t size = dump.find("size=", at);
            if (first == start && size != std::string::npos) return std::stoull(dump.substr(size + 5));
        }
        return 0;
    }

    std::string m_child, m_shim, m_image, m_master;
};

TEST_F(InPlaceCrash, CreateLeavesOldOrNewAtEveryWrite) {
    MakeFileSystem(m_image, "fat32", kFirst * 512, kFirstSectors * 512, "FIRST");
    MakeFileSystem(m_image, "ntfs", kSecond * 512, 16 * kMiB, "STALE");  // an old file system in the free space
    for (const int fs : {int(devmodel::kFsFat32), int(devmodel::kFsNtfs)}) {
        SCOPED_TRACE(fs);
        ExpectEveryWriteLeavesOldOrNew({"create", std::to_string(fs), "NEW"}, fs == devmodel::kFsNtfs ? "ntfs" : "vfat",
                                       kSecond);
        ASSERT_NO_FATAL_FAILURE(PutMasterBack());
    }
}

TEST_F(InPlaceCrash, FormatLeavesOldOrNewAtEveryWrite) {
    for (const auto& [from, to, type] : {std::tuple<const char*, int, const char*>{"ntfs", devmodel::kFsExt4, "ext4"},
                                         {"ext4", devmodel::kFsNtfs, "ntfs"}}) {
        SCOPED_TRACE(to);
        MakeFileSystem(m_image, from, kFirst * 512, kFirstSectors * 512, "OLD");
        ExpectEveryWriteLeavesOldOrNew({"format", std::to_string(to), "NEW"}, type, kFirst);
    }
}

// On GPT the format also retypes the entry (Linux data to basic data): the table's sectors are
// saved with the file system's.
TEST_F(InPlaceCrash, FormatRetypingAGptEntryLeavesOldOrNewAtEveryWrite) {
    ASSERT_TRUE(Run({"sfdisk", "-q", m_image}, nullptr,
                    "label: gpt\nstart=2048, size=" + std::to_string(kFirstSectors) +
                        ", type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n"));
    platform::ReloadDiskTable();
    MakeFileSystem(m_image, "ext4", kFirst * 512, kFirstSectors * 512, "OLD");
    ExpectEveryWriteLeavesOldOrNew({"format", std::to_string(devmodel::kFsFat32), "NEW"}, "vfat", kFirst);
}

TEST_F(InPlaceCrash, LabelLeavesOldOrNewAtEveryWrite) {
    for (const auto& [kind, type] :
         {std::pair<const char*, const char*>{"fat32", "vfat"}, {"ntfs", "ntfs"}, {"ext4", "ext4"}}) {
        SCOPED_TRACE(kind);
        MakeFileSystem(m_image, kind, kFirst * 512, kFirstSectors * 512, "OLD");
        ExpectEveryWriteLeavesOldOrNew({"label", "-r"}, type, kFirst);
    }
}

// A format or a label change whose write fails (EIO, nothing written, the run going on) is put
// back, and the apply says what happened: a failed write of the disk is a failed write of the
// disk, not a record that could not be kept, and the partition was put back as it was. Every
// write of the run fails once; what each failure leaves and says is checked.
TEST_F(InPlaceCrash, AFailedWriteSaysWhatFailedAndThatThePartitionWasPutBack) {
    const QString record = QStringLiteral(
        "The record that makes the change safe to interrupt could not be written, so nothing was changed.");
    const QString disk = QStringLiteral("Writing to the disk failed. The partition was put back as it was.");
    // Other writes name themselves: "The partition table could not be written to the disk. The ...".
    const std::string reportFile = m_dir + "/apply-report";
    // The children run the queue through the apply and report what it said.
    struct ReportTo {
        explicit ReportTo(const std::string& file) { ::setenv("DW_CHILD_APPLY_REPORT", file.c_str(), 1); }
        ~ReportTo() { ::unsetenv("DW_CHILD_APPLY_REPORT"); }
    } reportTo(reportFile);
    for (const auto& [from, args] : {std::pair<const char*, std::vector<std::string>>{
                                         "ntfs", {"format", std::to_string(devmodel::kFsFat32), "NEW"}},
                                     {"fat32", {"label", "NEW"}}}) {
        SCOPED_TRACE(args[0]);
        MakeFileSystem(m_image, from, kFirst * 512, kFirstSectors * 512, "OLD");
        ASSERT_TRUE(killtest::CopySparse(m_image, m_master));
        const std::string before = Seen();
        long writes = 0;
        std::vector<std::string> all{m_disks};
        all.insert(all.end(), args.begin(), args.end());
        killtest::KillChild child{m_child, all, m_shim, true, m_disks, m_dir + "/count"};
        ASSERT_FALSE(killtest::RunKillChild(child, 0, false, &writes));
        ASSERT_GE(writes, 2);
        const std::string after = Seen();
        ASSERT_NE(after, before);
        child.failInstead = true;
        int status = -1;
        child.exitStatus = &status;
        std::map<std::string, int> told;
        for (long k = 1; k <= writes; ++k) {
            SCOPED_TRACE("write " + std::to_string(k) + " of " + std::to_string(writes) + " fails");
            ASSERT_NO_FATAL_FAILURE(PutMasterBack());
            ::unlink(reportFile.c_str());
            ASSERT_FALSE(killtest::RunKillChild(child, k, false));
            ASSERT_EQ(status, 0);
            std::ifstream in(reportFile);
            std::string code, words;
            std::getline(in, code);
            std::getline(in, words);
            ASSERT_FALSE(code.empty()) << "no report";
            if (code == "0") {
                // A write that was not needed for the change (the volume's hints beside the disk).
                EXPECT_EQ(Seen(), after);
                continue;
            }
            ++told[words];
            // Where the record was kept, its failure's words; else the write that failed, and the put-back.
            const QString said = QString::fromStdString(words);
            EXPECT_TRUE(said == record || said.endsWith(QStringLiteral(". The partition was put back as it was.")))
                << words;
            EXPECT_TRUE(killtest::SameBytes(m_image, m_master)) << words;
            EXPECT_TRUE(platform::FindInterruptedWrites().empty());
        }
        EXPECT_GT(told[disk.toStdString()], 0) << "no write of the file system failed";
        EXPECT_GT(told[record.toStdString()], 0) << "no write of the record failed";
        ASSERT_NO_FATAL_FAILURE(PutMasterBack());
    }
}
