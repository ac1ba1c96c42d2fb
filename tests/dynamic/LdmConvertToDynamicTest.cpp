// Convert to Dynamic and the records it writes: the 2008 R2 records rebuilt from their fields
// equal the Windows-made disks' slots byte for byte; basic MBR and GPT disks made with sfdisk,
// sgdisk and the file systems' own tools become dynamic disks of a new group, or join the
// Windows-made group, whose private headers, TOCBLOCKs, VMDB, records and KLOG equal the
// Windows-made disks' on every constant field and keep their rules on every sequence; ldmtool
// reads their volumes where the partitions lay; Convert to Basic gives back the table and every
// file; a disk that cannot be converted is refused in words and left as it was; stopped before
// any write, each disk reads as before or after, the group too once the next start finished it.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <unistd.h>

#include "LdmConvertToBasic.h"
#include "LdmConvertToDynamic.h"
#include "LdmDatabase.h"
#include "LdmGroupChangeFinish.h"
#include "LdmGroupChangeRecord.h"
#include "LdmNewDatabase.h"
#include "LdmRecordBuild.h"
#include "dynamic/BasicDisks.h"
#include "dynamic/LdmGroupTest.h"
#include "dynamic/LdmRulesCheck.h"
#include "dynamic/LdmToolRead.h"
#include "platform/DiskTable.h"
#include "support/ImageBytes.h"
#include "support/ImageSnapshot.h"
#include "support/StopShare.h"

// QStrings printed as text in failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

using namespace basicdisks;

const std::string kGroupGuid = "06495a84-fbfd-11e1-8cf9-52540061f5db";
constexpr int64_t kMirroredVmdb = 100352 + 17;  // the database of ldm-2008r2-mirrored-1.img, sectors

QByteArray ReadAt(const QString& image, int64_t offset, int64_t size) {
    QFile f(image);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(offset)) return {};
    return f.read(size);
}

class RecordBuildTest : public LdmGroupTest {
protected:
    RecordBuildTest() : LdmGroupTest({"tar", "xz"}) {}
};

// Each builder, given the fields of a record of the fixture's database, gives the slot it lies in.
TEST_F(RecordBuildTest, RecordsEqualTheWindowsSlots) {
    struct Case {
        const char* what;
        uint32_t slot, recordNumber;
        std::function<ldm::RecordBytes()> build;
    };
    const std::array<uint8_t, 16> volume1Guid = {0x06, 0x49, 0x5a, 0x8d, 0xfb, 0xfd, 0x11, 0xe1,
                                                 0x8c, 0xf9, 0x52, 0x54, 0x00, 0x61, 0xf5, 0xdb};
    const Case cases[] = {
        {"group", 0, 1,
         [] {
             return ldm::BuildGroupRecord({1, "WIN-ERRDJSBDAVF-Dg0", kGroupGuid});
         }},
        {"disk", 2, 3,
         [] {
             return ldm::BuildDiskRecord({2, "Disk1", "06495a85-fbfd-11e1-8cf9-52540061f5db", 2});
         }},
        {"spanned component", 4, 7,
         [] {
             ldm::ComponentFields c;
             c.id = 5, c.name = "Volume1-01", c.volumeId = 4, c.partitions = 2, c.commit = 5;
             return ldm::BuildComponentRecord(c);
         }},
        {"partition", 5, 8,
         [] {
             ldm::PartitionFields p;
             p.id = 6, p.name = "Disk1-01", p.commit = 5, p.start = 0x41, p.sectors = 0x17800, p.componentId = 5,
             p.diskId = 2;
             return ldm::BuildPartitionRecord(p);
         }},
        {"partition inside its volume", 6, 9,
         [] {
             ldm::PartitionFields p;
             p.id = 7, p.name = "Disk2-01", p.commit = 5, p.start = 0x5e, p.volumeOffset = 0x17800, p.sectors = 0x8000,
             p.componentId = 5, p.diskId = 3;
             return ldm::BuildPartitionRecord(p);
         }},
        {"volume", 7, 0x0c,
         [&] {
             ldm::VolumeFields v;
             v.id = 4, v.name = "Volume1", v.number = 1, v.commit = 8, v.sectors = 0x1f800, v.guid = volume1Guid,
             v.driveHint = "E:";
             return ldm::BuildVolumeRecord(v);
         }},
        {"striped component", 10, 0x12,
         [] {
             ldm::ComponentFields c;
             c.id = 0x0b, c.name = "Volume2-01", c.volumeId = 0x0a, c.partitions = 2, c.commit = 0x0d, c.type = 1;
             c.stripeSectors = 0x80, c.columns = 2;
             return ldm::BuildComponentRecord(c);
         }},
        {"striped partition", 12, 0x14,
         [] {
             ldm::PartitionFields p;
             p.id = 0x0d, p.name = "Disk4-01", p.commit = 0x0d, p.start = 0x5e, p.sectors = 0x8000,
             p.componentId = 0x0b, p.diskId = 9, p.index = 1;
             return ldm::BuildPartitionRecord(p);
         }},
        {"simple component", 16, 0x1d,
         [] {
             ldm::ComponentFields c;
             c.id = 0x11, c.name = "Volume3-01", c.volumeId = 0x10, c.partitions = 1, c.commit = 0x15;
             return ldm::BuildComponentRecord(c);
         }},
    };
    const QString image = m_fixtures + QStringLiteral("/ldm-2008r2-mirrored-1.img");
    for (const Case& c : cases) {
        const QByteArray want = ReadAt(image, kMirroredVmdb * 512 + 512 + c.slot * 128, 128);
        std::vector<uint8_t> slot(128);
        ldm::PutRecordSlot(slot.data(), 128, c.slot + 4, c.recordNumber, c.build());
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(slot.data()), 128).toHex().toStdString(),
                  want.toHex().toStdString())
            << c.what;
    }
    // A blank slot and the VMDB header (its time and counts as the fixture's).
    std::vector<uint8_t> blank(128);
    ldm::PutBlankSlot(blank.data(), 128, 24 + 4);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(blank.data()), 128),
              ReadAt(image, kMirroredVmdb * 512 + 512 + 24 * 128, 128));
    ldm::VmdbFields f;
    f.slotCount = 0x1724, f.groupName = "WIN-ERRDJSBDAVF-Dg0", f.groupGuid = kGroupGuid, f.sequence = 0x27;
    f.volumes = 5, f.components = 6, f.partitions = 12, f.disks = 9, f.timestamp = 0x01cd901dbc8c083cull;
    const std::vector<uint8_t> vmdb = ldm::BuildVmdbHeader(f, 512);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(vmdb.data()), 512).toHex().toStdString(),
              ReadAt(image, kMirroredVmdb * 512, 512).toHex().toStdString());
}

