// The layout calls against the peer tools on image files: what set-layout writes, the peers
// find clean and read back exactly; what the peers write, get-layout reads back exactly.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <sstream>

#include "LayoutHelpers.h"
#include "../support/MissingTool.h"

namespace {

// Runs the disk layout calls and independent partitioning tools against the same raw image file
// and compares what the two sides see. A test makes an image, enters it as disk 0 in the disk
// table, then lets one side write a partition table and the other read it. Layout records and tool
// listings are mostly reduced to maps keyed by partition start, so one comparison covers position,
// length and, where kept, type, whatever the slot order. Steps within a test build on one image,
// so a later check depends on what earlier calls left there.
constexpr uint64_t MiB = 1024 * 1024;

const GUID kDiskId = {0x11223344, 0x5566, 0x4788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01}};
const GUID kPart1 = {0xA1A1A1A1, 0x0001, 0x4001, {0x81, 1, 2, 3, 4, 5, 6, 7}};
const GUID kPart2 = {0xA2A2A2A2, 0x0002, 0x4002, {0x82, 1, 2, 3, 4, 5, 6, 7}};
const GUID kPart3 = {0xA3A3A3A3, 0x0003, 0x4003, {0x83, 1, 2, 3, 4, 5, 6, 7}};

// The two Entries overloads give the same map shape, byte offset to byte length and lower-case
// type text, so a layout record and a tool's listing can be compared with a plain equality check.
class LayoutPeers : public DiskFixture {
protected:
    void SetUp() override {
        DiskFixture::SetUp();
        for (const char* tool : {"sfdisk", "sgdisk", "fdisk"})
            if (!HaveTool(tool)) DW_MISSING_TOOL() << tool << " is not installed";
    }

    // Non-container entries of a layout record by start offset: (length, type text).
    static std::map<uint64_t, std::pair<uint64_t, std::string>> Entries(const std::vector<uint8_t>& bytes) {
        // Keyed by start offset, so the order of slots does not matter; two entries with the same
        // start would collapse into one.
        std::map<uint64_t, std::pair<uint64_t, std::string>> out;
        const auto* d = AsLayout(bytes);
        // Unused MBR slots (type 0) are dropped. A container in slots 0 to 3 is kept because
        // sfdisk lists the extended partition too, while a container from index 4 on is a link to
        // the next EBR, which sfdisk does not list. In the logical-partition test below, the
        // container at 10 MiB stays and the link at 22 MiB goes.
        for (DWORD i = 0; i < d->PartitionCount; ++i) {
            const auto& e = d->PartitionEntry[i];
            if (d->PartitionStyle == PARTITION_STYLE_GPT) {
                out[e.StartingOffset.QuadPart] = {e.PartitionLength.QuadPart, GuidText(e.Gpt.PartitionType)};
            } else if (e.Mbr.PartitionType != 0 && (i < 4 || !IsContainerPartition(e.Mbr.PartitionType))) {
                char t[8];
                // Hex without padding, as sfdisk writes MBR types: 0x07 becomes "7" and 0x0c
                // becomes "c". A "%02x" here would make the comparison fail.
                std::snprintf(t, sizeof(t), "%x", e.Mbr.PartitionType);
                out[e.StartingOffset.QuadPart] = {e.PartitionLength.QuadPart, t};
            }
        }
        // Folds the case so that GUID text from either side compares equal. The cast to unsigned
        // char keeps tolower defined for characters with the high bit set.
        for (auto& e : out)
            for (auto& c : e.second.second) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    }

    // The same from sfdisk's JSON (512-byte sectors).
    static std::map<uint64_t, std::pair<uint64_t, std::string>> Entries(const QJsonObject& table) {
        std::map<uint64_t, std::pair<uint64_t, std::string>> out;
        // A table without partitions has no array or an empty one; toArray then gives an empty
        // array and the result is an empty map.
        for (const auto& v : table.value("partitions").toArray()) {
            QJsonObject p = v.toObject();
            // JSON numbers arrive as doubles, which hold whole sector numbers exactly up to 2^53.
            // The conversion to an integer comes before the multiplication, so sector 2048 gives
            // exactly 1048576 bytes.
            uint64_t start = static_cast<uint64_t>(p.value("start").toDouble()) * 512;
            uint64_t size = static_cast<uint64_t>(p.value("size").toDouble()) * 512;
            out[start] = {size, p.value("type").toString().toUpper().toStdString()};
        }
        for (auto& e : out)
            for (auto& c : e.second.second) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    }

