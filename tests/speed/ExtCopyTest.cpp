// Files copied into an ext file system the way a merge copies them: read where their blocks lie
// (holes and extents allocated but never written read as zeros, never as what the disk held
// there), written into blocks allocated a whole file at a time and filled in large stretches,
// and read back. The free space and the disk under the source's unwritten extent hold a pattern
// first, as on any disk that was used, so that a block read or left unwritten would show. Every
// file is checked against the bytes it was made from, as the target's own tools read it, and the
// target passes e2fsck. And the device those copies write through: file data into free space go
// straight to the disk, the rest is held and recorded; reads see every write in order, and
// putting the change back restores every byte outside the free space.
#include <ext2fs/ext2fs.h>

#include <QCryptographicHash>
#include <QFile>

#include <fstream>
#include <random>

#include "../inplace/InPlaceFixture.h"
#include "CBatchedRangeDevice.h"
#include "DeviceItems.h"
#include "ExtFiles.h"
#include "FileSystemKit.h"
#include "UnusedSpace.h"
#include "writer/device/CExt2RangeName.h"
#include "writer/device/CReadOnlyRange.h"
#include "writer/range/CProtectedRange.h"

using namespace inplacetest;

namespace {

std::string Hex(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex().toStdString();
}

// An ext file system opened through a range device, closed when the object goes.
struct Opened {
    Opened(inplace::IRangeDevice* device, bool writable) : name(device) {
        error = ext2fs_open2(name.Name(), nullptr, EXT2_FLAG_64BITS | (writable ? EXT2_FLAG_RW : 0), 0, 0,
                             inplace::RangeIoManager(), &fs);
        if (!error) error = ext2fs_read_bitmaps(fs);
    }
    ~Opened() { Close(); }
    bool Close() {
        const bool closed = !fs || ext2fs_close_free(&fs) == 0;
        fs = nullptr;
        return closed;
    }
    inplace::CExt2RangeName name;
    ext2_filsys fs = nullptr;
    errcode_t error = 0;
};

class ExtCopy : public InPlaceFixture {
protected:
    void SetUp() override {
        InPlaceFixture::SetUp();
        std::string missing;
        if (!HaveTools({"mkfs.ext4", "mke2fs", "debugfs", "e2fsck", "sfdisk"}, &missing))
            DW_MISSING_TOOL() << missing << " is missing";
    }
    // Writes the files into a host folder for mke2fs -d; "hole" files get a hole in the middle.
    std::string Folder(const std::string& name, const std::map<std::string, std::string>& files) {
        const std::string folder = m_dir + "/" + name;
        EXPECT_TRUE(Run({"mkdir", "-p", folder}));
        for (const auto& [path, bytes] : files) {
            if (path.find('/') != std::string::npos)
                EXPECT_TRUE(Run({"mkdir", "-p", folder + "/" + path.substr(0, path.rfind('/'))}));
            std::ofstream out(folder + "/" + path, std::ios::binary);
            out.write(bytes.data(), std::streamsize(bytes.size()));
        }
        return folder;
    }
};

std::string Random(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = char(random());
    return bytes;
}

TEST_F(ExtCopy, FilesLandWithTheirBytes) {
    constexpr uint64_t kSource = 40 * kMiB, kTarget = 48 * kMiB;
    // Hosts' files: sizes around a block, a file of exactly one block group of a 1 KiB-block
    // file system (8 MiB) and one over several groups, one with a hole, and small files in a
    // folder and a folder below it (read back together, in stretches, each folder listed once).
    std::map<std::string, std::string> files = {
        {"empty", ""},
        {"one", "x"},
        {"under-block", Random(1023, 1)},
        {"block", Random(4096, 2)},
        {"over-block", Random(4097, 3)},
        {"group", Random(8 * kMiB, 4)},
        {"groups", Random(9 * kMiB + 517, 5)},
        {"deep/a", Random(3000, 8)},
        {"deep/b", Random(4096, 9)},
        {"deep/deeper/c", Random(5000, 10)},
    };
    std::string hole = Random(3 * 4096 + 100, 6);
    std::fill(hole.begin() + 4096, hole.begin() + 2 * 4096 + 17, '\0');
    struct Case {
        const char* source;  // mke2fs type; ext2 maps blocks without extents
        const char* target;
        const char* blockSize;
    };
    const Case cases[] = {{"ext4", "ext4", "1024"}, {"ext4", "ext4", "4096"}, {"ext2", "ext2", "4096"}};
    int disk = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " into " + c.target + " of " + c.blockSize);
        const std::string image = MakeDisk(disk, kTarget + kSource + 2 * kMiB,
                                           "label: dos\nstart=2048, size=" + std::to_string(kTarget / 512) +
                                               ", type=83\nstart=" + std::to_string(2048 + kTarget / 512) +
                                               ", size=" + std::to_string(kSource / 512) + ", type=83\n");
        FillPattern(image, kMiB, kTarget + kSource, uint8_t(31 + disk));
        const std::string host = Folder("files-" + std::to_string(disk), files);
        {
            // A sparse file: written with its hole kept (mke2fs -d keeps holes).
            std::ofstream out(host + "/hole", std::ios::binary);
            out.write(hole.data(), 4096);
            out.seekp(2 * 4096 + 17);
            out.write(hole.data() + 2 * 4096 + 17, std::streamsize(hole.size() - (2 * 4096 + 17)));
        }
        const std::string sourceAt = image + "?offset=" + std::to_string(kMiB + kTarget);
        ASSERT_TRUE(Run({"mke2fs", "-q", "-F", "-t", c.source, "-b", "4096", "-d", host, "-E",
                         "offset=" + std::to_string(kMiB + kTarget) + ",nodiscard", image,
                         std::to_string(kSource / 1024) + "k"}));
        std::map<std::string, std::string> expected;
        for (const auto& [path, bytes] : files) expected["Merged/" + path] = Hex(bytes);
        expected["Merged/hole"] = Hex(hole);
        if (std::string(c.source) == "ext4") {
            // Blocks allocated beyond what was written (as fallocate leaves them): over the
            // pattern, read as zeros.
            std::string head = Random(5000, 7);
            std::ofstream(m_dir + "/head", std::ios::binary).write(head.data(), std::streamsize(head.size()));
            ASSERT_TRUE(Run({"debugfs", "-w", "-R", "write " + m_dir + "/head unwritten", sourceAt}));
            ASSERT_TRUE(Run({"debugfs", "-w", "-R", "fallocate /unwritten 2 19", sourceAt}));
            ASSERT_TRUE(Run({"debugfs", "-w", "-R", "sif /unwritten size 81920", sourceAt}));
            std::string extents;
            ASSERT_TRUE(Run({"debugfs", "-R", "ex /unwritten", sourceAt}, &extents));
            ASSERT_NE(extents.find("Uninit"), std::string::npos) << extents;
            head.resize(81920, '\0');
            expected["Merged/unwritten"] = Hex(head);
        }
        ASSERT_TRUE(
            Run({"mke2fs", "-q", "-F", "-t", c.target, "-b", c.blockSize, "-E",
                 "offset=" + std::to_string(kMiB) + ",nodiscard", image, std::to_string(kTarget / 1024) + "k"}));