class ConvertToDynamicTest : public LdmGroupTest {
protected:
    ConvertToDynamicTest()
        : LdmGroupTest({"tar", "xz", "ldmtool", "sfdisk", "sgdisk", "mkfs.ntfs", "mkfs.fat", "mkfs.ext4", "ntfscp",
                        "ntfscat", "mcopy", "debugfs"}) {}

    QString Folder() const { return m_dir.path() + QStringLiteral("/disks"); }
    QString Path(const QString& image) const { return Folder() + '/' + image; }

    Basic MakeBasic(const QString& name, bool gpt) {
        EXPECT_TRUE(QDir().mkpath(Folder()));
        QString failure;
        const Basic b = basicdisks::Make(m_dir.path(), Path(name), gpt, &failure);
        EXPECT_EQ(failure, QString());
        return b;
    }

    // Lists `images` of the disks folder as the disk table; their records.
    std::vector<platform::DiskRecord> UseDisks(const QStringList& images) {
        EXPECT_TRUE(ldmfixtures::WriteDiskTable(Folder(), images));
        platform::SetDisksFolder(Folder().toStdString());
        platform::ReloadDiskTable();
        return platform::ListDisks();
    }

    // Copies fixtures into the disks folder.
    void CopyFixtures(const QStringList& images) {
        EXPECT_TRUE(QDir().mkpath(Folder()));
        for (const QString& image : images) {
            QFile::remove(Path(image));
            EXPECT_EQ(RunTool(QStringLiteral("cp"),
                              {QStringLiteral("--sparse=always"), m_fixtures + '/' + image, Path(image)}),
                      QByteArray());
        }
    }

    QString Fixture(const char* name) const { return m_fixtures + QStringLiteral("/ldm-2008r2-%1.img").arg(name); }

    // The metadata of the disk at `image` as this disk's rules and the Windows-made disk
    // `fixture` (its area at `fixtureArea`) show it; the committed sequence.
    uint64_t ExpectLikeWindows(const QString& image, int64_t area, bool mbr, const QString& fixture,
                               int64_t fixtureArea);
    // Converts the basic MBR disk `original` beside fresh copies of `members` (every disk of the
    // group `group`; none: it starts a new group), stopped before each write in turn, then
    // finished as the next start does: each disk old or new, read alone and together as the group
    // before or after, the change record there only while the change is half done.
    void ExpectStoppedAtAnyWriteOldOrNew(const Basic& original, const QStringList& members, const QString& group);
};

