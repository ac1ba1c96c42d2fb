// Create and Clone are offered only where a partition can be placed, and place it as fdisk
// does: a logical partition at the start of a 1 MiB-aligned extended partition or behind an
// aligned logical one starts a boundary later (its boot record takes the sector before), and
// one in a gap between logical partitions ends before the next one's boot record. Where nothing
// fits (an MBR whose four entries are used, a GPT whose array is full), nothing is offered, and the controller asked
// anyway says why. Layouts made by sfdisk, read back with sfdisk after Apply.
#include "operations/ImageFixture.h"
#include "support/MissingTool.h"

using namespace imagetest;

namespace {
constexpr int64_t kMiB = 1 << 20;

struct Placement {
    const char* name;
    const char* script;    // sfdisk script of a 64 MiB image
    int64_t freeStart;     // the free stretch asked for (its first sector)
    int64_t createdStart;  // where the new partition lands; 0 when nothing is offered
    int64_t createdEnd;    // the sector after it when the whole stretch is asked for; 0: before `keep`
    int64_t keep;          // a logical partition (with ext4) that must stay whole, or 0
    const char* why;       // part of the reason given when nothing is offered
    bool cloneOffered;     // a partition of the disk can be cloned into some free stretch of it
};

const char kTwoPrimariesAndExtended[] =
    "label: dos\nstart=2048, size=8192, type=83\nstart=10240, size=120832, type=5\n";

const Placement kPlacements[] = {
    {"startOfAlignedExtended", kTwoPrimariesAndExtended, 10240, 12288, 131072, 0, nullptr, true},
    {"behindAlignedLogical",
     "label: dos\nstart=2048, size=8192, type=83\nstart=10240, size=120832, type=5\nstart=12288, size=8192, "
     "type=83\n",
     20480, 22528, 131072, 0, nullptr, true},
    {"gapBeforeNextLogical",
     "label: dos\nstart=2048, size=8192, type=83\nstart=10240, size=120832, type=5\nstart=12288, size=8192, "
     "type=83\nstart=61440, size=16384, type=83\n",
     20480, 22528, 0, 61440, nullptr, true},
    {"fourEntriesUsed",
     "label: dos\nstart=2048, size=8192, type=83\nstart=10240, size=8192, type=83\nstart=18432, size=8192, "
     "type=83\nstart=26624, size=8192, type=83\n",
     34816, 0, 0, 0, "four entries", false},
    {"outsideExtendedWithNoFreeEntry",
     "label: dos\nstart=2048, size=8192, type=83\nstart=10240, size=8192, type=83\nstart=18432, size=16384, "
     "type=5\nstart=20480, size=8192, type=83\nstart=34816, size=8192, type=83\n",
     43008, 0, 0, 0, "outside the extended partition", true},
    // A GPT whose header gives its array four entries, all of them used.
    {"gptEntriesAllUsed",
     "label: gpt\ntable-length: 4\nstart=2048, size=8192\nstart=10240, size=8192\nstart=18432, size=8192\n"
     "start=26624, size=8192\n",
     34816, 0, 0, 0, "All 4 entries of the GPT", false},
};

class CreatePlacement : public ImageFixture, public ::testing::WithParamInterface<Placement> {
protected:
    void SetUp() override {
        ImageFixture::SetUp();
        for (const char* tool : {"sfdisk", "mkfs.fat", "mkfs.ext4", "e2fsck"})
            if (RunTool(QStringLiteral("which"), {QString::fromLatin1(tool)}).exitCode != 0)
                DW_MISSING_TOOL() << tool << " is missing";
    }
    static IManagerItem* ItemAt(int64_t start, bool unallocated) {
        QVector<CDiskPartInfo> list;
        BuildDiskPartInfoList(list, Current(), true);
        for (const CDiskPartInfo& disk : list)
            for (const PartInfo& part : disk.partitions)
                if (disk.diskNumber == 0 && part.IsUnallocated() == unallocated && part.startSector == start)
                    return part.item;
        return nullptr;
    }
};
}  // namespace

