// Moving and resizing logical partitions keeps the extended boot record chain whole. One MBR disk
// made by sfdisk, mkfs.ext4, mkfs.fat and mkntfs: a primary partition holding a pattern, and an
// extended partition with three logical ones (ext4 first, FAT16 in the middle, NTFS last), each
// with free room on both sides. The first, middle and last are moved left and right (some resized
// on the way) alone through the Move/Resize dialog, all three in one queue, and by Adjust disk
// layout; after each Apply `sfdisk -V` passes, `sfdisk -d` lists every partition where it was
// planned, the chain (walked here sector by sector) has a boot record before each logical
// partition with the boot sector's hidden sectors counting from it, every file system checks
// clean with every file intact, and the pattern is untouched. Then a move killed at every write,
// whole or torn, leaves the disk as it was or, once the next start has finished it, as an
// uninterrupted move leaves it; a move whose write fails instead is put back at once. The disk is
// made and checked once; every case works on a copy of it.
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "CMoveResizeEngine.h"
#include "MoveResizeFixture.h"
#include "platform/DiskTable.h"
#include "support/KillChild.h"
#include "support/StopShare.h"

using namespace mrtest;

namespace {

constexpr int64_t kSpM = 2048;  // sectors of a MiB

struct Place {
    int64_t start = 0;  // sectors
    int64_t size = 0;
    bool operator==(const Place& o) const { return start == o.start && size == o.size; }
};

std::ostream& operator<<(std::ostream& out, const Place& p) {
    return out << "{" << p.start / kSpM << " MiB +" << p.size / kSpM << " MiB}";
}

uint32_t Le32(const QByteArray& b, int at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

QByteArray ReadBytes(const QString& image, int64_t offset, int size) {
    QFile f(image);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(offset)) return {};
    return f.read(size);
}

// The EBR chain of the disk, walked from the extended partition's start: each logical
// partition's place and the sector of its boot record; empty when a link leads nowhere.
struct Logical {
    Place place;
    int64_t bootRecord = 0;
};
std::vector<Logical> WalkChain(const QString& image) {
    const QByteArray mbr = ReadBytes(image, 0, 512);
    int64_t ext = 0;
    for (int i = 0; i < 4; ++i)
        if (uint8_t(mbr[446 + 16 * i + 4]) == 0x05 || uint8_t(mbr[446 + 16 * i + 4]) == 0x0F)
            ext = Le32(mbr, 446 + 16 * i + 8);
    std::vector<Logical> out;
    for (int64_t ebr = ext; ebr != 0 && out.size() < 16;) {
        const QByteArray s = ReadBytes(image, ebr * 512, 512);
        if (s.size() != 512 || uint8_t(s[510]) != 0x55 || uint8_t(s[511]) != 0xAA) return {};
        out.push_back({{ebr + Le32(s, 446 + 8), Le32(s, 446 + 12)}, ebr});
        ebr = Le32(s, 462 + 8) ? ext + Le32(s, 462 + 8) : 0;
    }
    return out;
}

std::vector<Place> SfdiskPlaces(const QString& image) {
    std::vector<Place> out;
    for (const QJsonValue& v : imagetest::SfdiskPartitions(image)) {
        const QJsonObject p = v.toObject();
        out.push_back({p.value("start").toVariant().toLongLong(), p.value("size").toVariant().toLongLong()});
    }
    return out;
}

// The three logical partitions as made: ext4 at 14 MiB (its boot record at the container's
// start, 10 MiB), FAT16 at 36 MiB and NTFS at 60 MiB, 16 MiB each; the container ends at 128 MiB.
const Fs kFs[3] = {Fs::Ext4, Fs::Fat16, Fs::Ntfs};
const Place kMade[3] = {{14 * kSpM, 16 * kSpM}, {36 * kSpM, 16 * kSpM}, {60 * kSpM, 16 * kSpM}};

// One Move/Resize through the dialog: the logical partition (0 first, 1 middle, 2 last), the
// dialog's "free space before" and size, and where that puts it.
struct Move {
    int slot;
    int beforeMiB;
    int sizeMiB;
    int expectStartMiB;
};

}  // namespace

