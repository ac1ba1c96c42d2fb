// The used-block copy engine on file systems made by the real tools with files in them: the
// copy holds every file with its hash, both sides pass their file-system check, the copy has
// identifiers of its own and the hidden sectors of its new place, the source is not touched,
// and no more is written than the used data and a little metadata. A copy cut short leaves
// nothing that reads as a file system, and finishes from its checkpoint as if never stopped.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "AllocationReader.h"
#include "CDiskImage.h"
#include "CRangeCopier.h"
#include "CopyPlan.h"
#include "DeviceItems.h"
#include "FileSystemIdentity.h"
#include "FileSystemKit.h"
#include "platform/DiskTable.h"
#include "../support/MissingTool.h"

#include <fstream>

using namespace copyengine;
using namespace copytest;

namespace {

constexpr int64_t kMiB = 1 << 20;

struct Kind {
    const char* name;
    int code;
};
const Kind kKinds[] = {{"ext4", devmodel::kFsExt4},
                       {"ext2", devmodel::kFsExt2},
                       {"fat16", devmodel::kFsFat16},
                       {"fat32", devmodel::kFsFat32},
                       {"ntfs", devmodel::kFsNtfs}};

}  // namespace

class CopyEngine : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = MissingTool();
        if (!missing.empty()) DW_MISSING_TOOL() << missing << " is missing";
        ASSERT_TRUE(m_dir.isValid());
        m_disks = (m_dir.path() + "/disks").toStdString();
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(m_disks)));
        m_source = m_disks + "/source.img";
        m_target = m_disks + "/target.img";
        ASSERT_TRUE(MakeImage(m_source, 96 * kMiB, "label: dos\nstart=2048, size=98304, type=83\n"));
        ASSERT_TRUE(MakeImage(m_target, 128 * kMiB, ""));
        std::ofstream(m_disks + "/disks.ini") << "[Disk0]\nImage=source.img\n[Disk1]\nImage=target.img\n";
        platform::SetDisksFolder(m_disks);
    }

    // The source's file system of the kind, with files; its files' hashes.
    std::map<std::string, std::string> MakeSource(const Kind& kind) {
        const Files files = SampleFiles(7, 24, 600 * 1024, kind.code != devmodel::kFsNtfs);
        std::string why;
        EXPECT_TRUE(MakeFileSystem(m_source, kSourceOffset, kSourceBytes, kind.name, files, "SRCVOL", &why)) << why;
        return HashesOf(files);
    }

    static constexpr int64_t kSourceOffset = kMiB;
    static constexpr int64_t kSourceBytes = 48 * kMiB;
    static constexpr int64_t kTargetOffset = 5 * kMiB;  // another place: other hidden sectors

    QTemporaryDir m_dir;
    std::string m_disks, m_source, m_target;
};

