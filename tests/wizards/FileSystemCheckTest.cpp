// The file-system check: the module on real FAT32, NTFS, ext4 and exFAT partitions inside a
// disk image, clean and damaged, answers what the checker itself answers and never changes the
// image; the window checks the partitions through the hub and marks the failed ones; the
// worker's decisions (size limits, skipped, unsupported, missing facets) on fake partitions;
// and the window that cannot be closed while it checks.
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include "FakeFsItems.h"
#include "FileSystemCheckModule.h"
#include "OwnDisks.h"
#include "dialogs/fscheck/CCheckFileSystemDlg.h"
#include "dialogs/fscheck/CheckFileSystemThread.h"

namespace {

constexpr qint64 kSector = 512;

// `start` and `sectors` count units of kSector from the start of the image.
struct FsPartition {
    const char* name;
    qint64 start, sectors;
    const char* type;   // sfdisk type
    QStringList mkfs;   // program and arguments; the file system's file is appended
    QStringList check;  // the checker and its read-only options
};

// The partitions lie back to back: 2048 + 81920 = 83968, then 116736, then 149504. The tests find
// partitions by these start sectors written out as numbers, so a change of layout must be carried
// over to them.
const FsPartition kPartitions[] = {
    {"FAT32", 2048, 81920, "c", {"mkfs.fat", "-F", "32", "-S", "512"}, {"fsck.fat", "-n"}},
    {"NTFS", 83968, 32768, "7", {"mkntfs", "-q", "-F", "-f"}, {"ntfsfix", "-n"}},
    {"ext4", 116736, 32768, "83", {"mkfs.ext4", "-q", "-F"}, {"e2fsck", "-f", "-n"}},
    {"exFAT", 149504, 32768, "7", {"mkfs.exfat"}, {"fsck.exfat", "-n"}},
};
// 96 MiB are 196608 sectors. The last partition ends at 149504 + 32768 = 182272, so all of them
// fit with room to spare.
constexpr qint64 kImageBytes = 96ll << 20;

// Reads a little-endian number by starting at its highest byte and shifting the lower ones in. The
// bytes 00 02 give 2 first, then 2 * 256 + 0 = 512. The caller must keep `at + bytes` within the
// data, and `bytes` at 8 or less.
quint64 Le(const QByteArray& data, int at, int bytes) {
    quint64 value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | quint8(data[at + i]);
    return value;
}

// Gives each test two disks that differ only in the bytes Damage overwrites, so a different answer
// for the same partition comes from the damage alone.
class FileSystemCheck : public wiztest::OwnDisks {
protected:
    void SetUp() override {
        wiztest::OwnDisks::SetUp();
        // A fatal failure in the base SetUp only leaves that function, so it has to be asked for
        // here before building on its result.
        if (::testing::Test::HasFatalFailure()) return;
        MakeImage("clean.img");
        QFile::copy(ImagePath("clean.img"), ImagePath("damaged.img"));
        for (const FsPartition& p : kPartitions) Damage("damaged.img", p);
        // The first partition of the clean disk has a drive letter.
        QFile sidecar(ImagePath("clean.img.ini"));
        ASSERT_TRUE(sidecar.open(QIODevice::WriteOnly));
        // The section is keyed by the partition's byte offset, 2048 * 512 = 1048576. The letter
        // shows up later as "E:" in the window's text, where partitions without one appear as
        // "*:".
        sidecar.write(QStringLiteral("[Volume@%1]\nLetter=E\n").arg(2048 * kSector).toUtf8());
        sidecar.close();
        // The order gives the disk numbers that PartitionAt takes: 0 is the clean image, 1 the
        // damaged one. Both files are finished before they are handed over.
        UseDisks({"clean.img", "damaged.img"});
        // Makes CUIPublic::CheckFileSystems open this window, which the hub test relies on.
        CCheckFileSystemDlg::InstallAsHubRunner();
    }

