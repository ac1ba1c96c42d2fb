// The controllers of the UI-manager library on disk images: queueing, undo/redo/discard,
// cancelled dialogs, and applying a queue to the images (checked with sfdisk and blkid).
#include "ImageFixture.h"
#ifdef DW_TEST_HAS_CONVERSION
#include "DiskStyleConversion.h"
#endif

using namespace imagetest;

namespace {
// The 64-bit type keeps products such as 48 * kMiB in 64 bits, so sizes in bytes do not overflow
// as the images grow.
constexpr int64_t kMiB = 1 << 20;
}  // namespace

// gtest builds a new fixture object for each test, so the temporary folder, and with it each image
// and disks.ini, is fresh. The application and the library's root are static and shared by the
// whole suite, which is why TearDown discards the queue: operations left pending would otherwise
// reach the next test.
class PanelHostImages : public ImageFixture {
protected:
    // A 128 MiB MBR image with a 40 MiB FAT32 partition "OLDFAT" at 1 MiB and free space after it.
    QString MakeDataDisk(const QString& name) {
        // sfdisk counts in sectors of 512 bytes: start 2048 is 1 MiB and size 81920 is 40 MiB. The
        // partition ends at 41 MiB, which leaves 87 MiB free, so Entry(0, 0) is the FAT32
        // partition and Entry(0, 1) the unallocated space.
        const QString image = MakeImage(name, 128, "label: dos\nstart=2048, size=81920, type=c\n");
        // The offset is given in sectors but the last argument in blocks of 1 KiB: 40960 KiB are
        // the 81920 sectors of the table entry. Change both together, or the file system no longer
        // fills its partition. EXPECT is used because an ASSERT cannot stand in a function that
        // returns a value.
        EXPECT_EQ(RunTool(QStringLiteral("mkfs.fat"),
                          {QStringLiteral("-F"), QStringLiteral("32"), QStringLiteral("-n"), QStringLiteral("OLDFAT"),
                           QStringLiteral("--offset"), QStringLiteral("2048"), image, QStringLiteral("40960")})
                      .exitCode,
                  0);
        return image;
    }
};

