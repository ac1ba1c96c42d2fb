// Clone disk and Migrate OS onto a disk smaller than the source's partitions, through the
// controllers and the queue: where the used data fit, the partitions are laid in order and the
// file systems the resizer can shrink are copied smaller (from a staged copy beside the target;
// the source is only read); the target reads back with sfdisk and sgdisk -v, each file system
// is clean, fills its partition and holds every file with its hash, nothing is left beside the
// target. Where the data do not fit the dialog says so and nothing is queued. The layout's own
// rule (FitInOrder) is checked on named cases first.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

#include "../bootfiles/BootFixture.h"
#include "../operations/ImageFixture.h"
#include "../support/MissingTool.h"
#include "../support/VolumeTree.h"
#include "CCopyJournal.h"
#include "FileSystemKit.h"
#include "SmallerLayout.h"

using namespace imagetest;

namespace {
constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kAlign = 2048;  // 1 MiB in 512-byte sectors
const char* const kStorePath = "Boot/BCD";
const char* const kHivePath = "Windows/System32/config/SYSTEM";

std::string S(const QString& text) { return text.toStdString(); }

QJsonObject TableOf(const QString& image) {
    return QJsonDocument::fromJson(copytest::Run("sfdisk", {"--json", image}).output.c_str())
        .object()
        .value("partitiontable")
        .toObject();
}

std::vector<uint8_t> MbrForm(uint32_t signature, uint64_t offset) {
    std::vector<uint8_t> v(12);
    std::memcpy(v.data(), &signature, 4);
    std::memcpy(v.data() + 4, &offset, 8);
    return v;
}

// What lies beside an image in its folder besides the image and its sidecar.
QStringList LeftBeside(const QString& image) {
    const QFileInfo info(image);
    QStringList left;
    for (const QString& name : QDir(info.path()).entryList({info.fileName() + ".*"}, QDir::Files | QDir::System))
        if (name != info.fileName() + ".ini") left << name;
    return left;
}
}  // namespace

// The layout rule: unchanged where the partitions fit at their sizes, the same share of each
// shrinkable partition's spare room given up otherwise, a logical partition with room for its
// boot record, and the least layout's end when even that does not fit.
TEST(SmallerLayout, FitsInOrderShrinkingOnlyWhatCanShrink) {
    using panelhost::FitInOrder;
    using panelhost::FitPiece;
    struct Case {
        const char* name;
        std::vector<FitPiece> pieces;
        int64_t end;
        bool fits;
        std::vector<int64_t> starts, sectors;
        int64_t leastEnd;
    };
    const Case cases[] = {
        {"fits at its sizes",
         {{40 * kAlign, 40 * kAlign, false}, {100 * kAlign, 10 * kAlign, false}},
         200 * kAlign,
         true,
         {kAlign, 41 * kAlign},
         {40 * kAlign, 100 * kAlign},
         51 * kAlign},
        {"the shrinkable ones give up the same share",
         {{40 * kAlign, 40 * kAlign, false}, {100 * kAlign, 20 * kAlign, false}, {60 * kAlign, 20 * kAlign, false}},
         111 * kAlign,
         true,
         {kAlign, 41 * kAlign, 81 * kAlign},
         {40 * kAlign, 40 * kAlign, 30 * kAlign},
         81 * kAlign},
        {"a least size is rounded up to whole MiB",
         {{100 * kAlign, 10 * kAlign + 7, false}},
         12 * kAlign,
         true,
         {kAlign},
         {11 * kAlign},
         12 * kAlign},
        {"a logical partition keeps room for its boot record",
         {{10 * kAlign, 10 * kAlign, false}, {50 * kAlign, 5 * kAlign, true}},
         18 * kAlign,
         true,
         {kAlign, 12 * kAlign},
         {10 * kAlign, 6 * kAlign},
         17 * kAlign},
        {"the data do not fit",
         {{40 * kAlign, 40 * kAlign, false}, {100 * kAlign, 30 * kAlign, false}},
         60 * kAlign,
         false,
         {},
         {},
         71 * kAlign},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const panelhost::FitResult fit = FitInOrder(c.pieces, kAlign, c.end, kAlign);
        EXPECT_EQ(fit.fits, c.fits);
        EXPECT_EQ(fit.leastEnd, c.leastEnd);
        if (!c.fits) continue;
        EXPECT_EQ(fit.starts, c.starts);
        EXPECT_EQ(fit.sectors, c.sectors);
        EXPECT_LE(fit.starts.back() + fit.sectors.back(), c.end);
    }
}

