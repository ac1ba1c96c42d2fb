// The description texts of disks and partitions: the words for each kind of disk and
// entry, the GPT kinds and flags read from real tables, the classification of partitions
// whose file system the model did not recognise (and what it writes back), and which
// words the translate flag governs.
#include <gtest/gtest.h>

#include <QTranslator>

#include "DeviceItems.h"
#include "PartitionSnapshot.h"
#include "ViewFixture.h"
#include "shell/texts/DiskTexts.h"

using namespace viewtest;

namespace {

// Sets only the fields the disk text tests vary and leaves the rest at their defaults, so no
// device or model is needed. The name matters too, because the tests expect the USB word to come
// from it.
CDiskPartInfo DiskRecord(bool dynamic, bool gpt, bool offline, bool readOnly, const char* name) {
    CDiskPartInfo disk;
    disk.dynamic = dynamic;
    disk.gpt = gpt;
    disk.offline = offline;
    disk.readOnly = readOnly;
    disk.name = QString::fromLatin1(name);
    return disk;
}

// Rows of this type are filled by position. The five flags after volumeType share one type, so
// changing their order would still compile and silently change what every row tests.
struct EntryCase {
    const char* what;
    bool dynamic;
    int volumeType;
    bool system, boot, active, hidden, primary;
    uint8_t type;
    const char* expected;
};

// Gives 0 both for a null item and for one without a partition entry interface. GetFileSystemText
// reads type 0 as free space, so a failed lookup would show up as "Unallocated" rather than as a
// crash.
uint8_t TypeOf(IManagerItem* item) {
    IPartitionEntry* entry = item ? InterfaceCast<IPartitionEntry>(item) : nullptr;
    return entry ? entry->GetPartitionType() : 0;
}

// The record has no model item behind it, so the flags text has to come from these fields alone.
// The volume type is narrowed to the 16 bits the record holds.
PartInfo Entry(const EntryCase& c) {
    PartInfo entry;
    entry.dynamic = c.dynamic;
    entry.ldmVolumeType = uint16_t(c.volumeType);
    entry.system = c.system;
    entry.boot = c.boot;
    entry.active = c.active;
    entry.hidden = c.hidden;
    entry.primary = c.primary;
    entry.partitionType = c.type;
    return entry;
}

// Stands in for a translation file: every word of the two contexts the texts use gets a
// marker, so a test can tell translated from untranslated words.
class MarkingTranslator : public QTranslator {
public:
    // A null string tells Qt that this translator has no entry, and the source text is then used.
    // Words from other contexts therefore stay unmarked.
    QString translate(const char* context, const char* source, const char*, int) const override {
        const QByteArray c(context);
        if (c == "DiskTexts" || c == "CUIPublic") return QStringLiteral("~") + QString::fromLatin1(source);
        return QString();
    }
    // QTranslator counts itself as empty until a file is loaded. This one makes its words in code,
    // so it has to say that it has content.
    bool isEmpty() const override { return false; }
};

class DiskTextsTest : public ViewFixture {
protected:
    // The partition items of disk 0 in disk order (unallocated space included).
    QVector<PartInfo> Entries() {
        // The list is built from the current model on each call, so after Rebuild() the items come
        // from the new model. Don't keep an item from before a rebuild.
        QVector<CDiskPartInfo> disks;
        BuildDiskPartInfoList(disks, Model(), true);
        return disks.isEmpty() ? QVector<PartInfo>() : disks.first().partitions;
    }
    // Looks up by start sector rather than by index, because unallocated entries in the list would
    // shift the indexes. Gives null when nothing starts there, which callers must check.
    IManagerItem* ItemAt(int64_t startSector) {
        for (const PartInfo& entry : Entries())
            if (entry.startSector == startSector) return entry.item;
        return nullptr;
    }
};

}  // namespace

// A dynamic disk gets no table style: the third row has gpt set and still reads "Dynamic, USB".
// The USB match is case-sensitive, as the lower-case name in the fourth row shows.
TEST(DiskTexts, KindOfDisk) {
    const struct {
        CDiskPartInfo disk;
        const char* expected;
    } cases[] = {
        {DiskRecord(false, false, false, false, "Demo Disk"), "Basic, MBR"},
        {DiskRecord(false, true, true, true, "Demo Disk"), "Basic, GPT, Offline, Read-Only"},
        {DiskRecord(true, true, false, false, "Kingston USB Device"), "Dynamic, USB"},
        {DiskRecord(false, false, false, false, "kingston usb device"), "Basic, MBR"},
        {DiskRecord(false, false, true, true, "Stick USB Device"), "Basic, MBR, Offline, Read-Only, USB"},
    };
    for (const auto& c : cases) EXPECT_EQ(GetDiskTypeText(c.disk, false), QString::fromLatin1(c.expected));
}