    // fdisk -b 4096 -l of an image: start sector -> (sectors, type id or type text).
    static std::map<uint64_t, uint64_t> Fdisk4096(const std::string& image, std::string* output) {
        // Naming the columns fixes the order the parser below relies on. The default MBR listing
        // also has a boot column, whose "*" would sit where the start sector is expected.
        ToolResult r = RunTool({"fdisk", "-b", "4096", "-l", "-o", "Device,Start,Sectors", image});
        *output = r.output + r.errors;
        std::map<uint64_t, uint64_t> out;
        std::stringstream lines(r.output);
        std::string line;
        while (std::getline(lines, line)) {
            // Partition rows begin with the image's path, since fdisk forms the device name from
            // it; headings and the "Disk ..." line do not and are skipped.
            if (line.rfind(image, 0) != 0) continue;
            std::stringstream fields(line);
            std::string device;
            uint64_t start = 0, sectors = 0;
            // A row counts when its three fields parse. The device name is read as one word, so
            // the image path must hold no blanks.
            if (fields >> device >> start >> sectors) out[start] = sectors;
        }
        return out;
    }
};

TEST_F(LayoutPeers, GptWrittenBySetLayoutIsCleanAndReadsBackExactly) {
    std::string image = MakeImage("gpt.img", 64 * MiB);
    WriteTable({{0, "gpt.img"}});
    HANDLE drive = OpenDrive(0);
    ASSERT_NE(drive, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CreateDisk(drive, PARTITION_STYLE_GPT, 0, kDiskId));

    DRIVE_LAYOUT_INFORMATION_EX header;
    std::memset(&header, 0, sizeof(header));
    header.PartitionStyle = PARTITION_STYLE_GPT;
    header.Gpt.DiskId = kDiskId;
    header.Gpt.MaxPartitionCount = 128;
    // The ranges touch: 1+16=17, 17+16=33 and 33+30=63 MiB. The last MiB of the 64 MiB image stays
    // free, which leaves room for the backup entry array and header at the end of the disk.
    std::vector<PARTITION_INFORMATION_EX> entries = {
        GptEntry(1 * MiB, 16 * MiB, PARTITION_SYSTEM_GUID, kPart1, u"EFI system partition",
                 GPT_ATTRIBUTE_PLATFORM_REQUIRED),
        GptEntry(17 * MiB, 16 * MiB, PARTITION_MSFT_RESERVED_GUID, kPart2, u"Microsoft reserved partition"),
        GptEntry(33 * MiB, 30 * MiB, PARTITION_BASIC_DATA_GUID, kPart3, u"Basic data partition",
                 GPT_BASIC_DATA_ATTRIBUTE_NO_DRIVE_LETTER)};
    ASSERT_TRUE(SetLayoutEx(drive, header, entries)) << GetLastError();

    ToolResult verify = RunTool({"sgdisk", "-v", image});
    EXPECT_EQ(verify.status, 0) << verify.output;
    // sgdisk's verdict is looked up in its text as well as in its exit status, so a run that ends
    // normally but lists problems still fails here.
    EXPECT_NE(verify.output.find("No problems found"), std::string::npos) << verify.output;

    QJsonObject table = SfdiskJson(image);
    ASSERT_EQ(table.value("label").toString(), "gpt");
    EXPECT_EQ(table.value("id").toString().toStdString(), GuidText(kDiskId));
    QJsonArray parts = table.value("partitions").toArray();
    ASSERT_EQ(parts.size(), 3);
    const GUID ids[] = {kPart1, kPart2, kPart3};
    const char* names[] = {"EFI system partition", "Microsoft reserved partition", "Basic data partition"};
    for (int i = 0; i < 3; ++i) {
        QJsonObject p = parts[i].toObject();
        EXPECT_EQ(static_cast<uint64_t>(p.value("start").toDouble()) * 512,
                  static_cast<uint64_t>(entries[i].StartingOffset.QuadPart));
        EXPECT_EQ(static_cast<uint64_t>(p.value("size").toDouble()) * 512,
                  static_cast<uint64_t>(entries[i].PartitionLength.QuadPart));
        // Nothing folds the case here, unlike in Entries, so GuidText has to produce the letters
        // exactly as sfdisk prints them.
        EXPECT_EQ(p.value("type").toString().toStdString(), GuidText(entries[i].Gpt.PartitionType));
        EXPECT_EQ(p.value("uuid").toString().toStdString(), GuidText(ids[i]));
        EXPECT_EQ(p.value("name").toString().toStdString(), names[i]);
    }

    // Get-layout answers what was set, numbered as Windows numbers it.
    std::vector<uint8_t> back = GetLayoutEx(drive);
    // Stops before AsLayout reads a header out of an empty buffer.
    ASSERT_FALSE(back.empty());
    const auto* d = AsLayout(back);
    EXPECT_EQ(d->PartitionStyle, static_cast<DWORD>(PARTITION_STYLE_GPT));
    EXPECT_EQ(d->Gpt.DiskId, kDiskId);
    EXPECT_EQ(d->Gpt.MaxPartitionCount, 128u);
    // Sector 0 holds the protective MBR, sector 1 the header, and 128 entries of 128 bytes fill
    // 16384 bytes, which is 32 sectors (2 to 33). The first usable sector is therefore 34, at byte
    // 17408.
    EXPECT_EQ(d->Gpt.StartingUsableOffset.QuadPart, 34 * 512);
    ASSERT_EQ(d->PartitionCount, 3u);
    for (int i = 0; i < 3; ++i) {
        const auto& e = d->PartitionEntry[i];
        EXPECT_EQ(e.PartitionNumber, static_cast<DWORD>(i + 1));
        EXPECT_EQ(e.StartingOffset.QuadPart, entries[i].StartingOffset.QuadPart);
        EXPECT_EQ(e.PartitionLength.QuadPart, entries[i].PartitionLength.QuadPart);
        EXPECT_EQ(e.Gpt.PartitionId, ids[i]);
        EXPECT_EQ(e.Gpt.Attributes, entries[i].Gpt.Attributes);
        // Compares the whole fixed-size name field, so the characters after the terminator have to
        // match too.
        EXPECT_EQ(0, std::memcmp(e.Gpt.Name, entries[i].Gpt.Name, sizeof(e.Gpt.Name)));
    }
    CloseHandle(drive);
}

