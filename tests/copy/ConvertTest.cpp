// Convert a FAT partition to NTFS through the controller, its dialog and the queue, on images
// made by the real tools with files in folders: every file keeps its hash, the new file system
// passes ntfsfix -n with the old label and an MBR entry of type 0x07, and nothing is left beside
// the disk. Refused, with the room it needs, when the staging folder's file system is short;
// a conversion that cannot finish puts the FAT file system back byte for byte.
#include <QDir>
#include <QFile>
#include <QLabel>

#include "../operations/ImageFixture.h"
#include "ConvertStaging.h"
#include "AllocationReader.h"
#include "CDiskImage.h"
#include "FileSystemKit.h"
#include "../support/MissingTool.h"

using namespace imagetest;

namespace {
constexpr int64_t kMiB = 1 << 20;

std::string S(const QString& text) { return text.toStdString(); }

uint8_t MbrTypeOfFirst(const QString& image) {
    QFile file(image);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    const QByteArray mbr = file.read(512);
    return mbr.size() == 512 ? uint8_t(mbr[446 + 4]) : 0;
}

// Staging folders and write records left in the disks folder.
QStringList LeftBeside(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.to-ntfs"), QStringLiteral("*.write-undo")},
                                  QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}
}  // namespace

class ConvertImages : public ImageFixture {
protected:
    void SetUp() override {
        ImageFixture::SetUp();
        const std::string missing = copytest::MissingTool();
        if (!missing.empty()) DW_MISSING_TOOL() << missing << " is missing";
    }
    void TearDown() override {
        panelhost::SetStagingRoomForTests(-1);
        ImageFixture::TearDown();
    }
    static PanelHost::ApplyReport Apply() {
        AnswerWith({});
        AddOperation("CApplyChangesController", nullptr);
        return PanelHost::LastApplyReport();
    }
};

TEST_F(ConvertImages, FatBecomesNtfsWithEveryFile) {
    struct Case {
        const char* kind;
        const char* table;
        int sectors;
        uint8_t mbrType;  // 0: GPT
    };
    const Case cases[] = {
        {"fat32", "label: dos\nstart=2048, size=98304, type=c\n", 98304, 0x07},
        {"fat16", "label: dos\nstart=2048, size=65536, type=6\n", 65536, 0x07},
        {"fat32", "label: gpt\nstart=2048, size=98304, type=EBD0A0A2-B9E5-4433-87C0-68B6B97299C7\n", 98304, 0},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.mbrType ? " on MBR" : " on GPT"));
        const QString image = MakeImage(QStringLiteral("fat-%1.img").arg(index++), 64, c.table);
        const int64_t bytes = int64_t(c.sectors) * 512;
        const copytest::Files files = copytest::SampleFiles(21, 20, 500 * 1024, true);
        std::string why;
        ASSERT_TRUE(copytest::MakeFileSystem(S(image), kMiB, bytes, c.kind, files, "PHOTOS", &why)) << why;
        UseDisks({image});

        QString shown;
        WidgetKit::SetModalAnswerer([&](QWidget* window, const QString&) {
            shown = ShownReason(window);
            return 1;
        });
        ASSERT_EQ(AddOperation("15_CConvertPartitionController", Entry(0, 0)), 0);
        EXPECT_TRUE(shown.isEmpty()) << S(shown);
        const PanelHost::ApplyReport report = Apply();
        ASSERT_EQ(report.result, 0) << S(report.reason) << S(report.differences);
        EXPECT_TRUE(report.differences.isEmpty()) << S(report.differences);

        const auto probe = copytest::Probe(S(image), kMiB);
        EXPECT_EQ(probe.at("TYPE"), "ntfs");
        EXPECT_EQ(probe.at("LABEL"), "PHOTOS");
        std::string check;
        EXPECT_TRUE(copytest::FileSystemClean(S(image), kMiB, bytes, "ntfs", &check)) << check;
        EXPECT_EQ(copytest::FileHashes(S(image), kMiB, bytes, "ntfs"), copytest::HashesOf(files));
        if (c.mbrType) {
            EXPECT_EQ(MbrTypeOfFirst(image), c.mbrType);
        }
        EXPECT_EQ(LeftBeside(m_disks), QStringList());
    }
}

