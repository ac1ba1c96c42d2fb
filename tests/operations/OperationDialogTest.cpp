// The operation dialogs' common frame: every dialog names its operation and its target in
// the title and describes the target in its first line; a question has Yes and No; Create's
// size field says the sizes it takes.
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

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

// Create's size field says which sizes it takes, under the field, narrowed by the file system
// chosen; a size typed outside them stays as typed, with the reason in words and OK disabled,
// where it was once put back silently (0 to the previous size, 99999 to the largest).
TEST_F(OperationDialogs, CreateSaysTheSizesItTakesAndKeepsWhatIsTyped) {
    ASSERT_NO_FATAL_FAILURE(UseDataDisk());
    struct Step {
        QString typed;  // into the size field (after clearing it); empty: nothing typed
        int fileSystem;
        QString range, shown, reason;
        bool ok;
    };
    const QString ntfs = QStringLiteral("From 8 MB to 87 MB");
    const QString fat32 = QStringLiteral("From 34 MB to 87 MB");
    const QString any = QStringLiteral("From 1 MB to 87 MB");
    const QString outside = QStringLiteral("%1 MB is outside the sizes allowed here: from 8 MB to 87 MB.");
    const Step steps[] = {
        {QString(), devmodel::kFsNtfs, ntfs, "87 MB", QString(), true},
        {"0", devmodel::kFsNtfs, ntfs, "0 MB", outside.arg(0), false},
        {"99999", devmodel::kFsNtfs, ntfs, "99999 MB", outside.arg(99999), false},
        {"", devmodel::kFsNtfs, ntfs, " MB", "Type a size from 8 MB to 87 MB.", false},
        {"20", devmodel::kFsFat32, fat32, "20 MB", "FAT32 needs a partition of at least 34 MB.", false},
        {"40", devmodel::kFsFat32, fat32, "40 MB", QString(), true},
        {"1", devmodel::kFsUnformatted, any, "1 MB", QString(), true},
    };
    std::vector<std::string> seen;
    QString stepped;
    WidgetKit::SetModalAnswerer([&](QWidget* window, const QString&) {
        auto* size = window->findChild<QSpinBox*>("sizeMiB");
        auto* edit = size ? size->findChild<QLineEdit*>() : nullptr;
        auto* box = window->findChild<QComboBox*>("fileSystem");
        auto* range = window->findChild<QLabel*>("sizeRange");
        auto* reason = window->findChild<QLabel*>("id_opdlg_reason");
        auto* ok = qobject_cast<CBPPopWnd*>(window)->GetBtn(CBPPopWnd::Ok);
        if (!size || !edit || !box || !range || !reason || !ok) {
            ADD_FAILURE() << "a field is missing";
            return 0;
        }
        for (const Step& step : steps) {
            box->setCurrentIndex(box->findData(step.fileSystem));
            if (!step.typed.isNull()) {
                // As typed: the old digits selected and replaced.
                edit->setSelection(0, edit->text().size() - 3);
                edit->del();
                edit->insert(step.typed);
            }
            seen.push_back(QStringLiteral("%1 | %2 | %3 | %4")
                               .arg(range->text(), edit->text(),
                                    reason->isVisibleTo(window) ? reason->text() : QString(),
                                    ok->isEnabled() ? "OK" : "no OK")
                               .toStdString());
        }
        // A step from a size past the largest lands on the largest.
        edit->setSelection(0, edit->text().size() - 3);
        edit->insert("99999");
        box->setCurrentIndex(box->findData(int(devmodel::kFsNtfs)));
        size->stepBy(1);
        stepped = edit->text();
        return 0;
    });
    EXPECT_EQ(AddOperation("07_CCreateController", Entry(0, 1)), -8);
    std::vector<std::string> expected;
    for (const Step& step : steps)
        expected.push_back(QStringLiteral("%1 | %2 | %3 | %4")
                               .arg(step.range, step.shown, step.reason, step.ok ? "OK" : "no OK")
                               .toStdString());
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(stepped.toStdString(), "87 MB");
}

// Clone Disk offers first a target disk that holds no partition, where there is one, so that
// a clone accepted as it opens deletes nothing; without one, the first target as before.
TEST_F(OperationDialogs, CloneDiskOffersAnEmptyDiskFirst) {
    const QByteArray one = "label: dos\nstart=2048, size=40960, type=83\n";
    const QString source = MakeImage("source.img", 64, one);
    const QString data = MakeImage("data.img", 64, one);
    const QString empty = MakeImage("empty.img", 64, "label: gpt\n");
    const struct {
        QStringList images;
        QString chosen;  // the target's key: its disk number
    } cases[] = {{{source, data, empty}, "2"}, {{source, data}, "1"}};
    for (const auto& c : cases) {
        UseDisks(c.images);
        QString chosen;
        WidgetKit::SetModalAnswerer([&](QWidget* window, const QString&) {
            if (auto* target = window->findChild<QComboBox*>("cloneTarget")) chosen = target->currentData().toString();
            return 0;
        });
        EXPECT_EQ(AddOperation("02_CCloneController", Disk(0)), -8);
        EXPECT_EQ(chosen, c.chosen) << c.images.size() << " disks";
    }
}
