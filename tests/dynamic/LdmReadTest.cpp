// The reader of the LDM databases over the nine Windows-made disks of one group: every
// group, disk, volume and extent as ldmtool reads them from the same images, each volume's
// file system found at its first extent, and groups with members absent told apart
// (a mirror or a RAID-5 lacking one member still reads; a spanned or striped one does not).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <map>

#include "LdmDiskReader.h"
#include "LdmVolumeLetters.h"
#include "MissingTool.h"
#include "dynamic/LdmFixtures.h"
#include "platform/DiskTable.h"

namespace {

qint64 Int(const QJsonValue& value) { return qint64(value.toDouble()); }

const char* const kGroup = "06495a84-fbfd-11e1-8cf9-52540061f5db";

class LdmRead : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("ldmtool")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("tar")).isEmpty())
            DW_MISSING_TOOL() << "ldmtool or tar is missing";
        ASSERT_TRUE(m_dir.isValid());
        const QString failure = ldmfixtures::Extract(m_dir.path());
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    }

    // Disk records of `images` numbered from 0 in the order given.
    std::vector<platform::DiskRecord> Records(const QStringList& images) const {
        std::vector<platform::DiskRecord> records;
        for (int i = 0; i < images.size(); ++i) {
            platform::DiskRecord r;
            r.number = i;
            r.imagePath = (m_dir.path() + '/' + images[i]).toStdString();
            records.push_back(r);
        }
        return records;
    }

    // ldmtool's answer (JSON) to `command` over `images`.
    QJsonObject Ldmtool(const QStringList& images, const QStringList& command) const {
        QStringList arguments;
        for (const QString& image : images) arguments << QStringLiteral("-d") << m_dir.path() + '/' + image;
        QProcess tool;
        tool.start(QStringLiteral("ldmtool"), arguments + command);
        EXPECT_TRUE(tool.waitForFinished(60000));
        return QJsonDocument::fromJson(tool.readAllStandardOutput()).object();
    }

    QTemporaryDir m_dir;
};