    // True only for a normal exit with code 0; a program that does not start, crashes, runs longer
    // than two minutes or reports a finding gives false. `output` is left alone when the wait
    // fails, and otherwise holds both output channels in one text.
    static bool Run(const QStringList& command, QString* output = nullptr) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(SystemProgram(command.first()), command.mid(1));
        if (!process.waitForFinished(120000)) return false;
        if (output) *output = QString::fromLocal8Bit(process.readAll());
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    // The order matters: the file gets its full size first, then the partition table, then the
    // file systems at the places the table names.
    void MakeImage(const QString& name) {
        QFile image(ImagePath(name));
        ASSERT_TRUE(image.open(QIODevice::WriteOnly));
        ASSERT_TRUE(image.resize(kImageBytes));
        image.close();
        QStringList table;
        for (const FsPartition& p : kPartitions)
            table << QStringLiteral("start=%1, size=%2, type=%3").arg(p.start).arg(p.sectors).arg(p.type);
        Partition(name, table);
        for (const FsPartition& p : kPartitions) WriteFileSystem(name, p.start, p.sectors, p.mkfs);
    }

    // Damages the partition's file system where its checker looks.
    void Damage(const QString& name, const FsPartition& p) {
        // Opened for reading and writing, which keeps the content; the write at the end replaces a
        // few bytes in place.
        QFile image(ImagePath(name));
        ASSERT_TRUE(image.open(QIODevice::ReadWrite));
        const qint64 base = p.start * kSector;
        image.seek(base);
        // 4096 bytes cover the boot sector of FAT32, NTFS and exFAT as well as the ext4
        // superblock, which starts at byte 1024.
        const QByteArray head = image.read(4096);
        qint64 at = 0;
        QByteArray bytes;
        if (QLatin1String(p.name) == "FAT32") {  // the root folder's cluster chain points far away
            // Reserved sectors times bytes per sector leads to the first FAT, and entry 2, four
            // bytes per entry, lies 8 bytes into it. With 32 reserved sectors of 512 bytes that is
            // 16384 + 8 = 16392. The new entry reads as cluster 0x05555555, far beyond what 40 MiB
            // can hold.
            at = base + Le(head, 14, 2) * Le(head, 11, 2) + 8;
            bytes = QByteArray("\x55\x55\x55\x05", 4);
        } else if (QLatin1String(p.name) == "NTFS") {  // the MFT mirror no longer mirrors
            // Byte 56 of the boot sector holds the cluster number of the mirror; bytes per sector
            // and sectors per cluster turn it into an offset. Cluster 2 with 8 sectors of 512
            // bytes gives 8192. The main table stays intact, so the two copies disagree.
            at = base + qint64(Le(head, 56, 8)) * Le(head, 11, 2) * quint8(head[13]);
            bytes = QByteArray(64, '\xAA');
        } else if (QLatin1String(p.name) == "ext4") {  // the root inode's block map is garbage
            // The superblock stores the block size as a shift: 0 means 1024 bytes, 2 means 4096.
            const qint64 blockSize = 1024ll << Le(head, 1024 + 24, 4);
            // The group descriptors fill the block after the superblock. With 1024-byte blocks the
            // superblock is block 1 and they start at 2048; with larger blocks it lies inside
            // block 0 and they start at block 1.
            image.seek(base + (blockSize > 1024 ? blockSize : 2048));
            const qint64 inodeTable = qint64(Le(image.read(64), 8, 4));
            // The root is inode 2, so it sits one inode size into the table, and its block map
            // starts 40 bytes into the inode. A table at block 100 with 1024-byte blocks and
            // 256-byte inodes gives 102400 + 256 + 40 = 102696. The 60 bytes written cover the
            // whole map.
            at = base + inodeTable * blockSize + Le(head, 1024 + 88, 2) + 40;
            bytes = QByteArray(60, '\xFF');
        } else {  // exFAT: the boot region's checksum no longer matches
            // Bytes 100 to 103 are the volume serial number. The checksum covers them, yet the
            // geometry fields stay readable, so the checksum is what fails.
            at = base + 100;
            bytes = QByteArray("\x12\x34\x56\x78", 4);
        }
        ASSERT_TRUE(image.seek(at));
        ASSERT_EQ(image.write(bytes), bytes.size());
    }