// Short of room beside the image: the dialog keeps "Convert" disabled and says how much is
// needed; an operation queued while there was room fails at apply without touching the disk.
TEST_F(ConvertImages, ShortRoomIsRefusedWithTheNeededSpace) {
    const QString image = MakeImage(QStringLiteral("fat.img"), 64, "label: dos\nstart=2048, size=98304, type=c\n");
    std::string why;
    ASSERT_TRUE(copytest::MakeFileSystem(S(image), kMiB, 48 * kMiB, "fat32",
                                         copytest::SampleFiles(5, 8, 300 * 1024, true), "DATA", &why))
        << why;
    UseDisks({image});
    const std::string before = copytest::Sha256(S(image), 0, 64 * kMiB);

    panelhost::SetStagingRoomForTests(10 * kMiB);
    QString shown;
    WidgetKit::SetModalAnswerer([&](QWidget* window, const QString&) {
        shown = ShownReason(window);
        return shown.isEmpty() ? 1 : 0;  // "Convert" is disabled: the user can only cancel
    });
    EXPECT_EQ(AddOperation("15_CConvertPartitionController", Entry(0, 0)), -8);
    EXPECT_TRUE(shown.contains(QLatin1String("are needed"))) << S(shown);
    EXPECT_TRUE(shown.contains(QLatin1String("10 MB are free"))) << S(shown);

    panelhost::SetStagingRoomForTests(-1);
    AnswerWith({});
    ASSERT_EQ(AddOperation("15_CConvertPartitionController", Entry(0, 0)), 0);
    panelhost::SetStagingRoomForTests(10 * kMiB);
    EXPECT_NE(Apply().result, 0);
    EXPECT_EQ(copytest::Sha256(S(image), 0, 64 * kMiB), before);
    EXPECT_EQ(LeftBeside(m_disks), QStringList());
}

// Files that fill a small FAT16 partition do not fit once NTFS's own structures are there: the
// conversion fails and the partition holds its FAT file system again, byte for byte in every
// cluster and structure it uses (its free clusters may keep what the conversion wrote there).
TEST_F(ConvertImages, AConversionThatCannotFinishPutsTheFatBack) {
    const QString image = MakeImage(QStringLiteral("full.img"), 24, "label: dos\nstart=2048, size=40960, type=6\n");
    copytest::Files files;
    for (int i = 0; i < 9; ++i)
        files["part-" + std::to_string(i) + ".bin"] = std::string(2 * kMiB - 4096, char('a' + i));
    std::string why;
    ASSERT_TRUE(copytest::MakeFileSystem(S(image), kMiB, 20 * kMiB, "fat16", files, "FULL", &why)) << why;
    UseDisks({image});
    // What must come back: the table area and every extent the FAT uses.
    std::vector<std::pair<int64_t, std::string>> kept = {{0, copytest::Sha256(S(image), 0, kMiB)}};
    std::vector<int64_t> lengths = {kMiB};
    {
        copyengine::CDiskImage disk;
        copyengine::UsedMap used;
        std::string reason;
        ASSERT_TRUE(disk.OpenFile(S(image), false, 512, &reason)) << reason;
        ASSERT_TRUE(copyengine::ReadUsedMap(disk, kMiB, 20 * kMiB, devmodel::kFsFat16, &used, &reason)) << reason;
        for (const copyengine::ByteExtent& extent : used.Extents()) {
            kept.emplace_back(kMiB + extent.offset, copytest::Sha256(S(image), kMiB + extent.offset, extent.length));
            lengths.push_back(extent.length);
        }
    }

    AnswerWith({});
    ASSERT_EQ(AddOperation("15_CConvertPartitionController", Entry(0, 0)), 0);
    EXPECT_NE(Apply().result, 0);
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(copytest::Sha256(S(image), kept[i].first, lengths[i]), kept[i].second) << "at " << kept[i].first;
    EXPECT_EQ(copytest::FileHashes(S(image), kMiB, 20 * kMiB, "fat16"), copytest::HashesOf(files));
    EXPECT_EQ(copytest::Probe(S(image), kMiB).at("TYPE"), "vfat");
    EXPECT_EQ(LeftBeside(m_disks), QStringList());
}

// Offered for FAT partitions that hold neither the boot manager nor Windows; not for others.
TEST_F(ConvertImages, OfferedForDataFatPartitionsOnly) {
    const QString image = MakeImage(QStringLiteral("mixed.img"), 160,
                                    "label: dos\nstart=2048, size=81920, type=c\nstart=83968, size=81920, type=7\n"
                                    "start=165888, size=81920, type=83\n");
    std::string why;
    ASSERT_TRUE(copytest::MakeFileSystem(S(image), kMiB, 40 * kMiB, "fat32", {}, "A", &why)) << why;
    ASSERT_TRUE(copytest::MakeFileSystem(S(image), 41 * kMiB, 40 * kMiB, "ntfs", {}, "B", &why)) << why;
    ASSERT_TRUE(copytest::MakeFileSystem(S(image), 81 * kMiB, 40 * kMiB, "ext4", {}, "C", &why)) << why;
    UseDisks({image});
    IOperationController* controller = Controller("15_CConvertPartitionController");
    ASSERT_NE(controller, nullptr);
    EXPECT_TRUE(controller->IsApplicable(Entry(0, 0)));
    EXPECT_FALSE(controller->IsApplicable(Entry(0, 1)));
    EXPECT_FALSE(controller->IsApplicable(Entry(0, 2)));
    EXPECT_FALSE(controller->IsApplicable(Disk(0)));
}