// "Logical" stands for a basic entry that is not primary, but type 0 gives no text at all. Dynamic
// entries start with the volume type's word and show neither Primary, Logical nor Active: the
// spanned row has active set, yet expects only "Spanned, System, Boot".
TEST(DiskTexts, FlagsOfEntries) {
    const EntryCase cases[] = {
        {"basic system active primary", false, 0, true, false, true, false, true, 0x07, "System, Active, Primary"},
        {"logical without flags", false, 0, false, false, false, false, false, 0x07, "Logical"},
        {"free space without its disk", false, 0, false, false, false, false, false, 0x00, ""},
        {"hidden primary", false, 0, false, false, false, true, true, 0x17, "Hidden, Primary"},
        {"every basic flag", false, 0, true, true, true, true, true, 0x07, "System, Boot, Active, Hidden, Primary"},
        {"dynamic simple boot", true, 7, false, true, false, false, false, 0x42, "Simple, Boot"},
        {"dynamic spanned system boot", true, 3, true, true, true, false, false, 0x42, "Spanned, System, Boot"},
        {"dynamic unknown type", true, 1, false, false, false, false, false, 0x42, ""},
    };
    for (const EntryCase& c : cases)
        EXPECT_EQ(GetPartitionFlagsText(Entry(c), false), QString::fromLatin1(c.expected)) << c.what;
}

// The array index is the volume type, so the loop bound must equal the number of strings. Types 2
// and 7 both read "Simple"; 1 and 8 have no word.
TEST(DiskTexts, DynamicVolumeTypes) {
    const char* expected[] = {"Unallocated", "", "Simple", "Spanned", "Striped", "Mirror", "RAID-5", "Simple", ""};
    for (int type = 0; type < 9; ++type)
        EXPECT_EQ(GetDynamicVolumeTypeText(type, false), QString::fromLatin1(expected[type])) << type;
}

TEST_F(DiskTextsTest, GptKindsAndFlagsFromATable) {
    // ESP, reserved, recovery, data (System), data (hidden + Boot), hidden data, Linux.
    UseDisks({{QStringLiteral("gpt.img"), 160 * MiB,
               QStringLiteral("label: gpt\n"
                              "start=2048, size=20480, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B\n"
                              "start=22528, size=20480, type=E3C9E316-0B5C-4DB8-817D-F92DF00215AE\n"
                              "start=43008, size=20480, type=DE94BBA4-06D1-4D40-A16A-BFD50179D6AC\n"
                              "start=63488, size=20480, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n"
                              "start=83968, size=20480, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, attrs=\"GUID:62\"\n"
                              "start=104448, size=20480, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, "
                              "attrs=\"GUID:62\"\n"
                              "start=124928, size=20480, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n"),
               QStringLiteral("[Volume@32505856]\nSystem=1\n[Volume@42991616]\nBoot=1\n")}});
    // The sidecar names volumes by byte offset, the table by sector: 63488 * 512 = 32505856 is the
    // System volume and 83968 * 512 = 42991616 the Boot one. Partitions 83968 and 104448 both
    // carry attribute 62, but "Hidden" is expected only for the one that is not Boot. The Linux
    // type counts as a data partition.
    const struct {
        int64_t start;
        const char* type;
        const char* flags;
    } cases[] = {
        {2048, "EFI System Partition", "EFI System Partition"}, {22528, "Reserved Partition", "Reserved Partition"},
        {43008, "Recovery Partition", "Recovery Partition"},    {63488, "Data Partition", "System, Data Partition"},
        {83968, "Data Partition", "Boot, Data Partition"},      {104448, "Data Partition", "Hidden, Data Partition"},
        {124928, "Data Partition", "Data Partition"},
    };
    for (const auto& c : cases) {
        IManagerItem* item = ItemAt(c.start);
        ASSERT_NE(item, nullptr) << c.start;
        EXPECT_EQ(GetGptPartitionTypeText(item, false), QString::fromLatin1(c.type)) << c.start;
        EXPECT_EQ(GetGptPartitionFlagsText(item, false), QString::fromLatin1(c.flags)) << c.start;
    }
    // Neither a null item nor a whole disk is a partition, so both give an empty text.
    EXPECT_EQ(GetGptPartitionFlagsText(nullptr, false), QString());
    EXPECT_EQ(GetGptPartitionTypeText(Disk(0), false), QString());
}

