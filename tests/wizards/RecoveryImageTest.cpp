// Partition recovery on images made by the real tools whose tables were then damaged the ways
// people lose them: the search finds what testdisk's search finds, and the table written for
// the kept partitions puts every partition back at its old start and size (sfdisk -d as before
// the damage), with its file system, label and files intact, while nothing but table sectors
// changes on the disk.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <functional>

#include "../../libs/RecoverUi/src/LostPartitionScan.h"
#include "../../libs/RecoverUi/src/RecoveryPlan.h"
#include "../../libs/RecoverUi/src/RecoveryWrite.h"
#include "platform/DiskTable.h"
#include "platform/WriteRecord.h"
#include "support/MissingTool.h"

namespace {

// The unit of the starts and sizes below. Offsets in the image files are a sector number times
// this.
constexpr qint64 kSector = 512;
// 327680 x 512 bytes is 160 MiB. The extended partition of kMbrTable ends exactly here (174080 +
// 153600), so a smaller disk would no longer hold it.
constexpr qint64 kDiskSectors = 327680;  // 160 MiB

// The outcome of one tool run. The code stays -1 when the tool did not start, ran out of time or
// crashed, so a test for 0 covers those cases too.
struct Proc {
    int code = -1;
    QByteArray out;
};

// Takes the first executable of that name in the order of the folders. An empty result means the
// tool is not installed, which SetUp and the testdisk checks rely on.
QString Program(const QString& name) {
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
        if (QFileInfo(folder + name).isExecutable()) return folder + name;
    return QString();
}

// Runs a tool to its end with the input on its standard input. Each wait that fails returns early
// with the code still -1 and no output.
Proc Tool(const QString& program, const QStringList& args, const QByteArray& input = {}) {
    QProcess process;
    // Kept apart because ntfscat delivers a file's bytes on standard output, and a warning mixed
    // into them would change the hash.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TERM", "dumb");
    // Makes mtools skip its sanity checks of the file system's geometry, which could otherwise
    // refuse a small image.
    env.insert("MTOOLS_SKIP_CHECK", "1");
    process.setProcessEnvironment(env);
    process.start(Program(program), args);
    Proc result;
    if (!process.waitForStarted()) return result;
    if (!input.isEmpty()) process.write(input);
    // Sends end of file once the input is written. sfdisk reads its script up to that point and
    // would wait for more without it.
    process.closeWriteChannel();
    if (!process.waitForFinished(300000)) return result;
    // The exit code means nothing after a crash, so a crash counts as -1.
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    // Error text is added only on failure, where the assertions print it. A successful run's
    // output stays exactly what the tool wrote.
    if (result.code != 0) result.out += process.readAllStandardError();
    return result;
}

// One file system of a fixture: its place, kind, label and the files put in it.
struct Volume {
    // Counted in sectors from the start of the disk, also for logical partitions. It must equal
    // the start in the case's table, and it is the key of m_files, so no two volumes of a test may
    // share it.
    qint64 start;
    // Must equal the partition's size in the table, because MakeVolume overwrites exactly this
    // many sectors.
    qint64 sectors;
    QString kind;  // "fat32", "fat16", "ntfs", "ext4"; empty: no file system
    QString label;
};

// One way of losing a table.
struct Case {
    // Becomes part of the test's name, so only letters and digits will do.
    const char* name;
    const char* mbrTable;  // sfdisk's input; null: the GPT fixture
    std::vector<Volume> volumes;
    // Runs once the file systems are in place. It has to leave a table that the real tools see as
    // damaged, or the test stops before the search.
    std::function<void(const QString& image)> damage;
    bool labelIdKept;     // the damage left the disk signature / GUID readable
    bool containerExact;  // the extended partition's size is still written somewhere
};

// Each test gets a temporary folder that serves as the disks folder. The images, disks.ini and the
// scratch files lie in it together, so disks.ini can name an image without a path.
class RecoveryImageFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // testdisk is not in this list: it serves only as a comparison, and the tests look for it
        // themselves where they use it.
        for (const char* tool :
             {"sfdisk", "sgdisk", "blkid", "mkfs.fat", "mkntfs", "mkfs.ext4", "mcopy", "ntfscp", "ntfscat", "debugfs"})
            if (Program(tool).isEmpty()) DW_MISSING_TOOL() << tool << " is missing";
        ASSERT_TRUE(m_dir.isValid());
        platform::SetDisksFolder(m_dir.path().toStdString());
    }
    // The temporary folder goes away with the fixture, so the setting must not keep pointing at it
    // for the next test.
    void TearDown() override { platform::SetDisksFolder(std::string()); }

    QString Path(const QString& name) const { return m_dir.path() + '/' + name; }

    // Makes the file system on a file of its own with two files in it, and copies it into the image.
    void MakeVolume(const QString& image, const Volume& v) {
        // Such a partition exists in the table only, and its sectors stay zero. The fourth GPT
        // volume is one.
        if (v.kind.isEmpty()) return;
        const QString fs = Path("fs.tmp"), folder = Path("content");
        // mkfs.ext4 -d copies the whole folder, so it may hold nothing but this volume's two
        // files.
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        // Seeded with the start, so the content is the same in every run but differs between
        // volumes. A file system read from the wrong place then fails the hash comparison.
        QRandomGenerator random(quint32(v.start));
        // The size varies with the start too: 2048 % 977 is 94, which gives 153600 + 94 = 153694
        // bytes, so the last sector of the file is only partly filled.
        QByteArray big(150 * 1024 + int(v.start % 977), '\0');
        for (char& c : big) c = char(random.bounded(256));
        const QByteArray small = "partition at " + QByteArray::number(v.start) + "\n";
        for (const auto& file :
             {std::make_pair(QStringLiteral("big.bin"), big), std::make_pair(QStringLiteral("note.txt"), small)}) {
            QFile out(folder + '/' + file.first);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(file.second);
            // CheckVolume later compares what it reads back with these hashes. Making a volume
            // again at the same start replaces them with the same values.
            m_files[v.start][file.first] = QCryptographicHash::hash(file.second, QCryptographicHash::Sha256).toHex();
        }
        QFile::remove(fs);
        QFile file(fs);
        // The makers take the size of the file system from the file, so it gets the partition's
        // exact length first, all zeros.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(v.sectors * kSector));
        file.close();
        Proc made;
        if (v.kind == "fat32" || v.kind == "fat16") {
            // mid(3) turns "fat32" into "32". One sector a cluster keeps the cluster count in the
            // range of the wanted FAT: 131072 sectors give well over the 65525 clusters FAT32
            // needs, while 40960 stay below that and remain FAT16.
            made = Tool("mkfs.fat", {"-F", v.kind.mid(3), "-s", "1", "-n", v.label, fs});
            // Each copy runs only if the step before it succeeded, so the assertion after the
            // branches reports the first failure and its output.
            for (const char* name : {"big.bin", "note.txt"})
                if (made.code == 0) made = Tool("mcopy", {"-i", fs, folder + '/' + name, QStringLiteral("::") + name});
        } else if (v.kind == "ntfs") {
            made = Tool("mkntfs", {"-q", "-F", "-f", "-L", v.label, fs});
            for (const char* name : {"big.bin", "note.txt"})
                if (made.code == 0) made = Tool("ntfscp", {"-f", fs, folder + '/' + name, name});
        } else {
            // The folder is copied in while the file system is made, so nothing has to be mounted.
            made = Tool("mkfs.ext4", {"-q", "-F", "-L", v.label, "-d", folder, fs});
        }
        ASSERT_EQ(made.code, 0) << made.out.toStdString();
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QFile target(image);
        // ReadWrite, because opening with WriteOnly would truncate the image and lose the table
        // and the other volumes.
        ASSERT_TRUE(target.open(QIODevice::ReadWrite) && target.seek(v.start * kSector));
        ASSERT_EQ(target.write(file.readAll()), v.sectors * kSector);
    }

    // The sfdisk dump without the device's own name, one line a partition or header.
    static QStringList Dump(const QString& image) {
        // The exit code is not looked at. When sfdisk finds no table, its error text becomes the
        // lines, which still differ from a dump of the intact table.
        const Proc dump = Tool("sfdisk", {"-d", image});
        QStringList lines;
        // Partition lines begin with the image's path and the partition number. With the path
        // replaced, "disk5 : start=..." still shows the number, so a comparison of dumps also
        // covers the numbering.
        for (QString line : QString::fromUtf8(dump.out).split('\n', Qt::SkipEmptyParts))
            if (!line.startsWith("device:")) lines << line.replace(image, "disk");
        return lines;
    }

    // The file system, label and files of the partition at start, read from its range as the
    // recovered table gives it.
    void CheckVolume(const QString& image, const Volume& v, qint64 sectors) {
        // The blkid, mcopy, ntfscat and debugfs calls below get the partition as a file of its
        // own, so they see just the given range, as they would on a partition device.
        const QString part = Path("part.tmp");
        QFile::remove(part);
        {
            // The inner block closes both files, which flushes the copy before a tool reads it.
            QFile in(image), out(part);
            ASSERT_TRUE(in.open(QIODevice::ReadOnly) && in.seek(v.start * kSector) && out.open(QIODevice::WriteOnly));
            // Copies at most 1 MiB at a time, so a 64 MiB partition is never held in memory whole.
            for (qint64 left = sectors * kSector; left > 0;) {
                const QByteArray chunk = in.read(std::min<qint64>(left, 1 << 20));
                // Reading past the end of the image gives an empty chunk. Without this stop the
                // loop would never end.
                ASSERT_FALSE(chunk.isEmpty());
                out.write(chunk);
                left -= chunk.size();
            }
        }
        // Probes the file itself instead of blkid's cache and prints one KEY=value a line, the
        // form the next two checks search for.
        const QString blkid = QString::fromUtf8(Tool("blkid", {"-p", "-o", "export", part}).out);
        const QString type = v.kind.startsWith("fat") ? "vfat" : v.kind;
        // The line breaks on both sides make this match the whole line, so a longer key that ends
        // in TYPE, such as SEC_TYPE, cannot pass for it.
        EXPECT_TRUE(blkid.contains("\nTYPE=" + type + "\n")) << v.start << ": " << blkid.toStdString();
        EXPECT_TRUE(blkid.contains("LABEL=" + v.label + "\n")) << v.start << ": " << blkid.toStdString();
        for (auto it = m_files[v.start].begin(); it != m_files[v.start].end(); ++it) {
            const QString copy = Path("read.tmp");
            // The copy of the file before must be gone: if a tool fails to write a new one,
            // opening it below fails instead of checking old bytes.
            QFile::remove(copy);
            Proc read;
            if (v.kind.startsWith("fat")) {
                read = Tool("mcopy", {"-n", "-i", part, "::" + it.key(), copy});
            } else if (v.kind == "ntfs") {
                // ntfscat only prints the file, so its output is saved here to let all three kinds
                // go through the same hash check.
                read = Tool("ntfscat", {part, it.key()});
                QFile out(copy);
                out.open(QIODevice::WriteOnly);
                out.write(read.out);
            } else {
                // debugfs can exit with 0 although its request failed, so the result is judged by
                // the dumped file and not by the exit code.
                read = Tool("debugfs", {"-R", "dump /" + it.key() + " " + copy, part});
            }
            QFile in(copy);
            ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << v.start << "/" << it.key().toStdString();
            EXPECT_EQ(QCryptographicHash::hash(in.readAll(), QCryptographicHash::Sha256).toHex(), it.value())
                << v.start << "/" << it.key().toStdString();
        }
    }

    // The starts testdisk's search reports for the image (CHS starts turned into sectors).
    static QSet<qint64> TestdiskFinds(const QString& image, const QString& folder) {
        // testdisk writes its log into the working directory, and that log is the only source of
        // the result here. An empty set means that there was no log or that no line could be read.
        QProcess testdisk;
        testdisk.setWorkingDirectory(folder);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TERM", "dumb");
        testdisk.setProcessEnvironment(env);
        // Removed first so that a run that writes no log cannot hand back the partitions of an
        // earlier run in the same folder.
        QFile::remove(folder + "/testdisk.log");
        testdisk.start(Program("testdisk"), {"/log", "/cmd", image, "analyze"});
        testdisk.waitForFinished(300000);
        QFile log(folder + "/testdisk.log");
        if (!log.open(QIODevice::ReadOnly)) return {};
        const QString text = QString::fromUtf8(log.readAll());
        // Captures the heads and the sectors per track from the log's disk line, which the
        // conversion below needs.
        const QRegularExpression geometry("CHS \\d+ (\\d+) (\\d+)");
        const auto g = geometry.match(text);
        const qint64 heads = g.captured(1).toLongLong(), perTrack = g.captured(2).toLongLong();
        QSet<qint64> starts;
        // Only the text from the last mention on is read, so candidates logged earlier in the
        // search are not taken for results.
        const int results = text.lastIndexOf("interface_write()");
        if (results < 0) return starts;
        // A line in CHS form has seven numbers: cylinder, head and sector of the start, the same
        // for the end, then the size.
        const QRegularExpression chs(
            "^\\s*\\d+ [*PLDE] .*?\\s(\\d+)\\s+(\\d+)\\s+(\\d+)\\s+\\d+\\s+\\d+\\s+\\d+\\s+\\d+");
        // A line in sector form has just start, end and size, with perhaps a name in brackets
        // after them.
        const QRegularExpression lba("^\\s*\\d+ [*PLDE] .*?\\s(\\d+)\\s+\\d+\\s+\\d+(\\s+\\[.*\\])?$");
        for (const QString& line : text.mid(results).split('\n')) {
            // An extended partition is no file system, so its start would never be among the rows
            // the test compares with.
            if (line.contains(QRegularExpression("^\\s*\\d+ E ")) || line.contains("xtended"))
                continue;  // the container
            const auto c = chs.match(line);
            if (c.hasMatch()) {
                // CHS sectors count from 1, hence the - 1. With 255 heads and 63 sectors a track,
                // 0/32/33 becomes (0 x 255 + 32) x 63 + 33 - 1 = 2048.
                starts << (c.captured(1).toLongLong() * heads + c.captured(2).toLongLong()) * perTrack +
                              c.captured(3).toLongLong() - 1;
                continue;
            }
            const auto l = lba.match(line);
            if (l.hasMatch()) starts << l.captured(1).toLongLong();
        }
        return starts;
    }

    QTemporaryDir m_dir;
    QMap<qint64, QMap<QString, QByteArray>> m_files;  // start -> file -> sha256
};

