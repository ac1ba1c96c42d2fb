// The BCD boot-menu queries over a BCD store hive made for the test, a store that is
// missing or corrupt, and the registry access mask by Windows version.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <QTemporaryDir>
#include <platform/HiveFile.h>
#include <platform/WinHost.h>
#include <platform/WinRegistry.h>

#include "CUIPublic.h"
#include "FakeModel.h"

namespace {

// Builds a small boot store hive in a temporary folder, points the registry layer at that folder
// and asks the hub which disks and partitions the boot menu names. The display order value lists
// the entry ids, and each id leads to a device element that holds a disk signature and a partition
// offset. A fake disk model supplies the other side of the comparison. The hub must be registered
// as the current instance before a query, and is unregistered before it is destroyed. The last
// test checks the registry access mask separately, with a new hub for each version.
const char kOrder[] = "Objects\\{9dea862c-5cdd-4e70-acc1-f32b344d4795}\\Elements\\24000001";

// Each character becomes two bytes, low byte first, which works for plain ASCII text. Every string
// ends with a zero pair and the list with one more: "ab" gives 61 00 62 00, 00 00, 00 00.
std::vector<uint8_t> MultiString(const std::vector<std::string>& items) {
    std::vector<uint8_t> data;
    for (const std::string& s : items) {
        for (char c : s) {
            data.push_back(static_cast<uint8_t>(c));
            data.push_back(0);
        }
        data.push_back(0);
        data.push_back(0);
    }
    data.push_back(0);
    data.push_back(0);
    return data;
}

// The signature takes bytes 144 to 147 and the offset bytes 120 to 127, so 148 is the smallest
// size that holds both. A shorter element stays all zeros.
std::vector<uint8_t> Device(size_t size, uint32_t signature, uint64_t offset) {
    std::vector<uint8_t> data(size, 0);
    if (size >= 148) {
        std::memcpy(&data[144], &signature, 4);
        std::memcpy(&data[120], &offset, 8);
    }
    return data;
}

class Bcd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        platform::SetRegistryFolder(dir.path().toStdString());
        CUIPublic::SetInstanceForTests(&hub);
    }
    // The registry folder is a process-wide setting, so it is cleared before the temporary folder
    // disappears.
    void TearDown() override {
        CUIPublic::SetInstanceForTests(nullptr);
        platform::SetRegistryFolder(std::string());
    }
    // A store whose display order names the entries; each entry's device element as given
    // (an empty element: the entry has no device key).
    void MakeStore(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries) {
        const std::string path = dir.path().toStdString() + "/BCD";
        ASSERT_EQ(platform::HiveFile::CreateEmpty(path, "NewStoreRoot", true), ERROR_SUCCESS);
        DWORD error = 0;
        auto hive = platform::HiveFile::Open(path, true, &error);
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(hive);
        std::vector<std::string> ids;
        for (const auto& e : entries) {
            // The id is recorded before the check, so an entry without a device key still appears
            // in the display order.
            ids.push_back(e.first);
            if (e.second.empty()) continue;
            const std::string key = "Objects\\" + e.first + "\\Elements\\11000001";
            ASSERT_EQ(hive->CreateKey(key), ERROR_SUCCESS);
            ASSERT_EQ(hive->SetValue(key, "Element", REG_BINARY, e.second.data(), e.second.size()), ERROR_SUCCESS);
        }
        std::vector<uint8_t> order = MultiString(ids);
        ASSERT_EQ(hive->CreateKey(kOrder), ERROR_SUCCESS);
        ASSERT_EQ(hive->SetValue(kOrder, "Element", REG_MULTI_SZ, order.data(), order.size()), ERROR_SUCCESS);
        // The queries go through the registry layer and not through this hive object, so the
        // content must be committed to the file first.
        ASSERT_EQ(hive->Commit(), ERROR_SUCCESS);
    }
    // The number becomes the first eight hex digits: Id(29) starts with {0000001d.
    static std::string Id(int n) {
        char text[64];
        std::snprintf(text, sizeof(text), "{%08x-0000-0000-0000-000000000000}", n);
        return text;
    }

    CUIPublic hub;
    QTemporaryDir dir;
};