uint64_t ConvertToDynamicTest::ExpectLikeWindows(const QString& image, int64_t areaStart, bool mbr,
                                                 const QString& fixture, int64_t fixtureArea) {
    const QByteArray area = ReadAt(image, areaStart * kSector, ldm::kAreaSectors * kSector);
    const QByteArray win = ReadAt(fixture, fixtureArea * kSector, ldm::kAreaSectors * kSector);
    EXPECT_EQ(area.size(), win.size());
    const auto sector = [](const QByteArray& a, int64_t s) { return a.mid(int(s * kSector), int(kSector)); };
    const auto outside = [](int i, std::initializer_list<std::pair<int, int>> ranges) {
        for (const auto& r : ranges)
            if (i >= r.first && i < r.second) return false;
        return true;
    };
    // The private header: every copy equal, its checksum right, every constant byte Windows's.
    const QByteArray ph = sector(area, ldm::kPrivheadCopy2), wph = sector(win, ldm::kPrivheadCopy2);
    EXPECT_EQ(sector(area, ldm::kPrivheadCopy1), ph);
    if (mbr) {
        EXPECT_EQ(ReadAt(image, 6 * kSector, kSector), ph);
    }
    EXPECT_EQ(Be(ph, 8, 4), ldm::HeaderChecksum(reinterpret_cast<const uint8_t*>(ph.constData()), kSector));
    for (int i = 0; i < kSector; ++i)
        if (outside(i, {{8, 12}, {0x10, 0x18}, {0x30, 0x70}, {0xB0, 0x110}, {0x11B, 0x133}})) {
            EXPECT_EQ(uint8_t(ph[i]), uint8_t(wph[i])) << "private header byte " << i;
        }
    EXPECT_EQ(ph.mid(0x70, 36), QByteArray(ldm::kHostGuid));
    EXPECT_EQ(Be(ph, 0x12B, 8), uint64_t(areaStart));
    // The TOCBLOCK's copies: Windows's, sequence and checksum included; 0x18 is its sequence.
    EXPECT_EQ(sector(area, ldm::kTocCopy1).toHex().toStdString(), sector(win, ldm::kTocCopy1).toHex().toStdString());
    EXPECT_EQ(sector(area, ldm::kTocCopy2), sector(area, ldm::kTocCopy1));
    EXPECT_EQ(Be(ph, 0x18, 8), Be(sector(area, ldm::kTocCopy1), 0x0C, 8));
    // The VMDB: Windows's but for the group's name and GUID, sequences, counts and time.
    const QByteArray vm = sector(area, ldm::kDatabaseAt), wvm = sector(win, ldm::kDatabaseAt);
    for (int i = 0; i < kSector; ++i)
        if (outside(i, {{0x16, 0x75}, {0x75, 0x95}, {0xA1, 0xB1}, {0xBD, 0xC5}})) {
            EXPECT_EQ(uint8_t(vm[i]), uint8_t(wvm[i])) << "VMDB byte " << i;
        }
    const uint64_t committed = Be(vm, 0x75, 8);
    EXPECT_EQ(Be(vm, 0x7D, 8), committed);
    // Every record: the constant bytes around the volume's type, zero after every commit id,
    // the highest commit id the committed sequence; blank slots as Windows's.
    uint64_t highest = 0, ownDiskSequence = 0;
    uint32_t counts[5] = {};
    const std::string diskGuid = ph.mid(0x30, 36).toStdString();
    for (int i = 0; i < 5920; ++i) {
        const QByteArray slot = area.mid(int(ldm::kDatabaseAt * kSector + 512 + i * 128), 128);
        if (!slot.startsWith("VBLK")) {
            ADD_FAILURE() << "slot " << i << " is no VBLK";
            return 0;
        }
        EXPECT_EQ(Be(slot, 4, 4), uint64_t(i + 4));
        if (Be(slot, 14, 2) == 0) {
            EXPECT_EQ(slot.mid(8), QByteArray(120, 0)) << "blank slot " << i;
            continue;
        }
        const int type = uint8_t(slot[19]) & 15;
        ++counts[type % 5];
        int at = 24;
        const auto varint = [&] {
            const int n = uint8_t(slot[at]);
            const uint64_t v = Be(slot, at + 1, n);
            at += 1 + n;
            return v;
        };
        const auto commit = [&] {
            const uint64_t c = Be(slot, at, 8);
            EXPECT_EQ(Be(slot, at + 8, 8), 0u) << "after the commit id, slot " << i;
            at += 16;
            highest = std::max(highest, c);
            return c;
        };
        const auto text = [&] { at += 1 + uint8_t(slot[at]); };
        varint();
        text();
        if (type == 1) {
            text(), text();  // "gen", ""
            at += 14;
            EXPECT_EQ(uint8_t(slot[at + 1]), 1) << "after a volume's type, slot " << i;
            EXPECT_EQ(uint8_t(slot[at + 6]), 0x11) << "a volume's flags, slot " << i;
            at += 7;
            varint();
            commit();
        } else if (type == 2) {
            text();
            at += 5;
            varint();
            commit();
        } else if (type == 3) {
            at += 4;
            highest = std::max(highest, Be(slot, at, 8));
        } else if (type == 4) {
            const int n = uint8_t(slot[at]);
            const std::string guid = slot.mid(at + 1, n).toStdString();
            at += 1 + n;
            text();
            at += 4;
            const uint64_t sequence = Be(slot, at, 8);
            highest = std::max(highest, sequence);
            if (guid == diskGuid) ownDiskSequence = sequence;
        }
    }
    EXPECT_EQ(highest, committed);
    EXPECT_GT(ownDiskSequence, 0u);
    EXPECT_LT(ownDiskSequence, committed) << "the disk joins its group before its volumes are made";
    EXPECT_EQ(Be(vm, 0x85, 4), counts[1]);
    EXPECT_EQ(Be(vm, 0x89, 4), counts[2]);
    EXPECT_EQ(Be(vm, 0x8D, 4), counts[3]);
    EXPECT_EQ(Be(vm, 0x91, 4), counts[4]);
    EXPECT_EQ(vm.mid(0x85, 16), vm.mid(0xA1, 16));
    // The KLOG: Windows's, its entries ending at the committed sequence.
    const QByteArray klog = area.mid(int(ldm::kLogAt * kSector), int(ldm::kLogSectors * kSector));
    const QByteArray wklog = win.mid(int(ldm::kLogAt * kSector), int(ldm::kLogSectors * kSector));
    for (int i = 0; i < klog.size(); ++i)
        if (outside(i, {{0x21, 0x29}, {0x39, 0x41}})) {
            EXPECT_EQ(uint8_t(klog[i]), uint8_t(wklog[i])) << "KLOG byte " << i;
        }
    EXPECT_EQ(Be(klog, 0x21, 8), committed);
    EXPECT_EQ(Be(klog, 0x39, 8), committed);
    // The sectors between: as Windows leaves them.
    for (int64_t s : {0, 1, 3, 10, 16, 1722, 1800, 2000, 2046}) {
        EXPECT_EQ(sector(area, s), sector(win, s)) << "area sector " << s;
    }
    return committed;
}

