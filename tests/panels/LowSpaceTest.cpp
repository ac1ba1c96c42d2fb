// The low-space rule, the low-space alert with its paging and texts, and the right-hand
// panel's notices (which disks it lists, the summary it sends once, closing).
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QTextDocumentFragment>
#include <QTranslator>

#include "LayoutDisks.h"
#include "OnlineTestKit.h"
#include "shell/notices/CSmartSpaceFloatWnd.h"
#include "shell/notices/LowSpaceRule.h"
#include "shell/operpanel/CRightDiskOperPanel.h"

namespace {

using paneltest::kGiB;
using paneltest::kMiB;
using paneltest::LayoutDisk;
using paneltest::LayoutPart;

// Answers chosen source texts with test translations.
class FakeTranslator : public QTranslator {
public:
    // Keyed by the exact source text. A source that is not in the hash yields a null string, which
    // Qt takes as "no translation" and shows the source itself.
    QHash<QString, QString> texts;
    QString translate(const char*, const char* source, const char* = nullptr, int = -1) const override {
        return texts.value(QString::fromUtf8(source));
    }
    // The base class reports empty as long as no file is loaded, and installTranslator would then
    // return false and send no LanguageChange event.
    bool isEmpty() const override { return false; }
};

class LowSpaceRuleTest : public paneltest::LayoutDisksTest {};

TEST_F(LowSpaceRuleTest, DecidesWhichDisksAreOfferedTheAdjustment) {
    // 100 GiB in MiB, 102400. The first partition starts at 1 MiB and the last MiB is left for the
    // backup GPT, hence the 2 taken off below: 51200 + 51198 MiB end at 102399.
    constexpr int64_t k100G = 100 * 1024;  // MiB
    struct Case {
        const char* what;
        LayoutDisk disk;
        // Expected from IsLowSpaceAdjustable; the next two are the return value and the output of
        // CountLowSpacePartitions.
        bool adjustable;
        bool layout;
        int count;
    };
    // The count includes free space once it is large enough. A partition of 102400 - 22 MiB ends
    // at 102379, which leaves 20 MiB before the last one and gives 1 + 1 = 2; with - 7 only 5 MiB
    // are left and the count stays 1. Six partitions of 16000 MiB plus the rest make 7, too many
    // for the layout. The 32 GiB pair shows that size matters to the adjustment alone: the layout
    // passes both times, but the disk must be larger than 32 GiB, if only by 512 bytes.
    const std::vector<Case> cases = {
        {"two NTFS partitions, one nearly full",
         {100 * kGiB, {{51200, "NTFS", 95}, {k100G - 51200 - 2, "NTFS", 10}}},
         true,
         true,
         2},
        {"one NTFS partition and no free space", {100 * kGiB, {{k100G - 2}}}, false, false, 1},
        {"one NTFS partition and 20 MiB free", {100 * kGiB, {{k100G - 22}}}, true, true, 2},
        {"one NTFS partition and 5 MiB free", {100 * kGiB, {{k100G - 7}}}, false, false, 1},
        {"six partitions", {100 * kGiB, {{16000}, {16000}, {16000}, {16000}, {16000}, {16000}}}, false, false, 7},
        {"a partition without a known file system",
         {100 * kGiB, {{51200, "ReFS"}, {k100G - 51200 - 2}}},
         false,
         false,
         1},
        {"exactly 32 GiB", {32 * kGiB, {{16000}, {16000}}}, false, true, 3},
        {"one sector more than 32 GiB", {32 * kGiB + 512, {{16000}, {16000}}}, true, true, 3},
    };
    for (const Case& c : cases) {
        Use({c.disk});
        IManagerItem* disk = Disk(0);
        // A failed ASSERT inside Use ends only Use, not this test, so the disk is checked before
        // it is passed on.
        ASSERT_NE(disk, nullptr) << c.what;
        // Starts at a value no case expects, so a call that never sets it shows up.
        int count = -1;
        EXPECT_EQ(CountLowSpacePartitions(disk, count), c.layout) << c.what;
        EXPECT_EQ(count, c.count) << c.what;
        EXPECT_EQ(IsLowSpaceAdjustable(disk), c.adjustable) << c.what;
        // A partition gets the answer of the disk it lies on, whereas CountLowSpacePartitions
        // turns partitions away.
        EXPECT_EQ(IsLowSpaceAdjustable(Entry(0, 0)), c.adjustable) << c.what << " (asked for a partition)";
    }
    int count = -1;
    EXPECT_FALSE(CountLowSpacePartitions(Entry(0, 0), count));  // a partition is no disk
    EXPECT_FALSE(CountLowSpacePartitions(nullptr, count));
    // Refused calls leave the caller's count untouched.
    EXPECT_EQ(count, -1);
}

TEST_F(LowSpaceRuleTest, NoDiskQualifiesWhileAStyleConversionIsQueued) {
    // The same layout as the first case of the rule table, which qualifies, so only the queued
    // operation can account for the refusal.
    Use({{100 * kGiB, {{51200, "NTFS", 95}, {51198, "NTFS", 10}}}});
    guitest::AnswerModals([](QWidget*, const QString&) { return 1; });
    Model()->SetSelectedItem(Disk(0));
    ASSERT_EQ(CUIPublic::AddOperation(QStringLiteral("09_CConvGPT2MBRController"), nullptr, false, false), 0);
    int count = -1;
    EXPECT_FALSE(CountLowSpacePartitions(Disk(0), count));
    EXPECT_EQ(count, -1);
    EXPECT_FALSE(IsLowSpaceAdjustable(Disk(0)));
}

// ---- the alert ----

QVector<CDiskPartInfo> AlertDisks(const QList<QPair<int, QByteArray>>& disks) {
    // Each character of the letters becomes one partition: "EF" gives E and F, "-" one partition
    // without a letter, and an empty string none.
    QVector<CDiskPartInfo> list;
    for (const auto& [number, letters] : disks) {
        CDiskPartInfo disk;
        disk.diskNumber = static_cast<uint8_t>(number);
        // Made from the number alone, so disk 3 is 0x1003 in every call and lists built separately
        // compare equal. It points to no object and must not be dereferenced.
        disk.item = reinterpret_cast<IManagerItem*>(static_cast<uintptr_t>(0x1000 + number));  // only compared
        for (char letter : letters) {
            PartInfo entry;
            entry.driveLetter = letter == '-' ? 0 : letter;
            disk.partitions.append(entry);
        }
        list.append(disk);
    }
    return list;
}

// A label's text as shown, without its markup.
QString Text(QWidget& window, const char* name) {
    // The label must exist under this name, since the result of findChild is used unchecked.
    return QTextDocumentFragment::fromHtml(window.findChild<QLabel*>(name)->text()).toPlainText();
}
bool Enabled(QWidget& window, const char* name) { return window.findChild<QWidget*>(name)->isEnabled(); }

TEST(SmartSpaceFloatWndTest, PagesThroughTheDisks) {
    // These tests have no fixture, and Qt needs the application object before the first widget is
    // built.
    guitest::EnsureApp();
    CSmartSpaceFloatWnd one(AlertDisks({{1, "G"}}), nullptr);
    // Compared whole, so a counter on a single page would fail here.
    EXPECT_EQ(Text(one, "smart_title"), "Low disk space alter");
    EXPECT_FALSE(Enabled(one, "smart_left_arrow"));
    EXPECT_FALSE(Enabled(one, "smart_right_arrow"));

    CSmartSpaceFloatWnd three(AlertDisks({{1, "EF"}, {3, "-"}, {4, "H"}}), nullptr);
    QList<IManagerItem*> adjusted;
    QObject::connect(&three, &CSmartSpaceFloatWnd::sigOneAdjustBtnClick, [&](IManagerItem* disk) { adjusted << disk; });
    struct Page {
        const char* counter;
        const char* letters;
        // The trailing space keeps "on disk 1 " from matching a disk 10.
        const char* disk;
        bool left, right;
    };
    const Page pages[] = {{"(1/3)", "(E:/F:)", "on disk 1 ", false, true},
                          {"(2/3)", "(*:)", "on disk 3 ", true, true},
                          {"(3/3)", "(H:)", "on disk 4 ", true, false}};
    for (int i = 0; i < 3; ++i) {
        // The first page is checked as the constructor left it; the arrow is used only ahead of
        // the second and third.
        if (i > 0) three.slotRArrowBtnClicked(4);
        const QString message = Text(three, "smart_message");
        EXPECT_TRUE(Text(three, "smart_title").contains(pages[i].counter)) << i;
        EXPECT_TRUE(message.contains(pages[i].letters)) << message.toStdString();
        EXPECT_TRUE(message.contains(pages[i].disk)) << message.toStdString();
        EXPECT_EQ(Enabled(three, "smart_left_arrow"), pages[i].left) << i;
        EXPECT_EQ(Enabled(three, "smart_right_arrow"), pages[i].right) << i;
        // Reports the disk of the page now showing, so the list ends up in page order.
        three.slotBtnAjdustClicked(-1);
    }
    three.slotRArrowBtnClicked(4);  // past the last page: stays
    EXPECT_TRUE(Text(three, "smart_title").contains("(3/3)"));
    three.slotLArrowBtnClicked(4);
    EXPECT_TRUE(Text(three, "smart_title").contains("(2/3)"));
    // Only the item pointers matter here, so the disks are made again without partitions.
    EXPECT_EQ(adjusted, (QList<IManagerItem*>{AlertDisks({{1, ""}})[0].item, AlertDisks({{3, ""}})[0].item,
                                              AlertDisks({{4, ""}})[0].item}));
}

TEST(SmartSpaceFloatWndTest, TranslationsPlaceTheDiskBeforeOrAfterThePartitions) {
    guitest::EnsureApp();
    const QString source = QStringLiteral("Free space on partition (%1) on disk %2 is low.");
    struct Case {
        QString translation;
        QString plain;  // the message as shown, without markup; empty: the label keeps its text
    };
    const QList<Case> cases = {
        {source, "Free space on partition (E:) on disk 2 is low."},
        {"Disk %2: partition (%1) is nearly full.", "Disk 2: partition (E:) is nearly full."},
        {"Disk %2 is nearly full.", ""},
    };
    for (const Case& c : cases) {
        FakeTranslator translator;
        translator.texts.insert(source, c.translation);
        // In place only while the window is built: the message must be composed in the
        // constructor, and the translator is gone before the checks run.
        QCoreApplication::installTranslator(&translator);
        CSmartSpaceFloatWnd window(AlertDisks({{2, "E"}}), nullptr);
        QCoreApplication::removeTranslator(&translator);
        EXPECT_EQ(Text(window, "smart_message"), c.plain) << c.translation.toStdString();
    }
}

// ---- the panel's notices ----

class PanelNoticesTest : public paneltest::LayoutDisksTest {
protected:
    void SetUp() override {
        // Runs first because it points the registry and disk folders at the temporary directory.
        paneltest::LayoutDisksTest::SetUp();
        m_stats.Agree(true);
        m_stats.Clear();
        // Keeps the new-disk notice out of the panel, so the alert stands alone. The setting is
        // not part of the fixture, so TearDown turns it back on for later tests.
        CUIPublic::SetShowNewDiskHint(false);
    }
    void TearDown() override {
        CUIPublic::SetShowNewDiskHint(true);
        paneltest::LayoutDisksTest::TearDown();
    }
    QList<onlinetest::Pairs> EventsOf(const QString& activity) {
        // Keeps the matching events whole and in recorded order, so Attribute can read the rest of
        // their pairs.
        QList<onlinetest::Pairs> found;
        for (const onlinetest::Pairs& pairs : m_stats.Events())
            if (pairs.contains({QStringLiteral("Activity"), activity})) found << pairs;
        return found;
    }
    static QJsonObject Attribute(const onlinetest::Pairs& pairs) {
        // The value is JSON text. Without such a pair, or with text that does not parse, the
        // result is an empty object whose lookups give empty values.
        for (const auto& pair : pairs)
            if (pair.first == "Attribute") return QJsonDocument::fromJson(pair.second.toUtf8()).object();
        return {};
    }

