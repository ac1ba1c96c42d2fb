// A queued Format shows the new file system's own use in the views at once (not what the old
// one held until Apply), and what the views showed is what the model reads after Apply, within
// a little; a queued Create likewise.
#include "FileSystemKit.h"
#include "operations/ImageFixture.h"
#include "support/MissingTool.h"

using namespace imagetest;

namespace {
constexpr int64_t kMiB = 1 << 20;
// How far the shown use may lie from what the new file system then holds.
constexpr int64_t kSlack = kMiB;

struct FormatCase {
    const char* name;
    int fileSystem;
    bool create;  // a new partition in the free space instead of a format of the full one
};

class QueuedFormatUse : public ImageFixture, public ::testing::WithParamInterface<FormatCase> {
protected:
    void SetUp() override {
        ImageFixture::SetUp();
        const std::string missing = copytest::MissingTool();
        if (!missing.empty()) DW_MISSING_TOOL() << missing << " is missing";
    }
    static PartInfo Shown(int64_t start) {
        CDiskPartInfo disk;
        GetDiskPartInfo(disk, Disk(0), false);
        for (const PartInfo& part : disk.partitions)
            if (part.startSector == start) return part;
        return PartInfo();
    }
};
}  // namespace

TEST_P(QueuedFormatUse, ViewsShowTheNewFileSystemsUse) {
    const FormatCase c = GetParam();
    // A 48 MiB ext4 at 1 MiB holding about 30 MiB of files, 48 MiB free behind it.
    const QString image = MakeImage(QStringLiteral("disk.img"), 100, "label: dos\nstart=2048, size=98304, type=83\n");
    std::string why;
    ASSERT_TRUE(copytest::MakeFileSystem(image.toStdString(), kMiB, 48 * kMiB, "ext4",
                                         copytest::SampleFiles(5, 12, 3 * kMiB, true), "FULL", &why))
        << why;
    UseDisks({image});
    const int64_t start = c.create ? 100352 : 2048;
    const int64_t oldUse = Shown(2048).used;
    ASSERT_GT(oldUse, 10 * kMiB) << "the files take room before";

    if (c.create) {
        AnswerWith({{"sizeMiB", 40}, {"fileSystem", c.fileSystem}, {"label", ""}});
        ASSERT_EQ(AddOperation("07_CCreateController", Entry(0, 1)), 0);
    } else {
        AnswerWith({{"fileSystem", c.fileSystem}, {"label", ""}});
        ASSERT_EQ(AddOperation("04_CFormatPartitionController", Entry(0, 0)), 0);
    }
    const PartInfo queued = Shown(start);
    ASSERT_EQ(queued.fileSystem, c.fileSystem);
    EXPECT_LT(queued.used, oldUse / 2) << "the old files are gone from the view";
    EXPECT_GT(queued.used, 0) << "a new file system has tables of its own";

    AnswerWith({});
    EXPECT_EQ(AddOperation("CApplyChangesController", nullptr), -8);
    ASSERT_EQ(PanelHost::LastApplyReport().result, 0);
    const PartInfo applied = Shown(start);
    ASSERT_EQ(applied.fileSystem, c.fileSystem);
    EXPECT_NEAR(double(queued.used), double(applied.used), double(kSlack))
        << "shown " << queued.used << " bytes, then read " << applied.used;
}

INSTANTIATE_TEST_SUITE_P(FileSystems, QueuedFormatUse,
                         ::testing::Values(FormatCase{"formatFat16", devmodel::kFsFat16, false},
                                           FormatCase{"formatFat32", devmodel::kFsFat32, false},
                                           FormatCase{"formatNtfs", devmodel::kFsNtfs, false},
                                           FormatCase{"formatExt4", devmodel::kFsExt4, false},
                                           FormatCase{"createExt4", devmodel::kFsExt4, true},
                                           FormatCase{"createNtfs", devmodel::kFsNtfs, true}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });
