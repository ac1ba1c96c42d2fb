// A conversion killed at any one of its writes leaves the disk with its old partition table
// or its new one, never without one; when a recovery record is left beside the disk, putting
// it back gives the disk exactly as it was before the run, letters included. Each run is a
// child process (convert_crash_child) with the write-kill shim preloaded; it is killed at
// write k (and, for multi-sector writes, after half of write k) for every k the whole
// conversion makes.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <tuple>

#include "support/KillChild.h"
#include "ConversionRecovery.h"
#include "ImageFixture.h"
#include "platform/DiskTable.h"
#include "platform/PartitionTableIO.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// Where a layout puts its partitions and what it calls them; containers left out.
struct Placed {
    uint64_t start, count;
    uint8_t mbrType;
    GUID type;
    bool operator==(const Placed& o) const {
        return start == o.start && count == o.count && mbrType == o.mbrType && type == o.type;
    }
};
struct Layout {
    bool readable = false;
    PARTITION_STYLE style = PARTITION_STYLE_RAW;
    std::vector<Placed> partitions;
    bool operator==(const Layout& o) const {
        return readable == o.readable && style == o.style && partitions == o.partitions;
    }
};

}  // namespace

class ConvertCrash : public ImageFixture {
protected:
    void SetUp() override {
        ImageFixture::SetUp();
        for (const char* tool : {"sfdisk", "sgdisk", "mkfs.fat", "mkntfs"}) ASSERT_TRUE(HaveTool(tool)) << tool;
        m_child = killtest::ProgramFolder() + "/convert_crash_child";
        m_shim = killtest::ProgramFolder() + "/libconvert_write_kill.so";
        ASSERT_EQ(::access(m_child.c_str(), X_OK), 0);
        ASSERT_EQ(::access(m_shim.c_str(), R_OK), 0);
    }

    // Runs the child on disk 0; killAt 0 runs it to its end. True when it was killed.
    bool RunChild(long killAt, bool torn, long* count = nullptr) {
        return killtest::RunKillChild({m_child, {m_dir + "/disks"}, m_shim, true, m_dir + "/disks", m_dir + "/count"},
                                      killAt, torn, count);
    }

    Layout ReadLayout() const {
        Layout out;
        const int fd = ::open(m_image.c_str(), O_RDONLY);
        if (fd < 0) return out;
        platform::FileSectorDevice device(fd, 512, static_cast<uint64_t>(::lseek(fd, 0, SEEK_END)));
        platform::DiskLayout layout;
        out.readable = platform::ReadDiskLayout(device, &layout) == ERROR_SUCCESS && !layout.usedBackupGpt;
        ::close(fd);
        out.style = layout.style;
        for (const platform::PartitionRecord& p : layout.partitions) {
            if (layout.style == PARTITION_STYLE_MBR && (p.mbrType == 0x05 || p.mbrType == 0x0F)) continue;
            out.partitions.push_back({p.startLba, p.sectorCount, p.mbrType, p.typeGuid});
        }
        return out;
    }

    // The drive letters of disk 0's volumes, by offset.
    std::map<uint64_t, char> Letters() const {
        platform::ReloadDiskTable();
        std::map<uint64_t, char> letters;
        for (const platform::VolumeRecord& v : platform::ListVolumes())
            if (v.diskNumber == 0 && v.letter) letters[v.offset] = v.letter;
        return letters;
    }

    void PutMasterBack() {
        ASSERT_TRUE(Run({"cp", "--sparse=always", m_master, m_image}));
        ASSERT_TRUE(Run({"cp", m_master + ".ini", m_image + ".ini"}));
        ::unlink((m_image + ".convert-undo").c_str());
        platform::ReloadDiskTable();
    }

