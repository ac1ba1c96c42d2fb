// The model built over fixture images reports what the peers (sfdisk/fdisk, blkid) read
// from the same images; bad tables show as unsupported disks without hiding the others.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "Fixture.h"
#include "platform/DiskTable.h"

using namespace dmtest;

namespace {

// Uppercase hex without prefix or leading zero, the form the peer's MBR types are compared in:
// 0x07 gives "7" and 0x0F gives "F".
std::string MbrTypeText(uint8_t type) {
    char text[8];
    std::snprintf(text, sizeof(text), "%X", type);
    return text;
}

// blkid TYPE (+VERSION) -> the model's file-system code.
int ExpectedCode(const std::map<std::string, std::string>& blkid) {
    // No TYPE at all means nothing was recognized, while a TYPE not listed below still counts as a
    // file system and ends as kFsOther. A vfat without a VERSION, or with one other than FAT12 and
    // FAT16, is taken as FAT32.
    auto type = blkid.find("TYPE");
    if (type == blkid.end()) return devmodel::kFsNotRecognized;
    if (type->second == "vfat") {
        const std::string v = blkid.count("VERSION") ? blkid.at("VERSION") : "";
        return v == "FAT12" ? devmodel::kFsFat12 : v == "FAT16" ? devmodel::kFsFat16 : devmodel::kFsFat32;
    }
    if (type->second == "ntfs") return devmodel::kFsNtfs;
    if (type->second == "ext4") return devmodel::kFsExt4;
    return devmodel::kFsOther;
}

// Every disk of the model against what sfdisk (fdisk for 4096-byte sectors) and blkid read
// from its image.
void CheckAgainstPeers(IManager* model, const std::vector<DiskSpec>& specs) {
    // Disks are matched with specs by position, so the specs must be in the order of the disk
    // table. A failed ASSERT leaves only this function; the calling test goes on.
    std::vector<IManagerItem*> disks = Disks(model);
    ASSERT_EQ(disks.size(), specs.size());
    for (size_t n = 0; n < disks.size(); ++n) {
        SCOPED_TRACE("disk " + std::to_string(n));
        const DiskSpec& spec = specs[n];
        IManagerItem* disk = disks[n];
        auto* entry = As<IDiskEntry>(disk);
        auto* geometry = As<IDiskGeometry>(disk);
        auto* style = As<IDiskDeviceType>(disk);
        // All the interfaces are checked at once because the lines below use these pointers
        // without looking at them again.
        ASSERT_TRUE(entry && geometry && style && As<IPartitionManager>(disk) && As<IStorageDevice>(disk));
        EXPECT_EQ(disk->GetParent(), nullptr);
        EXPECT_EQ(disk->GetManager(), model);
        EXPECT_EQ(entry->GetDiskNumber(), int(n));
        // The two names differ only in case, and EXPECT_STREQ is case-sensitive, so each spelling
        // is pinned separately.
        EXPECT_STREQ(entry->GetDeviceName(), ("\\\\.\\PHYSICALDRIVE" + std::to_string(n)).c_str());
        EXPECT_STREQ(As<IDeviceEntry>(disk)->GetDevicePath(), ("\\\\.\\PhysicalDrive" + std::to_string(n)).c_str());
        EXPECT_EQ(entry->GetBytesPerSector(), spec.sectorSize);
        EXPECT_EQ(geometry->GetBytesPerSector(), spec.sectorSize);
        EXPECT_EQ(As<IStorageDevice>(disk)->GetSectorSize(), spec.sectorSize);
        // Opening at the end makes tellg() the file size. A 32 MiB image with 512-byte sectors
        // must give 65536 sectors; a trailing part of a sector would be dropped by the division.
        std::ifstream image(spec.image, std::ios::binary | std::ios::ate);
        EXPECT_EQ(entry->GetTotalSectors(), int64_t(image.tellg()) / spec.sectorSize);
        EXPECT_FALSE(entry->IsUnsupported());

        PeerTable peer;
        // Without a table the model must still show one item, an unallocated stretch from sector 0
        // over the whole disk. It answers no file-system interface, and the table comparisons
        // below are skipped.
        if (!SfdiskJson(spec.image, spec.sectorSize, &peer)) {  // no table at all
            EXPECT_EQ(style->GetDiskType(), 0);
            std::vector<IManagerItem*> parts = Partitions(disk);
            ASSERT_EQ(parts.size(), 1u);
            auto* free = As<IPartitionEntry>(parts[0]);
            EXPECT_EQ(free->GetPartitionType(), 0);
            EXPECT_EQ(free->GetStartSector(), 0);
            EXPECT_EQ(free->GetSectorCount(), entry->GetTotalSectors());
            EXPECT_EQ(As<IFileSystemPartition>(parts[0]), nullptr);
            continue;
        }
        const bool gpt = peer.label == "gpt";
        EXPECT_EQ(style->GetDiskType(), gpt ? devmodel::kDiskGpt : devmodel::kDiskMbr);
        if (gpt) {
            GUID id;
            entry->GetDiskGuid(&id);
            EXPECT_EQ(GuidText(id), peer.id);
            // A GPT disk is identified by its GUID alone, so its MBR signature has to read as
            // zero.
            EXPECT_EQ(entry->GetSignature(), 0u);
        } else {
            char id[16];
            // The comparison is textual, so the upper-case X and the padding to eight digits
            // matter: signature 0x1A2B becomes "0X00001A2B".
            std::snprintf(id, sizeof(id), "0X%08X", entry->GetSignature());
            EXPECT_EQ(std::string(id), peer.id);
        }

        // The peer lists extended containers; the model lists their logical partitions.
        std::vector<PeerPartition> expected;
        // Types 5, F and 85 are the extended containers. They are dropped in place, so the
        // remaining entries keep the peer's order, which the loop below relies on when it compares
        // by index. On GPT nothing is dropped.
        for (const PeerPartition& p : peer.partitions)
            if (gpt || (p.type != "5" && p.type != "F" && p.type != "85")) expected.push_back(p);
        std::vector<IManagerItem*> parts = Allocated(disk);
        ASSERT_EQ(parts.size(), expected.size());
        for (size_t i = 0; i < parts.size(); ++i) {
            SCOPED_TRACE("partition " + std::to_string(i));
            IManagerItem* item = parts[i];
            auto* part = As<IPartitionEntry>(item);
            EXPECT_EQ(item->GetParent(), disk);
            EXPECT_EQ(part->GetStartSector(), expected[i].start);
            EXPECT_EQ(part->GetSectorCount(), expected[i].size);
            if (gpt) {
                auto* g = As<IPartitionEntryGPT>(item);
                ASSERT_NE(g, nullptr);
                EXPECT_EQ(part->GetPartitionType(), 0xEE);
                EXPECT_TRUE(part->IsPrimary());
                GUID type, id;
                g->GetPartitionTypeGuid(&type);
                g->GetPartitionGuid(&id);
                EXPECT_EQ(GuidText(type), expected[i].type);
                EXPECT_EQ(GuidText(id), expected[i].uuid);
                EXPECT_EQ(part->GetRelativeSectors(), part->GetStartSector());
            } else {
                // An MBR partition must not answer the GPT interface at all; callers can tell the
                // two styles apart by the null.
                EXPECT_EQ(As<IPartitionEntryGPT>(item), nullptr);
                EXPECT_EQ(MbrTypeText(part->GetPartitionType()), expected[i].type);
                EXPECT_EQ(part->IsActive(), expected[i].bootable);
                // Logical partitions lie inside the container and name their EBR.
                const bool logical = i >= 2;
                // The index decides what is logical, so this holds only for MBR disks that list no
                // more than two primary partitions, with the logical ones after them. A disk with
                // a third primary would fail here although its table is good.
                EXPECT_EQ(part->IsPrimary(), !logical);
                if (logical)
                    EXPECT_GT(part->GetRelativeSectors(), 0);
                else
                    EXPECT_EQ(part->GetRelativeSectors(), part->GetStartSector());
            }
            // blkid works in bytes, so both start and length are scaled by the disk's own sector
            // size: sector 256 of a 4096-byte disk and sector 2048 of a 512-byte disk are both
            // byte 1048576. The length keeps the probe inside this partition.
            const int64_t offset = part->GetStartSector() * spec.sectorSize;
            std::map<std::string, std::string> blkid =
                BlkidAt(spec.image, offset, part->GetSectorCount() * spec.sectorSize);
            auto* fs = As<IFileSystemPartition>(item);
            // Unlike free space, each allocated partition must answer this interface, even the GPT
            // reserved one, which has no volume.
            ASSERT_NE(fs, nullptr);
            EXPECT_EQ(fs->GetFileSystemType(), ExpectedCode(blkid));
            // Recognition depends only on whether blkid found a TYPE, so a file system reported as
            // kFsOther is still a recognized one.
            EXPECT_EQ(fs->IsUnrecognized(), !blkid.count("TYPE"));
            // A missing label has to be a null pointer, not an empty string.
            if (blkid.count("LABEL"))
                EXPECT_STREQ(fs->GetLabel(), blkid["LABEL"].c_str());
            else
                EXPECT_EQ(fs->GetLabel(), nullptr);
        }
    }
}

// Gives each test a model built over the standard disks. The disk table is selected before the
// manager is created, because the model is built from the images that the table names.
class ModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseStandardDisks();
        module = DeviceManagerModule();
        ASSERT_NE(module, nullptr);
        // Initialize() reports success as 0. A fatal failure in SetUp keeps the test body from
        // running, so the tests can use the model without checking it for null.
        ASSERT_EQ(module->Initialize(), 0);
        model = module->CreateDeviceManager(0);
        ASSERT_NE(model, nullptr);
    }
    IDeviceManagerModule* module = nullptr;
    IManager* model = nullptr;
};

