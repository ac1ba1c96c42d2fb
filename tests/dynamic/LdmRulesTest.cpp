// The rules of an LDM metadata area (LdmDatabaseRules.h): first read from every Windows-made disk
// of the fixtures (the KLOG's place and entries, the sequences, the copies, the checksums, the
// database equal on all members), with the checker shown to catch each rule broken; then every
// database the program writes (Convert to Basic of a mirror's side and of a disk holding no
// volume, Repair RAID-5) checked by the same checker on every disk of the group left; and a
// database write an earlier version stopped, completed with its KLOG.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstring>
#include <functional>

#include "LdmConvertToBasic.h"
#include "LdmDatabase.h"
#include "LdmDatabaseRules.h"
#include "LdmRepairRaid5.h"
#include "dynamic/LdmDropVolume.h"
#include "dynamic/LdmFixtures.h"
#include "dynamic/LdmGroupTest.h"
#include "platform/DiskTable.h"

namespace {

const std::string kVolume4 = "06495ac0-fbfd-11e1-8cf9-52540061f5db";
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

class LdmRules : public LdmGroupTest {
protected:
    LdmRules() : LdmGroupTest({"tar", "ldmtool"}) {}
    QString Fixture(const QString& image) const { return m_fixtures + '/' + image; }
    // Copies `images` into a fresh folder listed as the disk table; their disk records.
    std::vector<platform::DiskRecord> UseCopies(const QStringList& images) {
        const QString folder = m_dir.path() + QStringLiteral("/disks");
        QDir(folder).removeRecursively();
        EXPECT_TRUE(QDir().mkpath(folder));
        for (const QString& image : images) {
            EXPECT_TRUE(QFile::copy(Fixture(image), folder + '/' + image));
            QFile::setPermissions(folder + '/' + image, QFile::ReadOwner | QFile::WriteOwner);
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

// Each rule as the Windows disks show it, read from their bytes, and the checker silent on them.
TEST_F(LdmRules, EveryWindowsDiskKeepsEveryRule) {
    std::vector<ldm::LdmMetadata> group;
    for (const QString& image : ldmfixtures::Images()) {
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
        // The KLOG's entries: the committed sequence in the first two, none after; the second
        // sector carries no entry.
        const uint64_t committed = m.CommittedSequence();
        EXPECT_EQ(committed, 0x27u);
        const std::vector<uint64_t> entries = ldm::KlogSequences(m.Log(), ss);
        ASSERT_GE(entries.size(), 2u);
        EXPECT_EQ(entries[0], committed);
        EXPECT_EQ(entries[1], committed);
        for (size_t i = 2; i < entries.size(); ++i) EXPECT_EQ(entries[i], 0u) << i;
        for (const uint64_t s : ldm::KlogSequences(m.Log() + ss, ss)) EXPECT_EQ(s, 0u);
        // A new group's KLOG, ended at the same sequence, is the Windows one byte for byte.
        const std::vector<uint8_t> made = ldm::NewKlog(ss, committed);
        EXPECT_EQ(std::memcmp(made.data(), m.Log(), made.size()), 0);
        // The committed sequence is the pending one and the highest commit id (Volume5's).
        EXPECT_EQ(Be64(m.Vmdb() + 0x7D), committed);
        uint64_t highest = 0;
        std::string holder;
        for (const ldm::VblkRecord& r : m.records)
            if (r.commit > highest) highest = r.commit, holder = r.name;
        EXPECT_EQ(highest, committed);
        EXPECT_EQ(holder, "Volume5");
        // Copies: two PRIVHEADs in the area (on GPT one of them the primary), two TOCBLOCKs.
        int heads = 0, tocs = 0;
        for (int64_t s = 0; s < m.configSectors; ++s) {
            heads += std::memcmp(m.config.data() + s * ss, "PRIVHEAD", 8) == 0;
            tocs += std::memcmp(m.config.data() + s * ss, "TOCBLOCK", 8) == 0;
        }
        EXPECT_EQ(heads, 2);
        EXPECT_EQ(tocs, 2);
        EXPECT_EQ(Joined(ldm::CheckMetadataRules(m)), "");
        group.push_back(m);
    }
    EXPECT_EQ(Joined(ldm::CheckGroupRules(group)), "");

    // The checker catches each rule broken, one at a time, on a copy of the group's metadata.
    const ldm::LdmMetadata& first = group[0];
    const size_t ss = first.sectorSize, vmdb = size_t(first.databaseStart) * ss, log = size_t(first.logStart) * ss;
    const struct {
        const char* broken;
        std::function<void(std::vector<ldm::LdmMetadata>&)> change;
    } cases[] = {
        {"the KLOG's last entry names", [&](auto& g) { g[0].config[log + 0x19 + 24 + 15] = 0x26; }},
        {"is not the highest commit id",
         [&](auto& g) { g[0].config[vmdb + 0x75 + 7] = 0x28, g[0].config[vmdb + 0x7D + 7] = 0x28; }},
        {"pending sequence", [&](auto& g) { g[0].config[vmdb + 0x7D + 7] = 0x28; }},
        {"differs from the primary", [&](auto& g) { g[0].privhead[0x200 - 1] ^= 1; }},
        {"checksum is wrong", [&](auto& g) { g[0].config[2 * ss + 0x100] ^= 1; }},
        {"differs from the one at sector 2",
         [&](auto& g) {
             uint8_t* toc = g[0].config.data() + (first.configSectors - 3) * ss;
             toc[0x100] ^= 1;
             ldm::SetHeaderChecksum(toc, uint32_t(ss));
         }},
        {"database or log differs", [&](auto& g) { g[1].config[size_t(g[1].logStart) * ss + 0x1FF] ^= 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.broken);
        std::vector<ldm::LdmMetadata> changed = group;
        c.change(changed);
        changed[0].records = first.records;
        EXPECT_NE(Joined(ldm::CheckGroupRules(changed)).find(c.broken), std::string::npos)
            << Joined(ldm::CheckGroupRules(changed));
    }
}

// Every database the program writes keeps the rules, on every disk of the group left.
TEST_F(LdmRules, EveryDatabaseTheProgramWritesKeepsThem) {
    const auto images = [](const QStringList& names) {
        QStringList out;
        for (const QString& n : names) out << QStringLiteral("ldm-2008r2-%1.img").arg(n);
        return out;
    };
    const struct {
        const char* what;
        QStringList disks;
        std::vector<std::string> dropped;
        std::function<std::string(const std::vector<platform::DiskRecord>&)> write;
    } cases[] = {
        {"Convert to Basic of the mirror's GPT side",
         images({"mirrored-1", "mirrored-2", "raid5-2"}),
         {},
         [](const auto& disks) {
             ldm::ConvertToBasicPlan plan;
             std::string why = ldm::PlanConvertToBasic(disks, 1, &plan);
             if (why.empty()) ldm::RunConvertToBasic(disks, plan, nullptr, &why);
             return why;
         }},
        // Its volumes gone, mirrored-1 holds none: no record of the group left changes with it.
        {"Convert to Basic of a disk holding no volume",
         images({"mirrored-1", "mirrored-2", "raid5-1"}),
         {"Volume5", "Volume3"},
         [](const auto& disks) {
             ldm::ConvertToBasicPlan plan;
             std::string why = ldm::PlanConvertToBasic(disks, 0, &plan);
             if (why.empty()) ldm::RunConvertToBasic(disks, plan, nullptr, &why);
             return why;
         }},
        {"Repair RAID-5 onto striped-1",
         images({"raid5-1", "raid5-2", "striped-1"}),
         {"Volume5"},
         [](const auto& disks) {
             ldm::RepairRaid5Plan plan;
             std::string why = ldm::PlanRepairRaid5(disks, kVolume4, 2, kFreedStart, kFreedLength, &plan);
             if (why.empty()) ldm::RunRepairRaid5(disks, plan, nullptr, &why);
             return why;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<platform::DiskRecord> disks = UseCopies(c.disks);
        for (const std::string& volume : c.dropped) ldmfixtures::DropVolume(disks, volume);
        const uint64_t before = DynamicDisks().front().CommittedSequence();
        ASSERT_EQ(c.write(disks), "");
        QStringList images;
        const std::vector<ldm::LdmMetadata> left = DynamicDisks(&images);
        ASSERT_GE(left.size(), 2u);
        EXPECT_EQ(left.front().CommittedSequence(), before + 1);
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
    EXPECT_EQ(ldm::KlogLastSequence(done.Log(), 512), m.CommittedSequence() + 1);
    EXPECT_EQ(Joined(ldm::CheckMetadataRules(done)), "");
    for (int64_t s = ldm::kDatabaseCopyStart; s < m.databaseStart; ++s)
        EXPECT_TRUE(std::all_of(done.config.begin() + s * 512, done.config.begin() + (s + 1) * 512, [](uint8_t b) {
            return b == 0;
        })) << s;
}

}  // namespace
