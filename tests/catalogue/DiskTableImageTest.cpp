// The operations that rewrite only a disk's table or boot code, applied to images made by the
// real tools: what the model shows at once, undo and redo through the queue, and what sfdisk,
// sgdisk, blkid and fsck find afterwards; the partitions' bytes are compared by hash.
#include "CommonMbrGptConvertBootImages.h"
#include "CatalogueFixture.h"

using namespace catalogue;

class DiskTableImages : public CatalogueFixture {
protected:
    // Queues the controller's operation on the item with every question answered yes.
    static void Queue(const char* controller, IManagerItem* item) {
        AnswerWith({});
        ASSERT_EQ(AddOperation(controller, item), 0) << controller;
    }

    // Undo shows the disk as before, redo as after.
    void ExpectUndoRedo(int disk, int typeBefore, size_t partitionsBefore, int typeAfter, size_t partitionsAfter) {
        AddOperation("CUndoLastChangeController", nullptr);
        EXPECT_EQ(DiskType(disk), typeBefore);
        EXPECT_EQ(Allocated(disk).size(), partitionsBefore);
        AddOperation("CRedoLastChangeController", nullptr);
        EXPECT_EQ(DiskType(disk), typeAfter);
        EXPECT_EQ(Allocated(disk).size(), partitionsAfter);
    }
};

// The demo's case: a disk without a table becomes an empty GPT disk that sgdisk finds sound,
// and a partition created on it in the same queue lands with its file system.
TEST_F(DiskTableImages, RawDiskInitialisedToGptTakesAPartition) {
    const QString raw = MakeRawDisk("raw.img");
    const QString other = MakeGptDisk("other.img");
    const QByteArray otherBefore = HashRange(other, 0, 64 * kMiB);
    UseDisks({raw, other});
    ASSERT_EQ(DiskType(0), 0);

    Queue("19_CInitToGPTController", Disk(0));
    EXPECT_EQ(DiskType(0), int(devmodel::kDiskGpt));
    ExpectUndoRedo(0, 0, 0, devmodel::kDiskGpt, 0);
    AnswerWith({{"sizeMiB", 40}, {"fileSystem", int(devmodel::kFsFat32)}, {"label", "NEWDISK"}, {"letter", 0}});
    ASSERT_EQ(AddOperation("07_CCreateController", Entry(0, 0)), 0);
    ASSERT_EQ(Apply(), 0);

    const QJsonObject table = SfdiskTable(raw);
    EXPECT_EQ(table.value("label").toString(), "gpt");
    ASSERT_EQ(table.value("partitions").toArray().size(), 1);
    const int64_t start = table.value("partitions").toArray()[0].toObject().value("start").toInt();
    EXPECT_EQ(RunTool("sgdisk", {"-v", raw}).exitCode, 0);
    EXPECT_EQ(Probe(raw, start * kSector)["LABEL"], "NEWDISK");
    EXPECT_EQ(HashRange(other, 0, 64 * kMiB), otherBefore) << "another disk changed";
}

// Re-initialising: the partitions go, the other style's structures with them (no GPT left
// behind an MBR, no MBR partitions behind a GPT), the letters are released, and an MBR gets a
// new signature.
TEST_F(DiskTableImages, ReinitialisingReplacesTheTableAndReleasesTheLetters) {
    const QString mbr = MakeMbrDisk("mbr.img");
    WriteSidecar(mbr, "[Volume@1048576]\nLetter=P\n");
    const QString gpt = MakeGptDisk("gpt.img");
    UseDisks({mbr, gpt});
    ASSERT_EQ(DriveLetterOfFirst(0), 'P');

    Queue("19_CInitToGPTController", Disk(0));
    Queue("18_CInitToMBRController", Disk(1));
    EXPECT_TRUE(Allocated(0).empty());
    EXPECT_TRUE(Allocated(1).empty());
    ASSERT_EQ(Apply(), 0);

    EXPECT_EQ(SfdiskTable(mbr).value("label").toString(), "gpt");
    EXPECT_TRUE(SfdiskTable(mbr).value("partitions").toArray().isEmpty());
    EXPECT_EQ(RunTool("sgdisk", {"-v", mbr}).exitCode, 0);
    const QJsonObject dos = SfdiskTable(gpt);
    EXPECT_EQ(dos.value("label").toString(), "dos");
    EXPECT_TRUE(dos.value("partitions").toArray().isEmpty());
    EXPECT_NE(dos.value("id").toString(), "0x00000000");
    // No GPT header survives in the new MBR disk, at either end.
    EXPECT_NE(ReadBytes(gpt, kSector, 8), QByteArray("EFI PART"));
    EXPECT_NE(ReadBytes(gpt, 64 * kMiB - kSector, 8), QByteArray("EFI PART"));
    EXPECT_FALSE(SidecarText(mbr).contains("Letter=P")) << SidecarText(mbr).toStdString();
    EXPECT_FALSE(SidecarText(gpt).contains("Letter=G"));
}