// A basic MBR and a basic GPT disk become the first dynamic disk of a new group: Windows's
// metadata, ldmtool's volumes where the partitions lay with their files; Convert to Basic gives
// the table and the files back.
TEST_F(ConvertToDynamicTest, ABasicDiskStartsANewGroupAndConvertsBack) {
    for (const bool gpt : {false, true}) {
        SCOPED_TRACE(gpt ? "GPT" : "MBR");
        const QString name = gpt ? QStringLiteral("basic-gpt.img") : QStringLiteral("basic-mbr.img");
        const Basic b = MakeBasic(name, gpt);
        const QString tableBefore = Table(b.image, false);
        const QByteArray gdiskBefore = RunTool(QStringLiteral("sgdisk"), {QStringLiteral("-p"), b.image});
        std::vector<platform::DiskRecord> disks = UseDisks({name});

        ldm::ConvertToDynamicPlan plan;
        ASSERT_EQ(ldm::PlanConvertToDynamic(disks, 0, &plan), "");
        EXPECT_TRUE(plan.newGroup);
        ASSERT_EQ(plan.volumes.size(), b.parts.size());
        std::string why;
        ASSERT_TRUE(ldm::RunConvertToDynamic(disks, plan, nullptr, &why)) << why;

        // The table as Windows leaves it.
        const QString table = Table(b.image, false);
        if (gpt) {
            EXPECT_TRUE(table.contains(
                QStringLiteral("start=        2048, size=        2048, type=5808C8AA-7E8F-42E0-85D2-E1E90434CFB3")))
                << table.toStdString();
            EXPECT_TRUE(table.contains(
                QStringLiteral("start=        4096, size=       63488, type=E3C9E316-0B5C-4DB8-817D-F92DF00215AE")))
                << table.toStdString();
            EXPECT_EQ(table.count(QStringLiteral("type=AF9B60A0-1431-4F62-BC68-3311714A69AD")), 2)
                << table.toStdString();
            EXPECT_TRUE(
                RunTool(QStringLiteral("sgdisk"), {QStringLiteral("-v"), b.image}).contains("No problems found"));
        } else {
            EXPECT_TRUE(table.contains(QStringLiteral("start=          63, size=      128961, type=42")))
                << table.toStdString();
            EXPECT_TRUE(table.contains(QStringLiteral("label-id: 0x5eed0001"))) << table.toStdString();
        }
        const int64_t area = gpt ? 2048 : 131072 - 2048;
        const uint64_t committed =
            ExpectLikeWindows(b.image, area, !gpt, Fixture(gpt ? "raid5-2" : "mirrored-1"), gpt ? 34 : 100352);
        // The group record at 1, the disk at 2, its volumes' parts at 3, the volumes at 4.
        EXPECT_EQ(committed, 4u);

        // ldmtool: one simple volume where each partition lay, its files whole.
        QStringList want;
        for (size_t i = 0; i < b.parts.size(); ++i)
            want << QStringLiteral("Volume%1 simple %2 Disk1-0%1@%3")
                        .arg(i + 1)
                        .arg(b.parts[i].sectors)
                        .arg(b.parts[i].start);
        EXPECT_EQ(LdmtoolVolumes({b.image}, plan.groupGuid), want.join(QStringLiteral(" | ")));
        for (const Part& p : b.parts) {
            EXPECT_EQ(FileHashes(m_dir.path(), b.image, p, p.start), ExpectedHashes(p));
        }

        // The program's own Convert to Basic: the same table (but for the partitions' GUIDs) and files.
        disks = UseDisks({name});
        ldm::ConvertToBasicPlan back;
        ASSERT_EQ(ldm::PlanConvertToBasic(disks, 0, &back), "");
        ASSERT_TRUE(ldm::RunConvertToBasic(disks, back, nullptr, &why)) << why;
        EXPECT_EQ(Table(b.image, gpt).remove(QRegularExpression(QStringLiteral(" uuid=[0-9A-F-]+,"))),
                  QString(tableBefore).remove(QRegularExpression(QStringLiteral(" uuid=[0-9A-F-]+,"))));
        if (gpt) {
            EXPECT_EQ(RunTool(QStringLiteral("sgdisk"), {QStringLiteral("-p"), b.image}), gdiskBefore);
        }
        for (const Part& p : b.parts) {
            EXPECT_EQ(FileHashes(m_dir.path(), b.image, p, p.start), ExpectedHashes(p));
        }
    }
}

// A basic GPT disk joins the Windows-made group beside its nine disks: every member's database
// gains the disk and its two volumes (one database on all ten), the disk's metadata is
// Windows's at the next sequence, ldmtool reads the group's five volumes as before and the
// disk's two where its partitions lay; Convert to Basic gives the group, the table and the
// files back.
TEST_F(ConvertToDynamicTest, ABasicDiskJoinsTheGroupAndLeavesItAgain) {
    CopyFixtures(ldmfixtures::Images());
    const QString name = QStringLiteral("basic-gpt.img");
    const Basic b = MakeBasic(name, true);
    const QString tableBefore = Table(b.image, true);
    QStringList members, all;
    for (const QString& image : ldmfixtures::Images()) members << Path(image);
    all = members;
    all << b.image;
    std::vector<platform::DiskRecord> disks = UseDisks(ldmfixtures::Images() + QStringList{name});
    const QString groupBefore = LdmtoolVolumes(members, kGroupGuid);
    ASSERT_TRUE(groupBefore.startsWith(QStringLiteral("Volume1 spanned"))) << groupBefore.toStdString();

    ldm::ConvertToDynamicPlan plan;
    ASSERT_EQ(ldm::PlanConvertToDynamic(disks, 9, &plan), "");
    EXPECT_FALSE(plan.newGroup);
    EXPECT_EQ(plan.members.size(), 9u);
    EXPECT_EQ(plan.groupGuid, kGroupGuid);
    std::string why;
    ASSERT_TRUE(ldm::RunConvertToDynamic(disks, plan, nullptr, &why)) << why;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(ldm::GroupChangeRecordPathOf(9))));

    EXPECT_EQ(ExpectLikeWindows(b.image, 2048, false, Fixture("raid5-2"), 34), 0x27u + 3);
    const QByteArray database = ReadAt(b.image, (2048 + ldm::kDatabaseAt) * kSector, int64_t(plan.database.size()));
    ASSERT_EQ(database.size(), int(plan.database.size()));
    for (const QString& member : members) {
        const int64_t area = member.contains(QStringLiteral("-1.img")) ? 100352 : 34;
        EXPECT_EQ(ReadAt(member, (area + ldm::kDatabaseAt) * kSector, database.size()), database)
            << member.toStdString();
    }
    EXPECT_EQ(LdmtoolVolumes(all, kGroupGuid),
              groupBefore + QStringLiteral(" | Volume6 simple 49152 Disk10-01@67584 | Volume7 simple 32768 "
                                           "Disk10-02@116736"));
    for (const Part& p : b.parts) {
        EXPECT_EQ(FileHashes(m_dir.path(), b.image, p, p.start), ExpectedHashes(p));
    }

    disks = UseDisks(ldmfixtures::Images() + QStringList{name});
    ldm::ConvertToBasicPlan back;
    ASSERT_EQ(ldm::PlanConvertToBasic(disks, 9, &back), "");
    ASSERT_TRUE(ldm::RunConvertToBasic(disks, back, nullptr, &why)) << why;
    EXPECT_EQ(LdmtoolVolumes(members, kGroupGuid), groupBefore);
    EXPECT_EQ(Table(b.image, true), tableBefore);
    for (const Part& p : b.parts) {
        EXPECT_EQ(FileHashes(m_dir.path(), b.image, p, p.start), ExpectedHashes(p));
    }
}