TEST_P(CreatePlacement, OfferedOnlyWherePlaceableAndPlacedAsFdiskDoes) {
    const Placement c = GetParam();
    const QString image = MakeImage(QStringLiteral("disk.img"), 64, c.script);
    if (c.keep) {
        ASSERT_EQ(RunTool(QStringLiteral("mkfs.ext4"),
                          {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-E"),
                           QStringLiteral("offset=%1").arg(c.keep * 512), image, QStringLiteral("8M")})
                      .exitCode,
                  0);
    }
    UseDisks({image});
    IManagerItem* space = ItemAt(c.freeStart, true);
    ASSERT_NE(space, nullptr) << "no free stretch at " << c.freeStart;
    IManagerItem* source = ItemAt(2048, false);
    ASSERT_NE(source, nullptr);
    const bool offered = c.createdStart != 0;
    EXPECT_EQ(Controller("07_CCreateController")->IsApplicable(space), offered);
    // The disk's only other stretches: the one inside the extended partition of the last layout.
    EXPECT_EQ(Controller("02_CCloneController")->IsApplicable(source), c.cloneOffered);

    QStringList shown;
    WidgetKit::SetModalAnswerer([&shown](QWidget* window, const QString& text) {
        shown << text;
        // The file system first: it sets the size's bounds. Then the whole free stretch, by
        // stepping the size up to its most (a typed value beyond the bounds stays as typed).
        if (auto* box = window->findChild<QComboBox*>(QStringLiteral("fileSystem")))
            box->setCurrentIndex(box->findData(int(devmodel::kFsFat16)));
        if (auto* size = window->findChild<QSpinBox*>(QStringLiteral("sizeMiB"))) size->stepBy(1 << 20);
        if (auto* label = window->findChild<QLineEdit*>(QStringLiteral("label"))) label->clear();
        return 1;
    });
    const int queued = AddOperation("07_CCreateController", space);
    if (!offered) {
        EXPECT_EQ(queued, -8) << "nothing queued";
        ASSERT_EQ(shown.size(), 1) << "the refusal is said";
        EXPECT_TRUE(shown[0].contains(QString::fromLatin1(c.why))) << shown[0].toStdString();
        EXPECT_EQ(Manager()->GetDoneCount(), 0);
        return;
    }
    ASSERT_EQ(queued, 0) << shown.join('\n').toStdString();

    AnswerWith({});
    EXPECT_EQ(AddOperation("CApplyChangesController", nullptr), -8);
    const PanelHost::ApplyReport report = PanelHost::LastApplyReport();
    ASSERT_EQ(report.result, 0);
    EXPECT_TRUE(report.differences.isEmpty()) << report.differences.toStdString();

    // sfdisk reads the chain back: every partition that was there, and the new one where
    // fdisk would have put it.
    const QJsonArray parts = SfdiskPartitions(image);
    int64_t createdStart = -1, createdEnd = -1;
    int kept = 0;
    for (const QJsonValue& value : parts) {
        const int64_t start = value.toObject().value("start").toVariant().toLongLong();
        const int64_t size = value.toObject().value("size").toVariant().toLongLong();
        if (start == c.createdStart) {
            createdStart = start;
            createdEnd = start + size;
        }
        if (QByteArray(c.script).contains(QStringLiteral("start=%1, size=%2,").arg(start).arg(size).toUtf8())) ++kept;
    }
    EXPECT_EQ(kept, QByteArray(c.script).count("start=")) << "every partition stays as it was";
    ASSERT_EQ(createdStart, c.createdStart) << "the new logical starts a boundary after its boot record";
    if (c.createdEnd) {
        EXPECT_EQ(createdEnd, c.createdEnd);
    } else {
        EXPECT_LT(createdEnd, c.keep) << "it ends before the next logical partition's boot record";
        EXPECT_GT(createdEnd, c.keep - 4096) << "and takes the gap up to it";
    }
    EXPECT_EQ(Probe(image, c.createdStart * 512)["TYPE"], "vfat");
    if (c.keep) {
        EXPECT_EQ(RunTool(QStringLiteral("e2fsck"),
                          {QStringLiteral("-fn"), QStringLiteral("%1?offset=%2").arg(image).arg(c.keep * 512)})
                      .exitCode,
                  0)
            << "the next logical partition's file system is whole";
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, CreatePlacement, ::testing::ValuesIn(kPlacements),
                         [](const ::testing::TestParamInfo<Placement>& info) { return info.param.name; });