class LogicalMoves : public MoveResizeFixture {
protected:
    // Makes `to` hold what `from` holds, its holes holes (only the data is copied).
    static bool CopyFile(const QString& from, const QString& to) {
        const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
        const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const off_t size = in >= 0 ? ::lseek(in, 0, SEEK_END) : -1;
        bool ok = in >= 0 && out >= 0 && size >= 0 && ::ftruncate(out, 0) == 0 && ::ftruncate(out, size) == 0;
        for (off_t at = ok ? ::lseek(in, 0, SEEK_DATA) : -1; ok && at >= 0 && at < size;
             at = ::lseek(in, at, SEEK_DATA)) {
            const off_t end = ::lseek(in, at, SEEK_HOLE);
            for (off_t from = at, to = at; ok && from < end;) {
                const ssize_t n = ::copy_file_range(in, &from, out, &to, size_t(end - from), 0);
                ok = n > 0;
            }
            at = end;
        }
        if (in >= 0) ::close(in);
        if (out >= 0) ::close(out);
        return ok;
    }

    // The disk as made, on a copy of its own and as disk 0 of a fresh model. It is made and
    // checked the first time; later cases copy it.
    void MakeDisk() {
        for (Fs fs : kFs) MR_REQUIRE_TOOLS(fs);
        static std::unique_ptr<QTemporaryDir> made;
        static QByteArray patternSha;
        m_patternStart = kMiB;
        m_patternLength = 8 * kMiB;
        for (int i = 0; i < 3; ++i) {
            m_files[i] = SampleFiles(20 + i, 2, kMiB);
            m_volumes[i] = {m_disks + "/logical.img", kFs[i], kMade[i].start * 512, kMade[i].size * 512};
        }
        if (made) {
            m_image = m_disks + "/logical.img";
            ASSERT_TRUE(CopyFile(made->path() + "/logical.img", m_image));
            m_patternSha = patternSha;
            UseDisks({m_image});
            return;
        }
        ASSERT_NO_FATAL_FAILURE(MakeDiskOnce());
        if (HasFailure()) return;
        made = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(made->isValid() && CopyFile(m_image, made->path() + "/logical.img"));
        patternSha = m_patternSha;
    }

    void MakeDiskOnce() {
        m_image = MakeImage(QStringLiteral("logical.img"), 128,
                            "label: dos\nstart=2048, size=16384, type=83\nstart=20480, type=5\n"
                            "start=28672, size=32768, type=83\nstart=73728, size=32768, type=6\n"
                            "start=122880, size=32768, type=7\n");
        for (int i = 0; i < 3; ++i) {
            QString error;
            ASSERT_TRUE(MakeVolume(m_volumes[i], m_files[i], &error)) << error.toStdString();
        }
        ASSERT_TRUE(FillPattern(m_image, m_patternStart, m_patternLength, 9));
        m_patternSha = RangeSha(m_image, m_patternStart, m_patternLength);
        UseDisks({m_image});
        ASSERT_NO_FATAL_FAILURE(ExpectSound({kMade[0], kMade[1], kMade[2]}, "as made"));
    }

    static IManagerItem* PartitionAt(int64_t sector) {
        for (int i = 0; i < 24; ++i) {
            IManagerItem* item = Entry(0, i);
            auto* entry = item ? InterfaceCast<IPartitionEntry>(item) : nullptr;
            if (entry && entry->GetPartitionType() != 0 && entry->GetStartSector() == sector) return item;
        }
        return nullptr;
    }

    // Queues one Move/Resize of the logical partition now at `at` through its dialog.
    void QueueMove(const Move& m) {
        IManagerItem* item = PartitionAt(m_now[m.slot].start);
        ASSERT_NE(item, nullptr) << "logical " << m.slot;
        AnswerWith({{"freeBeforeMiB", m.beforeMiB}, {"sizeMiB", m.sizeMiB}});
        ASSERT_EQ(AddOperation("010_CMoveResizeController", item), 0) << "logical " << m.slot;
        m_now[m.slot] = {m.expectStartMiB * kSpM, m.sizeMiB * kSpM};
        ASSERT_NE(PartitionAt(m_now[m.slot].start), nullptr) << "the model shows logical " << m.slot << " moved";
    }