TEST_F(ModelTest, EveryDiskMatchesThePeersTablesAndFileSystems) { CheckAgainstPeers(model, Standard().disks); }

TEST(DemoDisks, ModelMatchesThePeers) {
    TempDir dir;
    const char* dist = std::getenv("DW_DIST");
    // The tool is found through the DW_DIST environment variable; when it is unset the test fails
    // rather than being skipped.
    ASSERT_NE(dist, nullptr);
    ASSERT_EQ(RunTool({std::string(dist) + "/bin/make-demo-disks", dir.Path()}), 0);
    // The folder has to be switched before the reload, so that the table listed below is that of
    // the demo disks.
    platform::SetDisksFolder(dir.Path());
    platform::ReloadDiskTable();
    std::vector<DiskSpec> specs;
    for (const platform::DiskRecord& d : platform::ListDisks()) specs.push_back({d.imagePath, d.sectorSize, d.model});
    ASSERT_GE(specs.size(), 3u);
    IManager* model = DeviceManagerModule()->CreateDeviceManager(0);
    ASSERT_NE(model, nullptr);
    CheckAgainstPeers(model, specs);
    // The demo system disk holds the running Windows and the boot manager somewhere.
    bool boot = false, system = false;
    for (IManagerItem* disk : Disks(model))
        for (IManagerItem* p : Allocated(disk))
            if (auto* info = As<IPartitionBootInfo>(p)) {
                // The flags are gathered over all disks, so boot and system may sit on different
                // partitions or on the same one; a partition without the interface is passed over.
                boot |= info->IsBoot();
                system |= info->IsSystem();
            }
    EXPECT_TRUE(boot);
    EXPECT_TRUE(system);
}

