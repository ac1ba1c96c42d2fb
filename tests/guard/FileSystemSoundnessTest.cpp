// File systems are checked where they lie before an operation changes or copies them, and the
// result after: images made by the real tools, then damaged precisely (ext4 block bitmap bits
// cleared by debugfs, an ext4 group descriptor pointing nowhere, NTFS $Bitmap clusters cleared,
// a FAT chain broken in both FATs), taken through resize, clone, merge and convert to NTFS: each
// is refused in words naming the checker's finding and the images keep every byte. A result
// made unsound (through the check's test seam) is put back. Check File System sees the NTFS
// bitmap damage, and it checks where the partition lies: no copy, nothing written.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <functional>

#include "../copy/FileSystemKit.h"
#include "../operations/ImageFixture.h"
#include "../support/MissingTool.h"
#include "AllocationReader.h"
#include "CDiskImage.h"
#include "CRepairFileSystemPendingOperation.h"
#include "FileSystemCheckModule.h"
#include "writer/InPlaceErrors.h"
#include "writer/check/SoundnessCheck.h"

using namespace imagetest;

namespace {

constexpr int64_t kMiB = 1 << 20;
// The damaged partition: 40 MiB from 1 MiB on; 8 MiB free behind it (room to grow), then a
// sound ext4 neighbour of 16 MiB.
constexpr int64_t kPartMiB = 40;
constexpr int64_t kGapMiB = 8;
constexpr int64_t kNeighbourMiB = 16;
constexpr int64_t kNeighbourStartMiB = 1 + kPartMiB + kGapMiB;
constexpr int kDiskMiB = kNeighbourStartMiB + kNeighbourMiB + 2;

std::string S(const QString& text) { return text.toStdString(); }
QString S2Q(const std::string& text) { return QString::fromStdString(text); }

QString KeyOf(IManagerItem* item) {
    auto* entry = InterfaceCast<IPartitionEntry>(item);
    auto* disk = InterfaceCast<IDiskEntry>(item->GetParent());
    return QStringLiteral("%1:%2").arg(disk->GetDiskNumber()).arg(entry->GetStartSector());
}

uint64_t Le(const QByteArray& data, int at, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | uint8_t(data[at + i]);
    return value;
}

bool WriteAt(const std::string& file, int64_t at, const QByteArray& bytes) {
    QFile out(QString::fromStdString(file));
    return out.open(QIODevice::ReadWrite) && out.seek(at) && out.write(bytes) == bytes.size();
}

QByteArray ReadAt(const std::string& file, int64_t at, int64_t length) {
    QFile in(QString::fromStdString(file));
    if (!in.open(QIODevice::ReadOnly) || !in.seek(at)) return QByteArray();
    return in.read(length);
}

// The first hexadecimal LCN and length of the runlist ntfsinfo prints for what it is asked.
bool FirstRun(const std::string& file, const QStringList& what, uint64_t* lcn, uint64_t* length) {
    const copytest::ToolResult r = copytest::Run("ntfsinfo", QStringList{"-v"} + what + QStringList{S2Q(file)});
    const QRegularExpression run(QStringLiteral("Runlist:[^\\n]*\\n\\s*0x0\\s+0x([0-9a-fA-F]+)\\s+0x([0-9a-fA-F]+)"));
    const QRegularExpressionMatch m = run.match(QString::fromStdString(r.output));
    if (!m.hasMatch()) return false;
    *lcn = m.captured(1).toULongLong(nullptr, 16);
    *length = m.captured(2).toULongLong(nullptr, 16);
    return true;
}

// ---- the damages, each on a file that holds the file system alone ----

// The block bitmap marks 100 blocks of big.bin free.
bool ClearExtBitmap(const std::string& file) {
    const copytest::ToolResult blocks = copytest::Run("debugfs", {"-R", "blocks /big.bin", S2Q(file)});
    const QString first = QString::fromStdString(blocks.output).section(' ', 0, 0).trimmed();
    if (first.toULongLong() == 0) return false;
    return copytest::Run("debugfs", {"-w", "-R", QStringLiteral("freeb %1 100").arg(first), S2Q(file)}).exitCode == 0;
}

// The first group descriptor's block bitmap lies beyond the file system.
bool BreakExtGroupDescriptor(const std::string& file) {
    const QByteArray super = ReadAt(file, 1024, 1024);
    if (super.size() < 1024) return false;
    const int64_t blockSize = int64_t(1024) << Le(super, 24, 4);
    return WriteAt(file, blockSize == 1024 ? 2048 : blockSize, QByteArray("\xff\xff\xff\x0f", 4));
}

// $Bitmap loses the clusters of big.bin (whole bytes of the bitmap).
bool ClearNtfsBitmap(const std::string& file) {
    const QByteArray boot = ReadAt(file, 0, 512);
    const int64_t cluster = int64_t(Le(boot, 11, 2)) * uint8_t(boot[13]);
    uint64_t bitmapLcn = 0, bitmapLength = 0, fileLcn = 0, fileLength = 0;
    if (cluster <= 0 || !FirstRun(file, {"-i", "6"}, &bitmapLcn, &bitmapLength) ||
        !FirstRun(file, {"-F", "big.bin"}, &fileLcn, &fileLength))
        return false;
    const uint64_t from = (fileLcn + 7) / 8, to = (fileLcn + fileLength) / 8;
    return to > from && WriteAt(file, int64_t(bitmapLcn) * cluster + int64_t(from), QByteArray(int(to - from), 0));
}

// The chain of big.bin (from the data area's first cluster on) says free at its ninth cluster,
// in both FATs.
bool BreakFatChain(const std::string& file) {
    const QByteArray boot = ReadAt(file, 0, 512);
    const int64_t sector = int64_t(Le(boot, 11, 2)), reserved = int64_t(Le(boot, 14, 2));
    const int fats = uint8_t(boot[16]);
    const bool fat32 = Le(boot, 22, 2) == 0;
    const int64_t fatSectors = fat32 ? int64_t(Le(boot, 36, 4)) : int64_t(Le(boot, 22, 2));
    const int64_t firstCluster = fat32 ? 3 : 2, entry = fat32 ? 4 : 2;
    for (int i = 0; i < fats; ++i)
        if (!WriteAt(file, (reserved + i * fatSectors) * sector + (firstCluster + 8) * entry,
                     QByteArray(int(entry), 0)))
            return false;
    return true;
}

struct Damage {
    const char* name;
    const char* kind;  // the file-system kit's kind
    const char* mbrType;
    bool (*apply)(const std::string& file);
    const char* finding;  // what the refusal names, as the checker says it
};

const Damage kDamages[] = {
    {"ext4 block bitmap", "ext4", "83", ClearExtBitmap, "Block bitmap differences"},
    {"ext4 group descriptor", "ext4", "83", BreakExtGroupDescriptor, "Corrupt group descriptor"},
    {"NTFS $Bitmap", "ntfs", "7", ClearNtfsBitmap, "cluster accounting mismatches"},
    {"FAT chain", "fat16", "6", BreakFatChain, "Contains a free cluster"},
};

}  // namespace

