// Texts that told a new user something untrue: the kind of a disk without a partition table,
// what free space on an MBR disk would become, the language box of the settings at a first
// start. Fixture images with tables written by sfdisk; the model and the views built over them.
#include <gtest/gtest.h>

#include "CBPComboBox.h"
#include "ViewFixture.h"
#include "dialogs/settings/CSettingDlg.h"
#include "shell/disklist/CDiskPartSelTree.h"
#include "shell/texts/DiskTexts.h"

namespace {

using viewtest::FixtureDisk;
using viewtest::MiB;

class WindowTexts : public viewtest::ViewFixture {
protected:
    // The type column of every free-space row of disk 0, in disk order.
    QStringList FreeSpaceWords() {
        QStringList words;
        QVector<CDiskPartInfo> disks;
        BuildDiskPartInfoList(disks, Model(), true);
        for (const PartInfo& entry : disks.value(0).partitions)
            if (entry.IsUnallocated() && entry.size >= 8 * MiB) words << GetPartitionFlagsText(entry, false);
        return words;
    }
};

TEST_F(WindowTexts, FreeSpaceOnAnMbrDiskReadsAsWhatAPartitionThereWouldBe) {
    const struct {
        const char* what;
        const char* script;
        QStringList expected;
    } cases[] = {
        {"two primaries, space behind them",
         "label: dos\nstart=2048, size=20480, type=7\nsize=20480, type=7\n",
         {"Primary"}},
        {"four primaries: no slot for the space behind them",
         "label: dos\nstart=2048, size=20480, type=7\nsize=20480, type=7\nsize=20480, type=7\nsize=20480, type=7\n",
         {""}},
        {"space inside the extended partition, and behind it with a slot left",
         "label: dos\nstart=2048, size=20480, type=7\nstart=22528, size=81920, type=5\nstart=24576, size=20480, "
         "type=7\n",
         {"Logical", "Primary"}},
        {"three primaries and the container: the space behind takes nothing",
         "label: dos\nstart=2048, size=20480, type=7\nsize=20480, type=7\nsize=20480, type=7\nstart=63488, "
         "size=40960, type=5\nstart=65536, size=10240, type=7\n",
         {"Logical", ""}},
    };
    for (const auto& c : cases) {
        UseDisks({FixtureDisk{QStringLiteral("mbr.img"), 160 * MiB, QString::fromLatin1(c.script)}});
        EXPECT_EQ(FreeSpaceWords(), c.expected) << c.what;
    }
}

TEST_F(WindowTexts, ADiskWithoutTableSaysItIsNotInitialized) {
    UseDisks({FixtureDisk{QStringLiteral("blank.img"), 64 * MiB},
              FixtureDisk{QStringLiteral("mbr.img"), 64 * MiB, QStringLiteral("label: dos\nstart=2048, type=7\n")},
              FixtureDisk{QStringLiteral("bad.img"), 64 * MiB, QString(), QString(), QString(), 512,
                          viewtest::OverlappingMbr()}});
    CDiskPartSelTree list(false);
    list.SetManager(Model());
    QStringList rows;
    for (int i = 0; i < list.topLevelItemCount(); ++i)
        rows << list.topLevelItem(i)->data(0, Qt::ToolTipRole).toString();
    EXPECT_EQ(rows, QStringList({"<b>Disk 0</b> (64 MB, Not Initialized)", "<b>Disk 1</b> (63 MB, Basic, MBR)",
                                 "<b>Disk 2</b> (64 MB, Basic, MBR, Damaged partition table)"}));
    // Its free space is no primary or logical space: there is no table to put it in.
    EXPECT_EQ(FreeSpaceWords(), QStringList({""}));
}

TEST_F(WindowTexts, TheSettingsLanguageBoxShowsEnglishBeforeALanguageWasChosen) {
    UseDemoDisks();  // a fresh registry: no language stored yet
    CSettingDlg window(nullptr);
    ASSERT_NE(window.LanguageBox(), nullptr);
    EXPECT_EQ(window.LanguageBox()->currentText(), QStringLiteral("English"));
}

}  // namespace
