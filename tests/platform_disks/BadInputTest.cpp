// Damaged and hostile partition tables: each is answered with an error code and a log line,
// never a crash, a hang or a write outside the disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "LayoutHelpers.h"

using namespace platform;

namespace {

// Builds small GPT and MBR images in memory with the platform's own layout writer, damages chosen
// bytes, and checks that the reader returns the expected error and logs the expected text. A GPT
// case that must get beyond the checksum test is resealed after the damage, while the MBR cases
// need no such step. A companion test reads the undamaged images back. The last test works on an
// image file through a drive handle instead, and checks that writes, layouts and control calls
// that do not fit are refused.
constexpr uint32_t kSector = 512;
constexpr uint64_t kSectors = 4096;  // 2 MiB disks

// Copies with memcpy because table fields can be unaligned: an MBR slot's start field sits at 446
// + 8 = 454. The bytes go in host order, which matches the little-endian disk formats only on a
// little-endian host. There is no bounds check, so at + 4 must stay within b.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) { std::memcpy(&b[at], &v, 8); }
uint64_t Get64(const std::vector<uint8_t>& b, size_t at) {
    uint64_t v;
    std::memcpy(&v, &b[at], 8);
    return v;
}

// Recomputes the array and header CRCs of both GPT copies, so that a test's change passes the CRCs.
void Reseal(std::vector<uint8_t>& b, bool arrays = true) {
    // The primary header is in sector 1 and its backup in the last sector, 4095. Each header names
    // its own array, so both copies are sealed by the same steps.
    for (uint64_t lba : {uint64_t{1}, kSectors - 1}) {
        size_t h = lba * kSector;
        uint64_t entries = Get64(b, h + 72);
        uint32_t count, size;
        std::memcpy(&count, &b[h + 80], 4);
        std::memcpy(&size, &b[h + 84], 4);
        // The array CRC is stored inside the header, so it must be written before the header CRC
        // is taken. With arrays false this is skipped, because count and size come from the image
        // and a huge count would read far beyond b.
        if (arrays) Put32(b, h + 88, GptCrc32(&b[entries * kSector], static_cast<size_t>(count) * size));
        // The header CRC is defined over the 92 header bytes with its own field zero, so the old
        // value is cleared first.
        Put32(b, h + 16, 0);
        Put32(b, h + 16, GptCrc32(&b[h], 92));
    }
}

// A clean GPT disk with two partitions, as our writer lays it out.
std::vector<uint8_t> CleanGpt() {
    MemorySectorDevice device(std::vector<uint8_t>(kSectors * kSector), kSector);
    DiskLayout l;
    l.style = PARTITION_STYLE_GPT;
    PartitionRecord a, b;
    // The two partitions cover sectors 100 to 199 and 300 to 399. The overlap case relies on these
    // numbers.
    a.startLba = 100;
    a.sectorCount = 100;
    a.typeGuid = PARTITION_BASIC_DATA_GUID;
    b = a;
    b.startLba = 300;
    l.partitions = {a, b};
    // EXPECT rather than ASSERT, since ASSERT can return only from a void function.
    EXPECT_EQ(WriteDiskLayout(device, l), ERROR_SUCCESS);
    return device.Bytes();
}

// A clean MBR disk: one primary and an extended container with two logical partitions.
std::vector<uint8_t> CleanMbr() {
    MemorySectorDevice device(std::vector<uint8_t>(kSectors * kSector), kSector);
    DiskLayout l;
    l.style = PARTITION_STYLE_MBR;
    PartitionRecord p, ext, l1, l2;
    p.startLba = 64;
    p.sectorCount = 500;
    p.mbrType = 7;
    ext.startLba = 1000;
    // The container covers sectors 1000 to 2999, and its first EBR is in sector 1000. The EBR
    // cases below count their links from that start.
    ext.sectorCount = 2000;
    ext.mbrType = 5;
    l1.startLba = 1064;
    l1.sectorCount = 300;
    l1.mbrType = 7;
    l1.logical = true;
    l2 = l1;
    l2.startLba = 1500;
    // The second logical partition's EBR is at 1400, away from its data at 1500, so the link in
    // the first EBR is 1400 - 1000 = 400.
    l2.ebrLba = 1400;
    l.partitions = {p, ext, l1, l2};
    EXPECT_EQ(WriteDiskLayout(device, l), ERROR_SUCCESS);
    return device.Bytes();
}

// Byte offset of slot i within an MBR or EBR sector. Inside a slot the type is at +4, the start at
// +8 and the sector count at +12. In an EBR, slot 0 is the logical partition and slot 1 the link
// to the next EBR.
size_t MbrSlot(int i) { return 446 + 16 * i; }

// One damaged image with the result it must give. The image comes from a function, so it is built
// only when its case runs, under that case's trace.
struct BadCase {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
    DWORD error;
    const char* logged;
};

class BadInput : public DiskFixture {};

TEST_F(BadInput, DamagedTablesGiveAnErrorAndALogLine) {
    const BadCase cases[] = {
        {"image shorter than a sector", [] { return std::vector<uint8_t>(300, 0); }, ERROR_SECTOR_NOT_FOUND,
         "too short"},
        {"GPT image cut off before its array ends",
         [] {
             auto b = CleanGpt();
             // Twenty sectors keep the primary header but only part of its array, which starts at
             // sector 2, and the backup at the far end is lost entirely.
             b.resize(20 * kSector);
             return b;
         },
         ERROR_CRC, "neither GPT header"},
        {"both GPT headers fail their CRC",
         [] {
             auto b = CleanGpt();
             // Both copies are damaged so that neither can stand in for the other, and there is no
             // Reseal, since the stale CRC is the point.
             b[kSector + 30] ^= 1;
             b[(kSectors - 1) * kSector + 30] ^= 1;
             return b;
         },
         ERROR_CRC, "fails its CRC"},
        {"GPT entry past the usable end",
         [] {
             auto b = CleanGpt();
             Put64(b, 2 * kSector + 40, kSectors + 50);  // both arrays: the first entry's last LBA
             Put64(b, (kSectors - 33) * kSector + 40, kSectors + 50);
             Reseal(b);
             return b;
         },
         ERROR_INVALID_DATA, "outside the usable sectors"},
        {"GPT entries overlap",
         [] {
             auto b = CleanGpt();
             // Entry 1 starts at byte 128 of the array and its first LBA is at +32. Moving it from
             // 300 to 150 makes it cover 150 to 399, across entry 0's 100 to 199.
             Put64(b, 2 * kSector + 128 + 32, 150);
             Put64(b, (kSectors - 33) * kSector + 128 + 32, 150);
             Reseal(b);
             return b;
         },
         ERROR_INVALID_DATA, "overlap"},
        {"GPT header claims a huge array",
         [] {
             auto b = CleanGpt();
             Put32(b, kSector + 80, 0x7FFFFFFF);
             Put32(b, (kSectors - 1) * kSector + 80, 0x7FFFFFFF);
             // Only the header CRCs are renewed, so the count itself has to be rejected.
             Reseal(b, false);
             return b;
         },
         ERROR_CRC, "impossible values"},
        {"MBR entry past the end",
         [] {
             auto b = CleanMbr();
             Put32(b, MbrSlot(0) + 12, kSectors * 4);
             return b;
         },
         ERROR_INVALID_DATA, "past the end"},
        {"MBR entries overlap",
         [] {
             auto b = CleanMbr();
             // The primary now runs from 64 up to 1264, into the container at 1000.
             Put32(b, MbrSlot(0) + 12, 1200);
             return b;
         },
         ERROR_INVALID_DATA, "overlap"},
        {"EBR link of zero points back at the first EBR",
         [] {
             auto b = CleanMbr();
             Put32(b, 1000 * kSector + MbrSlot(1) + 8, 0);
             return b;
         },
         ERROR_INVALID_DATA, "loops"},
        {"EBR links to itself",
         [] {
             auto b = CleanMbr();
             // The last EBR has no link to alter, so a whole one is made: type 5, a nonzero count,
             // and start 400, which leads to 1000 + 400 = 1400, this same EBR.
             b[1400 * kSector + MbrSlot(1) + 4] = 5;
             Put32(b, 1400 * kSector + MbrSlot(1) + 8, 400);
             Put32(b, 1400 * kSector + MbrSlot(1) + 12, 10);
             return b;
         },
         ERROR_INVALID_DATA, "loops"},
        {"EBR link leaves the container",
         [] {
             auto b = CleanMbr();
             // 1000 + 5000 = 6000, while the container ends before 3000.
             Put32(b, 1000 * kSector + MbrSlot(1) + 8, 5000);
             return b;
         },
         ERROR_INVALID_DATA, "outside the extended partition"},
        {"logical partition runs past its container",
         [] {
             auto b = CleanMbr();
             // A logical partition's start counts from its own EBR, so only the length changes
             // here: 1500 + 3000 = 4500, past 3000.
             Put32(b, 1400 * kSector + MbrSlot(0) + 12, 3000);
             return b;
         },
         ERROR_INVALID_DATA, "past its container"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, because several cases expect the same text and an earlier line
        // could otherwise satisfy a later one.
        m_log.clear();
        MemorySectorDevice device(c.make(), kSector);
        DiskLayout layout;
        EXPECT_EQ(ReadDiskLayout(device, &layout), c.error);
        EXPECT_TRUE(Logged(c.logged)) << (m_log.empty() ? std::string("(no log)") : m_log.back());
    }
}

TEST_F(BadInput, CleanTablesOfTheCasesReadBack) {
    // The undamaged starting points read as laid out, so the cases above fail for their damage.
    MemorySectorDevice gpt(CleanGpt(), kSector);
    DiskLayout layout;
    ASSERT_EQ(ReadDiskLayout(gpt, &layout), ERROR_SUCCESS);
    EXPECT_EQ(layout.partitions.size(), 2u);
    MemorySectorDevice mbr(CleanMbr(), kSector);
    ASSERT_EQ(ReadDiskLayout(mbr, &layout), ERROR_SUCCESS);
    ASSERT_EQ(layout.partitions.size(), 4u);
    EXPECT_EQ(layout.partitions[3].startLba, 1500u);
    EXPECT_EQ(layout.partitions[3].ebrLba, 1400u);
    // The fourth record has number 3, as the extended container takes up a record but no partition
    // number.
    EXPECT_EQ(layout.partitions[3].number, 3u);
}

TEST_F(BadInput, WritesNeverLeaveTheDiskOrTheVolume) {
    std::string image = MakeImage("bounded.img", kSectors * kSector);
    WriteTable({{0, "bounded.img"}});
    HANDLE drive = OpenDrive(0);
    ASSERT_NE(drive, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> sector(kSector, 0xEE);
    DWORD done = 0;
    LARGE_INTEGER at;

    // One sector past the end, a partial sector and an unaligned offset are refused.
    at.QuadPart = static_cast<LONGLONG>(kSectors * kSector);
    // Seeking to the end is allowed; it is the write that must fail.
    ASSERT_TRUE(SetFilePointerEx(drive, at, nullptr, FILE_BEGIN));
    EXPECT_FALSE(WriteFile(drive, sector.data(), kSector, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SECTOR_NOT_FOUND));
    at.QuadPart = static_cast<LONGLONG>((kSectors - 1) * kSector);
    ASSERT_TRUE(SetFilePointerEx(drive, at, nullptr, FILE_BEGIN));
    std::vector<uint8_t> two(2 * kSector, 0xEE);
    // The first of the two sectors would fit in sector 4095 and the second would not, and the
    // whole write must fail.
    EXPECT_FALSE(WriteFile(drive, two.data(), 2 * kSector, &done, nullptr));
    at.QuadPart = 100;
    ASSERT_TRUE(SetFilePointerEx(drive, at, nullptr, FILE_BEGIN));
    EXPECT_FALSE(WriteFile(drive, sector.data(), kSector, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    struct stat st {};
    ASSERT_EQ(stat(image.c_str(), &st), 0);
    // Writing past the end of a regular file makes it grow, so an unchanged size shows that
    // nothing got through.
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), kSectors * kSector);

    // A layout that does not fit is refused and nothing is written.
    ASSERT_TRUE(CreateDisk(drive, PARTITION_STYLE_GPT, 0, {}));
    // Taken after the GPT is created, so the comparison below also covers its headers and arrays.
    std::string before = ReadText(image);
    DRIVE_LAYOUT_INFORMATION_EX header;
    std::memset(&header, 0, sizeof(header));
    header.PartitionStyle = PARTITION_STYLE_GPT;
    // In turn: an end at sector 64 + 4096 = 4160, beyond the disk; 64 to 163 overlapping 100 to
    // 199; a start 17 bytes off a sector boundary; and a start at sector 0, on top of the
    // partition table itself.
    const std::vector<std::vector<PARTITION_INFORMATION_EX>> refused = {
        {GptEntry(64 * kSector, kSectors * kSector, PARTITION_BASIC_DATA_GUID, {}, u"")},
        {GptEntry(64 * kSector, 100 * kSector, PARTITION_BASIC_DATA_GUID, {}, u""),
         GptEntry(100 * kSector, 100 * kSector, PARTITION_BASIC_DATA_GUID, {}, u"")},
        {GptEntry(64 * kSector + 17, 100 * kSector, PARTITION_BASIC_DATA_GUID, {}, u"")},
        {GptEntry(0, 10 * kSector, PARTITION_BASIC_DATA_GUID, {}, u"")},
    };
    for (const auto& entries : refused) {
        EXPECT_FALSE(SetLayoutEx(drive, header, entries));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_EQ(ReadText(image), before);

    // A record that claims more entries than its buffer holds is refused before it is read.
    std::vector<uint8_t> shortRecord(DriveLayoutExSize(1), 0);
    auto* d = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(shortRecord.data());
    d->PartitionStyle = PARTITION_STYLE_GPT;
    d->PartitionCount = 1000;
    EXPECT_FALSE(DeviceIoControl(drive, IOCTL_DISK_SET_DRIVE_LAYOUT_EX, shortRecord.data(),
                                 static_cast<DWORD>(shortRecord.size()), nullptr, 0, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // Too small an output buffer is an error, not an overrun.
    DISK_GEOMETRY geometry;
    EXPECT_FALSE(DeviceIoControl(drive, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, 10, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    CloseHandle(drive);
}

}  // namespace