// The same fixture run once for each Case. The alias below gives the tests that bring their own
// disks a suite of their own.
class RecoveryImages : public RecoveryImageFixture, public ::testing::WithParamInterface<Case> {};
using RecoveryRefusals = RecoveryImageFixture;

// Opens with ReadWrite so the rest of the image survives. A failed assertion only leaves this
// function, and the caller goes on with the test marked as failed.
void ZeroSectors(const QString& image, qint64 first, qint64 count) {
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.seek(first * kSector));
    ASSERT_EQ(file.write(QByteArray(int(count * kSector), '\0')), count * kSector);
}

// Each start and size repeats a partition of kMbrTable; its extended partition at 174080 has no
// volume.
const std::vector<Volume> kMbrVolumes = {{2048, 131072, "fat32", "RESCUE32"},
                                         {133120, 40960, "ntfs", "WinData"},
                                         {176128, 40960, "ext4", "linuxdata"},
                                         {219136, 40960, "fat16", "LOGFAT"},
                                         {262144, 40960, "ext4", "seventh"}};
// Two primaries, then an extended partition with three logical ones. Each logical partition starts
// 2048 sectors after the extended start or the end of the one before (176128 + 40960 + 2048 =
// 219136), which leaves room for its boot record.
const char kMbrTable[] =
    "label: dos\nlabel-id: 0x1234abcd\n"
    "start=2048, size=131072, type=c\nstart=133120, size=40960, type=7\nstart=174080, size=153600, type=5\n"
    "start=176128, size=40960, type=83\nstart=219136, size=40960, type=e\nstart=262144, size=40960, type=83\n";
