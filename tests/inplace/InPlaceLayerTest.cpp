// The in-place library on images made by the real tools: labels written where the file system
// lies, file systems made in a new partition's space and over an existing one, each checked by
// blkid and the file system's own check; nothing outside the partition changes, labels that look
// like options stay labels, and the record beside the disk is gone once a change is complete.
#include <QString>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

#include "InPlaceFixture.h"
#include "DeviceItems.h"
#include "platform/WriteRecord.h"
#include "writer/InPlaceErrors.h"
#include "writer/fs/CFileSystemMaker.h"
#include "writer/label/LabelRules.h"
#include "writer/label/LabelWriter.h"
#include "writer/range/CProtectedRange.h"
#include "writer/tools/CToolRunner.h"

using namespace inplacetest;

namespace {
struct Kind {
    const char* mkfs;  // the fixture's kind
    const char* type;  // blkid TYPE
    int code;          // device-model code
};
const Kind kKinds[] = {{"fat16", "vfat", devmodel::kFsFat16},
                       {"fat32", "vfat", devmodel::kFsFat32},
                       {"ntfs", "ntfs", devmodel::kFsNtfs},
                       {"ext4", "ext4", devmodel::kFsExt4}};
constexpr uint64_t kStart = 2048, kSectors = 96 * 2048;  // a 96 MiB partition at 1 MiB
constexpr uint64_t kOffset = kStart * 512, kLength = kSectors * 512;
}  // namespace

class InPlaceLayer : public InPlaceFixture {
protected:
    void SetUp() override {
        InPlaceFixture::SetUp();
        std::string missing;
        if (!HaveTools({"sfdisk", "blkid", "mkfs.fat", "fsck.fat", "mkntfs", "ntfsfix", "mkfs.ext4", "e2fsck", "mlabel",
                        "dumpe2fs", "debugfs"},
                       &missing))
            DW_MISSING_TOOL() << missing << " is missing";
        // The partition between two stretches of data that must never change.
        m_image = MakeDisk(0, 128 * kMiB, "label: dos\nstart=2048, size=" + std::to_string(kSectors) + ", type=7\n");
        FillPattern(m_image, 512, kOffset - 512, 3);
        FillPattern(m_image, kOffset + kLength, 128 * kMiB - kOffset - kLength, 9);
    }

    inplace::PartitionRange Range() {
        inplace::PartitionRange range;
        EXPECT_TRUE(inplace::MakePartitionRange(0, kStart, kSectors, &range));
        return range;
    }
    std::string Outside() {
        return Sha256(m_image, 0, kOffset) + Sha256(m_image, kOffset + kLength, 128 * kMiB - kOffset - kLength);
    }
    void ExpectClean(const char* type) {
        std::string report;
        EXPECT_TRUE(CheckFileSystem(m_image, type, kOffset, kLength, &report)) << report;
    }

    // The new ext journal reads as zeros past its own superblock, whatever the partition held
    // there before.
    void ExpectJournalZeroed() {
        const std::string device = m_image + "?offset=" + std::to_string(kOffset);
        std::string header, blocks;
        ASSERT_TRUE(Run({"dumpe2fs", "-h", device}, &header));
        ASSERT_TRUE(Run({"debugfs", "-R", "blocks <8>", device}, &blocks));
        const size_t at = header.find("Block size:");
        ASSERT_NE(at, std::string::npos);
        const uint64_t blockSize = std::stoull(header.substr(at + 11));
        std::istringstream list(blocks);
        std::ifstream disk(m_image, std::ios::binary);
        std::vector<char> bytes(blockSize);
        uint64_t block = 0, count = 0, dirty = 0;
        for (list >> block; list >> block; ++count) {  // the first is the journal's superblock
            disk.seekg(std::streamoff(kOffset + block * blockSize));
            disk.read(bytes.data(), std::streamsize(blockSize));
            if (std::any_of(bytes.begin(), bytes.end(), [](char c) { return c != 0; })) ++dirty;
        }
        EXPECT_GT(count, 1000u);
        EXPECT_EQ(dirty, 0u);
    }

    std::string m_image;
};

