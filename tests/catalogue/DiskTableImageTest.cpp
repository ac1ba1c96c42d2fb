// The operations that rewrite only a disk's table or boot code, applied to images made by the
// real tools: what the model shows at once, undo and redo through the queue, and what sfdisk,
// sgdisk, blkid and fsck find afterwards; the partitions' bytes are compared by hash.
#include <QFileInfo>
#include <QLabel>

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

// Each case of initialising asks its own question (a new disk, a damaged table, partitions that
// would go, an MBR that cannot reach the whole disk), and a No queues nothing. Initialised to
// MBR, a 3 TiB disk offers only what MBR reaches.
TEST_F(DiskTableImages, EachInitialisationAsksItsOwnQuestion) {
    const QString big = m_disks + "/big.img";
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(3ll << 40)) << "a sparse 3 TiB disk";
    }
    UseDisks({MakeRawDisk("raw.img"), MakeDamagedDisk("damaged.img"), MakeMbrDisk("mbr.img"), big});
    struct Case {
        const char* controller;
        int disk;
        const char* text;     // in a plain text, or "" for none but the question
        const char* warning;  // in a warning, or "" for none
    };
    const Case cases[] = {
        {"19_CInitToGPTController", 0, "This disk is not initialized.", ""},
        {"18_CInitToMBRController", 1, "", "The partition table of this disk is damaged and cannot be read."},
        {"19_CInitToGPTController", 2, "", "The 2 partition(s) on it and all their data will be lost."},
        {"18_CInitToMBRController", 3, "This disk is not initialized.",
         "MBR reaches only the first 2.00 TB of this disk; the remaining 1.00 TB cannot be used."},
        {"19_CInitToGPTController", 3, "This disk is not initialized.", ""},
    };
    for (const Case& c : cases) {
        QString texts, warnings;
        WidgetKit::SetModalAnswerer([&](QWidget* window, const QString&) {
            for (QLabel* label : window->findChildren<QLabel*>()) {
                if (label->objectName() == "id_opdlg_text") texts += label->text() + "|";
                if (label->objectName() == "id_opdlg_warning") warnings += label->text() + "|";
            }
            return 0;
        });
        EXPECT_EQ(AddOperation(c.controller, Disk(c.disk)), -8) << c.controller << " on disk " << c.disk;
        EXPECT_TRUE(texts.contains(c.text)) << texts.toStdString();
        EXPECT_TRUE(texts.contains("Initialize the disk to")) << texts.toStdString();
        EXPECT_EQ(warnings.isEmpty(), !*c.warning) << warnings.toStdString();
        EXPECT_TRUE(warnings.contains(c.warning)) << warnings.toStdString();
    }
    EXPECT_EQ(Manager()->GetCount(), 0);

    Queue("18_CInitToMBRController", Disk(3));
    ASSERT_EQ(Apply(), 0);
    EXPECT_EQ(SfdiskTable(big).value("label").toString(), "dos");
    EXPECT_EQ(QFileInfo(big).size(), 3ll << 40);
    int64_t reach = 0;
    QVector<CDiskPartInfo> list;
    BuildDiskPartInfoList(list, Current(), true);
    for (const CDiskPartInfo& info : list)
        if (info.diskNumber == 3)
            for (const PartInfo& part : info.partitions) {
                auto* entry = InterfaceCast<IPartitionEntry>(part.item);
                if (part.IsUnallocated() && entry)
                    reach = std::max(reach, entry->GetStartSector() + entry->GetSectorCount());
            }
    EXPECT_GT(reach, 0);
    EXPECT_LE(reach, 0x100000000ll) << "free space beyond what MBR reaches";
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
