// A change of a dynamic-disk group stopped between two disks' databases is finished at the next
// start: Convert to Basic (either side of the mirror, with a third disk of the group; on the 2003 R2
// group also a simple volume's disk) and Repair RAID-5 stopped before each write in turn, on both
// Windows-made groups, then the start's finishing, leave ldmtool reading the group's remaining disks
// together and each alone as one group, as before the change when nothing was written and as after
// it otherwise; the converted disk basic with its NTFS whole; the RAID-5 volume equal to the
// original; the record gone. A record one of whose disks holds a third database, or that is a
// link, blocks its disks and nothing is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstring>
#include <limits>

#include "BlockingFiles.h"
#include "ImageBytes.h"
#include "LdmConvertToBasic.h"
#include "LdmDatabase.h"
#include "LdmGroupChangeFinish.h"
#include "LdmGroupChangeRecord.h"
#include "LdmRepairRaid5.h"
#include "dynamic/LdmDropVolume.h"
#include "dynamic/LdmFixtures.h"
#include "dynamic/LdmGroupTest.h"
#include "dynamic/LdmRulesCheck.h"
#include "dynamic/LdmStoppedRuns.h"
#include "dynamic/LdmToolRead.h"
#include "platform/DiskTable.h"

namespace {

const QString kGroup2008 = ldmfixtures::Set2008().groupGuid, kGroup2003 = ldmfixtures::Set2003().groupGuid;
const std::string kVolume4 = "06495ac0-fbfd-11e1-8cf9-52540061f5db";
const std::string kRaid1 = "f8528b30-cbe8-4ce0-9188-e60e39afcc72";  // the 2003 R2 group's RAID-5
constexpr int64_t kSector = 512;
constexpr int64_t kPlexStart = 65570 + 94, kPlexSectors = 32768;  // the mirror's side on the GPT disk
constexpr int64_t kChunk = 128 * kSector;
constexpr int64_t kRaid5First = (63 + 65) * kSector, kRaid5Other = (65570 + 94) * kSector;
constexpr int64_t kFreedStart = (63 + 32833) * kSector, kFreedLength = (100289 - 32833) * kSector;
// Every 2003 R2 volume's member fills its disk's data area from sector 63, which is 96327 sectors.
constexpr int64_t kData2003 = 63, kMember2003 = 96256, kDataSectors2003 = 96327;

QString Name(const char* name, const char* set = "2008r2") { return QStringLiteral("ldm-%1-%2.img").arg(set, name); }
QString Name2003(const char* name) { return Name(name, "2003r2"); }

// Runs a tool; its standard output and error together.
QString RunAll(const QString& program, const QStringList& arguments, int* status = nullptr) {
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    tool.waitForFinished(120000);
    if (status) *status = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    return QString::fromUtf8(tool.readAll());
}

QByteArray ReadBytes(const QString& image, int64_t offset, int64_t length) {
    QFile file(image);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset)) return QByteArray();
    return file.read(length);
}

QByteArray FileHash(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray();
}

// A left-symmetric RAID-5 volume of 64 KiB chunks from its columns of `columnBytes` each.
QByteArray Assemble(const std::vector<QByteArray>& columns, int64_t columnBytes) {
    const int n = int(columns.size());
    for (const QByteArray& c : columns)
        if (c.size() != columnBytes) return QByteArray();
    QByteArray volume;
    for (int64_t row = 0; row < columnBytes / kChunk; ++row) {
        const int parity = int((n - 1) - row % n);
        for (int k = 0; k < n - 1; ++k) volume += columns[(parity + 1 + k) % n].mid(int(row * kChunk), int(kChunk));
    }
    return volume;
}

