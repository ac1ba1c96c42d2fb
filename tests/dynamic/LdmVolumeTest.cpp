// Dynamic volumes read through their extents over the Windows-made group: each of the five
// volumes assembled by the reader equals the volume put together here from ldmtool's
// extents, ntfs-3g reads its file system (test.txt, label, cluster size, free clusters) the
// way the volume's record gives it, and a RAID-5 or a mirror lacking a member reads the same
// bytes; a RAID-5 lacking two reads nothing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <array>
#include <cstring>
#include <map>

#include "LdmDatabaseVolumes.h"
#include "LdmDiskReader.h"
#include "LdmVolumeReader.h"
#include "MissingTool.h"
#include "dynamic/LdmFixtures.h"
#include "platform/DiskTable.h"

namespace {

using namespace ldm;

// The group every ldmtool call below asks about; it has to be the one the extracted images belong
// to.
const char* const kGroup = "06495a84-fbfd-11e1-8cf9-52540061f5db";

// JSON numbers arrive as doubles, so this converts before any arithmetic: sector counts are then
// multiplied by 512 as 64-bit integers.
qint64 Int(const QJsonValue& value) { return qint64(value.toDouble()); }

// Gives each test its own extracted copy of the disk images and two independent ways to get a
// volume's bytes: Reference builds them from what ldmtool reports, Assemble asks the reader under
// test. The tests compare the two, or compare Assemble over all disks with Assemble over a few.
class LdmVolume : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"ldmtool", "tar", "ntfsinfo", "ntfscat"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                DW_MISSING_TOOL() << tool << " is missing";
        ASSERT_TRUE(m_dir.isValid());
        // Extract reports failure as text, so an empty string means the images are in place.
        const QString failure = ldmfixtures::Extract(m_dir.path());
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    }

    QString Path(const QString& name) const { return m_dir.path() + '/' + name; }

    // A disk's number is its position in `images`, not its place in the group, so a list of two
    // images gives disks 0 and 1 whichever members they are.
    std::vector<platform::DiskRecord> Records(const QStringList& images) const {
        std::vector<platform::DiskRecord> records;
        for (int i = 0; i < images.size(); ++i) {
            platform::DiskRecord r;
            r.number = i;
            r.imagePath = Path(images[i]).toStdString();
            records.push_back(r);
        }
        return records;
    }

    // Every image is passed each time, so ldmtool sees the whole group whatever disks a test gives
    // the reader. Output that is not a JSON object comes back as an empty object.
    QJsonObject Ldmtool(const QStringList& command) const {
        QStringList arguments;
        for (const QString& image : ldmfixtures::Images()) arguments << QStringLiteral("-d") << Path(image);
        QProcess tool;
        tool.start(QStringLiteral("ldmtool"), arguments + command);
        EXPECT_TRUE(tool.waitForFinished(60000));
        return QJsonDocument::fromJson(tool.readAllStandardOutput()).object();
    }

    // The volume put together from ldmtool's partitions, disks and chunk size over the whole
    // group: members one after another (spanned), chunks in turn (striped), the first plex
    // (mirror), or data chunks skipping the parity, which moves one member back each row
    // (RAID-5).
    QByteArray Reference(const QString& name) const {
        const QJsonObject volume = Ldmtool({"show", "volume", kGroup, name});
        const QString type = volume["type"].toString();
        const qint64 chunk = Int(volume["chunk-size"]) * 512, size = Int(volume["size"]) * 512;
        std::vector<QByteArray> members;
        for (const QJsonValue& part : volume["partitions"].toArray()) {
            const QJsonObject p = Ldmtool({"show", "partition", kGroup, part.toString()});
            const QJsonObject d = Ldmtool({"show", "disk", kGroup, p["disk"].toString()});
            // Only the file name of the reported device is kept, then looked up in the test's own
            // directory.
            QFile image(Path(QFileInfo(d["device"].toString()).fileName()));
            EXPECT_TRUE(image.open(QIODevice::ReadOnly));
            // A partition's start counts from the disk's data area, so both offsets are added, in
            // sectors, before scaling to bytes.
            image.seek((Int(d["data-start"]) + Int(p["start"])) * 512);
            members.push_back(image.read(Int(p["size"]) * 512));
        }
        const qint64 n = qint64(members.size());
        QByteArray out;
        if (type == QLatin1String("spanned")) {
            for (const QByteArray& m : members) out += m;
        } else if (type == QLatin1String("mirrored")) {
            out = members[0];
        } else if (type == QLatin1String("striped")) {
            // Chunk c lies on member c % n, in that member's row c / n: with two members, chunk 5
            // is the third chunk (row 2) of member 1.
            for (qint64 c = 0; c * chunk < size; ++c) out += members[size_t(c % n)].mid((c / n) * chunk, chunk);
        } else if (type == QLatin1String("RAID5")) {
            // The parity of a row is on member n - 1 - row % n and the data starts on the member
            // after it, wrapping round. With three members, row 0 takes data from members 0 and 1
            // (parity on 2), row 1 from 2 and 0 (parity on 1), row 2 from 1 and 2 (parity on 0),
            // and row 3 repeats row 0.
            for (qint64 row = 0; out.size() < size; ++row)
                for (qint64 k = 0; k < n - 1; ++k)
                    out += members[size_t((n - 1 - row % n + 1 + k) % n)].mid(row * chunk, chunk);
        }
        // Whole chunks and rows are appended above, so the last one can run past the end of the
        // volume.
        return out.left(size);
    }

    // The whole volume through the reader, in pieces that straddle chunks and members.
    QByteArray Assemble(const ldm::ReadVolume& volume, const std::vector<platform::DiskRecord>& disks) const {
        const ldm::VolumeReader reader(volume, disks);
        QByteArray out(int(volume.size), '\0');
        // Not a multiple of 512, so later reads begin inside a sector: the second starts at byte
        // 163 of sector 195.
        const int64_t piece = 100003;
        for (int64_t at = 0; at < volume.size; at += piece) {
            const size_t n = size_t(std::min(piece, volume.size - at));
            // One failed piece discards the whole result; callers take an empty array to mean the
            // volume cannot be read.
            if (!reader.Read(at, out.data() + at, n)) return QByteArray();
        }
        return out;
    }

    // A non-zero exit code is recorded as a failure but does not stop the test; whatever the tool
    // printed is still returned.
    QString Run(const QString& program, const QStringList& arguments) const {
        QProcess tool;
        tool.start(program, arguments);
        EXPECT_TRUE(tool.waitForFinished(60000));
        EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
        return QString::fromUtf8(tool.readAllStandardOutput());
    }

    // Holds the images and the .ntfs files the tests write, and is deleted with the fixture object
    // after each test.
    QTemporaryDir m_dir;
};

