// Repair RAID-5 on the Windows-made disks with raid5-3 left out of the disk table. The group has
// no free run of a member's size, so the preparation drops Volume5 (spanned over raid5-1,
// striped-1 and mirrored-1) through the database writer, which frees its runs. The member comes
// back on striped-1: ldmtool reads the group with it there, the column equals raid5-3's own,
// the volume assembled here from the new members equals the one of the three original members
// and ntfscat reads its file. Stopped after any write, each disk reads the old database or the
// new one and the volume reads as before.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <map>

#include "ImageBytes.h"
#include "ImageSnapshot.h"
#include "LdmDatabase.h"
#include "LdmRepairRaid5.h"
#include "LdmVolumeReader.h"
#include "MissingTool.h"
#include "dynamic/LdmDropVolume.h"
#include "dynamic/LdmFixtures.h"
#include "dynamic/LdmGroupTest.h"
#include "dynamic/LdmStoppedRuns.h"
#include "platform/DiskTable.h"

namespace {

const QString kGroup = QStringLiteral("06495a84-fbfd-11e1-8cf9-52540061f5db");
const std::string kVolume4 = "06495ac0-fbfd-11e1-8cf9-52540061f5db";
constexpr int64_t kSector = 512;
constexpr int64_t kColumn = 32768 * kSector;  // each member of Volume4
constexpr int64_t kChunk = 128 * kSector;
// Where the members lie, bytes from the start of their disks (data area start + partition start).
constexpr int64_t kRaid5First = (63 + 65) * kSector, kRaid5Second = (65570 + 94) * kSector,
                  kRaid5Third = (65570 + 94) * kSector;
// Volume5's run on striped-1 and mirrored-1, once dropped: up to the end of the data area.
constexpr int64_t kFreedStart = (63 + 32833) * kSector, kFreedLength = (100289 - 32833) * kSector;

const QString kOldMembers = QStringLiteral("Disk7-01,Disk8-01,Disk9-01");
const QString kNewMembers = QStringLiteral("Disk7-01,Disk8-01,Disk3-02");

QString RunTool(const QString& program, const QStringList& arguments, int* status = nullptr) {
    QProcess tool;
    tool.start(program, arguments);
    tool.waitForFinished(120000);
    if (status) *status = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    return QString::fromUtf8(tool.readAllStandardOutput());
}

QJsonObject LdmShow(const QStringList& images, const QStringList& what) {
    QStringList arguments;
    for (const QString& image : images) arguments << QStringLiteral("-d") << image;
    return QJsonDocument::fromJson(
               RunTool(QStringLiteral("ldmtool"), arguments + QStringList{QStringLiteral("show")} + what).toUtf8())
        .object();
}

// Volume4's members as ldmtool reads them from `images`, joined by commas.
QString Members(const QStringList& images) {
    QStringList parts;
    for (const QJsonValue& p :
         LdmShow(images, {QStringLiteral("volume"), kGroup, QStringLiteral("Volume4")})[QStringLiteral("partitions")]
             .toArray())
        parts << p.toString();
    return parts.join(',');
}

QByteArray ReadBytes(const QString& image, int64_t offset, int64_t length) {
    QFile file(image);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset)) return QByteArray();
    return file.read(length);
}

