// What the confirmation of a conversion says of its plan, built from plans as the engine makes
// them: a formatted system partition names what goes and what is copied back, a partition taken
// as it is or made in free space says where, and a dropped partition names what is lost with it.
#include <gtest/gtest.h>

#include "ConversionPlanWords.h"
#include "DeviceItems.h"

namespace {

using panelhost::ConversionPlanWords;
using panelhost::DroppedPartitionWords;

// Sizes come in MiB and are shifted by 20 into bytes, so 500 becomes 524,288,000. The parameters
// are 64-bit because 20000 MiB, used below, would overflow 32 bits. Whatever is not set here, such
// as the flags and the label, is left for the caller.
DiskStylePlanPartition Partition(int64_t startMiB, int64_t lengthMiB, int fileSystem, char letter = 0) {
    DiskStylePlanPartition p;
    p.start = startMiB << 20;
    p.length = lengthMiB << 20;
    p.fileSystem = fileSystem;
    p.driveLetter = letter;
    return p;
}

// System Reserved (NTFS, 500 MB) then C:, as Windows Setup lays them out.
DiskStylePlan SetupPlan() {
    DiskStylePlan plan;
    plan.toGpt = true;
    plan.systemDisk = true;
    DiskStylePlanPartition esp = Partition(1, 500, devmodel::kFsFat32);
    esp.label = "System Reserved";
    // The partition is the system partition now and is formatted to serve as the EFI one. The
    // tests take FORMATTED in the words as the sign of this, and its absence when the flag is not
    // set.
    esp.efiSystem = esp.formatted = esp.system = true;
    // fileSystem holds what the partition becomes, this field what it was: the words must say both
    // "FORMATTED as FAT32" and "(NTFS, 500 MB)".
    esp.formerFileSystem = devmodel::kFsNtfs;
    // Starts at 501 MiB, right where the first partition ends (1 + 500), so no gap lies between
    // them.
    DiskStylePlanPartition windows = Partition(501, 20000, devmodel::kFsNtfs, 'C');
    windows.boot = true;
    // The order matters: the test below fills in its case through partitions[0], which must be the
    // system partition.
    plan.partitions = {esp, windows};
    return plan;
}

// One string lets a fragment be looked for in all lines at once. A fragment without a line break
// still has to lie within a single line to match.
QString Joined(const QStringList& lines) { return lines.join(QLatin1Char('\n')); }

TEST(ConfirmationWords, AFormattedSystemPartitionNamesWhatGoesAndWhatIsCopiedBack) {
    struct Case {
        const char* name;
        std::vector<std::string> replaced, copies, copiedBack;
        // Counted apart from copiedBack, which names top-level entries: in the first case two
        // folders are named but three files are reported.
        uint32_t copiedBackFiles;
        std::vector<const char*> said, unsaid;
    };
    // Several fragments stop at a semicolon or comma because a size may follow, and the cases set
    // none. The second case pins the shortening of long lists: of five copies three are named and
    // the rest become "2 more".
    const Case cases[] = {
        {"boot files, a copy and Windows RE",
         {"\\bootmgr", "\\BOOTSECT.BAK", "\\Boot\\BCD"},
         {"\\Boot\\Fonts\\wgl4_boot.ttf"},
         {"Recovery", "System Volume Information"},
         3,
         {"is FORMATTED as FAT32", "\"System Reserved\" (NTFS, 500 MB), this Windows' system partition",
          "Formatting lets go only of Windows' BIOS boot files, which the UEFI boot files replace (\\bootmgr, "
          "\\BOOTSECT.BAK and \\Boot\\BCD;",
          "and of a file that is a copy of one staying on the Windows partition (\\Boot\\Fonts\\wgl4_boot.ttf;",
          "Everything else it holds is copied back onto it byte for byte: \\Recovery and \\System Volume "
          "Information (3 files,",
          "The other partitions keep their place and their data."},
         {"holds only", "Every partition keeps"}},
        {"many copies, nothing else",
         {"\\bootmgr"},
         {"\\Boot\\a.mui", "\\Boot\\b.mui", "\\Boot\\c.mui", "\\Boot\\d.mui", "\\Boot\\e.mui"},
         {},
         0,
         {"5 files that are copies of files staying on the Windows partition (\\Boot\\a.mui, \\Boot\\b.mui, "
          "\\Boot\\c.mui and 2 more;",
          "It holds nothing else."},
         {"copied back"}},
        {"a partition whose only BIOS file is the boot manager, beside a person's files",
         {"\\bootmgr"},
         {},
         {"Boot", "notes.txt"},
         2,
         {"lets go only of Windows' BIOS boot files, which the UEFI boot files replace (\\bootmgr;",
          "copied back onto it byte for byte: \\Boot and \\notes.txt (2 files,"},
         {"copies of files", "It holds nothing else."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh plan for each case, so no list carries over from the case before.
        DiskStylePlan plan = SetupPlan();
        DiskStylePlanPartition& esp = plan.partitions[0];
        esp.replaced = c.replaced;
        esp.copies = c.copies;
        esp.copiedBack = c.copiedBack;
        esp.copiedBackFiles = c.copiedBackFiles;
        const QString words = Joined(ConversionPlanWords(plan));
        for (const char* said : c.said)
            EXPECT_TRUE(words.contains(QString::fromUtf8(said))) << said << "\n" << words.toStdString();
        // Guards against sentences that contradict the case, such as "It holds nothing else."
        // beside files that are copied back.
        for (const char* unsaid : c.unsaid)
            EXPECT_FALSE(words.contains(QString::fromUtf8(unsaid))) << unsaid << "\n" << words.toStdString();
    }
}

// One plan is changed step by step through four states, so each block depends on the changes made
// before it.
TEST(ConfirmationWords, AnEfiSystemPartitionTakenAsItIsOrMadeInFreeSpaceSaysWhere) {
    DiskStylePlan plan;
    plan.toGpt = true;
    plan.systemDisk = true;
    DiskStylePlanPartition windows = Partition(1, 20000, devmodel::kFsNtfs, 'C');
    windows.boot = true;
    // Begins at 20001 MiB, directly after Windows (1 + 20000), which is why the words place it
    // after C:.
    DiskStylePlanPartition made = Partition(20001, 260, devmodel::kFsFat32);
    made.efiSystem = made.created = true;
    plan.partitions = {windows, made};
    QString words = Joined(ConversionPlanWords(plan));
    EXPECT_TRUE(words.contains("Every partition keeps its place and its data.")) << words.toStdString();
    EXPECT_TRUE(words.contains("a new FAT32 partition of 260 MB is made for it in the free space after C: (NTFS,"))
        << words.toStdString();
    EXPECT_FALSE(words.contains("FORMATTED")) << words.toStdString();

    // Only the order in the list changes; the start values stay as they were. The expected place,
    // before Windows instead of after it, thus follows the list order.
    std::swap(plan.partitions[0], plan.partitions[1]);
    words = Joined(ConversionPlanWords(plan));
    EXPECT_TRUE(words.contains("in the free space just before the Windows partition")) << words.toStdString();

    // Bound after the swap, so this is the 260 MB FAT32 partition. With created cleared it counts
    // as one already on the disk, and its first place in the list makes it "Partition 1".
    DiskStylePlanPartition& fat = plan.partitions[0];
    fat.created = false;
    fat.label = "BOOT";
    words = Joined(ConversionPlanWords(plan));
    EXPECT_TRUE(words.contains("Partition 1 \"BOOT\" (FAT32, 260 MB) becomes the EFI system partition"))
        << words.toStdString();
    EXPECT_FALSE(words.contains("FORMATTED")) << words.toStdString();

    // Taken as it is over Windows' own boot files it holds: those are named, and no longer is every
    // partition said to keep its data.
    fat.replaced = {"\\EFI\\Boot\\bootx64.efi", "\\EFI\\Microsoft\\Boot\\BCD"};
    // 2 << 20 is 2,097,152 bytes, shown as "2 MB" after the file names.
    fat.replacedBytes = 2 << 20;
    words = Joined(ConversionPlanWords(plan));
    EXPECT_TRUE(words.contains("The other partitions keep their place and their data.")) << words.toStdString();
    EXPECT_TRUE(
        words.contains("Partition 1 \"BOOT\" (FAT32, 260 MB) keeps its place and becomes the EFI system "
                       "partition"))
        << words.toStdString();
    EXPECT_TRUE(
        words.contains("They take the place of Windows' own boot files it holds (\\EFI\\Boot\\bootx64.efi "
                       "and \\EFI\\Microsoft\\Boot\\BCD; 2 MB); everything else it holds stays as it is."))
        << words.toStdString();
    EXPECT_FALSE(words.contains("Every partition keeps")) << words.toStdString();
    EXPECT_FALSE(words.contains("FORMATTED")) << words.toStdString();
}

TEST(ConfirmationWords, APartitionLeftOutByConvertToMbrNamesWhatIsLostWithIt) {
    DiskStylePlanDropped esp;
    esp.gptKind = 1;
    esp.fileSystem = devmodel::kFsFat32;
    esp.length = 500ll << 20;
    // Both flags stay set for the whole test, so the change of wording further down comes from the
    // lost list alone.
    esp.holdsFiles = esp.holdsReplacedBootFiles = true;
    DiskStylePlanDroppedEntry recovery;
    recovery.name = "Recovery";
    recovery.folder = true;
    // 73 << 20 bytes gives the "73 MB" expected below; the name is given without the backslash
    // that the words put before it.
    recovery.bytes = 73ull << 20;
    esp.lost = {recovery};
    QString words = DroppedPartitionWords(esp);
    EXPECT_TRUE(words.startsWith("The EFI system partition (FAT32, 500 MB) holds Windows' boot files"))
        << words.toStdString();
    EXPECT_TRUE(words.contains("and \\Recovery (73 MB), which is lost")) << words.toStdString();

    // With nothing left to lose, the same partition must be said to hold only boot files.
    esp.lost.clear();
    words = DroppedPartitionWords(esp);
    EXPECT_TRUE(words.contains("holds only Windows' boot files")) << words.toStdString();
}

}  // namespace
