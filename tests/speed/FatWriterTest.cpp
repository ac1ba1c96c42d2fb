// Files written into a FAT16 or FAT32 file system where it lies by the program's own writer (what
// a merge into FAT does, with nothing staged beside the disk): names that need long entries, the
// same 8.3 stem many times, non-ASCII, characters short names cannot hold, deep folders, a folder
// of several clusters, an empty file, files of one cluster and one byte more, a file larger than
// a write batch. fsck.fat finds nothing, mtools read every file back with its hash, nothing
// outside the partition changes and the record holds no old bytes of the clusters the files took;
// where the free clusters are not known, it holds all of them and puts every byte back.
// Refused in words with the image unchanged: too little room, a name FAT cannot hold, a file of
// 4 GiB, a folder that exists, two names of a folder that differ only in case. Names that fit
// 8.3 keep their own short name whatever their case, beside the aliases of other names.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <fstream>

#include "DeviceItems.h"
#include "FatFileWriter.h"
#include "FileSystemKit.h"
#include "UnusedSpace.h"
#include "platform/DiskTable.h"
#include "writer/range/CProtectedRange.h"

namespace {

constexpr int64_t kMiB = 1 << 20;

std::string Bytes(size_t size, unsigned seed) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) out[i] = char((i * 131 + seed * 7 + i / 509) & 0xFF);
    return out;
}

class FatWriter : public ::testing::Test {
protected:
    void SetUp() override {
        if (!copytest::HaveTool("mcopy") || !copytest::HaveTool("fsck.fat")) GTEST_SKIP() << "mtools is missing";
        char folder[] = "/tmp/dw-fatwriter-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_dir = folder;
    }
    void TearDown() override {
        if (!m_dir.empty()) copytest::Run("rm", {"-rf", QString::fromStdString(m_dir)});
    }
    // Disk 0: an image with a FAT file system of `bytes` at 1 MiB holding `own`, 1 MiB after it.
    std::string Disk(const std::string& kind, int64_t bytes, const copytest::Files& own) {
        const std::string image = m_dir + "/" + kind + ".img";
        ::unlink(image.c_str());
        const std::string table = "label: dos\nstart=2048, size=" + std::to_string(bytes / 512) + ", type=c\n";
        std::string why;
        EXPECT_TRUE(copytest::MakeImage(image, bytes + 2 * kMiB, table));
        EXPECT_TRUE(copytest::MakeFileSystem(image, kMiB, bytes, kind, own, "FIRST", &why)) << why;
        std::ofstream(m_dir + "/disks.ini") << "[Disk0]\nImage=" << image << "\nSectorSize=512\n";
        platform::SetDisksFolder(m_dir);
        platform::ReloadDiskTable();
        m_bytes = bytes;
        return image;
    }
    uint32_t ClusterBytes(const std::string& image) {
        uint8_t boot[16];
        std::ifstream(image, std::ios::binary).seekg(kMiB).read(reinterpret_cast<char*>(boot), sizeof boot);
        return uint32_t(boot[11] | boot[12] << 8) * boot[13];
    }
    // The source folder holding files.
    QString Source(const copytest::Files& files, const QStringList& emptyFolders = {}) {
        const QString root = QString::fromStdString(m_dir) + "/source";
        QDir(root).removeRecursively();
        EXPECT_TRUE(QDir().mkpath(root));
        for (const QString& folder : emptyFolders) EXPECT_TRUE(QDir().mkpath(root + "/" + folder));
        for (const auto& [path, content] : files) {
            const QString at = root + "/" + QString::fromStdString(path);
            EXPECT_TRUE(QDir().mkpath(QFileInfo(at).path()));
            QFile file(at);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(content.data(), qint64(content.size()));
        }
        return root;
    }
    // Writes the folder into the partition as a merge does; false with the reason.
    bool Write(const QString& root, int code, bool finish, uint64_t* saved, QString* why,
               std::map<QString, QByteArray>* before = nullptr, std::map<QString, QByteArray>* after = nullptr) {
        inplace::PartitionRange at;
        EXPECT_TRUE(inplace::MakePartitionRange(0, 2048, uint64_t(m_bytes / 512), &at));
        inplace::CProtectedRange range;
        if (!range.Open(at, "Merge")) return false;
        if (m_markFree) copyfiles::MarkFreeSpaceUnused(range, code, uint64_t(m_bytes));
        copyfiles::CFolderSource source(root);
        std::vector<copyfiles::FolderEntry> entries;
        std::map<QString, QByteArray> read, back;
        bool written = source.List(&entries, why) &&
                       copyfiles::WriteFolderToFat(range, source, entries, "Merged", nullptr, &read, why) &&
                       copyfiles::HashFatFiles(range, entries, "Merged", &back, why);
        *saved = range.SavedBytes();
        if (written && finish) {
            range.Finish();
        } else {
            EXPECT_TRUE(range.RollBack());
        }
        if (before) *before = read;
        if (after) *after = back;
        return written;
    }
    // Fills the data area of the FAT file system of the image with a pattern, as on a disk that
    // was used before.
    void FillData(const std::string& image) {
        uint8_t boot[32];
        std::ifstream(image, std::ios::binary).seekg(kMiB).read(reinterpret_cast<char*>(boot), sizeof boot);
        auto u16 = [&](int at) { return int64_t(boot[at] | boot[at + 1] << 8); };
        const int64_t sector = u16(11);
        const int64_t dataAt = (u16(14) + boot[16] * u16(22)) * sector + (u16(17) * 32 + sector - 1) / sector * sector;
        std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(kMiB + dataAt);
        const std::string pattern = Bytes(size_t(kMiB), 99);
        for (int64_t at = dataAt; at < m_bytes; at += kMiB)
            out.write(pattern.data(), std::streamsize(std::min<int64_t>(kMiB, m_bytes - at)));
    }
    std::string m_dir;
    int64_t m_bytes = 0;
    bool m_markFree = true;  // Write names the free clusters to the record
};