TEST_F(ModelTest, GptKindsVolumesAndUnallocatedStretches) {
    std::vector<IManagerItem*> disks = Disks(model);
    // GPT: ESP, MSR, data, then the free end of the disk.
    std::vector<IManagerItem*> gpt = Partitions(disks[1]);
    // Partitions() lists unallocated stretches along with partitions, whereas Allocated() leaves
    // them out; hence four items for three partitions.
    ASSERT_EQ(gpt.size(), 4u);
    EXPECT_EQ(As<IPartitionEntryGPT>(gpt[0])->GetGptKind(), devmodel::kGptEfiSystem);
    EXPECT_EQ(As<IPartitionEntryGPT>(gpt[1])->GetGptKind(), devmodel::kGptReserved);
    EXPECT_EQ(As<IPartitionEntryGPT>(gpt[2])->GetGptKind(), devmodel::kGptData);
    // Attribute bit 62 set by sgdisk -A is the hidden flag.
    EXPECT_FALSE(As<IPartitionEntryGPT>(gpt[0])->IsHidden());
    EXPECT_TRUE(As<IPartitionEntryGPT>(gpt[2])->IsHidden());
    // Equality, not a bit test: the hidden flag must be set and no other attribute bit may appear.
    EXPECT_EQ(As<IPartitionEntryGPT>(gpt[2])->GetAttributes(), uint64_t(1) << 62);
    // The reserved partition carries no volume.
    EXPECT_EQ(As<IVolumeEntryInfo>(gpt[1]), nullptr);
    EXPECT_EQ(As<IFileSystemPartitionExtendInfo>(gpt[1]), nullptr);
    EXPECT_NE(As<IVolumeEntryInfo>(gpt[2]), nullptr);
    auto* tail = As<IPartitionEntry>(gpt[3]);
    EXPECT_EQ(tail->GetPartitionType(), 0);
    auto* last = As<IPartitionEntry>(gpt[2]);
    // The free stretch starts on the very sector after the last partition, with no gap and no
    // rounding.
    EXPECT_EQ(tail->GetStartSector(), last->GetStartSector() + last->GetSectorCount());
    // The last 33 sectors hold the backup GPT, 32 for the partition entries and one for the
    // header, and must not be offered as free. On a disk of 65536 sectors the stretch would end
    // before sector 65503.
    EXPECT_EQ(tail->GetStartSector() + tail->GetSectorCount(), As<IDiskEntry>(disks[1])->GetTotalSectors() - 33);
    // Free space answers only the entry and sector access.
    EXPECT_EQ(As<IPartitionBootInfo>(gpt[3]), nullptr);
    EXPECT_EQ(As<IPartitionEntryEditor>(gpt[3]), nullptr);
    EXPECT_NE(As<IStorageDevice>(gpt[3]), nullptr);

    // MBR: the free space left inside the extended container is a logical stretch.
    std::vector<IManagerItem*> mbr = Partitions(disks[0]);
    // Four partitions and one free stretch. The gap in front of the first partition, which starts
    // at sector 2048, is not listed as an item.
    ASSERT_EQ(mbr.size(), 5u);
    auto* inner = As<IPartitionEntry>(mbr[4]);
    EXPECT_EQ(inner->GetPartitionType(), 0);
    EXPECT_FALSE(inner->IsPrimary());
    // The end is exclusive: sector 524288 is 256 MiB into the disk at 512 bytes per sector.
    EXPECT_EQ(inner->GetStartSector() + inner->GetSectorCount(), 524288);
}