// Create (NTFS, label, letter), format of the old partition to EXT4 and a label for it:
// after apply the tables and file systems on the image are exactly what the model showed.
TEST_F(PanelHostImages, CreateFormatLabelQueueLandsOnImage) {
    const QString image = MakeDataDisk("data.img");
    UseDisks({image});

    // AnswerWith finds the fields by object name and matches a combo box by item data before text,
    // so file system and letter are passed as the integers stored there. 48 MiB fits in the 87 MiB
    // that are free.
    AnswerWith({{"sizeMiB", 48}, {"fileSystem", int(devmodel::kFsNtfs)}, {"label", "NEWVOL"}, {"letter", int('K')}});
    ASSERT_EQ(AddOperation("07_CCreateController", Entry(0, 1)), 0);
    // The label is cleared here so that the separate label operation below is what supplies
    // "DATA".
    AnswerWith({{"fileSystem", int(devmodel::kFsExt4)}, {"label", ""}});
    ASSERT_EQ(AddOperation("04_CFormatPartitionController", Entry(0, 0)), 0);
    AnswerWith({{"label", "DATA"}});
    ASSERT_EQ(AddOperation("20_CPartitionLabelController", Entry(0, 0)), 0);
    // Three operations were accepted but two remain to run, the create and the format, because the
    // label was folded into the pending format of the same partition.
    EXPECT_EQ(Manager()->GetCount(), 2) << "the label joins the format";

    // What the views show before anything is written.
    CDiskPartInfo predicted;
    // Passing false leaves unallocated space out of the list: 128 - 41 - 48 still leaves about 39
    // MiB free, yet two entries are expected. The values are copied before the apply and serve
    // below as the reference for the image.
    GetDiskPartInfo(predicted, Disk(0), false);
    ASSERT_EQ(predicted.partitions.size(), 2);
    EXPECT_EQ(predicted.partitions[0].fileSystem, devmodel::kFsExt4);
    EXPECT_EQ(predicted.partitions[0].label, "DATA");
    EXPECT_EQ(predicted.partitions[1].label, "NEWVOL");
    EXPECT_EQ(predicted.partitions[1].driveLetter, 'K');
    EXPECT_EQ(predicted.partitions[1].size, 48 * kMiB);

    AnswerWith({});
    // The apply controller does its work inside DoUI and hands back no operation, so -8 is the
    // expected answer here and says nothing about success. The outcome has to be read from
    // LastApplyReport.
    EXPECT_EQ(AddOperation("CApplyChangesController", nullptr), -8);
    const PanelHost::ApplyReport report = PanelHost::LastApplyReport();
    EXPECT_TRUE(report.ran);
    EXPECT_EQ(report.result, 0);
    EXPECT_TRUE(report.rebuilt);
    EXPECT_TRUE(report.differences.isEmpty()) << report.differences.toStdString();
    // A finished run leaves no history behind, so there is nothing to undo once the changes are on
    // the disk.
    EXPECT_EQ(Manager()->GetDoneCount(), 0);

    const QJsonArray parts = SfdiskPartitions(image);
    ASSERT_EQ(parts.size(), 2);
    // MBR type bytes as sfdisk prints them, in hex without a prefix: 83 for Linux and 7 for NTFS.
    // The first partition began as type c, so this also shows that the format changed the table
    // entry.
    const char* expectedTypes[] = {"83", "7"};
    for (int i = 0; i < 2; ++i) {
        const PartInfo& info = predicted.partitions[i];
        const QJsonObject part = parts[i].toObject();
        EXPECT_EQ(part.value("start").toVariant().toLongLong(), info.startSector);
        // sfdisk reports sectors while the model holds bytes: the new partition's 98304 sectors
        // times 512 are 48 MiB.
        EXPECT_EQ(part.value("size").toVariant().toLongLong() * 512, info.size);
        EXPECT_EQ(part.value("type").toString(), expectedTypes[i]);
    }
    // blkid takes the offset in bytes, so sector 2048 becomes 1048576. The map is not const
    // because operator[] inserts an empty string for a missing key; a file system that was not
    // found then fails the comparison instead of crashing.
    auto first = Probe(image, predicted.partitions[0].startSector * 512);
    EXPECT_EQ(first["TYPE"], "ext4");
    EXPECT_EQ(first["LABEL"], "DATA");
    auto second = Probe(image, predicted.partitions[1].startSector * 512);
    EXPECT_EQ(second["TYPE"], "ntfs");
    EXPECT_EQ(second["LABEL"], "NEWVOL");

    // The rebuilt model reads the same back, drive letter included.
    CDiskPartInfo rebuilt;
    // Disk(0) is looked up again because the current model is a new one after the apply. An MBR
    // entry has no place for a drive letter, so sfdisk and blkid cannot check it and the model has
    // to.
    GetDiskPartInfo(rebuilt, Disk(0), false);
    ASSERT_EQ(rebuilt.partitions.size(), 2);
    EXPECT_EQ(rebuilt.partitions[1].driveLetter, 'K');
}

// The second task fails (its disk is gone when the queue runs): the first stays written,
// the run reports the failure and its target, and nothing after it starts.
TEST_F(PanelHostImages, SecondTaskFailureLeavesFirstWritten) {
    // Each image has an MBR table without partitions, so Entry(n, 0) is the free space of disk n.
    const QString first = MakeImage("first.img", 64, "label: dos\n");
    const QString second = MakeImage("second.img", 64, "label: dos\n");
    const QString third = MakeImage("third.img", 64, "label: dos\n");
    UseDisks({first, second, third});

    // The answerer stays installed until it is replaced, so all three creates get the same 40 MiB
    // FAT32 partition labelled "ONE".
    AnswerWith({{"sizeMiB", 40}, {"fileSystem", int(devmodel::kFsFat32)}, {"label", "ONE"}, {"letter", 0}});
    ASSERT_EQ(AddOperation("07_CCreateController", Entry(0, 0)), 0);
    IManagerItem* secondSpace = Entry(1, 0);
    ASSERT_EQ(AddOperation("07_CCreateController", secondSpace), 0);
    ASSERT_EQ(AddOperation("07_CCreateController", Entry(2, 0)), 0);
    ASSERT_EQ(Manager()->GetCount(), 3);

    // The image is removed only after queueing, since the model had to read it to offer its free
    // space. The loss can therefore first be met when the second task runs.
    ASSERT_TRUE(QFile::remove(second));
    AnswerWith({});
    AddOperation("CApplyChangesController", nullptr);
    const PanelHost::ApplyReport report = PanelHost::LastApplyReport();
    EXPECT_NE(report.result, 0);
    // A failure must stay distinguishable from a run the user cancelled, so a nonzero result alone
    // is not enough.
    EXPECT_NE(report.result, kOpCancelled);
    ASSERT_NE(report.failedTarget, nullptr);
    // The failed target is an item on the disk, not the disk itself, so the disk number comes from
    // its parent. Number 1 is second.img, as UseDisks numbers the images from 0 in list order.
    EXPECT_EQ(InterfaceCast<IDiskEntry>(report.failedTarget->GetParent())->GetDiskNumber(), 1);

    const QJsonArray written = SfdiskPartitions(first);
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(Probe(first, written[0].toObject().value("start").toInt() * 512)["LABEL"], "ONE");
    EXPECT_EQ(SfdiskPartitions(third).size(), 0) << "nothing after the failed task starts";
    // The history is empty after a failed run too, including the third create that never started.
    EXPECT_EQ(Manager()->GetDoneCount(), 0);
}