    static int Apply() {
        AddOperation("CApplyChangesController", nullptr);
        return PanelHost::LastApplyReport().result;
    }

    // The disk's table, chain, boot sectors and file systems hold the logical partitions at
    // `places`, the primary partition and the container where they were.
    void ExpectSound(const std::vector<Place>& places, const char* what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(imagetest::RunTool(QStringLiteral("sfdisk"), {QStringLiteral("-V"), m_image}).exitCode, 0)
            << imagetest::RunTool(QStringLiteral("sfdisk"), {QStringLiteral("-V"), m_image}).output.toStdString();
        const std::vector<Place> table = SfdiskPlaces(m_image);
        const std::vector<Place> expected = {{2048, 16384}, {20480, 241664}, places[0], places[1], places[2]};
        EXPECT_EQ(table, expected) << "sfdisk -d lists every partition as planned";
        const std::vector<Logical> chain = WalkChain(m_image);
        ASSERT_EQ(chain.size(), 3u) << "the chain reaches every logical partition";
        EXPECT_EQ(chain[0].bootRecord, 20480) << "the chain starts at the container's start";
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(NameOf(kFs[i]));
            EXPECT_EQ(chain[size_t(i)].place, places[size_t(i)]);
            // A boot sector the move wrote (mkntfs and mkfs.fat leave their own value).
            if (kFs[i] != Fs::Ext4 && !(places[size_t(i)] == kMade[i])) {
                EXPECT_EQ(Le32(ReadBytes(m_image, places[size_t(i)].start * 512, 512), 28),
                          uint32_t(places[size_t(i)].start - chain[size_t(i)].bootRecord))
                    << "hidden sectors count from the boot record";
            }
            const Volume v{m_image, kFs[i], places[size_t(i)].start * 512, places[size_t(i)].size * 512};
            EXPECT_EQ(CheckVolume(v).toStdString(), "");
            EXPECT_EQ(FileHashes(v, Names(m_files[i])), Hashes(m_files[i]));
        }
        EXPECT_TRUE(PatternUntouched());
        EXPECT_TRUE(QDir(m_disks).entryList({"*.move-journal", "*.resize-undo"}).isEmpty());
    }

    Files m_files[3];
    Volume m_volumes[3];
    std::vector<Place> m_now = {kMade[0], kMade[1], kMade[2]};
};

struct AloneCase {
    const char* name;
    Move move;
};

class LogicalMoveAlone : public LogicalMoves, public ::testing::WithParamInterface<AloneCase> {};

// One logical partition moved (and some resized) through the dialog and applied.
TEST_P(LogicalMoveAlone, ChainAndFileSystemsHold) {
    const Move m = GetParam().move;
    ASSERT_NO_FATAL_FAILURE(MakeDisk());
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(QueueMove(m));
    ASSERT_EQ(Apply(), 0);
    ExpectSound(m_now, "applied");
}

INSTANTIATE_TEST_SUITE_P(
    FirstMiddleLast, LogicalMoveAlone,
    ::testing::Values(
        // The first one's boot record stays at the container's start (10 MiB): it can go to 11 MiB.
        AloneCase{"FirstLeft", {0, 0, 16, 11}}, AloneCase{"FirstRightGrowing", {0, 4, 20, 15}},
        // The middle one's boot record goes 1 MiB before it, after the first one's end (30 MiB).
        AloneCase{"MiddleLeft", {1, 0, 16, 31}}, AloneCase{"MiddleRight", {1, 10, 16, 41}},
        // After the middle one's end (52 MiB); 30 MB of free space before it, as reported, and less
        // than its size, so that its new boot record lies in the room it leaves.
        AloneCase{"LastLeftShrinking", {2, 0, 14, 53}}, AloneCase{"LastRight", {2, 10, 16, 63}},
        AloneCase{"LastRightFar", {2, 30, 16, 83}}, AloneCase{"LastGrowing", {2, 7, 24, 60}}),
    [](const ::testing::TestParamInfo<AloneCase>& info) { return info.param.name; });

