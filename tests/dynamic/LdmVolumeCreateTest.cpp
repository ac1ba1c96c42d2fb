// Create Volume on copies of the Windows-made groups: a simple volume in free space of a disk's
// data area is read by ldmtool as written (its place, size and drive hint) beside every other
// volume as it was; its records hold the constant fields the Windows-made volumes hold and the
// new commit; the places that are not free are refused; deleted again, the group reads as it
// did. Stopped before each write in turn, every disk holds the old database or the new one and,
// once the next start has finished the change, the group reads as before or after.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>

#include <cstring>

#include "LdmDatabase.h"
#include "LdmDatabaseRules.h"
#include "LdmDiskReader.h"
#include "LdmGroupChangeFinish.h"
#include "LdmGroupChangeRecord.h"
#include "LdmVolumeCreate.h"
#include "LdmVolumeDelete.h"
#include "dynamic/LdmGroupTest.h"
#include "dynamic/LdmRulesCheck.h"
#include "dynamic/LdmStoppedRuns.h"
#include "dynamic/LdmToolRead.h"
#include "platform/DiskTable.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

using ldmfixtures::AgreedRead;
using ldmfixtures::GroupRead;

constexpr int64_t kMiB = 1 << 20;

QString Name(const char* name) { return QStringLiteral("ldm-2008r2-%1.img").arg(name); }

uint64_t Be64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    return v;
}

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

// A record's data (after its 8-byte header), single slot.
std::vector<uint8_t> RecordData(const ldm::LdmMetadata& m, const ldm::VblkRecord& r) {
    const uint8_t* data = m.Slot(r.entries[0]) + 16;
    const uint32_t size = uint32_t(data[4]) << 24 | uint32_t(data[5]) << 16 | uint32_t(data[6]) << 8 | data[7];
    return std::vector<uint8_t>(data + 8, data + 8 + size);
}

// A volume record's fields after its state: type, the byte after it, the flags, the commit
// id and the 64-bit value after it.
struct VolumeTail {
    uint8_t type = 0, after = 0, flags = 0;
    uint64_t commit = 0, afterCommit = 0;
};
VolumeTail TailOf(const ldm::LdmMetadata& m, const ldm::VblkRecord& r) {
    const std::vector<uint8_t> d = RecordData(m, r);
    size_t at = 0;
    for (int field = 0; field < 4; ++field) at += 1 + d[at];  // id, name, "gen", ""
    at += 14;                                                 // state
    VolumeTail t;
    t.type = d[at];
    t.after = d[at + 1];
    t.flags = d[at + 6];
    at += 7;
    at += 1 + d[at];  // children
    t.commit = Be64(d.data() + at);
    t.afterCommit = Be64(d.data() + at + 8);
    return t;
}

class LdmVolumeCreate : public LdmGroupTest {
protected:
    LdmVolumeCreate() : LdmGroupTest({"tar", "ldmtool"}) {}

    // Fresh copies of the fixtures `images` as the disk table; their disk records.
    std::vector<platform::DiskRecord> UseCopies(const QStringList& images) {
        QStringList sources;
        for (const QString& image : images) sources << m_fixtures + '/' + image;
        m_start.Take(m_dir.path() + QStringLiteral("/disks"), sources, images);
        m_paths = m_start.Paths();
        return m_start.Fresh();
    }
    // Copies as above, with the records of the volume `dropped` gone when it is named: the disks
    // a change starts from (m_start).
    std::vector<platform::DiskRecord> UseCopies(const QStringList& images, const std::string& dropped) {
        const std::vector<platform::DiskRecord> disks = UseCopies(images);
        if (dropped.empty()) return disks;
        std::string guid, why;
        for (const ldm::ReadVolume& v : ldm::ReadDynamicDisks(disks).volumes)
            if (v.name == dropped) guid = v.guid;
        ldm::DeleteVolumePlan plan;
        EXPECT_EQ(ldm::PlanDeleteVolume(disks, guid, &plan), "");
        EXPECT_TRUE(ldm::RunDeleteVolume(disks, plan, nullptr, &why)) << why;
        m_start.TakeFolder(m_dir.path() + QStringLiteral("/disks"), images);
        return disks;
    }
    // `bytes` at the first `align` boundary of disk `number`'s largest free run that holds them.
    static ldm::NewVolumeChoice PlaceOn(const std::vector<platform::DiskRecord>& disks, int number, int64_t bytes,
                                        int64_t align) {
        ldm::NewVolumeChoice choice;
        choice.diskNumber = number;
        int64_t best = 0;
        for (const auto& [offset, length] : ldm::FreeDataRuns(disks, number)) {
            const int64_t aligned = (offset + align - 1) / align * align;
            if (length > best && offset + length - aligned >= bytes) {
                best = length;
                choice.offset = aligned;
                choice.length = bytes;
            }
        }
        return choice;
    }
    static bool Present(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0;
    }
    void ExpectStoppedAtAnyWriteOldOrNew(const QStringList& images, const std::string& dropped, int number,
                                         const QString& group);
    ldmfixtures::StartingDisks m_start;
    QStringList m_paths;
};