// Undo, redo and discard through their controllers; a cancelled dialog queues nothing.
TEST_F(PanelHostImages, HistoryControllersAndCancel) {
    UseDisks({MakeDataDisk("history.img")});
    // Kept to compare the model's identity, not just its contents: a cancelled dialog must leave
    // this same object current, and a discard must bring it back.
    IManager* initial = Current();

    // The answer 0 cancels the dialog although its field has been filled, so a label that leaked
    // through would show up as a queued operation.
    AnswerWith({{"label", "X"}}, 0);
    EXPECT_EQ(AddOperation("20_CPartitionLabelController", Entry(0, 0)), -8);
    EXPECT_EQ(Manager()->GetDoneCount(), 0);
    EXPECT_EQ(Current(), initial);
    EXPECT_FALSE(Controller("CUndoLastChangeController")->IsApplicable(nullptr));

    // Through the hub, as the views start a controller.
    AnswerWith({{"label", "FIRST"}});
    // The hub call is given no item, so the partition has to be selected first. The fixture's own
    // AddOperation makes this selection itself.
    Current()->SetSelectedItem(Entry(0, 0));
    ASSERT_EQ(CUIPublic::AddOperation(QStringLiteral("20_CPartitionLabelController"), nullptr, false, false), 0);
    EXPECT_EQ(Manager()->GetCount(), 1);
    AnswerWith({});
    ASSERT_EQ(AddOperation("28_CHidePartitionController", Entry(0, 0)), 0);
    // Entry is called anew for each check instead of keeping the pointer, so the item always comes
    // from the model that is current after the last queue, undo or redo.
    EXPECT_TRUE(IsHiddenPartition(Entry(0, 0)));
    EXPECT_TRUE(Controller("CUndoLastChangeController")->IsApplicable(nullptr));

    // Undo takes back the latest step only, the hiding; the label stays queued, which is why the
    // count is 2 again after the redo.
    AddOperation("CUndoLastChangeController", nullptr);
    EXPECT_FALSE(IsHiddenPartition(Entry(0, 0)));
    EXPECT_TRUE(Controller("CRedoLastChangeController")->IsApplicable(nullptr));
    AddOperation("CRedoLastChangeController", nullptr);
    EXPECT_TRUE(IsHiddenPartition(Entry(0, 0)));
    EXPECT_EQ(Manager()->GetCount(), 2);

    AddOperation("CDiscardAllChangesController", nullptr);
    EXPECT_EQ(Manager()->GetDoneCount(), 0);
    EXPECT_EQ(Current(), initial);
    auto* discard =
        InterfaceCast<IDiscardChangesController>(GetHostMainModule()->FindObject("CDiscardAllChangesController"));
    ASSERT_NE(discard, nullptr);
    EXPECT_FALSE(discard->IsReloadSkipped());
}