// Each file system's label, changed where it lies: blkid reads the new label (FAT in upper case),
// the volume keeps its serial, the check stays clean, and labels that look like options ("-r",
// "--new-serial") are plain labels. A few KiB are written, all through the record, which is gone
// at the end.
TEST_F(InPlaceLayer, LabelsChangeInPlace) {
    const char* labels[] = {"-r", "--new-serial", "Data 1", ""};
    for (const Kind& kind : kKinds) {
        MakeFileSystem(m_image, kind.mkfs, kOffset, kLength, "OLD");
        const std::string outside = Outside();
        const std::string uuid = Probe(m_image, kOffset)["UUID"];
        for (const char* text : labels) {
            const QString label = QString::fromUtf8(text);
            if (inplace::CheckLabel(kind.code, label).problem != inplace::LabelCheck::kFine) continue;
            SCOPED_TRACE(std::string(kind.mkfs) + " label \"" + text + "\"");
            inplace::CProtectedRange range;
            ASSERT_TRUE(range.Open(Range(), "Change Label"));
            ASSERT_EQ(inplace::WriteLabel(range, kind.code, label), 0);
            ASSERT_TRUE(range.Commit());
            range.Finish();
            EXPECT_LE(range.BytesWritten(), 64u * 1024);
            auto found = Probe(m_image, kOffset);
            EXPECT_EQ(found["TYPE"], kind.type);
            EXPECT_EQ(found["LABEL"], inplace::StoredLabel(kind.code, label).toStdString());
            EXPECT_EQ(found["UUID"], uuid);
            ExpectClean(kind.type);
            EXPECT_EQ(Outside(), outside);
            EXPECT_TRUE(platform::FindInterruptedWrites().empty());
        }
    }
}

// A change written in several batches and killed between two of them: the first batch's ranges
// all hold their new bytes, yet the record must not read as a complete change (the next start would
// drop it over a half-written file system); it is put back to the bytes the disk held before.
TEST_F(InPlaceLayer, ARecordLeftBetweenTwoBatchesIsPutBack) {
    FillPattern(m_image, kOffset, kLength, 5);
    const std::string before = Sha256(m_image, 0, 128 * kMiB);
    const std::vector<uint8_t> fresh(64 * 1024, 0xA5);
    struct Case {
        const char* name;
        size_t batches;  // written before the kill
        platform::InterruptedWrite::State state;
    } cases[] = {
        {"protected, nothing written", 0, platform::InterruptedWrite::kNothingWritten},
        {"first of two batches written", 1, platform::InterruptedWrite::kPartial},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            inplace::CProtectedRange range;
            ASSERT_TRUE(range.Open(Range(), "Check File System"));
            if (c.batches == 0) ASSERT_TRUE(range.ProtectForTool(kMiB, fresh.size()));
            if (c.batches == 1) ASSERT_TRUE(range.WriteBatch({{kMiB, fresh.data(), fresh.size()}}));
        }  // killed: neither finished nor rolled back
        const std::vector<platform::InterruptedWrite> found = platform::FindInterruptedWrites();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].state, c.state);
        ASSERT_TRUE(platform::RestoreInterruptedWrite(found[0]));
        EXPECT_EQ(Sha256(m_image, 0, 128 * kMiB), before);
    }
}

// The labels each file system refuses, and why.
TEST_F(InPlaceLayer, LabelRules) {
    struct Case {
        int fs;
        const char* label;
        inplace::LabelCheck::Problem problem;
    } cases[] = {
        {devmodel::kFsFat32, "ABCDEFGHIJK", inplace::LabelCheck::kFine},
        {devmodel::kFsFat32, "ABCDEFGHIJKL", inplace::LabelCheck::kTooLong},
        {devmodel::kFsFat16, "A.B", inplace::LabelCheck::kBadCharacter},
        {devmodel::kFsFat16, "\xC3\xA4rger", inplace::LabelCheck::kBadCharacter},
        {devmodel::kFsNtfs, "\xC3\xA4rger: 33 characters is one too many", inplace::LabelCheck::kTooLong},
        {devmodel::kFsNtfs, "\xC3\xA4rger", inplace::LabelCheck::kFine},
        {devmodel::kFsExt4, "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4",
         inplace::LabelCheck::kFine},
        {devmodel::kFsExt4, "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4x",
         inplace::LabelCheck::kTooLong},
        {devmodel::kFsExt4, "tab\there", inplace::LabelCheck::kBadCharacter},
    };
    for (const Case& c : cases)
        EXPECT_EQ(inplace::CheckLabel(c.fs, QString::fromUtf8(c.label)).problem, c.problem) << c.label;
}