class SmallerDiskImages : public ImageFixture {
protected:
    void SetUp() override {
        ImageFixture::SetUp();
        const std::string missing = copytest::MissingTool();
        if (!missing.empty()) DW_MISSING_TOOL() << missing << " is missing";
        if (!copytest::HaveTool("hivexget")) DW_MISSING_TOOL() << "hivexget is missing";
    }

    QString RawImage(const QString& name, int mib) {
        const QString path = m_disks + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.resize(static_cast<qint64>(mib) << 20);
        return path;
    }

    // A folder of this test's own, outside the disks folder, made.
    std::string NewFolder(const std::string& name) const {
        const std::string folder = S(m_dir.path()) + "/" + name;
        bootfixture::MakeDirs(folder);
        return folder;
    }

    static PanelHost::ApplyReport Apply() {
        AnswerWith({});
        AddOperation("CApplyChangesController", nullptr);
        return PanelHost::LastApplyReport();
    }

    // Each partition of the target: the file system fills it, is clean, holds the files, and
    // carries the source's label. A file the migration rewrites (rewritten[i], when given) is
    // there instead of equal, read the same by the outside tools as by the volume code, which
    // exports the volume into pulled[i] (made) for the checks of its content.
    void ExpectCopies(const QString& target, const QJsonArray& parts, const std::vector<std::string>& kinds,
                      const std::vector<std::map<std::string, std::string>>& hashes,
                      const std::vector<std::string>& rewritten = {}, std::vector<std::string>* pulled = nullptr) {
        ASSERT_EQ(size_t(parts.size()), kinds.size());
        for (size_t i = 0; i < kinds.size(); ++i) {
            SCOPED_TRACE(kinds[i]);
            const int64_t offset = parts[int(i)].toObject().value("start").toVariant().toLongLong() * 512;
            const int64_t bytes = parts[int(i)].toObject().value("size").toVariant().toLongLong() * 512;
            std::string check;
            EXPECT_TRUE(copytest::FileSystemClean(S(target), offset, bytes, kinds[i], &check)) << check;
            auto found = copytest::FileHashes(S(target), offset, bytes, kinds[i]);
            if (i < rewritten.size()) {
                const std::string folder = S(m_dir.path()) + "/pulled-" + std::to_string(i);
                std::string why;
                ASSERT_TRUE(dwtest::PullTree(S(target), uint64_t(offset), uint64_t(bytes), folder, &why)) << why;
                const std::string file = folder + "/" + rewritten[i];
                ASSERT_TRUE(bootfixture::Exists(file)) << rewritten[i];
                EXPECT_EQ(found[rewritten[i]], copytest::Sha256(file, 0, 64 * kMiB));
                found.erase(rewritten[i]);
                if (pulled) pulled->push_back(folder);
            }
            EXPECT_EQ(found, hashes[i]);
            const int64_t fileSystem = copytest::FileSystemBytes(S(target), offset, kinds[i]);
            EXPECT_LE(fileSystem, bytes);
            EXPECT_GT(fileSystem, bytes - kMiB);
            const auto probe = copytest::Probe(S(target), offset);
            EXPECT_EQ(probe.count("LABEL") ? probe.at("LABEL") : "", "P" + std::to_string(i));
        }
    }
};