TEST_F(ModelTest, SidecarLettersFlagsAndUsedSpace) {
    std::vector<IManagerItem*> disks = Disks(model);
    EXPECT_STREQ(As<IDiskEntry>(disks[0])->GetProductName(), "Fixture MBR Disk");
    std::vector<IManagerItem*> parts = Allocated(disks[0]);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(As<IVolumeEntryInfo>(parts[0])->GetDriveLetter(), 'C');
    EXPECT_TRUE(As<IPartitionBootInfo>(parts[0])->IsBoot());
    EXPECT_TRUE(As<IPartitionBootInfo>(parts[0])->IsSystem());
    EXPECT_EQ(As<IVolumeEntryInfo>(parts[1])->GetDriveLetter(), 'E');
    EXPECT_FALSE(As<IPartitionBootInfo>(parts[1])->IsBoot());
    // Zero stands for a partition without a drive letter.
    EXPECT_EQ(As<IVolumeEntryInfo>(parts[2])->GetDriveLetter(), 0);

    IVolumeManager* volumes = model->GetVolumeManager();
    ASSERT_NE(volumes, nullptr);
    const char* path = volumes->GetVolumePath(parts[0]);
    ASSERT_NE(path, nullptr);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the path begins with the volume prefix.
    EXPECT_EQ(std::string(path).rfind("\\\\?\\Volume{", 0), 0u);
    EXPECT_EQ(std::string(path).back(), '\\');
    EXPECT_TRUE(volumes->IsDriveLetterUsed('C'));
    EXPECT_FALSE(volumes->IsDriveLetterUsed('Q'));
    EXPECT_EQ(volumes->GetMountedDriveLetter(parts[1]), 'E');

    // Used space read from the file systems agrees with their own tools.
    const std::string image = Standard().disks[0].image;
    std::string out;
    // The offset is the byte where the second partition starts: sector 133120 is 2048 + 131072,
    // directly behind the first partition, or byte 68157440. The exit code is not looked at,
    // because missing output is caught by the check on the block count.
    RunTool({"dumpe2fs", "-h", image + "?offset=" + std::to_string(133120ll * 512)}, &out);
    // Reads the number after "name:" in the dumpe2fs output, or -1 if the name is missing. The
    // search is case-sensitive, so "Block count" does not stop at the "Reserved block count" line;
    // stoll skips the padding before the number.
    auto field = [&](const std::string& name) {
        size_t at = out.find(name + ":");
        return at == std::string::npos ? -1 : std::stoll(out.substr(at + name.size() + 1));
    };
    const int64_t blocks = field("Block count"), freeBlocks = field("Free blocks"), blockSize = field("Block size");
    ASSERT_GT(blocks, 0);
    auto* ext = As<IFileSystemPartitionExtendInfo>(parts[1]);
    // Blocks in use are turned into 512-byte sectors: 1000 used blocks of 4096 bytes make 8000
    // sectors.
    EXPECT_EQ(ext->GetUsedSectors(), (blocks - freeBlocks) * blockSize / 512);
    EXPECT_EQ(ext->GetSectorsPerCluster(), unsigned(blockSize / 512));
    EXPECT_GE(ext->GetMaximumSize(), int64_t(1) << 44);  // 2^32 blocks of 4 KiB at least
    auto* fat = As<IFileSystemPartitionExtendInfo>(parts[0]);
    EXPECT_GT(fat->GetUsedSectors(), 0);
    // The limit is an eighth of the 131072 sectors, that is 16384 sectors or 8 MiB.
    EXPECT_LT(fat->GetUsedSectors(), 131072 / 8);  // an empty FAT32 uses its reserved area and FATs only
    EXPECT_GT(fat->GetSectorsPerCluster(), 0u);
}

