// Conversions of real images: MBR to GPT and back, refusals that leave the image untouched,
// and the boot code of a converted system disk for 512- and 4096-byte sectors.
#include <fcntl.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>

#include "CommonMbrGptConvert.h"
#include "CommonMbrGptConvertBootImages.h"
#include "CommonMbrGptConvertCodes.h"
#include "DiskStyleConversion.h"
#include "ImageFixture.h"
#include "SystemFileGenerator.h"
#include "platform/DiskTable.h"
#include "platform/PartitionTableIO.h"
#include "platform/WinDisk.h"
#include "../support/MissingTool.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// A fake set of boot-file generators: every job succeeds and writes nothing.
class FakeGenerator : public ISystemFileGenerator {
public:
    struct Uefi : IUefiSystemFileJob {
        explicit Uefi(FakeGenerator* owner) : m_owner(owner) {}
        bool CopyBootFiles() override { return true; }
        bool GenerateBcd(bool) override { return true; }
        bool IsUefiFirmware() override { return false; }
        void GetIdentities(GPT_GUID& d, GPT_GUID& w, GPT_GUID& e) override {
            d = m_owner->disk;
            w = m_owner->windows;
            e = m_owner->esp;
        }
        UefiBootEntryDescriptor GetBootEntryDescriptor() override { return {}; }
        FakeGenerator* m_owner;
    };
    struct Bios : IBiosSystemFileJob {
        explicit Bios(FakeGenerator* owner) : m_owner(owner) {}
        uint32_t Init(uint32_t signature, uint64_t, uint64_t, uint32_t) override {
            m_owner->signature = signature;
            return 0;
        }
        bool CopyBootFiles() override { return true; }
        bool GenerateBcd() override { return true; }
        void ConvertBcdToUefi() override { ++m_owner->bcdToUefi; }
        FakeGenerator* m_owner;
    };
    struct Reg : IBiosRegistryJob {
        uint32_t Init(uint32_t, uint64_t, uint64_t, uint32_t) override { return 0; }
        bool Apply() override { return true; }
    };
    std::unique_ptr<IUefiSystemFileJob> CreateUefiJob(IManagerItem*, uint32_t& status, const UefiEspPlace*) override {
        status = 0;
        GPT_GenerateGUID(&disk);
        GPT_GenerateGUID(&windows);
        GPT_GenerateGUID(&esp);
        return std::make_unique<Uefi>(this);
    }
    std::unique_ptr<IBiosSystemFileJob> CreateBiosJob(IManagerItem*) override { return std::make_unique<Bios>(this); }
    std::unique_ptr<IBiosRegistryJob> CreateBiosRegistryJob(IManagerItem*) override { return std::make_unique<Reg>(); }
    std::unique_ptr<IBcdIdentityPatch> CreateBcdPatch() override { return nullptr; }
    bool CreateUefiBootEntry(const UefiBootEntryDescriptor&) override { return true; }

    uint32_t signature = 0;
    int bcdToUefi = 0;
    GPT_GUID disk{}, windows{}, esp{};
};

std::string GuidText(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

}  // namespace

class ConvertImage : public ImageFixture {
protected:
    void SetUp() override {
        ImageFixture::SetUp();
        for (const char* tool : {"sfdisk", "sgdisk", "mkfs.fat", "mkntfs", "mkfs.ext4", "ntfsfix", "fsck.fat"}) {
            if (!HaveTool(tool)) DW_MISSING_TOOL() << tool << " is missing";
        }
        m_previous = RegisterSystemFileGenerator(nullptr);
    }
    void TearDown() override {
        RegisterSystemFileGenerator(m_previous);
        ImageFixture::TearDown();
    }

    struct Before {
        Slot slot;
        std::string sha;
        bool masked;
    };
    std::vector<Before> Snapshot(const Table& table, const std::map<uint64_t, bool>& masked) {
        std::vector<Before> out;
        for (const Slot& s : table.partitions) {
            if (s.type == "5" || s.type == "f") continue;
            const bool mask = masked.count(s.start) && masked.at(s.start);
            out.push_back({s, Sha256(s.start * 512, s.size * 512, mask), mask});
        }
        return out;
    }
    void ExpectKept(const std::vector<Before>& before, const Table& after) {
        std::vector<Slot> kept;
        for (const Slot& s : after.partitions) {
            if (s.type != "5" && s.type != "f") kept.push_back(s);
        }
        ASSERT_EQ(kept.size(), before.size());
        for (size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(kept[i].start, before[i].slot.start) << i;
            EXPECT_EQ(kept[i].size, before[i].slot.size) << i;
            EXPECT_EQ(Sha256(kept[i].start * 512, kept[i].size * 512, before[i].masked), before[i].sha) << i;
        }
    }