// Whole disks onto a disk smaller than their partitions: a FAT32 system partition that cannot
// shrink (under 257 MiB) keeps its size, NTFS and ext4 (an MBR logical one too) are shrunk. An
// MBR disk whose partitions all end before the target's end, while its extended partition runs
// past it, keeps every place and size; its extended partition is laid to hold the logical ones
// on the target.
TEST_F(SmallerDiskImages, CloneDiskShrinksWhatMustShrink) {
    struct Case {
        const char* name;
        const char* script;
        std::vector<std::string> kinds;
        bool placesKept;  // every partition fits where it is: none moves or shrinks
    };
    const Case cases[] = {
        {"gpt",
         "label: gpt\nstart=2048, size=81920, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B\n"
         "start=83968, size=122880, type=EBD0A0A2-B9E5-4433-87C0-68B6B97299C7\n"
         "start=206848, size=102400, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n",
         {"fat32", "ntfs", "ext4"},
         false},
        {"mbr",
         "label: dos\nstart=2048, size=122880, type=7\nstart=124928, size=81920, type=c\n"
         "start=206848, size=106496, type=5\nstart=208896, size=102400, type=83\n",
         {"ntfs", "fat32", "ext4"},
         false},
        {"mbr-extended-past-the-end",
         "label: dos\nstart=2048, size=40960, type=7\nstart=43008, size=284672, type=5\n"
         "start=45056, size=61440, type=83\nstart=108544, size=81920, type=c\n",
         {"ntfs", "ext4", "fat32"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = MakeImage(QStringLiteral("big-%1.img").arg(c.name), 160, c.script);
        const QString target = RawImage(QStringLiteral("small-%1.img").arg(c.name), 96);
        std::vector<int64_t> starts, sizes;
        for (const QJsonValue& entry : SfdiskPartitions(source)) {
            if (entry.toObject().value("type").toString() == "5") continue;
            starts.push_back(entry.toObject().value("start").toVariant().toLongLong());
            sizes.push_back(entry.toObject().value("size").toVariant().toLongLong());
        }
        ASSERT_EQ(starts.size(), c.kinds.size());
        std::vector<std::map<std::string, std::string>> hashes;
        std::string why;
        for (size_t i = 0; i < starts.size(); ++i) {
            const copytest::Files files = copytest::SampleFiles(unsigned(60 + i), 12, 800 * 1024, c.kinds[i] != "ntfs");
            ASSERT_TRUE(copytest::MakeFileSystem(S(source), starts[i] * 512, sizes[i] * 512, c.kinds[i], files,
                                                 "P" + std::to_string(i), &why))
                << why;
            hashes.push_back(copytest::HashesOf(files));
        }
        UseDisks({source, target});
        const std::string sourceBefore = copytest::Sha256(S(source), 0, 160 * kMiB);

        AnswerWith({{"cloneKind", "disk"}, {"cloneSource", "0"}, {"cloneTarget", "1"}});
        ASSERT_EQ(AddOperation("02_CCloneController", Disk(0)), 0);
        const PanelHost::ApplyReport report = Apply();
        ASSERT_EQ(report.result, 0) << S(report.reason) << S(report.differences);
        EXPECT_TRUE(report.differences.isEmpty()) << S(report.differences);

        const QJsonObject from = TableOf(source), to = TableOf(target);
        EXPECT_EQ(from.value("label"), to.value("label"));
        const auto contents = [](const QJsonObject& table) {
            QJsonArray parts;
            for (const QJsonValue& p : table.value("partitions").toArray())
                if (!QStringList{"5", "f", "85"}.contains(p.toObject().value("type").toString())) parts.append(p);
            return parts;
        };
        const QJsonArray parts = contents(to), sourceParts = contents(from);
        ASSERT_EQ(size_t(parts.size()), c.kinds.size());
        int64_t previousEnd = 0;
        for (size_t i = 0; i < c.kinds.size(); ++i) {
            const QJsonObject p = parts[int(i)].toObject();
            const int64_t start = p.value("start").toVariant().toLongLong();
            const int64_t size = p.value("size").toVariant().toLongLong();
            EXPECT_GE(start, previousEnd) << i;
            EXPECT_EQ(p.value("type"), sourceParts[int(i)].toObject().value("type")) << i;
            // FAT32 under 257 MiB cannot shrink: it keeps its size; the others are smaller.
            if (c.placesKept) EXPECT_EQ(start, starts[i]) << i;
            if (c.kinds[i] == "fat32" || c.placesKept)
                EXPECT_EQ(size, sizes[i]) << i;
            else
                EXPECT_LT(size, sizes[i]) << i;
            previousEnd = start + size;
        }
        EXPECT_LE(previousEnd * 512, 96 * kMiB);
        // An MBR's extended partition holds every logical partition (numbered from 5) after its
        // first sector, where the first boot record lies, and ends on the target.
        int64_t containerStart = -1, containerEnd = -1;
        for (const QJsonValue& entry : to.value("partitions").toArray()) {
            const QJsonObject p = entry.toObject();
            if (!QStringList{"5", "f", "85"}.contains(p.value("type").toString())) continue;
            containerStart = p.value("start").toVariant().toLongLong();
            containerEnd = containerStart + p.value("size").toVariant().toLongLong();
        }
        EXPECT_EQ(containerStart >= 0, std::string(c.name) != "gpt");
        EXPECT_LE(containerEnd * 512, 96 * kMiB);
        for (const QJsonValue& entry : to.value("partitions").toArray()) {
            const QJsonObject p = entry.toObject();
            const QString node = p.value("node").toString();
            if (node.mid(node.lastIndexOf(QLatin1String(".img")) + 4).toInt() < 5) continue;
            const int64_t start = p.value("start").toVariant().toLongLong();
            EXPECT_GT(start, containerStart) << S(node);
            EXPECT_LE(start + p.value("size").toVariant().toLongLong(), containerEnd) << S(node);
        }
        if (std::string(c.name) == "gpt") {
            EXPECT_EQ(copytest::Run("sgdisk", {"-v", target}).exitCode, 0);
        }
        ExpectCopies(target, parts, c.kinds, hashes);
        EXPECT_EQ(copytest::Sha256(S(source), 0, 160 * kMiB), sourceBefore);
        EXPECT_TRUE(LeftBeside(target).isEmpty()) << S(LeftBeside(target).join(' '));
    }
}

// An MBR system disk whose Windows partition is mostly empty, migrated onto a disk smaller
// than it: the copy is shrunk, the MBR and MountedDevices name it, its files are whole.
TEST_F(SmallerDiskImages, MigrateOSShrinksTheSystemOntoASmallerDisk) {
    const char* const systemGuid = "33333333-2222-4333-8444-000000000001";
    const char* const windowsGuid = "33333333-2222-4333-8444-000000000002";
    const QString source = MakeImage("system.img", 192,
                                     "label: dos\nlabel-id: 0x1234ABCD\nstart=2048, size=32768, type=7, bootable\n"
                                     "start=34816, size=327680, type=7\n");
    const QString target = RawImage("ssd.img", 64);
    const int64_t systemOffset = kMiB, systemBytes = 16 * kMiB, windowsOffset = 17 * kMiB, windowsBytes = 160 * kMiB;
    const copytest::Files systemFiles = copytest::SampleFiles(71, 4, 100 * 1024, false);
    const copytest::Files windowsFiles = copytest::SampleFiles(72, 12, 800 * 1024, false);
    std::string why;
    ASSERT_TRUE(copytest::MakeFileSystem(S(source), systemOffset, systemBytes, "ntfs", systemFiles, "P0", &why)) << why;
    ASSERT_TRUE(copytest::MakeFileSystem(S(source), windowsOffset, windowsBytes, "ntfs", windowsFiles, "P1", &why))
        << why;
    bootfixture::WriteText(S(source) + ".ini", std::string("[Volume@1048576]\nGuid={") + systemGuid +
                                                   "}\nSystem=1\n[Volume@17825792]\nGuid={" + windowsGuid +
                                                   "}\nBoot=1\nLetter=C\n");
    const std::string systemTree = NewFolder("system-tree"), windowsTree = NewFolder("windows-tree");
    bootfixture::MakeDirs(systemTree + "/Boot");
    bootfixture::WriteFile(systemTree + "/" + kStorePath,
                           bootfixture::ReadFile(bootfixture::TemplatePath("bios_win10")));
    bootfixture::MakeDirs(windowsTree + "/Windows/System32/config");
    bootfixture::MakeHive(windowsTree + "/" + kHivePath, "[ROOT\\MountedDevices]\r\n\"\\\\DosDevices\\\\C:\"=" +
                                                             bootfixture::RegHex(MbrForm(0x1234ABCD, windowsOffset)) +
                                                             "\r\n");
    ASSERT_TRUE(dwtest::PushTree(systemTree, S(source), systemOffset, systemBytes, &why)) << why;
    ASSERT_TRUE(dwtest::PushTree(windowsTree, S(source), windowsOffset, windowsBytes, &why)) << why;
    UseDisks({source, target});
    const std::string sourceBefore = copytest::Sha256(S(source), 0, 192 * kMiB);

    AnswerWith({{"migrateTarget", 1}});
    ASSERT_EQ(AddOperation("CMigrateOSController", nullptr), 0);
    const PanelHost::ApplyReport report = Apply();
    ASSERT_EQ(report.result, 0) << S(report.reason) << S(report.differences);
    EXPECT_TRUE(report.differences.isEmpty()) << S(report.differences);

    const QJsonObject table = TableOf(target);
    const QJsonArray parts = table.value("partitions").toArray();
    ASSERT_EQ(parts.size(), 2);
    // Both shrunk at the same share of what each could give, in order from 1 MiB on.
    const int64_t systemSize = parts[0].toObject().value("size").toVariant().toLongLong() * 512;
    const int64_t windowsSize = parts[1].toObject().value("size").toVariant().toLongLong() * 512;
    EXPECT_EQ(parts[0].toObject().value("start").toInt(), 2048);
    EXPECT_LE(systemSize, systemBytes);
    EXPECT_TRUE(parts[0].toObject().value("bootable").toBool());
    const int64_t newWindows = parts[1].toObject().value("start").toVariant().toLongLong() * 512;
    EXPECT_EQ(newWindows, kMiB + systemSize);
    EXPECT_LT(windowsSize, windowsBytes);
    EXPECT_LE(newWindows + windowsSize, 64 * kMiB);
    std::vector<std::string> pulled;
    ExpectCopies(target, parts, {"ntfs", "ntfs"}, {copytest::HashesOf(systemFiles), copytest::HashesOf(windowsFiles)},
                 {kStorePath, kHivePath}, &pulled);
    ASSERT_EQ(pulled.size(), 2u);

    // MountedDevices in the copy's own SYSTEM hive names the shrunk copy on the new disk.
    const uint32_t signature = table.value("id").toString().toUInt(nullptr, 16);
    EXPECT_EQ(bootfixture::HivexGetBytes(pulled[1] + "/" + kHivePath, "\\MountedDevices", "\\DosDevices\\C:"),
              MbrForm(signature, uint64_t(newWindows)));
    EXPECT_EQ(copytest::Sha256(S(source), 0, 192 * kMiB), sourceBefore);
    EXPECT_TRUE(LeftBeside(target).isEmpty()) << S(LeftBeside(target).join(' '));
}

// Where the used data do not fit even shrunk, both dialogs say so and nothing is queued.
TEST_F(SmallerDiskImages, DataThatDoNotFitAreRefusedInWords) {
    const QString source = MakeImage("full.img", 96,
                                     "label: dos\nstart=2048, size=32768, type=7, bootable\n"
                                     "start=34816, size=81920, type=83\n");
    const QString target = RawImage("tiny.img", 12);
    std::string why;
    ASSERT_TRUE(copytest::MakeFileSystem(S(source), kMiB, 16 * kMiB, "ntfs", {}, "SYS", &why)) << why;
    ASSERT_TRUE(copytest::MakeFileSystem(S(source), 17 * kMiB, 40 * kMiB, "ext4",
                                         copytest::SampleFiles(81, 16, 2 * kMiB, true), "DATA", &why))
        << why;
    bootfixture::WriteText(S(source) + ".ini", "[Volume@1048576]\nSystem=1\nBoot=1\nLetter=C\n");
    UseDisks({source, target});
    const std::string targetBefore = copytest::Sha256(S(target), 0, 12 * kMiB);

    QString reason;
    WidgetKit::SetModalAnswerer([&reason](QWidget* window, const QString&) {
        if (auto* kind = window->findChild<QComboBox*>("cloneKind")) kind->setCurrentIndex(kind->findData("disk"));
        reason = ShownReason(window);
        return 0;
    });
    EXPECT_EQ(AddOperation("02_CCloneController", Disk(0)), -8);
    EXPECT_NE(reason.indexOf("do not fit on the target disk"), -1) << S(reason);

    // The system partition alone fits once shrunk: Migrate OS is offered and the copy fits.
    reason.clear();
    WidgetKit::SetModalAnswerer([&reason](QWidget* window, const QString&) {
        reason = ShownReason(window);
        return 0;
    });
    AddOperation("CMigrateOSController", nullptr);
    EXPECT_TRUE(reason.isEmpty()) << S(reason);
    EXPECT_EQ(Manager()->GetDoneCount(), 0);
    EXPECT_EQ(copytest::Sha256(S(target), 0, 12 * kMiB), targetBefore);
}

// A layout the target's table cannot take is refused in words by the dialog, before anything is
// queued: a GPT disk of more partitions than the new table of the smaller target has room for.
TEST_F(SmallerDiskImages, ATableTheTargetCannotTakeIsRefusedBeforeQueueing) {
    QString script = QStringLiteral("label: gpt\ntable-length: 136\n");
    for (int i = 0; i < 130; ++i) script += QStringLiteral("start=%1, size=1024, type=linux\n").arg(2048 * (i + 1));
    script += QStringLiteral("start=409600, size=2048, type=linux\n");  // at 200 MiB
    const QString source = MakeImage("many.img", 224, script.toUtf8());
    ASSERT_EQ(SfdiskPartitions(source).size(), 131);
    const QString target = RawImage("smaller.img", 160);
    UseDisks({source, target});
    const std::string targetBefore = copytest::Sha256(S(target), 0, 160 * kMiB);

    QString reason;
    WidgetKit::SetModalAnswerer([&reason](QWidget* window, const QString&) {
        if (auto* kind = window->findChild<QComboBox*>("cloneKind")) kind->setCurrentIndex(kind->findData("disk"));
        reason = ShownReason(window);
        return 0;
    });
    EXPECT_EQ(AddOperation("02_CCloneController", Disk(0)), -8);
    EXPECT_NE(reason.indexOf("room for 128 partitions"), -1) << S(reason);
    EXPECT_EQ(Manager()->GetDoneCount(), 0);
    EXPECT_EQ(copytest::Sha256(S(target), 0, 160 * kMiB), targetBefore);
}