TEST_F(ModelTest, SectorAccessReadsTheImageWithinBounds) {
    std::vector<IManagerItem*> disks = Disks(model);
    const std::string image = Standard().disks[0].image;
    std::ifstream file(image, std::ios::binary);
    // The expected bytes come straight from the image file, past the model: sector 0 of the disk,
    // and sector 2048, where the first partition begins.
    std::vector<char> mbr(512), boot(512);
    file.read(mbr.data(), 512);
    file.seekg(2048 * 512);
    file.read(boot.data(), 512);

    IBlockDevice* device = As<IStorageDevice>(disks[0]);
    std::vector<char> buffer(512);
    ASSERT_EQ(device->ReadSectors(buffer.data(), 0, 1), 1u);
    EXPECT_EQ(buffer, mbr);
    const int64_t total = As<IDiskEntry>(disks[0])->GetTotalSectors();
    EXPECT_EQ(device->ReadSectors(buffer.data(), total, 1), 0u);
    EXPECT_EQ(device->ReadSectors(buffer.data(), -1, 1), 0u);
    // A read that starts inside but runs past the end is refused as a whole and returns 0; it is
    // not shortened to the one sector that exists.
    EXPECT_EQ(device->ReadSectors(buffer.data(), total - 1, 2), 0u);

    // A partition's sectors count from its own start and end at its end.
    IManagerItem* first = Allocated(disks[0])[0];
    IBlockDevice* part = As<IStorageDevice>(first);
    ASSERT_EQ(part->ReadSectors(buffer.data(), 0, 1), 1u);
    EXPECT_EQ(buffer, boot);
    // The partition's own length is the limit here, even though the disk goes on behind it.
    EXPECT_EQ(part->ReadSectors(buffer.data(), As<IPartitionEntry>(first)->GetSectorCount(), 1), 0u);

    // 4096-byte sectors throughout.
    IBlockDevice* big = As<IStorageDevice>(disks[3]);
    std::vector<char> sector(4096);
    EXPECT_EQ(big->GetSectorSize(), 4096u);
    // Sector 1 must mean byte 4096 on this disk, since that is where the GPT header with its "EFI
    // PART" signature lies; counting in 512-byte units would read other bytes.
    ASSERT_EQ(big->ReadSectors(sector.data(), 1, 1), 1u);
    EXPECT_EQ(std::memcmp(sector.data(), "EFI PART", 8), 0);
}

TEST_F(ModelTest, DriveLayoutReadsBackTheTable) {
    IManagerItem* disk = Disks(model)[0];
    auto* io = As<IDiskDriveLayoutReadWriter>(disk);
    ASSERT_NE(io, nullptr);
    void* buffer = nullptr;
    // The buffer is handed to the caller and has to be given back with ReleaseDriveLayout, after
    // the last read from it.
    ASSERT_TRUE(io->ReadDriveLayout(&buffer));
    auto* layout = static_cast<const uint8_t*>(buffer);
    uint32_t style, count;
    // The fields are copied out by offset, style at 0 and count at 4, which avoids alignment
    // assumptions about the raw buffer.
    std::memcpy(&style, layout, 4);
    std::memcpy(&count, layout + 4, 4);
    EXPECT_EQ(style, 0u);  // MBR
    // Four MBR slots, then four per logical partition.
    EXPECT_EQ(count, 12u);
    int64_t firstOffset;
    // Entries start at byte 48, and the starting offset is 8 bytes into an entry. It is in bytes,
    // not sectors: 2048 * 512 = 1048576.
    std::memcpy(&firstOffset, layout + 48 + 8, 8);
    EXPECT_EQ(firstOffset, 2048 * 512);
    IDiskDriveLayoutReadWriter::ReleaseDriveLayout(buffer);
}