// A new partition's space holding an old NTFS: each file system made in place carries the label
// and the partition's start in its boot sector, the check is clean, no old signature is found
// beside it, nothing outside changes, and the image stays sparse (far less allocated than the
// partition).
TEST_F(InPlaceLayer, FileSystemsMadeInFreeSpace) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.mkfs);
        MakeFileSystem(m_image, "ntfs", kOffset, kLength, "STALE");
        if (std::string(kind.mkfs) == "ntfs") MakeFileSystem(m_image, "ext4", kOffset, kLength, "STALE");
        const std::string outside = Outside();
        inplace::FileSystemSpec spec;
        spec.fileSystem = kind.code;
        spec.label = QStringLiteral("-n");
        spec.hiddenSectors = kStart;
        int lastProgress = -1;
        bool rising = true;
        inplace::CFileSystemMaker maker(spec, [&](int permille) {
            rising = rising && permille >= lastProgress;
            lastProgress = permille;
        });
        inplace::CRangeAccess space;
        ASSERT_TRUE(space.Open(Range(), true));
        ASSERT_EQ(maker.MakeInFreeSpace(space), 0);
        space.Close();
        auto found = Probe(m_image, kOffset);
        EXPECT_EQ(found["TYPE"], kind.type) << "one file system, not several";
        EXPECT_EQ(found["LABEL"], "-n");
        ExpectClean(kind.type);
        EXPECT_EQ(Outside(), outside);
        EXPECT_TRUE(rising);
        EXPECT_GT(lastProgress, 900);
        if (kind.code != devmodel::kFsExt4) {
            const auto boot = ReadBytes(m_image, kOffset, 512);
            const uint32_t hidden = boot[28] | boot[29] << 8 | boot[30] << 16 | uint32_t(boot[31]) << 24;
            EXPECT_EQ(hidden, kStart);
        }
    }
    EXPECT_LT(Allocated(m_image), 64 * kMiB);
}

// Over a file system that holds data: the new one is made on a scratch file and written through
// the record; with the change finished the record is gone, and rolled back the partition holds
// exactly what it held before.
TEST_F(InPlaceLayer, FormatOverExistingFileSystem) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.mkfs);
        FillPattern(m_image, kOffset, kLength, 5);
        MakeFileSystem(m_image, std::string(kind.mkfs) == "ext4" ? "ntfs" : "ext4", kOffset, kLength, "OLD");
        const std::string before = Sha256(m_image, 0, 128 * kMiB);
        inplace::FileSystemSpec spec;
        spec.fileSystem = kind.code;
        spec.label = QStringLiteral("NEW");
        spec.hiddenSectors = kStart;
        for (const bool keep : {false, true}) {
            inplace::CFileSystemMaker maker(spec);
            inplace::CProtectedRange range;
            ASSERT_TRUE(range.Open(Range(), "Format"));
            ASSERT_EQ(maker.Format(range), 0);
            EXPECT_EQ(Probe(m_image, kOffset)["TYPE"], kind.type);
            EXPECT_GT(range.SavedBytes(), 0u);
            if (!keep) {
                ASSERT_TRUE(range.RollBack());
                EXPECT_EQ(Sha256(m_image, 0, 128 * kMiB), before);
                continue;
            }
            range.Finish();
            EXPECT_EQ(Probe(m_image, kOffset)["LABEL"], "NEW");
            ExpectClean(kind.type);
            EXPECT_TRUE(platform::FindInterruptedWrites().empty());
            if (std::string(kind.mkfs) == "ext4") ExpectJournalZeroed();
        }
    }
}

