// The demo-disk maker: real tables and file systems that the peers recognise, holding the
// Windows tree, its hives and the boot files inside them, and the volume table reading its
// letters from them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "LayoutHelpers.h"
#include "platform/WinFile.h"
#include "platform/WinVolume.h"
#include "../support/MissingTool.h"

using namespace platform;

namespace {

class DemoDisks : public DiskFixture {};

std::string Probe(const std::string& image, uint64_t offset, uint64_t size) {
    ToolResult r =
        RunTool({"blkid", "-p", "-o", "export", "-O", std::to_string(offset), "-S", std::to_string(size), image});
    return r.output;
}

// A sparse copy of a partition's range for ntfs-3g's tools, which take no offset: only the data
// extents are copied (dd would read all 40 GiB of the Windows volume's holes).
bool CopyRange(const std::string& image, uint64_t offset, uint64_t length, const std::string& copy) {
    int in = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = in >= 0 && out >= 0 && ftruncate(out, off_t(length)) == 0;
    std::vector<char> buffer(1 << 20);
    off_t at = off_t(offset);
    const off_t end = off_t(offset + length);
    while (ok && at < end) {
        off_t data = lseek(in, at, SEEK_DATA);
        if (data < 0 || data >= end) break;
        off_t hole = std::min(lseek(in, data, SEEK_HOLE), end);
        for (off_t pos = data; ok && pos < hole;) {
            const size_t want = size_t(std::min<off_t>(hole - pos, off_t(buffer.size())));
            ok = pread(in, buffer.data(), want, pos) == ssize_t(want) &&
                 pwrite(out, buffer.data(), want, pos - off_t(offset)) == ssize_t(want);
            pos += off_t(want);
        }
        at = hole;
    }
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    return ok;
}

TEST_F(DemoDisks, MakerBuildsDisksThePeersRecognise) {
    const char* dist = std::getenv("DW_DIST");
    ASSERT_NE(dist, nullptr);
    std::string maker = std::string(dist) + "/bin/make-demo-disks";
    for (const char* tool :
         {"mkntfs", "mkfs.fat", "mkfs.ext4", "blkid", "sfdisk", "sgdisk", "ntfsls", "ntfscat", "mdir", "hivexget"})
        if (!HaveTool(tool)) DW_MISSING_TOOL() << tool << " is missing";
    std::string folder = m_dir + "/disks";
    ToolResult made = RunTool({maker, folder});
    ASSERT_EQ(made.status, 0) << made.output << made.errors;
    SetDisksFolder(folder);

    // Sparse: the three images together take far less than their sizes.
    uint64_t allocated = 0, apparent = 0;
    for (const char* image : {"system.img", "data.img", "empty.img"}) {
        struct stat st {};
        ASSERT_EQ(stat((folder + "/" + image).c_str(), &st), 0) << image;
        allocated += static_cast<uint64_t>(st.st_blocks) * 512;
        apparent += static_cast<uint64_t>(st.st_size);
    }
    EXPECT_LT(allocated, apparent / 100);

    // Tables: sfdisk reads them; the empty disk has none.
    QJsonObject system = SfdiskJson(folder + "/system.img");
    EXPECT_EQ(system.value("label").toString(), "dos");
    QJsonObject data = SfdiskJson(folder + "/data.img");
    EXPECT_EQ(data.value("label").toString(), "gpt");
    ToolResult verify = RunTool({"sgdisk", "-v", folder + "/data.img"});
    EXPECT_NE(verify.output.find("No problems found"), std::string::npos) << verify.output;
    EXPECT_TRUE(SfdiskJson(folder + "/empty.img").isEmpty());

    // File systems where the maker put them.
    struct Expect {
        const char* image;
        int partition;
        const char* type;
        const char* label;
    };
    const Expect expected[] = {{"system.img", 0, "vfat", "BOOT"},
                               {"system.img", 1, "ntfs", "Windows"},
                               {"data.img", 0, "vfat", "SYSTEM"},
                               {"data.img", 2, "ntfs", "Data"},
                               {"data.img", 3, "ext4", "Linux"}};
    for (const auto& e : expected) {
        SCOPED_TRACE(std::string(e.image) + " " + e.type);
        QJsonObject table = std::string(e.image) == "system.img" ? system : data;
        QJsonObject p = table.value("partitions").toArray()[e.partition].toObject();
        uint64_t start = static_cast<uint64_t>(p.value("start").toDouble()) * 512;
        uint64_t size = static_cast<uint64_t>(p.value("size").toDouble()) * 512;
        std::string probe = Probe(folder + "/" + e.image, start, size);
        EXPECT_NE(probe.find(std::string("TYPE=") + e.type), std::string::npos) << probe;
        EXPECT_NE(probe.find(std::string("LABEL=") + e.label), std::string::npos) << probe;
    }

    // The Windows volume's NTFS holds the Windows tree, its boot files and its hives; the hive
    // gives C: to that volume (the disk's signature and the partition's offset).
    const uint64_t windowsStart = 101 * 1024 * 1024;
    QJsonObject windows = system.value("partitions").toArray()[1].toObject();
    ASSERT_EQ(static_cast<uint64_t>(windows.value("start").toDouble()) * 512, windowsStart);
    const std::string part = m_dir + "/windows.part";
    ASSERT_TRUE(CopyRange(folder + "/system.img", windowsStart,
                          static_cast<uint64_t>(windows.value("size").toDouble()) * 512, part));
    ToolResult efi = RunTool({"ntfsls", "-f", "-p", "/Windows/Boot/EFI", part});
    EXPECT_NE(efi.output.find("bootmgfw.efi\n"), std::string::npos) << efi.output << efi.errors;
    ToolResult config = RunTool({"ntfsls", "-f", "-p", "/Windows/System32/config", part});
    EXPECT_NE(config.output.find("SYSTEM\n"), std::string::npos) << config.output << config.errors;
    ToolResult hive = RunTool({"ntfscat", "-f", part, "/Windows/System32/config/SYSTEM"});
    ASSERT_EQ(hive.status, 0) << hive.errors;
    WriteText(m_dir + "/SYSTEM", hive.output);
    ToolResult mounted = RunTool({"hivexget", m_dir + "/SYSTEM", "MountedDevices"});
    const std::string id = system.value("id").toString().toStdString();  // "0x5eed0001"
    ASSERT_EQ(id.size(), 10u);
    const std::string entry = "\"\\\\DosDevices\\\\C:\"=hex(3):" + id.substr(8, 2) + "," + id.substr(6, 2) + "," +
                              id.substr(4, 2) + "," + id.substr(2, 2) + ",00,00,50,06,00,00,00,00";
    EXPECT_NE(mounted.output.find(entry), std::string::npos) << entry << "\n" << mounted.output << mounted.errors;
    // The FAT32 system partition holds the boot manager and its store.
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    ToolResult boot = RunTool({"mdir", "-b", "-i", folder + "/system.img@@1048576", "::/Boot"});
    EXPECT_NE(boot.output.find("::/Boot/BCD\n"), std::string::npos) << boot.output << boot.errors;

    // Volumes: C: is the Windows volume by what its hive says, without the sidecar's letter.
    VolumeRecord c;
    ASSERT_TRUE(FindVolumeByLetter('C', &c));
    ASSERT_TRUE(SetVolumeValue(c, "Letter", ""));
    ReloadDiskTable();
    ASSERT_TRUE(FindVolumeByLetter('C', &c));
    EXPECT_FALSE(c.letterSet);
    EXPECT_EQ(c.diskNumber, 0);
    EXPECT_EQ(c.offset, windowsStart);
    EXPECT_TRUE(c.boot);
    EXPECT_EQ(c.fileSystem, "NTFS");
    EXPECT_EQ(c.label, "Windows");
    EXPECT_EQ(GetFileAttributesA("C:\\Windows\\System32\\ntoskrnl.exe"), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    std::vector<VolumeRecord> volumes = ListVolumes();
    EXPECT_EQ(volumes.size(), 5u);
    EXPECT_TRUE(volumes[0].system);
    // Each volume holds its own files only (the reserved partition and the ESP share an offset).
    std::string reserved = volumes[0].name;
    EXPECT_NE(GetFileAttributesA((reserved + "bootmgr").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA((reserved + "EFI").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA((volumes[2].name + "efi\\boot").c_str()),
              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 3));
    std::vector<uint8_t> layout;
    HANDLE drive = OpenDrive(0, false);
    layout = GetLayoutEx(drive);
    CloseHandle(drive);
    ASSERT_FALSE(layout.empty());
    EXPECT_TRUE(AsLayout(layout)->PartitionEntry[0].Mbr.BootIndicator);

    // A second run leaves the folder alone.
    ToolResult again = RunTool({maker, folder});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.output.find("nothing made"), std::string::npos);
}

// An option is never taken for the folder: --help prints the usage, anything else unknown is
// refused with it, and neither makes a file (a folder called "--help" would hold 90 GB of images).
TEST_F(DemoDisks, MakerTakesNoOptionForItsFolder) {
    const char* dist = std::getenv("DW_DIST");
    ASSERT_NE(dist, nullptr);
    std::string maker = std::string(dist) + "/bin/make-demo-disks";
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {{{"--help"}, 0}, {{"-h"}, 0}, {{"--size=1"}, 2}, {{"-x", "disks"}, 2}, {{}, 2}, {{"a", "b"}, 2}};
    for (const auto& c : cases) {
        std::vector<std::string> argv = {"env", "-C", m_dir, maker};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ToolResult r = RunTool(argv);
        std::string said = r.output + r.errors;
        EXPECT_EQ(r.status, c.status) << said;
        EXPECT_NE(said.find("usage: make-demo-disks"), std::string::npos) << said;
        struct stat st {};
        for (const char* made : {"--help", "-h", "--size=1", "disks", "a", "b"})
            EXPECT_NE(stat((m_dir + "/" + made).c_str(), &st), 0) << made << " was made";
    }
    // "--" ends the options: a folder may be named like one (this one already holds a table).
    ASSERT_EQ(mkdir((m_dir + "/--odd").c_str(), 0700), 0);
    std::FILE* table = std::fopen((m_dir + "/--odd/disks.ini").c_str(), "w");
    ASSERT_NE(table, nullptr);
    std::fclose(table);
    ToolResult named = RunTool({"env", "-C", m_dir, maker, "--", "--odd"});
    EXPECT_EQ(named.status, 0) << named.errors;
    EXPECT_NE(named.output.find("--odd already holds a disk table"), std::string::npos) << named.output;
}

}  // namespace