        inplace::PartitionRange from, into;
        ASSERT_TRUE(inplace::MakePartitionRange(disk, 2048 + kTarget / 512, kSource / 512, &from));
        ASSERT_TRUE(inplace::MakePartitionRange(disk, 2048, kTarget / 512, &into));
        inplace::CReadOnlyRange sourceDevice;
        ASSERT_TRUE(sourceDevice.Open(from));
        Opened source(&sourceDevice, false);
        ASSERT_EQ(source.error, 0);
        copyfiles::CExtSource files(source.fs);
        std::vector<copyfiles::FolderEntry> entries;
        QString why;
        ASSERT_TRUE(files.List(&entries, &why)) << why.toStdString();

        inplace::CProtectedRange range;
        ASSERT_TRUE(range.Open(into, "Merge"));
        ASSERT_TRUE(copyfiles::MarkFreeSpaceUnused(range, devmodel::kFsExt4, kTarget));
        std::map<QString, QByteArray> before, after;
        {
            // A small batch, so that the metadata go out in many parts between the files' data.
            copyfiles::CBatchedRangeDevice device(range, 256 * 1024);
            {
                Opened target(&device, true);
                ASSERT_EQ(target.error, 0);
                ASSERT_TRUE(
                    copyfiles::WriteFolderToExt(target.fs, files, entries, QStringLiteral("Merged"), {}, &before, &why))
                    << why.toStdString();
                ASSERT_TRUE(target.Close());
            }
            ASSERT_TRUE(device.Flush());
            Opened target(&device, false);
            ASSERT_EQ(target.error, 0);
            ASSERT_TRUE(copyfiles::HashExtFiles(target.fs, entries, QStringLiteral("Merged"), &after, &why))
                << why.toStdString();
        }
        range.Finish();
        for (const auto& [path, hash] : before) {
            EXPECT_EQ(hash.toStdString(), expected["Merged/" + path.toStdString()]) << "read: " << path.toStdString();
            EXPECT_EQ(after[path], hash) << "read back: " << path.toStdString();
        }
        EXPECT_EQ(before.size(), expected.size());
        EXPECT_EQ(copytest::FileHashes(image, int64_t(kMiB), int64_t(kTarget), "ext4"), expected);
        std::string report;
        EXPECT_TRUE(CheckFileSystem(image, "ext4", kMiB, kTarget, &report)) << report;
        ++disk;
    }
}