TEST_F(LayoutPeers, MbrWithLogicalPartitionsWrittenBySetLayoutReadsBackExactly) {
    std::string image = MakeImage("mbr.img", 64 * MiB);
    WriteTable({{0, "mbr.img"}});
    HANDLE drive = OpenDrive(0);
    ASSERT_NE(drive, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CreateDisk(drive, PARTITION_STYLE_MBR, 0x12345678, {}));

    DRIVE_LAYOUT_INFORMATION_EX header;
    std::memset(&header, 0, sizeof(header));
    header.PartitionStyle = PARTITION_STYLE_MBR;
    header.Mbr.Signature = 0x12345678;
    PARTITION_INFORMATION_EX empty = MbrEntry(0, 0, 0);
    // Four entries per table: indexes 0 to 3 are the MBR itself, 4 to 7 the first EBR and 8 to 11
    // the second. Index 4 is the first logical partition and index 5 links to the EBR at 22 MiB;
    // the second group has no link, which ends the chain. The logical ranges, 11 to 21 and 23 to
    // 28 MiB, lie inside the container's 10 to 60 MiB.
    std::vector<PARTITION_INFORMATION_EX> entries = {MbrEntry(1 * MiB, 8 * MiB, PARTITION_IFS, true, 2048),
                                                     MbrEntry(10 * MiB, 50 * MiB, PARTITION_XINT13_EXTENDED),
                                                     empty,
                                                     empty,
                                                     MbrEntry(11 * MiB, 10 * MiB, PARTITION_IFS, false, 2048),
                                                     MbrEntry(22 * MiB, 12 * MiB, PARTITION_XINT13_EXTENDED),
                                                     empty,
                                                     empty,
                                                     MbrEntry(23 * MiB, 5 * MiB, PARTITION_FAT32, false, 2048),
                                                     empty,
                                                     empty,
                                                     empty};
    ASSERT_TRUE(SetLayoutEx(drive, header, entries)) << GetLastError();

    QJsonObject table = SfdiskJson(image);
    ASSERT_EQ(table.value("label").toString(), "dos");
    EXPECT_EQ(table.value("id").toString(), "0x12345678");
    auto peer = Entries(table);
    // The container at 10 MiB is expected, the link at 22 MiB is not, because neither side's map
    // includes links.
    std::map<uint64_t, std::pair<uint64_t, std::string>> expected = {{1 * MiB, {8 * MiB, "7"}},
                                                                     {10 * MiB, {50 * MiB, "f"}},
                                                                     {11 * MiB, {10 * MiB, "7"}},
                                                                     {23 * MiB, {5 * MiB, "b"}}};
    EXPECT_EQ(peer, expected);
    EXPECT_TRUE(table.value("partitions").toArray()[0].toObject().value("bootable").toBool());

    std::vector<uint8_t> back = GetLayoutEx(drive);
    ASSERT_FALSE(back.empty());
    const auto* d = AsLayout(back);
    EXPECT_EQ(d->Mbr.Signature, 0x12345678u);
    ASSERT_EQ(d->PartitionCount, 12u);  // four slots, then four per logical partition
    EXPECT_EQ(Entries(back), expected);
    EXPECT_EQ(d->PartitionEntry[0].PartitionNumber, 1u);
    // Containers get number 0 and use up no number, so the first logical partition at index 4 is
    // number 2 and the next, at index 8, is number 3.
    EXPECT_EQ(d->PartitionEntry[1].PartitionNumber, 0u);  // the container
    EXPECT_EQ(d->PartitionEntry[4].PartitionNumber, 2u);
    // Counted from the partition's own EBR: 11 MiB less 10 MiB is 1 MiB, or 2048 sectors of 512
    // bytes.
    EXPECT_EQ(d->PartitionEntry[4].Mbr.HiddenSectors, 2048u);
    // The record gives a disk offset, whereas the EBR on disk stores the link relative to the
    // container's start, here 22 less 10, or 12 MiB.
    EXPECT_EQ(d->PartitionEntry[5].StartingOffset.QuadPart, static_cast<LONGLONG>(22 * MiB));  // link to the next EBR
    EXPECT_EQ(d->PartitionEntry[8].PartitionNumber, 3u);
    CloseHandle(drive);
}