TEST_F(LdmRead, EveryVolumeAndExtentAsLdmtoolReadsThem) {
    const QStringList images = ldmfixtures::Images();
    const ldm::LdmScan scan = ldm::ReadDynamicDisks(Records(images));
    EXPECT_TRUE(scan.problems.empty());
    EXPECT_EQ(scan.dynamicDisks.size(), size_t(images.size()));
    ASSERT_EQ(scan.disks.size(), size_t(9));

    std::map<std::string, const ldm::ReadDisk*> disks;
    for (const ldm::ReadDisk& disk : scan.disks) {
        SCOPED_TRACE(disk.name);
        EXPECT_EQ(disk.group, kGroup);
        disks[disk.name] = &disk;
        const QJsonObject peer = Ldmtool(images, {"show", "disk", kGroup, QString::fromStdString(disk.name)});
        EXPECT_EQ(peer["guid"].toString().toStdString(), disk.guid);
        ASSERT_GE(disk.diskNumber, 0);
        EXPECT_TRUE(peer["device"].toString().endsWith(images[disk.diskNumber]));
        EXPECT_EQ(Int(peer["data-start"]), disk.dataStart);
        EXPECT_EQ(Int(peer["data-size"]), disk.dataSize);
        EXPECT_EQ(Int(peer["metadata-start"]), disk.metadataStart);
        EXPECT_EQ(Int(peer["metadata-size"]), disk.metadataSize);
    }

    // The group as the fixtures' makers measured it: kind, letter hint and members of each volume.
    struct Expected {
        const char* name;
        uint32_t type;
        char letter;
        QStringList members;
    };
    const std::vector<Expected> expected = {
        {"Volume1", 3, 'E', {"ldm-2008r2-spanned-1.img", "ldm-2008r2-spanned-2.img"}},
        {"Volume2", 4, 'F', {"ldm-2008r2-striped-1.img", "ldm-2008r2-striped-2.img"}},
        {"Volume3", 5, 'G', {"ldm-2008r2-mirrored-1.img", "ldm-2008r2-mirrored-2.img"}},
        {"Volume4", 6, 'H', {"ldm-2008r2-raid5-1.img", "ldm-2008r2-raid5-2.img", "ldm-2008r2-raid5-3.img"}},
        {"Volume5", 3, 'I', {"ldm-2008r2-raid5-1.img", "ldm-2008r2-striped-1.img", "ldm-2008r2-mirrored-1.img"}},
    };
    ASSERT_EQ(scan.volumes.size(), expected.size());
    for (const Expected& want : expected) {
        SCOPED_TRACE(want.name);
        const ldm::ReadVolume* volume = nullptr;
        for (const ldm::ReadVolume& v : scan.volumes)
            if (v.name == want.name) volume = &v;
        ASSERT_NE(volume, nullptr);
        EXPECT_EQ(volume->type, want.type);
        EXPECT_EQ(volume->hint, want.letter);
        EXPECT_TRUE(volume->complete && volume->readable);
        const QJsonObject peer = Ldmtool(images, {"show", "volume", kGroup, want.name});
        EXPECT_EQ(peer["guid"].toString().toStdString(), volume->guid);
        EXPECT_EQ(Int(peer["size"]) * 512, volume->size);
        EXPECT_EQ(Int(peer["chunk-size"]) * 512, volume->chunk);
        const QJsonArray parts = peer["partitions"].toArray();
        ASSERT_EQ(size_t(parts.size()), volume->extents.size());
        ASSERT_EQ(size_t(want.members.size()), volume->extents.size());
        for (int i = 0; i < parts.size(); ++i) {
            const ldm::ReadExtent& extent = volume->extents[size_t(i)];
            EXPECT_EQ(parts[i].toString().toStdString(), extent.name) << "members in the database's order";
            const QJsonObject part = Ldmtool(images, {"show", "partition", kGroup, parts[i].toString()});
            const ldm::ReadDisk* disk = disks[part["disk"].toString().toStdString()];
            ASSERT_NE(disk, nullptr);
            EXPECT_EQ(extent.diskNumber, disk->diskNumber);
            EXPECT_EQ(images[extent.diskNumber], want.members[i]);
            EXPECT_EQ(extent.offset, (disk->dataStart + Int(part["start"])) * 512);
            EXPECT_EQ(extent.length, Int(part["size"]) * 512);
        }
        // The volume's NTFS boot sector lies at the start of its first member.
        const int fd = ::open((m_dir.path() + '/' + images[volume->extents[0].diskNumber]).toLocal8Bit(), O_RDONLY);
        ASSERT_GE(fd, 0);
        char oem[8] = {};
        EXPECT_EQ(::pread(fd, oem, 8, volume->extents[0].offset + 3), 8);
        ::close(fd);
        EXPECT_EQ(std::string(oem, 8), "NTFS    ");
    }
}