// Every name the program asks for is registered; those this build cannot carry out are
// never applicable.
TEST_F(PanelHostImages, EveryControllerNameIsRegistered) {
    // This image offers the three kinds of item tried below: the disk, a partition and unallocated
    // space.
    UseDisks({MakeDataDisk("names.img")});
    std::map<std::string, IObject*> objects;
    GetHostMainModule()->GetObjects(objects);
    const QStringList working = PanelHost::WorkingControllerNames();
    int unavailable = 0;
    for (const auto& [name, object] : objects) {
        auto* controller = InterfaceCast<IOperationController>(object);
        ASSERT_NE(controller, nullptr) << name;
        EXPECT_STREQ(controller->GetName(), name.c_str());
        // The unusual spelling is the registered name and must stay as it is to match. This
        // controller is exempt from the check that unavailable ones are never applicable.
        if (working.contains(QString::fromStdString(name)) || name == "CNewDiskOperatinController") continue;
        ++unavailable;
        for (IManagerItem* item : {Disk(0), Entry(0, 0), Entry(0, 1)})
            EXPECT_FALSE(controller->IsApplicable(item)) << name;
    }
    EXPECT_EQ(objects.size(), 36u + 6u);
    // Adding a controller, or making the unavailable one work, changes these two counts, so they
    // have to be updated together with the registration.
    EXPECT_EQ(unavailable, 1);
    // These checks show that IsApplicable really depends on the item: create wants free space and
    // refuses a partition, while format accepts the partition.
    EXPECT_TRUE(Controller("07_CCreateController")->IsApplicable(Entry(0, 1)));
    EXPECT_FALSE(Controller("07_CCreateController")->IsApplicable(Entry(0, 0)));
    EXPECT_TRUE(Controller("04_CFormatPartitionController")->IsApplicable(Entry(0, 0)));
}

// MBR to GPT through the conversion engine: the model shows GPT at once, the image is
// GPT after apply with the partition where it was.
TEST_F(PanelHostImages, ConvertToGptQueuesAndApplies) {
    const QString image = MakeDataDisk("convert.img");
    UseDisks({image});
    IOperationController* convert = Controller("08_CConvMBR2GPTController");
    ASSERT_NE(convert, nullptr);
    // Applicability on an ordinary MBR disk serves as the test for the engine, so a build without
    // it skips instead of failing.
    if (!convert->IsApplicable(Disk(0))) GTEST_SKIP() << "no conversion engine in this build";
#ifdef DW_TEST_HAS_CONVERSION
    SetConversionWaits(ConversionWaits::None());
#endif
    AnswerWith({});
    ASSERT_EQ(AddOperation("08_CConvMBR2GPTController", Disk(0)), 0);
    CDiskPartInfo predicted;
    GetDiskPartInfo(predicted, Disk(0), false);
    // Nothing has been written at this point; the GPT flag comes from the predicted model alone.
    EXPECT_TRUE(predicted.gpt);
    AddOperation("CApplyChangesController", nullptr);
    const PanelHost::ApplyReport report = PanelHost::LastApplyReport();
    EXPECT_EQ(report.result, 0);
    ToolResult table = RunTool(QStringLiteral("sfdisk"), {QStringLiteral("--json"), image});
    // SfdiskPartitions returns only the partition array, so the table's style has to be read from
    // the full JSON.
    EXPECT_EQ(QJsonDocument::fromJson(table.output.toUtf8())
                  .object()
                  .value("partitiontable")
                  .toObject()
                  .value("label")
                  .toString(),
              "gpt");
    const QJsonArray parts = SfdiskPartitions(image);
    ASSERT_EQ(parts.size(), 1);
    // A GPT header and its entries normally fill sectors 1 to 33, well before sector 2048, so the
    // partition can keep its place and its file system is still found at 1 MiB.
    EXPECT_EQ(parts[0].toObject().value("start").toInt(), 2048);
    EXPECT_EQ(Probe(image, 2048 * 512)["LABEL"], "OLDFAT");
}

