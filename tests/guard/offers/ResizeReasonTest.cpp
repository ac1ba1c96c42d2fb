// When a file system cannot be resized, Move/Resize says the real reason (a FAT12 volume,
// which the FAT resizer does not take; a FAT32 whose table holds an unterminated chain, in
// the resizer's own words), and Allocate Space is not offered for a volume that cannot give
// room, or says why instead of showing an empty list.
#include <QLabel>

#include "FileSystemKit.h"
#include "operations/ImageFixture.h"
#include "support/MissingTool.h"

using namespace imagetest;

namespace {
constexpr int64_t kMiB = 1 << 20;

struct ReasonCase {
    const char* name;
    int fatBits;           // 12 or 32
    bool breakChain;       // a file's cluster chain loses its end mark
    int64_t fatSectors;    // the FAT partition's size
    const char* reason;    // what the dialogs say
    bool allocateOffered;  // Allocate Space is in the menu (and then refuses in words)
};

uint32_t Le(const QByteArray& b, int at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | uint8_t(b[at + i]);
    return v;
}

// Clears the end mark of the first file's chain in every FAT of the FAT32 at the offset.
bool BreakFirstChain(const QString& image, int64_t offset) {
    QFile file(image);
    if (!file.open(QIODevice::ReadWrite) || !file.seek(offset)) return false;
    const QByteArray boot = file.read(512);
    const uint32_t bps = Le(boot, 11, 2), reserved = Le(boot, 14, 2), fats = uint8_t(boot[16]);
    const uint32_t fatSectors = Le(boot, 36, 4), root = Le(boot, 44, 4);
    const int64_t fatAt = offset + int64_t(reserved) * bps;
    if (!file.seek(fatAt)) return false;
    const QByteArray fat = file.read(int64_t(fatSectors) * bps);
    for (uint32_t cluster = 2; cluster * 4 + 4 <= uint32_t(fat.size()); ++cluster) {
        if (cluster == root || (Le(fat, int(cluster * 4), 4) & 0x0FFFFFFF) < 0x0FFFFFF8) continue;
        for (uint32_t copy = 0; copy < fats; ++copy) {
            if (!file.seek(fatAt + int64_t(copy) * fatSectors * bps + cluster * 4)) return false;
            if (file.write(QByteArray(4, '\0')) != 4) return false;
        }
        return true;
    }
    return false;
}

class ResizeReason : public ImageFixture, public ::testing::WithParamInterface<ReasonCase> {
protected:
    void SetUp() override {
        ImageFixture::SetUp();
        const std::string missing = copytest::MissingTool();
        if (!missing.empty()) DW_MISSING_TOOL() << missing << " is missing";
    }
    static IManagerItem* PartitionAt(int64_t start) {
        QVector<CDiskPartInfo> list;
        BuildDiskPartInfoList(list, Current(), true);
        for (const CDiskPartInfo& disk : list)
            for (const PartInfo& part : disk.partitions)
                if (!part.IsUnallocated() && part.startSector == start) return part.item;
        return nullptr;
    }
};
}  // namespace

TEST_P(ResizeReason, DialogsSayTheRealReason) {
    const ReasonCase c = GetParam();
    // The FAT partition at 1 MiB, 4 MiB of free space it could move into, and an ext4 partition
    // that could take its room.
    const int64_t next = 2048 + c.fatSectors + 8192;
    const QString image = MakeImage(QStringLiteral("disk.img"), int((next + 32768) / 2048 + 2),
                                    QStringLiteral("label: dos\nstart=2048, size=%1, type=%2\nstart=%3, size=32768, "
                                                   "type=83\n")
                                        .arg(c.fatSectors)
                                        .arg(c.fatBits == 12 ? "1" : "c")
                                        .arg(next)
                                        .toUtf8());
    ASSERT_EQ(RunTool(QStringLiteral("mkfs.fat"),
                      {QStringLiteral("-F"), QString::number(c.fatBits), QStringLiteral("--offset"),
                       QStringLiteral("2048"), image, QString::number(c.fatSectors / 2)})
                  .exitCode,
              0);
    const QString fatRange = QStringLiteral("%1@@%2").arg(image).arg(kMiB);
    QTemporaryDir scratch;
    QFile payload(scratch.filePath("data.bin"));
    ASSERT_TRUE(payload.open(QIODevice::WriteOnly));
    payload.write(QByteArray(96 * 1024, 'x'));
    payload.close();
    ASSERT_EQ(RunTool(QStringLiteral("mcopy"),
                      {QStringLiteral("-i"), fatRange, payload.fileName(), QStringLiteral("::DATA.BIN")})
                  .exitCode,
              0);
    if (c.breakChain) ASSERT_TRUE(BreakFirstChain(image, kMiB));
    ASSERT_EQ(RunTool(QStringLiteral("mkfs.ext4"),
                      {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-E"),
                       QStringLiteral("offset=%1").arg(next * 512), image, QStringLiteral("16M")})
                  .exitCode,
              0);
    UseDisks({image});
    IManagerItem* fat = PartitionAt(2048);
    ASSERT_NE(fat, nullptr);

    // Move/Resize (offered: the partition can move): the size cannot change, and the dialog says
    // why in the tool's words.
    QString texts;
    WidgetKit::SetModalAnswerer([&texts](QWidget* window, const QString& text) {
        texts += text + "\n";
        for (QLabel* label : window->findChildren<QLabel*>()) texts += label->text() + "\n";
        return 0;
    });
    EXPECT_EQ(AddOperation("010_CMoveResizeController", fat), -8);
    EXPECT_TRUE(texts.contains(QString::fromLatin1(c.reason))) << texts.toStdString();
    EXPECT_FALSE(texts.contains("cannot be read for resizing")) << texts.toStdString();

    // Allocate Space: not offered, or when offered (the cheap test cannot see a damaged
    // table), a message with the same reason and nothing queued, never an empty list.
    EXPECT_EQ(Controller("011_CAllocateController")->IsApplicable(fat), c.allocateOffered);
    if (c.allocateOffered) {
        QStringList shown;
        bool emptyList = false;
        WidgetKit::SetModalAnswerer([&](QWidget* window, const QString& text) {
            QString all = text;
            for (QLabel* label : window->findChildren<QLabel*>()) all += "\n" + label->text();
            shown << all;
            if (auto* to = window->findChild<QComboBox*>(QStringLiteral("to")))
                emptyList = emptyList || to->count() == 0;
            return 1;
        });
        EXPECT_EQ(AddOperation("011_CAllocateController", fat), -8);
        EXPECT_FALSE(emptyList) << "no dialog with nothing to choose";
        ASSERT_EQ(shown.size(), 1);
        EXPECT_TRUE(shown[0].contains(QString::fromLatin1(c.reason))) << shown[0].toStdString();
        EXPECT_EQ(Manager()->GetDoneCount(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, ResizeReason,
    ::testing::Values(ReasonCase{"soundFat12", 12, false, 16384, "FAT12 file systems cannot be resized", false},
                      ReasonCase{"fat32WithUnterminatedChain", 32, true, 614400, "unterminated chain", true}),
    [](const ::testing::TestParamInfo<ReasonCase>& info) { return info.param.name; });