// The pointer leads into `scan`, which must outlive it; null when no volume has the name.
const ldm::ReadVolume* Find(const ldm::LdmScan& scan, const char* name) {
    for (const ldm::ReadVolume& v : scan.volumes)
        if (v.name == name) return &v;
    return nullptr;
}

// Matches on the volume's GUID, converted from text to the 16 bytes stored in the record, not on
// its name. The pointer leads into `records`.
const std::array<uint8_t, ldm::kRecordSize>* RecordOf(const ldm::DatabaseVolumes& records, const ldm::ReadVolume& v) {
    GUID id{};
    platform::GuidFromString(v.guid, &id);
    for (const ldm::DeclaredVolume& d : records.volumes)
        if (std::memcmp(d.record.data() + kRecVolumeId, &id, 16) == 0) return &d.record;
    return nullptr;
}

// The number after "key:" at its first appearance in the output, or -1 if there is none. The key
// goes into the pattern unescaped, so it must hold no special characters.
qint64 Field(const QString& info, const char* key) {
    const QRegularExpressionMatch m =
        QRegularExpression(QString::fromLatin1(key) + QStringLiteral(":\\s*(\\d+)")).match(info);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// Each volume's bytes are checked against ldmtool's extents, then saved as a plain file so that
// the NTFS tools can read it, and their answers are compared with the fields of the volume's
// record.
TEST_F(LdmVolume, EveryVolumeReadsAsNtfsThroughItsExtents) {
    const QStringList all = ldmfixtures::Images();
    const std::vector<platform::DiskRecord> disks = Records(all);
    const ldm::LdmScan scan = ldm::ReadDynamicDisks(disks);
    const ldm::DatabaseVolumes records = ldm::RecordsOfScan(scan, disks);
    struct Case {
        const char* volume;
        const char* label;
    };
    for (const Case& c : {Case{"Volume1", "Spanned"}, Case{"Volume2", "Striped"}, Case{"Volume3", "Mirrored"},
                          Case{"Volume4", "Raid5"}, Case{"Volume5", "Spanned2"}}) {
        SCOPED_TRACE(c.volume);
        const ldm::ReadVolume* volume = Find(scan, c.volume);
        ASSERT_NE(volume, nullptr);
        const QByteArray bytes = Assemble(*volume, disks);
        // Stops here on a failed read, which gives an empty array.
        ASSERT_EQ(bytes.size(), volume->size);
        EXPECT_TRUE(bytes == Reference(QString::fromLatin1(c.volume))) << "the reader differs from ldmtool's extents";

        const QString file = Path(QStringLiteral("%1.ntfs").arg(QLatin1String(c.volume)));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
        // Closing flushes the buffered bytes, which the tools started below need to find in the
        // file.
        out.close();
        EXPECT_EQ(Run(QStringLiteral("ntfscat"), {file, QStringLiteral("test.txt")}),
                  QStringLiteral("Filesystem test"));
        const QString info = Run(QStringLiteral("ntfsinfo"), {QStringLiteral("-m"), file});
        const qint64 cluster = Field(info, "Cluster Size");
        // Clusters in use times their size: 1000 clusters with 400 free at 4096 bytes give
        // 2457600.
        const qint64 used = (Field(info, "Volume Size in Clusters") - Field(info, "Free Clusters")) * cluster;

        const auto* record = RecordOf(records, *volume);
        ASSERT_NE(record, nullptr);
        const uint8_t* r = record->data();
        EXPECT_EQ(ldm::ReadU32(r + kRecFileSystem), 4u) << "NTFS";
        const QString label = QString::fromUtf8(reinterpret_cast<const char*>(r + kRecLabel));
        // The line end makes the whole label count: "Spanned" would otherwise also be found in
        // "Spanned2".
        EXPECT_TRUE(info.contains(QStringLiteral("Volume Name: ") + label + '\n')) << label.toStdString();
        EXPECT_EQ(label, QLatin1String(c.label));
        EXPECT_EQ(qint64(ldm::ReadU32(r + kRecClusterBytes)), cluster);
        EXPECT_EQ(ldm::ReadU32(r + kRecSectorsPerCluster), uint32_t(cluster / 512));
        // If ntfsinfo printed neither cluster count, both would be -1 and `used` would come out as
        // 0.
        EXPECT_GT(used, 0);
        EXPECT_EQ(ldm::ReadI64(r + kRecUsedBytes), used);
    }
}

// Reads volumes with part of their disks given and compares bytes and record with those from the
// whole group. Where too few members are left, the volume must still be found and have a record,
// but give no bytes.
TEST_F(LdmVolume, MembersAbsentReadTheSameBytesOrNone) {
    const std::vector<platform::DiskRecord> whole = Records(ldmfixtures::Images());
    const ldm::LdmScan wholeScan = ldm::ReadDynamicDisks(whole);
    const ldm::DatabaseVolumes wholeRecords = ldm::RecordsOfScan(wholeScan, whole);
    struct Case {
        const char* what;
        QStringList images;
        const char* volume;
        bool reads;
    };
    // The order of the images sets the disk numbers, so the third case also puts a later member
    // ahead of the first.
    const std::vector<Case> cases = {
        {"RAID-5 without its third member", {"ldm-2008r2-raid5-1.img", "ldm-2008r2-raid5-2.img"}, "Volume4", true},
        {"RAID-5 without its first member", {"ldm-2008r2-raid5-2.img", "ldm-2008r2-raid5-3.img"}, "Volume4", true},
        {"RAID-5 without its second member", {"ldm-2008r2-raid5-3.img", "ldm-2008r2-raid5-1.img"}, "Volume4", true},
        {"mirror with its second side only", {"ldm-2008r2-mirrored-2.img"}, "Volume3", true},
        {"mirror with its first side only", {"ldm-2008r2-mirrored-1.img"}, "Volume3", true},
        {"RAID-5 with one member of three", {"ldm-2008r2-raid5-2.img"}, "Volume4", false},
        {"spanned volume without its second member", {"ldm-2008r2-spanned-1.img"}, "Volume1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<platform::DiskRecord> disks = Records(c.images);
        const ldm::LdmScan scan = ldm::ReadDynamicDisks(disks);
        const ldm::ReadVolume* volume = Find(scan, c.volume);
        const ldm::ReadVolume* full = Find(wholeScan, c.volume);
        ASSERT_TRUE(volume && full);
        const ldm::DatabaseVolumes records = ldm::RecordsOfScan(scan, disks);
        const auto* record = RecordOf(records, *volume);
        const auto* fullRecord = RecordOf(wholeRecords, *full);
        ASSERT_TRUE(record && fullRecord);
        const QByteArray bytes = Assemble(*volume, disks);
        if (c.reads) {
            EXPECT_TRUE(bytes == Assemble(*full, whole)) << "a member absent changes what the volume reads";
            // Four bytes are compared at each offset, which covers only the start of the label and
            // half of the used-bytes field; the latter is compared in full below.
            for (unsigned at : {kRecFileSystem, kRecLabel, kRecClusterBytes, kRecUsedBytes})
                EXPECT_EQ(std::memcmp(record->data() + at, fullRecord->data() + at, 4), 0) << "record field at " << at;
            EXPECT_EQ(ldm::ReadI64(record->data() + kRecUsedBytes), ldm::ReadI64(fullRecord->data() + kRecUsedBytes));
        } else {
            EXPECT_TRUE(bytes.isEmpty()) << "read with too few members";
            // The record exists even though nothing can be read, with 255 in the field that holds
            // 4 for a readable NTFS volume.
            EXPECT_EQ(ldm::ReadU32(record->data() + kRecFileSystem), 255u);
        }
    }
}

}  // namespace