// A partition created and deleted again is one entry that runs nothing; undo brings the
// create back.
TEST_F(PanelHostImages, CreateThenDeleteCancelsOut) {
    const QString image = MakeDataDisk("pair.img");
    UseDisks({image});
    // The whole partition array is kept so that the final comparison catches any change to the
    // table, not just an additional partition.
    const QJsonArray before = SfdiskPartitions(image);
    AnswerWith({{"sizeMiB", 40}, {"fileSystem", int(devmodel::kFsFat32)}, {"letter", 0}});
    ASSERT_EQ(AddOperation("07_CCreateController", Entry(0, 1)), 0);
    ASSERT_EQ(Manager()->GetCount(), 1);
    AnswerWith({});
    // Entry(0, 1) was free space a moment ago and is now the new partition, because the position
    // is resolved against the current model.
    ASSERT_EQ(AddOperation("05_CDeletePartitionController", Entry(0, 1)), 0);
    // GetCount gives what would run and GetDoneCount the steps in the history. The pair counts 0
    // in the first and 1 in the second, so it can still be undone although it does no work.
    EXPECT_EQ(Manager()->GetCount(), 0);
    EXPECT_EQ(Manager()->GetDoneCount(), 1);

    AddOperation("CUndoLastChangeController", nullptr);
    EXPECT_EQ(Manager()->GetCount(), 1);
    AddOperation("CRedoLastChangeController", nullptr);
    EXPECT_EQ(Manager()->GetCount(), 0);
    // Applying a queue with nothing to run must still succeed and leave the table untouched.
    AddOperation("CApplyChangesController", nullptr);
    EXPECT_EQ(PanelHost::LastApplyReport().result, 0);
    EXPECT_TRUE(PanelHost::LastApplyReport().differences.isEmpty());
    EXPECT_EQ(SfdiskPartitions(image), before);
}

// Set active, drive letter, label, wipe and hide land on the image as predicted.
TEST_F(PanelHostImages, TableLetterAndWipeOperationsLandOnImage) {
    // The partitions are 20 MiB each and adjacent: 2048 + 40960 = 43008. No free space lies
    // between them, so Entry(0, 1) is the second partition.
    const QString image =
        MakeImage("table.img", 128, "label: dos\nstart=2048, size=40960, type=c\nstart=43008, size=40960, type=7\n");
    for (const char* offset : {"2048", "43008"})
        ASSERT_EQ(RunTool("mkfs.fat", {"-F", "32", "-n", "VOL", "--offset", offset, image, "20480"}).exitCode, 0);
    UseDisks({image});

    AnswerWith({});
    ASSERT_EQ(AddOperation("24_CSetActiveController", Entry(0, 0)), 0);
    AnswerWith({{"letter", int('M')}});
    ASSERT_EQ(AddOperation("21_CChangeLetterController", Entry(0, 0)), 0);
    AnswerWith({{"label", "RENAMED"}});
    ASSERT_EQ(AddOperation("20_CPartitionLabelController", Entry(0, 0)), 0);
    AnswerWith({});
    ASSERT_EQ(AddOperation("11_CWipePartitionController", Entry(0, 1)), 0);
    ASSERT_EQ(AddOperation("28_CHidePartitionController", Entry(0, 1)), 0);
    // The flag is already set in the predicted model, so the controller refuses a second time
    // before anything has been applied.
    EXPECT_FALSE(Controller("24_CSetActiveController")->IsApplicable(Entry(0, 0))) << "already active";

    AddOperation("CApplyChangesController", nullptr);
    const PanelHost::ApplyReport report = PanelHost::LastApplyReport();
    EXPECT_EQ(report.result, 0);
    EXPECT_TRUE(report.differences.isEmpty()) << report.differences.toStdString();

    const QJsonArray parts = SfdiskPartitions(image);
    ASSERT_EQ(parts.size(), 2);
    EXPECT_TRUE(parts[0].toObject().value("bootable").toBool());
    EXPECT_FALSE(parts[1].toObject().value("bootable").toBool());
    // Hiding an MBR partition adds 0x10 to its type: 0x07 becomes 0x17, which sfdisk prints
    // without a prefix.
    EXPECT_EQ(parts[1].toObject().value("type").toString(), "17") << "hidden NTFS/IFS type";
    EXPECT_TRUE(Probe(image, 43008LL * 512).empty()) << "the wiped partition holds nothing";
    // Finding the label here also shows that blkid can read the image, which gives the empty
    // result for the wiped partition its meaning.
    EXPECT_EQ(Probe(image, 2048LL * 512)["LABEL"], "RENAMED");
    CDiskPartInfo rebuilt;
    GetDiskPartInfo(rebuilt, Disk(0), false);
    ASSERT_EQ(rebuilt.partitions.size(), 2);
    EXPECT_EQ(rebuilt.partitions[0].driveLetter, 'M');
    EXPECT_TRUE(rebuilt.partitions[1].hidden);
}

