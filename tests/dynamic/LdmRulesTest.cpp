// The rules of an LDM metadata area (LdmDatabaseRules.h): first read from every Windows-made disk
// of both fixture groups (the KLOG's place and entries, the sequences, the copies, the checksums,
// the database equal on all members), with the checker shown to catch each rule broken; then
// databases every writer of the program writes (Convert to Basic of a mirror's side, of a simple
// volume's disk and of a disk holding no volume, Repair RAID-5, Create Volume, Delete Volume, a
// basic disk joining the group, on both groups) checked by the same checker on every disk of the
// group left, the committed sequence moved on by exactly the transactions the change takes; and a
// database write an earlier version stopped, completed with its KLOG.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstring>
#include <functional>

#include "LdmConvertToBasic.h"
#include "LdmConvertToDynamic.h"
#include "LdmDatabase.h"
#include "LdmDatabaseRules.h"
#include "LdmDiskReader.h"
#include "LdmRepairRaid5.h"
#include "LdmVolumeCreate.h"
#include "LdmVolumeDelete.h"
#include "dynamic/LdmDropVolume.h"
#include "dynamic/LdmFixtures.h"
#include "dynamic/LdmGroupTest.h"
#include "platform/DiskTable.h"

namespace {

const std::string kVolume4 = "06495ac0-fbfd-11e1-8cf9-52540061f5db";
const std::string kRaid1 = "f8528b30-cbe8-4ce0-9188-e60e39afcc72";  // the 2003 R2 group's RAID-5
constexpr int64_t kSector = 512;
constexpr int64_t kFreedStart = (63 + 32833) * kSector, kFreedLength = (100289 - 32833) * kSector;

ldm::LdmMetadata Read(const QString& image) {
    ldm::LdmMetadata m;
    const int fd = ::open(image.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    std::string why;
    EXPECT_TRUE(fd >= 0 && ldm::ReadLdmMetadata(fd, 512, &m, &why)) << image.toStdString() << ": " << why;
    if (fd >= 0) ::close(fd);
    return m;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

uint64_t Be64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    return v;
}

// The writers, planned and run on `disks`: what went wrong, empty when the change is written.
std::string ConvertToBasic(const std::vector<platform::DiskRecord>& disks, int number) {
    ldm::ConvertToBasicPlan plan;
    std::string why = ldm::PlanConvertToBasic(disks, number, &plan);
    if (why.empty()) ldm::RunConvertToBasic(disks, plan, nullptr, &why);
    return why;
}

std::string RepairRaid5(const std::vector<platform::DiskRecord>& disks, const std::string& volume, int target,
                        int64_t start, int64_t length) {
    ldm::RepairRaid5Plan plan;
    std::string why = ldm::PlanRepairRaid5(disks, volume, target, start, length, &plan);
    if (why.empty()) ldm::RunRepairRaid5(disks, plan, nullptr, &why);
    return why;
}

// A simple volume of 1 MiB at the first 64 KiB boundary of disk `number`'s first free run that
// holds it.
std::string CreateVolume(const std::vector<platform::DiskRecord>& disks, int number) {
    constexpr int64_t kMiB = 1 << 20, kAlign = 64 << 10;
    ldm::NewVolumeChoice choice;
    choice.diskNumber = number;
    for (const auto& [offset, length] : ldm::FreeDataRuns(disks, number)) {
        const int64_t aligned = (offset + kAlign - 1) / kAlign * kAlign;
        if (offset + length - aligned >= kMiB) {
            choice.offset = aligned, choice.length = kMiB;
            break;
        }
    }
    if (choice.length == 0) return "no free run of 1 MiB on disk " + std::to_string(number);
    ldm::CreateVolumePlan plan;
    std::string why = ldm::PlanCreateVolume(disks, choice, std::string(), &plan);
    if (why.empty()) ldm::RunCreateVolume(disks, plan, nullptr, &why);
    return why;
}

std::string DeleteVolume(const std::vector<platform::DiskRecord>& disks, const std::string& name) {
    std::string guid;
    for (const ldm::ReadVolume& v : ldm::ReadDynamicDisks(disks).volumes)
        if (v.name == name) guid = v.guid;
    ldm::DeleteVolumePlan plan;
    std::string why = ldm::PlanDeleteVolume(disks, guid, &plan);
    if (why.empty()) ldm::RunDeleteVolume(disks, plan, nullptr, &why);
    return why;
}

// The table's last disk, basic, joins the group of the others.
std::string ConvertToDynamic(const std::vector<platform::DiskRecord>& disks) {
    ldm::ConvertToDynamicPlan plan;
    std::string why = ldm::PlanConvertToDynamic(disks, int(disks.size()) - 1, &plan);
    if (why.empty()) ldm::RunConvertToDynamic(disks, plan, nullptr, &why);
    return why;
}

class LdmRules : public LdmGroupTest {
protected:
    LdmRules() : LdmGroupTest({"tar", "ldmtool", "sfdisk"}) {}
    QString Fixture(const QString& image) const { return m_fixtures + '/' + image; }
    // Copies `images` into a fresh folder listed as the disk table; their disk records. An image
    // named "basic-..." is a basic MBR disk of 64 MiB made there: "basic-mbr.img" with one NTFS
    // partition of 10 MiB (no file system in it), any other with an empty table.
    std::vector<platform::DiskRecord> UseCopies(const QStringList& images) {
        const QString folder = m_dir.path() + QStringLiteral("/disks");
        QDir(folder).removeRecursively();
        EXPECT_TRUE(QDir().mkpath(folder));
        for (const QString& image : images) {
            const QString path = folder + '/' + image;
            if (image.startsWith(QLatin1String("basic-"))) {
                QFile file(path);
                EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(64 << 20));
                file.close();
                QProcess sfdisk;
                sfdisk.start(QStringLiteral("sfdisk"), {QStringLiteral("-q"), path});
                sfdisk.write(image == QLatin1String("basic-mbr.img") ? "label: dos\n2048,20480,7\n" : "label: dos\n");
                sfdisk.closeWriteChannel();
                EXPECT_TRUE(sfdisk.waitForFinished(120000) && sfdisk.exitCode() == 0) << image.toStdString();
                continue;
            }
            EXPECT_TRUE(QFile::copy(Fixture(image), path));
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        }
        EXPECT_TRUE(ldmfixtures::WriteDiskTable(folder, images));
        platform::SetDisksFolder(folder.toStdString());
        platform::ReloadDiskTable();
        return platform::ListDisks();
    }
    // The group's disks of the table that are still dynamic, read; their images in `images`.
    static std::vector<ldm::LdmMetadata> DynamicDisks(QStringList* images = nullptr) {
        std::vector<ldm::LdmMetadata> found;
        for (const platform::DiskRecord& d : platform::ListDisks()) {
            const int fd = platform::OpenDiskImage(d, false);
            ldm::LdmMetadata m;
            std::string why;
            if (fd >= 0 && ldm::ReadLdmMetadata(fd, 512, &m, &why)) {
                found.push_back(std::move(m));
                if (images) *images << QString::fromStdString(d.imagePath);
            }
            if (fd >= 0) ::close(fd);
        }
        return found;
    }
};

// Each rule as the Windows disks of both groups show it, read from their bytes, and the checker
// silent on them.
TEST_F(LdmRules, EveryWindowsDiskKeepsEveryRule) {
    const struct {
        ldmfixtures::FixtureSet set;
        uint64_t committed;
        const char* holder;  // the record whose commit id is the committed sequence
        int tocs;            // TOCBLOCK copies in the metadata area
        int klogEntries;     // KLOG entries in use
    } groups[] = {
        {ldmfixtures::Set2008(), 0x27, "Volume5", 2, 2},
        {ldmfixtures::Set2003(), 0x46d, "Volume4", 4, 3},
    };
    for (const auto& g : groups) {
        SCOPED_TRACE(g.set.name.toStdString());
        std::vector<ldm::LdmMetadata> group;
        for (const QString& image : g.set.images) {
            SCOPED_TRACE(image.toStdString());
            const ldm::LdmMetadata m = Read(Fixture(image));
            const uint32_t ss = m.sectorSize;
            // The TOCBLOCK names the config and log areas; the log area starts with the KLOG.
            const std::vector<ldm::TocArea> areas = ldm::TocAreas(m.Toc());
            ASSERT_EQ(areas.size(), 2u);
            EXPECT_EQ(areas[0].name, "config");
            EXPECT_EQ(areas[1].name, "log");
            EXPECT_EQ(m.databaseStart, areas[0].start);
            EXPECT_EQ(m.logStart, areas[1].start);
            ASSERT_EQ(m.KlogSectorCount(), 2u);
            // The KLOG's newest entry ends at the committed sequence; the second sector carries
            // no entry.
            const uint64_t committed = m.CommittedSequence();
            EXPECT_EQ(committed, g.committed);
            const std::vector<uint64_t> entries = ldm::KlogSequences(m.Log(), ss);
            EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](uint64_t e) { return e != 0; }), g.klogEntries);
            EXPECT_EQ(ldm::KlogNewestSequence(m.Log(), ss), committed);
            for (const uint64_t s : ldm::KlogSequences(m.Log() + ss, ss)) EXPECT_EQ(s, 0u);
            // The committed sequence is the pending one and the highest commit id.
            EXPECT_EQ(Be64(m.Vmdb() + 0x7D), committed);
            uint64_t highest = 0;
            std::string holder;
            for (const ldm::VblkRecord& r : m.records)
                if (r.commit > highest) highest = r.commit, holder = r.name;
            EXPECT_EQ(highest, committed);
            EXPECT_EQ(holder, g.holder);
            // Copies: two PRIVHEADs in the area (on GPT one of them the primary), the TOCBLOCKs.
            int heads = 0, tocs = 0;
            for (int64_t s = 0; s < m.configSectors; ++s) {
                heads += std::memcmp(m.config.data() + s * ss, "PRIVHEAD", 8) == 0;
                tocs += std::memcmp(m.config.data() + s * ss, "TOCBLOCK", 8) == 0;
            }
            EXPECT_EQ(heads, 2);
            EXPECT_EQ(tocs, g.tocs);
            EXPECT_EQ(Joined(ldm::CheckMetadataRules(m)), "");
            group.push_back(m);
        }
        EXPECT_EQ(Joined(ldm::CheckGroupRules(group)), "");
    }
    // A new group's KLOG, ended at the 2008 R2 group's sequence, is its KLOG byte for byte.
    const ldm::LdmMetadata m = Read(Fixture(ldmfixtures::Set2008().images[0]));
    const std::vector<uint8_t> made = ldm::NewKlog(m.sectorSize, m.CommittedSequence());
    EXPECT_EQ(std::memcmp(made.data(), m.Log(), made.size()), 0);
}