class FileSystemSoundness : public ImageFixture {
protected:
    void SetUp() override {
        ImageFixture::SetUp();
        const std::string missing = copytest::MissingTool();
        if (!missing.empty()) DW_MISSING_TOOL() << missing << " is missing";
        for (const char* tool : {"debugfs", "ntfsinfo", "ntfsresize"})
            if (!copytest::HaveTool(tool)) DW_MISSING_TOOL() << tool << " is missing";
    }
    void TearDown() override {
        inplace::SetSoundnessSeamForTests({});
        ImageFixture::TearDown();
    }

    static PanelHost::ApplyReport Apply() {
        AnswerWith({});
        AddOperation("CApplyChangesController", nullptr);
        return PanelHost::LastApplyReport();
    }

    // A disk with the file system of `kind` (holding big.bin and a few files) at 1 MiB, damaged
    // by `damage` when given, and a sound ext4 neighbour behind it; and an empty disk for
    // clones. The file system is made and damaged in a file of its own, then placed.
    QString MakeDisk(const QString& name, const char* kind, const char* mbrType, bool (*damage)(const std::string&)) {
        const QString image = MakeImage(name, kDiskMiB,
                                        QStringLiteral("label: dos\nstart=2048, size=%1, type=%2\n"
                                                       "start=%3, size=%4, type=83\n")
                                            .arg(kPartMiB * 2048)
                                            .arg(QLatin1String(mbrType))
                                            .arg(kNeighbourStartMiB * 2048)
                                            .arg(kNeighbourMiB * 2048)
                                            .toUtf8());
        const std::string alone = S(m_dir.path() + "/" + name + ".fs");
        QFile::remove(S2Q(alone));
        QFile(S2Q(alone)).open(QIODevice::WriteOnly);
        QFile::resize(S2Q(alone), kPartMiB * kMiB);
        copytest::Files files = copytest::SampleFiles(41, 4, 100 * 1024, false);
        std::string big(3 * kMiB, '\0');
        for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 2654435761u) >> 13);
        files["big.bin"] = big;
        m_files = files;
        std::string why;
        EXPECT_TRUE(copytest::MakeFileSystem(alone, 0, kPartMiB * kMiB, kind, files, "DATA", &why)) << why;
        if (damage) EXPECT_TRUE(damage(alone)) << "the damage could not be made";
        QFile in(S2Q(alone)), out(image);
        EXPECT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::ReadWrite) && out.seek(kMiB));
        out.write(in.readAll());
        out.close();
        QFile::remove(S2Q(alone));
        EXPECT_TRUE(copytest::MakeFileSystem(S(image), kNeighbourStartMiB * kMiB, kNeighbourMiB * kMiB, "ext4",
                                             copytest::SampleFiles(42, 3, 50 * 1024, false), "MORE", &why))
            << why;
        return image;
    }

    // What the disks folder holds beside the images: journals, records, staging folders.
    QStringList LeftBeside() const {
        QStringList left = QDir(m_disks).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        left =
            left.filter(QRegularExpression(QStringLiteral("\\.(merge|to-ntfs|write-undo|resize-undo|move-journal|"
                                                          "copy-resume|shrink-\\d+)$")));
        return left;
    }

    // Fills the named fields of every dialog and answers OK, or cancel where the dialog keeps OK
    // disabled with a reason (kept in *shown).
    static void Answer(std::map<QString, QVariant> fields, QString* shown) {
        WidgetKit::SetModalAnswerer([fields, shown](QWidget* window, const QString&) {
            for (const auto& [name, value] : fields) {
                if (auto* spin = window->findChild<QSpinBox*>(name)) spin->setValue(value.toInt());
                if (auto* edit = window->findChild<QLineEdit*>(name)) edit->setText(value.toString());
                if (auto* box = window->findChild<QComboBox*>(name)) {
                    int index = box->findData(value);
                    if (index < 0) index = box->findText(value.toString());
                    if (index >= 0) box->setCurrentIndex(index);
                }
            }
            *shown = ShownReason(window);
            return shown->isEmpty() ? 1 : 0;
        });
    }

    // Queues the operation on the first partition of disk 0 (disk 1: the clone's target); 0
    // when queued. A dialog's reason for keeping OK disabled goes to *shown.
    static int Queue(const QString& operation, QString* shown) {
        if (operation == "grow") {
            Answer({{"freeBeforeMiB", 0}, {"sizeMiB", int(kPartMiB + kGapMiB)}}, shown);
            return AddOperation("010_CMoveResizeController", Entry(0, 0));
        }
        if (operation == "shrink") {
            // A size both file systems take (FAT16 of 40 MiB goes down to 33 MiB).
            Answer({{"freeBeforeMiB", 0}, {"sizeMiB", int(kPartMiB - 4)}}, shown);
            return AddOperation("010_CMoveResizeController", Entry(0, 0));
        }
        if (operation == "clone to a smaller disk") {
            Answer({{"cloneKind", "disk"}, {"cloneSource", "0"}, {"cloneTarget", "1"}}, shown);
            return AddOperation("02_CCloneController", Disk(0));
        }
        if (operation == "clone") {
            Answer(
                {{"cloneKind", "partition"}, {"cloneSource", KeyOf(Entry(0, 0))}, {"cloneTarget", KeyOf(Entry(1, 0))}},
                shown);
            return AddOperation("02_CCloneController", Entry(0, 0));
        }
        if (operation == "merge") {
            Answer({{"mergeWith", KeyOf(Entry(0, 1))}, {"mergeFolder", "From Second"}}, shown);
            return AddOperation("03_MergePartitionController", Entry(0, 0));
        }
        Answer({}, shown);
        return AddOperation("15_CConvertPartitionController", Entry(0, 0));
    }

    static std::string Hash(const QString& image) { return copytest::Sha256(S(image), 0, kDiskMiB * kMiB); }

    copytest::Files m_files;
};