// Wiping a disk removes partitions and file systems but keeps the partition style, so a GPT disk
// ends with an empty GPT table and not with none.
TEST_F(PanelHostImages, WipeDiskLeavesEmptyTableOfItsStyle) {
    const QString image = MakeImage("wipe.img", 64, "label: gpt\nsize=16MiB\nsize=16MiB\n");
    // The script gives no start sectors, so this offset relies on sfdisk placing the first
    // partition at sector 2048. 16384 KiB fill its 16 MiB.
    ASSERT_EQ(RunTool("mkfs.fat", {"-F", "16", "-n", "GONE", "--offset", "2048", image, "16384"}).exitCode, 0);
    UseDisks({image});
    AnswerWith({});
    ASSERT_EQ(AddOperation("12_CWipeDiskController", Disk(0)), 0);
    AddOperation("CApplyChangesController", nullptr);
    EXPECT_EQ(PanelHost::LastApplyReport().result, 0);
    EXPECT_TRUE(PanelHost::LastApplyReport().differences.isEmpty())
        << PanelHost::LastApplyReport().differences.toStdString();
    ToolResult table = RunTool(QStringLiteral("sfdisk"), {QStringLiteral("--json"), image});
    const QJsonObject layout =
        QJsonDocument::fromJson(table.output.toUtf8()).object().value("partitiontable").toObject();
    EXPECT_EQ(layout.value("label").toString(), "gpt");
    EXPECT_TRUE(layout.value("partitions").toArray().isEmpty());
    // The old file system must be gone from its place as well; an empty table alone would leave it
    // recoverable by a probe at the same offset.
    EXPECT_TRUE(Probe(image, 2048 * 512).empty());
}

// Runs one create from dialog to image on a GPT disk without partitions, and checks size,
// alignment, file system and the table as a whole.
TEST_F(PanelHostImages, CreateOnGptDisk) {
    const QString image = MakeImage("gpt.img", 64, "label: gpt\n");
    UseDisks({image});
    AnswerWith({{"sizeMiB", 20}, {"fileSystem", int(devmodel::kFsExt4)}, {"label", "LINUXDATA"}, {"letter", 0}});
    ASSERT_EQ(AddOperation("07_CCreateController", Entry(0, 0)), 0);
    AddOperation("CApplyChangesController", nullptr);
    EXPECT_EQ(PanelHost::LastApplyReport().result, 0);
    EXPECT_TRUE(PanelHost::LastApplyReport().differences.isEmpty())
        << PanelHost::LastApplyReport().differences.toStdString();
    const QJsonArray parts = SfdiskPartitions(image);
    ASSERT_EQ(parts.size(), 1);
    // One MiB is 2048 sectors, so 20 MiB must appear as 40960. The start is not fixed by the test,
    // only its alignment.
    EXPECT_EQ(parts[0].toObject().value("size").toInt(), 20 * 2048);
    EXPECT_EQ(parts[0].toObject().value("start").toInt() % 2048, 0) << "aligned to 1 MiB";
    auto probe = Probe(image, parts[0].toObject().value("start").toInt() * 512LL);
    EXPECT_EQ(probe["TYPE"], "ext4");
    EXPECT_EQ(probe["LABEL"], "LINUXDATA");
    // A second tool verifies the GPT structures, independently of sfdisk, which reads the layout
    // above.
    EXPECT_EQ(RunTool("sgdisk", {"-v", image}).exitCode, 0);
}