    // Null when the module is not there or does not offer the interface; the caller has to test
    // for it.
    static IFileSystemCheckModule* Module() {
        IObject* object = GetModuleInterface("FileSystemCheck");
        return object ? InterfaceCast<IFileSystemCheckModule>(object) : nullptr;
    }
};

TEST_F(FileSystemCheck, TheModuleAnswersWhatTheCheckerFindsAndWritesNothing) {
    IFileSystemCheckModule* module = Module();
    ASSERT_NE(module, nullptr);
    // Taken before the first check, so that a write by any of the eight checks would show at the
    // end.
    const QByteArray cleanSum = Sha256("clean.img"), damagedSum = Sha256("damaged.img");
    for (int disk : {0, 1}) {
        for (const FsPartition& p : kPartitions) {
            const bool damaged = disk == 1;
            SCOPED_TRACE(std::string(p.name) + (damaged ? " damaged" : " clean"));
            IManagerItem* item = PartitionAt(disk, p.start);
            ASSERT_NE(item, nullptr);
            // Any non-zero answer counts as passed.
            const bool passed = module->CheckFileSystem(Model(), item, 0, 0) != 0;
            EXPECT_EQ(passed, !damaged);
            // The checker itself on a copy of the partition says the same.
            const QString copy = ImagePath("copy.img");
            QFile out(copy);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Only the partition's own bytes are copied, so its file system starts at byte 0 of
            // the file, where the command-line checker expects it. The file is reused and
            // truncated on each turn.
            out.write(Bytes(damaged ? "damaged.img" : "clean.img", p.start * kSector, p.sectors * kSector));
            // Closing flushes the buffered bytes; the checker is another process and would
            // otherwise read an incomplete file.
            out.close();
            QString output;
            // Compared with the module's answer and not with `damaged`, so a disagreement between
            // the two shows up by itself, with the checker's output beside it.
            EXPECT_EQ(Run(p.check + QStringList{copy}, &output), passed) << output.toStdString();
        }
    }
    EXPECT_EQ(Sha256("clean.img"), cleanSum);
    EXPECT_EQ(Sha256("damaged.img"), damagedSum);
    // Each check is logged, run where the partition lies.
    EXPECT_TRUE(Log().filter("FileSystemCheck: disk 1, sector 83968 (NTFS), in place").size() == 1);
}

TEST_F(FileSystemCheck, TheHubsCheckRunsTheWindowAndMarksTheFailedPartitions) {
    IManagerItem* fatClean = PartitionAt(0, 2048);
    IManagerItem* ntfsDamaged = PartitionAt(1, 83968);
    IManagerItem* ntfsClean = PartitionAt(0, 83968);
    ASSERT_TRUE(fatClean && ntfsDamaged && ntfsClean);
    // Lets the window really run instead of being answered at once, so the checks take place.
    AnswerModals(WidgetKit::kRunNormally);
    // Each flag starts as the opposite of the expected result; a record that was not updated
    // therefore fails the test.
    CUIPublic::FileSystemCheckRecords records{{fatClean, false}, {ntfsDamaged, true}, {ntfsClean, false}};
    // One failed partition is enough to make the whole answer false.
    EXPECT_FALSE(CUIPublic::CheckFileSystems(records, nullptr));
    EXPECT_EQ(Modals(), QStringList{"Check volume"});
    // Looked up by item, so the test does not depend on the order of the records after the call.
    QMap<IManagerItem*, bool> flags;
    for (const auto& record : records) flags.insert(record.first, record.second);
    EXPECT_TRUE(flags.value(fatClean));
    // The default is true, so a record that went missing fails here instead of passing as false.
    EXPECT_FALSE(flags.value(ntfsDamaged, true));
    EXPECT_TRUE(flags.value(ntfsClean));
    // The failed partition is marked in its model; the others are not.
    EXPECT_TRUE(InterfaceCast<IFileSystemPartition>(ntfsDamaged)->IsUnrecognized());
    // All three bits of 0x31 must be set, hence the comparison with the mask and not just with
    // zero.
    EXPECT_EQ(InterfaceCast<IFileSystemPartitionExtendInfo>(ntfsDamaged)->GetStatusFlags() & 0x31, 0x31u);
    EXPECT_FALSE(InterfaceCast<IFileSystemPartition>(fatClean)->IsUnrecognized());
    EXPECT_EQ(InterfaceCast<IFileSystemPartitionExtendInfo>(fatClean)->GetStatusFlags() & 0x31, 0u);
}

TEST_F(FileSystemCheck, TheWindowShowsALinePerPartitionAndTheProgress) {
    AnswerModals(WidgetKit::kRunNormally);
    CCheckFileSystemDlg window(
        {PartitionAt(0, 2048), PartitionAt(0, 116736), PartitionAt(0, 83968), PartitionAt(1, 2048)}, nullptr,
        QStringLiteral("Check volume"));
    // ext4 is not checked here: three of four partitions.
    ASSERT_NE(window.Worker(), nullptr);
    // Filled once per finished step. The signal comes from the worker, and the queued connection
    // runs the lambda in the window's thread, where the progress may be read.
    QList<double> bar;
    QObject::connect(
        window.Worker(), &CheckFileSystemThread::sigCheckNext, &window,
        [&](IManagerItem*) { bar << window.GetProgress(); }, Qt::QueuedConnection);
    window.Run(QString());
    EXPECT_FALSE(window.IsChecking());
    // The list compares doubles exactly, so the progress has to be the plain quotient of finished
    // and checkable partitions. ext4 is left out of the divisor: four items were given, but the
    // steps are thirds. A failed check counts as a step like a passed one.
    EXPECT_EQ(bar, (QList<double>{1.0 / 3, 2.0 / 3, 1.0}));
    EXPECT_DOUBLE_EQ(window.GetProgress(), 1.0);
    EXPECT_EQ(window.GetText(),
              "Operation 1 of 3\nChecking file system on partition E:\n\n"
              "Operation 2 of 3\nChecking file system on partition *:\n\n"
              "Operation 3 of 3\nChecking file system on partition *:\n");
    EXPECT_EQ(window.windowTitle(), "Check volume");
    EXPECT_EQ(window.size(), QSize(600, 450));
    // Both flags start as true, so a change can come only from a result: the damaged FAT32
    // partition has one, the ext4 partition has none.
    CCheckFileSystemDlg::Records records{{PartitionAt(1, 2048), true}, {PartitionAt(0, 116736), true}};
    window.GetResults(records);
    EXPECT_FALSE(records[0].second);
    EXPECT_TRUE(records[1].second);  // never checked: left as it was
}

TEST_F(FileSystemCheck, TheWindowCannotBeClosedWhileItChecks) {
    auto* window = new CCheckFileSystemDlg({PartitionAt(0, 83968)}, nullptr, QStringLiteral("Check volume"));
    QPointer<CCheckFileSystemDlg> guard(window);
    // Shown without Run, so the test keeps control and can try to close the window during the
    // check.
    window->show();
    window->CloseByUser();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->IsChecking());
    // The end of the check ends the window's run.
    QTRY_VERIFY_WITH_TIMEOUT(!window->IsChecking(), 120000);
    // Nobody asked again for the window to close; the end of the check hides it. Its results can
    // still be read afterwards.
    EXPECT_FALSE(window->isVisible());
    CCheckFileSystemDlg::Records records{{PartitionAt(0, 83968), false}};
    window->GetResults(records);
    EXPECT_TRUE(records[0].second);
    delete window;
}

