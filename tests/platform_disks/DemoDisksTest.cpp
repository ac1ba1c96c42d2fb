// The demo-disk maker: real tables and file systems that the peers recognise, sidecars and
// volume folders the volume calls find.
#include <sys/stat.h>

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

TEST_F(DemoDisks, MakerBuildsDisksThePeersRecognise) {
    const char* dist = std::getenv("DW_DIST");
    ASSERT_NE(dist, nullptr);
    std::string maker = std::string(dist) + "/bin/make-demo-disks";
    if (!HaveTool("mkntfs") || !HaveTool("mkfs.fat") || !HaveTool("mkfs.ext4") || !HaveTool("blkid"))
        DW_MISSING_TOOL() << "file-system tools are missing";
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

    // Volumes: C: holds a Windows folder, the reserved partition is the active system partition.
    VolumeRecord c;
    ASSERT_TRUE(FindVolumeByLetter('C', &c));
    EXPECT_TRUE(c.boot);
    EXPECT_EQ(c.fileSystem, "NTFS");
    EXPECT_EQ(GetFileAttributesA("C:\\Windows\\System32\\ntoskrnl.exe"), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    std::vector<VolumeRecord> volumes = ListVolumes();
    EXPECT_EQ(volumes.size(), 5u);
    EXPECT_TRUE(volumes[0].system);
    // Each volume folder holds its own files only (the reserved partition and the ESP share an offset).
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

}  // namespace