TEST_F(LdmVolumeCreate, ASimpleVolumeIsReadAsWrittenWithTheWindowsFieldsAndGoesAgainWhenDeleted) {
    // The striped volume deleted first: its GPT member's 16 MiB, on disk 8 (the database's Disk4),
    // are the largest free space of the group.
    const std::vector<platform::DiskRecord> disks = UseCopies(ldmfixtures::Images());
    std::string striped;
    for (const ldm::ReadVolume& v : ldm::ReadDynamicDisks(disks).volumes)
        if (v.name == "Volume2") striped = v.guid;
    ldm::DeleteVolumePlan first;
    std::string why;
    ASSERT_EQ(ldm::PlanDeleteVolume(disks, striped, &first), "");
    ASSERT_TRUE(ldm::RunDeleteVolume(disks, first, nullptr, &why)) << why;
    const std::vector<ldm::LdmMetadata> before = ReadAll(disks);
    const QString read = GroupRead(m_paths);
    ldm::NewVolumeChoice choice = PlaceOn(disks, 8, 8 * kMiB, kMiB);
    ASSERT_GT(choice.length, 0);
    choice.letter = 'h';
    ldm::CreateVolumePlan plan;
    ASSERT_EQ(ldm::PlanCreateVolume(disks, choice, std::string(), &plan), "");
    EXPECT_EQ(plan.name, "Volume6");
    EXPECT_EQ(plan.partitionName, "Disk4-01");
    EXPECT_EQ(plan.members.size(), disks.size());
    ASSERT_TRUE(ldm::RunCreateVolume(disks, plan, nullptr, &why)) << why;
    EXPECT_FALSE(Present(ldm::GroupChangeRecordPathOf(0)));

    // ldmtool: every volume as it was, and the new one where it was written.
    const std::vector<ldm::LdmMetadata> after = ReadAll(disks);
    const int64_t start = choice.offset / 512 - after[8].dataStart, sectors = choice.length / 512;
    EXPECT_EQ(AgreedRead(m_paths),
              read + QStringLiteral(" | Volume6 simple %1 Disk4-01@%2+%1").arg(sectors).arg(start));
    QJsonObject volume;
    QString failure;
    ASSERT_TRUE(ldmfixtures::LdmShow(m_paths, {QStringLiteral("volume"), ldmfixtures::GroupGuid(), "Volume6"}, &volume,
                                     &failure))
        << failure.toStdString();
    EXPECT_EQ(volume[QStringLiteral("hint")].toString(), QStringLiteral("H:"));
    EXPECT_EQ(volume[QStringLiteral("guid")].toString().toStdString(), plan.guid);
    for (const ldm::ReadVolume& v : ldm::ReadDynamicDisks(disks).volumes)
        if (v.name == "Volume6") {
            ASSERT_EQ(v.extents.size(), 1u);
            EXPECT_EQ(v.extents[0].diskNumber, 8);
            EXPECT_EQ(v.extents[0].offset, choice.offset);
            EXPECT_EQ(v.extents[0].length, choice.length);
        }

    // The rules every Windows-made group keeps (KLOG, committed sequence, copies, checksums).
    std::string broken;
    for (const std::string& line : ldm::CheckGroupRules(after)) broken += line + "\n";
    EXPECT_EQ(broken, "");

    // Every database the same; the component and partition carry the change's first commit, the
    // volume record the next, which the database commits, and the constant fields of the
    // Windows-made volumes (Volume1's, of the same "gen" kind).
    const uint64_t sequence = before[0].CommittedSequence() + 2;
    for (const ldm::LdmMetadata& m : after) {
        EXPECT_EQ(Database(m), Database(after[0]));
        EXPECT_EQ(m.CommittedSequence(), sequence);
        EXPECT_EQ(Be64(m.Vmdb() + 0x7D), sequence);
    }
    const ldm::LdmMetadata& m = after[0];
    const ldm::VblkRecord *made = nullptr, *windows = nullptr;
    for (const ldm::VblkRecord& r : m.records) {
        if (r.type == 1 && r.name == "Volume6") made = &r;
        if (r.type == 1 && r.name == "Volume1") windows = &r;
    }
    ASSERT_TRUE(made && windows);
    const VolumeTail ours = TailOf(m, *made), theirs = TailOf(m, *windows);
    EXPECT_EQ(ours.type, theirs.type);
    EXPECT_EQ(ours.after, 1);
    EXPECT_EQ(theirs.after, 1);
    EXPECT_EQ(ours.flags, 0x11);
    EXPECT_EQ(theirs.flags, 0x11);
    EXPECT_EQ(ours.afterCommit, 0u);
    EXPECT_EQ(theirs.afterCommit, 0u);
    EXPECT_EQ(ours.commit, sequence);
    EXPECT_EQ(made->size, uint64_t(sectors));
    EXPECT_EQ(made->partitionType, 0x07);
    int partitions = 0;
    for (const ldm::VblkRecord& r : m.records) {
        if (r.type == 2 && r.parent == made->id) {
            EXPECT_EQ(r.name, "Volume6-01");
            EXPECT_EQ(r.componentType, 2);
            EXPECT_EQ(r.children, 1u);
            for (const ldm::VblkRecord& p : m.records)
                if (p.type == 3 && p.parent == r.id) {
                    ++partitions;
                    EXPECT_EQ(p.start, uint64_t(start));
                    EXPECT_EQ(p.size, uint64_t(sectors));
                }
        }
    }
    EXPECT_EQ(partitions, 1);
    EXPECT_EQ(m.records.size(), before[0].records.size() + 3);

    // Deleted again: the group reads as it did.
    ldm::DeleteVolumePlan gone;
    ASSERT_EQ(ldm::PlanDeleteVolume(disks, plan.guid, &gone), "");
    ASSERT_TRUE(ldm::RunDeleteVolume(disks, gone, nullptr, &why)) << why;
    EXPECT_EQ(AgreedRead(m_paths), read);
}