// Tables the model cannot trust: the disk is listed, marked unsupported, shows one
// unallocated stretch; the disks after it are still there.
TEST(BadTables, UnsupportedDisksDoNotHideOthers) {
    TempDir dir;
    const int64_t MiB = 1024 * 1024;
    struct Case {
        const char* name;
        std::string script;
    };
    const std::vector<Case> cases = {
        {"overlap", ""},
        {"past-end", ""},
        {"truncated-gpt", ""},
    };
    std::vector<DiskSpec> disks;
    // The order of the cases ties them to the steps below: images 0 and 1 get handwritten MBRs,
    // and image 2 gets a GPT that is then cut.
    for (const Case& c : cases) {
        std::string image = dir.File(std::string(c.name) + ".img");
        MakeSparseFile(image, 32 * MiB);
        disks.push_back({image, 512, ""});
    }
    // Fills a 16-byte MBR slot with the type at byte 4, the first sector at 8 and the count at 12.
    // The boot flag and CHS fields stay zero. The numbers are copied in host order, which matches
    // the table only on a little-endian machine.
    auto entry = [](uint8_t* slot, uint8_t type, uint32_t start, uint32_t count) {
        slot[4] = type;
        std::memcpy(slot + 8, &start, 4);
        std::memcpy(slot + 12, &count, 4);
    };
    for (int i = 0; i < 2; ++i) {
        uint8_t mbr[512] = {};
        // The bytes 55 AA at the end mark the sector as an MBR; without them the slots would not
        // count as a table.
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        if (i == 0) {
            // The first partition covers sectors 2048 to 22047, and the second starts at 10000 in
            // the next slot, 16 bytes on. Both end within the 65536 sectors, so the overlap is the
            // only thing wrong with this table.
            entry(mbr + 446, 0x07, 2048, 20000);
            entry(mbr + 462, 0x07, 10000, 20000);
        } else {
            // The count equals the whole disk, 65536 sectors, so a start at 2048 puts the end at
            // 67584, 2048 sectors too far.
            entry(mbr + 446, 0x07, 2048, 32 * 2048);  // runs past the 32 MiB image
        }
        // Opening for reading as well as writing keeps the file's length; opening for output alone
        // would empty the 32 MiB image.
        std::fstream f(disks[i].image, std::ios::in | std::ios::out | std::ios::binary);
        f.write(reinterpret_cast<char*>(mbr), 512);
    }
    // A GPT whose image was cut short: both headers are unreadable.
    ASSERT_EQ(RunTool({"sgdisk", "-n", "1:2048:+8M", disks[2].image}), 0);
    // Eight sectors of 512 bytes remain. Of the 32 sectors of partition entries that start at
    // sector 2, only six are left, and the backup at the end of the image is gone.
    ASSERT_EQ(truncate(disks[2].image.c_str(), 4096), 0);
    std::string good = dir.File("good.img");
    MakeSparseFile(good, 32 * MiB);
    ASSERT_EQ(
        RunTool({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", good}, nullptr, "label: dos\nstart=2048, type=7\n"),
        0);
    disks.push_back({good, 512, ""});
    UseDiskTable(dir.Path(), disks);

    IManager* model = DeviceManagerModule()->CreateDeviceManager(0);
    ASSERT_NE(model, nullptr);
    std::vector<IManagerItem*> items = Disks(model);
    ASSERT_EQ(items.size(), 4u);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        auto* entry = As<IDiskEntry>(items[i]);
        EXPECT_TRUE(entry->IsUnsupported());
        std::vector<IManagerItem*> parts = Partitions(items[i]);
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(As<IPartitionEntry>(parts[0])->GetPartitionType(), 0);
        // The stretch covers the disk as it is now, so for the cut image it is just 8 sectors
        // long.
        EXPECT_EQ(As<IPartitionEntry>(parts[0])->GetSectorCount(), entry->GetTotalSectors());
        // Nothing can be created on it.
        DevicePartitionDescription d{};
        d.startSector = 2048;
        // The end sector is inclusive, so 2048 to 4095 asks for 2048 sectors, or 1 MiB.
        d.endSector = 4095;
        d.primary = 1;
        EXPECT_EQ(As<IPartitionManager>(items[i])->AddPartition(&d, 0), nullptr);
        // Writing must be refused too, so that a table the model could not read is not replaced.
        EXPECT_FALSE(As<IPartitionTableChainWriter>(items[i])->WritePartitionTableChain());
    }
    EXPECT_FALSE(As<IDiskEntry>(items[3])->IsUnsupported());
    EXPECT_EQ(Allocated(items[3]).size(), 1u);
}

// One image named by a thousand rows (the same path, another spelling, hard and symbolic
// links) is one disk: the first row opens, every other one is refused as its file and is no
// disk of the model, and a copy of the image stays a disk of its own. A file changed after the
// table was read is taken as it is then.
TEST(SameFileRows, AThousandRowsNamingOneImageGiveOneDisk) {
    TempDir dir;
    const int64_t MiB = 1024 * 1024;
    const std::string image = dir.File("a.img");
    MakeSparseFile(image, 32 * MiB);
    ASSERT_EQ(RunTool({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", image}, nullptr,
                      "label: dos\nstart=2048, type=7\n"),
              0);
    // The copy has the same bytes, disk signature included, but is a file of its own. It shows
    // that rows are matched by file and not by content.
    ASSERT_EQ(RunTool({"cp", "--sparse=always", image, dir.File("copy.img")}), 0);
    // The directory must exist, or the path "sub/../a.img" would not resolve.
    ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0755), 0);
    ASSERT_EQ(::link(image.c_str(), dir.File("hard.img").c_str()), 0);
    ASSERT_EQ(::symlink("a.img", dir.File("soft.img").c_str()), 0);
    // This name starts as one more hard link to the same image and is pointed at another file
    // later in the test.
    ASSERT_EQ(::link(image.c_str(), dir.File("changes.img").c_str()), 0);
    const char* spellings[] = {"a.img", "sub/../a.img", "hard.img", "soft.img"};
    constexpr int kRows = 1000;
    std::vector<DiskSpec> rows;
    for (int n = 0; n < kRows; ++n) {
        // Rows 0, 1 and 999 are fixed and the others cycle through the spellings: row 2 is
        // hard.img, row 3 soft.img, row 4 a.img, row 5 sub/../a.img.
        const std::string name = n == 0           ? "a.img"
                                 : n == 1         ? "changes.img"
                                 : n == kRows - 1 ? "copy.img"
                                                  : spellings[n % 4];
        rows.push_back({dir.File(name), 512, ""});
    }
    UseDiskTable(dir.Path(), rows);

    IManager* model = DeviceManagerModule()->CreateDeviceManager(0);
    ASSERT_NE(model, nullptr);
    const std::vector<IManagerItem*> disks = Disks(model);
    ASSERT_EQ(disks.size(), 2u);
    for (size_t i = 0; i < disks.size(); ++i) {
        auto* open = As<IDiskOpenState>(disks[i]);
        ASSERT_NE(open, nullptr);
        // A disk keeps the number of its table row, so the second item is disk 999, not disk 1.
        EXPECT_EQ(As<IDiskEntry>(disks[i])->GetDiskNumber(), i == 0 ? 0 : kRows - 1);
        EXPECT_EQ(open->GetOpenFailure(), unsigned(devmodel::kDiskOpened)) << i;
        EXPECT_EQ(Allocated(disks[i]).size(), 1u) << i;
    }
    std::map<int, int> volumes;
    // Counts volumes per disk number. Comparing the whole map also catches a volume listed for one
    // of the refused rows.
    for (const platform::VolumeRecord& v : platform::ListVolumes()) ++volumes[v.diskNumber];
    EXPECT_EQ(volumes, (std::map<int, int>{{0, 1}, {kRows - 1, 1}}));

    // Disk 1's file becomes the copy's: in table order disk 1 now opens, and the copy's row,
    // later in the table, is refused as disk 1's file.
    ASSERT_EQ(::unlink(dir.File("changes.img").c_str()), 0);
    ASSERT_EQ(::link(dir.File("copy.img").c_str(), dir.File("changes.img").c_str()), 0);
    // Pairs each disk number with the earlier disk expected to hold its file, -1 for none. Row 2
    // still names a.img's file and so belongs to disk 0.
    for (const auto& [number, earlier] : std::map<int, int>{{1, -1}, {kRows - 1, 1}, {2, 0}}) {
        platform::DiskRecord record;
        ASSERT_TRUE(platform::FindDisk(number, &record));
        const int fd = platform::OpenDiskImage(record, false);
        EXPECT_EQ(fd >= 0, earlier < 0) << number;
        if (fd >= 0) ::close(fd);
        EXPECT_EQ(platform::SameFileAsEarlierDisk(record), earlier) << number;
    }
}

}  // namespace