    onlinetest::StatRecorder m_stats;
};

TEST_F(PanelNoticesTest, ListsNearlyFullPartitionsAndSendsTheSummaryOnce) {
    // Nearly full and on an offered disk are E (95%), G (99%) and the FAT32 partition without a
    // letter (92%): three partitions on two disks, which the page counter and the summary must
    // both show.
    Use({{100 * kGiB, {{51200, "NTFS", 95, 'E'}, {51198, "NTFS", 10, 'F'}}},
         {100 * kGiB, {{40000, "NTFS", 99, 'G'}, {40000, "FAT32", 92}, {20000, "NTFS", 20}}},
         {20 * kGiB, {{10000, "NTFS", 99, 'H'}, {10000, "NTFS", 99}}}});  // too small to be offered
    CRightDiskOperPanel panel;
    panel.InitFloatWindows(Model());
    ASSERT_NE(panel.SmartAlert(), nullptr);
    EXPECT_EQ(panel.SmartAlert()->pos(), QPoint(5, 10));
    EXPECT_TRUE(panel.SmartAlert()->findChild<QLabel*>("smart_title")->text().contains("(1/2)"));

    const QList<onlinetest::Pairs> summaries = EventsOf("Info_LowSpaceNotify");
    ASSERT_EQ(summaries.size(), 1);
    const QJsonObject summary = Attribute(summaries[0]);
    // The amount is sent as a string; toString would give an empty one for a JSON number.
    EXPECT_EQ(summary.value("resizable-partition-amount").toString(), "3");
    const QJsonArray alerts = summary.value("space-alerts").toArray();
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_EQ(alerts[0].toObject().value("name").toString(), "Disk 0");
    EXPECT_EQ(alerts[0].toObject().value("disk-type").toString(), "gpt");
    const QJsonArray second = alerts[1].toObject().value("partitions").toArray();
    // The partition at 20% is left out, and the one without a letter appears as "*".
    ASSERT_EQ(second.size(), 2);
    EXPECT_EQ(second[0].toObject().value("partition").toString(), "G: ()");
    EXPECT_EQ(second[1].toObject().value("partition").toString(), "*: ()");
    EXPECT_EQ(second[1].toObject().value("type").toString(), "FAT32");

    // A refresh rebuilds the alert but sends no second summary.
    panel.InitFloatWindows(Model());
    EXPECT_EQ(EventsOf("Info_LowSpaceNotify").size(), 1);
    ASSERT_NE(panel.SmartAlert(), nullptr);

    // Closed by the user: gone for the rest of the run.
    QPointer<CSmartSpaceFloatWnd> closed = panel.SmartAlert();
    closed->slotBtnCloseClicked(255);
    EXPECT_EQ(panel.SmartAlert(), nullptr);
    EXPECT_EQ(EventsOf("Click_LowSpaceNotifyClose").size(), 1);
    panel.InitFloatWindows(Model());
    EXPECT_EQ(panel.SmartAlert(), nullptr);
    // Delivers the pending deletions without an event loop. The panel let go of the alert at once,
    // but the object itself lives until this point.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull());
}

TEST_F(PanelNoticesTest, WithoutLowSpaceTheFirstRefreshStillSendsAnEmptySummary) {
    // One NTFS partition with about half the disk free is a layout the rule accepts, so the alert
    // is missing only because 20% used is not low space.
    Use({{100 * kGiB, {{51200, "NTFS", 20}}}});
    CRightDiskOperPanel panel;
    panel.InitFloatWindows(Model());
    panel.InitFloatWindows(Model());
    EXPECT_EQ(panel.SmartAlert(), nullptr);
    const QList<onlinetest::Pairs> summaries = EventsOf("Info_LowSpaceNotify");
    ASSERT_EQ(summaries.size(), 1);
    // Also proves that the attribute was sent: without it the array below would be empty too.
    EXPECT_EQ(Attribute(summaries[0]).value("resizable-partition-amount").toString(), "0");
    EXPECT_TRUE(Attribute(summaries[0]).value("space-alerts").toArray().isEmpty());
}

}  // namespace
