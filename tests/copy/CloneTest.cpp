// Clone a partition and clone a disk through the controller, its dialog and the queue, on
// images made by the real tools with files in them: after apply every file has its hash on
// source and copy, both pass their file-system check, the copies have identifiers of their own
// (file systems, disk, GPT partitions), the source is unchanged byte for byte, the volumes get
// the files of their sources' volumes, and the rebuilt model is what the views showed.
#include <QDir>
#include <QFile>
#include <QLabel>

#include "../operations/ImageFixture.h"
#include "../support/MissingTool.h"
#include "../support/VolumeTree.h"
#include "CCopyJournal.h"
#include "FileSystemKit.h"
#include "platform/WinFile.h"

using namespace imagetest;

namespace {
constexpr int64_t kMiB = 1 << 20;

std::string S(const QString& text) { return text.toStdString(); }

// The letter the model gives a partition; 0 for none.
char DriveLetterOfPart(IManagerItem* item) {
    auto* volume = item ? InterfaceCast<IVolumeEntryInfo>(item) : nullptr;
    return volume ? volume->GetDriveLetter() : 0;
}

// The key the clone dialog gives an item in its lists: "<disk>:<first sector>".
QString KeyOf(IManagerItem* item) {
    auto* entry = InterfaceCast<IPartitionEntry>(item);
    auto* disk = InterfaceCast<IDiskEntry>(item->GetParent());
    return QStringLiteral("%1:%2").arg(disk->GetDiskNumber()).arg(entry->GetStartSector());
}

// The bytes the file system at the offset says it spans (ext superblock, NTFS or FAT boot sector).
int64_t FileSystemBytesAt(const QString& image, int64_t offset, const std::string& kind) {
    QFile file(image);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset)) return -1;
    const QByteArray head = file.read(2048);
    if (head.size() < 2048) return -1;
    auto u16 = [&](int at) { return int64_t(uint8_t(head[at])) | int64_t(uint8_t(head[at + 1])) << 8; };
    auto u32 = [&](int at) { return u16(at) | u16(at + 2) << 16; };
    if (kind == "ext4") return u32(1024 + 4) * (int64_t(1024) << u32(1024 + 24));
    if (kind == "ntfs") return (u32(0x28) | u32(0x2C) << 32) * u16(0x0B);
    return (u16(0x13) ? u16(0x13) : u32(0x20)) * u16(0x0B);
}
}  // namespace

class CloneImages : public ImageFixture {
protected:
    void SetUp() override {
        ImageFixture::SetUp();
        const std::string missing = copytest::MissingTool();
        if (!missing.empty()) DW_MISSING_TOOL() << missing << " is missing";
    }

    // The GUID of the volume at a byte offset of a disk in the volume table; empty without one.
    static std::string GuidAt(int disk, int64_t offset) {
        for (const platform::VolumeRecord& v : platform::ListVolumes())
            if (v.diskNumber == disk && int64_t(v.offset) == offset) return platform::GuidToString(v.guid);
        return {};
    }

    // The bytes of a file as the platform's file calls read it through a Windows path.
    static QByteArray ReadThroughWindows(const std::string& windowsPath) {
        std::string copy;
        if (!platform::ResolveWindowsPath(windowsPath, &copy)) return "<not reached>";
        QFile file(QString::fromStdString(copy));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
    }

    static PanelHost::ApplyReport Apply() {
        AnswerWith({});
        AddOperation("CApplyChangesController", nullptr);
        return PanelHost::LastApplyReport();
    }
};

