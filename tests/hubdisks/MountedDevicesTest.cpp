// MountedDevices values of a SYSTEM hive made for the test: reading a letter's position,
// repointing it, removing stale entries, and leaving values of other forms alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <QTemporaryDir>
#include <platform/HiveFile.h>
#include <platform/WinRegistry.h>

#include "DiskGeometry.h"

namespace {

std::vector<uint8_t> Basic(uint32_t signature, int64_t offset) {
    std::vector<uint8_t> data(12);
    std::memcpy(data.data(), &signature, 4);
    std::memcpy(data.data() + 4, &offset, 8);
    return data;
}

class MountedDevices : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.path().toStdString() + "/SYSTEM";
        ASSERT_EQ(platform::HiveFile::CreateEmpty(path, "SYSTEM", true), ERROR_SUCCESS);
        DWORD error = 0;
        auto hive = platform::HiveFile::Open(path, true, &error);
        ASSERT_TRUE(hive);
        ASSERT_EQ(hive->CreateKey("MountedDevices"), ERROR_SUCCESS);
        auto set = [&](const char* name, DWORD type, const std::vector<uint8_t>& data) {
            ASSERT_EQ(hive->SetValue("MountedDevices", name, type, data.data(), data.size()), ERROR_SUCCESS);
        };
        set("\\DosDevices\\C:", REG_BINARY, Basic(0xAABBCCDD, 1048576));          // sector 2048
        set("\\DosDevices\\D:", REG_BINARY, Basic(0xAABBCCDD, 1048576 * 100));    // sector 204800
        set("\\??\\Volume{stale}", REG_BINARY, Basic(0xAABBCCDD, 1048576 * 50));  // sector 102400
        std::vector<uint8_t> dmio(24, 0x44);                                      // another form
        std::memcpy(dmio.data(), "DMIO:ID:", 8);
        set("\\DosDevices\\E:", REG_BINARY, dmio);
        set("\\DosDevices\\F:", REG_SZ, Basic(0xAABBCCDD, 1048576));  // wrong type
        ASSERT_EQ(hive->Commit(), ERROR_SUCCESS);
        platform::SetRegistryFolder(dir.path().toStdString());
    }
    void TearDown() override { platform::SetRegistryFolder(std::string()); }

    std::vector<std::string> Names() {
        DWORD error = 0;
        auto hive = platform::HiveFile::Open(path, false, &error);
        std::vector<platform::HiveValue> values;
        if (hive) hive->ListValues("MountedDevices", &values);
        std::vector<std::string> names;
        for (const auto& v : values) names.push_back(v.name);
        return names;
    }

    QTemporaryDir dir;
    std::string path;
};

TEST_F(MountedDevices, LettersAreReadOnlyFromBasicDiskValues) {
    EXPECT_EQ(GetMountedDeviceSignature("System\\MountedDevices", 'C'), 0xAABBCCDDu);
    EXPECT_EQ(GetMountedDeviceSector("System\\MountedDevices", 'C', 512), 2048);
    EXPECT_EQ(GetMountedDeviceSector("System\\MountedDevices", 'C', 0), 2048);  // 0 reads as 512
    EXPECT_EQ(GetMountedDeviceSector("System\\MountedDevices", 'C', 4096), 256);
    EXPECT_EQ(GetMountedDeviceSignature("System\\MountedDevices", 'E'), 0u);    // not the basic form
    EXPECT_EQ(GetMountedDeviceSector("System\\MountedDevices", 'F', 512), -1);  // wrong type
    EXPECT_EQ(GetMountedDeviceSector("System\\MountedDevices", 'Z', 512), -1);
    EXPECT_EQ(GetMountedDeviceSector("System\\NoSuchKey", 'C', 512), 0);
}

TEST_F(MountedDevices, RepointRewritesTheEntryAndDropsTheStaleOne) {
    ASSERT_TRUE(RepointMountedDevice("System\\MountedDevices", 0xAABBCCDD, 2048, 102400, 512));
    EXPECT_EQ(GetMountedDeviceSector("System\\MountedDevices", 'C', 512), 102400);
    std::vector<std::string> names = Names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "\\??\\Volume{stale}"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "\\DosDevices\\E:"), 1);
    EXPECT_EQ(GetMountedDeviceSector("System\\MountedDevices", 'D', 512), 204800);
}

TEST_F(MountedDevices, NothingToRepointChangesNothing) {
    const std::vector<std::string> before = Names();
    EXPECT_FALSE(RepointMountedDevice("System\\MountedDevices", 0xAABBCCDD, 999, 102400, 512));
    EXPECT_EQ(Names(), before);  // no stale entry removed either
    // Equal positions would rewrite the entry and then remove it as stale.
    EXPECT_FALSE(RepointMountedDevice("System\\MountedDevices", 0xAABBCCDD, 2048, 2048, 512));
    EXPECT_EQ(GetMountedDeviceSector("System\\MountedDevices", 'C', 512), 2048);
}

TEST_F(MountedDevices, MovingToAnotherDiskNeverDropsWhatItWrote) {
    // Source and target are the same disk and the lists overlap: C moves to D's old place
    // while D moves on; neither rewritten value may be removed as stale.
    ASSERT_TRUE(
        MoveMountedDevices("System\\MountedDevices", 0xAABBCCDD, 0xAABBCCDD, {2048, 204800}, {204800, 409600}, 512));
    EXPECT_EQ(GetMountedDeviceSector("System\\MountedDevices", 'C', 512), 204800);
    EXPECT_EQ(GetMountedDeviceSector("System\\MountedDevices", 'D', 512), 409600);
}

}  // namespace

namespace {

TEST(FileProbe, ExistingMissingAndWindowsFolders) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    EXPECT_FALSE(FileExists((root + "/missing").c_str()));
    EXPECT_FALSE(FileExists((root + "/missing/deeper").c_str()));
    EXPECT_FALSE(FileExists("Q:\\no\\such\\volume"));
    EXPECT_FALSE(FileExists(nullptr));
    std::ofstream(root + "/present") << "x";
    EXPECT_TRUE(FileExists((root + "/present").c_str()));

    EXPECT_FALSE(IsWindowsFolder(root.c_str()));
    EXPECT_FALSE(IsWindowsFolder(std::string(200, 'a').c_str()));  // too long for the path: not a Windows folder
}

}  // namespace
