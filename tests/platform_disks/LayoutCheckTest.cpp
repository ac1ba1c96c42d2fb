// The layout writer only writes what its own reader reads back, and writes it so that the disk
// reads as the old table or the new one after any prefix of its writes.
#include <gtest/gtest.h>

#include <functional>

#include "LogWriter.h"
#include "platform/DiskTable.h"
#include "platform/PartitionTableIO.h"

using namespace platform;

namespace {

constexpr uint32_t kSector = 512;
// 4096 sectors of 512 bytes make a 2 MiB disk whose last sector is 4095.
constexpr uint64_t kSectors = 4096;

// Start and count are in sectors. Both the MBR type and the type GUID are filled in, so the same
// helper serves Mbr and Gpt layouts.
PartitionRecord Part(uint64_t start, uint64_t count, uint8_t type, bool logical = false) {
    PartitionRecord p;
    p.startLba = start;
    p.sectorCount = count;
    p.mbrType = type;
    p.logical = logical;
    p.typeGuid = PARTITION_BASIC_DATA_GUID;
    return p;
}

DiskLayout Mbr(std::vector<PartitionRecord> parts) {
    DiskLayout l;
    l.style = PARTITION_STYLE_MBR;
    l.signature = 0xCAFE;
    l.partitions = std::move(parts);
    return l;
}

DiskLayout Gpt(std::vector<PartitionRecord> parts) {
    DiskLayout l;
    l.style = PARTITION_STYLE_GPT;
    l.diskGuid = NewRandomGuid();
    l.partitions = std::move(parts);
    return l;
}

// A memory disk that also keeps every write it was given, in order.
class RecordingDevice : public MemorySectorDevice {
public:
    using MemorySectorDevice::MemorySectorDevice;
    // The bytes are copied because the caller may reuse its buffer after the call. The write is
    // then passed on, so later reads by the layout writer see its own changes.
    bool Write(uint64_t lba, uint32_t count, const void* buffer) override {
        const auto* p = static_cast<const uint8_t*>(buffer);
        writes.emplace_back(lba, std::vector<uint8_t>(p, p + size_t(count) * SectorSize()));
        return MemorySectorDevice::Write(lba, count, buffer);
    }
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> writes;
};

// The start sectors, in the layout's order, serve as a short fingerprint for telling one table
// from another.
std::vector<uint64_t> Starts(const DiskLayout& l) {
    std::vector<uint64_t> starts;
    for (const auto& p : l.partitions) starts.push_back(p.startLba);
    return starts;
}

class LayoutCheck : public ::testing::Test {
protected:
    void SetUp() override { CLogWriter::SetLogFile("/dev/null"); }
};

// Each case begins with a valid one-partition MBR on the disk, so a refusal has something to
// damage. The write must fail, leave every byte as it was, and leave the partition at 2048
// readable.
TEST_F(LayoutCheck, LayoutsTheReaderWouldRefuseAreNotWritten) {
    struct Case {
        const char* name;
        DiskLayout layout;
    };
    // In the overlap case the partitions cover 100 to 199 and 150 to 249, so they share 150 to
    // 199. In the last case 3996 sectors from 100 end at 4095, the final sector of the disk, which
    // GPT needs for its backup header.
    const Case cases[] = {
        // The reader takes a 0xEE slot for a protective MBR and looks for a GPT.
        {"MBR slot typed as GPT-protective", Mbr({Part(34, 29, PARTITION_GPT)})},
        {"logical partition typed as a container",
         Mbr({Part(100, 1000, PARTITION_EXTENDED), Part(164, 100, PARTITION_EXTENDED, true)})},
        {"primary overlapping another", Mbr({Part(100, 100, 7), Part(150, 100, 7)})},
        {"GPT partition over the backup array", Gpt({Part(100, kSectors - 100, 0)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySectorDevice disk(std::vector<uint8_t>(kSectors * kSector), kSector);
        ASSERT_EQ(WriteDiskLayout(disk, Mbr({Part(2048, 100, 7)})), ERROR_SUCCESS);
        const std::vector<uint8_t> before = disk.Bytes();
        EXPECT_EQ(WriteDiskLayout(disk, c.layout), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_TRUE(disk.Bytes() == before) << "the refused layout changed the disk";
        DiskLayout back;
        ASSERT_EQ(ReadDiskLayout(disk, &back), ERROR_SUCCESS);
        EXPECT_EQ(Starts(back), std::vector<uint64_t>{2048});
    }
}

// Simulates a change cut short after any number of whole writes. The change is recorded once, then
// each prefix of it is replayed on a fresh copy of the old disk and read back.
TEST_F(LayoutCheck, EveryPrefixOfTheWritesReadsAsTheOldTableOrTheNew) {
    // The extended partition spans 1000 to 2999 and holds the logical ones at 1064 and 1500. It
    // counts as a start of its own, so this table gives 64, 1000, 1064, 1500 while the GPT below
    // gives 64, 1064, 1500.
    const DiskLayout mbr = Mbr({Part(64, 500, 7), Part(1000, 2000, PARTITION_EXTENDED), Part(1064, 300, 7, true),
                                Part(1500, 300, 0x0B, true)});
    const DiskLayout gpt = Gpt({Part(64, 500, 0), Part(1064, 300, 0), Part(1500, 300, 0)});
    CREATE_DISK emptyMbr{};
    emptyMbr.PartitionStyle = PARTITION_STYLE_MBR;
    emptyMbr.Mbr.Signature = 0x1234;
    CREATE_DISK emptyGpt{};
    emptyGpt.PartitionStyle = PARTITION_STYLE_GPT;
    struct Case {
        const char* name;
        DiskLayout from;
        // The change under test, run once against the recording device.
        std::function<DWORD(SectorDevice&)> write;
        std::vector<uint64_t> newStarts;
    };
    const Case cases[] = {
        {"MBR to GPT", mbr, [&](SectorDevice& d) { return WriteDiskLayout(d, gpt); }, Starts(gpt)},
        {"GPT to MBR", gpt, [&](SectorDevice& d) { return WriteDiskLayout(d, mbr); }, Starts(mbr)},
        {"create an MBR over a GPT", gpt, [&](SectorDevice& d) { return CreateDiskLayout(d, emptyMbr); }, {}},
        {"create a GPT over an MBR", mbr, [&](SectorDevice& d) { return CreateDiskLayout(d, emptyGpt); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySectorDevice start(std::vector<uint8_t>(kSectors * kSector), kSector);
        ASSERT_EQ(WriteDiskLayout(start, c.from), ERROR_SUCCESS);
        // The old table was written to a plain memory disk, so the record holds the writes of the
        // change alone.
        RecordingDevice disk(start.Bytes(), kSector);
        ASSERT_EQ(c.write(disk), ERROR_SUCCESS);
        ASSERT_FALSE(disk.writes.empty());
        // Both ends are included: k = 0 is the untouched old disk and k = size is the finished
        // change, so three writes give four disks to check.
        for (size_t k = 0; k <= disk.writes.size(); ++k) {
            MemorySectorDevice torn(start.Bytes(), kSector);
            // The sector count is recovered from the saved length, so 1024 bytes are replayed as
            // two sectors.
            for (size_t i = 0; i < k; ++i)
                torn.Write(disk.writes[i].first, uint32_t(disk.writes[i].second.size() / kSector),
                           disk.writes[i].second.data());
            DiskLayout read;
            ASSERT_EQ(ReadDiskLayout(torn, &read), ERROR_SUCCESS) << "after " << k << " writes";
            // Every case switches the partition style, so style and starts together tell the
            // tables apart. A mixture, such as a GPT listing the old MBR's starts, matches neither
            // and fails.
            const bool old = read.style == c.from.style && Starts(read) == Starts(c.from);
            const bool now = read.style != c.from.style && Starts(read) == c.newStarts;
            EXPECT_TRUE(old || now) << "after " << k << " of " << disk.writes.size() << " writes";
            if (k == disk.writes.size()) {
                // After the last write the old table no longer counts; otherwise a change that
                // never took effect would pass.
                EXPECT_TRUE(now);
            }
        }
    }
}

}  // namespace
