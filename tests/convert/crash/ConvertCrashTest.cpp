// A conversion killed at any one of its writes leaves the disk with its old partition table
// or its new one, never without one; when a recovery record is left beside the disk, putting
// it back gives the disk exactly as it was before the run, letters included. A system disk's
// conversion, killed in its boot files' writes too, starts as before or as after, and a
// conversion to MBR put back leaves nothing it made in C:; with any one of its writes failing
// instead, it keeps C:'s letter and leaves C: as it was or converted. Each run is a child
// process (convert_crash_child) with the write-kill shim preloaded; it is killed at write k
// (and, for multi-sector writes, after half of write k) for every k the whole conversion makes.
// After every stop, what the next start offers follows what the stop left: nothing once the run was
// done with the disk or before it wrote; the choice between the old table and the disk as it is,
// the old table on it or the new one; the put-back alone only for a partition half formatted
// under the old table.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "support/KillChild.h"
#include "support/StopShare.h"
#include "StartOffer.h"
#include "CommonMbrGptConvertBootImages.h"
#include "CommonMbrGptConvertCodes.h"
#include "ConversionRecovery.h"
#include "ImageFixture.h"
#include "platform/DiskTable.h"
#include "platform/HiveFile.h"
#include "platform/PartitionTableIO.h"
#include "platform/WinRegistry.h"
#include "platform/WriteRecord.h"
#include "support/WriteRecords.h"
#include "support/VolumeTree.h"

using starttest::Offer;
using starttest::OfferOf;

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

// A BIOS boot store at path: its boot manager, and a Windows loader starting the partition at
// byte `offset` of the MBR disk `signature`.
bool MakeBiosStore(const std::string& path, uint32_t signature, uint64_t offset) {
    if (platform::HiveFile::CreateEmpty(path, "ROOT", true) != ERROR_SUCCESS) return false;
    DWORD error = ERROR_SUCCESS;
    std::unique_ptr<platform::HiveFile> store = platform::HiveFile::Open(path, true, &error);
    if (!store) return false;
    const std::string manager = "Objects\\{9dea862c-5cdd-4e70-acc1-f32b344d4795}",
                      loader = "Objects\\{c31a2e3f-6dc9-11e3-b483-9a15da3825f7}";
    const uint32_t managerType = 0x10100002, loaderType = 0x10200003;
    std::vector<uint8_t> device(88, 0);
    device[0x10] = 6;     // a partition
    device[0x18] = 0x48;  // the rest's length
    std::memcpy(&device[0x20], &offset, 8);
    device[0x34] = 1;  // MBR
    std::memcpy(&device[0x38], &signature, 4);
    return store->CreateKey(manager + "\\Description") == ERROR_SUCCESS &&
           store->SetValue(manager + "\\Description", "Type", REG_DWORD, &managerType, 4) == ERROR_SUCCESS &&
           store->CreateKey(loader + "\\Description") == ERROR_SUCCESS &&
           store->SetValue(loader + "\\Description", "Type", REG_DWORD, &loaderType, 4) == ERROR_SUCCESS &&
           store->CreateKey(loader + "\\Elements\\21000001") == ERROR_SUCCESS &&
           store->SetValue(loader + "\\Elements\\21000001", "Element", REG_BINARY, device.data(), device.size()) ==
               ERROR_SUCCESS &&
           store->Commit() == ERROR_SUCCESS;
}