// Sizes the tools refuse are refused before anything is written.
TEST_F(InPlaceLayer, FileSystemThatDoesNotFitWritesNothing) {
    const std::string before = Sha256(m_image, 0, 128 * kMiB);
    inplace::PartitionRange small;
    ASSERT_TRUE(inplace::MakePartitionRange(0, kStart, 2048, &small));  // 1 MiB
    for (const int fs : {int(devmodel::kFsNtfs), int(devmodel::kFsFat32), int(devmodel::kFsFat16)}) {
        inplace::FileSystemSpec spec;
        spec.fileSystem = fs;
        inplace::CRangeAccess space;
        ASSERT_TRUE(space.Open(small, true));
        EXPECT_EQ(inplace::CFileSystemMaker(spec).MakeInFreeSpace(space), inplace::failure::kFailSize);
    }
    EXPECT_EQ(Sha256(m_image, 0, 128 * kMiB), before);
}

// The field's offset forms reach the partition through the disk the layer opened: e2fsck on
// "...?offset=N" and mtools on "...@@N" read the file systems made in place.
TEST_F(InPlaceLayer, ToolsReachThePartitionThroughTheOpenedDisk) {
    for (const char* kind : {"ext4", "fat32"}) {
        SCOPED_TRACE(kind);
        MakeFileSystem(m_image, kind, kOffset, kLength, "TOOLS");
        inplace::CRangeAccess access;
        ASSERT_TRUE(access.Open(Range(), false));
        inplace::CToolRunner tool(std::string(kind) == "ext4" ? QStringLiteral("e2fsck") : QStringLiteral("mlabel"));
        if (std::string(kind) == "ext4") {
            tool.Arg(QStringLiteral("-f")).Arg(QStringLiteral("-n")).Arg(access.E2fsprogsPath());
        } else {
            tool.Arg(QStringLiteral("-i")).Arg(access.MtoolsPath()).Arg(QStringLiteral("-s")).Arg(QStringLiteral("::"));
        }
        tool.Env(QStringLiteral("MTOOLS_SKIP_CHECK"), QStringLiteral("1")).Inherit(access.Fd());
        ASSERT_TRUE(tool.Run()) << tool.Output().toStdString();
        if (std::string(kind) == "fat32") {
            EXPECT_TRUE(tool.Output().contains("TOOLS")) << tool.Output().toStdString();
        }
    }
}

// How a tool ended, its merged output line by line while it runs, a descriptor it inherits, and
// a tool past its time limit stopped.
TEST_F(InPlaceLayer, ToolRunnerReportsHowToolsEnded) {
    inplace::CRangeAccess access;
    ASSERT_TRUE(access.Open(Range(), false));
    const struct {
        const char* script;
        int limitMs;
        bool ok;
        int exitCode;
        QStringList lines;
    } cases[] = {
        {"exit 0", 0, true, 0, {}},
        {"echo out; echo err >&2; exit 3", 0, false, 3, {"out", "err"}},
        {"wc -c < \"$1\"", 0, true, 0, {"134217728"}},  // the inherited disk
        {"sleep 5", 300, false, -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        QStringList seen;
        inplace::CToolRunner tool(QStringLiteral("sh"));
        tool.Arg(QStringLiteral("-c")).Arg(QString::fromLatin1(c.script)).Arg(QStringLiteral("sh"));
        tool.Arg(access.ToolPath()).Inherit(access.Fd()).OnLine([&](const QString& line) { seen << line; });
        if (c.limitMs) tool.TimeLimit(c.limitMs);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(tool.Run(), c.ok) << tool.Output().toStdString();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
        EXPECT_TRUE(tool.Started());
        EXPECT_EQ(tool.ExitCode(), c.exitCode);
        EXPECT_EQ(seen, c.lines);
    }
    // An entry given to Env replaces the runner's own of that name.
    QStringList seen;
    inplace::CToolRunner locale(QStringLiteral("sh"));
    locale.Arg(QStringLiteral("-c")).Arg(QStringLiteral("echo \"$LC_ALL\""));
    locale.Env(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8")).OnLine([&](const QString& line) { seen << line; });
    EXPECT_TRUE(locale.Run());
    EXPECT_EQ(seen, QStringList{QStringLiteral("C.UTF-8")});
}
