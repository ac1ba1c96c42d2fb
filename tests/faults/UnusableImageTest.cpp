// Disk-table entries whose image cannot serve as a disk (a folder, /dev/zero, a 0-byte file,
// a missing file) beside the demo disks: each shows as a disk that cannot be opened, with
// the reason in the text both views show, without size or items, and nothing is offered on
// it; the demo disks stay as they were.
#include <QDir>
#include <QFile>

#include <map>

#include "GuiTestKit.h"
#include "DeviceModel.h"
#include "shell/texts/DiskTexts.h"

namespace {

// Appends four entries with unusable images to the demo disk table, reloads the table, rebuilds
// the model and puts the same questions to each new disk: failure code, state text, sectors,
// online flag and entries. Then both menu calls and the registered operation controllers have to
// decline the disk. A last loop checks that disks 0 to 2 still open. The table must be written and
// closed before the reload, and the reload comes before the rebuild.
class UnusableImages : public guitest::DemoDisks {};

TEST_F(UnusableImages, ShowAsDisksThatCannotBeOpenedWithTheReasonAndOfferNothing) {
    ASSERT_TRUE(QDir(DisksFolder()).mkdir("folder.img"));
    QFile empty(DisksFolder() + "/zero-bytes.img");
    // Opening for writing creates the file, and closing it unwritten leaves it at 0 bytes.
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    QFile table(DisksFolder() + "/disks.ini");
    // Append keeps the demo disks' sections in place.
    ASSERT_TRUE(table.open(QIODevice::Append));
    table.write(
        "\n[Disk5]\nImage=folder.img\n[Disk6]\nImage=/dev/zero\n[Disk7]\nImage=zero-bytes.img\n"
        "[Disk8]\nImage=missing.img\n");
    // Closing flushes what QFile still buffers, so the reload finds the new sections in the file.
    table.close();
    platform::ReloadDiskTable();
    Rebuild();

    struct Case {
        int disk;
        unsigned failure;
        const char* text;
    };
    const Case cases[] = {
        {5, devmodel::kDiskImageIsFolder, "Cannot be opened: the image is a folder"},
        {6, devmodel::kDiskImageIsNoFile, "Cannot be opened: the image is a device or a pipe, not a file"},
        {7, devmodel::kDiskImageEmpty, "Cannot be opened: the image is empty"},
        {8, devmodel::kDiskImageMissing, "Cannot be opened: the image is missing"},
    };
    std::map<std::string, IObject*> objects;
    GetMainModule()->GetObjects(objects);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disk);
        IManagerItem* disk = Disk(c.disk);
        // A failed ASSERT ends the whole test, not just this pass, as the checks below dereference
        // the disk.
        ASSERT_NE(disk, nullptr) << "the entry is listed as a disk";
        auto* open = InterfaceCast<IDiskOpenState>(disk);
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(open->GetOpenFailure(), c.failure);
        EXPECT_EQ(GetDiskStateText(disk, false), QString::fromLatin1(c.text));
        EXPECT_TRUE(IsDiskTableUnusable(disk));
        auto* entry = InterfaceCast<IDiskEntry>(disk);
        EXPECT_EQ(entry->GetTotalSectors(), 0);
        EXPECT_FALSE(entry->IsOnline());
        EXPECT_EQ(Entry(c.disk, 0), nullptr) << "no partition and no free space";

        QStringList labels, icons, indexes;
        CUIPublic::GetApplicableControllers(disk, labels, icons, indexes);
        EXPECT_TRUE(labels.isEmpty() && icons.isEmpty()) << labels.join(", ").toStdString();
        QHash<QString, FuncMenuEntry> menu;
        CUIPublic::GetFuncMenuEntries(disk, menu);
        EXPECT_TRUE(menu.isEmpty()) << QStringList(menu.keys()).join(", ").toStdString();
        // Asks the registered controllers directly as well, so one that the menu calls merely
        // leave out is still caught if it accepts the disk. Null objects and other kinds are
        // skipped.
        for (const auto& [name, object] : objects) {
            if (object && InterfaceCast<IOperationController>(object))
                EXPECT_FALSE(CUIPublic::IsControllerApplicable(name, disk)) << name;
        }
    }
    for (int readable : {0, 1, 2}) {
        IManagerItem* disk = Disk(readable);
        ASSERT_NE(disk, nullptr);
        EXPECT_EQ(InterfaceCast<IDiskOpenState>(disk)->GetOpenFailure(), unsigned(devmodel::kDiskOpened));
        EXPECT_GT(InterfaceCast<IDiskEntry>(disk)->GetTotalSectors(), 0);
        EXPECT_TRUE(GetDiskStateText(disk, false).isEmpty());
    }
}

}  // namespace
