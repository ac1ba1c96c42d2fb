// Links planted where the sidecar save and the hive commit put their files: root never writes
// through them, a sidecar that is a link is refused, and temporaries of a crashed save go when
// the file is next written.
#include <sys/stat.h>
#include <unistd.h>

#include "DiskFixture.h"
#include "platform/WinRegistry.h"

using namespace platform;

namespace {

class PlantedLinks : public DiskFixture {
protected:
    void SetUp() override {
        DiskFixture::SetUp();
        victim = m_dir + "/victim";
        WriteText(victim, "precious\n");
    }
    bool Exists(const std::string& path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0;
    }
    std::string victim;
};

TEST_F(PlantedLinks, SidecarSavesNeverWriteThroughALink) {
    const std::string image = MakeImage("disk.img", 1 << 20);
    WriteTable({{0, "disk.img"}});
    DiskRecord disk;
    ASSERT_TRUE(FindDisk(0, &disk));
    const std::string sidecar = disk.sidecarPath;

    // Names a save in progress used or uses: the older "<sidecar>.tmp<pid>" and mkstemp's form,
    // planted as links and as a leftover file.
    const std::vector<std::string> planted = {sidecar + ".tmp" + std::to_string(getpid()), sidecar + ".tmp12345",
                                              sidecar + ".tmp-AbC123"};
    for (const std::string& name : planted) ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0) << name;
    WriteText(sidecar + ".tmp-zz9Z00", "left by a crash\n");
    ASSERT_TRUE(SetDiskValue(disk, "Model", "Planted"));
    EXPECT_EQ(ReadText(victim), "precious\n");
    EXPECT_NE(ReadText(sidecar).find("Model=Planted"), std::string::npos);
    for (const std::string& name : planted) EXPECT_FALSE(Exists(name)) << name << " was not cleared";
    EXPECT_FALSE(Exists(sidecar + ".tmp-zz9Z00"));
    EXPECT_TRUE(Exists(m_dir + "/disks.ini")) << "only the sidecar's temporaries go";

    // The sidecar itself a link: refused, the target untouched.
    ASSERT_EQ(unlink(sidecar.c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), sidecar.c_str()), 0);
    EXPECT_FALSE(SetDiskValue(disk, "Model", "Through"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ReadText(victim), "precious\n");
    EXPECT_TRUE(Logged("is a link"));
}

TEST_F(PlantedLinks, AHiveCommitClearsTheTemporariesOfACrashedOne) {
    const std::string registry = m_dir + "/registry";
    SetRegistryFolder(registry);
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Planted", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    const std::string stale = registry + "/SOFTWARE.tmp-Qw3rty", link = registry + "/SOFTWARE.tmp-L1nk00";
    WriteText(stale, "half a hive");
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    const DWORD one = 1;
    EXPECT_EQ(RegSetValueExA(key, "Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_FALSE(Exists(stale));
    EXPECT_FALSE(Exists(link));
    EXPECT_EQ(ReadText(victim), "precious\n");
    SetRegistryFolder({});
}

}  // namespace
