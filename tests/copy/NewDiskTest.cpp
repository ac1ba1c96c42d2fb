// Migrate OS and Clone disk onto a disk that was never initialised (no table at all, as a new
// disk comes), through the controllers and the queue: the copy finds the raw disk it was planned
// on, gives it the source's partition style, and the target then reads back with sfdisk (and
// sgdisk -v for GPT) as planned, its file systems probed by blkid and clean, every file with its
// hash (the boot files the migration rewrites read inside the target's file systems), the source
// unchanged byte for byte.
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

using namespace imagetest;

namespace {
constexpr int64_t kMiB = 1 << 20;
const char* const kSystemGuid = "22222222-2222-4333-8444-000000000001";
const char* const kWindowsGuid = "22222222-2222-4333-8444-000000000002";
const char* const kStorePath = "Boot/BCD";
const char* const kHivePath = "Windows/System32/config/SYSTEM";

std::string S(const QString& text) { return text.toStdString(); }

std::vector<uint8_t> MbrForm(uint32_t signature, uint64_t offset) {
    std::vector<uint8_t> v(12);
    std::memcpy(v.data(), &signature, 4);
    std::memcpy(v.data() + 4, &offset, 8);
    return v;
}

QJsonObject TableOf(const QString& image) {
    return QJsonDocument::fromJson(copytest::Run("sfdisk", {"--json", image}).output.c_str())
        .object()
        .value("partitiontable")
        .toObject();
}
}  // namespace

class NewDiskImages : public ImageFixture {
protected:
    void SetUp() override {
        ImageFixture::SetUp();
        const std::string missing = copytest::MissingTool();
        if (!missing.empty()) DW_MISSING_TOOL() << missing << " is missing";
        if (!copytest::HaveTool("hivexget")) DW_MISSING_TOOL() << "hivexget is missing";
    }

    // A sparse image of `mib` MiB that no tool has written to: no table, no signature.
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
};

// An MBR system disk ("Reserved" with the boot store, Windows with its SYSTEM hive)
// migrated onto a raw disk: the target gets an MBR of its own with both partitions from 1 MiB
// on, the first active, and MountedDevices names the copy.
TEST_F(NewDiskImages, MigrateOSOntoANeverInitialisedDisk) {
    const QString source = MakeImage("system.img", 96,
                                     "label: dos\nlabel-id: 0x1234ABCD\nstart=8192, size=32768, type=7, bootable\n"
                                     "start=49152, size=131072, type=7\n");
    const QString target = RawImage("new.img", 128);
    const int64_t systemOffset = 4 * kMiB, systemBytes = 16 * kMiB;
    const int64_t windowsOffset = 24 * kMiB, windowsBytes = 64 * kMiB;
    const copytest::Files systemFiles = copytest::SampleFiles(31, 4, 100 * 1024, false);
    const copytest::Files windowsFiles = copytest::SampleFiles(32, 10, 400 * 1024, false);
    std::string why;
    ASSERT_TRUE(copytest::MakeFileSystem(S(source), systemOffset, systemBytes, "ntfs", systemFiles, "Reserved", &why))
        << why;
    ASSERT_TRUE(copytest::MakeFileSystem(S(source), windowsOffset, windowsBytes, "ntfs", windowsFiles, "Windows", &why))
        << why;
    bootfixture::WriteText(S(source) + ".ini", std::string("[Volume@4194304]\nGuid={") + kSystemGuid +
                                                   "}\nSystem=1\n[Volume@25165824]\nGuid={" + kWindowsGuid +
                                                   "}\nBoot=1\nLetter=C\n");
    const std::vector<uint8_t> store = bootfixture::ReadFile(bootfixture::TemplatePath("bios_win10"));
    ASSERT_FALSE(store.empty());
    const std::string systemTree = NewFolder("system-tree"), windowsTree = NewFolder("windows-tree");
    bootfixture::MakeDirs(systemTree + "/Boot");
    bootfixture::WriteFile(systemTree + "/" + kStorePath, store);
    bootfixture::MakeDirs(windowsTree + "/Windows/System32/config");
    bootfixture::MakeHive(windowsTree + "/" + kHivePath, "[ROOT\\MountedDevices]\r\n\"\\\\DosDevices\\\\C:\"=" +
                                                             bootfixture::RegHex(MbrForm(0x1234ABCD, windowsOffset)) +
                                                             "\r\n");
    ASSERT_TRUE(dwtest::PushTree(systemTree, S(source), systemOffset, systemBytes, &why)) << why;
    ASSERT_TRUE(dwtest::PushTree(windowsTree, S(source), windowsOffset, windowsBytes, &why)) << why;
    UseDisks({source, target});
    const std::string sourceBefore = copytest::Sha256(S(source), 0, 96 * kMiB);

    AnswerWith({{"migrateTarget", 1}});
    ASSERT_EQ(AddOperation("CMigrateOSController", nullptr), 0);
    const PanelHost::ApplyReport report = Apply();
    ASSERT_EQ(report.result, 0) << S(report.reason) << S(report.differences);
    EXPECT_TRUE(report.differences.isEmpty()) << S(report.differences);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(copyengine::CCopyJournal::PathFor(1))));

    const QJsonObject table = TableOf(target);
    EXPECT_EQ(table.value("label").toString(), "dos");
    const QJsonArray parts = table.value("partitions").toArray();
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[0].toObject().value("start").toInt(), 2048);
    EXPECT_EQ(parts[0].toObject().value("size").toInt(), systemBytes / 512);
    EXPECT_TRUE(parts[0].toObject().value("bootable").toBool());
    EXPECT_EQ(parts[1].toObject().value("start").toInt(), 2048 + systemBytes / 512);
    EXPECT_EQ(parts[1].toObject().value("size").toInt(), windowsBytes / 512);
    for (const QJsonValue& p : parts) EXPECT_EQ(p.toObject().value("type").toString(), "7");
    const uint32_t signature = table.value("id").toString().toUInt(nullptr, 16);
    EXPECT_NE(signature, 0x1234ABCDu);

    // Each copy holds the source's files; the boot file the migration rewrites is there, read the
    // same by the outside tools as by the volume code, which exports it for hivexget.
    const int64_t newSystem = kMiB, newWindows = kMiB + systemBytes;
    const struct {
        int64_t offset, bytes;
        const char* label;
        const copytest::Files& files;
        const char* rewritten;
    } copies[] = {{newSystem, systemBytes, "Reserved", systemFiles, kStorePath},
                  {newWindows, windowsBytes, "Windows", windowsFiles, kHivePath}};
    for (const auto& c : copies) {
        SCOPED_TRACE(c.label);
        const auto probe = copytest::Probe(S(target), c.offset);
        EXPECT_EQ(probe.count("TYPE") ? probe.at("TYPE") : "", "ntfs");
        EXPECT_EQ(probe.count("LABEL") ? probe.at("LABEL") : "", c.label);
        std::string check;
        EXPECT_TRUE(copytest::FileSystemClean(S(target), c.offset, c.bytes, "ntfs", &check)) << check;
        const std::string pulled = S(m_dir.path()) + "/pulled-" + c.label;
        ASSERT_TRUE(dwtest::PullTree(S(target), uint64_t(c.offset), uint64_t(c.bytes), pulled, &why)) << why;
        ASSERT_TRUE(bootfixture::Exists(pulled + "/" + c.rewritten));
        auto hashes = copytest::FileHashes(S(target), c.offset, c.bytes, "ntfs");
        EXPECT_EQ(hashes[c.rewritten], copytest::Sha256(pulled + "/" + c.rewritten, 0, 64 * kMiB));
        hashes.erase(c.rewritten);
        EXPECT_EQ(hashes, copytest::HashesOf(c.files));
    }
    EXPECT_EQ(bootfixture::HivexGetBytes(S(m_dir.path()) + "/pulled-Windows/" + kHivePath, "\\MountedDevices",
                                         "\\DosDevices\\C:"),
              MbrForm(signature, uint64_t(newWindows)));
    EXPECT_EQ(copytest::Sha256(S(source), 0, 96 * kMiB), sourceBefore);
}

