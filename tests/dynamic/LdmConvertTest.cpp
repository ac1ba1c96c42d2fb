// Convert to Basic on the Windows-made disks: a disk holding part of a spanned, striped or RAID-5
// volume is refused with those volumes named; the GPT disk holding one side of the mirror becomes
// a basic disk (sgdisk reads its table, blkid its NTFS, ntfscat the file on it) while the group's
// other members, read by ldmtool, no longer list it and keep the mirror's other side as a simple
// volume; the MBR side does the same once Volume5 has left the group (sfdisk shows the one NTFS
// partition and the signature kept); the converted NTFS counts its new start; stopped after any
// of its writes, each disk reads as before or as after.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "LdmConvertToBasic.h"
#include "LdmDiskReader.h"
#include "MissingTool.h"
#include "dynamic/LdmDropVolume.h"
#include "dynamic/LdmFixtures.h"
#include "dynamic/LdmGroupTest.h"
#include "platform/DiskTable.h"

namespace {

const QString kGroup = QStringLiteral("06495a84-fbfd-11e1-8cf9-52540061f5db");
constexpr int64_t kPlexStart = 65570 + 94;  // the mirror's side on the GPT disk, sectors
constexpr int64_t kPlexSectors = 32768;

using ldmfixtures::RunTool;

// What ldmtool reads from one image alone: the mirror's kind and members ("mirrored
// Disk5-01,Disk6-01", "simple Disk5-01"); "basic" when it finds no group and sfdisk no LDM
// partition either; otherwise what went wrong.
QString ReadAlone(const QString& image) {
    int status = 0;
    const QString scan =
        RunTool(QStringLiteral("ldmtool"), {QStringLiteral("-d"), image, QStringLiteral("scan")}, &status);
    if (status != 0) return QStringLiteral("scan failed");
    const QJsonArray groups = QJsonDocument::fromJson(scan.toUtf8()).array();
    if (groups.isEmpty()) {
        const QString table = RunTool(QStringLiteral("sfdisk"), {QStringLiteral("--json"), image}, &status).toUpper();
        if (status != 0) return QStringLiteral("no table");
        for (const char* ldm :
             {"\"TYPE\": \"42\"", "5808C8AA-7E8F-42E0-85D2-E1E90434CFB3", "AF9B60A0-1431-4F62-BC68-3311714A69AD"})
            if (table.contains(QLatin1String(ldm))) return QStringLiteral("a dynamic disk ldmtool cannot read");
        return QStringLiteral("basic");
    }
    const QJsonObject volume =
        QJsonDocument::fromJson(
            RunTool(QStringLiteral("ldmtool"), {QStringLiteral("-d"), image, QStringLiteral("show"),
                                                QStringLiteral("volume"), kGroup, QStringLiteral("Volume3")})
                .toUtf8())
            .object();
    QStringList parts;
    for (const QJsonValue& p : volume[QStringLiteral("partitions")].toArray()) parts << p.toString();
    return volume[QStringLiteral("type")].toString() + ' ' + parts.join(',');
}

// The NTFS boot sector's hidden-sectors field at `sector` of an image.
uint32_t HiddenSectors(const QString& image, int64_t sector) {
    QFile disk(image);
    if (!disk.open(QIODevice::ReadOnly) || !disk.seek(sector * 512)) return 0;
    const QByteArray boot = disk.read(512);
    uint32_t hidden = 0;
    for (int i = 3; i >= 0; --i) hidden = hidden << 8 | uint8_t(boot[0x1C + i]);
    return hidden;
}

// test.txt of the NTFS at `sector` over `sectors` of an image, through a copy of its bytes.
QString TestFileAt(const QString& image, int64_t sector, int64_t sectors, const QString& scratch) {
    QFile disk(image), part(scratch);
    if (!disk.open(QIODevice::ReadOnly) || !disk.seek(sector * 512) || !part.open(QIODevice::WriteOnly)) return {};
    part.write(disk.read(sectors * 512));
    part.close();
    return RunTool(QStringLiteral("ntfscat"), {scratch, QStringLiteral("test.txt")}).trimmed();
}

class LdmConvertToBasic : public LdmGroupTest {
protected:
    LdmConvertToBasic() : LdmGroupTest({"tar", "ldmtool", "sgdisk", "sfdisk", "blkid", "ntfscat"}) {}
    // Copies `images` into a fresh folder listed as the disk table; their disk records.
    std::vector<platform::DiskRecord> UseCopies(const QStringList& images) {
        const QString folder = m_dir.path() + QStringLiteral("/disks");
        QDir(folder).removeRecursively();
        EXPECT_TRUE(QDir().mkpath(folder));
        for (const QString& image : images) {
            EXPECT_TRUE(QFile::copy(m_fixtures + '/' + image, folder + '/' + image));
            QFile::setPermissions(folder + '/' + image, QFile::ReadOwner | QFile::WriteOwner);
        }
        EXPECT_TRUE(ldmfixtures::WriteDiskTable(folder, images));
        platform::SetDisksFolder(folder.toStdString());
        platform::ReloadDiskTable();
        return platform::ListDisks();
    }
    QString Disk(const QString& image) const { return m_dir.path() + QStringLiteral("/disks/") + image; }
};

TEST_F(LdmConvertToBasic, DisksHoldingPartOfAVolumeElsewhereAreRefusedWithTheVolumesNamed) {
    const std::vector<platform::DiskRecord> disks = UseCopies(ldmfixtures::Images());
    // Disk numbers follow ldmfixtures::Images().
    const struct {
        int disk;
        std::vector<std::string> volumes;
    } cases[] = {
        {0, {"Volume5 (spanned)"}},                      // mirrored-1: also one side of the mirror
        {1, {"Volume4 (RAID-5)", "Volume5 (spanned)"}},  // raid5-1
        {2, {"Volume1 (spanned)"}},
        {3, {"Volume2 (striped)", "Volume5 (spanned)"}},
        {5, {"Volume4 (RAID-5)"}},
        {6, {"Volume4 (RAID-5)"}},
        {7, {"Volume1 (spanned)"}},
        {8, {"Volume2 (striped)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disk);
        ldm::ConvertToBasicPlan plan;
        const std::string refusal = ldm::PlanConvertToBasic(disks, c.disk, &plan);
        for (const std::string& volume : c.volumes) EXPECT_NE(refusal.find(volume), std::string::npos) << refusal;
        EXPECT_EQ(refusal.find("Volume3"), std::string::npos) << "one side of a mirror is no obstacle";
    }
    ldm::ConvertToBasicPlan plan;
    EXPECT_EQ(ldm::PlanConvertToBasic(disks, 4, &plan), "");
    EXPECT_EQ(plan.members.size(), 8u);
}

TEST_F(LdmConvertToBasic, TheMirrorsGptSideBecomesABasicDiskAndTheGroupKeepsTheOtherSide) {
    const std::vector<platform::DiskRecord> disks = UseCopies(ldmfixtures::Images());
    ldm::ConvertToBasicPlan plan;
    ASSERT_EQ(ldm::PlanConvertToBasic(disks, 4, &plan), "");
    std::string why;
    ASSERT_TRUE(ldm::RunConvertToBasic(disks, plan, nullptr, &why)) << why;

    // The eight others read together: one sound group without the disk, the mirror simple.
    QStringList arguments;
    for (const QString& image : ldmfixtures::Images())
        if (!image.contains(QStringLiteral("mirrored-2"))) arguments << QStringLiteral("-d") << Disk(image);
    int status = 0;
    const QJsonObject group =
        QJsonDocument::fromJson(
            RunTool(QStringLiteral("ldmtool"),
                    arguments + QStringList{QStringLiteral("show"), QStringLiteral("diskgroup"), kGroup}, &status)
                .toUtf8())
            .object();
    ASSERT_EQ(status, 0);
    QStringList members;
    for (const QJsonValue& d : group[QStringLiteral("disks")].toArray()) members << d.toString();
    EXPECT_EQ(members.join(','), QStringLiteral("Disk1,Disk2,Disk3,Disk4,Disk5,Disk7,Disk8,Disk9"));
    EXPECT_EQ(group[QStringLiteral("volumes")].toArray().size(), 5);
    EXPECT_EQ(ReadAlone(Disk(QStringLiteral("ldm-2008r2-mirrored-1.img"))), QStringLiteral("simple Disk5-01"));
    // The program's own reader agrees, and the other volumes still read whole.
    const ldm::LdmScan scan = ldm::ReadDynamicDisks(platform::ListDisks());
    for (const ldm::ReadVolume& v : scan.volumes) {
        EXPECT_EQ(v.type, v.name == "Volume3" ? 7u : v.type) << v.name;
        EXPECT_TRUE(v.complete) << v.name;
    }
    EXPECT_EQ(scan.volumes.size(), 5u);

    // The converted disk: basic GPT with the MSR given back its first MiB and the mirror's side as a partition.
    const QString image = Disk(QStringLiteral("ldm-2008r2-mirrored-2.img"));
    EXPECT_EQ(ReadAlone(image), QStringLiteral("basic"));
    const QString table = RunTool(QStringLiteral("sgdisk"), {QStringLiteral("-p"), image});
    EXPECT_TRUE(table.contains(QRegularExpression(QStringLiteral("\\s34\\s+65569\\s.*0C01")))) << table.toStdString();
    EXPECT_TRUE(table.contains(
        QRegularExpression(QStringLiteral("\\s%1\\s+%2\\s.*0700").arg(kPlexStart).arg(kPlexStart + kPlexSectors - 1))))
        << table.toStdString();
    EXPECT_FALSE(table.contains(QStringLiteral("4200"))) << table.toStdString();
    EXPECT_FALSE(table.contains(QStringLiteral("4201"))) << table.toStdString();
    EXPECT_EQ(
        RunTool(QStringLiteral("sgdisk"), {QStringLiteral("-v"), image}).contains(QStringLiteral("No problems found")),
        true);
    const QString type =
        RunTool(QStringLiteral("blkid"),
                {QStringLiteral("-p"), QStringLiteral("-o"), QStringLiteral("value"), QStringLiteral("-s"),
                 QStringLiteral("TYPE"), QStringLiteral("-O"), QString::number(kPlexStart * 512), image});
    EXPECT_EQ(type.trimmed(), QStringLiteral("ntfs"));
    // The file system's bytes as a file of their own, for ntfscat.
    QFile disk(image), part(m_dir.path() + QStringLiteral("/plex.img"));
    ASSERT_TRUE(disk.open(QIODevice::ReadOnly) && disk.seek(kPlexStart * 512));
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    part.write(disk.read(kPlexSectors * 512));
    part.close();
    EXPECT_EQ(RunTool(QStringLiteral("ntfscat"), {part.fileName(), QStringLiteral("test.txt")}).trimmed(),
              QStringLiteral("Filesystem test"));
    // Windows starts only from an NTFS whose boot sector counts its partition's start.
    EXPECT_EQ(HiddenSectors(image, kPlexStart), uint32_t(kPlexStart));
    // Nothing of the dynamic disk is left for a reader to find.
    QFile raw(image);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray metadata = raw.read(2082 * 512);
    EXPECT_FALSE(metadata.contains("PRIVHEAD"));
    EXPECT_FALSE(metadata.contains("VMDB"));
}

TEST_F(LdmConvertToBasic, TheMirrorsMbrSideBecomesABasicDiskOnceTheSpannedVolumeIsGone) {
    const std::vector<platform::DiskRecord> disks = UseCopies(ldmfixtures::Images());
    const QString image = Disk(QStringLiteral("ldm-2008r2-mirrored-1.img"));
    const QString tableBefore = RunTool(QStringLiteral("sfdisk"), {QStringLiteral("-d"), image});
    ASSERT_TRUE(tableBefore.contains(QStringLiteral("label-id: 0x980f39f0"))) << tableBefore.toStdString();
    ldm::ConvertToBasicPlan plan;
    EXPECT_NE(ldm::PlanConvertToBasic(disks, 0, &plan).find("Volume5 (spanned)"), std::string::npos);

    // Volume5 leaves the group (written by the database writer); ldmtool reads the nine disks
    // as one group of four volumes.
    ldmfixtures::DropVolume(disks, "Volume5");
    QStringList all;
    for (const QString& name : ldmfixtures::Images()) all << QStringLiteral("-d") << Disk(name);
    int status = 0;
    const QJsonObject group =
        QJsonDocument::fromJson(RunTool(QStringLiteral("ldmtool"),
                                        all + QStringList{QStringLiteral("show"), QStringLiteral("diskgroup"), kGroup},
                                        &status)
                                    .toUtf8())
            .object();
    ASSERT_EQ(status, 0);
    EXPECT_EQ(group[QStringLiteral("disks")].toArray().size(), 9);
    EXPECT_EQ(group[QStringLiteral("volumes")].toArray().size(), 4);

    ASSERT_EQ(ldm::PlanConvertToBasic(disks, 0, &plan), "");
    std::string why;
    ASSERT_TRUE(ldm::RunConvertToBasic(disks, plan, nullptr, &why)) << why;

    // One partition where the mirror's side lies, typed as its NTFS; the signature kept; the
    // 0x42 entry gone.
    const QString table = RunTool(QStringLiteral("sfdisk"), {QStringLiteral("-d"), image});
    EXPECT_TRUE(table.contains(QStringLiteral("label-id: 0x980f39f0"))) << table.toStdString();
    EXPECT_TRUE(table.contains(QRegularExpression(QStringLiteral("start=\\s*128, size=\\s*32768, type=7\\n"))))
        << table.toStdString();
    EXPECT_EQ(table.count(QStringLiteral("start=")), 1) << table.toStdString();
    EXPECT_FALSE(table.contains(QStringLiteral("type=42"))) << table.toStdString();
    EXPECT_EQ(RunTool(QStringLiteral("blkid"),
                      {QStringLiteral("-p"), QStringLiteral("-o"), QStringLiteral("value"), QStringLiteral("-s"),
                       QStringLiteral("TYPE"), QStringLiteral("-O"), QString::number(128 * 512), image})
                  .trimmed(),
              QStringLiteral("ntfs"));
    EXPECT_EQ(TestFileAt(image, 128, 32768, m_dir.path() + QStringLiteral("/side.img")),
              QStringLiteral("Filesystem test"));
    EXPECT_EQ(HiddenSectors(image, 128), 128u);

    // The other eight: one group without the disk, the mirror a simple volume on its GPT side.
    all.clear();
    for (const QString& name : ldmfixtures::Images())
        if (!name.contains(QStringLiteral("mirrored-1"))) all << QStringLiteral("-d") << Disk(name);
    const QJsonObject rest =
        QJsonDocument::fromJson(RunTool(QStringLiteral("ldmtool"),
                                        all + QStringList{QStringLiteral("show"), QStringLiteral("diskgroup"), kGroup},
                                        &status)
                                    .toUtf8())
            .object();
    ASSERT_EQ(status, 0);
    QStringList members;
    for (const QJsonValue& d : rest[QStringLiteral("disks")].toArray()) members << d.toString();
    EXPECT_EQ(members.join(','), QStringLiteral("Disk1,Disk2,Disk3,Disk4,Disk6,Disk7,Disk8,Disk9"));
    EXPECT_EQ(ReadAlone(Disk(QStringLiteral("ldm-2008r2-mirrored-2.img"))), QStringLiteral("simple Disk6-01"));
}

// The two sides of the mirror alone, each side converted in turn (the MBR side once Volume5 has
// left the group): stopped after each write in turn, each disk read alone is the old group or
// the new one (the converted disk basic, its NTFS counting its new start), never unreadable.
TEST_F(LdmConvertToBasic, StoppedAfterAnyWriteEachDiskReadsAsBeforeOrAfter) {
    const QStringList images = {QStringLiteral("ldm-2008r2-mirrored-1.img"),
                                QStringLiteral("ldm-2008r2-mirrored-2.img")};
    const QString oldMirror = QStringLiteral("mirrored Disk5-01,Disk6-01");
    const struct {
        const char* side;
        int converted;  // index in `images`, its disk number
        bool dropVolume5;
        int64_t start;  // the side's first sector
        QString otherAfter;
    } cases[] = {
        {"GPT", 1, false, kPlexStart, QStringLiteral("simple Disk5-01")},
        {"MBR", 0, true, 128, QStringLiteral("simple Disk6-01")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.side);
        const int other = 1 - c.converted;
        const auto prepare = [&] {
            const std::vector<platform::DiskRecord> disks = UseCopies(images);
            if (c.dropVolume5) ldmfixtures::DropVolume(disks, "Volume5");
            return disks;
        };
        int writes = 0;
        {
            const std::vector<platform::DiskRecord> disks = prepare();
            ldm::ConvertToBasicPlan plan;
            ASSERT_EQ(ldm::PlanConvertToBasic(disks, c.converted, &plan), "");
            ASSERT_TRUE(ldm::RunConvertToBasic(
                disks, plan, [&writes] { return ++writes, true; }, nullptr));
        }
        ASSERT_GE(writes, 6);
        for (int allowed = 0; allowed <= writes; ++allowed) {
            SCOPED_TRACE(allowed);
            const std::vector<platform::DiskRecord> disks = prepare();
            ldm::ConvertToBasicPlan plan;
            ASSERT_EQ(ldm::PlanConvertToBasic(disks, c.converted, &plan), "");
            int made = 0;
            const bool done = ldm::RunConvertToBasic(
                disks, plan, [&] { return made++ < allowed; }, nullptr);
            EXPECT_EQ(done, allowed == writes);
            const QString mine = ReadAlone(Disk(images[c.converted]));
            const QString theirs = ReadAlone(Disk(images[other]));
            EXPECT_TRUE(mine == oldMirror || mine == QStringLiteral("basic")) << mine.toStdString();
            EXPECT_TRUE(theirs == oldMirror || theirs == c.otherAfter) << theirs.toStdString();
            if (allowed == 0) {
                EXPECT_EQ(mine + theirs, oldMirror + oldMirror);
            }
            if (allowed == writes) {
                EXPECT_EQ(mine + ' ' + theirs, QStringLiteral("basic ") + c.otherAfter);
            }
            // The disk being converted turns basic only once the group no longer lists it, and
            // with its boot sector right.
            if (mine == QStringLiteral("basic")) {
                EXPECT_EQ(theirs, c.otherAfter);
                EXPECT_EQ(HiddenSectors(Disk(images[c.converted]), c.start), uint32_t(c.start));
            }
        }
    }
}

}  // namespace