TEST(FileSystemCheckWorker, DecidesBySizeStyleAndFacets) {
    guitest::EnsureApp();
    // `style`, `code`, `sectors`, `skip` and `hidden` set up the fakes; the last three fields are
    // the marks expected afterwards. The FAT32 limit lies between 4294967167 and 4294967168
    // sectors, while for NTFS the same 2^32 sectors pass on style 2 and are too large on style 4.
    struct Case {
        const char* name;
        int style, code;
        long long sectors;
        bool skip;
        std::vector<std::string> hidden;
        bool unrecognized, sizeLimit;
        unsigned status;
    };
    // Every partition that reaches the module fails there (fakes are not on a disk of the table).
    const Case cases[] = {
        {"FAT32 one sector too large", 2, 3, 4294967168LL, false, {}, true, true, 0},
        {"FAT32 at the limit reaches the module", 2, 3, 4294967167LL, false, {}, true, false, 0x31},
        {"NTFS of 2^32 sectors on GPT reaches the module", 2, 4, 4294967296LL, false, {}, true, false, 0x31},
        {"NTFS of 2^32 sectors on basic MBR is too large", 4, 4, 4294967296LL, false, {}, true, true, 0},
        {"check skipped: nothing marked", 2, 4, 2048, true, {}, false, false, 0},
        {"unsupported file system", 2, 22, 2048, false, {}, true, false, 0x31},
        {"too large without the editor: still failed",
         2,
         3,
         4294967168LL,
         false,
         {"IFileSystemPartitionEditor"},
         false,
         false,
         0},
        {"failed without the status editor: not marked",
         2,
         4,
         2048,
         false,
         {"IFileSystemPartitionExtendInfoEditor"},
         false,
         false,
         0},
    };
    // The status tells the paths apart: a size failure leaves it at 0, a failure past the size
    // test sets 0x31. Without the status editor the unrecognised mark is missing too, although its
    // own editor is there, so a partition gets both marks or neither.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakefs::Disk disk;
        disk.style = c.style;
        fakefs::Partition partition;
        partition.disk = &disk;
        partition.code = c.code;
        partition.sectors = c.sectors;
        partition.skip = c.skip;
        for (const std::string& name : c.hidden) partition.hidden.insert(name);
        // A partition without its partition facet comes first: it gets no result, the pass goes on.
        fakefs::Partition broken;
        broken.disk = &disk;
        broken.hidden.insert("IPartitionEntry");
        // The null item and the broken partition come first, so a worker that stopped at either
        // would leave the real one without a result.
        CheckFileSystemThread worker({nullptr, &broken, &partition});
        QSignalSpy next(&worker, &CheckFileSystemThread::sigCheckNext);
        worker.start();
        // Waiting joins the thread, after which the results, the marks and the spy's count can be
        // read without a race.
        ASSERT_TRUE(worker.wait(60000));
        const QMap<IManagerItem*, bool> results = worker.GetResults();
        EXPECT_EQ(results.keys(), QList<IManagerItem*>{&partition});
        // Holds for every case, the skipped partition included: it is left unmarked but still gets
        // a false result. The default of true makes a missing result fail.
        EXPECT_FALSE(results.value(&partition, true));
        EXPECT_EQ(partition.unrecognized, c.unrecognized);
        EXPECT_EQ(partition.sizeLimit, c.sizeLimit);
        EXPECT_EQ(partition.status, c.status);
        EXPECT_EQ(next.count(), 2);  // not for the null item
    }
}

