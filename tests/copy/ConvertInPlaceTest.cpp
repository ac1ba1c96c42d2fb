// Convert to NTFS leaves the files' data where it lies, on FAT32 file systems made by mkfs.fat
// and filled with mtools: a data area on 4 KiB and one off it, fragmented files, long names,
// an empty file, deep folders, and a file lying where NTFS puts its own structures. Each
// conversion gives an NTFS that ntfsfix -n passes, whose clusters hold FAT's data clusters
// whole, from which ntfsls/ntfscat read every file with its hash, which gives a file added
// afterwards room of its own (the files' clusters are taken in its bitmap), and nothing outside
// the partition changes. Where no file is in NTFS's way the conversion writes far less than the
// files hold and reads them once (those left where they lie are proved by their mapping, not read
// back); a fault planted under such a file or in its mapping after the conversion's writes fails
// it, and the FAT comes back.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fstream>
#include <set>

#include "../operations/ImageFixture.h"
#include "../support/MissingTool.h"
#include "FileSystemKit.h"
#include "InPlaceProof.h"
#include "NtfsFaults.h"
#include "writer/InPlaceErrors.h"

using namespace imagetest;

namespace {
constexpr int64_t kMiB = 1 << 20;

std::string S(const QString& text) { return text.toStdString(); }

// Bytes this process handed to write calls ("wchar:") or got from read calls ("rchar:") so far.
int64_t IoOfUs(const char* which) {
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value)
        if (key == which) return value;
    return -1;
}

uint64_t Le(const QByteArray& bytes, int at, int size) {
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | uint8_t(bytes[at + i]);
    return value;
}

QByteArray BootSector(const QString& image) {
    QFile file(image);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(kMiB)) return {};
    return file.read(512);
}

// One step of filling the FAT: a file copied in, or (remove) deleted.
struct Step {
    std::string path;
    std::string content;
    bool remove = false;
};

// A FAT32 of `bytes` at 1 MiB made by mkfs.fat with the options, then the steps in order.
bool MakeFat(const QString& image, int64_t bytes, const QStringList& options, const std::vector<Step>& steps,
             std::string* why) {
    QTemporaryDir scratch;
    copytest::ToolResult r = copytest::Run("mkfs.fat", QStringList{"-F", "32", "--offset", "2048"} + options +
                                                           QStringList{image, QString::number(bytes / 1024)});
    const QString target = image + "@@" + QString::number(kMiB);
    std::set<QString> folders;
    int index = 0;
    for (const Step& step : steps) {
        if (r.exitCode != 0) break;
        const QString path = QString::fromStdString(step.path);
        if (step.remove) {
            r = copytest::Run("mdel", {"-i", target, "::/" + path});
            continue;
        }
        const QStringList parts = path.split('/');
        QString folder;
        for (int i = 0; i + 1 < parts.size() && r.exitCode == 0; ++i) {
            folder += (folder.isEmpty() ? "" : "/") + parts[i];
            if (folders.insert(folder).second) r = copytest::Run("mmd", {"-i", target, "::/" + folder});
        }
        const QString source = scratch.path() + "/" + QString::number(index++);
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(step.content.data(), qint64(step.content.size())) != qint64(step.content.size()))
            return false;
        file.close();
        if (r.exitCode == 0) r = copytest::Run("mcopy", {"-i", target, source, "::/" + path});
    }
    if (r.exitCode != 0) *why = r.output + r.errors;
    return r.exitCode == 0;
}

std::string Bytes(size_t size, unsigned seed) {
    std::string content(size, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (char& c : content) c = char((state = state * 1664525u + 1013904223u) >> 24);
    return content;
}
}  // namespace

class ConvertInPlace : public ImageFixture {
protected:
    void SetUp() override {
        ImageFixture::SetUp();
        const std::string missing = copytest::MissingTool();
        if (!missing.empty()) DW_MISSING_TOOL() << missing << " is missing";
    }
};