// A disk's database and KLOG as a reader finds them (through its TOCBLOCK); what went wrong when
// it cannot be read.
QByteArray DatabaseAndLog(const QString& image) {
    const int fd = ::open(image.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    ldm::LdmMetadata m;
    std::string why = "it cannot be opened";
    const bool read = fd >= 0 && ldm::ReadLdmMetadata(fd, 512, &m, &why);
    if (fd >= 0) ::close(fd);
    if (!read) return QByteArray("unreadable: ") + why.c_str();
    QByteArray bytes(reinterpret_cast<const char*>(m.Vmdb()), int(m.UsedBytes()));
    bytes.append(reinterpret_cast<const char*>(m.Log()), int(m.KlogSectorCount() * m.sectorSize));
    return bytes;
}

// A Convert to Basic of one disk of a group beside other disks of it.
struct ConvertCase {
    const char* what;
    QStringList images;      // the table's disks
    int converted;           // index in `images`, its disk number
    const char* dropped;     // a volume dropped from the group first, or none
    int64_t start, sectors;  // the converted disk's volume, afterwards a basic NTFS partition
    bool gpt;
};

// A Repair RAID-5 of a group's RAID-5 volume onto space a dropped volume freed.
struct RepairCase {
    QStringList images;  // the table's disks: the present members and the target
    const char* dropped;
    std::string volume;
    int target;  // index in `images`
    int64_t freeStart, freeLength;
    std::vector<std::pair<QString, int64_t>> columns;  // the fixtures' members in column order, their offsets
    int absent;                                        // the column rebuilt on the target
    int64_t columnBytes;
    int columnWrites;  // the column's writes before the databases'
    QString rebuilt;   // the volume as ldmtool reads it after the repair
};

class LdmGroupChange : public LdmGroupTest {
protected:
    LdmGroupChange() : LdmGroupTest({"tar", "ldmtool", "sgdisk", "sfdisk", "blkid", "ntfscat"}) {}
    // The fixtures `images`, with volume `dropped` (when one is named) dropped from the group: the
    // disks a change starts from (m_start), as the disk table of disks/; their disk records.
    std::vector<platform::DiskRecord> Prepare(const QStringList& images, const char* dropped) {
        const QString folder = m_dir.path() + QStringLiteral("/disks");
        QDir(folder).removeRecursively();
        QStringList sources;
        for (const QString& image : images) sources << m_fixtures + '/' + image;
        m_start.Take(folder, sources, images);
        std::vector<platform::DiskRecord> disks = m_start.Fresh();
        if (dropped) {
            ldmfixtures::DropVolume(disks, dropped);
            m_start.TakeFolder(folder, images);
        }
        return disks;
    }
    // What `read` makes of the image at `image`, remembered under the key of its bytes.
    QString Remembered(const QString& what, const QString& image, const std::function<QString()>& read) {
        return m_tools.Read(what, {image}, read);
    }
    QString Disk(const QString& image) const { return m_dir.path() + QStringLiteral("/disks/") + image; }
    QStringList Disks(const QStringList& images) const {
        QStringList paths;
        for (const QString& image : images) paths << Disk(image);
        return paths;
    }
    static bool Present(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0;
    }

    // The disk converted beside the others of group `guid`, stopped before each write in turn,
    // then finished as the next start does.
    void ExpectConvertStoppedAtAnyWriteIsFinished(const ConvertCase& c, const QString& guid);
    // The RAID-5 volume repaired, stopped before each write in turn, then finished as the next
    // start does; its bytes, once the databases name the new member, the original's.
    void ExpectRepairStoppedAtAnyWriteIsFinished(const RepairCase& c, const QString& guid);

    ldmfixtures::StartingDisks m_start;
    ldmfixtures::GroupReads m_reads;  // ldmtool's reads of the group
    killtest::ReadsByBytes m_tools;   // the other peers' reads of a disk
};

void LdmGroupChange::ExpectConvertStoppedAtAnyWriteIsFinished(const ConvertCase& c, const QString& guid) {
    SCOPED_TRACE(c.what);
    const QStringList& images = c.images;
    QStringList others = images;
    others.removeAt(c.converted);
    // The group as the other disks together and each alone read it, when they agree.
    const auto agreed = [&] { return m_reads.Agreed(Disks(others), guid, false); };
    // One plan for every run, each from fresh copies of the same disks.
    std::vector<platform::DiskRecord> disks = Prepare(images, c.dropped);
    ldm::ConvertToBasicPlan plan;
    ASSERT_EQ(ldm::PlanConvertToBasic(disks, c.converted, &plan), "");
    const auto run = [&](int allowed, int* made) {
        disks = m_start.Fresh();
        return ldm::RunConvertToBasic(
            disks, plan, [&] { return (*made)++ < allowed; }, nullptr);
    };
    const QString before = agreed();
    QList<QByteArray> oldBytes, newBytes;  // each other member's database and KLOG
    for (const QString& image : others) oldBytes << DatabaseAndLog(Disk(image));
    int writes = 0;
    ASSERT_TRUE(run(std::numeric_limits<int>::max(), &writes));
    const QString after = agreed();
    for (const QString& image : others) newBytes << DatabaseAndLog(Disk(image));
    EXPECT_EQ(ldmfixtures::BrokenRules(Disks(others)), "");
    for (const QString& read : {before, after})
        ASSERT_FALSE(read.startsWith(QStringLiteral("unreadable")) || read.startsWith(QStringLiteral("disagreeing")))
            << read.toStdString();
    ASSERT_NE(before, after);
    // Two members' databases of eight writes each (see WriteDatabase), then the disk's own writes.
    ASSERT_GE(writes, 2 * 8 + 3);

    // Without the finishing, a stop between the first member's database and the second's
    // leaves the group's disks disagreeing.
    bool disagreed = false;
    for (int allowed = 0; allowed <= writes; ++allowed) {
        SCOPED_TRACE(allowed);
        int made = 0;
        EXPECT_EQ(run(allowed, &made), allowed == writes);
        if (allowed == 8) disagreed = agreed().startsWith(QStringLiteral("disagreeing"));
        // At the stop each other member holds its old database and KLOG or its new ones, and
        // ldmtool reads it alone as the group before or after.
        for (int i = 0; i < others.size(); ++i) {
            const QByteArray now = DatabaseAndLog(Disk(others[i]));
            EXPECT_TRUE(now == oldBytes[i] || now == newBytes[i]) << others[i].toStdString();
            const QString alone = m_reads.Group({Disk(others[i])}, false, guid);
            EXPECT_TRUE(alone == before || alone == after) << alone.toStdString();
        }
        const std::string record = ldm::GroupChangeRecordPathOf(c.converted);
        EXPECT_EQ(Present(record), allowed > 0 && allowed < writes);

        EXPECT_EQ(ldm::FinishGroupChanges(), 0);
        EXPECT_FALSE(Present(record));
        EXPECT_EQ(agreed(), allowed == 0 ? before : after);
        if (allowed > 0) {
            EXPECT_EQ(ldmfixtures::BrokenRules(Disks(others)), "");
        }
        const QString image = Disk(images[c.converted]);
        const QString scan = Remembered(QStringLiteral("scan"), image, [&] {
            return RunAll(QStringLiteral("ldmtool"), {QStringLiteral("-d"), image, QStringLiteral("scan")});
        });
        if (allowed == 0) {
            EXPECT_TRUE(scan.contains(guid)) << scan.toStdString();
            continue;
        }
        // The converted disk: basic, its table sound, its NTFS where the volume lay.
        EXPECT_FALSE(scan.contains(guid)) << scan.toStdString();
        if (c.gpt) {
            EXPECT_TRUE(Remembered(QStringLiteral("sgdisk"), image, [&] {
                            return RunAll(QStringLiteral("sgdisk"), {QStringLiteral("-v"), image});
                        }).contains(QStringLiteral("No problems found")));
        } else {
            const QString table = Remembered(QStringLiteral("sfdisk"), image, [&] {
                return RunAll(QStringLiteral("sfdisk"), {QStringLiteral("-d"), image});
            });
            EXPECT_TRUE(table.contains(QStringLiteral("start=%1, size=%2, type=7").arg(c.start, 12).arg(c.sectors, 12)))
                << table.toStdString();
            EXPECT_FALSE(table.contains(QStringLiteral("type=42"))) << table.toStdString();
        }
        EXPECT_EQ(Remembered(QStringLiteral("blkid"), image,
                             [&] {
                                 return RunAll(QStringLiteral("blkid"),
                                               {QStringLiteral("-p"), QStringLiteral("-o"), QStringLiteral("value"),
                                                QStringLiteral("-s"), QStringLiteral("TYPE"), QStringLiteral("-O"),
                                                QString::number(c.start * kSector), image});
                             })
                      .trimmed(),
                  QStringLiteral("ntfs"));
        const QString text = Remembered(QStringLiteral("ntfscat"), image, [&] {
            const QString side = m_dir.path() + QStringLiteral("/side.img");
            QFile part(side);
            if (!part.open(QIODevice::WriteOnly)) return QStringLiteral("side.img cannot be written");
            part.write(ReadBytes(image, c.start * kSector, c.sectors * kSector));
            part.close();
            return RunAll(QStringLiteral("ntfscat"), {side, QStringLiteral("test.txt")});
        });
        EXPECT_EQ(text.trimmed(), QStringLiteral("Filesystem test"));
    }
    EXPECT_TRUE(disagreed);
}

void LdmGroupChange::ExpectRepairStoppedAtAnyWriteIsFinished(const RepairCase& c, const QString& guid) {
    const QStringList& images = c.images;
    const auto agreed = [&] { return m_reads.Agreed(Disks(images), guid, false); };
    std::vector<QByteArray> columns;
    for (const auto& [image, offset] : c.columns)
        columns.push_back(ReadBytes(m_fixtures + '/' + image, offset, c.columnBytes));
    const QByteArray original = Assemble(columns, c.columnBytes);
    ASSERT_EQ(original.size(), 2 * c.columnBytes);
    // Whether the volume read from the members the group names is the original, remembered under
    // the keys of the disks' bytes.
    const auto whole = [&] {
        QStringList members;
        for (size_t i = 0; i < c.columns.size(); ++i)
            members << Disk(int(i) == c.absent ? images[c.target] : c.columns[i].first);
        return m_tools.Read(QStringLiteral("volume"), members, [&] {
            for (size_t i = 0; i < c.columns.size(); ++i)
                columns[i] = int(i) == c.absent
                                 ? ReadBytes(Disk(images[c.target]), c.freeStart, c.columnBytes)
                                 : ReadBytes(Disk(c.columns[i].first), c.columns[i].second, c.columnBytes);
            return Assemble(columns, c.columnBytes) == original ? QStringLiteral("the original")
                                                                : QStringLiteral("another volume");
        });
    };
    // One plan for every run, each from fresh copies of the same disks.
    std::vector<platform::DiskRecord> disks = Prepare(images, c.dropped);
    ldm::RepairRaid5Plan plan;
    ASSERT_EQ(ldm::PlanRepairRaid5(disks, c.volume, c.target, c.freeStart, c.freeLength, &plan), "");
    const auto run = [&](int allowed, int* made) {
        disks = m_start.Fresh();
        return ldm::RunRepairRaid5(
            disks, plan, [&] { return (*made)++ < allowed; }, nullptr);
    };
    const QString before = agreed();
    QList<QByteArray> oldBytes, newBytes;  // each member's database and KLOG
    for (const QString& image : images) oldBytes << DatabaseAndLog(Disk(image));
    int writes = 0;
    ASSERT_TRUE(run(std::numeric_limits<int>::max(), &writes));
    const QString after = agreed();
    for (const QString& image : images) newBytes << DatabaseAndLog(Disk(image));
    EXPECT_EQ(ldmfixtures::BrokenRules(Disks(images)), "");
    ASSERT_TRUE(after.contains(c.rebuilt)) << after.toStdString();
    ASSERT_EQ(writes, c.columnWrites + images.size() * 8);
    bool disagreed = false;
    for (int allowed = 0; allowed <= writes; ++allowed) {
        SCOPED_TRACE(allowed);
        int made = 0;
        EXPECT_EQ(run(allowed, &made), allowed == writes);
        if (allowed == c.columnWrites + 8) disagreed = agreed().startsWith(QStringLiteral("disagreeing"));
        for (int i = 0; i < images.size(); ++i) {
            const QByteArray now = DatabaseAndLog(Disk(images[i]));
            EXPECT_TRUE(now == oldBytes[i] || now == newBytes[i]) << images[i].toStdString();
            const QString alone = m_reads.Group({Disk(images[i])}, false, guid);
            EXPECT_TRUE(alone == before || alone == after) << alone.toStdString();
        }
        const std::string record = ldm::GroupChangeRecordPathOf(c.target);
        EXPECT_EQ(Present(record), allowed > c.columnWrites && allowed < writes);

        EXPECT_EQ(ldm::FinishGroupChanges(), 0);
        EXPECT_FALSE(Present(record));
        const bool renewed = allowed > c.columnWrites;
        EXPECT_EQ(agreed(), renewed ? after : before);
        if (renewed) {
            EXPECT_EQ(ldmfixtures::BrokenRules(Disks(images)), "");
            EXPECT_EQ(whole(), QStringLiteral("the original"));
        }
    }
    EXPECT_TRUE(disagreed);
}

// Either side of the mirror converted beside a third disk of the group.
TEST_F(LdmGroupChange, ConvertToBasicStoppedAtAnyWriteIsFinishedAtTheNextStart) {
    const QStringList images = {Name("mirrored-1"), Name("mirrored-2"), Name("spanned-2")};
    const ConvertCase cases[] = {{"GPT", images, 1, nullptr, kPlexStart, kPlexSectors, true},
                                 {"MBR", images, 0, "Volume5", 128, kPlexSectors, false}};
    for (const ConvertCase& c : cases) ExpectConvertStoppedAtAnyWriteIsFinished(c, kGroup2008);
}

// On the 2003 R2 group (disk records over two VBLK entries, four TOCBLOCK copies): either side of
// the mirror beside simple-1, and simple-1, whose simple volume lies whole on it, beside the
// spanned volume's disks.
TEST_F(LdmGroupChange, On2003R2ConvertToBasicStoppedAtAnyWriteIsFinishedAtTheNextStart) {
    const QStringList mirror = {Name2003("mirrored-1"), Name2003("mirrored-2"), Name2003("simple-1")};
    const QStringList simple = {Name2003("simple-1"), Name2003("spanned-1"), Name2003("spanned-2")};
    const ConvertCase cases[] = {{"mirrored-1", mirror, 0, nullptr, kData2003, kMember2003, false},
                                 {"mirrored-2", mirror, 1, nullptr, kData2003, kMember2003, false},
                                 {"simple-1", simple, 0, nullptr, kData2003, kMember2003, false}};
    for (const ConvertCase& c : cases) ExpectConvertStoppedAtAnyWriteIsFinished(c, kGroup2003);
}

// raid5-1, raid5-2 and striped-1 with Volume5 dropped: raid5-3's column rebuilt on striped-1.
TEST_F(LdmGroupChange, RepairRaid5StoppedAtAnyWriteIsFinishedAtTheNextStart) {
    constexpr int64_t kColumn = 32768 * kSector;
    ExpectRepairStoppedAtAnyWriteIsFinished(
        {{Name("raid5-1"), Name("raid5-2"), Name("striped-1")},
         "Volume5",
         kVolume4,
         2,
         kFreedStart,
         kFreedLength,
         {{Name("raid5-1"), kRaid5First}, {Name("raid5-2"), kRaid5Other}, {Name("raid5-3"), kRaid5Other}},
         2,
         kColumn,
         4,  // in runs of 4 MiB
         QStringLiteral("Volume4 RAID5 %1 Disk7-01,Disk8-01,Disk3-02").arg(2 * kColumn / kSector)},
        kGroup2008);
}

// The 2003 R2 group's raid5-1, raid5-2 and simple-1 with Volume1 dropped: raid5-3's column, the
// first, rebuilt on simple-1.
TEST_F(LdmGroupChange, On2003R2RepairRaid5StoppedAtAnyWriteIsFinishedAtTheNextStart) {
    constexpr int64_t kColumn = kMember2003 * kSector;
    ExpectRepairStoppedAtAnyWriteIsFinished(
        {{Name2003("raid5-1"), Name2003("raid5-2"), Name2003("simple-1")},
         "Volume1",
         kRaid1,
         2,
         kData2003 * kSector,
         kDataSectors2003 * kSector,
         {{Name2003("raid5-3"), kData2003 * kSector},
          {Name2003("raid5-2"), kData2003 * kSector},
          {Name2003("raid5-1"), kData2003 * kSector}},
         0,
         kColumn,
         12,  // in runs of 4 MiB
         QStringLiteral("Raid1 RAID5 %1 Disk1-01,Disk9-01,Disk8-01").arg(2 * kColumn / kSector)},
        kGroup2003);
}

// Convert to Basic and Repair RAID-5 stopped between two members' databases, then the disks
// folder copied as a person copies a VM's disks (cp -a: other files, the record with them) or
// reached through another spelling of its path: the start finishes the change on the disks it
// finds there, and ldmtool reads the group as one at the new sequence. The record beside a disk
// that holds none of the states it lists is refused as another disk's, in words, and nothing is
// written.
TEST_F(LdmGroupChange, CopiedDisksStoppedBetweenTwoDisksAreFinished) {
    const auto in = [](const QString& folder, const QStringList& names) {
        QStringList paths;
        for (const QString& name : names) paths << folder + '/' + name;
        return paths;
    };
    const auto committed = [](const QString& image) {
        const int fd = ::open(image.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        ldm::LdmMetadata m;
        const bool read = fd >= 0 && ldm::ReadLdmMetadata(fd, 512, &m, nullptr);
        if (fd >= 0) ::close(fd);
        return read ? m.CommittedSequence() : 0;
    };
    const struct {
        const char* what;
        QStringList images;
        QStringList read;  // the disks of the group afterwards
        const char* dropped;
        int recordDisk;
        int stopAt;        // the first member's database written, not the second's
        int sequenceStep;  // the commit ids the change takes
    } changes[] = {
        {"Convert to Basic",
         {Name("mirrored-1"), Name("mirrored-2"), Name("spanned-2")},
         {Name("mirrored-1"), Name("spanned-2")},
         nullptr,
         1,
         8,
         1},
        {"Repair RAID-5",
         {Name("raid5-1"), Name("raid5-2"), Name("striped-1")},
         {Name("raid5-1"), Name("raid5-2"), Name("striped-1")},
         "Volume5",
         2,
         4 + 8,
         2},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        Prepare(c.images, c.dropped);
        const bool converts = c.recordDisk == 1;
        const auto stopBetween = [&] {
            const std::vector<platform::DiskRecord> disks = m_start.Fresh();
            int made = 0;
            const ldm::WriteGate gate = [&] { return made++ < c.stopAt; };
            if (converts) {
                ldm::ConvertToBasicPlan plan;
                EXPECT_EQ(ldm::PlanConvertToBasic(disks, 1, &plan), "");
                EXPECT_FALSE(ldm::RunConvertToBasic(disks, plan, gate, nullptr));
            } else {
                ldm::RepairRaid5Plan plan;
                EXPECT_EQ(ldm::PlanRepairRaid5(disks, kVolume4, 2, kFreedStart, kFreedLength, &plan), "");
                EXPECT_FALSE(ldm::RunRepairRaid5(disks, plan, gate, nullptr));
            }
            EXPECT_TRUE(Present(ldm::GroupChangeRecordPathOf(c.recordDisk)));
        };
        m_start.Fresh();
        const uint64_t before = committed(Disk(c.read[0]));
        stopBetween();
        ASSERT_EQ(ldm::FinishGroupChanges(), 0);
        const QString after = m_reads.Agreed(Disks(c.read), kGroup2008, false);
        ASSERT_FALSE(after.startsWith(QStringLiteral("unreadable")) || after.startsWith(QStringLiteral("disagreeing")))
            << after.toStdString();

        for (const char* how : {"copied", "respelt"}) {
            SCOPED_TRACE(how);
            stopBetween();
            ASSERT_TRUE(m_reads.Agreed(Disks(c.read), kGroup2008, false).startsWith(QStringLiteral("disagreeing")));
            QString folder = m_dir.path() + QStringLiteral("/disks");
            if (std::string(how) == "copied") {
                const QString copy = m_dir.path() + QStringLiteral("/copy");
                QDir(copy).removeRecursively();
                int status = -1;
                RunAll(QStringLiteral("cp"), {QStringLiteral("-a"), folder, copy}, &status);
                ASSERT_EQ(status, 0);
                folder = copy;
            } else {
                ASSERT_TRUE(QDir().mkpath(m_dir.path() + QStringLiteral("/bin")));
                folder = m_dir.path() + QStringLiteral("/bin/../disks");
            }
            platform::SetDisksFolder(folder.toStdString());
            platform::ReloadDiskTable();
            const std::string record = ldm::GroupChangeRecordPathOf(c.recordDisk);
            ASSERT_TRUE(Present(record));
            const std::vector<ldm::GroupChangeCheck> found = ldm::FindGroupChanges();
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].state, ldm::GroupChangeCheck::kFinishable) << found[0].detail;
            EXPECT_EQ(ldm::FinishGroupChanges(), 0);
            EXPECT_FALSE(Present(record));
            EXPECT_EQ(m_reads.Agreed(in(folder, c.read), kGroup2008, false).toStdString(), after.toStdString());
            EXPECT_EQ(ldmfixtures::BrokenRules(in(folder, c.read)), "");
            for (const QString& image : in(folder, c.read))
                EXPECT_EQ(committed(image), before + uint64_t(c.sequenceStep));
            if (converts) {
                EXPECT_FALSE(RunAll(QStringLiteral("ldmtool"),
                                    {QStringLiteral("-d"), in(folder, c.images)[1], QStringLiteral("scan")})
                                 .contains(kGroup2008));
            }
        }
    }

    const QStringList images = {Name("mirrored-1"), Name("mirrored-2"), Name("spanned-2")};
    {
        const std::vector<platform::DiskRecord> disks = Prepare(images, nullptr);
        ldm::ConvertToBasicPlan plan;
        ASSERT_EQ(ldm::PlanConvertToBasic(disks, 1, &plan), "");
        int made = 0;
        ASSERT_FALSE(ldm::RunConvertToBasic(
            disks, plan, [&] { return made++ < 8; }, nullptr));
    }
    // The record moved beside raid5-1, which none of its disks is.
    const QString folder = m_dir.path() + QStringLiteral("/disks");
    ASSERT_TRUE(killtest::CopySparse((m_fixtures + '/' + Name("raid5-1")).toStdString(),
                                     (folder + '/' + Name("raid5-1")).toStdString()));
    const std::string moved = (folder + '/' + Name("raid5-1")).toStdString() + ".group-change";
    ASSERT_EQ(::rename(ldm::GroupChangeRecordPathOf(1).c_str(), moved.c_str()), 0);
    const QStringList table = {images[0], Name("raid5-1"), images[2]};
    ASSERT_TRUE(ldmfixtures::WriteDiskTable(folder, table));
    platform::ReloadDiskTable();
    ASSERT_EQ(ldm::GroupChangeRecordPathOf(1), moved);
    QList<QByteArray> hashes;
    for (const QString& image : in(folder, table)) hashes << FileHash(image);
    EXPECT_EQ(ldm::FinishGroupChanges(), 1);
    for (int i = 0; i < table.size(); ++i) EXPECT_EQ(FileHash(in(folder, table)[i]), hashes[i]) << i;
    const std::vector<ldm::GroupChangeCheck> found = ldm::FindGroupChanges();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].state, ldm::GroupChangeCheck::kOtherDisk);
    const std::vector<panelhost::BlockingFile> files = panelhost::BlockingFilesOf(1);
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const panelhost::BlockingFile& f) {
        return f.path == moved && f.reason == QStringLiteral("it belongs to another disk");
    }));
}