TEST_F(FatWriter, WritesEveryNameAndSizeAsTheToolsReadThem) {
    struct Case {
        const char* kind;
        int code;
    };
    const Case cases[] = {{"fat16", devmodel::kFsFat16}, {"fat32", devmodel::kFsFat32}};
    const copytest::Files own = copytest::SampleFiles(81, 8, 60 * 1024, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string image = Disk(c.kind, 64 * kMiB, own);
        const uint32_t cluster = ClusterBytes(image);
        ASSERT_GE(cluster, 512u);
        copytest::Files files = {
            {"A very long file name that takes several long entries.txt", Bytes(3000, 1)},
            {"Grüße aus Köln – 日本語.txt", Bytes(100, 2)},
            {"README.TXT", "upper case 8.3: a short entry only"},
            {"lower.txt", "lower case 8.3"},
            {"MiXed.TxT", "mixed case"},
            {"noext", "no extension"},
            {".hidden", "a leading dot"},
            {"two.dots.tar.gz", "two dots"},
            {"a+b,c;d=e[f] g.txt", "characters short names cannot hold"},
            {"empty.bin", ""},
            {"one cluster.bin", Bytes(cluster, 3)},
            {"one cluster and a byte.bin", Bytes(cluster + 1, 4)},
            {"larger than a batch.bin", Bytes(size_t(17 * kMiB + 123), 5)},
        };
        for (int i = 1; i <= 12; ++i)  // the same 8.3 stem: ~1 .. ~12, the stem shortened for two digits
            files["Report number " + std::to_string(i) + ".txt"] = Bytes(size_t(i * 97), unsigned(10 + i));
        std::string deep;
        for (int i = 1; i <= 12; ++i) deep += "level " + std::to_string(i) + "/";
        files[deep + "deep.bin"] = Bytes(5000, 6);
        for (int i = 0; i < 200; ++i)  // four entries each: a folder of many clusters
            files["many/file with a long name " + std::to_string(i) + ".dat"] = Bytes(size_t(i), unsigned(i));
        const QString root = Source(files, {"Empty Folder"});
        const std::string table = copytest::Sha256(image, 0, kMiB);
        const std::string after = copytest::Sha256(image, kMiB + m_bytes, kMiB);

        uint64_t saved = 0;
        QString why;
        std::map<QString, QByteArray> before, back;
        ASSERT_TRUE(Write(root, c.code, true, &saved, &why, &before, &back)) << why.toStdString();
        EXPECT_EQ(before, back);
        EXPECT_EQ(before.size(), files.size());
        // The record keeps the table, folder and FSInfo sectors it changed, no file's clusters.
        EXPECT_LT(saved, uint64_t(2 * kMiB)) << saved;

        std::string report;
        EXPECT_TRUE(copytest::FileSystemClean(image, kMiB, m_bytes, c.kind, &report)) << report;
        std::map<std::string, std::string> expected = copytest::HashesOf(own);
        for (const auto& [path, hash] : copytest::HashesOf(files)) expected["Merged/" + path] = hash;
        EXPECT_EQ(copytest::FileHashes(image, kMiB, m_bytes, c.kind), expected);
        const QString at = QString::fromStdString(image) + "@@" + QString::number(kMiB);
        const copytest::ToolResult empty = copytest::Run("mdir", {"-b", "-i", at, "::/Merged/Empty Folder"});
        EXPECT_EQ(empty.exitCode, 0) << empty.errors;
        // Short names: the 8.3 names as they are, the others with unique "~N" aliases.
        const std::string listing = copytest::Run("mdir", {"-i", at, "::/Merged"}).output;
        for (const char* shortName : {"README   TXT", "REPORT~1 TXT", "REPORT~9 TXT", "REPOR~10 TXT", "REPOR~12 TXT"})
            EXPECT_NE(listing.find(shortName), std::string::npos) << shortName << "\n" << listing;
        EXPECT_EQ(copytest::Sha256(image, 0, kMiB), table);
        EXPECT_EQ(copytest::Sha256(image, kMiB + m_bytes, kMiB), after);
    }
}

