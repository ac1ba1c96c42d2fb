// The write record beside a disk: what a change overwrote comes back byte for byte, a record
// cut short by a kill keeps its whole parts, and the next start tells a change that never wrote,
// one that completed and one that stopped part-way apart.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "InPlaceFixture.h"
#include "platform/DiskTable.h"
#include "platform/WriteRecord.h"

using namespace inplacetest;

namespace {
void Overwrite(const std::string& image, uint64_t offset, const std::vector<uint8_t>& bytes) {
    const int fd = ::open(image.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), ssize_t(bytes.size()));
    ::close(fd);
}

platform::WriteRecordInfo Info() {
    platform::WriteRecordInfo info;
    info.operation = "Format";
    info.partitionOffset = kMiB;
    info.partitionLength = 8 * kMiB;
    return info;
}
}  // namespace

class WriteRecordTest : public InPlaceFixture {
protected:
    void SetUp() override {
        InPlaceFixture::SetUp();
        m_image = MakeDisk(0, 16 * kMiB, "");
        FillPattern(m_image, 0, 12 * kMiB, 7);  // the rest stays a hole: zeros
        m_before = Sha256(m_image, 0, 16 * kMiB);
    }
    std::string m_image, m_before;
};

// Ranges protected in several parts, overlapping each other and written more than once: the
// restore gives back the disk as it was before the first write, zero ranges included.
TEST_F(WriteRecordTest, RestoreGivesBackWhatTheFirstWriteFound) {
    platform::CWriteRecord record;
    ASSERT_TRUE(record.Begin(0, Info()));
    const std::vector<uint8_t> ones(3 * kMiB, 0x11), twos(2 * kMiB, 0x22);
    ASSERT_TRUE(record.Protect(kMiB, ones.size(), ones.data()));
    Overwrite(m_image, kMiB, ones);
    // Overlaps the first range and reaches into the zeros after the pattern.
    ASSERT_TRUE(record.Protect({{2 * kMiB, twos.size(), twos.data()}, {11 * kMiB, twos.size(), twos.data()}}));
    Overwrite(m_image, 2 * kMiB, twos);
    Overwrite(m_image, 11 * kMiB, twos);
    EXPECT_EQ(record.SavedBytes(), 3 * kMiB + kMiB + kMiB) << "bytes saved once, zeros not at all";

    const std::vector<platform::InterruptedWrite> found = platform::FindInterruptedWrites();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].state, platform::InterruptedWrite::kPartial) << "the later write changed a saved range";
    EXPECT_EQ(found[0].info.operation, "Format");
    EXPECT_EQ(found[0].info.partitionOffset, kMiB);
    ASSERT_TRUE(platform::RestoreInterruptedWrite(found[0]));
    EXPECT_EQ(Sha256(m_image, 0, 16 * kMiB), m_before);
    EXPECT_TRUE(platform::FindInterruptedWrites().empty());
}

// A range marked unused (free space of the file system before the change) keeps no old bytes: a
// start that finds only it written sees nothing written, and a restore puts the other ranges back
// and leaves it as the change wrote it.
TEST_F(WriteRecordTest, UnusedRangeKeepsNoOldBytesAndIsNotPutBack) {
    const std::vector<uint8_t> ones(kMiB, 0x11), twos(2 * kMiB, 0x22);
    const std::string head = Sha256(m_image, 0, 3 * kMiB), tail = Sha256(m_image, 5 * kMiB, 11 * kMiB);
    {
        platform::CWriteRecord record;
        ASSERT_TRUE(record.Begin(0, Info()));
        ASSERT_TRUE(
            record.Protect({{kMiB, ones.size(), ones.data(), false}, {3 * kMiB, twos.size(), twos.data(), true}}));
        EXPECT_EQ(record.SavedBytes(), kMiB) << "the unused range's old pattern is not kept";
        Overwrite(m_image, 3 * kMiB, twos);
    }
    auto found = platform::FindInterruptedWrites();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].state, platform::InterruptedWrite::kNothingWritten) << "only free space was written";
    Overwrite(m_image, kMiB, ones);
    found = platform::FindInterruptedWrites();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].state, platform::InterruptedWrite::kComplete);
    ASSERT_TRUE(platform::RestoreInterruptedWrite(found[0]));
    EXPECT_EQ(Sha256(m_image, 0, 3 * kMiB), head);
    EXPECT_EQ(ReadBytes(m_image, 3 * kMiB, twos.size()), twos) << "the unused range is left as written";
    EXPECT_EQ(Sha256(m_image, 5 * kMiB, 11 * kMiB), tail);
}

// What the next start sees, by what reached the disk.
TEST_F(WriteRecordTest, StateTellsUntouchedCompleteAndPartial) {
    const std::vector<uint8_t> fresh(64 * 1024, 0x5A);
    struct Case {
        const char* name;
        size_t writtenBytes;  // of the new bytes that reached the disk
        platform::InterruptedWrite::State state;
    } cases[] = {
        {"nothing written", 0, platform::InterruptedWrite::kNothingWritten},
        {"half written", fresh.size() / 2, platform::InterruptedWrite::kPartial},
        {"all written", fresh.size(), platform::InterruptedWrite::kComplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            platform::CWriteRecord record;
            ASSERT_TRUE(record.Begin(0, Info()));
            ASSERT_TRUE(record.Protect(4 * kMiB, fresh.size(), fresh.data()));
            if (c.writtenBytes)
                Overwrite(m_image, 4 * kMiB, std::vector<uint8_t>(fresh.begin(), fresh.begin() + c.writtenBytes));
        }  // dropped unfinished: the record stays
        const auto found = platform::FindInterruptedWrites();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].state, c.state);
        ASSERT_TRUE(platform::RestoreInterruptedWrite(found[0]));
        EXPECT_EQ(Sha256(m_image, 0, 16 * kMiB), m_before);
    }
}