// The second partition begins right where the first ends: 2048 + 131072 = 133120.
const char kTwoPrimaries[] =
    "label: dos\nlabel-id: 0x1234abcd\nstart=2048, size=131072, type=c\nstart=133120, size=40960, type=7\n";
// A primary partition and six logical ones in an extended partition.
const char kSixLogicals[] =
    "label: dos\nlabel-id: 0x2468ace0\nstart=2048, size=40960, type=83\nstart=43008, size=280000, type=5\n"
    "start=45056, size=20480, type=83\nstart=67584, size=20480, type=83\nstart=90112, size=20480, type=83\n"
    "start=112640, size=20480, type=83\nstart=135168, size=20480, type=83\nstart=157696, size=20480, type=83\n";
// Logical partitions are numbered from 5, hence the labels. Their starts lie 22528 sectors apart:
// 20480 of data and a gap of 2048 that holds the next boot record.
const std::vector<Volume> kSixLogicalVolumes = {{2048, 40960, "ext4", "primary"}, {45056, 20480, "ext4", "five"},
                                                {67584, 20480, "ext4", "six"},    {90112, 20480, "ext4", "seven"},
                                                {112640, 20480, "ext4", "eight"}, {135168, 20480, "ext4", "nine"},
                                                {157696, 20480, "ext4", "ten"}};