// The checker catches each rule broken, one at a time, on a copy of a group's metadata.
TEST_F(LdmRules, TheCheckerCatchesEveryRuleBroken) {
    std::vector<ldm::LdmMetadata> group2008, group2003;
    for (const QString& image : ldmfixtures::Set2008().images) group2008.push_back(Read(Fixture(image)));
    for (const QString& image : ldmfixtures::Set2003().images) group2003.push_back(Read(Fixture(image)));
    const ldm::LdmMetadata& first = group2008[0];
    const size_t ss = first.sectorSize, vmdb = size_t(first.databaseStart) * ss, log = size_t(first.logStart) * ss;
    const auto record = [](std::vector<ldm::LdmMetadata>& g, const std::string& name) -> ldm::VblkRecord& {
        for (ldm::VblkRecord& r : g[0].records)
            if (r.name == name) return r;
        ADD_FAILURE() << "no record " << name;
        return g[0].records[0];
    };
    const struct {
        const char* broken;
        bool older;  // on the 2003 R2 group
        std::function<void(std::vector<ldm::LdmMetadata>&)> change;
    } cases[] = {
        {"the KLOG's newest entry names", false, [&](auto& g) { g[0].config[log + 0x19 + 24 + 15] = 0x28; }},
        {"is not the highest commit id", false,
         [&](auto& g) { g[0].config[vmdb + 0x75 + 7] = 0x28, g[0].config[vmdb + 0x7D + 7] = 0x28; }},
        {"pending sequence", false, [&](auto& g) { g[0].config[vmdb + 0x7D + 7] = 0x28; }},
        {"differs from the primary", false, [&](auto& g) { g[0].privhead[0x200 - 1] ^= 1; }},
        {"checksum is wrong", false, [&](auto& g) { g[0].config[2 * ss + 0x100] ^= 1; }},
        {"differs from an earlier copy of its generation", false,
         [&](auto& g) {
             uint8_t* toc = g[0].config.data() + (first.configSectors - 3) * ss;
             toc[0x100] ^= 1;
             ldm::SetHeaderChecksum(toc, uint32_t(ss));
         }},
        {"names other areas than the one at sector 2", true,
         [&](auto& g) {
             uint8_t* toc = g[0].config.data() + 1 * ss;
             ASSERT_TRUE(ldm::PointTocArea(toc, uint32_t(ss), "log", 1500));
         }},
        {"database or log differs", false, [&](auto& g) { g[1].config[size_t(g[1].logStart) * ss + 0x1FF] ^= 1; }},
        // Disk1 of the 2008 R2 group holds Volume1 (commit id 8); Disk1 of the 2003 R2 group
        // holds Disk1-01 (commit id 0x426) of Volume1 (0x429).
        {"is not below the commit id of every volume on it", false, [&](auto& g) { record(g, "Disk1").commit = 8; }},
        {"is not below the commit id of the newest volume on it", true,
         [&](auto& g) { record(g, "Disk1").commit = 0x429; }},
        {"does not follow its newest partition's commit id", true, [&](auto& g) { record(g, "Disk1").commit = 0x425; }},
        {"flags are not of", true, [&](auto& g) { record(g, "Disk3-01").flags = 0x40; }},
        {"value after its commit id is not of", true, [&](auto& g) { record(g, "Volume2").afterCommit = 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.broken);
        std::vector<ldm::LdmMetadata> changed = c.older ? group2003 : group2008;
        c.change(changed);
        EXPECT_NE(Joined(ldm::CheckGroupRules(changed)).find(c.broken), std::string::npos)
            << Joined(ldm::CheckGroupRules(changed));
    }
}

// Every database the program writes keeps the rules, on every disk of the group left, and moves
// the committed sequence on by exactly the transactions its change takes (a writer that skips
// numbers or reuses one is caught).
TEST_F(LdmRules, EveryDatabaseTheProgramWritesKeepsThem) {
    const auto images = [](const QStringList& names, const char* version = "2008r2") {
        QStringList out;
        for (const QString& n : names) out << QStringLiteral("ldm-%1-%2.img").arg(QLatin1String(version), n);
        return out;
    };
    const QString basic = QStringLiteral("basic-mbr.img"), empty = QStringLiteral("basic-empty.img");
    const struct {
        const char* what;
        QStringList disks;
        std::vector<std::string> dropped;
        uint64_t step;  // the change's transactions, each a commit id
        std::function<std::string(const std::vector<platform::DiskRecord>&)> write;
    } cases[] = {
        // One transaction: the volumes that lose a side, or what is left of the group, carry it.
        {"Convert to Basic of the mirror's GPT side",
         images({"mirrored-1", "mirrored-2", "raid5-2"}),
         {},
         1,
         [](const auto& disks) { return ConvertToBasic(disks, 1); }},
        // Its volumes gone, mirrored-1 holds none: no record of the group left changes with it.
        {"Convert to Basic of a disk holding no volume",
         images({"mirrored-1", "mirrored-2", "raid5-1"}),
         {"Volume5", "Volume3"},
         1,
         [](const auto& disks) { return ConvertToBasic(disks, 0); }},
        // Two: the member's partition, then its volume.
        {"Repair RAID-5 onto striped-1",
         images({"raid5-1", "raid5-2", "striped-1"}),
         {"Volume5"},
         2,
         [](const auto& disks) { return RepairRaid5(disks, kVolume4, 2, kFreedStart, kFreedLength); }},
        // Two: the component and partition, then the volume.
        {"Create Volume on the mirror's GPT disk",
         images({"mirrored-1", "mirrored-2", "spanned-2"}),
         {},
         2,
         [](const auto& disks) { return CreateVolume(disks, 1); }},
        {"Delete Volume of the mirror",
         images({"mirrored-1", "mirrored-2", "spanned-2"}),
         {},
         1,
         [](const auto& disks) { return DeleteVolume(disks, "Volume3"); }},
        // Three: the disk, its partitions and components, its volumes; one for a disk holding none.
        {"a basic disk joining the group with its partition",
         ldmfixtures::Set2008().images + QStringList{basic},
         {},
         3,
         [](const auto& disks) { return ConvertToDynamic(disks); }},
        {"a basic disk holding no partition joining the group",
         ldmfixtures::Set2008().images + QStringList{empty},
         {},
         1,
         [](const auto& disks) { return ConvertToDynamic(disks); }},
        // The 2003 R2 group: disk records over two VBLK entries, four TOCBLOCK copies.
        {"Convert to Basic of the 2003 R2 mirror's side",
         images({"mirrored-1", "mirrored-2", "simple-1"}, "2003r2"),
         {},
         1,
         [](const auto& disks) { return ConvertToBasic(disks, 1); }},
        {"Convert to Basic of the 2003 R2 mirror's other side",
         images({"mirrored-1", "mirrored-2", "simple-1"}, "2003r2"),
         {},
         1,
         [](const auto& disks) { return ConvertToBasic(disks, 0); }},
        {"Convert to Basic of the 2003 R2 simple volume's disk",
         images({"simple-1", "spanned-1", "spanned-2"}, "2003r2"),
         {},
         1,
         [](const auto& disks) { return ConvertToBasic(disks, 0); }},
        {"Repair RAID-5 of the 2003 R2 group onto simple-1",
         images({"raid5-1", "raid5-2", "simple-1"}, "2003r2"),
         {"Volume1"},
         2,
         [](const auto& disks) { return RepairRaid5(disks, kRaid1, 2, 63 * kSector, 96327 * kSector); }},
        {"Create Volume on the 2003 R2 group's simple-1",
         images({"simple-1", "mirrored-1", "spanned-2"}, "2003r2"),
         {"Volume1"},
         2,
         [](const auto& disks) { return CreateVolume(disks, 0); }},
        {"Delete Volume of the 2003 R2 mirror",
         images({"mirrored-1", "mirrored-2", "simple-1"}, "2003r2"),
         {},
         1,
         [](const auto& disks) { return DeleteVolume(disks, "Volume3"); }},
        // The disk's record follows its partitions: the transaction that added it is carried by
        // none of the records, as when Windows adds a disk and then makes its volumes.
        {"a basic disk joining the 2003 R2 group with its partition",
         ldmfixtures::Set2003().images + QStringList{basic},
         {},
         3,
         [](const auto& disks) { return ConvertToDynamic(disks); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<platform::DiskRecord> disks = UseCopies(c.disks);
        for (const std::string& volume : c.dropped) ldmfixtures::DropVolume(disks, volume);
        const uint64_t before = DynamicDisks().front().CommittedSequence();
        const std::string refused = c.write(disks);
        if (!refused.empty()) {
            ADD_FAILURE() << refused;
            continue;
        }
        QStringList images;
        const std::vector<ldm::LdmMetadata> left = DynamicDisks(&images);
        if (left.size() < 2) {
            ADD_FAILURE() << left.size() << " dynamic disks left";
            continue;
        }
        for (const ldm::LdmMetadata& m : left) EXPECT_EQ(m.CommittedSequence(), before + c.step);
        EXPECT_EQ(Joined(ldm::CheckGroupRules(left)), "");
        // ldmtool reads the disks left as one group, with the disks its database lists.
        QStringList arguments;
        for (const QString& image : images) arguments << QStringLiteral("-d") << image;
        int status = -1;
        const QString group = ldmfixtures::RunTool(QStringLiteral("ldmtool"),
                                                   arguments << QStringLiteral("show") << QStringLiteral("diskgroup")
                                                             << QString::fromStdString(left[0].groupGuid),
                                                   &status);
        EXPECT_EQ(status, 0);
        const auto listed = std::count_if(left[0].records.begin(), left[0].records.end(),
                                          [](const ldm::VblkRecord& r) { return r.type == 4; });
        EXPECT_EQ(group.count(QStringLiteral("\"Disk")), int(listed)) << group.toStdString();
        EXPECT_FALSE(group.contains(QStringLiteral("nconsistent"))) << group.toStdString();
    }
}

// A database write stopped by an earlier version of the program, whose TOCBLOCK pointed at the
// database's copy alone and which left the KLOG as it was, is completed as the next start does:
// the new database in place, its KLOG at the new sequence, the TOCBLOCK and copy as before.
TEST_F(LdmRules, AnEarlierVersionsStoppedWriteIsCompletedWithItsKlog) {
    const QString image = QStringLiteral("ldm-2008r2-mirrored-2.img");
    const std::vector<platform::DiskRecord> disks = UseCopies({image});
    const int fd = platform::OpenDiskImage(disks[0], true);
    ASSERT_GE(fd, 0);
    ldm::LdmMetadata m;
    std::string why;
    ASSERT_TRUE(ldm::ReadLdmMetadata(fd, 512, &m, &why)) << why;
    const std::vector<uint8_t> old(m.Vmdb(), m.Vmdb() + m.UsedBytes());
    // The new database: Volume5 changed a step on.
    std::vector<uint8_t> database = old;
    for (const ldm::VblkRecord& r : m.records)
        if (r.type == 1 && r.name == "Volume5")
            database[m.firstSlotOffset + r.entries[0] * m.slotBytes + 0x18 + r.commitAt + 7] += 1;
    ASSERT_TRUE(ldm::CommitToHighestRecord(database, 512, &why)) << why;
    ASSERT_EQ(ldm::CommittedSequenceOf(database), m.CommittedSequence() + 1);
    // The earlier writes up to the stop: the copy, then the TOCBLOCK pointed at it.
    const int64_t area = m.configStart * 512;
    std::vector<uint8_t> toc(m.Toc(), m.Toc() + 512);
    ASSERT_TRUE(ldm::PointTocArea(toc.data(), 512, "config", ldm::kDatabaseCopyStart));
    ASSERT_EQ(::pwrite(fd, database.data(), database.size(), area + ldm::kDatabaseCopyStart * 512),
              ssize_t(database.size()));
    ASSERT_EQ(::pwrite(fd, toc.data(), toc.size(), area + 2 * 512), 512);
    const ldm::OldDatabaseCheck isOld = [&](const ldm::LdmMetadata& md) {
        return md.CommittedSequence() == m.CommittedSequence() && std::memcmp(md.Vmdb(), old.data(), old.size()) == 0;
    };
    ldm::LdmMetadata stopped;
    ASSERT_TRUE(ldm::ReadLdmMetadata(fd, 512, &stopped, &why)) << why;
    const ldm::DatabaseWriteState look = ldm::LookAtDatabaseWrite(stopped, database, m.databaseStart, isOld);
    EXPECT_EQ(look.state, ldm::DatabaseWriteState::kNew);
    EXPECT_TRUE(look.tocAtCopy);

    ASSERT_TRUE(ldm::CompleteDatabaseWrite(fd, 512, database, m.databaseStart, isOld, &why)) << why;
    ldm::LdmMetadata done;
    ASSERT_TRUE(ldm::ReadLdmMetadata(fd, 512, &done, &why)) << why;
    ::close(fd);
    EXPECT_EQ(done.databaseStart, m.databaseStart);
    EXPECT_EQ(std::memcmp(done.Vmdb(), database.data(), database.size()), 0);
    EXPECT_EQ(ldm::KlogNewestSequence(done.Log(), 512), m.CommittedSequence() + 1);
    EXPECT_EQ(Joined(ldm::CheckMetadataRules(done)), "");
    for (int64_t s = ldm::kDatabaseCopyStart; s < m.databaseStart; ++s)
        EXPECT_TRUE(std::all_of(done.config.begin() + s * 512, done.config.begin() + (s + 1) * 512, [](uint8_t b) {
            return b == 0;
        })) << s;
}

}  // namespace