// A basic MBR disk joins the 2003 R2 group beside its ten disks: its metadata area is laid out as
// that group's (four TOCBLOCK copies, Windows's bytes), one database on all eleven keeps the
// rules in the 2003 R2 form, ldmtool reads the group's six volumes as before beside the disk's
// own; Convert to Basic gives the group, the table and the files back.
TEST_F(ConvertToDynamicTest, ABasicDiskJoinsThe2003R2GroupAndLeavesItAgain) {
    const ldmfixtures::FixtureSet& set = ldmfixtures::Set2003();
    CopyFixtures(set.images);
    const QString name = QStringLiteral("basic-mbr.img");
    const Basic b = MakeBasic(name, false);
    const QString tableBefore = Table(b.image, false);
    QStringList members;
    for (const QString& image : set.images) members << Path(image);
    std::vector<platform::DiskRecord> disks = UseDisks(set.images + QStringList{name});
    const std::string guid = set.groupGuid.toStdString();
    const QString groupBefore = LdmtoolVolumes(members, guid);
    const int number = int(set.images.size());

    ldm::ConvertToDynamicPlan plan;
    ASSERT_EQ(ldm::PlanConvertToDynamic(disks, number, &plan), "");
    EXPECT_FALSE(plan.newGroup);
    EXPECT_EQ(plan.groupGuid, guid);
    std::string why;
    ASSERT_TRUE(ldm::RunConvertToDynamic(disks, plan, nullptr, &why)) << why;

    // The area as a member's: its TOCBLOCK copies byte for byte, its private header but for the
    // disk's own fields (checksum, time, GUID, data and metadata places).
    const int64_t areaBytes = 2048 * kSector;
    const QByteArray area = ReadAt(b.image, plan.configStart * kSector, areaBytes);
    const QByteArray member = ReadAt(members[0], 100352 * kSector, areaBytes);
    ASSERT_EQ(area.size(), member.size());
    int tocs = 0;
    for (int64_t at = 0; at < areaBytes; at += kSector) {
        const QByteArray theirs = member.mid(int(at), int(kSector));
        if (theirs.startsWith("TOCBLOCK")) {
            ++tocs;
            EXPECT_EQ(area.mid(int(at), int(kSector)), theirs) << "TOCBLOCK at +" << at / kSector;
        } else if (theirs.startsWith("PRIVHEAD")) {
            const QByteArray ours = area.mid(int(at), int(kSector));
            for (int i = 0; i < kSector; ++i)
                if (!(i >= 8 && i < 12) && !(i >= 0x10 && i < 0x18) && !(i >= 0x30 && i < 0x70) &&
                    !(i >= 0x11B && i < 0x133)) {
                    EXPECT_EQ(uint8_t(ours[i]), uint8_t(theirs[i])) << "private header byte " << i;
                }
        }
    }
    EXPECT_EQ(tocs, 4);
    EXPECT_EQ(ReadAt(b.image, 6 * kSector, kSector), area.mid(int(ldm::kPrivheadCopy2 * kSector), int(kSector)));
    {
        const int fd = ::open(b.image.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        ldm::LdmMetadata m;
        ASSERT_TRUE(fd >= 0 && ldm::ReadLdmMetadata(fd, 512, &m, &why)) << why;
        ::close(fd);
        EXPECT_EQ(m.CommittedSequence(), 0x46du + 3);
    }
    EXPECT_EQ(ldmfixtures::BrokenRules(members + QStringList{b.image}), "");
    const QByteArray database =
        ReadAt(b.image, (plan.configStart + ldm::kDatabaseAt) * kSector, int64_t(plan.database.size()));
    for (const QString& member : members)
        EXPECT_EQ(ReadAt(member, (100352 + ldm::kDatabaseAt) * kSector, database.size()), database)
            << member.toStdString();
    QStringList added;
    for (const ldm::DynamicVolumePlace& v : plan.volumes)
        added << QStringLiteral(" | %1 simple %2 Disk11-").arg(QString::fromStdString(v.name)).arg(v.sectors);
    const QString together = LdmtoolVolumes(members + QStringList{b.image}, guid);
    EXPECT_TRUE(together.startsWith(groupBefore)) << together.toStdString();
    for (const QString& volume : added) EXPECT_TRUE(together.contains(volume)) << together.toStdString();
    for (const Part& p : b.parts) {
        EXPECT_EQ(FileHashes(m_dir.path(), b.image, p, p.start), ExpectedHashes(p));
    }

    disks = UseDisks(set.images + QStringList{name});
    ldm::ConvertToBasicPlan back;
    ASSERT_EQ(ldm::PlanConvertToBasic(disks, number, &back), "");
    ASSERT_TRUE(ldm::RunConvertToBasic(disks, back, nullptr, &why)) << why;
    EXPECT_EQ(LdmtoolVolumes(members, guid), groupBefore);
    EXPECT_EQ(ldmfixtures::BrokenRules(members), "");
    EXPECT_EQ(Table(b.image, false), tableBefore);
    for (const Part& p : b.parts) {
        EXPECT_EQ(FileHashes(m_dir.path(), b.image, p, p.start), ExpectedHashes(p));
    }
}

// A logical partition becomes a simple volume as a primary one does; the extended partition's
// boot records stay in the data area, where nothing reads them.
TEST_F(ConvertToDynamicTest, LogicalPartitionsBecomeVolumesToo) {
    ASSERT_TRUE(QDir().mkpath(Folder()));
    const QString image = Path(QStringLiteral("logical.img"));
    {
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(64 << 20));
    }
    QProcess sfdisk;
    sfdisk.start(QStringLiteral("sfdisk"), {QStringLiteral("-q"), image});
    sfdisk.write("label: dos\n2048,20480,7\n22528,40960,5\n24576,20480,c\n");
    sfdisk.closeWriteChannel();
    ASSERT_TRUE(sfdisk.waitForFinished());
    ASSERT_EQ(sfdisk.exitCode(), 0);
    const std::vector<platform::DiskRecord> disks = UseDisks({QStringLiteral("logical.img")});
    ldm::ConvertToDynamicPlan plan;
    ASSERT_EQ(ldm::PlanConvertToDynamic(disks, 0, &plan), "");
    ASSERT_EQ(plan.volumes.size(), 2u);
    EXPECT_EQ(plan.volumes[1].partitionType, 0x0C);
    std::string why;
    ASSERT_TRUE(ldm::RunConvertToDynamic(disks, plan, nullptr, &why)) << why;
    EXPECT_EQ(LdmtoolVolumes({image}, plan.groupGuid),
              QStringLiteral("Volume1 simple 20480 Disk1-01@2048 | Volume2 simple 20480 Disk1-02@24576"));
}