// On GPT, as on MBR, a data partition's type follows the file system it is formatted with; a
// partition with a role of its own (recovery) keeps its type.
TEST_F(PanelHostImages, FormatOnGptGivesADataPartitionTheTypeOfItsNewFileSystem) {
    // Written in capitals as sfdisk prints them, because the result is compared as plain text.
    const QString linux = "0FC63DAF-8483-4772-8E79-3D69D8477DE4", data = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7",
                  recovery = "DE94BBA4-06D1-4D40-A16A-BFD50179D6AC";
    struct Case {
        QString before;
        int fileSystem;
        QString after;
    };
    // The index of a case is also the index of its partition: the script, the loop over Entry and
    // the final check all follow this order.
    const Case cases[] = {
        {linux, int(devmodel::kFsFat32), data},
        {data, int(devmodel::kFsExt4), linux},
        {recovery, int(devmodel::kFsNtfs), recovery},
    };
    QByteArray script = "label: gpt\n";
    for (const Case& c : cases) script += "size=40M, type=" + c.before.toLatin1() + "\n";
    // Three partitions of 40 MiB fit in 160 MiB. They follow each other without gaps, so Entry(0,
    // i) is partition i and the free space comes last.
    const QString image = MakeImage("gpt.img", 160, script);
    UseDisks({image});
    for (int i = 0; i < int(std::size(cases)); ++i) {
        AnswerWith({{"fileSystem", cases[i].fileSystem}, {"label", "NEW"}});
        ASSERT_EQ(AddOperation("04_CFormatPartitionController", Entry(0, i)), 0) << i;
    }
    AddOperation("CApplyChangesController", nullptr);
    EXPECT_EQ(PanelHost::LastApplyReport().result, 0);
    EXPECT_TRUE(PanelHost::LastApplyReport().differences.isEmpty())
        << PanelHost::LastApplyReport().differences.toStdString();
    const QJsonArray parts = SfdiskPartitions(image);
    ASSERT_EQ(parts.size(), int(std::size(cases)));
    for (int i = 0; i < int(std::size(cases)); ++i)
        EXPECT_EQ(parts[i].toObject().value("type").toString(), cases[i].after) << i;
    EXPECT_EQ(RunTool("sgdisk", {"-v", image}).exitCode, 0);
}

// A disk whose table cannot be read (two MBR entries overlap) is damaged, not empty: no
// controller offers anything that writes through the table, on the disk or on the space the
// map shows, and the image stays as it was. Only what replaces the table after its own
// confirmation is offered for the disk: initialising (the catalogue's tests) and wiping it
// (the window's tests).
TEST_F(PanelHostImages, ADamagedTableIsOfferedNoWrite) {
    // Entry 1 covers sectors 2048 to 43007, so a second entry starting at 4096 lies inside it.
    const QString image = MakeImage("damaged.img", 64, "label: dos\nstart=2048, size=40960, type=c\n");
    {
        // The inner scope closes the file, which flushes the changed entry to disk before the
        // image is read back below.
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Entry 2 from sector 4096, inside entry 1.
        const char entry[16] = {0, 0, 0, 0, 0x07, 0, 0, 0, 0x00, 0x10, 0, 0, 0x00, 0x10, 0, 0};
        // The MBR's partition entries begin at byte 446 and take 16 bytes each, so entry 2 is at
        // byte 462.
        ASSERT_TRUE(file.seek(446 + 16));
        ASSERT_EQ(file.write(entry, sizeof entry), 16);
    }
    QFile before(image);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    // Taken after the damage but before the model is built, so that a write during loading would
    // show as well.
    const QByteArray bytes = before.readAll();
    UseDisks({image});
    ASSERT_NE(Disk(0), nullptr);
    ASSERT_TRUE(InterfaceCast<IDiskEntry>(Disk(0))->IsUnsupported());

    QList<IManagerItem*> items{Disk(0)};
    // Entry returns null past the last position, which ends the loop; the list thus holds the disk
    // and everything the map shows on it.
    for (int i = 0; Entry(0, i); ++i) items << Entry(0, i);
    for (const char* name : {"07_CCreateController", "05_CDeletePartitionController", "04_CFormatPartitionController",
                             "20_CPartitionLabelController", "21_CChangeLetterController", "24_CSetActiveController",
                             "28_CHidePartitionController", "29_CUnhidePartitionController",
                             "11_CWipePartitionController", "08_CConvMBR2GPTController", "09_CConvGPT2MBRController",
                             "06_CDelAllPartitionController", "23_CRebuildMBRController"}) {
        IOperationController* controller = Controller(name);
        ASSERT_NE(controller, nullptr) << name;
        for (IManagerItem* item : items) EXPECT_FALSE(controller->IsApplicable(item)) << name;
    }
    EXPECT_TRUE(Controller("12_CWipeDiskController")->IsApplicable(Disk(0)));
    EXPECT_FALSE(Controller("12_CWipeDiskController")->IsApplicable(Entry(0, 0)));
    // AddOperation calls DoUI without asking IsApplicable, so this checks that the controller
    // itself declines and queues nothing.
    EXPECT_EQ(AddOperation("07_CCreateController", Entry(0, 0)), -8);
    EXPECT_EQ(Manager()->GetCount(), 0);
    QFile after(image);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    // Compared inside EXPECT_TRUE so that a mismatch does not print two images of 64 MiB.
    EXPECT_TRUE(after.readAll() == bytes);
}