// A part appended by a run killed during the append is cut short: the record keeps its earlier
// parts (the write the cut part protected never started).
TEST_F(WriteRecordTest, PartCutShortIsIgnored) {
    const std::vector<uint8_t> ones(kMiB, 0x11);
    {
        platform::CWriteRecord record;
        ASSERT_TRUE(record.Begin(0, Info()));
        ASSERT_TRUE(record.Protect(kMiB, ones.size(), ones.data()));
        Overwrite(m_image, kMiB, ones);
        ASSERT_TRUE(record.Protect(5 * kMiB, ones.size(), ones.data()));
    }
    const std::string path = platform::WriteRecordPathOf(0);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() - 1000);
    const auto found = platform::FindInterruptedWrites();
    ASSERT_EQ(found.size(), 1u);
    ASSERT_TRUE(platform::RestoreInterruptedWrite(found[0]));
    EXPECT_EQ(Sha256(m_image, 0, 16 * kMiB), m_before);
}

// One change at a time: a disk with the record of an interrupted change takes no other until
// the record is answered; Finish and RollBack both leave no record.
TEST_F(WriteRecordTest, EarlierRecordBlocksNextChange) {
    const std::vector<uint8_t> ones(4096, 0x11);
    {
        platform::CWriteRecord interrupted;
        ASSERT_TRUE(interrupted.Begin(0, Info()));
        ASSERT_TRUE(interrupted.Protect(kMiB, ones.size(), ones.data()));
    }
    platform::CWriteRecord next;
    EXPECT_FALSE(next.Begin(0, Info()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    ASSERT_TRUE(platform::DiscardInterruptedWrite(platform::FindInterruptedWrites().at(0)));

    ASSERT_TRUE(next.Begin(0, Info()));
    ASSERT_TRUE(next.Protect(kMiB, ones.size(), ones.data()));
    Overwrite(m_image, kMiB, ones);
    ASSERT_TRUE(next.RollBack());
    EXPECT_EQ(Sha256(m_image, 0, 16 * kMiB), m_before);
    ASSERT_TRUE(next.Begin(0, Info()));
    ASSERT_TRUE(next.Protect(kMiB, ones.size(), ones.data()));
    next.Finish();
    EXPECT_TRUE(platform::FindInterruptedWrites().empty());
    EXPECT_NE(::access(platform::WriteRecordPathOf(0).c_str(), F_OK), 0);
}

// The record is known by what its disk holds, not by where the disk's file lies: the disks
// folder copied (new files, a new path) or reached by another spelling still finds it, and the
// restore gives the copy back its old bytes; an image of the same size holding other bytes
// where the record saved some is another disk, and its record is left alone.
TEST_F(WriteRecordTest, RecordFollowsItsDiskByContent) {
    const std::vector<uint8_t> ones(64 * 1024, 0x11);
    {
        platform::CWriteRecord record;
        ASSERT_TRUE(record.Begin(0, Info()));
        ASSERT_TRUE(record.Protect({{kMiB, ones.size(), ones.data()}, {5 * kMiB, ones.size(), ones.data()}}));
        Overwrite(m_image, kMiB, ones);  // killed before the second range was written
    }
    ASSERT_EQ(::mkdir((m_dir + "/bin").c_str(), 0755), 0);
    struct Place {
        const char* name;
        std::string folder;
        bool copy;
    } places[] = {
        {"copied folder", m_dir + "/copy", true},
        {"another spelling", m_dir + "/bin/../disks", false},
    };
    for (const Place& p : places) {
        SCOPED_TRACE(p.name);
        if (p.copy) {
            ASSERT_TRUE(Run({"cp", "-a", m_disks, p.folder}));
        }
        platform::SetDisksFolder(p.folder);
        platform::ReloadDiskTable();
        const auto found = platform::FindInterruptedWrites();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].state, platform::InterruptedWrite::kPartial);
        if (!p.copy) continue;  // the original is put back below, as the copy is here
        ASSERT_TRUE(platform::RestoreInterruptedWrite(found[0]));
        EXPECT_EQ(Sha256(p.folder + "/disk0.img", 0, 16 * kMiB), m_before);
        EXPECT_NE(::access((p.folder + "/disk0.img.write-undo").c_str(), F_OK), 0);
    }

    // Another image of the same size put in the copy's place: no range holds the saved bytes or
    // the new ones.
    ASSERT_TRUE(Run({"cp", "-a", m_disks, m_dir + "/other"}));
    platform::SetDisksFolder(m_dir + "/other");
    platform::ReloadDiskTable();
    const std::string record = platform::WriteRecordPathOf(0);
    FillPattern(m_dir + "/other/disk0.img", 0, 16 * kMiB, 9);
    EXPECT_TRUE(platform::FindInterruptedWrites().empty());
    EXPECT_EQ(::access(record.c_str(), F_OK), 0) << "left where it is";
    platform::SetDisksFolder(m_disks);
}

// A record that belongs to another disk than the one the table lists now is left alone.
TEST_F(WriteRecordTest, RecordOfAnotherDiskIsNotUsed) {
    const std::vector<uint8_t> ones(4096, 0x11);
    {
        platform::CWriteRecord record;
        ASSERT_TRUE(record.Begin(0, Info()));
        ASSERT_TRUE(record.Protect(kMiB, ones.size(), ones.data()));
    }
    ASSERT_EQ(::truncate(m_image.c_str(), 32 * kMiB), 0);  // the disk is not the one recorded
    EXPECT_TRUE(platform::FindInterruptedWrites().empty());
    EXPECT_EQ(::access(platform::WriteRecordPathOf(0).c_str(), F_OK), 0) << "left where it is";
}