// The EFI system partition before the reserved one stays the GPT partition it is, outside the
// data area, its bytes untouched; the data partition after it becomes a volume.
TEST_F(ConvertToDynamicTest, AnEfiSystemPartitionBeforeTheReservedOneStays) {
    ASSERT_TRUE(QDir().mkpath(Folder()));
    const QString image = Path(QStringLiteral("efi.img"));
    {
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(96 << 20));
    }
    int status = 0;
    RunTool(QStringLiteral("sgdisk"),
            {QStringLiteral("-n1:2048:+16M"), QStringLiteral("-t1:EF00"), QStringLiteral("-n2:0:+32M"),
             QStringLiteral("-t2:0C01"), QStringLiteral("-n3:0:+16M"), QStringLiteral("-t3:0700"), image},
            &status);
    ASSERT_EQ(status, 0);
    {
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite) && f.seek(2048 * kSector));
        f.write(QByteArray(16 << 20, 'E'));
    }
    const std::vector<platform::DiskRecord> disks = UseDisks({QStringLiteral("efi.img")});
    ldm::ConvertToDynamicPlan plan;
    ASSERT_EQ(ldm::PlanConvertToDynamic(disks, 0, &plan), "");
    std::string why;
    ASSERT_TRUE(ldm::RunConvertToDynamic(disks, plan, nullptr, &why)) << why;
    const QString table = Table(image, false);
    EXPECT_TRUE(table.contains(
        QStringLiteral("start=        2048, size=       32768, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B")))
        << table.toStdString();
    EXPECT_TRUE(table.contains(
        QStringLiteral("start=       34816, size=        2048, type=5808C8AA-7E8F-42E0-85D2-E1E90434CFB3")))
        << table.toStdString();
    EXPECT_EQ(ReadAt(image, 2048 * kSector, 16 << 20), QByteArray(16 << 20, 'E'));
    EXPECT_EQ(LdmtoolVolumes({image}, plan.groupGuid), QStringLiteral("Volume1 simple 32768 Disk1-01@100352"));
}

// What cannot become dynamic is refused in words, the disk left as it was; a plan whose disk
// changed before it ran writes nothing.
TEST_F(ConvertToDynamicTest, WhatCannotBecomeDynamicIsRefusedInWords) {
    CopyFixtures({QStringLiteral("ldm-2008r2-mirrored-1.img")});
    const struct {
        const char* what;
        const char* sfdisk;  // an MBR table, or null for sgdisk's GPT below
        const char* sgdisk;
        int64_t patchSector;  // a sector written with bytes after the table (-1: none)
        const char* refusal;
    } cases[] = {
        {"a partition in the last MiB", "label: dos\n2048,,7\n", nullptr, -1, "reaches into the disk's last MiB"},
        {"the active partition", "label: dos\n2048,20480,7,*\n", nullptr, -1, "active partition"},
        {"a boot loader in sector 6", "label: dos\n2048,20480,7\n", nullptr, 6, "sector 6 of the disk"},
        {"a partition before sector 63", "label: dos\n40,20480,7\n", nullptr, -1, "starts before sector 63"},
        {"GPT without a reserved partition", nullptr, "-n1:2048:+8M", -1, "Microsoft reserved partition"},
        {"a Linux partition on GPT", nullptr, "-n1:2048:+32M -t1:0C01 -n2:0:+8M -t2:8300", -1,
         "only basic data partitions become volumes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString image = Path(QStringLiteral("refused.img"));
        QFile::remove(image);
        {
            QFile f(image);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(64 << 20));
        }
        if (c.sfdisk) {
            QProcess sfdisk;
            sfdisk.start(QStringLiteral("sfdisk"), {QStringLiteral("-q"), image});
            sfdisk.write(c.sfdisk);
            sfdisk.closeWriteChannel();
            ASSERT_TRUE(sfdisk.waitForFinished());
            ASSERT_EQ(sfdisk.exitCode(), 0);
        } else {
            int status = 0;
            RunTool(QStringLiteral("sgdisk"), QString::fromLatin1(c.sgdisk).split(' ') + QStringList{image}, &status);
            ASSERT_EQ(status, 0);
        }
        if (c.patchSector >= 0) {
            QFile f(image);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite) && f.seek(c.patchSector * kSector));
            f.write("boot loader");
        }
        const QByteArray before = Sha(ReadAt(image, 0, 64 << 20));
        const std::vector<platform::DiskRecord> disks =
            UseDisks({QStringLiteral("refused.img"), QStringLiteral("ldm-2008r2-mirrored-1.img")});
        ldm::ConvertToDynamicPlan plan;
        const std::string refusal = ldm::PlanConvertToDynamic(disks, 0, &plan);
        EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
        EXPECT_EQ(Sha(ReadAt(image, 0, 64 << 20)), before);
    }
    // A dynamic disk is no basic disk.
    std::vector<platform::DiskRecord> disks = UseDisks({QStringLiteral("ldm-2008r2-mirrored-1.img")});
    ldm::ConvertToDynamicPlan plan;
    EXPECT_EQ(ldm::PlanConvertToDynamic(disks, 0, &plan), "the disk is a dynamic disk already");

    // Planned, then the table changed by another program: nothing is written.
    const Basic b = MakeBasic(QStringLiteral("changed.img"), false);
    disks = UseDisks({QStringLiteral("changed.img")});
    ASSERT_EQ(ldm::PlanConvertToDynamic(disks, 0, &plan), "");
    int status = 0;
    RunTool(QStringLiteral("sfdisk"), {QStringLiteral("--delete"), b.image, QStringLiteral("3")}, &status);
    ASSERT_EQ(status, 0);
    const QByteArray before = Sha(ReadAt(b.image, 0, 64 << 20));
    std::string why;
    int writes = 0;
    EXPECT_FALSE(ldm::RunConvertToDynamic(
        disks, plan, [&] { return ++writes > 0; }, &why));
    EXPECT_EQ(why, "the disk's table changed since the conversion was planned");
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(Sha(ReadAt(b.image, 0, 64 << 20)), before);
}

