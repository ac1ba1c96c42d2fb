// The files of a FAT file system read where it lies (what a merge out of FAT copies, with no
// staging copy first): every file and folder the tools put there, long and non-ASCII names,
// empty and fragmented files, with the bytes the tools wrote; and a damaged chain fails the read
// instead of looping or reading past the file.
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <fstream>

#include "FatFileSource.h"
#include "FileSystemKit.h"
#include "platform/DiskTable.h"
#include "writer/device/CReadOnlyRange.h"

namespace {

constexpr int64_t kMiB = 1 << 20;

class FatSource : public ::testing::Test {
protected:
    void SetUp() override {
        if (!copytest::HaveTool("mcopy")) GTEST_SKIP() << "mtools is missing";
        char folder[] = "/tmp/dw-fatsource-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_dir = folder;
    }
    void TearDown() override {
        if (!m_dir.empty()) copytest::Run("rm", {"-rf", QString::fromStdString(m_dir)});
    }
    // Disk 0 of a fresh disk table: the image, a FAT file system at 1 MiB of `bytes`.
    std::string Disk(const std::string& kind, int64_t bytes, const copytest::Files& files) {
        const std::string image = m_dir + "/" + kind + ".img";
        const std::string table = "label: dos\nstart=2048, size=" + std::to_string(bytes / 512) + ", type=c\n";
        std::string why;
        EXPECT_TRUE(copytest::MakeImage(image, bytes + 2 * kMiB, table));
        EXPECT_TRUE(copytest::MakeFileSystem(image, kMiB, bytes, kind, files, "SRC", &why)) << why;
        std::ofstream(m_dir + "/disks.ini") << "[Disk0]\nImage=" << image << "\nSectorSize=512\n";
        platform::SetDisksFolder(m_dir);
        platform::ReloadDiskTable();
        return image;
    }
    // What the source reads: path -> SHA-256 of every file, folders as "/".
    static bool ReadAll(copyfiles::CFatSource& source, std::map<std::string, std::string>* hashes, QString* why) {
        std::vector<copyfiles::FolderEntry> entries;
        if (!source.List(&entries, why)) return false;
        for (const copyfiles::FolderEntry& entry : entries) {
            if (entry.folder) {
                (*hashes)[entry.path.toStdString()] = "/";
                continue;
            }
            QCryptographicHash hash(QCryptographicHash::Sha256);
            int64_t bytes = 0;
            if (!source.Read(
                    entry,
                    [&](const char* data, size_t size) {
                        hash.addData(data, int(size));
                        bytes += int64_t(size);
                        return true;
                    },
                    why))
                return false;
            EXPECT_EQ(bytes, entry.bytes) << entry.path.toStdString();
            (*hashes)[entry.path.toStdString()] = hash.result().toHex().toStdString();
        }
        return true;
    }
    static copytest::ToolResult Mtools(const char* tool, const std::string& image, QStringList args) {
        args.prepend(QString::fromStdString(image) + "@@" + QString::number(kMiB));
        args.prepend("-i");
        return copytest::Run(tool, args);
    }
    std::string m_dir;
};

TEST_F(FatSource, ReadsWhatTheToolsWrote) {
    for (const char* kind : {"fat16", "fat32"}) {
        SCOPED_TRACE(kind);
        const copytest::Files files = copytest::SampleFiles(61, 14, 300 * 1024, true);
        const std::string image = Disk(kind, std::string(kind) == "fat16" ? 48 * kMiB : 300 * kMiB, files);
        // A fragmented file: its clusters before and after another file's.
        const std::string piece = m_dir + "/piece", big = m_dir + "/big";
        std::ofstream(piece) << std::string(40000, 'a');
        std::string bigBytes(200000, '\0');
        for (size_t i = 0; i < bigBytes.size(); ++i) bigBytes[i] = char(i * 7 + i / 4096);
        std::ofstream(big) << bigBytes;
        ASSERT_EQ(Mtools("mcopy", image, {QString::fromStdString(piece), "::/gap"}).exitCode, 0);
        ASSERT_EQ(Mtools("mcopy", image, {QString::fromStdString(piece), "::/keep"}).exitCode, 0);
        ASSERT_EQ(Mtools("mdel", image, {"::/gap"}).exitCode, 0);
        ASSERT_EQ(Mtools("mcopy", image, {QString::fromStdString(big), "::/Fragmented File.bin"}).exitCode, 0);
        if (std::string(kind) == "fat16")  // FAT32's next-free hint puts it after "keep" in one piece
            ASSERT_NE(Mtools("mshowfat", image, {"::/Fragmented File.bin"}).output.find("> <"), std::string::npos)
                << "the file lies in two pieces";

        std::map<std::string, std::string> expected = copytest::HashesOf(files);
        expected["keep"] = copytest::HashesOf({{"keep", std::string(40000, 'a')}})["keep"];
        expected["Fragmented File.bin"] = copytest::HashesOf({{"f", bigBytes}})["f"];
        for (const char* folder : {"Docs", "Docs/Deep Folder", "music"}) expected[folder] = "/";
        inplace::PartitionRange range;
        ASSERT_TRUE(inplace::MakePartitionRange(0, 2048, (std::string(kind) == "fat16" ? 48 : 300) * 2048, &range));
        inplace::CReadOnlyRange device;
        ASSERT_TRUE(device.Open(range));
        copyfiles::CFatSource source(&device);
        std::map<std::string, std::string> read;
        QString why;
        ASSERT_TRUE(ReadAll(source, &read, &why)) << why.toStdString();
        EXPECT_EQ(read, expected);
    }
}

TEST_F(FatSource, DamagedChainsFailTheRead) {
    struct Case {
        const char* name;
        int link;  // what the file's second cluster is made to point at: its first (a loop), or the end
    } cases[] = {{"a loop", 0}, {"a chain shorter than the file", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = Disk("fat16", 48 * kMiB, {{"three.bin", std::string(3 * 2048 + 100, 'x')}});
        const std::string shown = Mtools("mshowfat", image, {"::/three.bin"}).output;
        const size_t open = shown.find('<');
        ASSERT_NE(open, std::string::npos) << shown;
        const int first = std::atoi(shown.c_str() + open + 1);
        // The first FAT: after the reserved sectors; 16-bit entries.
        uint8_t boot[512];
        std::ifstream(image, std::ios::binary).seekg(kMiB).read(reinterpret_cast<char*>(boot), 512);
        const int64_t fat = kMiB + int64_t(boot[14] | boot[15] << 8) * 512;
        const uint16_t value = c.link == 0 ? uint16_t(first) : uint16_t(0xFFFF);
        std::fstream patch(image, std::ios::binary | std::ios::in | std::ios::out);
        patch.seekp(fat + (first + 1) * 2);
        patch.write(reinterpret_cast<const char*>(&value), 2);
        patch.close();

        inplace::PartitionRange range;
        ASSERT_TRUE(inplace::MakePartitionRange(0, 2048, 48 * 2048, &range));
        inplace::CReadOnlyRange device;
        ASSERT_TRUE(device.Open(range));
        copyfiles::CFatSource source(&device);
        std::map<std::string, std::string> read;
        QString why;
        EXPECT_FALSE(ReadAll(source, &read, &why));
        EXPECT_TRUE(why.contains("three.bin")) << why.toStdString();
    }
}

}  // namespace