// All three in one queue, applied at once: to the left (first one first), and to the right (last
// one first); each dialog sees the places the queue gave the others.
TEST_F(LogicalMoves, AllThreeInOneQueueEachWay) {
    const std::vector<Move> queues[] = {{{0, 0, 16, 11}, {1, 0, 16, 28}, {2, 0, 16, 45}},
                                        {{2, 30, 16, 83}, {1, 20, 16, 51}, {0, 10, 16, 21}}};
    for (const std::vector<Move>& queue : queues) {
        SCOPED_TRACE(queue.front().slot == 0 ? "left" : "right");
        m_now = {kMade[0], kMade[1], kMade[2]};
        ASSERT_NO_FATAL_FAILURE(MakeDisk());
        if (IsSkipped()) return;
        for (const Move& m : queue) ASSERT_NO_FATAL_FAILURE(QueueMove(m));
        ASSERT_EQ(Apply(), 0);
        ExpectSound(m_now, "applied");
    }
}

// Adjust disk layout enlarges a logical partition by what its neighbours' room gives: the first
// one grows to the left while the middle one moves right and the last one shrinks from its front;
// the last one grows into the free space after it and to the left.
TEST_F(LogicalMoves, AdjustLayoutMovesNeighboursBothWays) {
    struct Case {
        int target;
        const char* fsName;  // as the dialog's list names it
        int growMiB;
        int direction[3];  // where each one's start goes: -1 left, 0 stays, 1 right
    } cases[] = {{0, "ext4", 20, {-1, 1, 1}}, {2, "ntfs", 56, {0, 0, -1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(NameOf(kFs[c.target]));
        ASSERT_NO_FATAL_FAILURE(MakeDisk());
        if (IsSkipped()) return;
        QString offered;
        WidgetKit::SetModalAnswerer([&c, &offered](QWidget* window, const QString&) {
            if (auto* which = window->findChild<QComboBox*>(QStringLiteral("partition")))
                for (int k = 0; k < which->count(); ++k) {
                    offered += which->itemText(k) + "\n";
                    if (which->itemText(k).contains(QString::fromLatin1(c.fsName), Qt::CaseInsensitive))
                        which->setCurrentIndex(k);
                }
            if (auto* size = window->findChild<QSpinBox*>(QStringLiteral("sizeMiB"))) size->setValue(c.growMiB);
            return 1;
        });
        ASSERT_EQ(AddOperation("009_CAdjustDiskLayoutController", Disk(0)), 0);
        ASSERT_EQ(Apply(), 0);
        const std::vector<Logical> chain = WalkChain(m_image);
        ASSERT_EQ(chain.size(), 3u);
        std::vector<Place> places;
        for (int i = 0; i < 3; ++i) {
            places.push_back(chain[size_t(i)].place);
            const int64_t moved = places.back().start - kMade[i].start;
            EXPECT_EQ((moved > 0) - (moved < 0), c.direction[i]) << "logical " << i << " " << places.back();
        }
        EXPECT_EQ(places[size_t(c.target)].size, kMade[c.target].size + c.growMiB * kSpM) << offered.toStdString();
        ExpectSound(places, "adjusted");
    }
}

struct KillCase {
    const char* name;
    int slot;
    int newStartMiB;
    bool torn;  // torn writes too
};

class LogicalMoveKill : public LogicalMoves, public ::testing::WithParamInterface<KillCase> {
protected:
    // What the image holds, whatever of it is allocated: its size and each 4 KiB block that is
    // not all zeros with its place, hashed. Holes are skipped without being read.
    static QByteArray Content(const QString& file) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return {};
        const off_t size = ::lseek(fd, 0, SEEK_END);
        hash.addData(reinterpret_cast<const char*>(&size), sizeof size);
        static const QByteArray zeros(4096, 0);
        QByteArray chunk(int(kMiB), 0);
        for (off_t at = ::lseek(fd, 0, SEEK_DATA); at >= 0 && at < size; at = ::lseek(fd, at, SEEK_DATA)) {
            const off_t end = std::min<off_t>(::lseek(fd, at, SEEK_HOLE), at + kMiB) & ~off_t(4095);
            const off_t from = at & ~off_t(4095);
            if (end <= from || ::pread(fd, chunk.data(), size_t(end - from), from) != end - from) {
                ::close(fd);
                return {};
            }
            for (off_t block = from; block < end; block += 4096) {
                const QByteArray bytes = QByteArray::fromRawData(chunk.constData() + (block - from), 4096);
                if (bytes == zeros) continue;
                hash.addData(reinterpret_cast<const char*>(&block), sizeof block);
                hash.addData(bytes);
            }
            at = end;
        }
        ::close(fd);
        return hash.result();
    }
};

// How the run stops at the chosen write.
enum class Stop { kKilled, kTorn, kFailed };

// The move as its own process, killed at every write (whole; the reported move torn too): once the interrupted
// work is taken up, the disk is the disk before or the disk an uninterrupted move leaves. With the write failing
// instead, the run puts the disk back at once (or, for a write it can do without, ends with the moved disk).
TEST_P(LogicalMoveKill, EveryWriteLeavesTheOldDiskOrTheNew) {
    const KillCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(MakeDisk());
    if (IsSkipped()) return;
    const std::string child = killtest::ProgramFolder() + "/moveresize_kill_child";
    const std::string shim = killtest::ProgramFolder() + "/libconvert_write_kill.so";
    ASSERT_EQ(::access(child.c_str(), X_OK), 0);
    const QString master = m_dir.path() + "/master.img", after = m_dir.path() + "/after.img";
    ASSERT_TRUE(CopyFile(m_image, master));
    const Place from = kMade[c.slot];
    const std::vector<std::string> args = {
        m_disks.toStdString(),     std::to_string(CodeOf(kFs[c.slot])),           std::to_string(from.start),
        std::to_string(from.size), std::to_string(int64_t(c.newStartMiB) * kSpM), std::to_string(from.size)};
    auto run = [&](long at, Stop stop, long* count) {
        killtest::KillChild spec{child, args, shim, true, m_disks.toStdString(), m_dir.path().toStdString() + "/count",
                                 true};
        spec.failInstead = stop == Stop::kFailed;
        return killtest::RunKillChild(spec, at, stop == Stop::kTorn, count);
    };
    auto journals = [&] { return QDir(m_disks).entryList({"*.move-journal"}); };
    long writes = 0;
    ASSERT_FALSE(run(0, Stop::kKilled, &writes));
    m_now[c.slot].start = int64_t(c.newStartMiB) * kSpM;
    ASSERT_NO_FATAL_FAILURE(ExpectSound(m_now, "uninterrupted"));
    ASSERT_TRUE(CopyFile(m_image, after));
    const QByteArray before = Content(master), done = Content(after);
    ASSERT_GT(writes, 3);
    for (const Stop stop : {Stop::kKilled, Stop::kTorn, Stop::kFailed}) {
        if (stop == Stop::kTorn && !c.torn) continue;
        for (long k = 1; k <= writes; ++k) {
            if (!killtest::TakesStop(k)) continue;
            SCOPED_TRACE(std::string(stop == Stop::kTorn     ? "half of write "
                                     : stop == Stop::kFailed ? "failed write "
                                                             : "write ") +
                         std::to_string(k) + " of " + std::to_string(writes));
            ASSERT_TRUE(CopyFile(master, m_image));
            for (const QString& left : QDir(m_disks).entryList({"*.move-journal", "*.tmp*"}))
                QFile::remove(m_disks + "/" + left);
            EXPECT_EQ(run(k, stop, nullptr), stop != Stop::kFailed);
            if (stop == Stop::kFailed) {
                const QByteArray now = Content(m_image);
                EXPECT_TRUE((now == before && journals().isEmpty()) || now == done)
                    << "a failed move neither put back at once nor finished";
            }
            EXPECT_EQ(panelhost::moveresize::FinishInterruptedWork(), 0);
            const QByteArray now = Content(m_image);
            EXPECT_TRUE(now == done || now == before) << "neither the moved disk nor the disk as it was";
            EXPECT_TRUE(journals().isEmpty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(LastRightAndMiddleLeft, LogicalMoveKill,
                         // Moves by less than the partition's size (each segment saved first):
                         // the new boot record lies in the room it leaves, or its data overwrite
                         // the boot record it leaves.
                         ::testing::Values(KillCase{"LastRightBy3MiB", 2, 63, true},
                                           KillCase{"MiddleLeftBy5MiB", 1, 31, false}),
                         [](const ::testing::TestParamInfo<KillCase>& info) { return info.param.name; });
