// Merges into a FAT32 partition through the controller, its dialog and the queue, the second
// partition an ext4 made by mke2fs from a folder (sparse files stay sparse).
//  - Every rule FAT cannot hold is checked over all the second's files before the first write:
//    refused in words naming the file, the image byte for byte as it was and no record beside
//    it. A name that fits 8.3 beside a long name whose alias it would be merges: the long name
//    takes the next alias.
//  - A file of 4 GiB less one byte (legal in FAT32) merges, though fsck.fat miscounts its chain:
//    fsck.fat -n finds nothing else, and mtype reads it back with its hash. It costs 4 GiB written
//    into the test's folder (the image is sparse, the file is not once written) and four reads of
//    it: about a minute. Check File System's repair of it is refused, as fsck.fat -a would cut
//    the file to nothing.
#include <QDir>
#include <QFile>

#include "../operations/ImageFixture.h"
#include "../support/ImageBytes.h"
#include "../support/MissingTool.h"
#include "CRepairFileSystemPendingOperation.h"
#include "LogWriter.h"
#include "FileSystemKit.h"

using namespace imagetest;

namespace {
constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kSecondMiB = 48;

std::string S(const QString& text) { return text.toStdString(); }

QString KeyOf(IManagerItem* item) {
    auto* entry = InterfaceCast<IPartitionEntry>(item);
    auto* disk = InterfaceCast<IDiskEntry>(item->GetParent());
    return QStringLiteral("%1:%2").arg(disk->GetDiskNumber()).arg(entry->GetStartSector());
}

// A file of the second partition: its bytes, or a sparse file of `sparse` bytes with a few bytes
// at each end.
struct SourceFile {
    std::string path;
    std::string bytes;
    int64_t sparse = 0;
};
}  // namespace