// Every damaged file system, through every operation that takes it: refused at Apply with the
// checker's finding and a pointer to Check File System; neither disk changes by a byte.
TEST_F(FileSystemSoundness, DamagedFileSystemsAreRefusedByEveryOperationAndNothingIsWritten) {
    int index = 0;
    for (const Damage& damage : kDamages) {
        const bool fat = std::string(damage.kind) == "fat16", ntfs = std::string(damage.kind) == "ntfs";
        QStringList operations{fat || ntfs ? "shrink" : "grow", "clone", "merge"};
        if (fat) operations << "convert";
        for (const QString& operation : operations) {
            SCOPED_TRACE(std::string(damage.name) + ", " + S(operation));
            const QString image =
                MakeDisk(QStringLiteral("d%1.img").arg(index), damage.kind, damage.mbrType, damage.apply);
            const QString target = MakeImage(QStringLiteral("t%1.img").arg(index++), kDiskMiB, "label: dos\n");
            UseDisks({image, target});
            const std::string before = Hash(image), targetBefore = Hash(target);

            QString shown;
            const int queued = Queue(operation, &shown);
            if ((fat && operation == "merge") || ((fat || ntfs) && operation == "shrink")) {
                // The dialogs already refuse: the resizer's own limits cannot be read (libparted
                // cannot read the broken FAT, ntfsresize --info fails its cluster accounting),
                // so the partition cannot be resized or grown by a merge.
                EXPECT_NE(queued, 0);
            } else if (queued != 0) {
                ADD_FAILURE() << "not queued (" << queued << "): " << S(shown);
            } else {
                const PanelHost::ApplyReport report = Apply();
                EXPECT_EQ(report.result, inplace::failure::kFailUnsound) << S(report.reason);
                EXPECT_TRUE(report.reason.contains(QLatin1String(damage.finding))) << S(report.reason);
                EXPECT_TRUE(report.reason.contains(QLatin1String("Check File System"))) << S(report.reason);
            }
            EXPECT_EQ(Hash(image), before);
            EXPECT_EQ(Hash(target), targetBefore);
            EXPECT_EQ(LeftBeside(), QStringList());
            Manager()->DiscardAllOperations();
        }
    }
}