// A partition with files cloned into the free space of another disk: the copy lands where the
// model showed it, with the source's files and label, a UUID and volume GUID of its own, and a
// letter through which the copied file system's files are read; the source stays as it was.
// A file the program itself wrote into the source (where it reaches the file system) goes along
// with the blocks like the rest.
TEST_F(CloneImages, PartitionLandsInFreeSpaceOfAnotherDisk) {
    struct Case {
        const char* kind;
        const char* targetTable;
    };
    for (const Case& c : {Case{"ext4", "label: gpt\n"}, Case{"ntfs", "label: dos\n"}, Case{"fat32", "label: dos\n"}}) {
        SCOPED_TRACE(c.kind);
        const QString source =
            MakeImage(QStringLiteral("source-%1.img").arg(c.kind), 96, "label: dos\nstart=2048, size=81920, type=83\n");
        const QString target = MakeImage(QStringLiteral("target-%1.img").arg(c.kind), 128, c.targetTable);
        const copytest::Files files = copytest::SampleFiles(11, 16, 400 * 1024, std::string(c.kind) != "ntfs");
        std::string why;
        ASSERT_TRUE(copytest::MakeFileSystem(S(source), kMiB, 40 * kMiB, c.kind, files, "DATA", &why)) << why;
        // The program reaches the files of NTFS and FAT only; ext4's are the tools' alone.
        const bool reached = std::string(c.kind) != "ext4";
        if (reached) {
            const QString staged = m_dir.path() + "/staged-" + c.kind;
            ASSERT_TRUE(QDir().mkpath(staged + "/Users"));
            QFile note(staged + "/Users/note.txt");
            ASSERT_TRUE(note.open(QIODevice::WriteOnly));
            note.write("kept with the volume");
            note.close();
            ASSERT_TRUE(dwtest::PushTree(S(staged), S(source), kMiB, 40 * kMiB, &why)) << why;
        }
        UseDisks({source, target});
        const std::string sourceGuid = GuidAt(0, kMiB);
        ASSERT_FALSE(sourceGuid.empty());
        const std::string sourceBefore = copytest::Sha256(S(source), 0, 96 * kMiB);
        const auto sourceProbe = copytest::Probe(S(source), kMiB);

        IManagerItem* space = Entry(1, 0);
        ASSERT_NE(space, nullptr);
        AnswerWith({{"cloneKind", "partition"}, {"cloneSource", KeyOf(Entry(0, 0))}, {"cloneTarget", KeyOf(space)}});
        ASSERT_EQ(AddOperation("02_CCloneController", Entry(0, 0)), 0);

        CDiskPartInfo predicted;
        GetDiskPartInfo(predicted, Disk(1), false);
        ASSERT_EQ(predicted.partitions.size(), 1);
        const PartInfo copy = predicted.partitions[0];
        EXPECT_EQ(copy.startSector, 2048);
        EXPECT_EQ(copy.size, 40 * kMiB);
        EXPECT_EQ(copy.label, "DATA");
        EXPECT_NE(copy.driveLetter, 0);

        const PanelHost::ApplyReport report = Apply();
        ASSERT_EQ(report.result, 0);
        EXPECT_TRUE(report.differences.isEmpty()) << S(report.differences);

        const int64_t offset = copy.startSector * 512;
        std::string check;
        EXPECT_TRUE(copytest::FileSystemClean(S(target), offset, 40 * kMiB, c.kind, &check)) << check;
        EXPECT_TRUE(copytest::FileSystemClean(S(source), kMiB, 40 * kMiB, c.kind, &check)) << check;
        const auto expected = copytest::FileHashes(S(source), kMiB, 40 * kMiB, c.kind);
        EXPECT_EQ(expected.size(), files.size() + (reached ? 1 : 0));
        EXPECT_EQ(copytest::FileHashes(S(target), offset, 40 * kMiB, c.kind), expected);
        EXPECT_EQ(copytest::Sha256(S(source), 0, 96 * kMiB), sourceBefore);
        const auto copyProbe = copytest::Probe(S(target), offset);
        EXPECT_EQ(copyProbe.at("LABEL"), "DATA");
        EXPECT_NE(copyProbe.at("UUID"), sourceProbe.at("UUID"));

        // The new volume: a GUID of its own, the letter shown, and through that letter the files
        // of the copied file system.
        const std::string copyGuid = GuidAt(1, offset);
        ASSERT_FALSE(copyGuid.empty());
        EXPECT_NE(copyGuid, sourceGuid);
        platform::VolumeRecord volume;
        ASSERT_TRUE(platform::FindVolumeByLetter(copy.driveLetter, &volume));
        EXPECT_EQ(volume.diskNumber, 1);
        EXPECT_EQ(int64_t(volume.offset), offset);
        if (reached) {
            EXPECT_EQ(ReadThroughWindows(std::string(1, char(copy.driveLetter)) + ":\\users\\NOTE.txt"),
                      "kept with the volume");
        }
        EXPECT_FALSE(QFile::exists(QString::fromStdString(copyengine::CCopyJournal::PathFor(1))));
    }
}