    // Converts disk 0 as the image holds it now: the run must stop with the code, say why in
    // a text that holds each of the fragments, and leave the image byte for byte as it was.
    void ExpectRefusedUntouched(uint32_t code, const std::vector<std::string>& why) {
        const std::string copy = CopyImage();
        IManagerItem* disk = LoadDisk0();
        ASSERT_NE(disk, nullptr);
        EXPECT_EQ(ConvertDiskStyle(disk), code);
        const std::string text = GetLastConversionRefusalText();
        for (const std::string& fragment : why) EXPECT_NE(text.find(fragment), std::string::npos) << text;
        EXPECT_TRUE(SameAsCopy(copy));
    }

    ISystemFileGenerator* m_previous = nullptr;
};

TEST_F(ConvertImage, MbrWithLogicalPartitionsBecomesCleanGpt) {
    MakeDisk(512 * kMiB);
    const std::string script =
        "label: dos\nlabel-id: 0x1234abcd\n"
        "start=2048, size=65536, type=c\n"
        "start=67584, size=65536, type=7\n"
        "start=133120, size=65536, type=83\n"
        "start=198656, size=600000, type=5\n"
        "size=40960, type=83\n"
        "size=40960, type=7\n"
        "size=40960, type=83\n";
    ASSERT_TRUE(Run({"sfdisk", "-q", m_image}, nullptr, script));
    MakeFileSystem("fat", 2048 * 512, 65536 * 512);
    MakeFileSystem("ntfs", 67584 * 512, 65536 * 512);
    MakeFileSystem("ext4", 133120 * 512, 65536 * 512);
    const Table before = ReadTable(m_image);
    ASSERT_EQ(before.partitions.size(), 7u);
    for (size_t i = 4; i < 7; ++i)
        FillPattern(before.partitions[i].start * 512, before.partitions[i].size * 512, static_cast<uint8_t>(i));
    const std::vector<Before> kept = Snapshot(before, {});

    IManagerItem* disk = LoadDisk0();
    ASSERT_NE(disk, nullptr);
    ASSERT_EQ(ConvertDiskStyle(disk), 0u);

    std::string verify;
    Run({"sgdisk", "-v", m_image}, &verify);
    EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
    const Table after = ReadTable(m_image);
    EXPECT_EQ(after.label, "gpt");
    ExpectKept(kept, after);
    // Windows' partitions are basic data; the Linux ones (ext4, or typed Linux before) stay Linux,
    // which Windows leaves alone.
    const std::string data = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", linux = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";
    ASSERT_EQ(after.partitions.size(), 6u);
    const std::string types[] = {data, data, linux, linux, data, linux};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(after.partitions[i].type, types[i]) << "partition " << i + 1;
    // The protective MBR keeps the disk's former signature.
    const std::vector<uint8_t> mbr = ReadBytes(440, 4);
    EXPECT_EQ(mbr, (std::vector<uint8_t>{0xcd, 0xab, 0x34, 0x12}));
}

// Each partition keeps its kind through MBR -> GPT -> MBR: recovery, Linux and swap partitions
// take their type of the other style and get their own one back; the disk gets its MBR
// signature back, which the protective MBR kept.
TEST_F(ConvertImage, PartitionKindsAndTheSignatureSurviveMbrToGptAndBack) {
    struct Kind {
        const char* mbrType;
        const char* fileSystem;  // "" for contents no probe knows
        const char* gptType;
    };
    const Kind kinds[] = {
        {"27", "ntfs", "DE94BBA4-06D1-4D40-A16A-BFD50179D6AC"},  // recovery
        {"83", "ext4", "0FC63DAF-8483-4772-8E79-3D69D8477DE4"},  // Linux file system
        {"82", "", "0657FD6D-A4AB-43C4-84E5-0933C84B4F4F"},      // Linux swap
        {"e", "fat", "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"},    // basic data (FAT16)
    };
    MakeDisk(256 * kMiB);
    std::string script = "label: dos\nlabel-id: 0x1234abcd\n";
    std::vector<uint64_t> starts;
    for (size_t i = 0; i < std::size(kinds); ++i) {
        starts.push_back(2048 + i * 25 * 2048);
        script += "start=" + std::to_string(starts.back()) + ", size=49152, type=" + kinds[i].mbrType + "\n";
    }
    ASSERT_TRUE(Run({"sfdisk", "-q", m_image}, nullptr, script));
    for (size_t i = 0; i < std::size(kinds); ++i) {
        if (*kinds[i].fileSystem)
            MakeFileSystem(kinds[i].fileSystem, starts[i] * 512, 24 * kMiB);
        else
            FillPattern(starts[i] * 512, 24 * kMiB, static_cast<uint8_t>(i));
    }

    auto types = [&](const char* label) {
        std::vector<std::string> out;
        const Table table = ReadTable(m_image);
        EXPECT_EQ(table.label, label);
        for (const Slot& slot : table.partitions)
            if (slot.type != "5" && slot.type != "f") out.push_back(slot.type);
        return out;
    };
    std::vector<std::string> gptTypes, mbrTypes;
    for (const Kind& k : kinds) {
        gptTypes.push_back(k.gptType);
        mbrTypes.push_back(k.mbrType);
    }

    IManagerItem* disk = LoadDisk0();
    ASSERT_NE(disk, nullptr);
    ASSERT_EQ(ConvertDiskStyle(disk), 0u);
    EXPECT_EQ(types("gpt"), gptTypes);
    std::string verify;
    Run({"sgdisk", "-v", m_image}, &verify);
    EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;

    disk = LoadDisk0();
    ASSERT_NE(disk, nullptr);
    ASSERT_EQ(ConvertDiskStyle(disk), 0u);
    EXPECT_EQ(types("dos"), mbrTypes);
    EXPECT_EQ(ReadTable(m_image).id, "0x1234abcd");
}

