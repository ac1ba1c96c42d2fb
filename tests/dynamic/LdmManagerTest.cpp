// The dynamic-disk manager over a disk table of the Windows-made disks: each volume of the
// group is found at every member's place on its disk, and its record carries what the
// database says (identifier, type, flags, letter, size, number, one extent per member
// present); another disk table is read again.
#include <gtest/gtest.h>

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>

#include "LdmModel.h"
#include "MissingTool.h"
#include "Module.h"
#include "dynamic/LdmFixtures.h"
#include "platform/DiskTable.h"

namespace {

ILdmManagerModule* LdmModule() {
    if (const char* dist = std::getenv("DW_DIST")) MomSetModuleFolder(std::string(dist) + "/bin");
    IObject* module = GetModuleInterface("LdmManager");
    return module ? InterfaceCast<ILdmManagerModule>(module) : nullptr;
}

struct Record {
    uint8_t bytes[ldm::kRecordSize] = {};
    uint32_t U32(unsigned at) const {
        uint32_t v;
        std::memcpy(&v, bytes + at, 4);
        return v;
    }
    int64_t I64(unsigned at) const {
        int64_t v;
        std::memcpy(&v, bytes + at, 8);
        return v;
    }
    const uint8_t* Extent(unsigned i) const {
        uint64_t address;
        std::memcpy(&address, bytes + ldm::kRecExtents, 8);
        return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address)) + i * ldm::kExtentSize;
    }
};

class LdmManagerRead : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("tar")).isEmpty()) DW_MISSING_TOOL() << "tar is missing";
        ASSERT_TRUE(m_dir.isValid());
        const QString failure = ldmfixtures::Extract(m_dir.path());
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        ASSERT_NE(LdmModule(), nullptr);
    }
    void UseTable(const QStringList& images) {
        ASSERT_TRUE(ldmfixtures::WriteDiskTable(m_dir.path(), images));
        platform::SetDisksFolder(m_dir.path().toStdString());
        platform::ReloadDiskTable();
        // The manager reads the disks again when the table changed.
        ASSERT_NE(LdmModule()->GetLdmManager(m_manager), nullptr);
    }
    // The record of the volume with a member at `offset` of disk `number`; false when none.
    bool RecordAt(int number, int64_t offset, Record* record) {
        ILdmVolume* volume = nullptr;
        if (m_manager->FindVolumeByPosition(number, offset, &volume) != 0 || !volume) return false;
        const bool filled = volume->GetRecord(record->bytes) == 0;
        volume->Release();
        return filled;
    }

    QTemporaryDir m_dir;
    CMomPtr<ILdmManager> m_manager;
};

constexpr int64_t kMbrFirst = (63 + 65) * 512ll;      // first member on an MBR disk of the group
constexpr int64_t kGptFirst = (65570 + 94) * 512ll;   // on a GPT disk
constexpr int64_t kMbrSecond = (63 + 32833) * 512ll;  // the member of the spanned volume over three disks

TEST_F(LdmManagerRead, EveryVolumeAtEachMembersPlaceWithItsRecord) {
    UseTable(ldmfixtures::Images());
    // Disk numbers follow ldmfixtures::Images(): 0-3 the MBR disks, 4-8 the GPT disks.
    struct Case {
        const char* volume;
        const char* guid;
        uint32_t type, number;
        char letter;
        int64_t bytes;
        std::vector<std::pair<int, int64_t>> members;  // disk number, byte offset
    };
    const std::vector<Case> cases = {
        {"spanned",
         "06495a8d-fbfd-11e1-8cf9-52540061f5db",
         3,
         1,
         'E',
         129024 * 512ll,
         {{2, kMbrFirst}, {7, kGptFirst}}},
        {"striped", "06495a9c-fbfd-11e1-8cf9-52540061f5db", 4, 2, 'F', 65536 * 512ll, {{3, kMbrFirst}, {8, kGptFirst}}},
        {"mirror", "06495aab-fbfd-11e1-8cf9-52540061f5db", 5, 3, 'G', 32768 * 512ll, {{0, kMbrFirst}, {4, kGptFirst}}},
        {"RAID-5",
         "06495ac0-fbfd-11e1-8cf9-52540061f5db",
         6,
         4,
         'H',
         65536 * 512ll,
         {{1, kMbrFirst}, {5, kGptFirst}, {6, kGptFirst}}},
        {"spanned over three",
         "06495ac6-fbfd-11e1-8cf9-52540061f5db",
         3,
         5,
         'I',
         190464 * 512ll,
         {{1, kMbrSecond}, {3, kMbrSecond}, {0, kMbrSecond}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        for (const auto& [disk, offset] : c.members) {
            Record r;
            ASSERT_TRUE(RecordAt(disk, offset, &r)) << "disk " << disk;
            GUID id{};
            std::memcpy(&id, r.bytes + ldm::kRecVolumeId, 16);
            EXPECT_EQ(platform::GuidToString(id), std::string("{") + c.guid + "}");
            EXPECT_EQ(r.U32(ldm::kRecVolumeType), c.type);
            EXPECT_EQ(r.bytes[ldm::kRecDriveLetter], uint8_t(c.letter));
            EXPECT_EQ(r.I64(ldm::kRecValue), c.bytes);
            const uint32_t flags = r.U32(ldm::kRecFlags);
            EXPECT_TRUE(flags & ldm::kFlagLdm2);
            EXPECT_EQ((flags & ldm::kFlagLdm) != 0, c.type == 6);
            ASSERT_TRUE(flags & ldm::kFlagNumber);
            EXPECT_EQ(r.U32(ldm::kRecNumber), c.number);
            ASSERT_EQ(r.U32(ldm::kRecExtentCount), c.members.size());
            for (unsigned i = 0; i < c.members.size(); ++i) {
                int64_t at;
                std::memcpy(&at, r.Extent(i) + ldm::kExtOffset, 8);
                EXPECT_EQ(r.Extent(i)[ldm::kExtDiskNumber], c.members[i].first);
                EXPECT_EQ(at, c.members[i].second);
            }
        }
    }
    Record none;
    EXPECT_FALSE(RecordAt(2, 63 * 512ll, &none)) << "the data area's start holds no member";
}

TEST_F(LdmManagerRead, MembersAbsentAndAnotherTableReadAgain) {
    // The mirror's MBR side alone: only the members present are extents.
    UseTable({QStringLiteral("ldm-2008r2-mirrored-1.img")});
    Record mirror;
    ASSERT_TRUE(RecordAt(0, kMbrFirst, &mirror));
    EXPECT_EQ(mirror.U32(ldm::kRecVolumeType), 5u);
    EXPECT_EQ(mirror.U32(ldm::kRecExtentCount), 1u) << "only the member present";
    Record spanned;
    ASSERT_TRUE(RecordAt(0, kMbrSecond, &spanned));
    EXPECT_EQ(spanned.U32(ldm::kRecExtentCount), 1u);
    // Disk 0 is now another image: its volumes are read from it.
    UseTable({QStringLiteral("ldm-2008r2-spanned-1.img")});
    Record now;
    ASSERT_TRUE(RecordAt(0, kMbrFirst, &now));
    EXPECT_EQ(now.U32(ldm::kRecVolumeType), 3u);
    Record none;
    EXPECT_FALSE(RecordAt(0, kMbrSecond, &none));
}

}  // namespace