// A queued copy shows the letter the apply gives it: the first free one from D. C: is the
// running system's drive, which a copy once took where the system's disk was not among those
// shown; a letter in use (the source's) is not free.
TEST_F(CloneImages, ACopyTakesTheFirstFreeLetterFromD) {
    const struct {
        const char* sourceLetter;  // given by the source's sidecar; empty: none
        char copyLetter;
    } cases[] = {{"", 'D'}, {"D", 'E'}, {"C", 'D'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sourceLetter);
        const QString source = MakeImage("letters-source.img", 64, "label: dos\nstart=2048, size=40960, type=c\n");
        const QString target = MakeImage("letters-target.img", 64, "label: gpt\n");
        ASSERT_EQ(RunTool("mkfs.fat", {"-F", "32", "-n", "DATA", "--offset", "2048", source, "20480"}).exitCode, 0);
        QFile sidecar(source + ".ini");
        ASSERT_TRUE(sidecar.open(QIODevice::WriteOnly | QIODevice::Truncate));
        if (*c.sourceLetter) sidecar.write(QByteArray("[Volume@1048576]\nLetter=") + c.sourceLetter + "\n");
        sidecar.close();
        UseDisks({source, target});
        ASSERT_EQ(DriveLetterOfPart(Entry(0, 0)), *c.sourceLetter);
        AnswerWith(
            {{"cloneKind", "partition"}, {"cloneSource", KeyOf(Entry(0, 0))}, {"cloneTarget", KeyOf(Entry(1, 0))}});
        ASSERT_EQ(AddOperation("02_CCloneController", Entry(0, 0)), 0);
        CDiskPartInfo predicted;
        GetDiskPartInfo(predicted, Disk(1), false);
        ASSERT_EQ(predicted.partitions.size(), 1);
        EXPECT_EQ(predicted.partitions[0].driveLetter, c.copyLetter);
        Manager()->DiscardAllOperations();
    }
}