// A primary partition and two logical ones: no boot record links to another.
const char kTwoLogicals[] =
    "label: dos\nlabel-id: 0x13572468\nstart=2048, size=40960, type=83\nstart=43008, size=80000, type=5\n"
    "start=45056, size=20480, type=83\nstart=67584, size=20480, type=83\n";
// The two logical volumes differ in kind, so the case without links covers a FAT16 next to an
// ext4.
const std::vector<Volume> kTwoLogicalVolumes = {
    {2048, 40960, "ext4", "primary"}, {45056, 20480, "ext4", "five"}, {67584, 20480, "fat16", "SIX"}};
// The last volume has no file system. It can come back only from a surviving copy of the table,
// never from the search for file systems.
const std::vector<Volume> kGptVolumes = {{2048, 131072, "fat32", "ALPHA"},
                                         {133120, 40960, "ext4", "beta"},
                                         {174080, 40960, "ntfs", "Gamma"},
                                         {215040, 20480, "", ""}};

// The order matters: the dump is taken from the intact table, the snapshot of the bytes after the
// damage, and the disk is examined last. The dump shows what must come back, the snapshot what
// must stay untouched.
TEST_P(RecoveryImages, PutsBackWhatTheTableLost) {
    const Case& c = GetParam();
    const QString image = Path("disk.img");
    {
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(kDiskSectors * kSector));
    }
    const bool gpt = !c.mbrTable;
    if (gpt) {
        // Split at spaces, so no name in it may contain one. The ends are inclusive: 2048:133119
        // is 131072 sectors. Number 4 is left out, so the comparison of dumps also shows whether
        // partition 5 keeps its number.
        const QStringList args = QStringLiteral(
                                     "-o -U 6D1C2B3A-0F4E-4A5B-9C8D-7E6F5A4B3C2D "
                                     "-n 1:2048:133119 -t 1:0700 -c 1:alpha -n 2:133120:174079 -t 2:8300 -c 2:beta "
                                     "-n 3:174080:215039 -t 3:0700 -c 3:gamma -n 5:215040:235519 -t 5:8200 -c 5:delta")
                                     .split(' ');
        const Proc made = Tool("sgdisk", args + QStringList{image});
        ASSERT_EQ(made.code, 0) << made.out.toStdString();
    } else {
        const Proc made = Tool("sfdisk", {"--no-reread", "-q", image}, c.mbrTable);
        ASSERT_EQ(made.code, 0) << made.out.toStdString();
    }
    for (const Volume& v : c.volumes) {
        // An ASSERT inside MakeVolume only leaves that method; this wrapper is what ends the test.
        ASSERT_NO_FATAL_FAILURE(MakeVolume(image, v));
    }
    const QStringList before = Dump(image);
    c.damage(image);
    // sfdisk can read the backup GPT when the primary is gone, so its dump may look unchanged.
    // sgdisk's check tells that the damage took effect; for an MBR the dump is enough.
    if (gpt)
        ASSERT_FALSE(Tool("sgdisk", {"-v", image}).out.contains("No problems found"));
    else
        ASSERT_NE(Dump(image), before);
    QFile damagedFile(image);
    ASSERT_TRUE(damagedFile.open(QIODevice::ReadOnly));
    // Taken after the damage, so the check at the end sees only what the recovery wrote.
    const QByteArray damaged = damagedFile.readAll();
    damagedFile.close();
    QFile table(Path("disks.ini"));
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    table.write("[Disk0]\nImage=disk.img\n");
    table.close();
    // disks.ini was written after SetUp had set the folder, so the table has to be read again
    // before disk 0 is this image.
    platform::ReloadDiskTable();

    RecoveryDisk disk;
    QString why;
    ASSERT_TRUE(ExamineDisk(0, &disk, &why)) << why.toStdString();
    QSet<qint64> found;
    // Rows without a file system are left out, as are volumes without one below. The two sets must
    // then be equal: a missing start fails, and so does an extra one.
    for (const LostPartition& row : disk.rows)
        if (!row.fileSystem.isEmpty()) found << row.startSector;
    QSet<qint64> made;
    for (const Volume& v : c.volumes)
        if (!v.kind.isEmpty()) made << v.start;
    EXPECT_EQ(found, made);
    // testdisk's quick search finds nothing the search misses (on a disk without any table it
    // looks only where an MBR would put partitions).
    if (!Program("testdisk").isEmpty()) {
        const QSet<qint64> theirs = TestdiskFinds(image, m_dir.path());
        // An empty set is contained in every set, so without this check a log that could not be
        // read would pass the comparison below.
        EXPECT_FALSE(theirs.isEmpty());
        QStringList list;
        for (qint64 start : theirs) list << QString::number(start);
        EXPECT_TRUE(found.contains(theirs)) << "testdisk: " << list.join(' ').toStdString();
    } else if (dwtest::ToolsRequired())
        ADD_FAILURE() << "testdisk is missing (DW_REQUIRE_TOOLS=1)";

    // Keep every row but one without a file system that lies over one with a file system.
    QVector<bool> kept(disk.rows.size(), true);
    for (int i = 0; i < disk.rows.size(); ++i)
        for (int j = 0; j < disk.rows.size(); ++j) {
            // Two ranges overlap when each starts before the other ends. In the case with the new
            // entry, 67584 to 108544 lies inside the lost 2048 to 133120, so the new entry gives
            // way.
            const LostPartition &a = disk.rows[i], &b = disk.rows[j];
            if (i != j && a.fileSystem.isEmpty() && !b.fileSystem.isEmpty() &&
                a.startSector < b.startSector + b.sectorCount && b.startSector < a.startSector + a.sectorCount) {
                // Asked while row i still counts as kept, so the answer names the overlap that the
                // next line then resolves.
                EXPECT_TRUE(WhyNotKept(disk, kept, i).contains("overlaps")) << WhyNotKept(disk, kept, i).toStdString();
                kept[i] = false;
            }
        }
    platform::DiskLayout planned;
    // Planning writes nothing. It returns an empty string on success and otherwise the reason, as
    // does the write after it.
    why = PlanRecoveredTable(disk, kept, &planned);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    why = WriteRecoveredTable(disk, planned);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    // A finished write leaves no record behind. A record still there would make the next write to
    // this disk be refused.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(platform::WriteRecordPathOf(0))));

    // The table as it was before the damage.
    QStringList after = Dump(image), expected = before;
    // What the damage destroyed for good cannot be expected back, so those lines are taken out of
    // both dumps and everything else must match exactly.
    if (!c.labelIdKept || !c.containerExact) {
        auto drop = [&](QStringList& lines) {
            lines.erase(
                std::remove_if(lines.begin(), lines.end(),
                               [&](const QString& line) {
                                   // Types 5 and f are the extended partitions. The $ ties the
                                   // match to the end of the line, and a type such as 83 does not
                                   // fit it.
                                   return (!c.labelIdKept && line.startsWith("label-id:")) ||
                                          (!c.containerExact && line.contains(QRegularExpression("type=[5f]$")));
                               }),
                lines.end());
        };
        drop(after);
        drop(expected);
    }
    EXPECT_EQ(after, expected);
    // The dump shows that the entries are right; sgdisk also checks the checksums and that the two
    // copies of the GPT agree.
    if (gpt) {
        const Proc verify = Tool("sgdisk", {"-v", image});
        EXPECT_TRUE(verify.out.contains("No problems found")) << verify.out.toStdString();
    }
    for (const Volume& v : c.volumes) {
        if (!v.kind.isEmpty()) {
            ASSERT_NO_FATAL_FAILURE(CheckVolume(image, v, v.sectors));
        }
    }

    // Nothing but table sectors changed: sector 0, the GPT's headers and entries at both ends,
    // and the boot records in front of logical partitions.
    QFile recoveredFile(image);
    ASSERT_TRUE(recoveredFile.open(QIODevice::ReadOnly));
    const QByteArray recovered = recoveredFile.readAll();
    ASSERT_EQ(recovered.size(), damaged.size());
    QSet<qint64> tableSectors;
    // At the front these are sector 0, the GPT header in sector 1 and 32 sectors of entries (128 x
    // 128 bytes). The same number is allowed at the end for the backup.
    for (qint64 s = 0; s < 34; ++s) tableSectors << s << kDiskSectors - 1 - s;
    // The boot records can be written at other places than before, so their sectors come from the
    // plan and not from the old table.
    for (const platform::PartitionRecord& p : planned.partitions)
        if (p.logical) tableSectors << qint64(p.ebrLba);
    for (qint64 s = 0; s < kDiskSectors; ++s) {
        // Compared sector by sector with EXPECT, so a failing run names every sector that changed
        // and should not have.
        if (std::memcmp(recovered.constData() + s * kSector, damaged.constData() + s * kSector, kSector) != 0) {
            EXPECT_TRUE(tableSectors.contains(s)) << "sector " << s << " changed";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    LostTables, RecoveryImages,
    ::testing::Values(Case{"MbrZeroed", kMbrTable, kMbrVolumes, [](const QString& image) { ZeroSectors(image, 0, 1); },
                           false, false},
                      // The first logical partition stays logical: the boot records still
                      // linked tell where the extended partition began, or, with no link left,
                      // the one before the first record found is its first.
                      Case{"MbrAndFirstEbrZeroed", kMbrTable, kMbrVolumes,
                           [](const QString& image) {
                               ZeroSectors(image, 0, 1);
                               // The extended partition's first sector, which holds the boot
                               // record of the first logical partition.
                               ZeroSectors(image, 174080, 1);
                           },
                           false, false},
                      Case{"MbrAndFirstEbrZeroedNoLinks", kTwoLogicals, kTwoLogicalVolumes,
                           [](const QString& image) {
                               ZeroSectors(image, 0, 1);
                               // The extended partition of this table starts here. With its first
                               // boot record gone, only the second logical partition's record is
                               // left.
                               ZeroSectors(image, 43008, 1);
                           },
                           false, false},
                      Case{"EbrLinkBroken", kMbrTable, kMbrVolumes,
                           [](const QString& image) {
                               // The first boot record no longer links to the second.
                               QFile file(image);
                               // The entries of a boot record begin at byte 446 and take 16 bytes
                               // each. The first describes the logical partition, the second links
                               // to the next record, so clearing 16 bytes at 462 cuts only the
                               // link.
                               ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.seek(174080 * kSector + 446 + 16));
                               file.write(QByteArray(16, '\0'));
                           },
                           true, true},
                      Case{"GptPrimaryZeroed", nullptr, kGptVolumes,
                           [](const QString& image) { ZeroSectors(image, 0, 34); }, true, true},
                      Case{"GptPrimaryZeroedProtectiveMbrKept", nullptr, kGptVolumes,
                           [](const QString& image) { ZeroSectors(image, 1, 33); }, true, true},
                      Case{"AllLogicalsDeleted", kSixLogicals, kSixLogicalVolumes,
                           [](const QString& image) {
                               // The first boot record is emptied, the others stay as they were.
                               for (int i = 0; i < 6; ++i)
                                   ASSERT_EQ(Tool("sfdisk", {"--no-reread", "-q", "--delete", image, "5"}).code, 0);
                           },
                           true, true},
                      Case{"DeletedAndOverwrittenByANewEntry",
                           kTwoPrimaries,
                           {{2048, 131072, "fat32", "RESCUE32"}, {133120, 40960, "ntfs", "WinData"}},
                           [](const QString& image) {
                               // The new partition 1 lies wholly inside the old one's range, 67584
                               // to 108544 within 2048 to 133120, so the table now points into the
                               // lost volume. -N changes that one entry and leaves partition 2
                               // alone.
                               ASSERT_EQ(Tool("sfdisk", {"--no-reread", "-q", "--delete", image, "1"}).code, 0);
                               const Proc added = Tool("sfdisk", {"--no-reread", "-q", "-N", "1", image},
                                                       "start=67584, size=40960, type=83\n");
                               ASSERT_EQ(added.code, 0) << added.out.toStdString();
                           },
                           true,
                           true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A GPT disk whose both headers are gone: the table's style is the user's to pick, GPT first
// where the disk still shows it held one, and the table is written in the style picked (sgdisk
// verifies a GPT written; every file system comes back at its start). A GPT written keeps the
// names and unique GUIDs an entry array still holds.
TEST_F(RecoveryRefusals, BothGptHeadersGoneOffersGptAndMbr) {
    // One way of losing both headers, with the style that must be offered and the one then passed
    // to the plan. PARTITION_STYLE_RAW stands for no choice, so the offered style gets written.
    struct Damage {
        const char* name;
        std::vector<std::pair<qint64, qint64>> zeroed;  // first sector, count
        PARTITION_STYLE offered;
        PARTITION_STYLE picked;
        bool entriesLeft;  // an entry array survives
    } damages[] = {
        {"headers only", {{1, 1}, {kDiskSectors - 1, 1}}, PARTITION_STYLE_GPT, PARTITION_STYLE_RAW, true},
        {"headers and protective MBR", {{0, 2}, {kDiskSectors - 1, 1}}, PARTITION_STYLE_GPT, PARTITION_STYLE_MBR, true},
        {"headers and the first array",
         {{0, 34}, {kDiskSectors - 1, 1}},
         PARTITION_STYLE_GPT,
         PARTITION_STYLE_RAW,
         true},
        {"every GPT sector", {{0, 34}, {kDiskSectors - 33, 33}}, PARTITION_STYLE_MBR, PARTITION_STYLE_GPT, false},
    };
    // Given to sgdisk so the GUIDs are known beforehand. They are in capitals, as sfdisk prints
    // them, because the pattern below is case-sensitive.
    const char* const guids[] = {"3F2A1B0C-5D4E-4F60-8A9B-0C1D2E3F4A5B", "7A6B5C4D-3E2F-4A1B-9C8D-7E6F5A4B3C2D"};
    const QString image = Path("gpt.img");
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        // Each round starts on a new file of zeros, so neither a table nor an entry array of the
        // round before can be found.
        QFile::remove(image);
        {
            QFile file(image);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(kDiskSectors * kSector));
        }
        const Proc made = Tool(
            "sgdisk", {"-o", "-n", "1:2048:133119", "-t", "1:0700", "-c", "1:alpha", "-u", QString("1:") + guids[0],
                       "-n", "2:133120:174079", "-t", "2:8300", "-c", "2:beta", "-u", QString("2:") + guids[1], image});
        ASSERT_EQ(made.code, 0) << made.out.toStdString();
        const std::vector<Volume> volumes = {{2048, 131072, "fat32", "ALPHA"}, {133120, 40960, "ext4", "beta"}};
        for (const Volume& v : volumes) ASSERT_NO_FATAL_FAILURE(MakeVolume(image, v));
        // Comes after the volumes are made, so the file systems are whole and only GPT sectors are
        // lost.
        for (const auto& range : d.zeroed) ZeroSectors(image, range.first, range.second);
        QFile table(Path("disks.ini"));
        ASSERT_TRUE(table.open(QIODevice::WriteOnly));
        table.write("[Disk0]\nImage=gpt.img\n");
        table.close();
        platform::ReloadDiskTable();

        RecoveryDisk disk;
        QString why;
        ASSERT_TRUE(ExamineDisk(0, &disk, &why)) << why.toStdString();
        // With no header left, the disk itself does not settle the style, so the plan must let it
        // be chosen.
        ASSERT_TRUE(StyleIsChosen(disk));
        EXPECT_EQ(DefaultStyle(disk), d.offered);
        QVector<bool> kept;
        for (const LostPartition& row : disk.rows) kept << !row.fileSystem.isEmpty();
        // Exactly the two volumes may carry a file system. One more or one less would make the
        // checks of the written table meaningless.
        ASSERT_EQ(kept.count(true), 2);
        platform::DiskLayout planned;
        why = PlanRecoveredTable(disk, kept, &planned, d.picked);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        why = WriteRecoveredTable(disk, planned);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        // The same rule the plan has to follow: a picked style wins, and otherwise the offered one
        // is used.
        const PARTITION_STYLE written = d.picked == PARTITION_STYLE_RAW ? d.offered : d.picked;
        const QStringList dump = Dump(image);
        EXPECT_TRUE(dump.contains(written == PARTITION_STYLE_GPT ? "label: gpt" : "label: dos")) << d.name;
        if (written == PARTITION_STYLE_GPT) {
            const Proc verify = Tool("sgdisk", {"-v", image});
            EXPECT_TRUE(verify.out.contains("No problems found")) << verify.out.toStdString();
        }
        // filter returns the matching lines, so 2 means both partitions are back. The spaces are
        // matched loosely because sfdisk pads its numbers.
        EXPECT_EQ(dump.filter(QRegularExpression("start= +(2048|133120), size= +(131072|40960),")).size(), 2)
            << dump.join('\n').toStdString();
        if (written == PARTITION_STYLE_GPT) {
            // Each half of the pattern ties a start to its own GUID and name, so swapped entries
            // would not count.
            const int named = dump.filter(QRegularExpression(QStringLiteral("start= +2048,.*uuid=%1, name=\"alpha\"|"
                                                                            "start= +133120,.*uuid=%2, name=\"beta\"")
                                                                 .arg(guids[0], guids[1])))
                                  .size();
            // With every GPT sector zeroed the old GUIDs are nowhere on the disk, so no line may
            // show them; otherwise both must.
            EXPECT_EQ(named, d.entriesLeft ? 2 : 0) << dump.join('\n').toStdString();
        }
        for (const Volume& v : volumes) ASSERT_NO_FATAL_FAILURE(CheckVolume(image, v, v.sectors));
    }
}

// Counts what the search reads.
class CountingDevice : public platform::SectorDevice {
public:
    // Keeps only a reference, so the wrapped device must outlive this one.
    explicit CountingDevice(const platform::SectorDevice& disk) : m_disk(disk) {}
    uint32_t SectorSize() const override { return m_disk.SectorSize(); }
    uint64_t SizeBytes() const override { return m_disk.SizeBytes(); }
    bool Read(uint64_t lba, uint32_t count, void* buffer) const override {
        // Widened before the multiplication so a large request cannot overflow 32 bits. The bytes
        // asked for are counted, whether or not the read succeeds.
        m_read += uint64_t(count) * SectorSize();
        return m_disk.Read(lba, count, buffer);
    }
    // Refuses each write, so a search run through this device cannot change the image.
    bool Write(uint64_t, uint32_t, const void*) override { return false; }
    // Mutable because Read is const. The test sets it back to zero right before the search.
    mutable uint64_t m_read = 0;

private:
    const platform::SectorDevice& m_disk;
};

// File systems off the 1 MiB grid: one at sector 63 (the old cylinder alignment), found with
// nothing pointing at it, as testdisk finds it; one at 2048 x 201 + 1, found because a damaged
// table's entry still points at it. The search reads only the first sectors of its candidates,
// and the recovered table puts both back.
TEST_F(RecoveryRefusals, FindsFileSystemsOffTheMebibyteGrid) {
    // Larger than the other disks, so that the second file system fits: 411649 + 40960 = 452609.
    constexpr qint64 kSectors = 524288;  // 256 MiB
    const QString image = Path("grid.img");
    {
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(kSectors * kSector));
    }
    const char table[] =
        "label: dos\nlabel-id: 0x0badcafe\nstart=63, size=40960, type=83\n"
        "start=411649, size=40960, type=83\n";
    ASSERT_EQ(Tool("sfdisk", {"--no-reread", "-q", image}, table).code, 0);
    const std::vector<Volume> volumes = {{63, 40960, "ext4", "cylinder"}, {411649, 40960, "ext4", "oddstart"}};
    for (const Volume& v : volumes) ASSERT_NO_FATAL_FAILURE(MakeVolume(image, v));
    const QStringList before = Dump(image);
    QFile disks(Path("disks.ini"));
    ASSERT_TRUE(disks.open(QIODevice::WriteOnly));
    disks.write("[Disk0]\nImage=grid.img\n");
    disks.close();
    platform::ReloadDiskTable();

    // With sector 0 zeroed nothing points at 411649, so only the start at 63 is found. With just
    // the two bytes at 510 cleared, the entries are still readable and lead to both.
    struct Damage {
        const char* name;
        qint64 at;  // the bytes of sector 0 cleared
        int length;
        QSet<qint64> found;
    } damages[] = {
        {"MBR zeroed", 0, 512, {63}},
        {"MBR mark cleared", 510, 2, {63, 411649}},
    };
    QFile master(image);
    ASSERT_TRUE(master.open(QIODevice::ReadOnly));
    // Every round puts this intact sector back before doing its own damage, so the rounds do not
    // add up.
    const QByteArray sector0 = master.read(512);
    master.close();
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        {
            QFile file(image);
            // The order within the condition matters: the write fills sector 0 from its start, and
            // only then does the seek go to the bytes to clear.
            ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.write(sector0) == 512 && file.seek(d.at));
            file.write(QByteArray(d.length, '\0'));
        }
        RecoveryDisk disk;
        QString why;
        ASSERT_TRUE(ExamineDisk(0, &disk, &why)) << why.toStdString();
        QSet<qint64> found;
        for (const LostPartition& row : disk.rows)
            if (!row.fileSystem.isEmpty()) found << row.startSector;
        EXPECT_EQ(found, d.found);
        if (!Program("testdisk").isEmpty()) {
            const QSet<qint64> theirs = TestdiskFinds(image, m_dir.path());
            // Ensures that testdisk's log was really read in the round where its result is known.
            // The containment check alone would pass with an empty set.
            if (d.at == 0) EXPECT_TRUE(theirs.contains(63));
            EXPECT_TRUE(found.contains(theirs));
        }

        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Works on the open file's handle, so the file has to stay open until the search is done.
        platform::FileSectorDevice device(file.handle(), 512, uint64_t(kSectors * kSector));
        CountingDevice counting(device);
        platform::DiskLayout layout;
        platform::ReadDiskLayout(counting, &layout);
        // Reading the layout is not part of the search, so its bytes are taken out of the count.
        counting.m_read = 0;
        SearchDisk(counting, &layout, nullptr);
        // The limit is a hundredth of the disk, 268435456 / 100 = 2684354 bytes. A search that
        // went through the whole disk would read far more.
        EXPECT_LT(counting.m_read, uint64_t(kSectors * kSector / 100)) << "only candidates' first sectors are read";
    }

    // Works on the damage the last round left, the cleared mark, where both file systems are
    // found. Another order of the rounds would leave the second one out of the plan.
    RecoveryDisk disk;
    QString why;
    ASSERT_TRUE(ExamineDisk(0, &disk, &why)) << why.toStdString();
    QVector<bool> kept;
    for (const LostPartition& row : disk.rows) kept << !row.fileSystem.isEmpty();
    platform::DiskLayout planned;
    why = PlanRecoveredTable(disk, kept, &planned);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    why = WriteRecoveredTable(disk, planned);
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    QStringList after = Dump(image), expected = before;
    // The disk signature is not compared here. Partition numbers, starts, sizes and types still
    // have to match.
    for (QStringList* lines : {&after, &expected})
        lines->erase(std::remove_if(lines->begin(), lines->end(),
                                    [](const QString& line) { return line.startsWith("label-id:"); }),
                     lines->end());
    EXPECT_EQ(after, expected);
    for (const Volume& v : volumes) ASSERT_NO_FATAL_FAILURE(CheckVolume(image, v, v.sectors));
}

