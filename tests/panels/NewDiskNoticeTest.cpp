// The new-disk notice: its text for any translation, when the right-hand panel shows it and
// where, and what its two buttons lead to.
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QComboBox>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTranslator>

#include "CBPIniParser.h"
#include "CMsgBox.h"
#include "EmptyDiskGuide.h"
#include "LayoutDisks.h"
#include "ServeUntil.h"
#include "shell/notices/CNewDiskFloatWnd.h"
#include "shell/notices/CSmartSpaceFloatWnd.h"
#include "shell/operpanel/CRightDiskOperPanel.h"
#include "shell/pending/CPendingOperationFrame.h"
#include "support/MissingTool.h"

namespace {

using paneltest::ServeUntil;

using paneltest::kGiB;

class Translations : public QTranslator {
public:
    QHash<QString, QString> texts;
    QString translate(const char*, const char* source, const char* = nullptr, int = -1) const override {
        return texts.value(QString::fromUtf8(source));
    }
    bool isEmpty() const override { return false; }
};

class NewDiskNoticeTest : public paneltest::LayoutDisksTest {
protected:
    void SetUp() override {
        paneltest::LayoutDisksTest::SetUp();
        CUIPublic::SetShowNewDiskHint(true);
    }
    // A partitioned disk and `empty` uninitialised ones.
    void UseEmptyDisks(int empty, int usedPercent = 20) {
        std::vector<paneltest::LayoutDisk> disks{{100 * kGiB, {{51200, "NTFS", usedPercent, 'E'}, {51198}}}};
        for (int i = 0; i < empty; ++i) disks.push_back({16 * kGiB, {}});
        Use(disks);
    }
};

TEST_F(NewDiskNoticeTest, TextPutsTheBlueNumberWhereTheTranslationHasIt) {
    const QString one = QStringLiteral("%1 New Disk Found");
    const QString more = QStringLiteral("%1 New Disks Found");
    struct Case {
        int disks;
        QString source;
        QString translation;
        QString plain;
        QString blue;  // the number's span
    };
    const QList<Case> cases = {
        {1, one, one, "1  New Disk Found", "<font color=#3589ff><span style=\"font-size:12px\">1 </span></font>"},
        {2, more, more, "2  New Disks Found", "<font color=#3589ff><span style=\"font-size:12px\">2 </span></font>"},
        {2, more, "New disks: %1", "New disks: 2",
         "<font color=#3589ff><span style=\"font-size:12px\">2</span></font>"},
        {1, one, "Found %1 new disk", "Found 1 new disk",
         "<font color=#3589ff><span style=\"font-size:12px\">1</span></font>"},
        {1, one, "A new disk was found", "A new disk was found", ""},
    };
    for (const Case& c : cases) {
        UseEmptyDisks(c.disks);
        Translations translations;
        translations.texts.insert(c.source, c.translation);
        QCoreApplication::installTranslator(&translations);
        CNewDiskFloatWnd notice(nullptr);
        const QString text = notice.GetNewDiskText();
        QCoreApplication::removeTranslator(&translations);
        EXPECT_EQ(QTextDocumentFragment::fromHtml(text).toPlainText().simplified(), c.plain.simplified())
            << c.translation.toStdString();
        if (!c.blue.isEmpty()) {
            EXPECT_TRUE(text.contains(c.blue)) << text.toStdString();
        }
    }
    UseEmptyDisks(0);
    CNewDiskFloatWnd none(nullptr);
    EXPECT_TRUE(none.GetNewDiskText().isEmpty());
    EXPECT_FALSE(none.InitLayout());
}

TEST_F(NewDiskNoticeTest, ThePanelShowsItBelowTheAlertWhileTheSettingAllows) {
    CRightDiskOperPanel panel;
    UseEmptyDisks(0);
    panel.InitFloatWindows(Model());
    EXPECT_EQ(panel.NewDiskNotice(), nullptr);  // no new disk

    UseEmptyDisks(1);
    panel.InitFloatWindows(Model());
    ASSERT_NE(panel.NewDiskNotice(), nullptr);
    EXPECT_EQ(panel.NewDiskNotice()->pos(), QPoint(5, 10));
    // It covers nothing of the panel: the usage ring and the buttons start below it.
    panel.SetCurrentItem(Entry(0, 0));
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    auto* ring = panel.findChild<QWidget*>(QStringLiteral("right_info_pie"));
    ASSERT_NE(ring, nullptr);
    EXPECT_GT(ring->mapTo(&panel, QPoint(0, 0)).y(), panel.NewDiskNotice()->geometry().bottom());
    EXPECT_TRUE(panel.NewDiskNotice()->isVisible());

    UseEmptyDisks(1, 95);  // now the partitioned disk is nearly full as well
    panel.InitFloatWindows(Model());
    ASSERT_NE(panel.SmartAlert(), nullptr);
    ASSERT_NE(panel.NewDiskNotice(), nullptr);
    EXPECT_EQ(panel.NewDiskNotice()->pos(), QPoint(5, 10 + panel.SmartAlert()->height() + 8));

    // Closing the alert slides the notice up.
    panel.SmartAlert()->slotBtnCloseClicked(255);
    EXPECT_TRUE(ServeUntil([&] { return panel.NewDiskNotice()->pos() == QPoint(5, 10); }, 3000));

    // Its close button, clicked, takes it away; the panel's contents move back up.
    const int ringBelowNotice = ring->mapTo(&panel, QPoint(0, 0)).y();
    QTest::mouseClick(panel.NewDiskNotice()->findChild<QWidget*>(QStringLiteral("new_disk_close")), Qt::LeftButton);
    EXPECT_EQ(panel.NewDiskNotice(), nullptr);
    QApplication::processEvents();
    ring = panel.findChild<QWidget*>(QStringLiteral("right_info_pie"));
    EXPECT_LT(ring->mapTo(&panel, QPoint(0, 0)).y(), ringBelowNotice);

    panel.InitFloatWindows(Model());
    panel.UpdateNewDiskHint(false);
    EXPECT_EQ(panel.NewDiskNotice(), nullptr);
    CUIPublic::SetShowNewDiskHint(false);
    panel.InitFloatWindows(Model());
    EXPECT_EQ(panel.NewDiskNotice(), nullptr);
}

TEST_F(NewDiskNoticeTest, DetailsAsksBeforeDroppingPendingOperations) {
    UseEmptyDisks(1);
    CRightDiskOperPanel panel;
    panel.InitFloatWindows(Model());
    ASSERT_NE(panel.NewDiskNotice(), nullptr);

    // Queue one operation, then decline: it stays.
    int answer = 1;
    QStringList boxes;
    guitest::AnswerModals([&](QWidget* window, const QString& text) {
        if (qobject_cast<CMsgBox*>(window)) {
            boxes << text;
            return answer;
        }
        return window && window->objectName() == "NewDiskGuideDialog" ? 0 : 1;  // the guide: cancelled
    });
    Model()->SetSelectedItem(Entry(0, 0));
    ASSERT_EQ(CUIPublic::AddOperation(QStringLiteral("28_CHidePartitionController"), nullptr, false, false), 0);
    ASSERT_EQ(Manager()->GetDoneCount(), 1);
    QPointer<CNewDiskFloatWnd> notice = panel.NewDiskNotice();
    emit notice->sigDetailBtnClicked(-1);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith("Operations are waiting to be applied.")) << boxes[0].toStdString();
    EXPECT_EQ(Manager()->GetDoneCount(), 1);