// On the 2003 R2 group (disk records over two VBLK entries, four TOCBLOCK copies), in the space
// its simple volume leaves: the new records take that group's form, ldmtool reads every other
// volume as it was, and the rules hold in the 2003 R2 form. A group whose metadata area cannot
// take the changed database refuses the volume before anything is written.
TEST_F(LdmVolumeCreate, OnThe2003R2GroupTheVolumeTakesThatGroupsForm) {
    const ldmfixtures::FixtureSet& set = ldmfixtures::Set2003();
    std::vector<platform::DiskRecord> disks = UseCopies(set.images);
    std::string simple, why;
    for (const ldm::ReadVolume& v : ldm::ReadDynamicDisks(disks).volumes)
        if (v.name == "Volume1") simple = v.guid;
    ldm::DeleteVolumePlan first;
    ASSERT_EQ(ldm::PlanDeleteVolume(disks, simple, &first), "");
    ASSERT_TRUE(ldm::RunDeleteVolume(disks, first, nullptr, &why)) << why;
    const std::vector<ldm::LdmMetadata> before = ReadAll(disks);
    const QString read = GroupRead(m_paths, true, set.groupGuid);
    ldm::NewVolumeChoice choice = PlaceOn(disks, 0, 32 * kMiB, kMiB);
    ASSERT_GT(choice.length, 0);
    choice.letter = 'k';
    ldm::CreateVolumePlan plan;
    ASSERT_EQ(ldm::PlanCreateVolume(disks, choice, std::string(), &plan), "");
    EXPECT_EQ(plan.name, "Volume5");
    EXPECT_EQ(plan.partitionName, "Disk1-01");
    ASSERT_TRUE(ldm::RunCreateVolume(disks, plan, nullptr, &why)) << why;

    const std::vector<ldm::LdmMetadata> after = ReadAll(disks);
    const int64_t start = choice.offset / 512 - after[0].dataStart, sectors = choice.length / 512;
    EXPECT_EQ(AgreedRead(m_paths, set.groupGuid),
              read + QStringLiteral(" | Volume5 simple %1 Disk1-01@%2+%1").arg(sectors).arg(start));
    EXPECT_EQ(ldmfixtures::BrokenRules(m_paths), "");
    const uint64_t sequence = before[0].CommittedSequence() + 2;
    for (const ldm::LdmMetadata& m : after) {
        EXPECT_EQ(Database(m), Database(after[0]));
        EXPECT_EQ(m.CommittedSequence(), sequence);
    }
    // The group's own form: a volume's value after its commit id is the transaction before it,
    // partitions carry no flag, and the disk's record takes its partition's commit.
    const ldm::VblkRecord *made = nullptr, *windows = nullptr, *disk = nullptr;
    for (const ldm::VblkRecord& r : after[0].records) {
        if (r.type == 1 && r.name == "Volume5") made = &r;
        if (r.type == 1 && r.name == "Volume2") windows = &r;
        if (r.type == 4 && r.name == "Disk1") disk = &r;
    }
    ASSERT_TRUE(made && windows && disk);
    EXPECT_EQ(made->commit, sequence);
    EXPECT_EQ(made->afterCommit, sequence - 1);
    EXPECT_EQ(windows->afterCommit, windows->commit - 1);
    EXPECT_EQ(made->flags, windows->flags);
    for (const ldm::VblkRecord& r : after[0].records)
        if (r.type == 3 && r.diskId == disk->id) {
            EXPECT_EQ(r.commit, sequence - 1);
            EXPECT_EQ(disk->commit, r.commit);
        }

    // Deleted again: the group reads as it did.
    ldm::DeleteVolumePlan gone;
    ASSERT_EQ(ldm::PlanDeleteVolume(disks, plan.guid, &gone), "");
    ASSERT_TRUE(ldm::RunDeleteVolume(disks, gone, nullptr, &why)) << why;
    EXPECT_EQ(AgreedRead(m_paths, set.groupGuid), read);

    // A member whose metadata area has no free sectors for the database's copy: refused at
    // planning, every image as it was.
    const ldm::LdmMetadata m = ReadAll(disks)[3];
    const ldm::CopyPlaces places = ldm::CopyPlacesFor(m, m.UsedBytes(), m.databaseStart);
    ASSERT_GE(places.database, 0);
    {
        QFile image(m_paths[3]);
        ASSERT_TRUE(image.open(QIODevice::ReadWrite) && image.seek((m.configStart + places.database) * 512));
        image.write(QByteArray(512, 'x'));
    }
    std::vector<QByteArray> hashes;
    for (const QString& path : m_paths) hashes.push_back(killtest::BytesKey(path));
    ASSERT_EQ(ldm::PlanCreateVolume(disks, choice, std::string(), &plan),
              "disk 3 cannot take the changed database: the metadata area's free sectors are in use");
    for (size_t i = 0; i < hashes.size(); ++i) EXPECT_EQ(killtest::BytesKey(m_paths[int(i)]), hashes[i]) << i;
}