TEST_F(ConvertInPlace, FilesStayWhereTheyLieAndReadBackWhole) {
    // Sample files with long names, an empty one and folders; a deep folder; a file split over
    // the gaps two deleted files left; one large file.
    std::vector<Step> common;
    for (const auto& [path, content] : copytest::SampleFiles(38, 12, 200 * 1024, true))
        common.push_back({path, content});
    common.push_back({"a/b/c/d/e/f/g/h/i/j/k/l/The deepest file of them all.txt", Bytes(5000, 1)});
    for (int i = 0; i < 5; ++i) common.push_back({"frag/piece" + std::to_string(i), Bytes(150 * 1024, 10 + i)});
    common.push_back({"frag/piece1", "", true});
    common.push_back({"frag/piece3", "", true});
    common.push_back({"frag/split across the gaps.bin", Bytes(700 * 1024, 20)});
    common.push_back({"big.bin", Bytes(16 * kMiB, 21)});

    struct Case {
        const char* name;
        int partitionMiB;
        QStringList options;
        std::vector<Step> before;  // steps ahead of the common ones
        std::vector<Step> after;
        bool inTheWay;         // a file lies where NTFS keeps its own structures
        uint32_t ntfsCluster;  // 0: any that puts FAT's data clusters on NTFS cluster boundaries
    };
    const Case cases[] = {
        {"data area on 4 KiB", 260, {"-s", "8"}, {}, {}, false, 4096},
        {"data area off 4 KiB", 260, {"-s", "8", "-a", "-R", "33"}, {}, {}, false, 0},
        // A file taken down past the middle of the partition, where NTFS keeps its journal and
        // the copy of its MFT's first records; the filler before it deleted.
        {"a file in NTFS's way",
         48,
         {},
         {{"filler", Bytes(23 * kMiB, 30)}, {"middle.bin", Bytes(2 * kMiB, 31)}},
         {{"filler", "", true}},
         true,
         0},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t bytes = int64_t(c.partitionMiB) * kMiB;
        const int diskMiB = c.partitionMiB + 2;
        const QString image = MakeImage(
            QStringLiteral("fat-%1.img").arg(index++), diskMiB,
            QByteArray("label: dos\nstart=2048, size=") + QByteArray::number(qlonglong(bytes / 512)) + ", type=c\n");
        std::vector<Step> steps = c.before;
        steps.insert(steps.end(), common.begin(), common.end());
        steps.insert(steps.end(), c.after.begin(), c.after.end());
        std::string why;
        ASSERT_TRUE(MakeFat(image, bytes, c.options + QStringList{"-n", "DATA"}, steps, &why)) << why;
        copytest::Files files;
        for (const Step& step : steps) {
            if (step.remove)
                files.erase(step.path);
            else
                files[step.path] = step.content;
        }
        int64_t fileBytes = 0;
        for (const auto& entry : files) fileBytes += int64_t(entry.second.size());
        const QByteArray fat = BootSector(image);
        const uint64_t fatSector = Le(fat, 11, 2), fatCluster = fatSector * uint8_t(fat[13]);
        const uint64_t dataAt = (Le(fat, 14, 2) + uint64_t(uint8_t(fat[16])) * Le(fat, 36, 4)) * fatSector;
        const std::string head = copytest::Sha256(S(image), 512, kMiB - 512);
        const std::string tail = copytest::Sha256(S(image), kMiB + bytes, int64_t(diskMiB) * kMiB - kMiB - bytes);
        UseDisks({image});

        AnswerWith({});
        ASSERT_EQ(AddOperation("15_CConvertPartitionController", Entry(0, 0)), 0);
        const int64_t written = IoOfUs("wchar:"), read = IoOfUs("rchar:");
        AddOperation("CApplyChangesController", nullptr);
        const PanelHost::ApplyReport report = PanelHost::LastApplyReport();
        ASSERT_EQ(report.result, 0) << S(report.reason) << S(report.differences);
        const int64_t wrote = IoOfUs("wchar:") - written, got = IoOfUs("rchar:") - read;

        std::string check;
        EXPECT_TRUE(copytest::FileSystemClean(S(image), kMiB, bytes, "ntfs", &check)) << check;
        EXPECT_EQ(copytest::FileHashes(S(image), kMiB, bytes, "ntfs"), copytest::HashesOf(files));
        const QByteArray ntfs = BootSector(image);
        const uint64_t cluster = Le(ntfs, 11, 2) * uint8_t(ntfs[13]);
        if (c.ntfsCluster) {
            EXPECT_EQ(cluster, c.ntfsCluster);
        }
        EXPECT_TRUE(cluster >= 512 && dataAt % cluster == 0 && fatCluster % cluster == 0)
            << "NTFS clusters of " << cluster << " over FAT clusters of " << fatCluster << " from " << dataAt;
        EXPECT_EQ(copytest::Sha256(S(image), 512, kMiB - 512), head);
        EXPECT_EQ(copytest::Sha256(S(image), kMiB + bytes, int64_t(diskMiB) * kMiB - kMiB - bytes), tail);
        // Read once to hash them, plus the file systems' own bytes (about 0.45 x here); a read-back
        // of every file would make it about 2.4 x.
        if (!c.inTheWay) {
            EXPECT_LT(wrote, fileBytes / 2) << "the files were copied, not left where they lie";
            EXPECT_LT(got, 2 * fileBytes) << "the files were read " << double(got) / fileBytes << " times";
        }

        // A file added afterwards is given clusters of its own.
        const QString volume = m_disks + "/volume.img";
        ASSERT_EQ(copytest::Run("dd", {"if=" + image, "of=" + volume, "bs=1M", "skip=1",
                                       "count=" + QString::number(c.partitionMiB), "conv=sparse", "status=none"})
                      .exitCode,
                  0);
        const std::string added = Bytes(size_t(c.partitionMiB / 8) * kMiB, 40);
        const QString source = m_disks + "/added.bin";
        {
            QFile file(source);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(added.data(), qint64(added.size()));
        }
        const copytest::ToolResult put = copytest::Run("ntfscp", {"-f", volume, source, "added.bin"});
        ASSERT_EQ(put.exitCode, 0) << put.errors;
        files["added.bin"] = added;
        EXPECT_EQ(copytest::FileHashes(S(volume), 0, bytes, "ntfs"), copytest::HashesOf(files));
        QFile::remove(volume);
        QFile::remove(source);
    }
}