    // Continue (16): the queue goes. The discard's model change rebuilds the notices while
    // the old notice's signal is still being handled, as the main window's refresh does.
    static QPointer<CRightDiskOperPanel> refreshed;
    static bool registered = false;
    refreshed = &panel;
    if (!registered) {
        struct Refresh {
            bool operator()(IManager* model) {
                if (refreshed) refreshed->InitFloatWindows(model);
                return true;
            }
        };
        Refresh refresh;
        Module()->AddDeviceManagerChangeFunc(
            new CMomObject<IDeviceManagerModule::DeviceManagerChangeFuncImpl<Refresh>>(refresh));
        registered = true;
    }
    answer = 16;
    emit notice->sigDetailBtnClicked(-1);
    EXPECT_EQ(Manager()->GetDoneCount(), 0);
    EXPECT_NE(panel.NewDiskNotice(), notice.data());  // rebuilt; the old one waits for deletion
    ASSERT_FALSE(notice.isNull());
    refreshed = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(notice.isNull());
    // The guide showed the disk (it was cancelled): it is no longer new, and no notice is left.
    EXPECT_EQ(panel.NewDiskNotice(), nullptr);

    // Its mark gone, the notice is back.
    CUIPublic::GetConfigIni()->SetString(QStringLiteral("markedDisk"), QString(), QStringLiteral("QuickPartition"));
    panel.InitFloatWindows(Model());
    notice = panel.NewDiskNotice();
    ASSERT_NE(notice, nullptr);

