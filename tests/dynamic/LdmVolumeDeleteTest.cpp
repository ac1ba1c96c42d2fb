// Delete Volume on copies of both Windows-made groups: a volume of each kind leaves every
// member's database (ldmtool reads the group without it and every other volume as it was, the
// databases equal, the commit moved on and named by the disks that held it); stopped before
// each write in turn, every disk holds the old database or the new one and, once the next
// start has finished the change, the group reads as before or after.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <limits>

#include "LdmDatabase.h"
#include "LdmDatabaseRules.h"
#include "LdmDiskReader.h"
#include "LdmGroupChangeFinish.h"
#include "LdmGroupChangeRecord.h"
#include "LdmVolumeDelete.h"
#include "dynamic/LdmGroupTest.h"
#include "dynamic/LdmRulesCheck.h"
#include "dynamic/LdmStoppedRuns.h"
#include "dynamic/LdmToolRead.h"
#include "platform/DiskTable.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

QString Name(const char* name) { return QStringLiteral("ldm-2008r2-%1.img").arg(name); }

uint64_t Be64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    return v;
}

// The metadata of each disk of the table, in table order.
std::vector<ldm::LdmMetadata> ReadAll(const std::vector<platform::DiskRecord>& disks) {
    std::vector<ldm::LdmMetadata> all;
    for (const platform::DiskRecord& d : disks) {
        const int fd = platform::OpenDiskImage(d, false);
        ldm::LdmMetadata m;
        std::string why;
        EXPECT_TRUE(fd >= 0 && ldm::ReadLdmMetadata(fd, 512, &m, &why)) << d.imagePath << ": " << why;
        if (fd >= 0) ::close(fd);
        all.push_back(std::move(m));
    }
    return all;
}

std::vector<uint8_t> Database(const ldm::LdmMetadata& m) {
    return std::vector<uint8_t>(m.Vmdb(), m.Vmdb() + m.UsedBytes());
}

// The commit id a disk record ends with.
uint64_t DiskCommit(const ldm::LdmMetadata& m, const std::string& name) {
    for (const ldm::VblkRecord& r : m.records)
        if (r.type == 4 && r.name == name) return r.commit;
    return 0;
}

// A key of an image's bytes outside its metadata area: what a change of the database alone
// leaves as it was (the tables, the volumes' bytes, the free space).
QByteArray OutsideMetadata(const QString& image, const ldm::LdmMetadata& m) {
    killtest::ImageSnapshot bytes;
    if (!bytes.Take(image.toStdString())) return QByteArray();
    return bytes.KeyOutside(m.configStart * 512, (m.configStart + m.configSectors) * 512);
}

class LdmVolumeDelete : public LdmGroupTest {
protected:
    LdmVolumeDelete() : LdmGroupTest({"tar", "ldmtool"}) {}

    // The fixtures `images` as the disks a change starts from (m_start, m_paths).
    void StartFrom(const QStringList& images) {
        QStringList sources;
        for (const QString& image : images) sources << m_fixtures + '/' + image;
        m_start.Take(m_dir.path() + QStringLiteral("/disks"), sources, images);
        m_paths = m_start.Paths();
    }
    static std::string GuidOf(const std::vector<platform::DiskRecord>& disks, const std::string& name) {
        for (const ldm::ReadVolume& v : ldm::ReadDynamicDisks(disks).volumes)
            if (v.name == name) return v.guid;
        return std::string();
    }
    static bool Present(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0;
    }
    // Deletes `volume` from `images` (the group `group`) stopped before each write in turn: every
    // disk holds the old database or the new one and, once the next start has finished the
    // change, the group reads as before or after.
    void ExpectStoppedAtAnyWriteOldOrNew(const QStringList& images, const std::string& volume, const QString& group);
    ldmfixtures::StartingDisks m_start;
    QStringList m_paths;
};