    // Converts disk 0 as it is now once to its end, then once killed at each of its writes.
    void ExpectEveryWriteLeavesATable() {
        m_master = m_dir + "/master.img";
        ASSERT_TRUE(Run({"cp", "--sparse=always", m_image, m_master}));
        ASSERT_TRUE(Run({"cp", m_image + ".ini", m_master + ".ini"}));
        const Layout before = ReadLayout();
        const std::map<uint64_t, char> letters = Letters();
        ASSERT_TRUE(before.readable);

        long writes = 0;
        ASSERT_FALSE(RunChild(0, false, &writes));
        const Layout after = ReadLayout();
        ASSERT_TRUE(after.readable);
        ASSERT_NE(after.style, before.style);
        ASSERT_EQ(after.partitions.size(), before.partitions.size() - (before.style == PARTITION_STYLE_GPT ? 1 : 0));
        EXPECT_TRUE(FindInterruptedConversions().empty());
        EXPECT_EQ(Letters(), letters);
        ASSERT_GT(writes, 5);

        for (const bool torn : {false, true}) {
            for (long k = 1; k <= writes; ++k) {
                SCOPED_TRACE(std::string(torn ? "half of write " : "write ") + std::to_string(k) + " of " +
                             std::to_string(writes));
                ASSERT_NO_FATAL_FAILURE(PutMasterBack());
                ASSERT_TRUE(RunChild(k, torn));
                const Layout left = ReadLayout();
                EXPECT_TRUE(left == before || left == after);
                platform::ReloadDiskTable();
                const std::vector<InterruptedConversion> records = FindInterruptedConversions();
                if (records.empty()) {
                    // Killed before the record was in place (nothing written yet) or after
                    // the run was done with the disk.
                    EXPECT_TRUE(left == after || SameAsCopy(m_master));
                    continue;
                }
                ASSERT_EQ(records.size(), 1u);
                ASSERT_TRUE(RestoreInterruptedConversion(records[0]));
                EXPECT_TRUE(SameAsCopy(m_master));
                EXPECT_EQ(Letters(), letters);
                EXPECT_TRUE(FindInterruptedConversions().empty());
            }
        }
    }

    std::string m_child, m_shim, m_master;
};

TEST_F(ConvertCrash, MbrToGptLeavesTheOldOrTheNewTableAtEveryWrite) {
    MakeDisk(64 * kMiB);
    ASSERT_TRUE(Run({"sfdisk", "-q", m_image}, nullptr,
                    "label: dos\nlabel-id: 0x0badcafe\n"
                    "start=2048, size=16384, type=6\n"
                    "start=18432, size=16384, type=7\n"
                    "start=34816, size=69632, type=5\n"
                    "size=16384, type=83\n"
                    "size=16384, type=7\n"));
    MakeFileSystem("fat16", 2048 * 512, 8 * kMiB);
    MakeFileSystem("ntfs", 18432 * 512, 8 * kMiB);
    FillPattern(36864 * 512, 8 * kMiB, 3);
    WriteSidecar("[Volume@1048576]\nLetter=E\n[Volume@9437184]\nLetter=F\n");
    ExpectEveryWriteLeavesATable();
}

TEST_F(ConvertCrash, GptToMbrLeavesTheOldOrTheNewTableAtEveryWrite) {
    // An EFI system partition (not carried over), then five partitions 1 MiB apart: three
    // primaries, an extended partition and two logicals. The boot sectors made with hidden
    // sectors 0 all get new ones, the NTFS backups included.
    MakeDisk(64 * kMiB);
    std::vector<std::string> args = {"sgdisk", "-n", "1:2048:+8M", "-t", "1:ef00"};
    std::vector<uint64_t> starts;
    for (int i = 0; i < 5; ++i) {
        const uint64_t start = 2048 + 9 * 2048 + i * 9 * 2048;
        starts.push_back(start);
        args.insert(args.end(), {"-n", std::to_string(i + 2) + ":" + std::to_string(start) + ":+8M"});
    }
    args.push_back(m_image);
    ASSERT_TRUE(Run(args));
    MakeFileSystem("fat", 2048 * 512, 8 * kMiB);
    MakeFileSystem("fat16", starts[0] * 512, 8 * kMiB, 512, 0);
    MakeFileSystem("ntfs", starts[1] * 512, 8 * kMiB, 512, 0);
    FillPattern(starts[2] * 512, 8 * kMiB, 5);
    MakeFileSystem("ntfs", starts[3] * 512, 8 * kMiB, 512, 0);
    MakeFileSystem("fat16", starts[4] * 512, 8 * kMiB, 512, 0);
    WriteSidecar("[Volume@" + std::to_string(starts[0] * 512) + "]\nLetter=G\n[Volume@" +
                 std::to_string(starts[3] * 512) + "]\nLetter=H\n");
    ExpectEveryWriteLeavesATable();
}
