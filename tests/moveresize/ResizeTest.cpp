// Resizing file systems in place inside a disk image (ResizeFileSystem): grown and shrunk by
// each resizer, checked by the file system's own checker, every file's hash unchanged, the
// partition after it untouched and the image's size kept; refusals leave the bytes as they
// were; a resize tool killed at any of its writes leaves the file system exactly as before once
// its journal is put back.
#include <QFileInfo>
#include <QtEndian>
#include <QProcessEnvironment>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CUndoJournal.h"
#include "FileSystemResize.h"
#include "MoveResizeCodes.h"
#include "MoveResizeFixture.h"

using namespace mrtest;
using namespace panelhost::moveresize;

namespace {

struct ResizeCase {
    Fs fs;
    int diskMiB;
    int sizeMiB;
    int newMiB;
};

std::string CaseName(const ::testing::TestParamInfo<ResizeCase>& info) {
    return std::string(NameOf(info.param.fs)) + (info.param.newMiB > info.param.sizeMiB ? "Grow" : "Shrink");
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

class ResizeImages : public MoveResizeFixture, public ::testing::WithParamInterface<ResizeCase> {};

// A volume holding 6 MiB of files, grown (the table would be written first) or shrunk.
TEST_P(ResizeImages, ResizesInPlaceKeepingEveryFile) {
    const ResizeCase c = GetParam();
    MR_REQUIRE_TOOLS(c.fs);
    const Files files = SampleFiles(1, 4, 6 * kMiB);
    Volume volume = MakeDiskWithVolume(c.fs, c.diskMiB, 1, c.sizeMiB, files);
    const qint64 imageSize = QFileInfo(m_image).size();

    const uint64_t newBytes = uint64_t(c.newMiB) * kMiB;
    const FileSystemPlace place{0, uint64_t(volume.offset), uint64_t(volume.length), CodeOf(c.fs)};
    const ResizeLimits limits = QueryResizeLimits(place);
    ASSERT_TRUE(limits.resizable) << limits.reason.toStdString();
    EXPECT_GT(limits.minimumBytes, 6u * kMiB);
    EXPECT_LT(limits.minimumBytes, std::min(newBytes, uint64_t(volume.length)));
    EXPECT_TRUE(limits.maximumBytes == 0 || limits.maximumBytes > std::max(newBytes, uint64_t(volume.length)));

    int lastPercent = -1;
    ASSERT_EQ(ResizeFileSystem(place, newBytes, [&](int percent) { lastPercent = percent; }), 0);
    EXPECT_EQ(lastPercent, 100);
    volume.length = int64_t(newBytes);
    const int64_t size = FileSystemBytes(volume);
    EXPECT_LE(size, int64_t(newBytes));
    EXPECT_GT(size, int64_t(newBytes) - 2 * kMiB) << "the file system has about the size asked for";
    EXPECT_EQ(CheckVolume(volume).toStdString(), "");
    EXPECT_EQ(FileHashes(volume, Names(files)), Hashes(files));
    EXPECT_TRUE(PatternUntouched());
    EXPECT_EQ(QFileInfo(m_image).size(), imageSize) << "the image keeps its size";
    EXPECT_FALSE(Exists(ResizeJournalPath(0))) << "the journal goes once the resize is done";
}

INSTANTIATE_TEST_SUITE_P(EachResizer, ResizeImages,
                         // FAT32 needs 65525 clusters: libparted resizes it from a few hundred MiB.
                         ::testing::Values(ResizeCase{Fs::Ext4, 128, 48, 80}, ResizeCase{Fs::Ext4, 128, 48, 24},
                                           ResizeCase{Fs::Fat32, 768, 320, 480}, ResizeCase{Fs::Fat32, 768, 320, 280},
                                           ResizeCase{Fs::Fat16, 128, 48, 80}, ResizeCase{Fs::Fat16, 128, 48, 36},
                                           ResizeCase{Fs::Ntfs, 128, 48, 80}, ResizeCase{Fs::Ntfs, 128, 48, 24}),
                         CaseName);

class ResizeRefusals : public MoveResizeFixture {};

// Below what the files need, every resizer refuses, and the partition's bytes stay as they were.
TEST_F(ResizeRefusals, TooSmallLeavesTheFileSystemAsItWas) {
    for (Fs fs : {Fs::Ext4, Fs::Fat32, Fs::Ntfs}) {
        SCOPED_TRACE(NameOf(fs));
        MR_REQUIRE_TOOLS(fs);
        const Files files = SampleFiles(2, 3, 20 * kMiB);
        const Volume volume = MakeDiskWithVolume(fs, 128, 1, 48, files);
        const QByteArray before = RangeSha(m_image, volume.offset, volume.length);
        const FileSystemPlace place{0, uint64_t(volume.offset), uint64_t(volume.length), CodeOf(fs)};
        const int result = ResizeFileSystem(place, 12 * kMiB);
        EXPECT_NE(result, 0);
        EXPECT_EQ(RangeSha(m_image, volume.offset, volume.length), before);
        EXPECT_FALSE(Exists(ResizeJournalPath(0)));
        ASSERT_TRUE(QFile::remove(m_image));
    }
}

// A file system this build has no resizer for is refused before anything is opened for writing.
TEST_F(ResizeRefusals, UnknownFileSystemIsNotResizable) {
    const QString image = MakeImage(QStringLiteral("raw.img"), 64, "label: dos\nstart=2048, size=65536, type=83\n");
    UseDisks({image});
    EXPECT_FALSE(CanResizeFileSystem(devmodel::kFsOther, 512));
    EXPECT_FALSE(CanResizeFileSystem(devmodel::kFsFat32, 4096));
    const FileSystemPlace place{0, kMiB, 32 * kMiB, devmodel::kFsOther};
    EXPECT_FALSE(QueryResizeLimits(place).resizable);
    EXPECT_FALSE(QueryResizeLimits(place).reason.isEmpty());
    EXPECT_EQ(ResizeFileSystem(place, 16 * kMiB), kFailNotResizable);
}

// A tool run with the resize guard preloaded on an image of 16 MiB whose range 1 MiB..5 MiB it
// may write, with an undo journal made for it.
class ResizeGuard : public MoveResizeFixture {
protected:
    void SetUp() override {
        MoveResizeFixture::SetUp();
        m_guarded = MakeImage(QStringLiteral("guard.img"), 16, "label: dos\nstart=2048, size=8192, type=83\n");
        ASSERT_TRUE(FillPattern(m_guarded, 0, 16 * kMiB, 3));
        m_journal = (m_disks + "/guard.undo").toStdString();
        const int fd = ::open(m_guarded.toUtf8().constData(), O_RDONLY);
        CUndoJournal undo;
        ASSERT_TRUE(undo.Create(m_journal, fd, kMiB, 4 * kMiB));
        ::close(fd);
    }

    int Run(const QStringList& args, bool window = false) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_PRELOAD", QString::fromLocal8Bit(qgetenv("DW_DIST")) + "/bin/libdwresizeguard.so");
        env.insert("DW_GUARD_TARGET", m_guarded);
        env.insert("DW_GUARD_RANGE", QStringLiteral("%1:%2").arg(kMiB).arg(4 * kMiB));
        env.insert("DW_GUARD_JOURNAL", QString::fromStdString(m_journal));
        if (window) env.insert("DW_GUARD_WINDOW", "1");
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(args[0], args.mid(1));
        p.waitForFinished(30000);
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // dd onto the guarded image with these operands (conv=notrunc, quiet).
    int Dd(const QString& from, const QStringList& operands, bool window = false) const {
        return Run(QStringList{"dd", "if=" + from, "of=" + m_guarded, "conv=notrunc", "status=none"} + operands,
                   window);
    }

    bool PutBack(int* records = nullptr) const {
        const int fd = ::open(m_guarded.toUtf8().constData(), O_RDWR);
        const bool ok = CUndoJournal::PutBack(m_journal, fd, records);
        ::close(fd);
        return ok;
    }

    qint64 JournalBytes() const { return QFileInfo(QString::fromStdString(m_journal)).size(); }

    QString m_guarded;
    std::string m_journal;
};

// The guard keeps a tool inside the partition and never lets it shorten the image.
TEST_F(ResizeGuard, RefusesWritesOutsideAndTruncation) {
    const QByteArray before = RangeSha(m_guarded, 0, 16 * kMiB);
    // Before the range (the table), past it, and a truncation: nothing changes.
    EXPECT_NE(Dd("/dev/zero", {"bs=512", "count=1"}), 0);
    EXPECT_NE(Dd("/dev/zero", {"bs=1M", "seek=5", "count=1"}), 0);
    Run({"truncate", "-s", "2M", m_guarded});
    EXPECT_EQ(QFileInfo(m_guarded).size(), 16 * kMiB);
    EXPECT_EQ(RangeSha(m_guarded, 0, 16 * kMiB), before);

    // Inside it the write goes ahead, and the journal puts the old bytes back.
    EXPECT_EQ(Dd("/dev/zero", {"bs=1M", "seek=2", "count=1"}), 0);
    EXPECT_NE(RangeSha(m_guarded, 0, 16 * kMiB), before);
    int records = 0;
    EXPECT_TRUE(PutBack(&records));
    EXPECT_GT(records, 0);
    EXPECT_EQ(RangeSha(m_guarded, 0, 16 * kMiB), before);
}

// What a resizer overwrites is mostly empty room and tables: the journal keeps zeros as their
// length and a table of cluster chains deflated, file data as it is, and nothing for bytes
// written over themselves; every kind goes back byte for byte.
TEST_F(ResizeGuard, JournalKeepsOnlyWhatChangesAndCompactly) {
    // 1 MiB: zeros; 2 MiB: a chain table (each 32-bit entry names the next); 3 MiB: file data
    // (the pattern); 4 MiB: file data written over with itself.
    {
        QFile image(m_guarded);
        ASSERT_TRUE(image.open(QIODevice::ReadWrite));
        image.seek(kMiB);
        image.write(QByteArray(kMiB, '\0'));
        QByteArray chain(kMiB, '\0');
        for (int i = 0; i < kMiB / 4; ++i) qToLittleEndian<quint32>(quint32(i + 3), chain.data() + 4 * i);
        image.write(chain);
    }
    const QByteArray before = RangeSha(m_guarded, 0, 16 * kMiB);
    const QString fresh = m_disks + "/fresh.bin";
    ASSERT_TRUE(FillPattern(fresh, 0, 3 * kMiB, 9));
    ASSERT_EQ(Dd(fresh, {"bs=64K", "seek=1M", "oflag=seek_bytes"}), 0);
    ASSERT_EQ(Run({"dd", "if=" + m_guarded, "of=" + m_guarded, "bs=64K", "skip=4M", "seek=4M", "count=1M",
                   "iflag=skip_bytes,count_bytes", "oflag=seek_bytes", "conv=notrunc", "status=none"}),
              0);
    EXPECT_NE(RangeSha(m_guarded, 0, 16 * kMiB), before);
    EXPECT_GT(JournalBytes(), kMiB) << "the file data is kept whole";
    EXPECT_LT(JournalBytes(), kMiB + 64 * 1024) << "zeros, the table and the unchanged data take almost nothing";
    EXPECT_TRUE(PutBack());
    EXPECT_EQ(RangeSha(m_guarded, 0, 16 * kMiB), before);
}

// Through the window a tool without an offset form sees the partition as the whole file: it
// reads the range and no further, its offsets start at the range, and it cannot write past it.
TEST_F(ResizeGuard, WindowShowsThePartitionAlone) {
    const QByteArray before = RangeSha(m_guarded, 0, 16 * kMiB);
    const QString out = m_disks + "/read.bin";
    ASSERT_EQ(Run({"dd", "if=" + m_guarded, "of=" + out, "bs=64K", "status=none"}, true), 0);
    EXPECT_EQ(QFileInfo(out).size(), 4 * kMiB);
    EXPECT_EQ(RangeSha(out, 0, 4 * kMiB), RangeSha(m_guarded, kMiB, 4 * kMiB));

    const QString zeros = m_disks + "/zeros.bin";
    ASSERT_TRUE(FillPattern(zeros, 0, 0, 0));
    ASSERT_TRUE(QFile::resize(zeros, 4096));
    const QByteArray head = RangeSha(m_guarded, 0, kMiB + 4096);
    ASSERT_EQ(Dd(zeros, {"bs=4K", "seek=1"}, true), 0);
    EXPECT_EQ(RangeSha(m_guarded, kMiB + 4096, 4096), RangeSha(zeros, 0, 4096)) << "4 KiB into the partition";
    EXPECT_EQ(RangeSha(m_guarded, 0, kMiB + 4096), head);
    EXPECT_NE(Dd("/dev/zero", {"bs=1M", "seek=4", "count=1"}, true), 0) << "past the window's end";
    EXPECT_TRUE(PutBack());
    EXPECT_EQ(RangeSha(m_guarded, 0, 16 * kMiB), before);
}