TEST_F(ConvertImage, GptBecomesMbrWithPrimariesContainerAndLogicals) {
    MakeDisk(512 * kMiB);
    // ESP and reserved partition (not carried over), then five data partitions 1 MiB apart.
    std::vector<std::string> args = {"sgdisk", "-n", "1:2048:+32M", "-t", "1:ef00", "-n", "2:0:+16M", "-t", "2:0c01"};
    const char* types[] = {"0700", "0700", "8300", "8300", "0700"};
    uint64_t start = 2048 + 48 * 2048 + 2048;
    std::vector<uint64_t> starts;
    for (int i = 0; i < 5; ++i) {
        const std::string n = std::to_string(3 + i);
        args.insert(args.end(), {"-n", n + ":" + std::to_string(start) + ":+24M", "-t", n + ":" + types[i]});
        starts.push_back(start);
        start += 25 * 2048;
    }
    args.push_back(m_image);
    ASSERT_TRUE(Run(args));
    MakeFileSystem("fat", 2048 * 512, 32 * kMiB);
    MakeFileSystem("fat", starts[0] * 512, 24 * kMiB);
    MakeFileSystem("ntfs", starts[1] * 512, 24 * kMiB);
    MakeFileSystem("ext4", starts[2] * 512, 24 * kMiB);
    FillPattern(starts[3] * 512, 24 * kMiB, 3);
    FillPattern(starts[4] * 512, 24 * kMiB, 4);
    Table before = ReadTable(m_image);
    before.partitions.erase(before.partitions.begin(), before.partitions.begin() + 2);
    const std::vector<Before> kept = Snapshot(before, {{starts[0], true}, {starts[1], true}});

    IManagerItem* disk = LoadDisk0();
    ASSERT_NE(disk, nullptr);
    ASSERT_EQ(ConvertDiskStyle(disk), 0u);

    const Table after = ReadTable(m_image);
    EXPECT_EQ(after.label, "dos");
    EXPECT_NE(after.id, "0x00000000");  // a fresh signature, never "none"
    ExpectKept(kept, after);
    ASSERT_EQ(after.partitions.size(), 6u);
    EXPECT_EQ(after.partitions[3].type, "f");  // the extended container after three primaries
    EXPECT_EQ(after.partitions[3].start, starts[2] + 24 * 2048);
    // FAT16, NTFS, ext4 with their types; unrecognised contents keep a Linux type when the
    // GPT said Linux, else the unknown-contents type 1; never the protective 0xee.
    const char* expected[] = {"e", "7", "83", "", "83", "1"};
    for (size_t i = 0; i < 6; ++i) {
        if (i != 3) {
            EXPECT_EQ(after.partitions[i].type, expected[i]) << i;
        }
        EXPECT_FALSE(after.partitions[i].bootable) << i;
    }
    // The FAT and NTFS boot sectors name their partition's start.
    for (int i = 0; i < 2; ++i) {
        const std::vector<uint8_t> field = ReadBytes(starts[i] * 512 + 28, 4);
        uint32_t value = field[0] | field[1] << 8 | field[2] << 16 | uint32_t(field[3]) << 24;
        EXPECT_EQ(value, starts[i]) << i;
    }
    // No GPT is left behind, at the start or at the end.
    std::string dump;
    Run({"sgdisk", "-p", m_image}, &dump);
    EXPECT_EQ(dump.find("EFI PART"), std::string::npos);
    const std::vector<uint8_t> last = ReadBytes(512 * kMiB - 512, 8);
    EXPECT_NE(std::string(last.begin(), last.end()), "EFI PART");
}