// The status cases show that bit 0x10 decides: 0x10 and 0x31 contain it and are refused, 0x21 does
// not and is accepted. A partition the worker has marked with 0x31 is therefore not checkable
// again.
TEST(FileSystemCheckWorker, OnlyFatAndNtfsWithTheirInformationAreCheckable) {
    struct Case {
        const char* name;
        int code;
        unsigned status;
        bool withExtend;
        bool checkable;
    };
    const Case cases[] = {
        {"FAT12", 1, 0, true, true},         {"FAT32", 3, 0, true, true},
        {"NTFS", 4, 0, true, true},          {"none", 0, 0, true, false},
        {"ext3", 6, 0, true, false},         {"ext4", 22, 0, true, false},
        {"excluded", 4, 0x10, true, false},  {"failed before", 4, 0x31, true, false},
        {"other bits", 4, 0x21, true, true}, {"no extended information", 4, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakefs::Disk disk;
        fakefs::Partition partition;
        partition.disk = &disk;
        partition.code = c.code;
        partition.status = c.status;
        if (!c.withExtend) partition.hidden.insert("IFileSystemPartitionExtendInfo");
        EXPECT_EQ(IsFileSystemCheckable(&partition), c.checkable);
    }
    EXPECT_FALSE(IsFileSystemCheckable(nullptr));
}

TEST(FileSystemCheckWindow, NothingCheckableStartsNothingAndLeavesTheRecords) {
    guitest::EnsureApp();
    fakefs::Disk disk;
    fakefs::Partition excluded;
    excluded.disk = &disk;
    // This bit alone makes an otherwise checkable NTFS partition drop out, which leaves the window
    // with an empty list.
    excluded.status = 0x10;
    CCheckFileSystemDlg window({&excluded}, nullptr, QStringLiteral("Check volume"));
    EXPECT_EQ(window.Worker(), nullptr);
    // The window waits for the user, who closes it.
    WidgetKit::SetModalAnswerer([](QWidget*, const QString&) { return WidgetKit::kCloseWindow; });
    window.Run(QString());
    // The answerer is shared by the whole process; left in place, it would close the windows of
    // later tests.
    WidgetKit::SetModalAnswerer({});
    CCheckFileSystemDlg::Records records{{&excluded, true}};
    window.GetResults(records);
    EXPECT_TRUE(records[0].second);
    // GetResult gives false for an item without a result, the same as for a failed one. GetResults
    // keeps the two apart by leaving the record untouched.
    EXPECT_FALSE(window.GetResult(&excluded));
    EXPECT_TRUE(window.GetText().isEmpty());
}

}  // namespace