TEST_F(Bcd, EntriesMatchBySignatureAndOffset) {
    MakeStore({{Id(1), Device(100, 0x11112222, 1048576)},  // too short: never matches
               {Id(2), {}},                                // no device key: passed over
               {Id(3), Device(200, 0x11112222, 1048576)}});
    fake::Model model;
    fake::Disk* disk = model.AddDisk(0, 4, 1 << 22);
    disk->signature = 0x11112222;
    // The partition starts at sector 2048, and 2048 x 512 = 1048576 is the offset stored in the
    // third entry.
    fake::Partition* windows = disk->Add(2048, 4096);
    fake::Partition* data = disk->Add(8192, 4096);
    EXPECT_TRUE(CUIPublic::IsDiskInBootMenu(disk));
    EXPECT_TRUE(CUIPublic::IsPartitionInBootMenu(windows));
    EXPECT_FALSE(CUIPublic::IsPartitionInBootMenu(data));  // signature matches, offset does not
    disk->signature = 0x33334444;
    EXPECT_FALSE(CUIPublic::IsDiskInBootMenu(disk));
    // A disk without a signature matches nothing, and neither does a null disk.
    disk->signature = 0;
    EXPECT_FALSE(CUIPublic::IsDiskInBootMenu(disk));
    EXPECT_FALSE(CUIPublic::IsDiskInBootMenu(nullptr));
}

TEST_F(Bcd, ShortDevicesNeverMatchAndALongOrderIsReadWhole) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> entries;
    // 147 bytes is one short of holding the whole signature.
    for (int i = 0; i < 5; ++i) entries.push_back({Id(i), Device(147, 0x5555, 0)});
    MakeStore(entries);
    EXPECT_FALSE(CUIPublic::FindBootMenuEntryOnDisk(0x5555, false, 0));

    // More entries than a 512-byte read would hold; the match is the last one.
    entries.clear();
    // Each id takes 39 two-byte units with its terminator, so 30 of them need 2340 bytes plus the
    // final pair. A 512-byte read would stop within the seventh. The sizes are 148, the smallest
    // that can match.
    for (int i = 0; i < 30; ++i) entries.push_back({Id(i), Device(148, 0x1000 + i, 0)});
    MakeStore(entries);
    EXPECT_TRUE(CUIPublic::FindBootMenuEntryOnDisk(0x1000 + 29, false, 0));
}

TEST_F(Bcd, MissingOrCorruptStoreIsNoMatch) {
    // The temporary folder is still empty, so there is no store to open at all.
    EXPECT_FALSE(CUIPublic::FindBootMenuEntryOnDisk(0x11112222, false, 0));
    std::ofstream(dir.path().toStdString() + "/BCD", std::ios::binary) << std::string(8192, '\x5a');
    EXPECT_FALSE(CUIPublic::FindBootMenuEntryOnDisk(0x11112222, false, 0));
    // The right opening mark of a hive file with nothing behind it: a check of those four bytes
    // alone would let it through.
    std::ofstream(dir.path().toStdString() + "/BCD", std::ios::binary) << "regf";
    EXPECT_FALSE(CUIPublic::FindBootMenuEntryOnDisk(0x11112222, false, 0));
}

TEST(BcdAccess, RegistryAccessMaskByVersion) {
    struct Case {
        DWORD major, minor;
        REGSAM mask;
    } cases[] = {{5, 1, 0}, {6, 0, 0x101}, {6, 1, 0x1}, {10, 0, 0x101}};
    // 0x101 is the 0x1 right with bit 0x100 added. Version 6.1 sits between two versions that get
    // that bit and does not get it itself, so the mask cannot come from a simple "6.0 or later"
    // test.
    for (const Case& c : cases) {
        platform::HostProfile profile;
        profile.majorVersion = c.major;
        profile.minorVersion = c.minor;
        platform::SetHostProfile(profile);
        CUIPublic hub;  // the version is read once per hub
        CUIPublic::SetInstanceForTests(&hub);
        EXPECT_EQ(CUIPublic::GetRegistryAccessMask(), c.mask) << c.major << "." << c.minor;
        // The hub goes out of scope at the end of each round, so it is unregistered first.
        CUIPublic::SetInstanceForTests(nullptr);
    }
    // The profile outlives this test, so it is put back for those that follow.
    platform::ResetHostProfile();
}

}  // namespace