TEST_F(ExtCopy, FilesThatDoNotFitAreRefusedInWordsAndPutBack) {
    constexpr uint64_t kSource = 24 * kMiB, kTarget = 8 * kMiB;
    const std::string image = MakeDisk(0, kTarget + kSource + 2 * kMiB,
                                       "label: dos\nstart=2048, size=" + std::to_string(kTarget / 512) +
                                           ", type=83\nstart=" + std::to_string(2048 + kTarget / 512) +
                                           ", size=" + std::to_string(kSource / 512) + ", type=83\n");
    const std::string host = Folder("files", {{"small", Random(3000, 8)}, {"big", Random(12 * kMiB, 9)}});
    ASSERT_TRUE(Run({"mkfs.ext4", "-q", "-F", "-d", host, "-E", "offset=" + std::to_string(kMiB + kTarget), image,
                     std::to_string(kSource / 1024) + "k"}));
    ASSERT_TRUE(Run({"mkfs.ext4", "-q", "-F", "-E", "offset=" + std::to_string(kMiB), image,
                     std::to_string(kTarget / 1024) + "k"}));
    const auto held = copytest::FileHashes(image, int64_t(kMiB), int64_t(kTarget), "ext4");
    const std::string boot = Sha256(image, kMiB, 64 * 1024);

    inplace::PartitionRange from, into;
    ASSERT_TRUE(inplace::MakePartitionRange(0, 2048 + kTarget / 512, kSource / 512, &from));
    ASSERT_TRUE(inplace::MakePartitionRange(0, 2048, kTarget / 512, &into));
    inplace::CReadOnlyRange sourceDevice;
    ASSERT_TRUE(sourceDevice.Open(from));
    Opened source(&sourceDevice, false);
    ASSERT_EQ(source.error, 0);
    copyfiles::CExtSource files(source.fs);
    std::vector<copyfiles::FolderEntry> entries;
    QString why;
    ASSERT_TRUE(files.List(&entries, &why));
    inplace::CProtectedRange range;
    ASSERT_TRUE(range.Open(into, "Merge"));
    ASSERT_TRUE(copyfiles::MarkFreeSpaceUnused(range, devmodel::kFsExt4, kTarget));
    {
        copyfiles::CBatchedRangeDevice device(range);
        Opened target(&device, true);
        ASSERT_EQ(target.error, 0);
        std::map<QString, QByteArray> before;
        EXPECT_FALSE(
            copyfiles::WriteFolderToExt(target.fs, files, entries, QStringLiteral("Merged"), {}, &before, &why));
        EXPECT_TRUE(why.contains(QStringLiteral("cannot write \"Merged/big\""))) << why.toStdString();
        target.Close();
        device.Flush();
    }
    ASSERT_TRUE(range.RollBack());
    EXPECT_EQ(Sha256(image, kMiB, 64 * 1024), boot);
    EXPECT_EQ(copytest::FileHashes(image, int64_t(kMiB), int64_t(kTarget), "ext4"), held);
    std::string report;
    EXPECT_TRUE(CheckFileSystem(image, "ext4", kMiB, kTarget, &report)) << report;
}

