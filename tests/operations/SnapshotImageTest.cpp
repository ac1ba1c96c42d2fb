// Snapshot records of real image disks, compared with sfdisk and blkid, and the boot
// sector's hidden-sectors field.
#include <fstream>

#include "CNullPendingOperation.h"
#include "ImageFixture.h"

using namespace imagetest;

namespace {
// Reads `size` bytes of an image at a byte offset.
std::vector<uint8_t> ReadBytes(const QString& image, int64_t offset, size_t size) {
    std::vector<uint8_t> bytes(size);
    std::ifstream file(image.toStdString(), std::ios::binary);
    file.seekg(offset);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    return bytes;
}

uint32_t Le32At(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}
}  // namespace

class SnapshotImages : public ImageFixture {
protected:
    // A primary FAT32 "PRIMARY", an extended partition with logical FAT16 "LOGICAL" and
    // logical exFAT, free space at the end.
    QString MakeMixedDisk() {
        const QString image = MakeImage("mixed.img", 160,
                                        "label: dos\n"
                                        "start=2048, size=81920, type=c\n"
                                        "start=83968, size=163840, type=5\n"
                                        "start=86016, size=40960, type=6\n"
                                        "start=129024, size=40960, type=7\n");
        auto mkfs = [&](QStringList args) {
            EXPECT_EQ(RunTool(args.takeFirst(), args).exitCode, 0) << args.join(' ').toStdString();
        };
        mkfs({"mkfs.fat", "-F", "32", "-n", "PRIMARY", "-h", "0", "--offset", "2048", image, "40960"});
        mkfs({"mkfs.fat", "-F", "16", "-n", "LOGICAL", "-h", "0", "--offset", "86016", image, "20480"});
        // exFAT has no offset option: made on its own file and copied in.
        const QString part = m_dir.path() + "/exfat.img";
        QFile file(part);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.resize(40960 * 512);
        file.close();
        mkfs({"mkfs.exfat", "-L", "EXDATA", part});
        mkfs({"dd", "if=" + part, "of=" + image, "bs=512", "seek=129024", "conv=notrunc", "status=none"});
        return image;
    }
};

TEST_F(SnapshotImages, EntriesMatchTableAndFileSystems) {
    const QString image = MakeMixedDisk();
    const QString empty = MakeImage("empty.img", 16, "label: dos\n");
    UseDisks({image, empty});

    QVector<CDiskPartInfo> list;
    BuildDiskPartInfoList(list, Current(), true);
    ASSERT_EQ(list.size(), 2);
    const CDiskPartInfo& disk = list[0];
    QVector<PartInfo> allocated;
    for (const PartInfo& info : disk.partitions)
        if (!info.IsUnallocated()) allocated.append(info);
    ASSERT_EQ(allocated.size(), 3);

    const QJsonArray parts = SfdiskPartitions(image);
    const int sfdiskIndex[] = {0, 2, 3};  // the container has no entry of its own
    for (int i = 0; i < 3; ++i) {
        const QJsonObject part = parts[sfdiskIndex[i]].toObject();
        EXPECT_EQ(allocated[i].startSector, part.value("start").toInt());
        EXPECT_EQ(allocated[i].size, part.value("size").toVariant().toLongLong() * 512);
        EXPECT_EQ(allocated[i].lastSector, allocated[i].startSector + part.value("size").toInt() - 1);
        EXPECT_EQ(allocated[i].tablePosition, allocated[i].startSector - allocated[i].relativeSectors);
        EXPECT_EQ(allocated[i].label, Probe(image, allocated[i].startSector * 512)["LABEL"]);
        EXPECT_EQ(allocated[i].driveLetter, '*') << "a volume without letter";
    }
    EXPECT_TRUE(allocated[0].primary);
    EXPECT_FALSE(allocated[1].primary);
    // A logical partition's table is its extended boot record, 2048 sectors before it.
    EXPECT_EQ(allocated[1].relativeSectors, 2048);
    EXPECT_EQ(allocated[1].tablePosition, 83968);
    EXPECT_EQ(disk.firstTablePosition, 0) << "a primary partition is described by the table in sector 0";

    const PartInfo& tail = disk.partitions.back();
    EXPECT_TRUE(tail.IsUnallocated());
    EXPECT_EQ(tail.label, "*");
    EXPECT_EQ(tail.driveLetter, 0);
    EXPECT_EQ(tail.tablePosition, tail.startSector);

    // A disk of nothing but free space.
    const CDiskPartInfo& blank = list[1];
    ASSERT_FALSE(blank.partitions.isEmpty());
    for (const PartInfo& info : blank.partitions) {
        EXPECT_EQ(info.partitionType, 0);
        EXPECT_EQ(info.label, "*");
    }
    EXPECT_EQ(blank.firstTablePosition, blank.partitions[0].startSector * 512);

    // Leaving out free space changes the copy only.
    CDiskPartInfo without, with;
    GetDiskPartInfo(without, allocated[0].item, false);
    GetDiskPartInfo(with, allocated[0].item, true);
    EXPECT_EQ(without.partitions.size(), 3);
    EXPECT_EQ(with.partitions.size(), disk.partitions.size());
    EXPECT_EQ(without.totalSize, with.totalSize);

    // Asked through the second disk, the record is that disk's own.
    CDiskPartInfo second;
    GetDiskPartInfo(second, blank.item, true);
    EXPECT_EQ(second.item, blank.item);
    EXPECT_EQ(second.partitions.size(), blank.partitions.size());
}

// The hidden-sectors field gets the start of a primary partition and the relative sectors
// of a logical one, in the boot sector and its backup; other file systems are untouched.
TEST_F(SnapshotImages, HiddenSectorsFieldIsWrittenOnlyToFatAndNtfs) {
    const QString image = MakeMixedDisk();
    UseDisks({image});
    CMomPtr<IPendingOperation> op(CreateNullPendingOperation());
    const std::vector<uint8_t> exfatBefore = ReadBytes(image, 129024LL * 512, 512 * 12);

    QVector<CDiskPartInfo> list;
    BuildDiskPartInfoList(list, Current(), true);
    for (const PartInfo& info : list[0].partitions)
        if (!info.IsUnallocated()) op->UpdateBootSectorHiddenSectors(info.item);

    const std::vector<uint8_t> primary = ReadBytes(image, 2048LL * 512, 512 * 7);
    EXPECT_EQ(Le32At(primary, 28), 2048u);
    EXPECT_EQ(Le32At(primary, 6 * 512 + 28), 2048u) << "the FAT32 backup boot sector";
    const std::vector<uint8_t> logical = ReadBytes(image, 86016LL * 512, 512);
    EXPECT_EQ(Le32At(logical, 28), 2048u);
    EXPECT_EQ(ReadBytes(image, 129024LL * 512, 512 * 12), exfatBefore);

    for (auto [start, count] : {std::pair<int, int>{2048, 81920}, {86016, 40960}}) {
        const QString part = m_dir.path() + "/check.img";
        RunTool("dd", {"if=" + image, "of=" + part, "bs=512", QStringLiteral("skip=%1").arg(start),
                       QStringLiteral("count=%1").arg(count), "status=none"});
        EXPECT_EQ(RunTool("fsck.fat", {"-n", part}).exitCode, 0);
    }
}
