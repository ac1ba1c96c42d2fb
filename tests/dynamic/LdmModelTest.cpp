// The device model over the nine Windows-made disks: each is a dynamic disk (type 5 on MBR, 3 on
// GPT) whose entries are the members of its group's volumes at their places, with each volume's
// kind from its database (the size of a member is that of its place on the disk) and its letter,
// label and file system read through all its members, and the LDM metadata (GPT's partition,
// MBR's area at the disk's end) and GPT's reserved partition as themselves. A dynamic disk's free
// space is its LDM data area's only.
#include <gtest/gtest.h>

#include <QFile>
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

// The model over `images` of `folder` as the disk table; its disks' records with free space.
QVector<CDiskPartInfo> ModelOf(const QString& folder, const QStringList& images) {
    QVector<CDiskPartInfo> disks;
    EXPECT_TRUE(ldmfixtures::WriteDiskTable(folder, images));
    platform::SetDisksFolder(folder.toStdString());
    platform::ReloadDiskTable();
    IDeviceManagerModule* module = DeviceModule();
    EXPECT_NE(module, nullptr);
    IManager* model = module ? module->OnlyCreateDeviceManager(0) : nullptr;
    EXPECT_NE(model, nullptr);
    if (model) BuildDiskPartInfoList(disks, model, true);
    return disks;
}

TEST(LdmModel, DynamicDisksListTheirVolumesMembersWithTheirKinds) {
    if (QStandardPaths::findExecutable(QStringLiteral("tar")).isEmpty()) DW_MISSING_TOOL() << "tar is missing";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString failure = ldmfixtures::Extract(dir.path());
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();

    // Volume1..Volume5: kind, the letter of its hint and the label its NTFS holds (the striped,
    // RAID-5 and spanned volumes keep $Volume on a member other than the first, or past its start).
    struct Volume {
        uint16_t kind;
        char letter;
        const char* label;
    };
    const Volume volumes[] = {
        {3, 'E', "Spanned"}, {4, 'F', "Striped"}, {5, 'G', "Mirrored"}, {6, 'H', "Raid5"}, {3, 'I', "Spanned2"}};
    struct Member {
        int64_t start, sectors;
        int volume;       // 1..5; 0 the disk's own entry
        int gptKind = 0;  // of a GPT table entry; -1 the MBR metadata area
    };
    const int64_t mbr = 63 + 65, mbr2 = 63 + 32833, gpt = 65570 + 94;
    // A dynamic disk's LDM metadata and GPT's reserved partition are what they are, not free space:
    // on MBR the metadata lies beyond the data area, in the disk's last 1 MiB.
    const Member metadata = {34, 2048, 0, devmodel::kGptLdmMetadata},
                 reserved = {2082, 63488, 0, devmodel::kGptReserved}, private_ = {100352, 2048, 0, -1};
    const std::vector<std::vector<Member>> expected = {
        {{mbr, 32768, 3}, {mbr2, 63488, 5}, private_},  // mirrored-1: Volume3, Volume5
        {{mbr, 32768, 4}, {mbr2, 63488, 5}, private_},  // raid5-1: Volume4, Volume5
        {{mbr, 96256, 1}, private_},                    // spanned-1: Volume1
        {{mbr, 32768, 2}, {mbr2, 63488, 5}, private_},  // striped-1: Volume2, Volume5
        {metadata, reserved, {gpt, 32768, 3}},          // mirrored-2
        {metadata, reserved, {gpt, 32768, 4}},          // raid5-2
        {metadata, reserved, {gpt, 32768, 4}},          // raid5-3
        {metadata, reserved, {gpt, 32768, 1}},          // spanned-2
        {metadata, reserved, {gpt, 32768, 2}},          // striped-2
    };
    const QVector<CDiskPartInfo> disks = ModelOf(dir.path(), ldmfixtures::Images());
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
            const PartInfo& member = *members[i];
            if (want[i].volume > 0) {
                const Volume& volume = volumes[want[i].volume - 1];
                SCOPED_TRACE(volume.label);
                EXPECT_EQ(member.ldmVolumeType, volume.kind);
                EXPECT_EQ(member.driveLetter, volume.letter);
                EXPECT_EQ(member.label, QLatin1String(volume.label));
                EXPECT_EQ(member.fileSystem, devmodel::kFsNtfs);
                EXPECT_GT(member.sectorsPerCluster, 0);
            }
            EXPECT_EQ(member.dynamic, want[i].volume != 0);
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

// Free space of a dynamic disk lies in its LDM data area (its start and size in the private
// header): neither the MBR and the private header before it nor sectors between its end and the
// database, nor space past the database of an image grown since, are free.
TEST(LdmModel, ADynamicDisksFreeSpaceIsItsDataAreasOnly) {
    if (QStandardPaths::findExecutable(QStringLiteral("tar")).isEmpty()) DW_MISSING_TOOL() << "tar is missing";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString failure = ldmfixtures::Extract(dir.path());
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    // The MBR mirror side with its data area ending 1024 sectors before the database (every copy of
    // the private header says so) and 16 MiB added past the database.
    QFile shrunk(dir.path() + QStringLiteral("/ldm-2008r2-mirrored-1.img"));
    ASSERT_TRUE(shrunk.copy(dir.path() + QStringLiteral("/shrunk.img")));
    QFile grown(dir.path() + QStringLiteral("/shrunk.img"));
    ASSERT_TRUE(grown.open(QIODevice::ReadWrite));
    const QByteArray bytes = grown.readAll();
    int headers = 0;
    for (int at = bytes.indexOf("PRIVHEAD"); at >= 0; at = bytes.indexOf("PRIVHEAD", at + 1)) {
        if (at % 512) continue;
        const qint64 size = 100289 - 1024;  // big-endian at 0x123, as the data area's start at 0x11B
        QByteArray field(8, 0);
        for (int b = 0; b < 8; ++b) field[7 - b] = char((size >> (8 * b)) & 0xFF);
        ASSERT_TRUE(grown.seek(at + 0x123) && grown.write(field) == 8);
        ++headers;
    }
    EXPECT_EQ(headers, 3);
    ASSERT_TRUE(grown.resize(bytes.size() + 16 * 1024 * 1024));
    grown.close();

    struct Case {
        const char* image;
        std::vector<std::pair<int64_t, int64_t>> free;  // first sector, sectors
    };
    const Case cases[] = {
        {"ldm-2008r2-mirrored-1.img", {{96384, 3968}}},  // data area 63 + 100289, members up to 96384
        {"shrunk.img", {{96384, 2944}}},                 // data area 63 + 99265
        {"ldm-2008r2-mirrored-2.img", {{98432, 3935}}},  // data area 65570 + 36797, the GPT's last usable
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        const QVector<CDiskPartInfo> disks = ModelOf(dir.path(), {QString::fromLatin1(c.image)});
        ASSERT_EQ(disks.size(), 1);
        ASSERT_TRUE(disks[0].dynamic);
        std::vector<std::pair<int64_t, int64_t>> free;
        for (const PartInfo& entry : disks[0].partitions)
            if (entry.IsUnallocated()) free.emplace_back(entry.startSector, entry.size / 512);
        EXPECT_EQ(free, c.free);
    }
}

}  // namespace