// A write refused after the search writes nothing and says why: another program changed the
// table since (where a partition lies, or only what its entry says: its type, name or
// attributes), or the record of an earlier change still waits beside the disk.
TEST_F(RecoveryRefusals, WritesNothingWhenTheDiskChangedOrAnEarlierChangeWaits) {
    // One reason to refuse a write: what happens between search and write, and a part of the
    // message that must name it.
    struct Refusal {
        const char* name;
        const char* label;  // the table's kind: "dos" or "gpt"
        std::function<void(const QString& image)> afterSearch;
        const char* says;
    };
    // Starts sfdisk with --no-reread, so the entries below give only the change itself.
    const auto sfdisk = [](QStringList args) {
        args.prepend("--no-reread");
        ASSERT_EQ(Tool("sfdisk", args).code, 0) << args.join(' ').toStdString();
    };
    const Refusal refusals[] = {
        {"table changed", "dos",
         [&](const QString& image) {
             // Removes the only partition, so the layout on the disk no longer matches the one
             // that was searched.
             sfdisk({"-q", "--delete", image, "1"});
         },
         "changed since it was searched"},
        // Where the partitions lie is unchanged; only what their entries say.
        {"MBR type changed", "dos",
         [&](const QString& image) {
             // Start and size stay as they were, so a check of the ranges alone would miss this
             // change.
             sfdisk({"--part-type", image, "1", "7"});
         },
         "changed since it was searched"},
        {"GPT name changed", "gpt",
         [&](const QString& image) {
             sfdisk({"--part-label", image, "1", "renamed"});
         },
         "(partition 1 of its table has another name)"},
        {"GPT attributes changed", "gpt",
         [&](const QString& image) {
             sfdisk({"--part-attrs", image, "1", "RequiredPartition"});
         },
         "(partition 1 of its table has other attributes)"},
        {"earlier record", "dos",
         [](const QString&) {
             // The record is put where the write looks for one of disk 0, while the image stays
             // untouched. The refusal therefore comes from the file beside the disk.
             QFile record(QString::fromStdString(platform::WriteRecordPathOf(0)));
             ASSERT_TRUE(record.open(QIODevice::WriteOnly));
             record.write("DWWREC01 of an earlier change");
         },
         "An earlier change of disk 0 left its record"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        const QString image = Path("small.img");
        QFile::remove(image);
        // A record left over from another round would cause a refusal for the wrong reason.
        QFile::remove(QString::fromStdString(platform::WriteRecordPathOf(0)));
        {
            QFile file(image);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(16 << 20));
        }
        const QByteArray script = QByteArray("label: ") + r.label + "\nstart=2048, size=4096\n";
        ASSERT_EQ(Tool("sfdisk", {"--no-reread", "-q", image}, script).code, 0);
        // Lies outside the table's one partition, which ends at 2048 + 4096 = 6144, so only the
        // search can find it.
        ASSERT_NO_FATAL_FAILURE(MakeVolume(image, {8192, 8192, "fat16", "FOUND"}));
        QFile table(Path("disks.ini"));
        ASSERT_TRUE(table.open(QIODevice::WriteOnly));
        table.write("[Disk0]\nImage=small.img\n");
        table.close();
        platform::ReloadDiskTable();

        RecoveryDisk disk;
        QString why;
        ASSERT_TRUE(ExamineDisk(0, &disk, &why)) << why.toStdString();
        // One row for the table's partition, which has no file system, and one for the FAT16
        // volume found beside it.
        ASSERT_EQ(disk.rows.size(), 2);
        EXPECT_EQ(disk.rows[1].fileSystem, "FAT16");
        platform::DiskLayout planned;
        ASSERT_TRUE(PlanRecoveredTable(disk, {true, true}, &planned).isEmpty());
        // Runs after the search and the plan but before the write, the gap in which another
        // program could change the disk.
        ASSERT_NO_FATAL_FAILURE(r.afterSearch(image));
        QFile before(image);
        ASSERT_TRUE(before.open(QIODevice::ReadOnly));
        // Read after that change, so the comparison at the end shows only what the refused write
        // did.
        const QByteArray bytes = before.readAll();
        before.close();

        why = WriteRecoveredTable(disk, planned);
        EXPECT_TRUE(why.contains(r.says)) << why.toStdString();
        // The first letter is left out so that the words match at the start of a sentence as well
        // as within one.
        EXPECT_TRUE(why.contains("othing was written")) << why.toStdString();
        QFile after(image);
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        // Compared inside EXPECT_TRUE so that a failure does not print two images of 16 MiB.
        EXPECT_TRUE(after.readAll() == bytes);
    }
}

}  // namespace