TEST_F(DiskTextsTest, UnrecognisedFileSystemsAreClassifiedOnce) {
    // Three blank partitions: a file-system type, the same with a byte at offset 40, and a
    // Linux type; then a type 0x07 whose start is blank only up to byte 35.
    UseDisks({{QStringLiteral("mbr.img"), 64 * MiB,
               QStringLiteral("label: dos\nstart=2048, size=20480, type=7\nstart=22528, size=20480, type=7\n"
                              "start=43008, size=20480, type=83\n")}});
    // A non-zero byte at offset 40 is enough to turn the second partition from "Unformatted" into
    // "Other", while the one at offset 35 below leaves the first "Unformatted".
    WriteBytes(QStringLiteral("mbr.img"), 22528 * 512 + 40, QByteArray(1, '\x01'));
    WriteBytes(QStringLiteral("mbr.img"), 2048 * 512 + 35, QByteArray(1, '\x01'));
    // The bytes went into the image after UseDisks, so the items are taken from a model built
    // anew.
    Rebuild();
    const struct {
        int64_t start;
        const char* text;
        int code;
    } cases[] = {{2048, "Unformatted", 10}, {22528, "Other", 23}, {43008, "Other", 23}};
    for (const auto& c : cases) {
        IManagerItem* item = ItemAt(c.start);
        ASSERT_NE(item, nullptr);
        IFileSystemPartition* fs = InterfaceCast<IFileSystemPartition>(item);
        ASSERT_NE(fs, nullptr);
        // This must come before the text call, which replaces the 255 in the item with 10 or 23.
        // The check after that call reads the stored code.
        ASSERT_EQ(fs->GetFileSystemType(), 255) << "the fixture partition must be unrecognised";
        EXPECT_EQ(GetFileSystemText(TypeOf(item), 255, item, false), QString::fromLatin1(c.text)) << c.start;
        EXPECT_EQ(fs->GetFileSystemType(), c.code) << c.start;
    }
    EXPECT_EQ(GetFileSystemText(0, 255, nullptr, false), QStringLiteral("Unallocated"));
    // Without an item the start counts as blank but the type not as a file-system one, so the
    // answer is "Other", as for the blank Linux partition at 43008.
    EXPECT_EQ(GetFileSystemText(0x07, 255, nullptr, false), QStringLiteral("Other"));
    EXPECT_TRUE(IsPartitionStartBlank(nullptr));
    EXPECT_FALSE(IsFileSystemPartitionType(nullptr));
}

TEST(DiskTexts, TranslateFlagGovernsEveryWordButFileSystemNames) {
    // Qt installs translators on the application object, so it has to exist first.
    guitest::EnsureApp();
    MarkingTranslator translator;
    QCoreApplication::installTranslator(&translator);
    CDiskPartInfo disk = DiskRecord(false, true, true, false, "");
    EXPECT_EQ(GetDiskTypeText(disk, false), QStringLiteral("Basic, GPT, Offline"));
    EXPECT_EQ(GetDiskTypeText(disk, true), QStringLiteral("~Basic, ~GPT, ~Offline"));
    // The file system name is marked even with the flag off, while "Unallocated" below follows the
    // flag. Type 0 also wins over file system code 4.
    EXPECT_EQ(GetFileSystemText(0x07, 4, nullptr, false), QStringLiteral("~NTFS"));
    EXPECT_EQ(GetFileSystemText(0, 4, nullptr, false), QStringLiteral("Unallocated"));
    EXPECT_EQ(GetFileSystemText(0, 4, nullptr, true), QStringLiteral("~Unallocated"));
    // The translator acts on the whole application and is a local object. The checks above are
    // EXPECTs, which do not leave the test early, so this line is reached even when one fails.
    QCoreApplication::removeTranslator(&translator);
}