// Whole disks, GPT (an EFI system partition, an NTFS and an ext4 partition) and MBR (a primary
// and two logical partitions), cloned onto larger disks that held partitions of their own.
TEST_F(CloneImages, DiskLandsWithItsLayoutAndNewIdentities) {
    struct Case {
        const char* name;
        const char* script;
        std::vector<const char*> kinds;
    };
    const Case cases[] = {
        {"gpt",
         "label: gpt\nstart=2048, size=81920, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B\n"
         "start=83968, size=81920, type=EBD0A0A2-B9E5-4433-87C0-68B6B97299C7\n"
         "start=165888, size=81920, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n",
         {"fat32", "ntfs", "ext4"}},
        {"mbr",
         "label: dos\nstart=2048, size=81920, type=7\nstart=83968, size=169984, type=5\n"
         "start=86016, size=81920, type=c\nstart=169984, size=81920, type=83\n",
         {"ntfs", "fat32", "ext4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = MakeImage(QStringLiteral("disk-%1.img").arg(c.name), 128, c.script);
        const QString target = MakeImage(QStringLiteral("clone-%1.img").arg(c.name), 192,
                                         "label: dos\nstart=2048, size=100000, type=83\n");
        std::string why;
        ASSERT_TRUE(copytest::MakeFileSystem(S(target), kMiB, 40 * kMiB, "ext4",
                                             copytest::SampleFiles(1, 3, 1000, true), "OLD", &why))
            << why;
        const QJsonArray entries = SfdiskPartitions(source);
        std::vector<int64_t> starts;
        for (const QJsonValue& entry : entries) {
            const QString type = entry.toObject().value("type").toString();
            if (type != "5") starts.push_back(entry.toObject().value("start").toVariant().toLongLong());
        }
        ASSERT_EQ(starts.size(), c.kinds.size());
        std::vector<std::map<std::string, std::string>> expected;
        for (size_t i = 0; i < starts.size(); ++i) {
            const copytest::Files files =
                copytest::SampleFiles(unsigned(20 + i), 8, 300 * 1024, std::string(c.kinds[i]) != "ntfs");
            ASSERT_TRUE(copytest::MakeFileSystem(S(source), starts[i] * 512, 40 * kMiB, c.kinds[i], files,
                                                 "P" + std::to_string(i), &why))
                << why;
            expected.push_back(copytest::HashesOf(files));
        }
        UseDisks({source, target});
        const std::string sourceBefore = copytest::Sha256(S(source), 0, 128 * kMiB);

        AnswerWith({{"cloneKind", "disk"}, {"cloneSource", "0"}, {"cloneTarget", "1"}});
        ASSERT_EQ(AddOperation("02_CCloneController", Disk(0)), 0);
        const PanelHost::ApplyReport report = Apply();
        ASSERT_EQ(report.result, 0);
        EXPECT_TRUE(report.differences.isEmpty()) << S(report.differences);

        const QJsonObject from = QJsonDocument::fromJson(copytest::Run("sfdisk", {"--json", source}).output.c_str())
                                     .object()
                                     .value("partitiontable")
                                     .toObject();
        const QJsonObject to = QJsonDocument::fromJson(copytest::Run("sfdisk", {"--json", target}).output.c_str())
                                   .object()
                                   .value("partitiontable")
                                   .toObject();
        EXPECT_EQ(from.value("label"), to.value("label"));
        EXPECT_NE(from.value("id"), to.value("id")) << "a disk identifier of its own";
        const QJsonArray a = from.value("partitions").toArray(), b = to.value("partitions").toArray();
        ASSERT_EQ(a.size(), b.size());
        for (int i = 0; i < a.size(); ++i) {
            for (const char* key : {"start", "size", "type"})
                EXPECT_EQ(a[i].toObject().value(key), b[i].toObject().value(key)) << i << key;
            if (std::string(c.name) == "gpt") {
                EXPECT_NE(a[i].toObject().value("uuid"), b[i].toObject().value("uuid"));
            }
        }
        if (std::string(c.name) == "gpt") {
            EXPECT_EQ(copytest::Run("sgdisk", {"-v", target}).exitCode, 0);
        }
        for (size_t i = 0; i < starts.size(); ++i) {
            SCOPED_TRACE(c.kinds[i]);
            std::string check;
            EXPECT_TRUE(copytest::FileSystemClean(S(target), starts[i] * 512, 40 * kMiB, c.kinds[i], &check)) << check;
            EXPECT_EQ(copytest::FileHashes(S(target), starts[i] * 512, 40 * kMiB, c.kinds[i]), expected[i]);
            EXPECT_NE(copytest::Probe(S(target), starts[i] * 512).at("UUID"),
                      copytest::Probe(S(source), starts[i] * 512).at("UUID"));
        }
        EXPECT_EQ(copytest::Sha256(S(source), 0, 128 * kMiB), sourceBefore);
    }
}

// What cannot be cloned is refused in the dialog with its reason, and nothing is queued: a
// partition into a smaller space, a disk onto a disk too small for its data even shrunk.
TEST_F(CloneImages, TooSmallTargetsAreRefusedWithTheirReason) {
    const QString source = MakeImage("big.img", 96, "label: dos\nstart=2048, size=81920, type=7\n");
    const QString small = MakeImage("small.img", 4, "label: dos\n");
    std::string why;
    ASSERT_TRUE(copytest::MakeFileSystem(S(source), kMiB, 40 * kMiB, "ntfs", copytest::SampleFiles(5, 8, kMiB, false),
                                         "BIG", &why))
        << why;
    UseDisks({source, small});

    QString reason;
    const QString smallSpace = KeyOf(Entry(1, 0));
    WidgetKit::SetModalAnswerer([&reason, smallSpace](QWidget* window, const QString&) {
        auto* target = window->findChild<QComboBox*>("cloneTarget");
        target->setCurrentIndex(target->findData(smallSpace));
        reason = ShownReason(window);
        return 0;
    });
    EXPECT_EQ(AddOperation("02_CCloneController", Entry(0, 0)), -8);
    EXPECT_NE(reason.indexOf("smaller than the partition"), -1) << S(reason);

    WidgetKit::SetModalAnswerer([&reason](QWidget* window, const QString&) {
        if (auto* kind = window->findChild<QComboBox*>("cloneKind")) kind->setCurrentIndex(kind->findData("disk"));
        reason = ShownReason(window);
        return 0;
    });
    EXPECT_EQ(AddOperation("02_CCloneController", Disk(0)), -8);
    EXPECT_NE(reason.indexOf("do not fit on the target disk"), -1) << S(reason);
    EXPECT_EQ(Manager()->GetDoneCount(), 0);
}

// A partition cloned into more room than it had: the copy's file system fills its partition,
// with every file, clean, the source untouched. (A FAT32 copy that cannot grow is the next test.)
TEST_F(CloneImages, ACopyGivenMoreRoomGrowsToFillIt) {
    for (const char* kind : {"ext4", "ntfs"}) {
        SCOPED_TRACE(kind);
        const QString source =
            MakeImage(QStringLiteral("small-%1.img").arg(kind), 64, "label: dos\nstart=2048, size=81920, type=83\n");
        const QString target = MakeImage(QStringLiteral("roomy-%1.img").arg(kind), 128, "label: dos\n");
        const copytest::Files files = copytest::SampleFiles(13, 12, 300 * 1024, std::string(kind) != "ntfs");
        std::string why;
        ASSERT_TRUE(copytest::MakeFileSystem(S(source), kMiB, 40 * kMiB, kind, files, "GROW", &why)) << why;
        UseDisks({source, target});
        const std::string sourceBefore = copytest::Sha256(S(source), 0, 64 * kMiB);

        AnswerWith({{"cloneKind", "partition"},
                    {"cloneSource", KeyOf(Entry(0, 0))},
                    {"cloneTarget", KeyOf(Entry(1, 0))},
                    {"sizeMiB", 72}});
        ASSERT_EQ(AddOperation("02_CCloneController", Entry(0, 0)), 0);
        const PanelHost::ApplyReport report = Apply();
        ASSERT_EQ(report.result, 0) << S(report.differences);

        const int64_t grown = FileSystemBytesAt(target, kMiB, kind);
        EXPECT_GT(grown, 71 * kMiB);
        EXPECT_LE(grown, 72 * kMiB);
        std::string check;
        EXPECT_TRUE(copytest::FileSystemClean(S(target), kMiB, 72 * kMiB, kind, &check)) << check;
        EXPECT_EQ(copytest::FileHashes(S(target), kMiB, 72 * kMiB, kind), copytest::HashesOf(files));
        EXPECT_EQ(copytest::Sha256(S(source), 0, 64 * kMiB), sourceBefore);
    }
}

// A partition cloned into less room than its size: the copy's file system is shrunk to fill the
// space (through a staged copy beside the target), with every file, clean, its table entry the
// size chosen, the source untouched.
TEST_F(CloneImages, APartitionIntoLessRoomIsShrunkToFitIt) {
    for (const char* kind : {"ext4", "ntfs"}) {
        SCOPED_TRACE(kind);
        const QString source =
            MakeImage(QStringLiteral("large-%1.img").arg(kind), 96, "label: dos\nstart=2048, size=163840, type=83\n");
        const QString target = MakeImage(QStringLiteral("tight-%1.img").arg(kind), 48, "label: dos\n");
        const copytest::Files files = copytest::SampleFiles(15, 12, 300 * 1024, std::string(kind) != "ntfs");
        std::string why;
        ASSERT_TRUE(copytest::MakeFileSystem(S(source), kMiB, 80 * kMiB, kind, files, "SHRINK", &why)) << why;
        UseDisks({source, target});
        const std::string sourceBefore = copytest::Sha256(S(source), 0, 96 * kMiB);

        AnswerWith({{"cloneKind", "partition"},
                    {"cloneSource", KeyOf(Entry(0, 0))},
                    {"cloneTarget", KeyOf(Entry(1, 0))},
                    {"sizeMiB", 40}});
        ASSERT_EQ(AddOperation("02_CCloneController", Entry(0, 0)), 0);
        const PanelHost::ApplyReport report = Apply();
        ASSERT_EQ(report.result, 0) << S(report.differences);

        const int64_t shrunk = FileSystemBytesAt(target, kMiB, kind);
        EXPECT_GT(shrunk, 39 * kMiB);
        EXPECT_LE(shrunk, 40 * kMiB);
        std::string check;
        EXPECT_TRUE(copytest::FileSystemClean(S(target), kMiB, 40 * kMiB, kind, &check)) << check;
        EXPECT_EQ(copytest::FileHashes(S(target), kMiB, 40 * kMiB, kind), copytest::HashesOf(files));
        const copytest::ToolResult table = copytest::Run("sfdisk", {"--json", target});
        ASSERT_EQ(table.exitCode, 0);
        EXPECT_NE(table.output.find("\"start\": 2048,"), std::string::npos) << table.output;
        EXPECT_NE(table.output.find("\"size\": 81920,"), std::string::npos) << table.output;
        EXPECT_EQ(copytest::Sha256(S(source), 0, 96 * kMiB), sourceBefore);
    }
}

// A FAT32 file system of 512-byte clusters (what mkfs.fat makes under 260 MiB) cannot be grown
// here: the dialog holds the copy at the source's size and says why, and the clone is whole.
TEST_F(CloneImages, AFat32CopyThatCannotGrowSaysWhyAndKeepsItsSize) {
    const QString source =
        MakeImage(QStringLiteral("small-fat.img"), 64, "label: dos\nstart=2048, size=81920, type=c\n");
    const QString target = MakeImage(QStringLiteral("roomy-fat.img"), 128, "label: dos\n");
    const copytest::Files files = copytest::SampleFiles(14, 12, 300 * 1024, true);
    std::string why;
    ASSERT_TRUE(copytest::MakeFileSystem(S(source), kMiB, 40 * kMiB, "fat32", files, "KEEP", &why)) << why;
    UseDisks({source, target});

    QString note;
    int largest = 0;
    const QString space = KeyOf(Entry(1, 0));
    WidgetKit::SetModalAnswerer([&](QWidget* window, const QString&) {
        auto* box = window->findChild<QComboBox*>("cloneTarget");
        box->setCurrentIndex(box->findData(space));
        auto* size = window->findChild<QSpinBox*>("sizeMiB");
        largest = size->maximum();
        size->setValue(size->maximum());
        auto* line = window->findChild<QLabel*>("cloneGrowNote");
        note = line && !line->isHidden() ? line->text() : QString();
        return 1;
    });
    ASSERT_EQ(AddOperation("02_CCloneController", Entry(0, 0)), 0);
    EXPECT_EQ(largest, 40);
    EXPECT_NE(note.indexOf("4 KiB"), -1) << S(note);
    const PanelHost::ApplyReport report = Apply();
    ASSERT_EQ(report.result, 0) << S(report.differences);
    std::string check;
    EXPECT_TRUE(copytest::FileSystemClean(S(target), kMiB, 40 * kMiB, "fat32", &check)) << check;
    EXPECT_EQ(copytest::FileHashes(S(target), kMiB, 40 * kMiB, "fat32"), copytest::HashesOf(files));
}