// Where the free clusters are not named to the record, file data are recorded like the rest, in
// batches (a file larger than one): they land as they were read, and putting the change back
// gives every byte of the partition back, the free clusters' old bytes included.
TEST_F(FatWriter, WithoutKnownFreeSpaceTheRecordKeepsEveryOldByte) {
    m_markFree = false;
    const std::string image = Disk("fat16", 48 * kMiB, {});
    FillData(image);  // all free: the file system holds no file yet
    const std::string whole = copytest::Sha256(image, 0, 50 * kMiB);
    const QString root =
        Source({{"larger than a batch.bin", Bytes(size_t(17 * kMiB + 5), 11)}, {"sub/small.txt", Bytes(3000, 12)}});
    uint64_t saved = 0;
    QString why;
    std::map<QString, QByteArray> before, back;
    ASSERT_TRUE(Write(root, devmodel::kFsFat16, false, &saved, &why, &before, &back)) << why.toStdString();
    EXPECT_EQ(before, back);
    EXPECT_EQ(before.size(), 2u);
    EXPECT_GE(saved, uint64_t(17 * kMiB)) << "the old bytes of the files' clusters";
    EXPECT_EQ(copytest::Sha256(image, 0, 50 * kMiB), whole);
}

TEST_F(FatWriter, RefusesInWordsAndLeavesTheImageAsItWas) {
    struct Case {
        const char* name;
        copytest::Files files;
        const char* reason;
    };
    const Case cases[] = {
        {"too little room", {{"big.bin", Bytes(size_t(20 * kMiB), 7)}}, "are free"},
        {"a character FAT does not allow", {{"ok.txt", "ok"}, {"what?.txt", "?"}}, "what?.txt"},
        {"a trailing dot", {{"sub/name.", "dot"}}, "ends with a dot"},
        {"a folder that exists", {{"Merged/x.txt", "x"}}, "merged"},
        {"two names FAT cannot tell apart",
         {{"Notes.txt", "upper"}, {"more.bin", Bytes(70000, 8)}, {"notes.txt", "lower"}},
         "differ only in case"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool exists = std::string(c.name) == "a folder that exists";
        const std::string image =
            Disk("fat16", 16 * kMiB, exists ? copytest::Files{{"merged/own.txt", "mine"}} : copytest::Files{});
        const std::string whole = copytest::Sha256(image, 0, 18 * kMiB);
        uint64_t saved = 0;
        QString why;
        EXPECT_FALSE(Write(Source(exists ? copytest::Files{} : c.files), devmodel::kFsFat16, true, &saved, &why));
        EXPECT_TRUE(why.contains(c.reason, Qt::CaseInsensitive)) << why.toStdString();
        EXPECT_EQ(copytest::Sha256(image, 0, 18 * kMiB), whole) << "nothing was written";
    }
}

// A name that fits 8.3 is its own short name, upper case: alone where each of its base and
// extension is in one case (the entry's flags show lower case), with a long name where a part
// mixes cases. Another name's alias never takes it: the alias gets the next number.
TEST_F(FatWriter, NamesThatFit83KeepTheirShortName) {
    struct Case {
        const char* name;
        const char* shown;     // as mdir shows the short entry
        const char* longName;  // "": none
    };
    const Case cases[] = {
        {"README.TXT", "README   TXT", ""},
        {"lower.txt", "lower    txt", ""},
        {"NOTES.md", "NOTES    md", ""},
        {"data.BIN", "data     BIN", ""},
        {"Boot", "BOOT", "Boot"},
        {"MiXed.TxT", "MIXED    TXT", "MiXed.TxT"},
        {"LONGNA~1.TXT", "LONGNA~1 TXT", ""},
        {"LONGNAMEFILE1.txt", "LONGNA~2 TXT", "LONGNAMEFILE1.txt"},
        {"Long name.txt", "LONGNA~3 TXT", "Long name.txt"},
    };
    const std::string image = Disk("fat16", 16 * kMiB, {});
    copytest::Files files;
    for (const Case& c : cases) files[std::string(c.name) + (std::string(c.name) == "Boot" ? "/BCD" : "")] = c.name;
    uint64_t saved = 0;
    QString why;
    ASSERT_TRUE(Write(Source(files), devmodel::kFsFat16, true, &saved, &why)) << why.toStdString();
    std::string report;
    EXPECT_TRUE(copytest::FileSystemClean(image, kMiB, m_bytes, "fat16", &report)) << report;
    const QString at = QString::fromStdString(image) + "@@" + QString::number(kMiB);
    std::map<std::string, std::string> listed;  // short name -> long name
    const QRegularExpression line(QStringLiteral("^(.{12}) +(<DIR>|\\d+) +\\S+ +\\S+ *(.*)$"));
    for (const QString& row :
         QString::fromStdString(copytest::Run("mdir", {"-i", at, "::/Merged"}).output).split('\n')) {
        const QRegularExpressionMatch match = line.match(row);
        if (match.hasMatch()) listed[match.captured(1).trimmed().toStdString()] = match.captured(3).toStdString();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(listed.count(c.shown), 1u);
        EXPECT_EQ(listed[c.shown], c.longName);
    }
    std::map<std::string, std::string> expected;
    for (const auto& [path, hash] : copytest::HashesOf(files)) expected["Merged/" + path] = hash;
    EXPECT_EQ(copytest::FileHashes(image, kMiB, m_bytes, "fat16"), expected);
}

// A file of 4 GiB is refused before anything is read or written (a sparse file in the source).
TEST_F(FatWriter, RefusesAFileOfFourGiB) {
    const std::string image = Disk("fat32", 64 * kMiB, {});
    const QString root = Source({{"small.txt", "small"}});
    QFile huge(root + "/huge.bin");
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    ASSERT_TRUE(huge.resize(int64_t(4) << 30));
    huge.close();
    const std::string whole = copytest::Sha256(image, 0, 66 * kMiB);
    uint64_t saved = 0;
    QString why;
    EXPECT_FALSE(Write(root, devmodel::kFsFat32, true, &saved, &why));
    EXPECT_TRUE(why.contains("4 GiB")) << why.toStdString();
    EXPECT_EQ(copytest::Sha256(image, 0, 66 * kMiB), whole);
}

}  // namespace