TEST_F(ConvertImage, GptToMbrGivesBootSectorsAndTheirBackupsTheNewHiddenSectors) {
    // FAT32 and NTFS volumes made with hidden sectors 0, as primaries and as logicals: after
    // the conversion each boot sector and every copy of it name the partition's new place, and
    // the file systems' own checkers find them in agreement. One NTFS is 8 sectors smaller than
    // its partition (as a copy into a larger gap leaves it), with copies both after the volume
    // and in the partition's last sector, where the checkers look.
    MakeDisk(256 * kMiB);
    struct Volume {
        const char* kind;
        uint64_t start;       // sectors
        uint64_t size;        // bytes
        uint64_t short_ = 0;  // sectors the file system leaves at the partition's end
    };
    const std::vector<Volume> volumes = {{"fat32", 2048, 40 * kMiB},
                                         {"ntfs", 2048 + 41 * 2048, 16 * kMiB},
                                         {"", 2048 + 58 * 2048, 8 * kMiB},
                                         {"ntfs", 2048 + 67 * 2048, 16 * kMiB},
                                         {"fat32", 2048 + 84 * 2048, 40 * kMiB},
                                         {"ntfs", 2048 + 125 * 2048, 16 * kMiB, 8}};
    std::vector<std::string> args = {"sgdisk"};
    for (size_t i = 0; i < volumes.size(); ++i)
        args.insert(args.end(), {"-n", std::to_string(i + 1) + ":" + std::to_string(volumes[i].start) + ":+" +
                                           std::to_string(volumes[i].size / kMiB) + "M"});
    args.push_back(m_image);
    ASSERT_TRUE(Run(args));
    for (const Volume& v : volumes) {
        if (!*v.kind) continue;
        MakeFileSystem(v.kind, v.start * 512, v.size - v.short_ * 512, 512, 0);
        if (v.short_) WriteBytes(v.start * 512 + v.size - 512, ReadBytes(v.start * 512, 512));
    }
    IManagerItem* disk = LoadDisk0();
    ASSERT_NE(disk, nullptr);
    ASSERT_EQ(ConvertDiskStyle(disk), 0u);
    ASSERT_EQ(ReadTable(m_image).label, "dos");

    const std::string part = m_dir + "/volume.img";
    for (const Volume& v : volumes) {
        if (!*v.kind) continue;
        SCOPED_TRACE(v.start);
        ASSERT_TRUE(Run({"dd", "if=" + m_image, "of=" + part, "bs=1M", "iflag=skip_bytes,count_bytes",
                         "skip=" + std::to_string(v.start * 512), "count=" + std::to_string(v.size), "status=none"}));
        const std::vector<uint8_t> boot = ReadBytes(v.start * 512 + 28, 4);
        EXPECT_NE(boot, std::vector<uint8_t>(4, 0)) << "hidden sectors written";
        if (v.short_) {
            EXPECT_EQ(ReadBytes(v.start * 512 + v.size - 512 + 28, 4), boot) << "the copy in the partition's end";
            EXPECT_EQ(ReadBytes(v.start * 512 + v.size - (v.short_ + 1) * 512 + 28, 4), boot)
                << "the copy after the volume";
        }
        std::string report;
        if (std::string(v.kind) == "ntfs") {
            EXPECT_TRUE(Run({"ntfsfix", "-n", part}, &report)) << report;
            EXPECT_EQ(report.find("BAD"), std::string::npos) << report;
        } else {
            EXPECT_TRUE(Run({"fsck.fat", "-n", part}, &report)) << report;
            EXPECT_EQ(report.find("differences"), std::string::npos) << report;
        }
    }
}

TEST_F(ConvertImage, TheModelAfterAConversionProbesOnlyThePartitionsItWrote) {
    // Two FAT volumes; the conversion writes the first one's boot sector (made with hidden
    // sectors 0) and nothing of the second. Behind the model's back both boot sectors lose
    // everything but what makes them FAT boot sectors (jump, sector and cluster sizes, reserved
    // sectors, FATs and their size, hidden sectors, signature): the model built after the
    // conversion probes the first again (nothing recognised) and keeps what it knew of the second.
    MakeDisk(128 * kMiB);
    ASSERT_TRUE(Run({"sgdisk", "-n", "1:2048:+16M", "-n", "2:36864:+16M", m_image}));
    MakeFileSystem("fat16", 2048 * 512, 16 * kMiB, 512, 0);
    MakeFileSystem("fat16", 36864 * 512, 16 * kMiB);
    IManagerItem* disk = LoadDisk0();
    ASSERT_NE(disk, nullptr);
    const int fd = ::open(m_image.c_str(), O_RDWR);
    for (const uint64_t start : {2048, 36864}) {
        std::vector<uint8_t> boot(512);
        ASSERT_EQ(::pread(fd, boot.data(), 512, start * 512), 512);
        for (size_t i = 0; i < 512; ++i) {
            const bool kept = i < 3 || (i >= 11 && i < 18) || i == 0x16 || i == 0x17 || (i >= 28 && i < 32) || i >= 510;
            if (!kept) boot[i] = 0;
        }
        ASSERT_EQ(::pwrite(fd, boot.data(), 512, start * 512), 512);
    }
    ::close(fd);
    ASSERT_EQ(ConvertDiskStyle(disk), 0u);

    std::map<int64_t, int> codes;
    IManagerItem* after = DiskOfModel(0);
    ASSERT_NE(after, nullptr);
    IIterator* items = InterfaceCast<IPartitionManager>(after)->GetPartitions();
    items->AddRef();
    while (IObject* object = items->Next()) {
        auto* entry = InterfaceCast<IPartitionEntry>(object);
        auto* fs = InterfaceCast<IFileSystemPartition>(object);
        if (entry && fs && entry->GetPartitionType()) codes[entry->GetStartSector()] = fs->GetFileSystemType();
    }
    items->Release();
    EXPECT_EQ(codes, (std::map<int64_t, int>{{2048, devmodel::kFsNotRecognized}, {36864, devmodel::kFsFat16}}));
}