// A record one of whose disks holds a third database, or that is a link, blocks every disk it
// names; the start writes nothing and leaves it (the link's target untouched).
TEST_F(LdmGroupChange, ARecordThatCannotBeTrustedBlocksItsDisksAndNothingIsWritten) {
    const QStringList images = {Name("mirrored-1"), Name("mirrored-2"), Name("spanned-2")};
    Prepare(images, nullptr);
    for (const char* hostile : {"third database", "link"}) {
        SCOPED_TRACE(hostile);
        // Stopped after the first member's database: the second still holds the old one.
        std::vector<platform::DiskRecord> disks = m_start.Fresh();
        ldm::ConvertToBasicPlan plan;
        ASSERT_EQ(ldm::PlanConvertToBasic(disks, 1, &plan), "");
        int made = 0;
        ASSERT_FALSE(ldm::RunConvertToBasic(
            disks, plan, [&] { return made++ < 8; }, nullptr));
        const std::string record = ldm::GroupChangeRecordPathOf(1);
        ASSERT_TRUE(Present(record));
        ldm::GroupChangeCheck::State expected = ldm::GroupChangeCheck::kDiskDifferent;
        const std::string aside = (m_dir.path() + QStringLiteral("/aside.rec")).toStdString();
        if (std::string(hostile) == "link") {
            ASSERT_EQ(::rename(record.c_str(), aside.c_str()), 0);
            ASSERT_EQ(::symlink(aside.c_str(), record.c_str()), 0);
            expected = ldm::GroupChangeCheck::kLink;
        } else {
            // spanned-2 (disk 2) gets a database of its own: the old one a step further on.
            const int fd = platform::OpenDiskImage(disks[2], true);
            ldm::LdmMetadata m;
            std::string why;
            ASSERT_TRUE(ldm::ReadLdmMetadata(fd, 512, &m, &why)) << why;
            std::vector<uint8_t> third(m.Vmdb(), m.Vmdb() + m.UsedBytes());
            third[0x75 + 7] += 2;
            third[0x7D + 7] += 2;
            ASSERT_TRUE(ldm::WriteDatabase(fd, m, third, nullptr, &why)) << why;
            ::close(fd);
        }
        QList<QByteArray> hashes;
        for (const QString& image : images) hashes << FileHash(Disk(image));
        const QByteArray recordHash = FileHash(QString::fromStdString(aside));

        EXPECT_EQ(ldm::FinishGroupChanges(), 1);
        for (int i = 0; i < images.size(); ++i) EXPECT_EQ(FileHash(Disk(images[i])), hashes[i]) << i;
        ASSERT_TRUE(Present(record));
        const std::vector<ldm::GroupChangeCheck> found = ldm::FindGroupChanges();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].state, expected);
        EXPECT_EQ(found[0].path, record);
        // The window names it on each disk it blocks: all three for a record it could read.
        const std::vector<int> blocked =
            expected == ldm::GroupChangeCheck::kLink ? std::vector<int>{1} : std::vector<int>{0, 1, 2};
        for (int disk = 0; disk < 3; ++disk) {
            const std::vector<panelhost::BlockingFile> files = panelhost::BlockingFilesOf(disk);
            const bool named = std::any_of(files.begin(), files.end(), [&](const panelhost::BlockingFile& f) {
                return f.path == record && !f.reason.isEmpty();
            });
            EXPECT_EQ(named, std::count(blocked.begin(), blocked.end(), disk) > 0) << disk;
        }
        if (expected == ldm::GroupChangeCheck::kLink) {
            struct stat st {};
            ASSERT_EQ(::lstat(record.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            EXPECT_EQ(FileHash(QString::fromStdString(aside)), recordHash);
        }
        ::unlink(record.c_str());
        ::unlink(aside.c_str());
    }
}

}  // namespace