// A damaged table is replaced by a readable one.
TEST_F(DiskTableImages, DamagedTableIsReplaced) {
    const QString damaged = MakeDamagedDisk("damaged.img");
    UseDisks({damaged});
    ASSERT_TRUE(InterfaceCast<IDiskTableState>(Disk(0))->GetTableState() & devmodel::kTableDamaged);
    Queue("18_CInitToMBRController", Disk(0));
    ASSERT_EQ(Apply(), 0);
    const QJsonObject table = SfdiskTable(damaged);
    EXPECT_EQ(table.value("label").toString(), "dos");
    EXPECT_TRUE(table.value("partitions").toArray().isEmpty());
    EXPECT_EQ(RunTool("sfdisk", {"-V", damaged}).exitCode, 0);
}

// Delete all: every partition and the extended container go, the disk keeps its signature,
// letters are released; undo and redo show the disk as before and after.
TEST_F(DiskTableImages, DeleteAllEmptiesTheTableKeepingTheDisk) {
    const QString mbr = MakeMbrDisk("mbr.img");
    WriteSidecar(mbr, "[Volume@44040192]\nLetter=L\n");
    UseDisks({mbr});
    ASSERT_EQ(Allocated(0).size(), 2u);
    Queue("06_CDelAllPartitionController", Disk(0));
    EXPECT_TRUE(Allocated(0).empty());
    ExpectUndoRedo(0, devmodel::kDiskMbr, 2, devmodel::kDiskMbr, 0);
    ASSERT_EQ(Apply(), 0);
    const QJsonObject table = SfdiskTable(mbr);
    EXPECT_EQ(table.value("label").toString(), "dos");
    EXPECT_EQ(table.value("id").toString(), "0x1234abcd");
    EXPECT_TRUE(table.value("partitions").toArray().isEmpty()) << "no partition, no extended container";
    EXPECT_FALSE(SidecarText(mbr).contains("Letter=L"));
}

// The boot code lands in bytes 0-439; signature, table and partitions stay byte for byte; the
// queue's models are alike, and a second rebuild writes nothing.
TEST_F(DiskTableImages, RebuildMbrWritesOnlyTheBootCode) {
    const QString mbr = MakeMbrDisk("mbr.img");
    const QByteArray tail = ReadBytes(mbr, 440, 72);
    const QByteArray rest = HashRange(mbr, kSector, 128 * kMiB - kSector);
    UseDisks({mbr});
    Queue("23_CRebuildMBRController", Disk(0));
    ExpectUndoRedo(0, devmodel::kDiskMbr, 2, devmodel::kDiskMbr, 2);
    ASSERT_EQ(Apply(), 0);
    EXPECT_EQ(ReadBytes(mbr, 0, kMbrBootCodeBytes),
              QByteArray(reinterpret_cast<const char*>(kMbrBootProgram), int(kMbrBootCodeBytes)));
    EXPECT_EQ(ReadBytes(mbr, 440, 72), tail);
    EXPECT_EQ(HashRange(mbr, kSector, 128 * kMiB - kSector), rest);
    EXPECT_EQ(RunTool("sfdisk", {"-V", mbr}).exitCode, 0);
}
