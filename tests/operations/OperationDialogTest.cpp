// The operation dialogs' common frame: every dialog names its operation and its target in
// the title and describes the target in its first line; a question has Yes and No.
#include <QLabel>

#include "CBPPopWnd.h"
#include "CBPPushBtn.h"
#include "ImageFixture.h"

using namespace imagetest;

namespace {
struct Seen {
    QString object, title, target;
    int buttons = 0;
};
}  // namespace

class OperationDialogs : public ImageFixture {
protected:
    // A 128 MiB MBR image with a 40 MiB FAT32 partition "OLDFAT" at 1 MiB and free space after it.
    void UseDataDisk() {
        const QString image = MakeImage("data.img", 128, "label: dos\nstart=2048, size=81920, type=c\n");
        ASSERT_EQ(RunTool("mkfs.fat", {"-F", "32", "-n", "OLDFAT", "--offset", "2048", image, "40960"}).exitCode, 0);
        UseDisks({image});
    }

    // Runs the controller on the item and records the first window it shows (then cancels).
    Seen Look(const char* controller, IManagerItem* item) {
        Seen seen;
        WidgetKit::SetModalAnswerer([&seen](QWidget* window, const QString&) {
            if (seen.object.isEmpty()) {
                seen.object = window->objectName();
                seen.title = window->windowTitle();
                if (auto* line = window->findChild<QLabel*>("id_opdlg_target")) seen.target = line->text();
                if (auto* pop = qobject_cast<CBPPopWnd*>(window)) seen.buttons = pop->GetButtons();
            }
            return 0;
        });
        EXPECT_EQ(AddOperation(controller, item), -8) << controller;
        return seen;
    }
};

TEST_F(OperationDialogs, TitleAndFirstLineNameTheTarget) {
    ASSERT_NO_FATAL_FAILURE(UseDataDisk());
    const int ok = CBPPopWnd::Ok | CBPPopWnd::Cancel, yesNo = CBPPopWnd::Yes | CBPPopWnd::No;
    const struct {
        const char* controller;
        int entry;  // -1: the disk
        const char* object;
        const char* title;
        const char* target;
        int buttons;
    } cases[] = {
        {"07_CCreateController", 1, "CreatePartitionDialog", "Create - Unallocated space on Disk 0",
         "Unallocated space on Disk 0 - 87 MB", ok},
        {"04_CFormatPartitionController", 0, "FormatPartitionDialog", "Format - Partition 1 on Disk 0",
         "Partition 1 on Disk 0 \"OLDFAT\" - FAT32, 40 MB", ok},
        {"20_CPartitionLabelController", 0, "PartitionLabelDialog", "Change Label - Partition 1 on Disk 0",
         "Partition 1 on Disk 0 \"OLDFAT\" - FAT32, 40 MB", ok},
        {"05_CDeletePartitionController", 0, "ConfirmDialog", "Delete - Partition 1 on Disk 0",
         "Partition 1 on Disk 0 \"OLDFAT\" - FAT32, 40 MB", yesNo},
        {"12_CWipeDiskController", -1, "ConfirmDialog", "Wipe Data - Disk 0", "Disk 0 - 128 MB, MBR", yesNo},
    };
    for (const auto& c : cases) {
        IManagerItem* item = c.entry < 0 ? Disk(0) : Entry(0, c.entry);
        ASSERT_NE(item, nullptr) << c.controller;
        const Seen seen = Look(c.controller, item);
        EXPECT_EQ(seen.object.toStdString(), c.object) << c.controller;
        EXPECT_EQ(seen.title.toStdString(), c.title) << c.controller;
        EXPECT_EQ(seen.target.toStdString(), c.target) << c.controller;
        EXPECT_EQ(seen.buttons, c.buttons) << c.controller;
    }
}