// The database a disk's metadata gives (the VMDB sector and the slots it counts); empty for a
// disk without one.
std::vector<uint8_t> DatabaseOf(const QString& image) {
    const int fd = ::open(image.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    ldm::LdmMetadata m;
    std::string why;
    const bool read = fd >= 0 && ldm::ReadLdmMetadata(fd, 512, &m, &why);
    if (fd >= 0) ::close(fd);
    return read ? std::vector<uint8_t>(m.Vmdb(), m.Vmdb() + m.UsedBytes()) : std::vector<uint8_t>();
}

void ConvertToDynamicTest::ExpectStoppedAtAnyWriteOldOrNew(const Basic& original, const QStringList& members,
                                                           const QString& group) {
    SCOPED_TRACE(members.isEmpty() ? std::string("a new group") : "joining " + group.toStdString());
    const QTemporaryDir scratch(
        QString::fromStdString(killtest::ScratchPattern(QDir::tempPath().toStdString(), "dw-join")));
    ASSERT_TRUE(scratch.isValid());
    const QString name = QStringLiteral("basic-mbr.img");
    QStringList images, all;
    for (const QString& member : members) images << QFileInfo(member).fileName();
    images << name;
    for (const QString& image : images) all << scratch.path() + '/' + image;
    const QString image = all.last();
    const int number = int(members.size());
    // Fresh copies over the same files (their inodes kept) as the disk table.
    const auto fresh = [&] {
        for (int i = 0; i < all.size(); ++i)
            EXPECT_TRUE(
                killtest::CopySparse((i < number ? members[i] : original.image).toStdString(), all[i].toStdString()));
        EXPECT_TRUE(ldmfixtures::WriteDiskTable(scratch.path(), images));
        platform::SetDisksFolder(scratch.path().toStdString());
        platform::ReloadDiskTable();
        return platform::ListDisks();
    };

    // What was read from the disks, kept under the keys of their bytes (BytesKey): a stop leaves
    // most disks as a run before left them, and only bytes not met before are read again.
    std::map<QByteArray, QString> reads;
    QList<QByteArray> keys;  // of each disk now
    const auto remembered = [&](const QByteArray& key, const std::function<QString()>& read) {
        const auto found = reads.find(key);
        return found != reads.end() ? found->second : (reads[key] = read());
    };
    const auto look = [&] {
        keys.clear();
        for (int i = 0; i < all.size(); ++i) keys << QByteArray::number(i) + ':' + killtest::BytesKey(all[i]);
    };
    std::string guid;
    const auto alone = [&](int i) {
        return remembered("alone" + keys[i],
                          [&] { return ldmfixtures::GroupRead({all[i]}, false, QString::fromStdString(guid)); });
    };
    const auto database = [&](int i) {  // its SHA-1, or "" without one
        return remembered("database" + keys[i], [&] {
            const std::vector<uint8_t> bytes = DatabaseOf(all[i]);
            const QByteArray view =
                QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
            return bytes.empty()
                       ? QString()
                       : QString::fromLatin1(QCryptographicHash::hash(view, QCryptographicHash::Sha1).toHex());
        });
    };
    const auto table = [&] { return remembered("table" + keys.last(), [&] { return Table(image, false); }); };
    const auto together = [&](int disks) {
        const QByteArray key = keys.mid(0, disks).join();
        return remembered("together" + key, [&] { return LdmtoolVolumes(all.mid(0, disks), guid); });
    };
    const auto rules = [&] {
        return remembered("rules" + keys.join(), [&] { return QString::fromStdString(ldmfixtures::BrokenRules(all)); });
    };
    const auto files = [&] {
        return remembered("files" + keys.last(), [&] {
            QString hashes;
            for (const Part& part : original.parts) hashes += FileHashes(m_dir.path(), image, part, part.start) + '\n';
            return hashes;
        });
    };
    QString wantFiles;
    for (const Part& part : original.parts) wantFiles += ExpectedHashes(part) + '\n';

    // One plan for every run: each run writes the same bytes.
    std::vector<platform::DiskRecord> disks = fresh();
    ldm::ConvertToDynamicPlan plan;
    ASSERT_EQ(ldm::PlanConvertToDynamic(disks, number, &plan), "");
    ASSERT_EQ(plan.newGroup, members.isEmpty());
    guid = plan.groupGuid;
    if (!members.isEmpty()) {
        ASSERT_EQ(QString::fromStdString(guid), group);
    }
    look();
    const QString tableBefore = table();
    const QString before = members.isEmpty() ? QStringLiteral("no group") : together(number);
    QStringList oldDatabases, newDatabases, aloneBefore, aloneAfter;
    for (int i = 0; i < all.size(); ++i) oldDatabases << database(i), aloneBefore << alone(i);
    EXPECT_TRUE(oldDatabases.last().isEmpty());

    int writes = 0;
    std::string why;
    ASSERT_TRUE(ldm::RunConvertToDynamic(
        disks, plan, [&] { return ++writes > 0; }, &why))
        << why;
    look();
    const QString after = together(all.size());
    const QString tableAfter = table();
    for (int i = 0; i < all.size(); ++i) newDatabases << database(i), aloneAfter << alone(i);
    EXPECT_EQ(newDatabases.count(newDatabases[0]), all.size()) << "one database on every disk";
    ASSERT_NE(before, after);
    ASSERT_NE(tableBefore, tableAfter);
    EXPECT_EQ(rules(), "");
    EXPECT_EQ(files(), wantFiles);
    // The disk's metadata (its area, and sector 6 of an MBR), each member's database, the table.
    const int metadataWrites = plan.privheadSector >= 0 ? 2 : 1;
    ASSERT_EQ(writes, metadataWrites + 8 * number + 1);  // 8 writes for each database with its KLOG

    // Every disk holds the old database or the new one (`finished` 0 or 1: all of them the one
    // it names), the disk its basic table or its dynamic one with it; each read alone as before
    // or after.
    const auto expectOldOrNew = [&](int finished) {
        look();
        for (int i = 0; i < all.size(); ++i) {
            SCOPED_TRACE(all[i].toStdString());
            const QString now = database(i);
            const bool isNew = now == newDatabases[i];
            EXPECT_TRUE(isNew || now == oldDatabases[i]);
            if (finished >= 0) {
                EXPECT_EQ(isNew, finished == 1);
            }
            if (i == number) {
                EXPECT_EQ(table(), isNew ? tableAfter : tableBefore);
            }
            EXPECT_EQ(alone(i), isNew ? aloneAfter[i] : aloneBefore[i]);
        }
    };
    for (int allowed = 0; allowed < writes; ++allowed) {
        if (!killtest::TakesStop(allowed)) continue;
        SCOPED_TRACE(allowed);
        disks = fresh();
        int asked = 0;
        EXPECT_FALSE(ldm::RunConvertToDynamic(
            disks, plan, [&] { return asked++ < allowed; }, &why));
        expectOldOrNew(-1);
        // The record stands while the members are written: stopped before the first of them,
        // nothing was written where a reader looks; after it, the next start finishes the
        // change. (A new group's disk has no members: its last write, the table, is the change.)
        const QString record = QString::fromStdString(ldm::GroupChangeRecordPathOf(number));
        const bool halfDone = allowed > metadataWrites;
        EXPECT_EQ(QFile::exists(record), halfDone);
        EXPECT_EQ(ldm::FinishGroupChanges(), 0);
        EXPECT_FALSE(QFile::exists(record));
        expectOldOrNew(halfDone ? 1 : 0);
        EXPECT_EQ(together(all.size()), halfDone ? after : before);
        EXPECT_EQ(rules(), "");
        EXPECT_EQ(files(), wantFiles);
    }
}

// Stopped before each write in turn, then finished as the next start does: a new group's disk
// is the basic disk it was or the dynamic disk it becomes; a disk joining a group leaves every
// disk holding the old database or the new one and the group reading as before or as after,
// never between. The group joined is one a GPT basic disk started: a disk joins only while its
// whole group is here, and the 2008 R2 group's nine disks copied afresh for every stop are left
// to its join's test above.
TEST_F(ConvertToDynamicTest, StoppedAtAnyWriteEachDiskIsOldOrNew) {
    const QString made = m_dir.path() + QStringLiteral("/made");
    ASSERT_TRUE(QDir().mkpath(made));
    QString failure;
    const Basic original = basicdisks::Make(m_dir.path(), made + QStringLiteral("/basic-mbr.img"), false, &failure);
    ASSERT_EQ(failure, QString());
    const QString memberName = QStringLiteral("member.img");
    const QString memberMade = made + '/' + memberName;
    ldm::ConvertToDynamicPlan memberPlan;
    {
        MakeBasic(memberName, true);
        const std::vector<platform::DiskRecord> disks = UseDisks({memberName});
        ASSERT_EQ(ldm::PlanConvertToDynamic(disks, 0, &memberPlan), "");
        std::string why;
        ASSERT_TRUE(ldm::RunConvertToDynamic(disks, memberPlan, nullptr, &why)) << why;
        ASSERT_TRUE(QFile::rename(Path(memberName), memberMade));
    }
    ExpectStoppedAtAnyWriteOldOrNew(original, {}, QString());
    ExpectStoppedAtAnyWriteOldOrNew(original, {memberMade}, QString::fromStdString(memberPlan.groupGuid));
}

// The same joining the 2003 R2 group: all ten Windows-made disks, their disk records over two
// VBLK entries, the joining disk's area with four TOCBLOCK copies.
TEST_F(ConvertToDynamicTest, On2003R2DisksStoppedAtAnyWriteEachDiskIsOldOrNew) {
    const ldmfixtures::FixtureSet& set = ldmfixtures::Set2003();
    const QString made = m_dir.path() + QStringLiteral("/made");
    ASSERT_TRUE(QDir().mkpath(made));
    QString failure;
    const Basic original = basicdisks::Make(m_dir.path(), made + QStringLiteral("/basic-mbr.img"), false, &failure);
    ASSERT_EQ(failure, QString());
    QStringList members;
    for (const QString& image : set.images) members << m_fixtures + '/' + image;
    ExpectStoppedAtAnyWriteOldOrNew(original, members, set.groupGuid);
}

}  // namespace