class MergeIntoFat : public ImageFixture {
protected:
    void SetUp() override {
        ImageFixture::SetUp();
        const std::string missing = copytest::MissingTool();
        if (!missing.empty()) DW_MISSING_TOOL() << missing << " is missing";
    }
    // A FAT32 of firstMiB holding one file, then an ext4 of 48 MiB holding the files.
    QString MakePair(const QString& name, int firstMiB, const std::vector<SourceFile>& files) {
        const QString image = MakeImage(name, int(firstMiB + kSecondMiB + 2), "label: dos\n");
        std::string why;
        EXPECT_TRUE(
            copytest::MakeFileSystem(S(image), kMiB, firstMiB * kMiB, "fat32", {{"own.txt", "mine"}}, "FIRST", &why))
            << why;
        const QString folder = m_dir.path() + "/source";
        QDir(folder).removeRecursively();
        for (const SourceFile& file : files) {
            const QString path = folder + "/" + QString::fromStdString(file.path);
            EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            QFile out(path);
            EXPECT_TRUE(out.open(QIODevice::WriteOnly));
            if (file.sparse) {
                out.write("head");
                EXPECT_TRUE(out.resize(file.sparse));
                EXPECT_TRUE(out.seek(file.sparse - 4));
                out.write("tail");
            } else {
                out.write(file.bytes.data(), qint64(file.bytes.size()));
            }
        }
        QDir().mkpath(folder);
        const int64_t at = (firstMiB + 1) * kMiB;
        EXPECT_EQ(copytest::Run("mke2fs", {"-q", "-F", "-t", "ext4", "-E", "offset=" + QString::number(at), "-d",
                                           folder, image, QString::number(kSecondMiB * 1024) + "k"})
                      .exitCode,
                  0);
        const std::string table = "label: dos\nstart=2048, size=" + std::to_string(firstMiB * 2048) +
                                  ", type=c\nstart=" + std::to_string(2048 + firstMiB * 2048) +
                                  ", size=" + std::to_string(kSecondMiB * 2048) + ", type=83\n";
        EXPECT_EQ(copytest::Run("sfdisk", {"-q", "--wipe", "never", "--wipe-partitions", "never", image},
                                QByteArray::fromStdString(table))
                      .exitCode,
                  0);
        return image;
    }
    // Queues the merge of the second into the folder "Merged" of the first and applies it.
    PanelHost::ApplyReport Merge() {
        AnswerWith({{"mergeWith", KeyOf(Entry(0, 1))}, {"mergeFolder", "Merged"}});
        EXPECT_EQ(AddOperation("03_MergePartitionController", Entry(0, 0)), 0);
        AnswerWith({});
        AddOperation("CApplyChangesController", nullptr);
        return PanelHost::LastApplyReport();
    }
    QStringList LeftBeside() const {
        return QDir(m_disks).entryList(
            {QStringLiteral("*.write-undo"), QStringLiteral("*.move-journal"), QStringLiteral("*.resize-undo")},
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    // A copy of the image as it is, its holes kept, to compare with afterwards.
    QString Keep(const QString& image) const {
        const QString kept = m_dir.path() + "/before.img";
        EXPECT_TRUE(killtest::CopySparse(S(image), S(kept)));
        return kept;
    }
    static bool Same(const QString& a, const QString& b) {
        const off_t size = off_t(QFileInfo(a).size());
        return size == off_t(QFileInfo(b).size()) && killtest::SameRange(S(a), S(b), 0, size);
    }
};

TEST_F(MergeIntoFat, EveryRuleIsCheckedBeforeTheFirstWrite) {
    std::string deep;
    for (int i = 0; i < 64; ++i) deep += "d/";
    struct Case {
        const char* what;
        std::vector<SourceFile> files;
        std::vector<const char*> refusal;  // what the reason says; none: merged
        int firstMiB = 264;                // the FAT32's size: room for the files, as the window asks
    };
    const Case cases[] = {
        {"a name that fits 8.3 where a long name's alias would go",
         {{"LONGNAMEFILE1.txt", "long"}, {"LONGNA~1.TXT", "literal"}, {"sub/later.bin", std::string(9000, 'x')}},
         {}},
        {"a file of 4 GiB",
         {{"early.bin", std::string(9000, 'e')}, {"huge.bin", "", int64_t(4) << 30}},
         {"huge.bin", "4 GiB"},
         4400},
        {"two names that differ only in case",
         {{"a.bin", std::string(9000, 'a')}, {"sub/Notes.txt", "upper"}, {"sub/notes.txt", "lower"}},
         {"\"sub/Notes.txt\"", "\"sub/notes.txt\"", "differ only in case"}},
        {"a name FAT cannot hold", {{"a.bin", std::string(9000, 'a')}, {"what?.txt", "?"}}, {"what?.txt"}},
        {"folders deeper than FAT is read back",
         {{"a.bin", std::string(9000, 'a')}, {deep + "x.txt", "x"}},
         {"folders deep", "d/d/d/"}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString image = MakePair(QStringLiteral("rule-%1.img").arg(index++), c.firstMiB, c.files);
        ASSERT_FALSE(HasFailure());
        UseDisks({image});
        const QString before = Keep(image);
        const PanelHost::ApplyReport report = Merge();
        EXPECT_TRUE(LeftBeside().isEmpty()) << S(LeftBeside().join(' '));
        if (!c.refusal.empty()) {
            EXPECT_NE(report.result, 0);
            for (const char* words : c.refusal)
                EXPECT_TRUE(report.reason.contains(QString::fromUtf8(words))) << words << "\n" << S(report.reason);
            EXPECT_TRUE(Same(image, before)) << "nothing was written";
            continue;
        }
        ASSERT_EQ(report.result, 0) << S(report.reason);
        const int64_t merged = (c.firstMiB + kSecondMiB) * kMiB;
        std::string check;
        EXPECT_TRUE(copytest::FileSystemClean(S(image), kMiB, merged, "fat32", &check)) << check;
        std::map<std::string, std::string> expected = {{"own.txt", copytest::HashesOf({{"x", "mine"}}).at("x")}};
        for (const SourceFile& file : c.files)
            expected["Merged/" + file.path] = copytest::HashesOf({{"x", file.bytes}}).at("x");
        EXPECT_EQ(copytest::FileHashes(S(image), kMiB, merged, "fat32"), expected);
        const std::string listing =
            copytest::Run("mdir", {"-i", image + "@@" + QString::number(kMiB), "::/Merged"}).output;
        for (const char* shortName : {"LONGNA~1 TXT", "LONGNA~2 TXT"})
            EXPECT_NE(listing.find(shortName), std::string::npos) << shortName << "\n" << listing;
    }
}

// The largest file FAT32 holds; fsck.fat counts its chain's bytes in 32 bits and reports 0.
TEST_F(MergeIntoFat, AFileOfFourGiBLessOneByteMerges) {
    const int64_t size = (int64_t(4) << 30) - 1;
    const int firstMiB = 4300;  // the file and the window's margin for the FAT's own blocks
    const QString image = MakePair(QStringLiteral("largest.img"), firstMiB, {{"largest.bin", "", size}});
    ASSERT_FALSE(HasFailure());
    UseDisks({image});
    const PanelHost::ApplyReport report = Merge();
    ASSERT_EQ(report.result, 0) << S(report.reason);
    EXPECT_TRUE(LeftBeside().isEmpty()) << S(LeftBeside().join(' '));
    const int64_t merged = (firstMiB + kSecondMiB) * kMiB;
    EXPECT_GT(copytest::FileSystemBytes(S(image), kMiB, "fat32"), merged - kMiB);

    // fsck.fat -n: the miscount of that file, nothing else.
    std::string check;
    copytest::FileSystemClean(S(image), kMiB, merged, "fat32", &check);
    QStringList findings;  // what fsck.fat says is wrong, indented below the file it names
    for (const QString& line : QString::fromStdString(check).split('\n', Qt::SkipEmptyParts))
        if (line.startsWith(' ')) findings << line.trimmed();
    EXPECT_EQ(S(findings.join('|')),
              "File size is 4294967295 bytes, cluster chain length is 0 bytes.|Truncating file to 0 bytes.")
        << check;
    EXPECT_NE(check.find("/Merged/LARGEST.BIN\n  File size"), std::string::npos) << check;
    // The file read back by mtype against the source's sparse file.
    const auto sha256 = [](const QString& command, const QString& path) {
        return QString::fromStdString(
                   copytest::Run("sh", {"-c", command + " | sha256sum | cut -d' ' -f1", path}).output)
            .trimmed();
    };
    const QString source = sha256(QStringLiteral("cat \"$0\""), m_dir.path() + "/source/largest.bin");
    EXPECT_EQ(source.size(), 64);
    EXPECT_EQ(sha256(QStringLiteral("mtype -i \"$0\"@@1048576 ::/Merged/largest.bin"), image), source);

    // The repair that fsck.fat's finding invites is refused before anything is written.
    QStringList log;
    CLogWriter::SetCaptureHook([&log](const std::string& line) { log << QString::fromStdString(line); });
    EXPECT_NE(panelhost::CRepairFileSystemPendingOperation::Repair(0, 2048, merged / 512, devmodel::kFsFat32), 0);
    CLogWriter::SetCaptureHook(nullptr);
    EXPECT_TRUE(log.join('\n').contains(QStringLiteral("would cut Merged/largest.bin to 0 bytes"), Qt::CaseInsensitive))
        << S(log.join('\n'));
    EXPECT_TRUE(LeftBeside().isEmpty()) << S(LeftBeside().join(' '));
    const std::string listed = copytest::Run("mdir", {"-i", image + "@@1048576", "::/Merged"}).output;
    EXPECT_NE(listed.find("4294967295"), std::string::npos) << listed;
}