namespace {

// What no image tells comes from the sidecar: disk kinds and file-system states.
TEST(SidecarStates, DiskKindsAndFileSystemStates) {
    TempDir dir;
    const std::string image = dir.File("states.img");
    MakeSparseFile(image, 16 * 1024 * 1024);
    ASSERT_EQ(RunTool({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", image}, nullptr,
                      "label: dos\nstart=2048, type=7\n"),
              0);
    // The volume section is keyed by the partition's start in bytes: 2048 * 512 = 1048576. With
    // another offset the settings would not belong to this partition.
    WriteSidecar(image,
                 "[Disk]\nVirtual=1\nHostsVirtual=1\nSystemReserve=1\nKind=4\n"
                 "[Volume@1048576]\nFileSystemCode=17\nStatusFlags=16\nSkipCheck=1\nMinimumSectors=1000\n"
                 "MaximumBytes=123456789\n");
    UseDiskTable(dir.Path(), {{image, 512, ""}});
    IManager* model = DeviceManagerModule()->CreateDeviceManager(0);
    IManagerItem* disk = Disks(model)[0];
    auto* entry = As<IDiskEntry>(disk);
    EXPECT_TRUE(entry->IsVirtualDisk());
    EXPECT_TRUE(entry->HostsVirtualDisk());
    EXPECT_TRUE(entry->HasSystemReserve());
    EXPECT_EQ(entry->GetDiskKind(), 4);
    IManagerItem* part = Allocated(disk)[0];
    // No file system was made in the partition, so the type can come only from the sidecar's code
    // 17, and that is enough to count as recognized.
    EXPECT_EQ(As<IFileSystemPartition>(part)->GetFileSystemType(), devmodel::kFsNtfsBitLockerLocked);
    EXPECT_FALSE(As<IFileSystemPartition>(part)->IsUnrecognized());
    auto* info = As<IFileSystemPartitionExtendInfo>(part);
    EXPECT_EQ(info->GetStatusFlags(), 16u);
    EXPECT_TRUE(info->IsCheckSkipped());
    // The units differ: the minimum is in sectors and the maximum in bytes. The odd value
    // 123456789 shows that the maximum is not rounded to whole sectors.
    EXPECT_EQ(info->GetMinimumSectors(), 1000);
    EXPECT_EQ(info->GetMaximumSize(), 123456789);
}

}  // namespace

namespace {

// A file system written over a whole disk without a table is a super floppy with one
// partition; a disk of zeros has no table and one free stretch.
TEST(SuperFloppy, WholeDiskFileSystem) {
    TempDir dir;
    const std::string floppy = dir.File("floppy.img"), blank = dir.File("blank.img");
    MakeSparseFile(floppy, 32 * 1024 * 1024);
    MakeSparseFile(blank, 32 * 1024 * 1024);
    // The file system starts at byte 0 and fills the image. A FAT boot sector also ends in 55 AA,
    // so that signature alone does not make sector 0 an MBR.
    ASSERT_TRUE(MakeFileSystemAt(floppy, 0, 32 * 1024 * 1024, "fat16", "WHOLE"));
    UseDiskTable(dir.Path(), {{floppy, 512, ""}, {blank, 512, ""}});
    IManager* model = DeviceManagerModule()->CreateDeviceManager(0);
    std::vector<IManagerItem*> disks = Disks(model);
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(As<IDiskDeviceType>(disks[0])->GetDiskType(), devmodel::kDiskSuperFloppy);
    // Having no partition table is a valid layout here, unlike having a broken one.
    EXPECT_FALSE(As<IDiskEntry>(disks[0])->IsUnsupported());
    std::vector<IManagerItem*> parts = Partitions(disks[0]);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(As<IPartitionEntry>(parts[0])->GetStartSector(), 0);
    EXPECT_EQ(As<IPartitionEntry>(parts[0])->GetSectorCount(), 65536);
    EXPECT_EQ(As<IFileSystemPartition>(parts[0])->GetFileSystemType(), devmodel::kFsFat16);
    EXPECT_STREQ(As<IFileSystemPartition>(parts[0])->GetLabel(), "WHOLE");
    // There is no table to write, and writing one would overwrite the file system's boot sector,
    // so the call must fail.
    EXPECT_FALSE(As<IPartitionTableChainWriter>(disks[0])->WritePartitionTableChain());

    EXPECT_EQ(As<IDiskDeviceType>(disks[1])->GetDiskType(), 0);
    // The blank disk's single item is free space, so it shows up in Partitions() but not in
    // Allocated().
    EXPECT_EQ(Allocated(disks[1]).size(), 0u);
    EXPECT_EQ(Partitions(disks[1]).size(), 1u);
}

}  // namespace