TEST_F(ConvertImage, ALastPartitionIsCutOnlyWhenItsFileSystemEndsBeforeTheBackupGpt) {
    MakeDisk(256 * kMiB);
    const uint64_t size = 256 * 2048 - 2048;  // to the disk's last sector
    ASSERT_TRUE(Run({"sfdisk", "-q", m_image}, nullptr,
                    "label: dos\nstart=2048, size=" + std::to_string(size) + ", type=83\n"));
    MakeFileSystem("ext4", 2048 * 512, 200 * kMiB);
    const std::string sha = Sha256(2048 * 512, 200 * kMiB);
    IManagerItem* disk = LoadDisk0();
    ASSERT_NE(disk, nullptr);
    ASSERT_EQ(ConvertDiskStyle(disk), 0u);
    std::string verify;
    Run({"sgdisk", "-v", m_image}, &verify);
    EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
    const Table after = ReadTable(m_image);
    ASSERT_EQ(after.partitions.size(), 1u);
    EXPECT_EQ(after.partitions[0].start, 2048u);
    EXPECT_EQ(after.partitions[0].start + after.partitions[0].size, 256u * 2048 - 34);
    EXPECT_EQ(Sha256(2048 * 512, 200 * kMiB), sha);
}

TEST_F(ConvertImage, RefusalsLeaveTheImageUntouched) {
    struct Case {
        const char* name;
        uint64_t diskBytes;
        std::function<void(ConvertImage*)> build;
        uint32_t code;
        std::vector<std::string> why;  // which partition, which rule
    };
    const std::vector<Case> cases = {
        {"five adjacent fixed partitions",
         512 * kMiB,
         [](ConvertImage* t) {
             std::vector<std::string> args = {"sgdisk"};
             for (int i = 1; i <= 5; ++i) args.insert(args.end(), {"-n", std::to_string(i) + ":0:+20M"});
             args.push_back(t->m_image);
             ASSERT_TRUE(Run(args));
         },
         CONVERT_ERR_PARTITIONS,
         {"Unable to perform conversion", "Size:20 MB"}},
        {"a plan that needs a partition moved",
         1024 * kMiB,
         [](ConvertImage* t) {
             // The third of four adjacent partitions is resizable: the plan shrinks it to
             // make room for an extended boot record in front of the fourth.
             ASSERT_TRUE(
                 Run({"sgdisk", "-n", "1:0:+20M", "-n", "2:0:+20M", "-n", "3:0:+140M", "-n", "4:0:+20M", t->m_image}));
             t->MakeFileSystem("fat", (2048 + 40 * 2048) * 512, 140 * kMiB);
         },
         CONVERT_ERR_NEEDS_MOVES,
         {"Unable to perform conversion", "File system:FAT16"}},
        {"a partition beyond the MBR limit",
         2304 * 1024 * kMiB,
         [](ConvertImage* t) {
             ASSERT_TRUE(Run({"sgdisk", "-n", "1:0:+20M", "-n", "2:4294965248:+20M", t->m_image}));
         },
         CONVERT_ERR_MBR_LIMIT,
         {"partition at sector 4294965248", "ends beyond"}},
        {"the last partition filled to the disk's end",
         256 * kMiB,
         [](ConvertImage* t) {
             ASSERT_TRUE(Run({"sfdisk", "-q", t->m_image}, nullptr, "label: dos\nstart=2048, size=522240, type=83\n"));
             t->MakeFileSystem("ext4", 2048 * 512, 522240ull * 512);
         },
         CONVERT_ERR_PARTITIONS,
         {"partition at sector 2048", "backup GPT"}},
        {"a partition inside the GPT area",
         64 * kMiB,
         [](ConvertImage* t) {
             ASSERT_TRUE(Run({"sfdisk", "-q", t->m_image}, nullptr, "label: dos\nstart=1, size=20000, type=83\n"));
         },
         CONVERT_ERR_PARTITIONS,
         {"partition at sector 1", "area the GPT itself needs"}},
        {"an MBR whose entries overlap",
         64 * kMiB,
         [](ConvertImage* t) {
             // sfdisk writes two partitions; the second entry is then moved into the first.
             ASSERT_TRUE(Run({"sfdisk", "-q", t->m_image}, nullptr,
                             "label: dos\nstart=2048, size=20480, type=83\nstart=22528, size=20480, type=83\n"));
             const uint8_t start[4] = {0x00, 0x10, 0, 0};  // sector 4096
             const int fd = ::open(t->m_image.c_str(), O_RDWR);
             ASSERT_EQ(::pwrite(fd, start, 4, 446 + 16 + 8), 4);
             ::close(fd);
         },
         CONVERT_ERR_PARTITIONS,
         {"table of disk 0", "damaged"}},
        {"a disk without a table keeps its answer", 64 * kMiB, [](ConvertImage*) {}, CONVERT_OK, {}},
        {"a system disk without boot-file generators",
         128 * kMiB,
         [](ConvertImage* t) {
             ASSERT_TRUE(
                 Run({"sfdisk", "-q", t->m_image}, nullptr,
                     "label: dos\nstart=2048, size=65536, type=c, bootable\nstart=67584, size=65536, type=7\n"));
             t->MakeFileSystem("fat", 2048 * 512, 65536 * 512);
             t->WriteSidecar("[Volume@1048576]\nSystem=1\n[Volume@34603008]\nBoot=1\n");
         },
         CONVERT_ERR_PRECONDITION,
         {"boot-file generator"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeDisk(c.diskBytes);
        c.build(this);
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(ExpectRefusedUntouched(c.code, c.why));
        ::unlink(m_image.c_str());
        ::unlink((m_image + ".ini").c_str());
    }
}

TEST_F(ConvertImage, BootCodeOverAnEncryptedOrForeignWindowsVolumeIsRefused) {
    FakeGenerator generator;
    RegisterSystemFileGenerator(&generator);
    MakeDisk(256 * kMiB);
    ASSERT_TRUE(Run({"sgdisk", "-n", "1:2048:+32M", "-t", "1:ef00", "-n", "2:0:+64M", m_image}));
    MakeFileSystem("fat", 2048 * 512, 32 * kMiB);
    MakeFileSystem("ext4", (2048 + 32 * 2048) * 512, 64 * kMiB);
    WriteSidecar("[Volume@1048576]\nSystem=1\n[Volume@34603008]\nBoot=1\n");
    ASSERT_NO_FATAL_FAILURE(
        ExpectRefusedUntouched(CONVERT_ERR_PARTITIONS, {"partition at sector 67584", "not a plain NTFS volume"}));
}

TEST_F(ConvertImage, AWindowsPartitionThatWouldBeLogicalIsRefused) {
    // The MBR program starts only primary partitions: Windows as the fifth partition of the
    // new table would leave the disk unable to start.
    FakeGenerator generator;
    RegisterSystemFileGenerator(&generator);
    MakeDisk(256 * kMiB);
    std::vector<std::string> args = {"sgdisk", "-n", "1:2048:+16M", "-t", "1:ef00"};
    for (int i = 2; i <= 5; ++i)
        args.insert(args.end(), {"-n", std::to_string(i) + ":" + std::to_string(2048 + (i - 1) * 20 * 2048) + ":+16M"});
    args.push_back(m_image);
    ASSERT_TRUE(Run(args));
    const uint64_t windows = 2048 + 4 * 20 * 2048;
    MakeFileSystem("ntfs", windows * 512, 16 * kMiB);
    WriteSidecar("[Volume@1048576]\nSystem=1\n[Volume@" + std::to_string(windows * 512) + "]\nBoot=1\n");
    ASSERT_NO_FATAL_FAILURE(ExpectRefusedUntouched(
        CONVERT_ERR_PARTITIONS, {"partition at sector " + std::to_string(windows), "logical partition"}));
}

TEST_F(ConvertImage, SystemDiskTakesTheBootStoresIdentitiesWithACheckedEsp) {
    FakeGenerator generator;
    RegisterSystemFileGenerator(&generator);
    const std::string script =
        "label: dos\nstart=2048, size=65536, type=c, bootable\nstart=67584, size=131072, type=7\n";
    const std::string sidecar = "[Volume@1048576]\nSystem=1\n[Volume@34603008]\nBoot=1\nLetter=C\n";

    // The partition before Windows is NTFS: it cannot become the EFI system partition.
    MakeDisk(128 * kMiB);
    ASSERT_TRUE(Run({"sfdisk", "-q", m_image}, nullptr, script));
    MakeFileSystem("ntfs", 2048 * 512, 65536 * 512);
    MakeFileSystem("ntfs", 67584 * 512, 131072 * 512);
    PutWindowsBootFiles(67584 * 512, 131072 * 512);
    WriteSidecar(sidecar);
    ASSERT_NO_FATAL_FAILURE(
        ExpectRefusedUntouched(CONVERT_ERR_LOCATE_PARTITIONS, {"partition at sector 2048", "EFI system partition"}));

    // A FAT system partition before Windows becomes the EFI system partition, and the disk and
    // the Windows partition take the identities the boot store names.
    MakeFileSystem("fat", 2048 * 512, 65536 * 512);
    IManagerItem* disk = LoadDisk0();
    ASSERT_NE(disk, nullptr);
    ASSERT_EQ(ConvertDiskStyle(disk), 0u);
    const Table after = ReadTable(m_image);
    ASSERT_EQ(after.label, "gpt");
    EXPECT_EQ(after.id, GuidText(generator.disk));
    ASSERT_EQ(after.partitions.size(), 2u);
    EXPECT_EQ(after.partitions[0].type, "C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
    EXPECT_EQ(after.partitions[0].uuid, GuidText(generator.esp));
    EXPECT_EQ(after.partitions[1].type, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
    EXPECT_EQ(after.partitions[1].uuid, GuidText(generator.windows));
    // The Windows volume is back online under its letter.
    platform::ReloadDiskTable();
    bool found = false;
    for (const platform::VolumeRecord& v : platform::ListVolumes()) {
        if (v.diskNumber == 0 && v.offset == 34603008) {
            found = true;
            EXPECT_EQ(v.letter, 'C');
            EXPECT_FALSE(v.offline);
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(ConvertImage, AVolumeInUseStopsTheRunBeforeAnyWrite) {
    MakeDisk(128 * kMiB);
    ASSERT_TRUE(Run({"sfdisk", "-q", m_image}, nullptr, "label: dos\nstart=2048, size=65536, type=c\n"));
    MakeFileSystem("fat", 2048 * 512, 65536 * 512);
    platform::ReloadDiskTable();
    std::string volumeName;
    for (const platform::VolumeRecord& v : platform::ListVolumes()) {
        if (v.diskNumber == 0) volumeName = v.name;
    }
    ASSERT_FALSE(volumeName.empty());
    volumeName[2] = '.';
    volumeName.pop_back();
    HANDLE volume = CreateFileA(volumeName.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(volume, INVALID_HANDLE_VALUE);
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
    ASSERT_NO_FATAL_FAILURE(ExpectRefusedUntouched(CONVERT_ERR_VOLUMES_IN_USE, {volumeName.substr(4), "in use"}));
    CloseHandle(volume);
}

static unsigned g_pauses = 0;
static void CountPause(unsigned) { ++g_pauses; }

TEST_F(ConvertImage, AnImageConvertsBothWaysWithTheProgramsOwnBoundsWithoutPausing) {
    // Nothing on an image settles after a change: with the program's own bounds, every step
    // finds what it polls for at the first look and never pauses, and the lettered volumes
    // come back lettered.
    ConversionWaits waits;
    waits.pause = CountPause;
    SetConversionWaits(waits);
    g_pauses = 0;
    MakeDisk(128 * kMiB);
    ASSERT_TRUE(Run({"sfdisk", "-q", m_image}, nullptr,
                    "label: dos\nstart=2048, size=65536, type=c\nstart=67584, size=65536, type=7\n"));
    MakeFileSystem("fat", 2048 * 512, 65536 * 512);
    MakeFileSystem("ntfs", 67584 * 512, 65536 * 512);
    WriteSidecar("[Volume@1048576]\nLetter=E\n[Volume@34603008]\nLetter=F\n");
    for (const char* label : {"gpt", "dos"}) {
        IManagerItem* disk = LoadDisk0();
        ASSERT_NE(disk, nullptr);
        ASSERT_EQ(ConvertDiskStyle(disk), 0u) << label;
        EXPECT_EQ(ReadTable(m_image).label, label);
        EXPECT_EQ(g_pauses, 0u) << label;
        platform::ReloadDiskTable();
        std::map<uint64_t, char> letters;
        for (const platform::VolumeRecord& v : platform::ListVolumes())
            if (v.diskNumber == 0) letters[v.offset] = v.letter;
        EXPECT_EQ(letters, (std::map<uint64_t, char>{{1048576, 'E'}, {34603008, 'F'}})) << label;
    }
}

class ConvertBootCode : public ConvertImage, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ConvertBootCode, SystemDiskGetsMbrProgramAndNtfsBootRecord) {
    const uint32_t sectorSize = GetParam();
    const uint64_t diskBytes = 256 * kMiB;
    FakeGenerator generator;
    RegisterSystemFileGenerator(&generator);
    MakeDisk(diskBytes, sectorSize);

    // ESP (system) and the Windows partition (NTFS), written by the platform's own GPT writer
    // so that both sector sizes are covered.
    const uint64_t espStart = kMiB / sectorSize, espCount = 32 * kMiB / sectorSize;
    const uint64_t winStart = 34 * kMiB / sectorSize, winCount = 96 * kMiB / sectorSize;
    {
        int fd = ::open(m_image.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        platform::FileSectorDevice device(fd, sectorSize, diskBytes);
        platform::DiskLayout layout;
        layout.style = PARTITION_STYLE_GPT;
        layout.sectorSize = sectorSize;
        layout.totalSectors = diskBytes / sectorSize;
        GPT_GenerateGUID(&layout.diskGuid);
        platform::GptUsableRange(layout.totalSectors, sectorSize, 128, &layout.firstUsableLba, &layout.lastUsableLba);
        platform::PartitionRecord esp, win;
        esp.startLba = espStart;
        esp.sectorCount = espCount;
        GPT_SetPartitionTypeGUIDFromType(&esp.typeGuid, GPT_PARTITION_EFI_SYSTEM);
        GPT_GenerateGUID(&esp.partitionGuid);
        win.startLba = winStart;
        win.sectorCount = winCount;
        GPT_SetPartitionTypeGUIDFromType(&win.typeGuid, GPT_PARTITION_BASIC_DATA);
        GPT_GenerateGUID(&win.partitionGuid);
        layout.partitions = {esp, win};
        ASSERT_EQ(platform::WriteDiskLayout(device, layout), 0u);
        ::close(fd);
    }
    MakeFileSystem("fat", espStart * sectorSize, espCount * sectorSize, sectorSize);
    MakeFileSystem("ntfs", winStart * sectorSize, winCount * sectorSize, sectorSize);
    PutWindowsBootFiles(winStart * sectorSize, winCount * sectorSize);
    WriteSidecar("[Volume@1048576]\nSystem=1\n[Volume@35651584]\nBoot=1\nLetter=C\n");
    const std::vector<uint8_t> recordBefore = ReadBytes(winStart * sectorSize, 8192);
    // The rest of the volume, up to the copy of its boot sector in its last sector.
    const uint64_t restAt = winStart * sectorSize + 8192, restBytes = winCount * sectorSize - 8192 - sectorSize;
    const std::string restBefore = Sha256(restAt, restBytes);

    IManagerItem* disk = LoadDisk0();
    ASSERT_NE(disk, nullptr);
    ASSERT_EQ(ConvertDiskStyle(disk), 0u);

    const std::vector<uint8_t> mbr = ReadBytes(0, 512);
    EXPECT_EQ(0, std::memcmp(mbr.data(), kMbrBootProgram, kMbrBootCodeBytes));
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);
    const uint32_t signature = mbr[440] | mbr[441] << 8 | mbr[442] << 16 | uint32_t(mbr[443]) << 24;
    EXPECT_NE(signature, 0u);
    EXPECT_EQ(signature, generator.signature);
    // One primary entry, active, at the Windows partition; the ESP is not carried over.
    const uint8_t* entry = mbr.data() + 446;
    EXPECT_EQ(entry[0], 0x80);
    EXPECT_EQ(entry[4], 0x07);
    EXPECT_EQ(uint64_t(entry[8] | entry[9] << 8 | entry[10] << 16 | uint32_t(entry[11]) << 24), winStart);
    EXPECT_EQ(mbr[446 + 16 + 4], 0);

    const std::vector<uint8_t> record = ReadBytes(winStart * sectorSize, 8192);
    EXPECT_EQ(0, std::memcmp(record.data(), kNtfsBootRecord, 3));
    EXPECT_EQ(0, std::memcmp(record.data() + 3, recordBefore.data() + 3, 25));
    EXPECT_EQ(uint64_t(record[28] | record[29] << 8 | record[30] << 16 | uint32_t(record[31]) << 24), winStart);
    EXPECT_EQ(0, std::memcmp(record.data() + 32, recordBefore.data() + 32, 48));
    EXPECT_EQ(0, std::memcmp(record.data() + 80, kNtfsBootRecord + 80, 8192 - 80));
    EXPECT_EQ(Sha256(restAt, restBytes), restBefore);
    // The copy of the boot sector got the same sector, as the checkers compare the two.
    EXPECT_EQ(ReadBytes((winStart + winCount - 1) * sectorSize, sectorSize),
              ReadBytes(winStart * sectorSize, sectorSize));
    EXPECT_EQ(generator.bcdToUefi, 1);
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, ConvertBootCode, ::testing::Values(512u, 4096u));