TEST_F(LdmVolumeDelete, AVolumeOfEachKindLeavesEveryMembersDatabase) {
    struct Case {
        const char* volume;
        const char* kind;
        std::vector<const char*> disks;  // the database's names of the disks holding it
    };
    const struct {
        ldmfixtures::FixtureSet set;
        std::vector<Case> cases;
    } sets[] = {
        {ldmfixtures::Set2008(),
         {{"Volume1", "spanned", {"Disk1", "Disk2"}},
          {"Volume2", "striped", {"Disk3", "Disk4"}},
          {"Volume3", "mirrored", {"Disk5", "Disk6"}},
          {"Volume4", "RAID5", {"Disk7", "Disk8", "Disk9"}},
          {"Volume5", "spanned", {"Disk7", "Disk3", "Disk5"}}}},
        // Disk records over two VBLK entries, four TOCBLOCK copies.
        {ldmfixtures::Set2003(),
         {{"Volume1", "simple", {"Disk1"}},
          {"Volume2", "spanned", {"Disk3", "Disk2"}},
          {"Stripe1", "striped", {"Disk4", "Disk5"}},
          {"Volume3", "mirrored", {"Disk6", "Disk7"}},
          {"Raid1", "RAID5", {"Disk10", "Disk9", "Disk8"}},
          {"Volume4", "spanned", {"Disk4", "Disk5"}}}},
    };
    ldmfixtures::GroupReads reads;
    for (const auto& g : sets) {
        SCOPED_TRACE(g.set.name.toStdString());
        StartFrom(g.set.images);
        for (const Case& c : g.cases) {
            SCOPED_TRACE(c.volume);
            const std::vector<platform::DiskRecord> disks = m_start.Fresh();
            const std::vector<ldm::LdmMetadata> before = ReadAll(disks);
            const QString read = reads.Group(m_paths, true, g.set.groupGuid);
            ASSERT_TRUE(read.contains(QStringLiteral("| %1 %2 ").arg(c.volume, c.kind))) << read.toStdString();
            std::vector<QByteArray> outside;
            for (size_t i = 0; i < disks.size(); ++i) outside.push_back(OutsideMetadata(m_paths[int(i)], before[i]));

            ldm::DeleteVolumePlan plan;
            ASSERT_EQ(ldm::PlanDeleteVolume(disks, GuidOf(disks, c.volume), &plan), "");
            EXPECT_EQ(plan.members.size(), disks.size());
            std::string why;
            ASSERT_TRUE(ldm::RunDeleteVolume(disks, plan, nullptr, &why)) << why;

            // ldmtool: the group without the volume, the other volumes as they were.
            QStringList expected = read.split(QStringLiteral(" | "));
            expected.erase(
                std::remove_if(expected.begin(), expected.end(),
                               [&](const QString& part) { return part.startsWith(QLatin1String(c.volume) + ' '); }),
                expected.end());
            // (Read together: the databases are compared byte for byte below.)
            EXPECT_EQ(reads.Group(m_paths, true, g.set.groupGuid), expected.join(QStringLiteral(" | ")));

            // Every database the same, the commit moved on and carried by what is left on the
            // disks that held the volume: the volumes on them, or a disk's record where none is
            // left. Nothing outside the metadata areas changed.
            const std::vector<ldm::LdmMetadata> after = ReadAll(disks);
            const uint64_t sequence = before[0].CommittedSequence() + 1;
            for (size_t i = 0; i < after.size(); ++i) {
                const ldm::LdmMetadata& m = after[i];
                EXPECT_EQ(Database(m), Database(after[0]));
                EXPECT_EQ(m.CommittedSequence(), sequence);
                EXPECT_EQ(Be64(m.Vmdb() + 0x7D), sequence);
                EXPECT_EQ(OutsideMetadata(m_paths[int(i)], m), outside[i]) << m_paths[int(i)].toStdString();
            }
            for (const ldm::VblkRecord& r : before[0].records) {
                if (r.type != 4) continue;
                const bool held =
                    std::any_of(c.disks.begin(), c.disks.end(), [&](const char* d) { return r.name == d; });
                std::vector<const ldm::VblkRecord*> left;  // the volumes left on the disk
                for (const ldm::VblkRecord& p : after[0].records)
                    if (const ldm::VblkRecord* component =
                            p.type == 3 && p.diskId == r.id ? after[0].Find(2, p.parent) : nullptr)
                        left.push_back(after[0].Find(1, component->parent));
                EXPECT_EQ(DiskCommit(after[0], r.name), held && left.empty() ? sequence : DiskCommit(before[0], r.name))
                    << r.name;
                for (const ldm::VblkRecord* v : held ? left : std::vector<const ldm::VblkRecord*>())
                    EXPECT_EQ(v->commit, sequence) << v->name << " on " << r.name;
            }
            EXPECT_EQ(
                after[0].records.size() + 1 + plan.volume.extents.size() + (c.kind == std::string("mirrored") ? 2 : 1),
                before[0].records.size());
            EXPECT_FALSE(Present(ldm::GroupChangeRecordPathOf(0)));
            EXPECT_EQ(ldmfixtures::BrokenRules(m_paths), "");
        }
    }
}

