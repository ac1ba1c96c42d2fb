// What is planted where a conversion to NTFS stages its files ("<image>.to-ntfs"): a link to a
// folder elsewhere, or a folder the program did not make, is refused at apply with its path in
// words, and neither it, what it points to nor the disk is touched (so is an own leftover a start
// kept because it may hold the only copy of files); a leftover of the program's own is cleared
// without following the links inside it, and the operation runs. A merge stages nothing (the
// files go straight into the first partition, FAT included): what is planted where its folder
// used to be ("<image>.merge") is neither followed nor touched, and the merge runs.
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "../operations/ImageFixture.h"
#include "FileSystemKit.h"
#include "StagingFolder.h"
#include "support/MissingTool.h"

using namespace imagetest;

namespace {
constexpr int64_t kMiB = 1 << 20;

std::string S(const QString& text) { return text.toStdString(); }

bool Write(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

enum class Planted { LinkToElsewhere, ForeignFolder, OwnLeftoverWithLinks, KeptLeftover };
}  // namespace

class StagingFolders : public ImageFixture {
protected:
    void SetUp() override {
        ImageFixture::SetUp();
        const std::string missing = copytest::MissingTool();
        if (!missing.empty()) DW_MISSING_TOOL() << missing << " is missing";
        // A folder elsewhere holding the user's files, one of them a level down.
        m_elsewhere = m_dir.path() + "/elsewhere";
        ASSERT_TRUE(QDir().mkpath(m_elsewhere + "/deep"));
        ASSERT_TRUE(Write(m_elsewhere + "/keep.txt", "the user's file"));
        ASSERT_TRUE(Write(m_elsewhere + "/deep/keep.txt", "another"));
    }
    void ExpectElsewhereUntouched() {
        EXPECT_EQ(Read(m_elsewhere + "/keep.txt"), "the user's file");
        EXPECT_EQ(Read(m_elsewhere + "/deep/keep.txt"), "another");
        EXPECT_EQ(QDir(m_elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList({"deep", "keep.txt"}));
    }
    // What goes where the operation stages its files.
    void Plant(const QString& path, Planted planted) {
        switch (planted) {
        case Planted::LinkToElsewhere:
            ASSERT_EQ(::symlink(S(m_elsewhere).c_str(), S(path).c_str()), 0);
            break;
        case Planted::ForeignFolder:
            ASSERT_TRUE(QDir().mkpath(path));
            ASSERT_TRUE(Write(path + "/mine.txt", "someone's"));
            break;
        case Planted::OwnLeftoverWithLinks:  // as a killed run leaves it, with links planted inside
            ASSERT_TRUE(QDir().mkpath(path + "/files/sub"));
            ASSERT_TRUE(Write(path + "/" + copyfiles::kStagingMark, ""));
            ASSERT_TRUE(Write(path + "/files/sub/half.bin", "half"));
            ASSERT_EQ(::symlink(S(m_elsewhere).c_str(), S(path + "/files/escape").c_str()), 0);
            ASSERT_EQ(::symlink(S(m_elsewhere + "/deep").c_str(), S(path + "/files/sub/deeper").c_str()), 0);
            break;
        case Planted::KeptLeftover:  // an own leftover a start kept: it may hold the only copy
            ASSERT_TRUE(QDir().mkpath(path));
            ASSERT_TRUE(Write(path + "/" + copyfiles::kStagingMark, ""));
            ASSERT_TRUE(Write(path + "/" + copyfiles::kKeptMark, ""));
            ASSERT_TRUE(Write(path + "/mine.txt", "someone's"));
            break;
        }
    }
    QString m_elsewhere;
};

TEST_F(StagingFolders, PlantedLinksAndForeignFoldersAreRefusedOwnLeftoversCleared) {
    struct Case {
        bool merge;  // else a conversion to NTFS
        Planted planted;
        const char* name;
    };
    const Case cases[] = {
        {true, Planted::LinkToElsewhere, "merge, link"},
        {true, Planted::ForeignFolder, "merge, foreign folder"},
        {true, Planted::OwnLeftoverWithLinks, "merge, own leftover"},
        {false, Planted::LinkToElsewhere, "convert, link"},
        {false, Planted::ForeignFolder, "convert, foreign folder"},
        {false, Planted::OwnLeftoverWithLinks, "convert, own leftover"},
        {false, Planted::KeptLeftover, "convert, kept leftover"},
    };
    const copytest::Files own = copytest::SampleFiles(61, 4, 100 * 1024, true);
    const copytest::Files theirs = copytest::SampleFiles(62, 4, 100 * 1024, true);
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A merge grows the first FAT32, which libparted does only with 4 KiB clusters (mkfs.fat
        // gives them from 260 MiB on).
        const int64_t firstMiB = c.merge ? 264 : 48, diskMiB = c.merge ? firstMiB + 50 : 100;
        const QByteArray table = c.merge ? QStringLiteral(
                                               "label: dos\nstart=2048, size=%1, type=c\n"
                                               "start=%2, size=98304, type=83\n")
                                               .arg(firstMiB * 2048)
                                               .arg(2048 + firstMiB * 2048)
                                               .toUtf8()
                                         : QByteArray("label: dos\nstart=2048, size=98304, type=c\n");
        const QString image = MakeImage(QStringLiteral("disk-%1.img").arg(index++), int(diskMiB), table);
        std::string why;
        if (c.merge) {
            // Into FAT, which once staged the files beside the image.
            ASSERT_TRUE(copytest::MakeFileSystem(S(image), kMiB, firstMiB * kMiB, "fat32", own, "FIRST", &why)) << why;
            ASSERT_TRUE(
                copytest::MakeFileSystem(S(image), (firstMiB + 1) * kMiB, 48 * kMiB, "ext4", theirs, "SECOND", &why))
                << why;
        } else {
            ASSERT_TRUE(copytest::MakeFileSystem(S(image), kMiB, 48 * kMiB, "fat32", own, "PHOTOS", &why)) << why;
        }
        const QString staging = image + (c.merge ? ".merge" : ".to-ntfs");
        ASSERT_NO_FATAL_FAILURE(Plant(staging, c.planted));
        UseDisks({image});
        const std::string before = copytest::Sha256(S(image), 0, diskMiB * kMiB);

        if (c.merge) {
            auto* second = InterfaceCast<IPartitionEntry>(Entry(0, 1));
            AnswerWith(
                {{"mergeWith", QStringLiteral("0:%1").arg(second->GetStartSector())}, {"mergeFolder", "From Second"}});
            ASSERT_EQ(AddOperation("03_MergePartitionController", Entry(0, 0)), 0);
        } else if (c.planted == Planted::KeptLeftover) {
            // The kept folder blocks the disk as the start's notice says: the conversion is refused
            // when it is chosen, naming the folder.
            QString said;
            WidgetKit::SetModalAnswerer([&said](QWidget*, const QString& text) {
                said += text;
                return 0;
            });
            EXPECT_EQ(AddOperation("15_CConvertPartitionController", Entry(0, 0)), -8);
            EXPECT_TRUE(said.contains(staging)) << S(said);
            EXPECT_EQ(copytest::Sha256(S(image), 0, diskMiB * kMiB), before) << "the disk is as it was";
            EXPECT_EQ(Read(staging + "/mine.txt"), "someone's");
            continue;
        } else {
            AnswerWith({});
            ASSERT_EQ(AddOperation("15_CConvertPartitionController", Entry(0, 0)), 0);
        }
        AnswerWith({});
        AddOperation("CApplyChangesController", nullptr);
        const PanelHost::ApplyReport report = PanelHost::LastApplyReport();

        ExpectElsewhereUntouched();
        if (c.merge || c.planted == Planted::OwnLeftoverWithLinks) {
            EXPECT_EQ(report.result, 0) << S(report.reason);
            if (c.merge) {  // what was planted stays as it was
                if (c.planted == Planted::LinkToElsewhere) EXPECT_TRUE(QFileInfo(staging).isSymLink());
                if (c.planted == Planted::ForeignFolder) EXPECT_EQ(Read(staging + "/mine.txt"), "someone's");
                if (c.planted == Planted::OwnLeftoverWithLinks)
                    EXPECT_EQ(Read(staging + "/files/sub/half.bin"), "half");
            } else {
                EXPECT_FALSE(QFileInfo(staging).exists() || QFileInfo(staging).isSymLink());
            }
            std::map<std::string, std::string> expected = copytest::HashesOf(own);
            if (c.merge)
                for (const auto& [path, hash] : copytest::HashesOf(theirs)) expected["From Second/" + path] = hash;
            EXPECT_EQ(copytest::FileHashes(S(image), kMiB, (firstMiB + (c.merge ? 48 : 0)) * kMiB,
                                           c.merge ? "fat32" : "ntfs"),
                      expected);
            continue;
        }
        EXPECT_NE(report.result, 0);
        EXPECT_TRUE(report.reason.contains(staging)) << S(report.reason);
        EXPECT_EQ(copytest::Sha256(S(image), 0, diskMiB * kMiB), before) << "the disk is as it was";
        if (c.planted == Planted::LinkToElsewhere) {
            EXPECT_TRUE(QFileInfo(staging).isSymLink()) << "the link is left where it was";
        } else {
            EXPECT_EQ(Read(staging + "/mine.txt"), "someone's");
        }
    }
}