// The result is checked as the source was: a result the checker does not pass (made so through
// the check's seam, after the check before passed) is put back: the resize's undo journal, the
// merge's and the conversion's write record, the clone's record and staged copies gone and no
// table listing the copy (a clone onto a smaller disk too, whose copies were shrunk). Sound
// images, so that only the check after refuses.
TEST_F(FileSystemSoundness, AResultThatIsNotSoundIsPutBack) {
    struct Case {
        const char* operation;
        const char* kind;
        const char* mbrType;
        int checksBefore;  // the checks the operation makes before it writes
        int targetMiB;     // the clone's target disk
    };
    // The smaller disk takes both partitions only with their file systems shrunk: the copies
    // come from staged, shrunk copies, and the check after looks at them on the target.
    const int smaller = kDiskMiB - 16;
    const Case cases[] = {{"shrink", "ntfs", "7", 1, kDiskMiB}, {"shrink", "fat16", "6", 1, kDiskMiB},
                          {"clone", "ext4", "83", 1, kDiskMiB}, {"clone to a smaller disk", "ext4", "83", 2, smaller},
                          {"merge", "ntfs", "7", 2, kDiskMiB},  {"convert", "fat16", "6", 1, kDiskMiB}};
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " of " + c.kind);
        const QString image = MakeDisk(QStringLiteral("r%1.img").arg(index), c.kind, c.mbrType, nullptr);
        const QString target = MakeImage(QStringLiteral("rt%1.img").arg(index++), c.targetMiB, "label: dos\n");
        UseDisks({image, target});
        const std::string before = Hash(image);
        const bool clone = std::string(c.operation).rfind("clone", 0) == 0;
        // A merge's or conversion's record gives back all but the free blocks of the file system
        // it writes into (their old bytes are not kept): the table area, all past the partition,
        // and every extent the file system used, byte for byte.
        const bool record = std::string(c.operation) == "merge" || std::string(c.operation) == "convert";
        std::vector<std::pair<int64_t, int64_t>> kept = {{0, kMiB}, {kMiB + kPartMiB * kMiB, 0}};
        kept[1].second = int64_t(kDiskMiB) * kMiB - kept[1].first;
        if (record) {
            copyengine::CDiskImage disk;
            copyengine::UsedMap used;
            std::string why;
            ASSERT_TRUE(disk.OpenFile(S(image), false, 512, &why)) << why;
            const int fileSystem = std::string(c.kind) == "ntfs" ? devmodel::kFsNtfs : devmodel::kFsFat16;
            ASSERT_TRUE(copyengine::ReadUsedMap(disk, kMiB, kPartMiB * kMiB, fileSystem, &used, &why)) << why;
            for (const copyengine::ByteExtent& extent : used.Extents())
                kept.emplace_back(kMiB + extent.offset, extent.length);
        }
        std::vector<std::string> keptHashes;
        for (const auto& [at, length] : kept) keptHashes.push_back(copytest::Sha256(S(image), at, length));
        const QJsonArray targetTable = SfdiskPartitions(target);
        QString shown;
        ASSERT_EQ(Queue(c.operation, &shown), 0) << S(shown);
        // The checks before pass, every later one finds the planted fault.
        std::atomic<int> checks{0};
        int64_t checkedBytes = 0;  // the size of the file system the check after found
        inplace::SetSoundnessSeamForTests([&](const std::string& checked, uint64_t offset) {
            if (checks++ < c.checksBefore) return QString();
            if (c.targetMiB < kDiskMiB) checkedBytes = copytest::FileSystemBytes(checked, int64_t(offset), c.kind);
            return QStringLiteral("planted fault");
        });
        const PanelHost::ApplyReport report = Apply();
        inplace::SetSoundnessSeamForTests({});
        EXPECT_EQ(checks.load(), c.checksBefore + 1);
        EXPECT_EQ(report.result, inplace::failure::kFailUnsoundResult) << S(report.reason);
        EXPECT_TRUE(report.reason.contains(QLatin1String("planted fault"))) << S(report.reason);
        if (c.targetMiB < kDiskMiB) {
            EXPECT_GT(checkedBytes, 0);
            EXPECT_LT(checkedBytes, kPartMiB * kMiB) << "the check after looked at the shrunk copy";
        }
        if (clone) {
            EXPECT_EQ(SfdiskPartitions(target), targetTable);
        } else if (record) {
            for (size_t i = 0; i < kept.size(); ++i)
                EXPECT_EQ(copytest::Sha256(S(image), kept[i].first, kept[i].second), keptHashes[i])
                    << "the bytes at " << kept[i].first << " (" << kept[i].second << ") are back";
        } else {
            EXPECT_EQ(Hash(image), before) << "every byte is back";
        }
        std::string check;
        EXPECT_TRUE(copytest::FileSystemClean(S(image), kMiB, kPartMiB * kMiB, c.kind, &check)) << check;
        EXPECT_EQ(LeftBeside(), QStringList());
        Manager()->DiscardAllOperations();
    }
}

