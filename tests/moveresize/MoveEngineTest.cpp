// The move/resize engine on disk images: a partition's bytes land unchanged at the new place
// whichever way and however far it moves, holes of the image stay holes, the table read by
// sfdisk/sgdisk shows the new place, the volume's letter and the boot sector follow it, file
// systems grow or shrink on the way with every file intact, and a disk whose partition is not
// where the plan says, or that still has unfinished work, is not touched.
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CMoveResizeEngine.h"
#include "MoveResizeCodes.h"
#include "MoveResizeFixture.h"
#include "platform/DiskTable.h"

using namespace mrtest;
using namespace panelhost::moveresize;

namespace {

int64_t AllocatedBytes(const QString& file) {
    struct stat st {};
    return ::stat(file.toUtf8().constData(), &st) == 0 ? int64_t(st.st_blocks) * 512 : -1;
}

// Whether [offset, offset + length) of the file is a hole.
bool IsHole(const QString& file, int64_t offset, int64_t length) {
    const int fd = ::open(file.toUtf8().constData(), O_RDONLY);
    const off_t data = ::lseek(fd, offset, SEEK_DATA);
    ::close(fd);
    return data < 0 || data >= offset + length;
}

struct Partition {
    int64_t start = 0;
    int64_t size = 0;
};

std::vector<Partition> TableOf(const QString& image) {
    std::vector<Partition> out;
    for (const QJsonValue& v : imagetest::SfdiskPartitions(image)) {
        const QJsonObject p = v.toObject();
        out.push_back({p.value("start").toVariant().toLongLong(), p.value("size").toVariant().toLongLong()});
    }
    return out;
}

uint32_t HiddenSectorsAt(const QString& image, int64_t offset) {
    QFile f(image);
    f.open(QIODevice::ReadOnly);
    f.seek(offset + 28);
    const QByteArray b = f.read(4);
    return uint32_t(uint8_t(b[0])) | uint32_t(uint8_t(b[1])) << 8 | uint32_t(uint8_t(b[2])) << 16 |
           uint32_t(uint8_t(b[3])) << 24;
}

struct MoveCase {
    const char* name;
    bool gpt;
    int toMiB;  // new start; the partition starts at 40 MiB and holds 32 MiB
};

}  // namespace

class MoveData : public MoveResizeFixture, public ::testing::WithParamInterface<MoveCase> {};

// 32 MiB of position-telling bytes with an 8 MiB hole in the middle move as they are.
TEST_P(MoveData, BytesArriveUnchangedAndHolesStayHoles) {
    const MoveCase c = GetParam();
    const QString script = QStringLiteral("label: %1\nstart=81920, size=65536\nstart=245760, size=16000\n")
                               .arg(c.gpt ? QStringLiteral("gpt") : QStringLiteral("dos"));
    m_image = MakeImage(QStringLiteral("move.img"), 128, script.toUtf8());
    const int64_t start = 40 * kMiB, size = 32 * kMiB, to = int64_t(c.toMiB) * kMiB;
    ASSERT_TRUE(FillPattern(m_image, start, 12 * kMiB, 1));
    ASSERT_TRUE(FillPattern(m_image, start + 20 * kMiB, 12 * kMiB, 2));
    ASSERT_TRUE(FillPattern(m_image, 120 * kMiB, 8 * kMiB - 512 * 40, 3));
    const QByteArray content = RangeSha(m_image, start, size);
    const QByteArray neighbour = RangeSha(m_image, 120 * kMiB, 8 * kMiB - 512 * 40);
    ASSERT_TRUE(IsHole(m_image, start + 12 * kMiB, 8 * kMiB));
    const int64_t allocated = AllocatedBytes(m_image);
    QFile sidecar(m_image + ".ini");
    ASSERT_TRUE(sidecar.open(QIODevice::WriteOnly));
    sidecar.write(QStringLiteral("[Volume@%1]\nLetter=E\n").arg(start).toUtf8());
    sidecar.close();
    UseDisks({m_image});

    MoveResizeRequest request;
    request.diskNumber = 0;
    request.fileSystem = devmodel::kFsNotRecognized;
    request.oldStart = start / 512;
    request.oldCount = request.newCount = size / 512;
    request.newStart = to / 512;
    std::vector<int> percents;
    CMoveResizeEngine engine([&](int percent) { percents.push_back(percent); });
    ASSERT_EQ(engine.Run(request), 0);

    EXPECT_EQ(RangeSha(m_image, to, size), content);
    EXPECT_EQ(RangeSha(m_image, 120 * kMiB, 8 * kMiB - 512 * 40), neighbour);
    EXPECT_TRUE(IsHole(m_image, to + 12 * kMiB, 8 * kMiB)) << "the hole moved as a hole";
    EXPECT_LE(AllocatedBytes(m_image), allocated + kMiB);
    const std::vector<Partition> table = TableOf(m_image);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].start, to / 512);
    EXPECT_EQ(table[0].size, size / 512);
    EXPECT_EQ(table[1].start, 245760);
    if (c.gpt) {
        EXPECT_EQ(imagetest::RunTool("sgdisk", {"-v", m_image}).exitCode, 0);
    }
    platform::ReloadDiskTable();
    platform::VolumeRecord volume;
    ASSERT_TRUE(platform::FindVolumeByLetter('E', &volume)) << "the letter follows the partition";
    EXPECT_EQ(int64_t(volume.offset), to);
    EXPECT_FALSE(QFileInfo::exists(m_image + ".move-journal"));
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
}

INSTANTIATE_TEST_SUITE_P(EachWay, MoveData,
                         ::testing::Values(MoveCase{"LeftBy20MiB", false, 20},   // overlapping, position journaled
                                           MoveCase{"RightBy4MiB", false, 44},   // overlapping, segments saved
                                           MoveCase{"LeftBy2MiBGpt", true, 38},  // overlapping, segments saved
                                           MoveCase{"RightBy24MiBGpt", true, 64},
                                           MoveCase{"FarLeft", false, 1}),  // no overlap
                         [](const ::testing::TestParamInfo<MoveCase>& info) { return info.param.name; });

struct MoveResizeCase {
    Fs fs;
    int newStartMiB;
    int newSizeMiB;
};

class MoveAndResize : public MoveResizeFixture, public ::testing::WithParamInterface<MoveResizeCase> {};

// A file system moved and resized at once: checked clean, every file intact, the table and the
// hidden sectors give the new place.
TEST_P(MoveAndResize, FileSystemMovesAndChangesSize) {
    const MoveResizeCase c = GetParam();
    MR_REQUIRE_TOOLS(c.fs);
    const Files files = SampleFiles(3, 3, 5 * kMiB);
    const bool fat32 = c.fs == Fs::Fat32;
    Volume volume = MakeDiskWithVolume(c.fs, fat32 ? 1024 : 160, 20, fat32 ? 300 : 48, files);
    MoveResizeRequest request;
    request.diskNumber = 0;
    request.fileSystem = CodeOf(c.fs);
    request.oldStart = volume.offset / 512;
    request.oldCount = volume.length / 512;
    request.newStart = int64_t(c.newStartMiB) * 2048;
    request.newCount = int64_t(c.newSizeMiB) * 2048;
    request.hiddenSectors = request.newStart;
    CMoveResizeEngine engine;
    ASSERT_EQ(engine.Run(request), 0);

    volume.offset = request.newStart * 512;
    volume.length = request.newCount * 512;
    EXPECT_EQ(CheckVolume(volume).toStdString(), "");
    EXPECT_EQ(FileHashes(volume, Names(files)), Hashes(files));
    EXPECT_GT(FileSystemBytes(volume), volume.length - 2 * kMiB);
    EXPECT_TRUE(PatternUntouched());
    const std::vector<Partition> table = TableOf(m_image);
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table[0].start, request.newStart);
    EXPECT_EQ(table[0].size, request.newCount);
    if (c.fs != Fs::Ext4) {
        EXPECT_EQ(HiddenSectorsAt(m_image, volume.offset), uint32_t(request.newStart));
    }
}

INSTANTIATE_TEST_SUITE_P(EachFileSystem, MoveAndResize,
                         ::testing::Values(MoveResizeCase{Fs::Ext4, 8, 96},     // left and grow
                                           MoveResizeCase{Fs::Ext4, 30, 32},    // right and shrink
                                           MoveResizeCase{Fs::Ntfs, 1, 64},     // left and grow
                                           MoveResizeCase{Fs::Ntfs, 40, 24},    // right and shrink
                                           MoveResizeCase{Fs::Fat16, 22, 64},   // right and grow
                                           MoveResizeCase{Fs::Fat32, 1, 280}),  // left and shrink
                         [](const ::testing::TestParamInfo<MoveResizeCase>& info) {
                             const MoveResizeCase& c = info.param;
                             return std::string(NameOf(c.fs)) + (c.newStartMiB < 20 ? "Left" : "Right") +
                                    (c.newSizeMiB > (c.fs == Fs::Fat32 ? 300 : 48) ? "Grow" : "Shrink");
                         });

class MoveRefusals : public MoveResizeFixture {};

// A partition that is not where the plan says, and a disk with unfinished work, are left alone.
TEST_F(MoveRefusals, LayoutChangedOrUnfinishedWorkTouchesNothing) {
    m_image = MakeImage(QStringLiteral("refuse.img"), 64, "label: dos\nstart=20480, size=20480\n");
    ASSERT_TRUE(FillPattern(m_image, 10 * kMiB, 10 * kMiB, 4));
    UseDisks({m_image});
    const QByteArray before = RangeSha(m_image, 0, 64 * kMiB);
    MoveResizeRequest request;
    request.diskNumber = 0;
    request.fileSystem = devmodel::kFsNotRecognized;
    request.oldStart = 20480 + 2048;  // not where it is
    request.oldCount = request.newCount = 20480;
    request.newStart = 2048;
    CMoveResizeEngine engine;
    EXPECT_EQ(engine.Run(request), kFailLayoutChanged);

    request.oldStart = 20480;
    request.newCount = 10240;  // a shrink of a file system nothing can resize
    EXPECT_EQ(engine.Run(request), kFailNotResizable);

    request.newCount = request.oldCount;
    QFile stale(m_image + ".resize-undo");
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    EXPECT_EQ(engine.Run(request), kFailUnfinishedWork);
    EXPECT_EQ(RangeSha(m_image, 0, 64 * kMiB), before);
    EXPECT_FALSE(QFileInfo::exists(m_image + ".move-journal"));
}