// Writes of every kind through the device, each followed by a read of the whole range against
// what it must hold; then what the disk holds, and what putting the change back leaves.
TEST_F(ExtCopy, TheDeviceKeepsEveryWriteInOrder) {
    constexpr uint64_t kLength = 8 * kMiB, kFreeFrom = 2 * kMiB, kFreeTo = 6 * kMiB;
    const std::string image = MakeDisk(0, kLength + 2 * kMiB,
                                       "label: dos\nstart=2048, size=" + std::to_string(kLength / 512) + ", type=83\n");
    FillPattern(image, kMiB, kLength, 77);
    const std::vector<uint8_t> old = ReadBytes(image, kMiB, kLength);
    inplace::PartitionRange at;
    ASSERT_TRUE(inplace::MakePartitionRange(0, 2048, kLength / 512, &at));
    inplace::CProtectedRange range;
    ASSERT_TRUE(range.Open(at, "Merge"));
    range.SetUnusedBefore({{kFreeFrom, kFreeTo - kFreeFrom}});
    struct Write {
        uint64_t at;
        size_t size;
    };
    constexpr uint64_t K = 1024;
    const Write writes[] = {
        {kFreeFrom + 10, 100},             // small, in free space: held in a cell
        {kFreeFrom, 128 * K},              // large over that cell: the cell goes first
        {kMiB, 64 * K},                    // large in used space: held
        {kMiB + 5, 9},                     // small into that held piece
        {kMiB + 64 * K, 64 * K},           // large, right after a held piece
        {kFreeTo - 64 * K, 192 * K},       // large across the end of the free space
        {3 * kMiB, 64 * K},                // large in free space, twice over
        {3 * kMiB, 64 * K},                //
        {3 * kMiB + 4 * K, 700},           // small into data that went to the disk
        {kLength - 4 * K, 4 * K},          // the last cell
        {0, 4 * K + 3},                    // the first, and part of the second
        {kFreeFrom - 32 * K, 96 * K + 3},  // unaligned, across the start of the free space
    };
    std::vector<uint8_t> model = old;
    {
        copyfiles::CBatchedRangeDevice device(range, 320 * K);
        unsigned seed = 1;
        for (const Write& w : writes) {
            SCOPED_TRACE(w.at);
            std::vector<uint8_t> bytes(w.size);
            std::mt19937 random(seed++);
            for (uint8_t& byte : bytes) byte = uint8_t(random());
            ASSERT_TRUE(device.WriteAt(w.at, bytes.data(), bytes.size()));
            std::copy(bytes.begin(), bytes.end(), model.begin() + long(w.at));
            std::vector<uint8_t> seen(kLength);
            ASSERT_TRUE(device.ReadAt(0, seen.data(), seen.size()));
            ASSERT_TRUE(seen == model);
        }
        ASSERT_TRUE(device.Flush());
    }
    EXPECT_TRUE(ReadBytes(image, kMiB, kLength) == model);
    ASSERT_TRUE(range.RollBack());
    const std::vector<uint8_t> back = ReadBytes(image, kMiB, kLength);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + long(kFreeFrom), old.begin()));
    EXPECT_TRUE(std::equal(back.begin() + long(kFreeTo), back.end(), old.begin() + long(kFreeTo)));
}

}  // namespace