TEST_F(LdmVolumeCreate, APlaceThatIsNotFreeDataAreaIsRefused) {
    const std::vector<platform::DiskRecord> disks = UseCopies({Name("mirrored-1"), Name("mirrored-2")});
    const ldm::LdmMetadata gpt = ReadAll(disks)[1];
    const ldm::NewVolumeChoice free = PlaceOn(disks, 1, kMiB, 128 * 512);
    ASSERT_GT(free.length, 0);
    const struct {
        const char* what;
        int64_t offset, length;
        const char* refusal;
    } cases[] = {
        {"over the mirror's side", (gpt.dataStart + 94) * 512, kMiB, "the place is not free: partition Disk6-01"},
        {"before the data area", (gpt.dataStart - 8) * 512, kMiB, "the place lies outside disk 1's data area"},
        {"past the data area", (gpt.dataStart + gpt.dataSize - 8) * 512, kMiB,
         "the place lies outside disk 1's data area"},
        {"off a sector boundary", free.offset + 100, kMiB, "the place is not on a sector boundary"},
    };
    for (const auto& c : cases) {
        ldm::NewVolumeChoice choice = free;
        choice.offset = c.offset;
        choice.length = c.length;
        ldm::CreateVolumePlan plan;
        EXPECT_EQ(ldm::PlanCreateVolume(disks, choice, std::string(), &plan).rfind(c.refusal, 0), 0u) << c.what;
    }
}

