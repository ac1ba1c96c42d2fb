// The device model over the nine Windows-made disks: each is a dynamic disk (type 5 on MBR, 3 on
// GPT) whose entries are the members of its group's volumes at their places, with each volume's
// kind from its database (the size of a member is that of its place on the disk), and the LDM
// metadata (GPT's partition, MBR's area at the disk's end) and GPT's reserved partition as themselves.
#include <gtest/gtest.h>

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVector>

#include <cstdlib>

#include "CDiskPartInfo.h"
#include "DeviceItems.h"
#include "DeviceModel.h"
#include "MissingTool.h"
#include "Module.h"
#include "PartitionSnapshot.h"
#include "dynamic/LdmFixtures.h"
#include "platform/DiskTable.h"

namespace {

IDeviceManagerModule* DeviceModule() {
    if (const char* dist = std::getenv("DW_DIST")) MomSetModuleFolder(std::string(dist) + "/bin");
    IObject* module = GetModuleInterface("DeviceManager");
    return module ? InterfaceCast<IDeviceManagerModule>(module) : nullptr;
}

TEST(LdmModel, DynamicDisksListTheirVolumesMembersWithTheirKinds) {
    if (QStandardPaths::findExecutable(QStringLiteral("tar")).isEmpty()) DW_MISSING_TOOL() << "tar is missing";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString failure = ldmfixtures::Extract(dir.path());
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    ASSERT_TRUE(ldmfixtures::WriteDiskTable(dir.path(), ldmfixtures::Images()));
    platform::SetDisksFolder(dir.path().toStdString());
    platform::ReloadDiskTable();
    IDeviceManagerModule* module = DeviceModule();
    ASSERT_NE(module, nullptr);
    IManager* model = module->OnlyCreateDeviceManager(0);
    ASSERT_NE(model, nullptr);

    struct Member {
        int64_t start, sectors;
        uint16_t kind;    // 3 spanned, 4 striped, 5 mirror, 6 RAID-5; 0 the disk's own entry
        int gptKind = 0;  // of a GPT table entry; -1 the MBR metadata area
    };
    const int64_t mbr = 63 + 65, mbr2 = 63 + 32833, gpt = 65570 + 94;
    // A dynamic disk's LDM metadata and GPT's reserved partition are what they are, not free space:
    // on MBR the metadata lies beyond the data area, in the disk's last 1 MiB.
    const Member metadata = {34, 2048, 0, devmodel::kGptLdmMetadata},
                 reserved = {2082, 63488, 0, devmodel::kGptReserved}, private_ = {100352, 2048, 0, -1};
    const std::vector<std::vector<Member>> expected = {
        {{mbr, 32768, 5}, {mbr2, 63488, 3}, private_},  // mirrored-1: Volume3, Volume5
        {{mbr, 32768, 6}, {mbr2, 63488, 3}, private_},  // raid5-1: Volume4, Volume5
        {{mbr, 96256, 3}, private_},                    // spanned-1: Volume1
        {{mbr, 32768, 4}, {mbr2, 63488, 3}, private_},  // striped-1: Volume2, Volume5
        {metadata, reserved, {gpt, 32768, 5}},          // mirrored-2
        {metadata, reserved, {gpt, 32768, 6}},          // raid5-2
        {metadata, reserved, {gpt, 32768, 6}},          // raid5-3
        {metadata, reserved, {gpt, 32768, 3}},          // spanned-2
        {metadata, reserved, {gpt, 32768, 4}},          // striped-2
    };
    QVector<CDiskPartInfo> disks;
    BuildDiskPartInfoList(disks, model, true);
    ASSERT_EQ(disks.size(), int(expected.size()));
    for (const CDiskPartInfo& disk : disks) {
        SCOPED_TRACE(ldmfixtures::Images()[disk.diskNumber].toStdString());
        auto* type = InterfaceCast<IDiskDeviceType>(disk.item);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->GetDiskType(), disk.diskNumber < 4 ? 5 : 3);
        std::vector<const PartInfo*> members;
        for (const PartInfo& entry : disk.partitions)
            if (!entry.IsUnallocated()) members.push_back(&entry);
        const std::vector<Member>& want = expected[disk.diskNumber];
        ASSERT_EQ(members.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(members[i]->startSector, want[i].start);
            EXPECT_EQ(members[i]->size, want[i].sectors * 512);
            EXPECT_EQ(members[i]->ldmVolumeType, want[i].kind);
            EXPECT_EQ(members[i]->dynamic, want[i].kind != 0);
            EXPECT_EQ(IsLdmMetadataArea(members[i]->item),
                      want[i].gptKind == devmodel::kGptLdmMetadata || want[i].gptKind == -1);
            auto* entry = InterfaceCast<IPartitionEntryGPT>(members[i]->item);
            if (want[i].gptKind > 0) {
                ASSERT_NE(entry, nullptr);
                EXPECT_EQ(entry->GetGptKind(), want[i].gptKind);
            } else if (want[i].gptKind == -1) {
                EXPECT_EQ(entry, nullptr);
                EXPECT_EQ(members[i]->partitionType, devmodel::kTypeLdm);
                EXPECT_FALSE(InterfaceCast<IVolumeEntryInfo>(members[i]->item)) << "it carries no volume";
            }
        }
    }
}

}  // namespace