// One tool run that writes a table: the arguments, and the text fed to its standard input, empty
// where the arguments say it all.
struct PeerTable {
    const char* name;
    std::vector<std::string> command;  // "@" stands for the image
    std::string input;
};

TEST_F(LayoutPeers, TablesWrittenByPeersReadBackExactly) {
    // In the sfdisk script an empty start takes the next free space and an empty size takes what
    // is left. The type 5 container takes the rest of the disk, so the three lines after it become
    // logical partitions. For sgdisk, "3:0:0" likewise means default start and end.
    const PeerTable cases[] = {
        {"sfdisk MBR with logical partitions",
         {"sfdisk", "-q", "@"},
         "label: dos\nlabel-id: 0xdeadbeef\n, 8MiB, 7, *\n, 8MiB, b\n, , 5\n, 8MiB, 83\n, 6MiB, 7\n, , c\n"},
        {"sgdisk GPT",
         {"sgdisk", "-n", "1:2048:+10M", "-t", "1:ef00", "-c", "1:EFI", "-n", "2:0:+16M", "-t", "2:0c01", "-n", "3:0:0",
          "-t", "3:0700", "-c", "3:data", "@"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string image = MakeImage("peer.img", 64 * MiB);
        WriteTable({{0, "peer.img"}});
        std::vector<std::string> argv = c.command;
        // Replaces an argument that is exactly "@", working on the copy so the table of cases
        // stays as written.
        for (auto& a : argv)
            if (a == "@") a = image;
        ToolResult made = RunTool(argv, c.input);
        ASSERT_EQ(made.status, 0) << made.output << made.errors;

        HANDLE drive = OpenDrive(0, false);
        ASSERT_NE(drive, INVALID_HANDLE_VALUE);
        std::vector<uint8_t> layout = GetLayoutEx(drive);
        CloseHandle(drive);
        ASSERT_FALSE(layout.empty()) << GetLastError();
        QJsonObject table = SfdiskJson(image);
        EXPECT_EQ(Entries(layout), Entries(table));
        // The MBR signature was fixed by label-id in the script. sgdisk picks a random disk GUID,
        // so that one can only be compared with what sfdisk reads.
        if (table.value("label").toString() == "dos")
            EXPECT_EQ(AsLayout(layout)->Mbr.Signature, 0xdeadbeefu);
        else
            EXPECT_EQ(GuidText(AsLayout(layout)->Gpt.DiskId), table.value("id").toString().toStdString());
    }
}

TEST_F(LayoutPeers, FourKSectorTablesMatchFdisk) {
    // fdisk -b 4096 writes a table; get-layout on a 4096-byte disk reads it back; then our
    // own tables on a 4096-byte disk are read back by fdisk -b 4096 without complaint.
    const PeerTable cases[] = {
        {"fdisk MBR with a logical partition",
         {"fdisk", "-b", "4096", "@"},
         "o\nn\np\n1\n\n+8M\nn\ne\n2\n\n\nn\nl\n\n+8M\nn\nl\n\n+6M\nw\n"},
        {"fdisk GPT", {"fdisk", "-b", "4096", "@"}, "g\nn\n1\n\n+8M\nn\n2\n\n+12M\nw\n"},
    };
    // The input is a list of answers for fdisk's prompts: an empty line accepts the default start
    // or end, and "w" writes the table and quits.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string image = MakeImage("fourk.img", 64 * MiB);
        WriteTable({{0, "fourk.img", 4096}});
        std::vector<std::string> argv = c.command;
        for (auto& a : argv)
            if (a == "@") a = image;
        ToolResult made = RunTool(argv, c.input);
        ASSERT_EQ(made.status, 0) << made.output << made.errors;
        std::string listing;
        std::map<uint64_t, uint64_t> peer = Fdisk4096(image, &listing);
        // Without this, a listing that failed to parse would give an empty map, and two empty maps
        // would pass as a match.
        ASSERT_FALSE(peer.empty()) << listing;

        HANDLE drive = OpenDrive(0);
        ASSERT_NE(drive, INVALID_HANDLE_VALUE);
        std::vector<uint8_t> layout = GetLayoutEx(drive);
        ASSERT_FALSE(layout.empty()) << GetLastError();
        std::map<uint64_t, uint64_t> ours;
        // Brings byte offsets to fdisk's unit: a partition at 1 MiB starts at sector 256 here, not
        // 2048 as on a 512-byte disk.
        for (const auto& e : Entries(layout)) ours[e.first / 4096] = e.second.first / 4096;
        EXPECT_EQ(ours, peer);

        // Write back what was read (through the Windows record) after a fresh create-disk.
        const auto* d = AsLayout(layout);
        DRIVE_LAYOUT_INFORMATION_EX header = *d;
        // Copying the header alone carries no more entries than the structure itself declares, so
        // the full run is copied from the buffer. Both d and this range point into layout, which
        // must stay alive and unchanged until then.
        std::vector<PARTITION_INFORMATION_EX> entries(d->PartitionEntry, d->PartitionEntry + d->PartitionCount);
        ASSERT_TRUE(CreateDisk(drive, static_cast<PARTITION_STYLE>(d->PartitionStyle), 0x0BADF00D, {}));
        ASSERT_TRUE(SetLayoutEx(drive, header, entries)) << GetLastError();
        CloseHandle(drive);
        std::map<uint64_t, uint64_t> again = Fdisk4096(image, &listing);
        EXPECT_EQ(again, peer) << listing;
        EXPECT_EQ(listing.find("corrupt"), std::string::npos) << listing;
        // Leaving off the first letter matches both "Invalid" and "invalid".
        EXPECT_EQ(listing.find("nvalid"), std::string::npos) << listing;
    }
}

TEST_F(LayoutPeers, CorruptPrimaryGptReadsFromTheBackup) {
    std::string image = MakeImage("backup.img", 32 * MiB);
    WriteTable({{0, "backup.img"}});
    ToolResult made = RunTool({"sgdisk", "-n", "1:2048:+8M", "-t", "1:0700", "-n", "2:0:+8M", "-t", "2:8300", image});
    ASSERT_EQ(made.status, 0) << made.errors;
    HANDLE drive = OpenDrive(0);
    std::vector<uint8_t> before = GetLayoutEx(drive);
    ASSERT_FALSE(before.empty());

    // Byte 40 of the header lies in its first-usable-sector field, under the header's checksum;
    // byte 7 of the array lies in the first entry's type GUID, under the array's checksum. Nothing
    // is mended between rounds, so in the second one both are damaged.
    for (uint64_t damaged : {uint64_t{512 + 40}, uint64_t{1024 + 7}}) {  // the header, then the entry array
        SCOPED_TRACE(damaged);
        int fd = open(image.c_str(), O_RDWR);
        char junk = 0x5A;
        ASSERT_EQ(pwrite(fd, &junk, 1, static_cast<off_t>(damaged)), 1);
        close(fd);
        // Empties the log so that the "backup" message looked for below has to come from this
        // round's read.
        m_log.clear();
        std::vector<uint8_t> after = GetLayoutEx(drive);
        ASSERT_FALSE(after.empty()) << GetLastError();
        EXPECT_EQ(after, before);
        EXPECT_TRUE(Logged("backup"));
    }

    // Writing the layout read from the backup mends the primary as well.
    const auto* d = AsLayout(before);
    std::vector<PARTITION_INFORMATION_EX> entries(d->PartitionEntry, d->PartitionEntry + d->PartitionCount);
    // The primary copy is still damaged at this point, and sgdisk would report it, so the clean
    // verdict below shows that set-layout rewrote both copies.
    ASSERT_TRUE(SetLayoutEx(drive, *d, entries));
    CloseHandle(drive);
    ToolResult verify = RunTool({"sgdisk", "-v", image});
    EXPECT_NE(verify.output.find("No problems found"), std::string::npos) << verify.output;
}

TEST_F(LayoutPeers, CreateAndDeleteLayoutLeaveNoStaleTables) {
    std::string image = MakeImage("style.img", 32 * MiB);
    WriteTable({{0, "style.img"}});
    ToolResult made = RunTool({"sfdisk", "-q", image}, "label: dos\n, 8MiB, 7\n");
    ASSERT_EQ(made.status, 0);
    HANDLE drive = OpenDrive(0);

    // MBR -> empty GPT: clean for sgdisk, no partitions.
    ASSERT_TRUE(CreateDisk(drive, PARTITION_STYLE_GPT, 0, kDiskId));
    ToolResult verify = RunTool({"sgdisk", "-v", image});
    EXPECT_NE(verify.output.find("No problems found"), std::string::npos) << verify.output;
    QJsonObject table = SfdiskJson(image);
    EXPECT_EQ(table.value("label").toString(), "gpt");
    EXPECT_TRUE(table.value("partitions").toArray().isEmpty());

    // GPT -> MBR: neither GPT header survives, so no tool brings the old table back.
    ASSERT_TRUE(CreateDisk(drive, PARTITION_STYLE_MBR, 0xCAFEF00D, {}));
    table = SfdiskJson(image);
    EXPECT_EQ(table.value("label").toString(), "dos");
    EXPECT_EQ(table.value("id").toString(), "0xcafef00d");
    // Only the text is judged: sgdisk may convert an MBR in memory to print it, and what matters
    // is that its scan did not find a GPT on the disk.
    ToolResult gpt = RunTool({"sgdisk", "-p", image});
    EXPECT_EQ(gpt.output.find("GPT: present"), std::string::npos) << gpt.output;

    // The legacy form older systems use: a zeroed 168-byte layout of four slots and a signature.
    std::vector<uint8_t> legacy(168, 0);
    auto* old = reinterpret_cast<DRIVE_LAYOUT_INFORMATION*>(legacy.data());
    // Four slots are announced and left zero, so the call writes a signature and an empty table.
    old->PartitionCount = 4;
    old->Signature = 0x0D15EA5E;
    DWORD written = 0;
    ASSERT_TRUE(DeviceIoControl(drive, IOCTL_DISK_SET_DRIVE_LAYOUT, legacy.data(), 168, nullptr, 0, &written, nullptr));
    table = SfdiskJson(image);
    EXPECT_EQ(table.value("label").toString(), "dos");
    EXPECT_EQ(table.value("id").toString(), "0x0d15ea5e");
    EXPECT_TRUE(table.value("partitions").toArray().isEmpty());

    // Delete: raw for us and for blkid.
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(drive, IOCTL_DISK_DELETE_DRIVE_LAYOUT, nullptr, 0, nullptr, 0, &returned, nullptr));
    std::vector<uint8_t> layout = GetLayoutEx(drive);
    // A disk without a table still answers with a record, whose style is raw, rather than failing.
    ASSERT_FALSE(layout.empty());
    EXPECT_EQ(AsLayout(layout)->PartitionStyle, static_cast<DWORD>(PARTITION_STYLE_RAW));
    // The -p option makes blkid probe the image itself instead of using its cache. Its exit status
    // is not checked, because blkid reports finding nothing as a failure.
    ToolResult probe = RunTool({"blkid", "-p", image});
    EXPECT_EQ(probe.output.find("PTTYPE"), std::string::npos) << probe.output;
    CloseHandle(drive);
}

}  // namespace