// Whole disks, GPT (an EFI system partition, NTFS, ext4) and MBR (NTFS and FAT32 primaries, an
// ext4 logical), cloned onto raw disks: the target reads as the source's layout with identities
// of its own.
TEST_F(NewDiskImages, CloneDiskOntoANeverInitialisedDisk) {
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
         "label: dos\nstart=2048, size=81920, type=7\nstart=83968, size=81920, type=c\n"
         "start=165888, size=88064, type=5\nstart=167936, size=81920, type=83\n",
         {"ntfs", "fat32", "ext4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = MakeImage(QStringLiteral("disk-%1.img").arg(c.name), 128, c.script);
        const QString target = RawImage(QStringLiteral("new-%1.img").arg(c.name), 160);
        std::vector<int64_t> starts;
        for (const QJsonValue& entry : SfdiskPartitions(source))
            if (entry.toObject().value("type").toString() != "5")
                starts.push_back(entry.toObject().value("start").toVariant().toLongLong());
        ASSERT_EQ(starts.size(), c.kinds.size());
        std::vector<std::map<std::string, std::string>> expected;
        std::string why;
        for (size_t i = 0; i < starts.size(); ++i) {
            const copytest::Files files =
                copytest::SampleFiles(unsigned(40 + i), 8, 300 * 1024, std::string(c.kinds[i]) != "ntfs");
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
        ASSERT_EQ(report.result, 0) << S(report.reason) << S(report.differences);
        EXPECT_TRUE(report.differences.isEmpty()) << S(report.differences);

        const QJsonObject from = TableOf(source), to = TableOf(target);
        EXPECT_EQ(from.value("label"), to.value("label"));
        EXPECT_NE(from.value("id"), to.value("id"));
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
            const int64_t offset = starts[i] * 512;
            std::string check;
            EXPECT_TRUE(copytest::FileSystemClean(S(target), offset, 40 * kMiB, c.kinds[i], &check)) << check;
            EXPECT_EQ(copytest::FileHashes(S(target), offset, 40 * kMiB, c.kinds[i]), expected[i]);
            const auto probe = copytest::Probe(S(target), offset);
            EXPECT_EQ(probe.count("LABEL") ? probe.at("LABEL") : "", "P" + std::to_string(i));
            EXPECT_NE(probe.count("UUID") ? probe.at("UUID") : "", copytest::Probe(S(source), offset).at("UUID"));
        }
        EXPECT_EQ(copytest::Sha256(S(source), 0, 128 * kMiB), sourceBefore);
    }
}