std::string ToHex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    return text;
}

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
    bool RunChild(long killAt, bool torn, long* count = nullptr, std::vector<long>* tearable = nullptr) {
        return killtest::RunKillChild({m_child, {m_dir + "/disks"}, m_shim, true, m_dir + "/disks", m_dir + "/count"},
                                      killAt, torn, count, tearable);
    }

    // Every stop to try: each write whole, then each write a torn stop cuts in part (at the others
    // it leaves what the whole stop does).
    static std::vector<std::pair<long, bool>> Stops(long writes, const std::vector<long>& tearable) {
        std::vector<std::pair<long, bool>> stops;
        for (long k = 1; k <= writes; ++k) stops.emplace_back(k, false);
        for (long k : tearable) stops.emplace_back(k, true);
        return killtest::ThisSharesStops(std::move(stops));
    }

    // Runs the child on disk 0 to its end with its write number `failAt` failing (EIO); *code and
    // *words (when given) receive its result and the engine's words of it.
    void RunChildFailing(long failAt, uint32_t* code = nullptr, std::string* words = nullptr) {
        const std::string said = m_dir + "/words";
        ::unlink(said.c_str());
        killtest::KillChild child{m_child, {m_dir + "/disks", said}, m_shim, true, m_dir + "/disks", m_dir + "/count"};
        child.failInstead = true;
        EXPECT_FALSE(killtest::RunKillChild(child, failAt, false));
        std::ifstream in(said);
        unsigned long result = ~0ul;
        in >> result;
        in.ignore(1);
        if (code) *code = uint32_t(result);
        if (words) std::getline(in, *words);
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

    // What the start must offer, a record being there, for the disk as the stop left it: the new
    // table readable in its style makes the disk converted, whatever else the run had left to do;
    // under the old table, a partition whose format had begun leaves only the put-back.
    static Offer Expected(const Layout& killed, const Layout& after, bool formatBegan) {
        if (killed.readable && killed.style == after.style) return Offer::kChoiceConverted;
        return formatBegan ? Offer::kPutBackOnly : Offer::kChoiceOldTable;
    }
    static void ExpectOffer(Offer offer, Offer expected) {
        EXPECT_EQ(offer, expected) << Name(offer) << " offered, " << Name(expected) << " expected";
    }

    void PutMasterBack() {
        ASSERT_TRUE(Run({"cp", "--sparse=always", m_master, m_image}));
        ASSERT_TRUE(Run({"cp", m_master + ".ini", m_image + ".ini"}));
        ::unlink((m_image + ".convert-undo").c_str());
        ::unlink((m_image + ".write-undo").c_str());
        // What a killed run staged beside the image, which the start clears (or, cut short before
        // it was marked as the program's, names as blocking the disk), and a record a kill cut
        // short before it was renamed into place.
        ASSERT_TRUE(Run({"rm", "-rf", m_image + ".to-esp"}));
        for (const auto& entry : std::filesystem::directory_iterator(m_dir + "/disks"))
            if (entry.path().filename().string().find(".tmp") != std::string::npos) std::filesystem::remove_all(entry);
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
        std::vector<long> tearable;
        ASSERT_FALSE(RunChild(0, false, &writes, &tearable));
        const Layout after = ReadLayout();
        ASSERT_TRUE(after.readable);
        ASSERT_NE(after.style, before.style);
        ASSERT_EQ(after.partitions.size(), before.partitions.size() - (before.style == PARTITION_STYLE_GPT ? 1 : 0));
        EXPECT_TRUE(FindInterruptedConversions().empty());
        EXPECT_EQ(Letters(), letters);
        ASSERT_GT(writes, 5);

        for (const auto& [k, torn] : Stops(writes, tearable)) {
            {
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
                ExpectOffer(OfferOf(records), Expected(left, after, false));
                ASSERT_TRUE(RestoreInterruptedConversion(records[0]));
                EXPECT_TRUE(SameAsCopy(m_master));
                EXPECT_EQ(Letters(), letters);
                EXPECT_TRUE(FindInterruptedConversions().empty());
            }
        }
    }

    // What the start does with the records a killed run left: the conversion's record put back,
    // then the write record of a file change (SettleWriteRecordsAsTheStartDoes). Returns how many
    // records it put back.
    int PutBackAsTheStartDoes() {
        int putBack = 0;
        platform::ReloadDiskTable();
        for (const InterruptedConversion& record : FindInterruptedConversions()) {
            EXPECT_TRUE(RestoreInterruptedConversion(record));
            ++putBack;
        }
        platform::ReloadDiskTable();
        putBack += killtest::SettleWriteRecordsAsTheStartDoes();
        platform::ReloadDiskTable();
        EXPECT_TRUE(FindInterruptedConversions().empty());
        EXPECT_TRUE(platform::FindInterruptedWrites().empty());
        return putBack;
    }

    // Converts the system disk as it is now (its master copy made) once to its end, then once
    // killed at each of its writes, whole and torn. As the kill left it, which is what a person
    // who keeps the disk as it is gets, the disk has its old table and starts as before, or the
    // new one and starts as after, or a table written in part and the record that puts it back;
    // once the start has put back what the records hold, it has the old table or the new one
    // and starts so, and `clean` finds its file systems sound; with the old table, `putBack`
    // (when given) finds nothing the run made. A partition half formatted under the old table is
    // no state to keep: its record says so, and the start only puts it back. byteForByte: the disk
    // that starts as before is the one the run began with, every byte of it. formatBegan (when
    // given): whether the disk as the stop left it shows the partition the run formats anew no
    // longer as it was.
    void ExpectEveryKillStartsAsBeforeOrAsAfter(const char* what, const std::function<void()>& startsAsBefore,
                                                const std::function<void()>& startsAsAfter,
                                                const std::function<void()>& clean,
                                                const std::function<void()>& putBack = nullptr,
                                                bool byteForByte = false,
                                                const std::function<bool()>& formatBegan = nullptr) {
        m_master = m_dir + "/master.img";
        ASSERT_TRUE(Run({"cp", "--sparse=always", m_image, m_master}));
        ASSERT_TRUE(Run({"cp", m_image + ".ini", m_master + ".ini"}));
        const Layout before = ReadLayout();
        long writes = 0;
        std::vector<long> tearable;
        ASSERT_FALSE(RunChild(0, false, &writes, &tearable));
        const Layout after = ReadLayout();
        ASSERT_NE(after.style, before.style) << "the conversion did not run";
        startsAsAfter();

        int kept = 0, converted = 0, putBacks = 0, halfFormatted = 0;
        for (const auto& [k, torn] : Stops(writes, tearable)) {
            {
                SCOPED_TRACE(std::string(torn ? "half of write " : "write ") + std::to_string(k) + " of " +
                             std::to_string(writes));
                ASSERT_NO_FATAL_FAILURE(PutMasterBack());
                ASSERT_TRUE(RunChild(k, torn));
                platform::ReloadDiskTable();
                const Layout killed = ReadLayout();
                const std::vector<InterruptedConversion> records = FindInterruptedConversions();
                const Offer offer = OfferOf(records);
                if (offer != Offer::kNothing) ExpectOffer(offer, Expected(killed, after, formatBegan && formatBegan()));
                if (killed == before && offer == Offer::kPutBackOnly) {
                    // A partition the run was formatting holds neither file system: the start
                    // offers only to put the record back, which follows.
                    ++halfFormatted;
                } else if (killed == before) {
                    ++kept;
                    startsAsBefore();
                } else if (killed == after) {
                    ++converted;
                    startsAsAfter();
                } else {
                    EXPECT_FALSE(FindInterruptedConversions().empty()) << "a table written in part has its record";
                }
                // Killed at its last write, the run has written the whole new table: the stops
                // reach the converted disk.
                if (k == writes && !torn) {
                    EXPECT_TRUE(killed == after) << "no kill came after the new table";
                }
                putBacks += PutBackAsTheStartDoes();
                const Layout left = ReadLayout();
                if (left == before) {
                    startsAsBefore();
                    if (putBack) putBack();
                    if (byteForByte) {
                        EXPECT_TRUE(SameAsCopy(m_master)) << "the disk as the run began with it";
                    }
                } else if (left == after)
                    startsAsAfter();
                else
                    ADD_FAILURE() << "neither the old table nor the new one";
                clean();
            }
        }
        std::printf(
            "%s: %ld writes (%zu of them torn too); killed runs left the old table %d times (%d of them with a "
            "partition half formatted, whose record must be put back), the new one %d times; %d records put back\n",
            what, writes, tearable.size(), kept + halfFormatted, halfFormatted, converted, putBacks);
        EXPECT_GT(kept, 0);
    }

    // `mtype` of a file of the FAT at the byte offset; "(absent)" when it fails.
    std::string FatFile(uint64_t offset, const std::string& path) const {
        std::string out;
        if (!Run({"env", "MTOOLS_SKIP_CHECK=1", "mtype", "-i", m_image + "@@" + std::to_string(offset), "::" + path},
                 &out))
            return "(absent)";
        return out;
    }

    // `ntfscat` of a file of the NTFS at the byte range, copied out; "(absent)" when it fails.
    std::string NtfsFile(uint64_t offset, uint64_t length, const std::string& path) const {
        const std::string part = m_dir + "/read.img";
        ::unlink(part.c_str());
        std::string out;
        if (!Run({"dd", "if=" + m_image, "of=" + part, "bs=1M", "iflag=skip_bytes,count_bytes", "conv=sparse",
                  "skip=" + std::to_string(offset), "count=" + std::to_string(length), "status=none"}) ||
            !Run({"ntfscat", "-f", part, path}, &out))
            return "(absent)";
        return out;
    }

    // The names `ntfsls` lists in a folder of the NTFS at the byte range, copied out; empty
    // when it fails.
    std::set<std::string> NtfsNames(uint64_t offset, uint64_t length, const std::string& folder) const {
        const std::string part = m_dir + "/list.img";
        ::unlink(part.c_str());
        std::string out;
        std::set<std::string> names;
        if (!Run({"dd", "if=" + m_image, "of=" + part, "bs=1M", "iflag=skip_bytes,count_bytes", "conv=sparse",
                  "skip=" + std::to_string(offset), "count=" + std::to_string(length), "status=none"}) ||
            !Run({"ntfsls", "-f", part, "-p", folder}, &out))
            return names;
        for (size_t at = 0, end; at < out.size(); at = end + 1) {
            end = out.find('\n', at);
            if (end == std::string::npos) end = out.size();
            if (end > at) names.insert(out.substr(at, end - at));
        }
        return names;
    }

    // The file system's own checker on the byte range, copied out.
    bool Clean(const std::string& kind, uint64_t offset, uint64_t length, std::string* report) const {
        const std::string part = m_dir + "/check.img";
        ::unlink(part.c_str());
        if (!Run({"dd", "if=" + m_image, "of=" + part, "bs=1M", "iflag=skip_bytes,count_bytes", "conv=sparse",
                  "skip=" + std::to_string(offset), "count=" + std::to_string(length), "status=none"}))
            return false;
        if (kind == "ntfs") return Run({"ntfsfix", "-n", part}, report) && report->find("BAD") == std::string::npos;
        return Run({"fsck.fat", "-n", part}, report) && report->find("differences") == std::string::npos;
    }

    void MakeGptSystemDisk();
    // An MBR system disk as Windows Setup makes it: an active NTFS "System Reserved" partition
    // (kSrOffset) holding the BIOS boot manager and store and a Recovery folder (Winre.wim:
    // *winre), then C: (kSetupWinOffset).
    void MakeSetupSystemDisk(std::string* winre);
    static constexpr uint64_t kSrOffset = 2048 * 512, kSrBytes = 40 * kMiB, kSetupWinOffset = kSrOffset + kSrBytes,
                              kSetupWinBytes = 40 * kMiB;

    static constexpr uint64_t kEspOffset = 2048 * 512, kEspBytes = 8 * kMiB, kWinOffset = 18432 * 512,
                              kWinBytes = 40 * kMiB;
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

TEST_F(ConvertCrash, AnMbrSystemDiskStartsAsBeforeOrAsAfterAtEveryWriteOfItsBootFiles) {
    // An MBR system disk: the active FAT system partition with the BIOS boot manager and store
    // Windows' BIOS start reads, and C: with the installed Windows. The conversion to GPT writes
    // the UEFI boot files and store into the system partition (file changes under the write
    // record), then the table.
    for (const char* tool : {"mtype", "fsck.fat", "ntfsfix", "dd"}) ASSERT_TRUE(HaveTool(tool)) << tool;
    const uint64_t espOffset = 2048 * 512, espBytes = 8 * kMiB, winOffset = 18432 * 512, winBytes = 40 * kMiB;
    MakeDisk(64 * kMiB);
    ASSERT_TRUE(Run({"sfdisk", "-q", m_image}, nullptr,
                    "label: dos\nlabel-id: 0x12345678\nstart=2048, size=16384, type=c, bootable\n"
                    "start=18432, size=81920, type=7\n"));
    MakeFileSystem("fat", espOffset, espBytes);
    MakeFileSystem("ntfs", winOffset, winBytes);
    PutWindowsBootFiles(winOffset, winBytes);
    const std::string tree = m_dir + "/system-tree";
    ASSERT_TRUE(Run({"mkdir", "-p", tree + "/Boot"}));
    std::ofstream(tree + "/bootmgr") << "the BIOS boot manager";
    std::ofstream(tree + "/Boot/BCD") << "the BIOS boot store";
    std::string why;
    ASSERT_TRUE(dwtest::PushTree(tree, m_image, espOffset, espBytes, &why)) << why;
    WriteSidecar("[Volume@1048576]\nSystem=1\n[Volume@9437184]\nLetter=C\nBoot=1\n");
    // What a BIOS start reads: sector 0 (boot code and table), the active partition's boot
    // sector, and the boot manager and store in its file system.
    const std::vector<uint8_t> sector0 = ReadBytes(0, 512), bootSector = ReadBytes(espOffset, 512);
    const std::string biosManager = FatFile(espOffset, "/bootmgr"), biosStore = FatFile(espOffset, "/Boot/BCD");
    ASSERT_EQ(biosManager, "the BIOS boot manager");
    // After: the firmware's fallback path and the boot manager's own place hold the boot manager
    // whole, beside a store that is a registry hive.
    const std::string uefiManager = "content of Windows/Boot/EFI/bootmgfw.efi";
    ExpectEveryKillStartsAsBeforeOrAsAfter(
        "system disk to GPT",
        [&] {
            EXPECT_EQ(ReadBytes(0, 512), sector0);
            EXPECT_EQ(ReadBytes(espOffset, 512), bootSector);
            EXPECT_EQ(FatFile(espOffset, "/bootmgr"), biosManager);
            EXPECT_EQ(FatFile(espOffset, "/Boot/BCD"), biosStore);
        },
        [&] {
            EXPECT_EQ(FatFile(espOffset, "/EFI/Boot/bootx64.efi"), uefiManager);
            EXPECT_EQ(FatFile(espOffset, "/EFI/Microsoft/Boot/bootmgfw.efi"), uefiManager);
            EXPECT_EQ(FatFile(espOffset, "/EFI/Microsoft/Boot/BCD").substr(0, 4), "regf");
        },
        [&] {
            std::string report;
            EXPECT_TRUE(Clean("fat", espOffset, espBytes, &report)) << report;
            EXPECT_TRUE(Clean("ntfs", winOffset, winBytes, &report)) << report;
        });
}

// A GPT system disk: the EFI system partition with the UEFI boot manager and store, and C:
// with the installed Windows, lettered in the sidecar.
void ConvertCrash::MakeGptSystemDisk() {
    for (const char* tool : {"mtype", "fsck.fat", "ntfsfix", "ntfscat", "ntfsls", "dd", "sgdisk"})
        ASSERT_TRUE(HaveTool(tool)) << tool;
    MakeDisk(64 * kMiB);
    ASSERT_TRUE(Run({"sgdisk", "-n", "1:2048:+8M", "-t", "1:ef00", "-n", "2:18432:+40M", "-t", "2:0700", m_image}));
    MakeFileSystem("fat", kEspOffset, kEspBytes);
    MakeFileSystem("ntfs", kWinOffset, kWinBytes);
    PutWindowsBootFiles(kWinOffset, kWinBytes);
    const std::string tree = m_dir + "/esp-tree";
    ASSERT_TRUE(Run({"mkdir", "-p", tree + "/EFI/Boot", tree + "/EFI/Microsoft/Boot"}));
    std::ofstream(tree + "/EFI/Boot/bootx64.efi") << "the UEFI boot manager";
    std::ofstream(tree + "/EFI/Microsoft/Boot/BCD") << "the UEFI boot store";
    std::string why;
    ASSERT_TRUE(dwtest::PushTree(tree, m_image, kEspOffset, kEspBytes, &why)) << why;
    WriteSidecar("[Volume@1048576]\nSystem=1\n[Volume@9437184]\nLetter=C\nBoot=1\n");
}

TEST_F(ConvertCrash, AGptSystemDiskStartsAsBeforeOrAsAfterAtEveryWriteOfItsBootFiles) {
    // The conversion to MBR writes the BIOS boot manager and store into C: and rewrites its
    // registry (file changes, each saved in the conversion's record before it writes), then the
    // table, the boot code and C:'s boot record.
    ASSERT_NO_FATAL_FAILURE(MakeGptSystemDisk());
    // What a UEFI start reads: the table (the protective MBR's entries and the GPT's sectors at
    // both ends of the disk; the protective MBR's boot code is never run), the system
    // partition's boot sector and the boot manager and store in its file system.
    const std::vector<uint8_t> entries = ReadBytes(446, 66), head = ReadBytes(512, 33 * 512),
                               tail = ReadBytes(64 * kMiB - 33 * 512, 33 * 512), espBoot = ReadBytes(kEspOffset, 512);
    const std::string uefiManager = FatFile(kEspOffset, "/EFI/Boot/bootx64.efi");
    const std::string uefiStore = FatFile(kEspOffset, "/EFI/Microsoft/Boot/BCD");
    ASSERT_EQ(uefiManager, "the UEFI boot manager");
    // After: the MBR's boot program, C:'s boot record, and in C: the boot manager whole beside a
    // store that is a registry hive.
    const std::string biosManager = "content of Windows/Boot/PCAT/bootmgr";
    const std::set<std::string> rootBefore = NtfsNames(kWinOffset, kWinBytes, "/");
    ASSERT_EQ(rootBefore, std::set<std::string>({"Windows"}));
    ExpectEveryKillStartsAsBeforeOrAsAfter(
        "system disk to MBR",
        [&] {
            EXPECT_EQ(ReadBytes(446, 66), entries);
            EXPECT_EQ(ReadBytes(512, 33 * 512), head);
            EXPECT_EQ(ReadBytes(64 * kMiB - 33 * 512, 33 * 512), tail);
            EXPECT_EQ(ReadBytes(kEspOffset, 512), espBoot);
            EXPECT_EQ(FatFile(kEspOffset, "/EFI/Boot/bootx64.efi"), uefiManager);
            EXPECT_EQ(FatFile(kEspOffset, "/EFI/Microsoft/Boot/BCD"), uefiStore);
        },
        [&] {
            const std::vector<uint8_t> mbr = ReadBytes(0, 512), record = ReadBytes(kWinOffset, kNtfsBootRecordBytes);
            EXPECT_EQ(std::vector<uint8_t>(mbr.begin(), mbr.begin() + kMbrBootCodeBytes),
                      std::vector<uint8_t>(kMbrBootProgram, kMbrBootProgram + kMbrBootCodeBytes));
            EXPECT_EQ(std::vector<uint8_t>(record.begin() + 80, record.end()),
                      std::vector<uint8_t>(kNtfsBootRecord + 80, kNtfsBootRecord + kNtfsBootRecordBytes));
            EXPECT_EQ(NtfsFile(kWinOffset, kWinBytes, "/bootmgr"), biosManager);
            EXPECT_EQ(NtfsFile(kWinOffset, kWinBytes, "/Boot/BCD").substr(0, 4), "regf");
        },
        [&] {
            std::string report;
            EXPECT_TRUE(Clean("fat", kEspOffset, kEspBytes, &report)) << report;
            EXPECT_TRUE(Clean("ntfs", kWinOffset, kWinBytes, &report)) << report;
        },
        [&] {
            // Put back, C: holds what it held: no \Boot, no \bootmgr.
            EXPECT_EQ(NtfsNames(kWinOffset, kWinBytes, "/"), rootBefore);
            EXPECT_EQ(NtfsFile(kWinOffset, kWinBytes, "/bootmgr"), "(absent)");
        });
}

void ConvertCrash::MakeSetupSystemDisk(std::string* winre) {
    const uint64_t srOffset = kSrOffset, srBytes = kSrBytes, winOffset = kSetupWinOffset, winBytes = kSetupWinBytes;
    MakeDisk(96 * kMiB);
    ASSERT_TRUE(Run({"sfdisk", "-q", m_image}, nullptr,
                    "label: dos\nlabel-id: 0x12345678\nstart=2048, size=81920, type=7, bootable\n"
                    "start=83968, size=81920, type=7\n"));
    MakeFileSystem("ntfs", srOffset, srBytes);
    MakeFileSystem("ntfs", winOffset, winBytes);
    PutWindowsBootFiles(winOffset, winBytes);
    const std::string tree = m_dir + "/reserved-tree";
    ASSERT_TRUE(Run({"mkdir", "-p", tree + "/Boot", tree + "/Recovery/WindowsRE"}));
    std::ofstream(tree + "/bootmgr") << "the BIOS boot manager";
    ASSERT_TRUE(MakeBiosStore(tree + "/Boot/BCD", 0x12345678, winOffset));
    winre->assign(300 * 1024, '\0');
    for (size_t i = 0; i < winre->size(); ++i) (*winre)[i] = char(i * 7 + i / 4096);
    std::ofstream(tree + "/Recovery/WindowsRE/Winre.wim", std::ios::binary) << *winre;
    std::string why;
    ASSERT_TRUE(dwtest::PushTree(tree, m_image, srOffset, srBytes, &why)) << why;
    WriteSidecar("[Volume@1048576]\nSystem=1\n[Volume@" + std::to_string(winOffset) + "]\nLetter=C\nBoot=1\n");
}

TEST_F(ConvertCrash, ASetupSystemDiskStartsAsBeforeOrAsAfterAtEveryWriteOfItsFormatAndBootFiles) {
    // An MBR system disk as Windows Setup makes it: an active NTFS "System Reserved" partition
    // holding the BIOS boot manager and store and a Recovery folder, then C:. The conversion to
    // GPT formats the partition FAT32 where it lies, copies the Recovery folder back from the NTFS
    // as it was (read through the record) and writes the UEFI boot files (every overwritten byte
    // saved in the record), then the table. Killed at any write, the disk starts as before (the
    // NTFS whole, byte for byte once the start put the record back) or as after.
    for (const char* tool : {"mtype", "fsck.fat", "ntfsfix", "ntfscat", "dd", "blkid"})
        ASSERT_TRUE(HaveTool(tool)) << tool;
    const uint64_t srOffset = kSrOffset, srBytes = kSrBytes, winOffset = kSetupWinOffset, winBytes = kSetupWinBytes;
    std::string winre;
    ASSERT_NO_FATAL_FAILURE(MakeSetupSystemDisk(&winre));
    const std::vector<uint8_t> sector0 = ReadBytes(0, 512), bootSector = ReadBytes(srOffset, 512);
    const std::string biosManager = NtfsFile(srOffset, srBytes, "/bootmgr");
    ASSERT_EQ(biosManager, "the BIOS boot manager");
    const std::string uefiManager = "content of Windows/Boot/EFI/bootmgfw.efi";
    ExpectEveryKillStartsAsBeforeOrAsAfter(
        "Setup's system disk to GPT",
        [&] {
            EXPECT_EQ(ReadBytes(0, 512), sector0);
            EXPECT_EQ(ReadBytes(srOffset, 512), bootSector);
            EXPECT_EQ(NtfsFile(srOffset, srBytes, "/bootmgr"), biosManager);
            EXPECT_TRUE(NtfsFile(srOffset, srBytes, "/Recovery/WindowsRE/Winre.wim") == winre) << "Winre.wim whole";
        },
        [&] {
            EXPECT_EQ(FatFile(srOffset, "/EFI/Boot/bootx64.efi"), uefiManager);
            EXPECT_EQ(FatFile(srOffset, "/EFI/Microsoft/Boot/BCD").substr(0, 4), "regf");
            EXPECT_TRUE(FatFile(srOffset, "/Recovery/WindowsRE/Winre.wim") == winre) << "Winre.wim copied back whole";
        },
        [&] {
            std::string report, kind;
            Run({"blkid", "-p", "-o", "value", "-s", "TYPE", "-O", std::to_string(srOffset), m_image}, &kind);
            EXPECT_TRUE(Clean(kind.rfind("vfat", 0) == 0 ? "fat" : "ntfs", srOffset, srBytes, &report)) << report;
            EXPECT_TRUE(Clean("ntfs", winOffset, winBytes, &report)) << report;
        },
        nullptr, true, [&] { return ReadBytes(srOffset, 512) != bootSector; });
}

TEST_F(ConvertCrash, ASetupSystemDiskWhoseConversionFailsAtAnyWriteSaysWhichStepFailed) {
    // Setup's system disk to GPT with one of its writes failing (EIO), for each write it makes:
    // the record's, the format's, the copy back's, the boot files' and the table's. The run ends
    // in words that name what failed: never a read where a write failed, and never the boot files
    // or the installed Windows' registry where the record, the format or the copy back failed.
    std::string winre;
    ASSERT_NO_FATAL_FAILURE(MakeSetupSystemDisk(&winre));
    m_master = m_dir + "/master.img";
    ASSERT_TRUE(Run({"cp", "--sparse=always", m_image, m_master}));
    ASSERT_TRUE(Run({"cp", m_image + ".ini", m_master + ".ini"}));
    long writes = 0;
    ASSERT_FALSE(RunChild(0, false, &writes));
    ASSERT_EQ(ReadLayout().style, PARTITION_STYLE_GPT) << "the conversion did not run";

    std::map<uint32_t, int> seen;  // result -> runs
    for (long k = 1; k <= writes; ++k) {
        if (!killtest::TakesStop(k)) continue;
        SCOPED_TRACE("write " + std::to_string(k) + " of " + std::to_string(writes) + " failing");
        ASSERT_NO_FATAL_FAILURE(PutMasterBack());
        uint32_t code = 0;
        std::string words;
        RunChildFailing(k, &code, &words);
        ++seen[code];
        PutBackAsTheStartDoes();
        if (code == 0) continue;  // a write the run does without
        SCOPED_TRACE("result 0x" + ToHex(code) + ": " + words);
        EXPECT_NE(code, uint32_t(CONVERT_ERR_BOOT_FILES));
        EXPECT_FALSE(words.empty()) << "the failure names its cause";
        EXPECT_EQ(words.find("cannot read"), std::string::npos);
        if (code == CONVERT_ERR_ESP_FORMAT || code == CONVERT_ERR_ESP_COPY_BACK)
            EXPECT_TRUE(words.find("writ") != std::string::npos || words.find("record") != std::string::npos);
    }
    std::string tally;
    for (const auto& [code, runs] : seen) tally += " 0x" + ToHex(code) + " x" + std::to_string(runs);
    std::printf("Setup's system disk to GPT, one write failing: %ld writes; results%s\n", writes, tally.c_str());
    if (killtest::ThisStopShare().count == 1)
        for (const uint32_t step : {CONVERT_ERR_ESP_FORMAT, CONVERT_ERR_ESP_COPY_BACK})
            EXPECT_GT(seen[step], 0) << "a failing write of the step 0x" << std::hex << step;
}

TEST_F(ConvertCrash, AGptSystemDiskWhoseConversionFailsAtAnyWriteKeepsItsLetterAndWindowsVolume) {
    // The conversion to MBR with one of its writes failing (EIO), for each write it makes. The
    // run ends; once the start has settled any record it left, the disk has its old table and C:
    // holds what it held (no \Boot, no \bootmgr), or the new table; either way C: keeps its
    // letter and its NTFS is sound.
    ASSERT_NO_FATAL_FAILURE(MakeGptSystemDisk());
    m_master = m_dir + "/master.img";
    ASSERT_TRUE(Run({"cp", "--sparse=always", m_image, m_master}));
    ASSERT_TRUE(Run({"cp", m_image + ".ini", m_master + ".ini"}));
    const Layout before = ReadLayout();
    const std::map<uint64_t, char> letters = Letters();
    ASSERT_EQ(letters.at(kWinOffset), 'C');
    const std::set<std::string> rootBefore = NtfsNames(kWinOffset, kWinBytes, "/");
    long writes = 0;
    ASSERT_FALSE(RunChild(0, false, &writes));
    const Layout after = ReadLayout();
    ASSERT_NE(after.style, before.style) << "the conversion did not run";

    int kept = 0, converted = 0;
    for (long k = 1; k <= writes; ++k) {
        if (!killtest::TakesStop(k)) continue;
        SCOPED_TRACE("write " + std::to_string(k) + " of " + std::to_string(writes) + " failing");
        ASSERT_NO_FATAL_FAILURE(PutMasterBack());
        RunChildFailing(k);
        PutBackAsTheStartDoes();
        const Layout left = ReadLayout();
        EXPECT_EQ(Letters(), letters);
        if (left == before) {
            ++kept;
            EXPECT_EQ(NtfsNames(kWinOffset, kWinBytes, "/"), rootBefore);
        } else if (left == after) {
            ++converted;
        } else {
            ADD_FAILURE() << "neither the old table nor the new one";
        }
        std::string report;
        EXPECT_TRUE(Clean("ntfs", kWinOffset, kWinBytes, &report)) << report;
    }
    std::printf("system disk to MBR, one write failing: %ld writes; the old table %d times, the new one %d times\n",
                writes, kept, converted);
    EXPECT_GT(kept, 0);
}

TEST_F(ConvertCrash, AnMbrSystemDiskKilledAndItsDisksFolderCopiedIsPutBackFromTheCopy) {
    // The conversion of a system disk to GPT killed at each of its writes, then the disks folder
    // copied elsewhere (cp -a) and used from there. A table written in part has its record in the
    // copy, which knows its disk by what the disk holds, and putting it back gives the copy the
    // old table and the system partition as it was: no UEFI boot files, no TempBCD.
    for (const char* tool : {"mtype", "fsck.fat"}) ASSERT_TRUE(HaveTool(tool)) << tool;
    const uint64_t espOffset = 2048 * 512, espBytes = 8 * kMiB, winOffset = 18432 * 512, winBytes = 40 * kMiB;
    MakeDisk(64 * kMiB);
    ASSERT_TRUE(Run({"sfdisk", "-q", m_image}, nullptr,
                    "label: dos\nlabel-id: 0x12345678\nstart=2048, size=16384, type=c, bootable\n"
                    "start=18432, size=81920, type=7\n"));
    MakeFileSystem("fat", espOffset, espBytes);
    MakeFileSystem("ntfs", winOffset, winBytes);
    PutWindowsBootFiles(winOffset, winBytes);
    const std::string tree = m_dir + "/system-tree";
    ASSERT_TRUE(Run({"mkdir", "-p", tree + "/Boot"}));
    std::ofstream(tree + "/bootmgr") << "the BIOS boot manager";
    std::ofstream(tree + "/Boot/BCD") << "the BIOS boot store";
    std::string why;
    ASSERT_TRUE(dwtest::PushTree(tree, m_image, espOffset, espBytes, &why)) << why;
    WriteSidecar("[Volume@1048576]\nSystem=1\n[Volume@9437184]\nLetter=C\nBoot=1\n");
    m_master = m_dir + "/master.img";
    ASSERT_TRUE(Run({"cp", "--sparse=always", m_image, m_master}));
    ASSERT_TRUE(Run({"cp", m_image + ".ini", m_master + ".ini"}));
    const Layout before = ReadLayout();
    long writes = 0;
    ASSERT_FALSE(RunChild(0, false, &writes));
    ASSERT_NE(ReadLayout().style, before.style) << "the conversion did not run";

    const std::string original = m_image, copied = m_dir + "/moved";
    int putBack = 0;
    for (long k = 1; k <= writes; ++k) {
        if (!killtest::TakesStop(k)) continue;
        SCOPED_TRACE("write " + std::to_string(k) + " of " + std::to_string(writes));
        m_image = original;
        platform::SetDisksFolder(m_dir + "/disks");
        ASSERT_NO_FATAL_FAILURE(PutMasterBack());
        ASSERT_TRUE(RunChild(k, false));
        ASSERT_TRUE(Run({"rm", "-rf", copied}));
        ASSERT_TRUE(Run({"cp", "-a", m_dir + "/disks", copied}));
        platform::SetDisksFolder(copied);
        m_image = copied + "/disk0.img";
        const std::vector<InterruptedConversion> records = FindInterruptedConversions();
        if (records.empty()) continue;  // nothing written yet, or the run was done with the disk
        ASSERT_EQ(records.size(), 1u);
        ASSERT_TRUE(RestoreInterruptedConversion(records[0]));
        ++putBack;
        EXPECT_TRUE(ReadLayout() == before);
        EXPECT_EQ(FatFile(espOffset, "/EFI/Boot/bootx64.efi"), "(absent)");
        EXPECT_EQ(FatFile(espOffset, "/TempBCD"), "(absent)");
        EXPECT_EQ(FatFile(espOffset, "/bootmgr"), "the BIOS boot manager");
        std::string report;
        EXPECT_TRUE(Clean("fat", espOffset, espBytes, &report)) << report;
        // The file change the kill stopped has nothing left to ask: no write record blocks the disk.
        platform::ReloadDiskTable();
        EXPECT_TRUE(platform::FindInterruptedWrites().empty());
        EXPECT_TRUE(FindInterruptedConversions().empty());
    }
    m_image = original;
    platform::SetDisksFolder(m_dir + "/disks");
    EXPECT_GT(putBack, 0) << "no kill left a record to put back";
}