    // Close: the notice goes once control is back in the event loop.
    emit notice->sigUserClickClose(255);
    EXPECT_EQ(panel.NewDiskNotice(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(notice.isNull());
}

// The notice, the guide behind Details and the guide a reload opens speak of the same disks: those
// empty on the disk, not those the queue empties; where there is nothing to say, nothing shows.
TEST_F(NewDiskNoticeTest, TheNoticeAndTheGuideCountOnlyDisksEmptyOnTheDisk) {
    UseEmptyDisks(1);
    CRightDiskOperPanel panel;
    auto noticeText = [&] {
        return panel.NewDiskNotice()
                   ? QTextDocumentFragment::fromHtml(panel.NewDiskNotice()->findChild<QLabel*>("new_disk_text")->text())
                         .toPlainText()
                   : QString();
    };
    panel.InitFloatWindows(Model());
    EXPECT_EQ(noticeText(), "1 New Disk Found");

    // A Delete All queued on the partitioned disk leaves it empty in the queue's view only.
    QStringList shown;
    guitest::AnswerModals([&](QWidget* window, const QString& text) {
        shown << window->objectName() + " [" + window->windowTitle() + "] " + text;
        return window->objectName() == "NewDiskGuideDialog" ? 0 : int(QDialog::Accepted);
    });
    Model()->SetSelectedItem(Disk(0));
    ASSERT_EQ(CUIPublic::AddOperation(QStringLiteral("06_CDelAllPartitionController"), nullptr, false, false), 0);
    ASSERT_EQ(Manager()->GetDoneCount(), 1);
    panel.InitFloatWindows(Model());
    EXPECT_EQ(noticeText(), "1 New Disk Found");
    std::vector<IManagerItem*> disks;
    ASSERT_TRUE(CEmptyDiskGuide().HasEmptyDisk(disks));
    ASSERT_EQ(disks.size(), 1u);
    EXPECT_EQ(disks[0], Disk(1));

    // Details asks first, in a titled question; Cancel keeps the queue.
    shown.clear();
    guitest::AnswerModals([&](QWidget* window, const QString& text) {
        shown << window->windowTitle() + ": " + text;
        return 256;
    });
    emit panel.NewDiskNotice()->sigDetailBtnClicked(-1);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith("New Disk: Operations are waiting to be applied.")) << shown[0].toStdString();
    EXPECT_EQ(Manager()->GetDoneCount(), 1);

    // With no new disk, a reload opens nothing.
    Manager()->DiscardAllOperations();
    UseEmptyDisks(0);
    shown.clear();
    guitest::AnswerModals([&](QWidget* window, const QString& text) {
        shown << window->objectName() + ": " + text;
        return 0;
    });
    CPendingOperationFrame frame;
    frame.slotShowNewDiskGuid();
    EXPECT_TRUE(shown.isEmpty()) << shown.join(", ").toStdString();
    guitest::RefuseModals();
}

// A disk with no table that is not counted: no notice, and Details says why it is not offered.
TEST_F(NewDiskNoticeTest, DetailsSayWhyADiskWithoutATableIsNotOffered) {
    UseEmptyDisks(1);
    CUIPublic::MarkDisk(Disk(1), false);
    CRightDiskOperPanel panel;
    panel.InitFloatWindows(Model());
    EXPECT_EQ(panel.NewDiskNotice(), nullptr);
    QStringList texts;
    guitest::AnswerModals([&](QWidget* window, const QString&) {
        for (QLabel* label : window->findChildren<QLabel*>())
            if (!label->text().isEmpty()) texts << label->text();
        return 0;
    });
    CUIPublic::AddNewDiskOperation(nullptr, nullptr);
    guitest::RefuseModals();
    EXPECT_TRUE(texts.contains("No new empty disk was found.")) << texts.join(" | ").toStdString();
    EXPECT_TRUE(
        texts.contains("Disk 1 - 16.00 GB, not initialized is not offered: it was already shown in this guide."))
        << texts.join(" | ").toStdString();
}

// The guide speaks of one new disk as of one, of more as of more.
TEST_F(NewDiskNoticeTest, TheGuideSaysOneDiskOrMore) {
    for (const auto& [empty, words] : {std::pair<int, const char*>{1, "This disk is new and holds no data. "},
                                       {2, "These disks are new and hold no data. "}}) {
        UseEmptyDisks(empty);
        // None shown yet: the guide marks the disks it listed.
        CUIPublic::GetConfigIni()->SetString(QStringLiteral("markedDisk"), QString(), QStringLiteral("QuickPartition"));
        QStringList texts;
        guitest::AnswerModals([&](QWidget* window, const QString&) {
            for (QLabel* label : window->findChildren<QLabel*>()) texts << label->text();
            return 0;
        });
        CUIPublic::AddNewDiskOperation(nullptr, nullptr);
        guitest::RefuseModals();
        const QString said = texts.join(" | ");
        EXPECT_TRUE(said.contains(QString::fromLatin1(words))) << said.toStdString();
        EXPECT_EQ(said.count(" - 16.00 GB, not initialized:"), empty) << said.toStdString();
    }
}

// A disk whose table was zeroed but which still holds file systems is not called new and empty:
// the guide says what was found there, points to the recovery tool by its tool-bar name and
// proposes to leave the disk as it is; a truly empty disk beside it keeps the guide's words and
// its proposal to initialise it.
TEST_F(NewDiskNoticeTest, TheGuideSaysWhereFileSystemsWereFound) {
    for (const char* tool : {"mkfs.fat", "mkfs.ext4"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) DW_MISSING_TOOL() << tool;
    const QString found =
        "File systems were found on Disk 1 although it has no partition table: its partitions were probably lost. "
        "\"Diskmend\" on the tool bar looks for them and can write them back into a table. Initialize the disk only "
        "if what it held is no longer needed.";
    const QString tables =
        "A disk needs a partition table before partitions can be created on it: GPT suits every "
        "disk, MBR only disks of up to 2 TB and older systems.";
    const struct {
        const char* what;
        int empty;  // disks without a table after the partitioned one
        bool lost;  // the first of them holds file systems
        QString intro;
        QStringList proposed;  // each listed disk's choice as the guide opens
        bool warned;
    } cases[] = {
        {"truly empty", 1, false, "This disk is new and holds no data. " + tables, {"Initialize to GPT"}, false},
        {"table lost", 1, true, tables, {"Leave it as it is"}, true},
        {"lost beside an empty one",
         2,
         true,
         "Disk 2 is new and holds no data. " + tables,
         {"Leave it as it is", "Initialize to GPT"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UseEmptyDisks(c.empty);
        if (c.lost) {
            // A FAT file system at 1 MiB and an ext4 after it, with no table before them.
            const QString image = Folder() + "/disk1.img";
            for (const QStringList& args :
                 {QStringList{"mkfs.fat", "-F", "16", "--offset", "2048", image, "16384"},
                  QStringList{"mkfs.ext4", "-q", "-F", "-E", "offset=" + QString::number(24 * paneltest::kMiB), image, "8M"}}) {
                QProcess tool;
                tool.start(args.front(), args.mid(1));
                ASSERT_TRUE(tool.waitForFinished(60000));
                ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
            }
        }
        CUIPublic::GetConfigIni()->SetString(QStringLiteral("markedDisk"), QString(), QStringLiteral("QuickPartition"));
        QStringList texts, proposed;
        guitest::AnswerModals([&](QWidget* window, const QString&) {
            for (QLabel* label : window->findChildren<QLabel*>()) texts << label->text();
            for (int disk = 1; disk <= c.empty; ++disk)
                if (auto* box = window->findChild<QComboBox*>(QStringLiteral("newdisk_choice_%1").arg(disk)))
                    proposed << box->currentText();
            return 0;
        });
        CUIPublic::AddNewDiskOperation(nullptr, nullptr);
        guitest::RefuseModals();
        EXPECT_TRUE(texts.contains(c.intro)) << texts.join(" | ").toStdString();
        EXPECT_EQ(texts.contains(found), c.warned) << texts.join(" | ").toStdString();
        EXPECT_EQ(proposed, c.proposed);
    }
}

}  // namespace
