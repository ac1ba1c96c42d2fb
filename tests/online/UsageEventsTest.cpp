// Usage events through the real statistics library: nothing is recorded before the user
// agrees; afterwards every sender's event arrives with its pairs in order and its exact
// attribute text.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <functional>

#include "../hub/HubTestTree.h"
#include "OnlineTestKit.h"
#include "SizeFormat.h"
#include "dialogs/stats/UsageEvents.h"

using onlinetest::Pairs;

namespace {

// Fills only the fields the tests vary; system, boot and badVolume keep their defaults and are set
// afterwards where a test needs them. In the expected texts file system 4 reads as NTFS and 3 as
// FAT32.
PartInfo Entry(uint8_t index, uint8_t type, char letter, const QString& label, int fs, bool primary, int64_t size,
               int64_t used) {
    PartInfo info;
    info.index = index;
    info.partitionType = type;
    info.driveLetter = letter;
    info.label = label;
    info.fileSystem = fs;
    info.primary = primary;
    info.size = size;
    info.used = used;
    return info;
}

// The ll suffix makes the product 64-bit from the start, and the type keeps multiples such as 100
// * GiB 64-bit too, which a 32-bit int could not hold.
constexpr int64_t GiB = 1024ll * 1024 * 1024;

// Disk 0 (MBR): C: "System" NTFS primary, free space, D: "Data" FAT32 logical.
// Disk 1 (GPT): E: without label NTFS, free space.
QVector<CDiskPartInfo> TwoDisks() {
    CDiskPartInfo first;
    first.diskNumber = 0;
    first.name = QStringLiteral("Maker Disk");
    // Free space is an entry of its own with type 0, no letter and the label "*". It takes up an
    // index, so D: has index 2 and not 1. The sizes add up to the disk's total: 50 + 10 + 40 = 100
    // GiB.
    first.partitions = {Entry(0, 0x07, 'C', QStringLiteral("System"), 4, true, 50 * GiB, 20 * GiB),
                        Entry(1, 0, 0, QStringLiteral("*"), 0, false, 10 * GiB, 0),
                        Entry(2, 0x0B, 'D', QStringLiteral("Data"), 3, false, 40 * GiB, 1 * GiB)};
    first.totalSize = 100 * GiB;
    CDiskPartInfo second;
    second.diskNumber = 1;
    second.gpt = true;
    second.name = QStringLiteral("USB Device Stick");
    // The missing label matters: label and letter are joined with a space, so this partition is
    // expected as " E: (NTFS)" with the space in front.
    second.partitions = {Entry(0, 0x07, 'E', QString(), 4, true, 8 * GiB, 2 * GiB),
                         Entry(1, 0, 0, QStringLiteral("*"), 0, false, 1 * GiB, 0)};
    second.totalSize = 9 * GiB;
    return {first, second};
}

// Expected sizes come from the program's own formatter, so these tests check which size lands in
// which place and not how a size is written.
QString Size(int64_t bytes) { return FormatSizeTb(static_cast<uint64_t>(bytes), 2, false); }

class UsageEventsTest : public HubTestTree {
protected:
    void SetUp() override {
        HubTestTree::SetUp();
        Write(QStringLiteral("res/UIConfig.ini"), "[Public]\nshowNewDiskHint=true\n");
        MakeHub();
    }
    // gtest builds a new fixture object for each test, so the recorder is new as well, and it
    // already exists when SetUp() makes the hub.
    onlinetest::StatRecorder m_stats;
};

// Goes through three states of consent: not yet given, given and withdrawn. The same senders are
// called throughout, so only the consent changes the outcome.
TEST_F(UsageEventsTest, NothingIsRecordedUntilTheUserAgreesAndNothingAfterTheyLeave) {
    EXPECT_FALSE(UsageEventsStatWrapper().IsEnableUserInfoCollect());
    SendStatInfo(QStringLiteral("Home"), QStringLiteral("Info_Start"));
    SendStatError(0x10006, QString());
    SendNewDiskEvent(TwoDisks(), true);
    // Stricter than counting lines: without consent not even the events file may be created,
    // whichever of the three senders was called.
    EXPECT_FALSE(QFile::exists(m_stats.EventsFile()));

    m_stats.Agree(true);
    EXPECT_TRUE(UsageEventsStatWrapper().IsEnableUserInfoCollect());
    SendStatInfo(QStringLiteral("Home"), QStringLiteral("Info_Start"));
    const QList<QJsonObject> lines = m_stats.Lines();
    // Exactly one line also shows that the events sent before consent were dropped, not kept back
    // and delivered later.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].value(QStringLiteral("app")).toString(), QString::fromLatin1(kStatApplicationId));
    EXPECT_EQ(lines[0].value(QStringLiteral("flags")).toArray(), (QJsonArray{0, 1}));

    m_stats.Agree(false);
    SendStatInfo(QStringLiteral("Home"), QStringLiteral("Click_Help"));
    // The count stays at 1: the new click is not added, and withdrawing consent does not erase the
    // line already recorded.
    EXPECT_EQ(m_stats.Lines().size(), 1);
}

// Each row calls one sender and compares the complete list of recorded events, so an extra event,
// a missing pair or a changed order fails the row.
TEST_F(UsageEventsTest, EachSenderDeliversItsPairsInOrder) {
    m_stats.Agree(true);
    const QString home = QStringLiteral("Home");
    const auto P = [](const char* key, const QString& value) { return qMakePair(QString::fromLatin1(key), value); };
    // Numbering starts again on each disk while all entries share one object, so a later disk
    // replaces equal keys. Disk 0 gives Partition1 (C:), Unallocated Space1 (10 GiB) and
    // Partition2 (D:); disk 1 then gives Partition1 (E:) and Unallocated Space1 (1 GiB). What
    // remains is E:, D: and the 1 GiB of free space.
    const QString partitions = QStringLiteral(
                                   "{\"Partitioninfo\":{"
                                   "\"Partition1\":[\" E: (NTFS)\",\"%1\",\"%2\",\"Primary\"],"
                                   "\"Partition2\":[\"Data D: (FAT32)\",\"%3\",\"%4\",\"Logical\"],"
                                   "\"Unallocated Space1\":[\"*\",\"%5\",\"*\",\"*\"]}}")
                                   .arg(Size(8 * GiB), Size(2 * GiB), Size(40 * GiB), Size(1 * GiB), Size(1 * GiB));
    // The key is built from the disk number, and the row holds name, total size and partition
    // style.
    const QString disks = QStringLiteral(
                              "{\"Diskinfo\":{\"Disk0\":[\"Maker Disk\",\"%1\",\"mbr\"],"
                              "\"Disk1\":[\"USB Device Stick\",\"%2\",\"gpt\"]}}")
                              .arg(Size(100 * GiB), Size(9 * GiB));
    // Here the name is "Disk 0", made from the number, and not the maker's name used in the disk
    // event. The keys stand in alphabetical order, as QJsonObject keeps them.
    const QString newDisks =
        QStringLiteral(
            "{\"new-disks\":[{\"capacity\":\"%1\",\"disk-type\":\"mbr\",\"name\":\"Disk 0\",\"type\":"
            "\"HDD\"}],\"notify-enable\":\"true\"}")
            .arg(Size(100 * GiB));

    struct Case {
        const char* name;
        std::function<void()> send;
        // A list of events, each a list of pairs, which is why the rows have double braces. An
        // empty list means that the sender must record nothing.
        QList<Pairs> expected;
    };
    // The pairs come as Window, Source, Activity, Attribute. An empty source or attribute is left
    // out, but an empty window is still sent. An error without a window is reported under "Home"
    // with its code in lower-case hex, and code 0 sends nothing. An empty string map still sends
    // the event without an attribute, whereas an empty JSON object, empty list maps or an empty
    // disk list suppress it.
    const QList<Case> cases{
        {"plain",
         [&] { SendStatInfo(home, QStringLiteral("Click_Help")); },
         {{P("Window", home), P("Activity", QStringLiteral("Click_Help"))}}},
        {"source before activity",
         [&] { SendStatInfo(home, QStringLiteral("Click_SmartSpaceAdjustment"), QString(), QStringLiteral("List")); },
         {{P("Window", home), P("Source", QStringLiteral("List")),
           P("Activity", QStringLiteral("Click_SmartSpaceAdjustment"))}}},
        {"all four",
         [&] { SendStatInfo(home, QStringLiteral("Click_X"), QStringLiteral("a"), QStringLiteral("Map")); },
         {{P("Window", home), P("Source", QStringLiteral("Map")), P("Activity", QStringLiteral("Click_X")),
           P("Attribute", QStringLiteral("a"))}}},
        {"empty window still sent",
         [&] { SendStatInfo(QString(), QStringLiteral("Info_Start")); },
         {{P("Window", QString()), P("Activity", QStringLiteral("Info_Start"))}}},
        {"error",
         [&] { SendStatError(0x1001C, QString()); },
         {{P("Window", home), P("Activity", QStringLiteral("Info_Error")), P("Attribute", QStringLiteral("0x1001c"))}}},
        {"error 0", [&] { SendStatError(0, home); }, {}},
        {"empty map",
         [&] { SendStatInfoMap(QStringLiteral("Setting"), QStringLiteral("Click_Save"), {}); },
         {{P("Window", QStringLiteral("Setting")), P("Activity", QStringLiteral("Click_Save"))}}},
        {"map sorted and compact",
         [&] {
             // The keys are given as UE, Language and expected as Language, UE, without spaces:
             // the attribute follows key order and not the order of the call.
             SendStatInfoMap(QStringLiteral("Setting"), QStringLiteral("Click_Save"),
                             {{QStringLiteral("UE"), QStringLiteral("true")}, {QStringLiteral("Language"), "Dansk"}});
         },
         {{P("Window", QStringLiteral("Setting")), P("Activity", QStringLiteral("Click_Save")),
           P("Attribute", QStringLiteral("{\"Language\":\"Dansk\",\"UE\":\"true\"}"))}}},
        {"empty json", [&] { SendStatInfoJson(home, QStringLiteral("Info_X"), QJsonObject()); }, {}},
        {"empty list maps", [&] { SendStatInfoListMaps(home, QStringLiteral("Info_X"), {}, {}); }, {}},
        {"later map replaces earlier",
         [&] {
             // Both maps use the key "k". The string lists are put in after the plain strings, so
             // the list ["l"] replaces "s".
             SendStatInfoMapAndStringLists(home, QStringLiteral("Info_X"), {{QStringLiteral("k"), QStringLiteral("s")}},
                                           {{QStringLiteral("k"), {QStringLiteral("l")}}});
         },
         {{P("Window", home), P("Activity", QStringLiteral("Info_X")),
           P("Attribute", QStringLiteral("{\"k\":[\"l\"]}"))}}},
        {"all forms",
         [&] {
             // The three kinds of map end up side by side in one object: a list, a plain string
             // and a list of objects.
             SendStatInfoAllForms(home, QStringLiteral("Info_X"), {{QStringLiteral("a"), {QStringLiteral("1")}}},
                                  {{QStringLiteral("b"), QStringLiteral("2")}},
                                  {{QStringLiteral("c"), {{{QStringLiteral("d"), QStringLiteral("3")}}}}});
         },
         {{P("Window", home), P("Activity", QStringLiteral("Info_X")),
           P("Attribute", QStringLiteral("{\"a\":[\"1\"],\"b\":\"2\",\"c\":[{\"d\":\"3\"}]}"))}}},
        {"disks",
         [&] { SendDiskInfoEvent(home, QStringLiteral("Info_Disk"), TwoDisks()); },
         {{P("Window", home), P("Activity", QStringLiteral("Info_Disk")), P("Attribute", disks)}}},
        {"no disks", [&] { SendDiskInfoEvent(home, QStringLiteral("Info_Disk"), {}); }, {}},
        {"partitions numbered per disk",
         [&] { SendPartitionInfoEvent(home, QStringLiteral("Info_Partition"), TwoDisks(), 0, true, QString()); },
         {{P("Window", home), P("Activity", QStringLiteral("Info_Partition")), P("Attribute", partitions)}}},
        {"new disks from the notice",
         [&] { SendNewDiskEvent({TwoDisks().first()}, true); },
         {{P("Window", home), P("Activity", QStringLiteral("Info_NewDiskFoundNotify")), P("Attribute", newDisks)}}},
        {"no new disks from the wizard",
         [&] { SendNewDiskEvent({}, false); },
         {{P("Window", QStringLiteral("NewDiskWizard")), P("Activity", QStringLiteral("Info_MultipeNewDisksFound")),
           P("Attribute", QStringLiteral("{\"new-disks\":[]}"))}}},
        {"session",
         [&] {
             // A session sends its pairs just as given, without adding a window or an activity,
             // and keeps a pair whose value is empty.
             SendStatSession({{QStringLiteral("k1"), QStringLiteral("v1")}, {QStringLiteral("k2"), QString()}});
         },
         {{P("k1", QStringLiteral("v1")), P("k2", QString())}}},
    };
    for (const Case& c : cases) {
        // Must come before the send, so that Events() holds this row's events alone.
        m_stats.Clear();
        c.send();
        EXPECT_EQ(m_stats.Events(), c.expected) << c.name << "\n" << onlinetest::Show(m_stats.Events());
    }
}

// Needs no fixture, since these functions work on the data passed in and neither a hub nor a
// recorder takes part.
TEST(DiskStatTextsTest, PartitionTextsAndDiskKinds) {
    PartInfo data = Entry(3, 0x0B, 'D', QStringLiteral("Data"), 3, false, 2 * GiB, GiB);
    // Each flag adds a word after the file system name, system first and boot second.
    data.system = true;
    data.boot = true;
    const QMap<QString, QString> map = BuildPartitionJsonMap(data);
    EXPECT_EQ(map.value(QStringLiteral("partition")), QStringLiteral("[D: (Data)]"));
    EXPECT_EQ(map.value(QStringLiteral("type")), QStringLiteral("FAT32, system, boot"));
    // Without a label the part in parentheses disappears altogether, so "[D: (Data)]" turns into
    // "[*:]" and not into "[*: ()]".
    data.label.clear();
    data.driveLetter = '*';
    EXPECT_EQ(BuildPartitionSizeMap(data).value(QStringLiteral("partition")), QStringLiteral("[*:]"));
    data.badVolume = true;
    EXPECT_EQ(BuildPartitionStatRow(data, true).last(), QStringLiteral("Bad"));

    // Word 217 of the IDENTIFY data decides; a short answer decides nothing.
    struct Rate {
        int word;
        // The number of bytes the query is said to have delivered; -1 in the next field stands for
        // no decision.
        unsigned returned;
        int expected;
    };
    // The last row is one byte short of 560 and must give -1, although the word itself at bytes
    // 482 and 483 is filled in. The length is therefore checked as a whole, not just up to the
    // word.
    for (const Rate& r :
         {Rate{1, 560, 1}, Rate{0, 560, 0}, Rate{7200, 560, 7200}, Rate{0xFFFF, 560, 0xFFFF}, Rate{1, 559, -1}}) {
        // 48 bytes come before the 512 bytes of IDENTIFY data, 560 in all. The buffer is zeroed
        // for each row, so no byte is left over from the row before.
        unsigned char buffer[560] = {};
        // Word 217 starts at byte 217 * 2 = 434 of the data, low byte first. For 7200, which is
        // 0x1C20, byte 482 of the buffer gets 0x20 and byte 483 gets 0x1C.
        buffer[48 + 434] = static_cast<unsigned char>(r.word & 0xFF);
        buffer[48 + 435] = static_cast<unsigned char>(r.word >> 8);
        EXPECT_EQ(IdentifyRotationRate(buffer, r.returned), r.expected) << r.word;
    }
    // A null disk is accepted by both questions and answered with no.
    EXPECT_FALSE(IsSsdDisk(nullptr));
    EXPECT_FALSE(IsUsbDisk(nullptr));
}

}  // namespace