TEST_F(LdmVolumeDelete, AVolumeIsRefusedWhereTheGroupDisagrees) {
    // One disk of the group a commit further on than the others.
    StartFrom({Name("mirrored-1"), Name("mirrored-2")});
    std::vector<platform::DiskRecord> disks = m_start.Fresh();
    const std::string guid = GuidOf(disks, "Volume3");
    std::vector<ldm::LdmMetadata> metadata = ReadAll(disks);
    std::vector<uint8_t> later = Database(metadata[1]);
    later[0x75 + 7] += 1;
    later[0x7D + 7] += 1;
    const int fd = platform::OpenDiskImage(disks[1], true);
    std::string why;
    ASSERT_TRUE(ldm::WriteDatabase(fd, metadata[1], later, nullptr, &why)) << why;
    ::close(fd);
    ldm::DeleteVolumePlan plan;
    EXPECT_EQ(ldm::PlanDeleteVolume(disks, guid, &plan), "disk 1 of the group holds another version of its database");
    EXPECT_EQ(ldm::PlanDeleteVolume(disks, "00000000-0000-0000-0000-000000000000", &plan),
              "the volume is not on the disks of the disk table");
}

// The mirror deleted from both its disks and a third disk of the group, stopped before each
// write in turn: one plan for every run, each from fresh copies of the same disks.
void LdmVolumeDelete::ExpectStoppedAtAnyWriteOldOrNew(const QStringList& images, const std::string& volume,
                                                      const QString& group) {
    StartFrom(images);
    std::vector<platform::DiskRecord> disks = m_start.Fresh();
    ldmfixtures::GroupReads reads;
    const auto databases = [&] {
        std::vector<std::vector<uint8_t>> all;
        for (const ldm::LdmMetadata& m : ReadAll(disks)) all.push_back(Database(m));
        return all;
    };
    const std::vector<uint8_t> old = databases()[0];
    const QString before = reads.Agreed(m_paths, group);
    QStringList aloneBefore, aloneAfter;
    for (const QString& path : m_paths) aloneBefore << reads.Group({path}, false, group);
    ldm::DeleteVolumePlan plan;
    ASSERT_EQ(ldm::PlanDeleteVolume(disks, GuidOf(disks, volume), &plan), "");
    const std::vector<uint8_t> renewed = plan.database;
    int writes = 0;
    ASSERT_TRUE(ldm::RunDeleteVolume(
        disks, plan, [&] { return ++writes > 0; }, nullptr));
    const QString after = reads.Agreed(m_paths, group);
    for (const QString& path : m_paths) aloneAfter << reads.Group({path}, false, group);
    ASSERT_FALSE(after.startsWith(QStringLiteral("unreadable")) || after.startsWith(QStringLiteral("disagreeing")))
        << after.toStdString();
    ASSERT_FALSE(after.contains(QString::fromStdString(volume) + ' '));
    EXPECT_EQ(ldmfixtures::BrokenRules(m_paths), "");
    ASSERT_EQ(writes % 3, 0);
    const int perDisk = writes / 3;

    bool disagreed = false;
    for (int allowed = 0; allowed <= writes; ++allowed) {
        SCOPED_TRACE(allowed);
        disks = m_start.Fresh();
        int made = 0;
        EXPECT_EQ(ldm::RunDeleteVolume(
                      disks, plan, [&] { return made++ < allowed; }, nullptr),
                  allowed == writes);
        const std::vector<std::vector<uint8_t>> now = databases();
        for (size_t i = 0; i < disks.size(); ++i) {
            EXPECT_TRUE(now[i] == old || now[i] == renewed) << i;
            // Alone, the disk reads as the group before or after.
            const QString alone = reads.Group({m_paths[int(i)]}, false, group);
            EXPECT_EQ(alone, now[i] == old ? aloneBefore[int(i)] : aloneAfter[int(i)]);
        }
        if (allowed == perDisk) disagreed = reads.Agreed(m_paths, group).startsWith(QStringLiteral("disagreeing"));
        const std::string record = ldm::GroupChangeRecordPathOf(0);
        EXPECT_EQ(Present(record), allowed > 0 && allowed < writes);
        EXPECT_EQ(ldm::FinishGroupChanges(), 0);
        EXPECT_FALSE(Present(record));
        EXPECT_EQ(reads.Agreed(m_paths, group), allowed == 0 ? before : after);
    }
    EXPECT_TRUE(disagreed);
}

TEST_F(LdmVolumeDelete, StoppedAtAnyWriteEachDiskIsOldOrNewAndTheNextStartFinishesIt) {
    ExpectStoppedAtAnyWriteOldOrNew({Name("mirrored-1"), Name("mirrored-2"), Name("spanned-2")}, "Volume3",
                                    ldmfixtures::Set2008().groupGuid);
}

// The same on the 2003 R2 group, whose disk records take two VBLK entries.
TEST_F(LdmVolumeDelete, On2003R2DisksStoppedAtAnyWriteEachDiskIsOldOrNew) {
    const ldmfixtures::FixtureSet& set = ldmfixtures::Set2003();
    ExpectStoppedAtAnyWriteOldOrNew({set.images[5], set.images[6], set.images[0]}, "Volume3", set.groupGuid);
}

}  // namespace