// Check File System: the NTFS whose $Bitmap lacks a file's clusters fails (ntfsfix -n alone
// passes it), the sound one passes; the check runs where the partition lies: the image keeps
// every byte and nothing is put in the temporary folder.
TEST_F(FileSystemSoundness, CheckFileSystemSeesBitmapDamageAndWritesNothing) {
    const QString damaged = MakeDisk(QStringLiteral("check-damaged.img"), "ntfs", "7", ClearNtfsBitmap);
    const QString sound = MakeDisk(QStringLiteral("check-sound.img"), "fat16", "6", nullptr);
    UseDisks({damaged, sound});
    IObject* object = GetModuleInterface("FileSystemCheck");
    auto* module = object ? InterfaceCast<IFileSystemCheckModule>(object) : nullptr;
    ASSERT_NE(module, nullptr);
    // ntfsfix -n on the partition alone says nothing is wrong.
    const QString alone = m_dir.path() + "/alone.ntfs";
    {
        QFile out(alone);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(ReadAt(S(damaged), kMiB, kPartMiB * kMiB));
    }
    EXPECT_EQ(copytest::Run("ntfsfix", {"-n", alone}).exitCode, 0);

    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const QByteArray oldTemporary = qgetenv("TMPDIR");
    qputenv("TMPDIR", temporary.path().toUtf8());
    const std::string damagedBefore = Hash(damaged), soundBefore = Hash(sound);
    for (int disk : {0, 1}) {
        SCOPED_TRACE(disk == 0 ? "damaged NTFS" : "sound FAT16");
        IManagerItem* partitions[] = {Entry(disk, 0), Entry(disk, 2)};  // the free gap between them is 1
        ASSERT_TRUE(partitions[0] && partitions[1]);
        EXPECT_EQ(module->CheckFileSystem(Current(), partitions[0], 0, 0), disk == 0 ? 0 : 1);
        EXPECT_EQ(module->CheckFileSystem(Current(), partitions[1], 0, 0), 1) << "the sound ext4 neighbour";
    }
    const QStringList inTemporary = QDir(temporary.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    if (oldTemporary.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTemporary);
    EXPECT_EQ(inTemporary, QStringList()) << "no copy of the partition";
    EXPECT_EQ(Hash(damaged), damagedBefore);
    EXPECT_EQ(Hash(sound), soundBefore);
}

// A repair runs where the partition lies too: the FAT's broken chain is mended in place (the
// checker passes it, no byte outside the partition changes, no copy is made, no journal is
// left); the NTFS whose $Bitmap lacks clusters, which ntfsfix cannot mend, is put back.
TEST_F(FileSystemSoundness, ARepairWritesInPlaceOrIsPutBack) {
    const QString fat = MakeDisk(QStringLiteral("repair-fat.img"), "fat16", "6", BreakFatChain);
    const QString ntfs = MakeDisk(QStringLiteral("repair-ntfs.img"), "ntfs", "7", ClearNtfsBitmap);
    UseDisks({fat, ntfs});
    const int64_t partEnd = (1 + kPartMiB) * kMiB;
    const std::string head = copytest::Sha256(S(fat), 0, kMiB);
    const std::string tail = copytest::Sha256(S(fat), partEnd, kDiskMiB * kMiB - partEnd);
    const std::string ntfsBefore = Hash(ntfs);
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const QByteArray oldTemporary = qgetenv("TMPDIR");
    qputenv("TMPDIR", temporary.path().toUtf8());
    const int fixed =
        panelhost::CRepairFileSystemPendingOperation::Repair(0, 2048, kPartMiB * 2048, devmodel::kFsFat16);
    const int refused =
        panelhost::CRepairFileSystemPendingOperation::Repair(1, 2048, kPartMiB * 2048, devmodel::kFsNtfs);
    const QStringList inTemporary = QDir(temporary.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    if (oldTemporary.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTemporary);
    EXPECT_EQ(fixed, 0);
    std::string check;
    EXPECT_TRUE(copytest::FileSystemClean(S(fat), kMiB, kPartMiB * kMiB, "fat16", &check)) << check;
    EXPECT_EQ(copytest::Sha256(S(fat), 0, kMiB), head);
    EXPECT_EQ(copytest::Sha256(S(fat), partEnd, kDiskMiB * kMiB - partEnd), tail);
    EXPECT_NE(refused, 0);
    EXPECT_EQ(Hash(ntfs), ntfsBefore);
    EXPECT_EQ(inTemporary, QStringList()) << "no copy of the partition";
    EXPECT_EQ(LeftBeside(), QStringList());
}