// A volume made on disk `number` of `images` (the group `group`), in its largest free run once
// the records of the volume `dropped` (none when empty) are gone, stopped before each write in
// turn: every disk holds the old database or the new one and, once the next start has finished
// the change, the group reads as before or after. One plan serves every run, each from fresh
// copies of the same disks.
void LdmVolumeCreate::ExpectStoppedAtAnyWriteOldOrNew(const QStringList& images, const std::string& dropped, int number,
                                                      const QString& group) {
    std::vector<platform::DiskRecord> disks = UseCopies(images, dropped);
    ldmfixtures::GroupReads reads;
    const auto databases = [&] {
        std::vector<std::vector<uint8_t>> all;
        for (const ldm::LdmMetadata& m : ReadAll(disks)) all.push_back(Database(m));
        return all;
    };
    const ldm::NewVolumeChoice choice = PlaceOn(disks, number, kMiB, 128 * 512);
    ASSERT_GT(choice.length, 0);
    const std::vector<uint8_t> old = databases()[0];
    const QString before = reads.Agreed(m_paths, group);
    QStringList aloneBefore, aloneAfter;
    for (const QString& path : m_paths) aloneBefore << reads.Group({path}, false, group);
    ldm::CreateVolumePlan plan;
    ASSERT_EQ(ldm::PlanCreateVolume(disks, choice, std::string(), &plan), "");
    const std::vector<uint8_t> renewed = plan.database;
    int writes = 0;
    ASSERT_TRUE(ldm::RunCreateVolume(
        disks, plan, [&] { return ++writes > 0; }, nullptr));
    const QString after = reads.Agreed(m_paths, group);
    for (const QString& path : m_paths) aloneAfter << reads.Group({path}, false, group);
    ASSERT_TRUE(after.contains(QString::fromStdString(plan.name) + QStringLiteral(" simple"))) << after.toStdString();
    EXPECT_EQ(ldmfixtures::BrokenRules(m_paths), "");
    ASSERT_EQ(writes % 3, 0);
    const int perDisk = writes / 3;

    bool disagreed = false;
    for (int allowed = 0; allowed <= writes; ++allowed) {
        SCOPED_TRACE(allowed);
        disks = m_start.Fresh();
        int made = 0;
        EXPECT_EQ(ldm::RunCreateVolume(
                      disks, plan, [&] { return made++ < allowed; }, nullptr),
                  allowed == writes);
        const std::vector<std::vector<uint8_t>> now = databases();
        for (size_t i = 0; i < disks.size(); ++i) {
            EXPECT_TRUE(now[i] == old || now[i] == renewed) << i;
            EXPECT_EQ(reads.Group({m_paths[int(i)]}, false, group),
                      now[i] == old ? aloneBefore[int(i)] : aloneAfter[int(i)]);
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

// On the mirror's GPT disk beside two other disks of the group.
TEST_F(LdmVolumeCreate, StoppedAtAnyWriteEachDiskIsOldOrNewAndTheNextStartFinishesIt) {
    ExpectStoppedAtAnyWriteOldOrNew({Name("mirrored-1"), Name("mirrored-2"), Name("spanned-2")}, std::string(), 1,
                                    ldmfixtures::Set2008().groupGuid);
}

// The same on the 2003 R2 group (disk records over two VBLK entries, four TOCBLOCK copies), in
// the space its simple volume leaves, beside a side of the mirror and a part of the spanned volume.
TEST_F(LdmVolumeCreate, On2003R2DisksStoppedAtAnyWriteEachDiskIsOldOrNewAndTheNextStartFinishesIt) {
    const ldmfixtures::FixtureSet& set = ldmfixtures::Set2003();
    ExpectStoppedAtAnyWriteOldOrNew({set.images[0], set.images[5], set.images[2]}, "Volume1", 0, set.groupGuid);
}

}  // namespace