// The SHA-1 of `length` bytes at `offset` of `image` (of its size where it ends before), read
// through one buffer.
QByteArray RangeKey(const QString& image, int64_t offset, int64_t length) {
    static std::vector<char> buffer(1 << 20);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    const int fd = ::open(image.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    for (int64_t at = offset; fd >= 0 && at < offset + length;) {
        const ssize_t n = ::pread(fd, buffer.data(), size_t(std::min<int64_t>(offset + length - at, 1 << 20)), at);
        if (n <= 0) break;
        hash.addData(buffer.data(), int(n));
        at += n;
    }
    if (fd >= 0) ::close(fd);
    return hash.result();
}

// A RAID-5 volume from its columns, left-symmetric with 64 KiB chunks: row r keeps its parity
// in column n-1 - r mod n and its data in the columns after that one. An empty column is
// regenerated as the XOR of the others.
QByteArray Assemble(std::vector<QByteArray> columns) {
    const int n = int(columns.size());
    for (int missing = 0; missing < n; ++missing) {
        if (!columns[missing].isEmpty()) continue;
        columns[missing] = QByteArray(kColumn, '\0');
        char* out = columns[missing].data();
        for (int c = 0; c < n; ++c) {
            if (c == missing || columns[c].size() != kColumn) continue;
            const char* in = columns[c].constData();
            for (int64_t b = 0; b < kColumn; ++b) out[b] ^= in[b];
        }
    }
    for (const QByteArray& c : columns)
        if (c.size() != kColumn) return QByteArray();
    QByteArray volume;
    const int64_t rows = kColumn / kChunk;
    for (int64_t row = 0; row < rows; ++row) {
        const int parity = int((n - 1) - row % n);
        for (int k = 0; k < n - 1; ++k) volume += columns[(parity + 1 + k) % n].mid(int(row * kChunk), int(kChunk));
    }
    return volume;
}

class LdmRepairRaid5 : public LdmGroupTest {
protected:
    LdmRepairRaid5() : LdmGroupTest({"tar", "ldmtool", "ntfscat"}) {}
    void SetUp() override {
        LdmGroupTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_original = Assemble({ReadBytes(Fixture("raid5-1"), kRaid5First, kColumn),
                               ReadBytes(Fixture("raid5-2"), kRaid5Second, kColumn),
                               ReadBytes(Fixture("raid5-3"), kRaid5Third, kColumn)});
        ASSERT_EQ(m_original.size(), 2 * kColumn);
    }
    QString Fixture(const char* name) const { return m_fixtures + QStringLiteral("/ldm-2008r2-%1.img").arg(name); }
    static QString Name(const char* name) { return QStringLiteral("ldm-2008r2-%1.img").arg(name); }
    // Copies `images` of `from` into a fresh folder listed as the disk table; their disk records.
    std::vector<platform::DiskRecord> UseCopies(const QString& from, const QStringList& images) {
        const QString folder = m_dir.path() + QStringLiteral("/disks");
        QDir(folder).removeRecursively();
        EXPECT_TRUE(QDir().mkpath(folder));
        m_images.clear();
        for (const QString& image : images) {
            EXPECT_TRUE(killtest::CopySparse((from + '/' + image).toStdString(), (folder + '/' + image).toStdString()));
            m_images << folder + '/' + image;
        }
        EXPECT_TRUE(ldmfixtures::WriteDiskTable(folder, images));
        platform::SetDisksFolder(folder.toStdString());
        platform::ReloadDiskTable();
        return platform::ListDisks();
    }
    // Every fixture but those named.
    static QStringList AllBut(const QStringList& left) {
        QStringList images;
        for (const QString& image : ldmfixtures::Images())
            if (!left.contains(image)) images << image;
        return images;
    }
    QString Image(const char* name) const { return m_dir.path() + QStringLiteral("/disks/") + Name(name); }

    QStringList m_images;  // the table's images, in its order
    QByteArray m_original;
};

TEST_F(LdmRepairRaid5, RefusedInWordsUnlessOneMemberIsAbsentAndThePlaceIsFreeElsewhere) {
    std::string why;
    // All three members present.
    std::vector<platform::DiskRecord> disks = UseCopies(m_fixtures, ldmfixtures::Images());
    ldm::RepairRaid5Plan plan;
    EXPECT_NE(ldm::PlanRepairRaid5(disks, kVolume4, 3, kFreedStart, kFreedLength, &plan).find("nothing to repair"),
              std::string::npos);
    // Two absent: one column cannot be rebuilt from one other.
    disks = UseCopies(m_fixtures, AllBut({Name("raid5-2"), Name("raid5-3")}));
    EXPECT_NE(ldm::PlanRepairRaid5(disks, kVolume4, 3, kFreedStart, kFreedLength, &plan).find("lacks 2"),
              std::string::npos);

    // raid5-3 absent (disks 0 mirrored-1, 1 raid5-1, 2 spanned-1, 3 striped-1, ...): the
    // Windows-made group has no free run of a member's size anywhere.
    disks = UseCopies(m_fixtures, AllBut({Name("raid5-3")}));
    EXPECT_TRUE(ldm::RepairRaid5Places(disks, kVolume4, &why).empty());
    EXPECT_EQ(why, "");
    const struct {
        int disk;
        int64_t offset, length;
        const char* refusal;
    } cases[] = {
        {3, (63 + 96321) * kSector, 3968 * kSector, "smaller than the member"},  // the run left at the end
        {3, (63 + 65) * kSector, kColumn, "not free: partition Disk3-01"},       // Volume2's member
        {3, kFreedStart, kFreedLength, "not free: partition Disk3-02"},          // Volume5's, still there
        {1, (63 + 96321) * kSector, kColumn, "holds a member of Volume4"},       // raid5-1
        {3, (63 + 100289 - 100) * kSector, kColumn, "outside disk 3's data area"},
        {12, kFreedStart, kFreedLength, "not a dynamic disk of Volume4's group"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        const std::string refusal = ldm::PlanRepairRaid5(disks, kVolume4, c.disk, c.offset, c.length, &plan);
        EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    }
    EXPECT_NE(ldm::PlanRepairRaid5(disks, "06495a8d-fbfd-11e1-8cf9-52540061f5db", 3, kFreedStart, kFreedLength, &plan)
                  .find("Volume1 is not a RAID-5 volume"),
              std::string::npos);
}

TEST_F(LdmRepairRaid5, TheAbsentMemberIsRebuiltOnFreedSpaceAndTheGroupListsItThere) {
    const std::vector<platform::DiskRecord> disks = UseCopies(m_fixtures, AllBut({Name("raid5-3")}));
    ldmfixtures::DropVolume(disks, "Volume5");
    std::string why;
    const std::vector<ldm::FreePlace> places = ldm::RepairRaid5Places(disks, kVolume4, &why);
    ASSERT_EQ(why, "");
    // Volume5's freed runs on mirrored-1 (disk 0) and striped-1 (disk 3); raid5-1 holds a member.
    ASSERT_EQ(places.size(), 2u);
    EXPECT_EQ(places[0].diskNumber, 0);
    EXPECT_EQ(places[0].diskName, "Disk5");
    EXPECT_EQ(places[1].diskNumber, 3);
    for (const ldm::FreePlace& p : places) {
        EXPECT_EQ(p.offset, kFreedStart);
        EXPECT_EQ(p.length, kFreedLength);
    }
    ldm::RepairRaid5Plan plan;
    ASSERT_EQ(ldm::PlanRepairRaid5(disks, kVolume4, 3, places[1].offset, places[1].length, &plan), "");
    EXPECT_EQ(plan.newName, "Disk3-02");
    ASSERT_TRUE(ldm::RunRepairRaid5(disks, plan, nullptr, &why)) << why;

    // ldmtool reads the group from the present disks with the member on striped-1.
    EXPECT_EQ(Members(m_images), kNewMembers);
    const QJsonObject part = LdmShow(m_images, {QStringLiteral("partition"), kGroup, QStringLiteral("Disk3-02")});
    EXPECT_EQ(part[QStringLiteral("disk")].toString(), QStringLiteral("Disk3"));
    EXPECT_EQ(part[QStringLiteral("start")].toInt(), 32833);
    EXPECT_EQ(part[QStringLiteral("size")].toInt(), 32768);
    for (const QString& image : m_images) EXPECT_EQ(Members({image}), kNewMembers) << image.toStdString();

    // The column is raid5-3's own, and the volume from the new members is the original one.
    const QByteArray column = ReadBytes(Image("striped-1"), kFreedStart, kColumn);
    EXPECT_TRUE(column == ReadBytes(Fixture("raid5-3"), kRaid5Third, kColumn));
    const QByteArray volume = Assemble({ReadBytes(Image("raid5-1"), kRaid5First, kColumn),
                                        ReadBytes(Image("raid5-2"), kRaid5Second, kColumn), column});
    EXPECT_TRUE(volume == m_original);
    // The program's own reader finds the volume whole and reads the same bytes.
    const ldm::LdmScan scan = ldm::ReadDynamicDisks(platform::ListDisks());
    bool found = false;
    for (const ldm::ReadVolume& v : scan.volumes) {
        if (v.name != "Volume4") continue;
        found = true;
        EXPECT_TRUE(v.complete);
        const ldm::VolumeReader reader(v, platform::ListDisks());
        QByteArray read(int(v.size), '\0');
        ASSERT_TRUE(reader.Read(0, read.data(), size_t(read.size())));
        EXPECT_TRUE(read == m_original);
    }
    EXPECT_TRUE(found);
    QFile file(m_dir.path() + QStringLiteral("/volume4.img"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(volume);
    file.close();
    EXPECT_EQ(RunTool(QStringLiteral("ntfscat"), {file.fileName(), QStringLiteral("test.txt")}).trimmed(),
              QStringLiteral("Filesystem test"));

    // Repaired, the volume has nothing left to repair.
    EXPECT_NE(ldm::PlanRepairRaid5(platform::ListDisks(), kVolume4, 0, kFreedStart, kFreedLength, &plan)
                  .find("nothing to repair"),
              std::string::npos);
}

// raid5-1, raid5-2 and striped-1 alone: stopped after each write in turn, each disk read alone
// is the old group or the new one, a disk reading the new one finds the whole column in place,
// and the two members present give the original volume. One plan serves every run, each from
// fresh copies of the same disks; what ldmtool and the assembling make of bytes met before is
// remembered under their keys.
TEST_F(LdmRepairRaid5, StoppedAfterAnyWriteEachDiskReadsOldOrNewAndTheVolumeAsBefore) {
    const QStringList images = {Name("raid5-1"), Name("raid5-2"), Name("striped-1")};
    std::vector<platform::DiskRecord> disks = UseCopies(m_fixtures, images);
    ldmfixtures::DropVolume(disks, "Volume5");
    ldmfixtures::StartingDisks start;
    start.TakeFolder(m_dir.path() + QStringLiteral("/disks"), images);
    ldm::RepairRaid5Plan plan;
    ASSERT_EQ(ldm::PlanRepairRaid5(disks, kVolume4, 2, kFreedStart, kFreedLength, &plan), "");
    // Runs the repair on fresh copies, stopped before write `allowed`.
    const auto run = [&](int allowed, int* made) {
        disks = start.Fresh();
        return ldm::RunRepairRaid5(
            disks, plan, [&] { return (*made)++ < allowed; }, nullptr);
    };
    killtest::ReadsByBytes reads;
    // Whether raid5-1's and raid5-2's columns (and striped-1's new one, when `withNew`) assemble the
    // original volume, remembered under the keys of the columns' bytes.
    std::map<QByteArray, bool> assembled;
    const auto isOriginal = [&](bool withNew) {
        QByteArray key =
            RangeKey(Image("raid5-1"), kRaid5First, kColumn) + RangeKey(Image("raid5-2"), kRaid5Second, kColumn);
        if (withNew) key += RangeKey(Image("striped-1"), kFreedStart, kColumn);
        const auto found = assembled.find(key);
        if (found != assembled.end()) return found->second;
        return assembled[key] = Assemble({ReadBytes(Image("raid5-1"), kRaid5First, kColumn),
                                          ReadBytes(Image("raid5-2"), kRaid5Second, kColumn),
                                          withNew ? ReadBytes(Image("striped-1"), kFreedStart, kColumn)
                                                  : QByteArray()}) == m_original;
    };
    int writes = 0;
    ASSERT_TRUE(run(std::numeric_limits<int>::max(), &writes));
    // Four writes of the column (4 MiB each), then eight for each of the three databases (see WriteDatabase).
    constexpr int kColumnWrites = 4;
    ASSERT_EQ(writes, kColumnWrites + 3 * 8);
    for (int allowed = 0; allowed <= writes; ++allowed) {
        SCOPED_TRACE(allowed);
        int made = 0;
        EXPECT_EQ(run(allowed, &made), allowed == writes);
        int renewed = 0;
        for (const QString& image : m_images) {
            const QString members = reads.Read(QStringLiteral("members"), {image}, [&] { return Members({image}); });
            EXPECT_TRUE(members == kOldMembers || members == kNewMembers)
                << image.toStdString() << members.toStdString();
            renewed += members == kNewMembers;
        }
        EXPECT_TRUE(isOriginal(false));
        // No database names the new place before the whole column is there.
        if (renewed > 0) {
            EXPECT_TRUE(isOriginal(true));
        }
        EXPECT_EQ(renewed, allowed == writes ? 3 : allowed <= kColumnWrites ? 0 : renewed);
    }
}

}  // namespace