TEST_F(ConvertInPlace, AFaultUnderAFileLeftInPlaceFailsTheConversionAndTheFatComesBack) {
    // Planted through the new volume once every file is in it, before its writes reach the disk:
    // what the proof of a file left in place must find without reading it back.
    using Plant = bool (*)(_ntfs_volume*, const panelhost::FileInPlace&);
    struct Case {
        const char* name;
        Plant plant;
        const char* reason;  // part of the failure's reason
    };
    const Case cases[] = {
        {"a cluster under the file overwritten", faults::OverwriteLastCluster, "bytes into the clusters"},
        {"its first run moved one cluster on", faults::MoveFirstRun, "is not mapped onto"},
        {"its initialized size cut", faults::CutInitializedSize, "initialized"},
    };
    const std::vector<Step> steps = {{"a.txt", Bytes(3000, 50)},
                                     {"folder/target.bin", Bytes(300 * 1024, 51)},
                                     {"folder/z.bin", Bytes(70 * 1024, 52)}};
    const copytest::Files files = {
        {"a.txt", steps[0].content}, {"folder/target.bin", steps[1].content}, {"folder/z.bin", steps[2].content}};
    const int64_t bytes = 260 * kMiB;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString image = MakeImage(
            QStringLiteral("fault-%1.img").arg(index++), 262,
            QByteArray("label: dos\nstart=2048, size=") + QByteArray::number(qlonglong(bytes / 512)) + ", type=c\n");
        std::string why;
        ASSERT_TRUE(MakeFat(image, bytes, {"-s", "8", "-n", "DATA"}, steps, &why)) << why;
        UseDisks({image});
        bool planted = false;
        panelhost::SetInPlaceSeamForTests(
            [&](_ntfs_volume* volume, const std::vector<panelhost::FileInPlace>& inPlace) {
                for (const panelhost::FileInPlace& file : inPlace)
                    if (file.entry.path == "folder/target.bin") planted = c.plant(volume, file);
            });
        AnswerWith({});
        ASSERT_EQ(AddOperation("15_CConvertPartitionController", Entry(0, 0)), 0);
        AddOperation("CApplyChangesController", nullptr);
        panelhost::SetInPlaceSeamForTests({});
        const PanelHost::ApplyReport report = PanelHost::LastApplyReport();
        EXPECT_TRUE(planted) << "the file was not left where it lies";
        EXPECT_EQ(report.result, int(inplace::failure::kFailVerify)) << S(report.reason);
        EXPECT_NE(S(report.reason).find(c.reason), std::string::npos) << S(report.reason);

        std::string check;
        EXPECT_TRUE(copytest::FileSystemClean(S(image), kMiB, bytes, "fat32", &check)) << check;
        EXPECT_EQ(copytest::FileHashes(S(image), kMiB, bytes, "fat32"), copytest::HashesOf(files));
    }
}