TEST_F(CopyEngine, CopiesUsedBlocksIntoAFileSystemOfItsOwn) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const auto expected = MakeSource(kind);
        const std::string sourceBefore = Sha256(m_source, 0, 96 * kMiB);
        const auto sourceProbe = Probe(m_source, kSourceOffset);

        CDiskImage source, target;
        std::string why;
        ASSERT_TRUE(source.Open(0, false, &why)) << why;
        ASSERT_TRUE(target.Open(1, true, &why)) << why;
        UsedMap map;
        ASSERT_TRUE(ReadUsedMap(source, kSourceOffset, kSourceBytes, kind.code, &map, &why)) << why;
        EXPECT_LT(map.UsedBytes(), kSourceBytes / 2) << "only what the file system uses";

        const int64_t before = BytesWritten();
        CRangeCopier copier(source, kSourceOffset, target, kTargetOffset);
        ASSERT_TRUE(copier.ClearHead(kHeadBytes));
        ASSERT_EQ(copier.Run(MakeCopyPlan(map), 0, nullptr, nullptr), CRangeCopier::kDone);
        ASSERT_TRUE(
            SetBootSectorHiddenSectors(target, kTargetOffset, kSourceBytes, kind.code, kTargetOffset / 512, &why))
            << why;
        ASSERT_TRUE(RenewFileSystemIdentity(target, kTargetOffset, kSourceBytes, kind.code, &why)) << why;
        const int64_t written = BytesWritten() - before;
        EXPECT_LE(written, map.UsedBytes() + kMiB) << copier.BytesWritten();

        std::string report;
        EXPECT_TRUE(FileSystemClean(m_source, kSourceOffset, kSourceBytes, kind.name, &report)) << report;
        EXPECT_TRUE(FileSystemClean(m_target, kTargetOffset, kSourceBytes, kind.name, &report)) << report;
        EXPECT_EQ(FileHashes(m_source, kSourceOffset, kSourceBytes, kind.name), expected);
        EXPECT_EQ(FileHashes(m_target, kTargetOffset, kSourceBytes, kind.name), expected);
        EXPECT_EQ(Sha256(m_source, 0, 96 * kMiB), sourceBefore) << "the source is only read";

        const auto copyProbe = Probe(m_target, kTargetOffset);
        EXPECT_EQ(copyProbe.at("TYPE"), sourceProbe.at("TYPE"));
        EXPECT_EQ(copyProbe.at("LABEL"), "SRCVOL");
        EXPECT_NE(copyProbe.at("UUID"), sourceProbe.at("UUID"));
        EXPECT_EQ(ReadFileSystemIdentity(target, kTargetOffset, kSourceBytes, kind.code).empty(), false);
        if (kind.code == devmodel::kFsExt4 || kind.code == devmodel::kFsExt2) {
            // The superblock's backups carry the new UUID too (a check that falls back on one
            // would otherwise bring the old one back).
            const ToolResult backup = copytest::Run(
                "dumpe2fs", {"-h", "-o", "superblock=8193", "-o", "blocksize=1024",
                             QString::fromStdString(m_target) + "?offset=" + QString::number(kTargetOffset)});
            EXPECT_NE(backup.output.find(copyProbe.at("UUID")), std::string::npos) << backup.output;
        }
    }
}

// Stopped at its first checkpoint over a target that held another file system, the copy
// leaves nothing a probe recognises; resumed from the checkpoint it ends as a whole copy.
TEST_F(CopyEngine, ACopyCutShortIsNoFileSystemAndFinishesFromItsCheckpoint) {
    CRangeCopier::SetCheckpointSpacing(kMiB, 0);
    for (const Kind& kind : {kKinds[0], kKinds[3], kKinds[4]}) {
        SCOPED_TRACE(kind.name);
        std::string why;
        ASSERT_TRUE(MakeFileSystem(m_target, kTargetOffset, kSourceBytes, "fat32", SampleFiles(3, 4, 1000, false),
                                   "OLDVOL", &why))
            << why;
        ASSERT_EQ(Probe(m_target, kTargetOffset).count("TYPE"), 1u);
        const auto expected = MakeSource(kind);

        CDiskImage source, target;
        ASSERT_TRUE(source.Open(0, false, &why)) << why;
        ASSERT_TRUE(target.Open(1, true, &why)) << why;
        UsedMap map;
        ASSERT_TRUE(ReadUsedMap(source, kSourceOffset, kSourceBytes, kind.code, &map, &why)) << why;
        const std::vector<ByteExtent> plan = MakeCopyPlan(map);

        int64_t recorded = -1;
        {
            CRangeCopier copier(source, kSourceOffset, target, kTargetOffset);
            ASSERT_TRUE(copier.ClearHead(kHeadBytes));
            const auto stopAtFirst = [&](int64_t done) {
                if (recorded < 0) copier.Stop();
                recorded = done;
            };
            ASSERT_EQ(copier.Run(plan, 0, stopAtFirst, nullptr), CRangeCopier::kStopped);
        }
        ASSERT_GT(recorded, 0);
        ASSERT_LT(recorded, PlanBytes(plan));
        EXPECT_EQ(Probe(m_target, kTargetOffset).count("TYPE"), 0u) << "half a copy is not a file system";

        CRangeCopier resumed(source, kSourceOffset, target, kTargetOffset);
        ASSERT_EQ(resumed.Run(plan, recorded, nullptr, nullptr), CRangeCopier::kDone);
        EXPECT_LE(resumed.BytesWritten(), PlanBytes(plan) - recorded);
        std::string report;
        EXPECT_TRUE(FileSystemClean(m_target, kTargetOffset, kSourceBytes, kind.name, &report)) << report;
        EXPECT_EQ(FileHashes(m_target, kTargetOffset, kSourceBytes, kind.name), expected);
    }
    CRangeCopier::SetCheckpointSpacing(0, -1);
}