TEST_F(LdmRead, VolumesWithMembersAbsentAreToldApart) {
    // Cases: which images of the group are in the table, and per volume whether it is
    // whole and whether it can still be read.
    struct Volume {
        const char* name;
        bool complete, readable;
    };
    struct Case {
        const char* what;
        QStringList images;
        std::vector<Volume> volumes;
    };
    const std::vector<Case> cases = {
        {"RAID-5 without its third member, mirror with one side",
         {"ldm-2008r2-raid5-1.img", "ldm-2008r2-raid5-2.img", "ldm-2008r2-mirrored-1.img"},
         {{"Volume4", false, true},
          {"Volume3", false, true},
          {"Volume1", false, false},
          {"Volume2", false, false},
          {"Volume5", false, false}}},
        {"RAID-5 with one member only, spanned and striped halves",
         {"ldm-2008r2-raid5-3.img", "ldm-2008r2-spanned-2.img", "ldm-2008r2-striped-1.img"},
         {{"Volume4", false, false}, {"Volume1", false, false}, {"Volume2", false, false}, {"Volume3", false, false}}},
        {"the members of the spanned volume over three disks",
         {"ldm-2008r2-raid5-1.img", "ldm-2008r2-striped-1.img", "ldm-2008r2-mirrored-1.img"},
         {{"Volume5", true, true}, {"Volume3", false, true}, {"Volume4", false, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ldm::LdmScan scan = ldm::ReadDynamicDisks(Records(c.images));
        EXPECT_EQ(scan.dynamicDisks.size(), size_t(c.images.size()));
        for (const Volume& want : c.volumes) {
            SCOPED_TRACE(want.name);
            const ldm::ReadVolume* volume = nullptr;
            for (const ldm::ReadVolume& v : scan.volumes)
                if (v.name == want.name) volume = &v;
            ASSERT_NE(volume, nullptr) << "every volume of the group is known from any member";
            EXPECT_EQ(volume->complete, want.complete);
            EXPECT_EQ(volume->readable, want.readable);
            for (const ldm::ReadExtent& extent : volume->extents) EXPECT_LT(extent.diskNumber, c.images.size());
        }
    }
}

// A volume gets the letter of its hint (E..I on the fixtures) unless another volume holds it; a
// sidecar's Letter at one of its members (disk and byte offset) wins over the hint; a volume that
// cannot be read (not mounted) gets none.
TEST_F(LdmRead, VolumesGetTheLettersOfTheirHintsWhereNoOtherVolumeHoldsThem) {
    const QStringList images = ldmfixtures::Images();
    struct Case {
        const char* what;
        std::string basicLetters;  // held by basic volumes
        const char* sidecar;       // of disk 4 (the mirror's GPT side, Volume3 at 65664)
        const char* sidecar2;      // of disk 2 (the spanned volume's MBR side, Volume1 at 128)
        const char* letters;       // Volume1..Volume5, '-' none
        bool spanned2 = true;      // the spanned volume's GPT side is in the table
    };
    const std::vector<Case> cases = {
        {"the hints", "", "", "", "EFGHI"},
        {"F held by a basic volume", "CF", "", "", "E-GHI"},
        {"a sidecar letter for the mirror", "", "[Volume@33619968]\nLetter=k\n", "", "EFKHI"},
        {"a sidecar taking the letter away", "", "", "[Volume@65536]\nLetter=-\n", "-FGHI"},
        {"a sidecar giving the mirror's hint to the spanned volume", "", "", "[Volume@65536]\nLetter=G\n", "GF-HI"},
        {"the spanned volume without its second disk", "", "", "", "-FGHI", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList table = images;
        if (!c.spanned2) table.removeAll(QStringLiteral("ldm-2008r2-spanned-2.img"));
        std::vector<platform::DiskRecord> records = Records(table);
        const auto sidecar = [&](int disk, const char* text) {
            if (!*text) return;
            const QString path = m_dir.path() + QStringLiteral("/disk%1.ini").arg(disk);
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(text);
            records[size_t(disk)].sidecarPath = path.toStdString();
        };
        sidecar(4, c.sidecar);
        sidecar(2, c.sidecar2);
        std::vector<platform::VolumeRecord> basic;
        for (char letter : c.basicLetters) {
            platform::VolumeRecord v;
            v.letter = letter;
            basic.push_back(v);
        }
        ldm::LdmScan scan = ldm::ReadDynamicDisks(records);
        ldm::GiveVolumeLetters(&scan, records, basic);
        std::string letters(5, '?');
        for (const ldm::ReadVolume& v : scan.volumes)
            if (v.name.size() == 7 && v.name[6] >= '1' && v.name[6] <= '5')
                letters[size_t(v.name[6] - '1')] = v.letter ? v.letter : '-';
        EXPECT_EQ(letters, c.letters);
    }
}

TEST_F(LdmRead, BasicAndUnreadableDisksAreLeftOut) {
    QFile basic(m_dir.path() + QStringLiteral("/basic.img"));
    ASSERT_TRUE(basic.open(QIODevice::WriteOnly) && basic.resize(4 << 20));
    basic.close();
    // A basic GPT disk too (libldm is not asked about it: it keeps what it read of one).
    QFile gpt(m_dir.path() + QStringLiteral("/basic-gpt.img"));
    ASSERT_TRUE(gpt.open(QIODevice::WriteOnly) && gpt.resize(4 << 20));
    gpt.close();
    if (QStandardPaths::findExecutable(QStringLiteral("sgdisk")).isEmpty()) DW_MISSING_TOOL() << "sgdisk is missing";
    ASSERT_EQ(QProcess::execute(QStringLiteral("sgdisk"), {QStringLiteral("-n"), QStringLiteral("1:2048:+1M"),
                                                           QStringLiteral("-q"), gpt.fileName()}),
              0);
    std::vector<platform::DiskRecord> records =
        Records({"basic.img", "ldm-2008r2-mirrored-1.img", "missing.img", "basic-gpt.img"});
    const ldm::LdmScan scan = ldm::ReadDynamicDisks(records);
    EXPECT_EQ(scan.dynamicDisks, std::vector<int>{1});
    EXPECT_TRUE(scan.problems.empty());
    EXPECT_EQ(scan.volumes.size(), size_t(5));
}

}  // namespace
