// The device-change prompt: when it is asked, what accepting and declining do with the queue,
// the flag and the timer, and that a question is never asked twice at once.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <functional>

#include "MainWinFixture.h"
#include "shell/devnotify/CDevNotifyManager.h"

namespace {

// Drives a CMainWin through a device change and checks what the user is asked and what is left
// afterwards. The tests raise the change with OnDevNotify or through the monitor, then let
// slotNotifyTimeOut put the question, which the modal hook answers and records. The queue and
// model are shared by the windows a test builds, so each table row resets what it relies on. The
// last test edits the disk table itself and waits for the whole chain to run.
class ReloadPrompt : public mwtest::MainWinFixture {
protected:
    static constexpr int kAccept = 0x800;
    static constexpr int kDecline = 0x1000;
    const QString kQuestion = QStringLiteral(
        "The disk or partition information has been changed.\nDo you want to reload the disk information? (The "
        "pending operation will be canceled.)");

    // Mode 0 is the wizard sheet, which needs CreateSheetLayout after construction; the main
    // window (mode 1) is usable as constructed.
    static std::unique_ptr<CMainWin> Build(int mode) {
        auto window = std::make_unique<CMainWin>(mode);
        if (mode == 0) window->CreateSheetLayout();
        return window;
    }
    static void Activate(QWidget* window) {
        window->show();
        QApplication::setActiveWindow(window);
    }
};

TEST_F(ReloadPrompt, AnswersFollowTheQueueFlagAndTimer) {
    struct Case {
        const char* name;
        int mode;
        bool active;
        bool queued;
        int answer;
        bool asked;
        bool reloaded;
        int queuedAfter;
        bool flagAfter;
        bool timerAfter;
    };
    // A declined question clears the flag just as an accepted one does, so the timer column tells
    // the two apart: it keeps running after accept and stops after decline. In the first row
    // nothing is asked, so the flag and the queued operation both stay for a later tick.
    const Case cases[] = {
        {"another window is active: later", 1, false, true, kAccept, false, false, 1, true, true},
        {"accept with an empty queue", 1, true, false, kAccept, true, true, 0, false, true},
        {"accept discards the queue", 1, true, true, kAccept, true, true, 0, false, true},
        {"decline keeps the queue, stops asking", 1, true, true, kDecline, true, false, 1, false, false},
        {"sheet: accept refreshes the sheet only", 0, true, false, kAccept, true, false, 0, false, true},
        {"sheet: decline", 0, true, false, kDecline, true, false, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The queue outlives the window: the main window's decline row leaves one operation
        // behind, and the sheet row after it expects a count of 0.
        Manager()->DiscardAllOperations();
        if (c.queued) QueueOneOperation();
        auto window = Build(c.mode);
        QWidget other;
        Activate(c.active ? static_cast<QWidget*>(window.get()) : &other);
        window->SetTitle(QStringLiteral("stale title"));

        IManager* before = Model();
        CMainWin::OnDevNotify(0, window.get());
        // Must come after QueueOneOperation, which installs its own modal answer and ends by
        // refusing modals.
        AnswerModals(c.answer);
        window->slotNotifyTimeOut();

        // The reload's progress text passes through the same modal hook as the question, so an
        // accepted row on the main window records two texts, question first.
        QStringList expected;
        if (c.asked) expected << kQuestion;
        if (c.reloaded) expected << QStringLiteral("Updating system information...");
        EXPECT_EQ(Modals(), expected);
        EXPECT_EQ(Model() != before, c.reloaded);
        EXPECT_EQ(Manager()->GetCount(), c.queuedAfter);
        EXPECT_EQ(window->IsDeviceChanged(), c.flagAfter);
        EXPECT_EQ(window->NotifyTimer()->isActive(), c.timerAfter);
        // An accepted sheet keeps the same model, so the replaced "stale title" is the evidence
        // that it refreshed.
        if (c.mode == 0 && c.answer == kAccept)
            EXPECT_EQ(window->windowTitle(), CUIPublic::GetProductName(true)) << "the sheet refreshes itself";
        ClearRecords();
        guitest::RefuseModals();
    }
}

TEST_F(ReloadPrompt, IsAskedOnceWhileItsQuestionIsOpen) {
    auto window = Build(1);
    Activate(window.get());
    CMainWin::OnDevNotify(0, window.get());
    int asked = 0;
    guitest::AnswerModals([&](QWidget*, const QString& text) {
        // The reload's progress window also arrives here and must not be counted as a question.
        if (text != kQuestion) return 0;
        ++asked;
        window->slotNotifyTimeOut();  // the timer ticks inside the question's loop
        return kAccept;
    });
    window->slotNotifyTimeOut();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(window->IsDeviceChanged());
}

// The monitor holds one callback: a wizard sheet takes it over while it lives and gives it back
// when it goes (a notice after that must reach the main window, not the freed sheet).
TEST_F(ReloadPrompt, ASheetGoneGivesTheNoticesBackToTheMainWindow) {
    auto window = Build(1);
    Build(0).reset();
    DevNotifyProc::CDevNotifyManager* monitor = window->DevNotifyManager();
    ASSERT_NE(monitor, nullptr);
    window->SuspendDevNotify(false);
    monitor->NotifyDevChange(3, 0);
    QElapsedTimer clock;
    clock.start();
    // Short event loops keep events and timers running while the test waits; it goes on as soon as
    // the flag is set, or fails after 5 seconds.
    while (!window->IsDeviceChanged() && clock.elapsed() < 5000) {
        QEventLoop wait;
        QTimer::singleShot(20, &wait, &QEventLoop::quit);
        wait.exec();
    }
    window->SuspendDevNotify(true);
    EXPECT_TRUE(window->IsDeviceChanged());
}

// The real monitor over the demo disks' table: an image added (with an operation queued) or
// removed while the window runs leads to the question and, accepted, to a reload that shows it.
TEST_F(ReloadPrompt, AnImageAddedOrRemovedWhileRunningIsAskedAboutAndReloaded) {
    const QString table = DisksFolder() + "/disks.ini";
    // The image is complete (64 << 20 bytes, 64 MiB) before the table names it, so a monitor
    // reading the table in between finds no entry without its file.
    auto addImage = [&] {
        QFile image(DisksFolder() + "/extra.img");
        ASSERT_TRUE(image.open(QIODevice::WriteOnly));
        ASSERT_TRUE(image.resize(64 << 20));
        image.close();
        QFile ini(table);
        ASSERT_TRUE(ini.open(QIODevice::Append));
        ini.write("\n[Disk3]\nImage=extra.img\nSectorSize=512\nModel=Added Disk\n");
    };
    auto removeImage = [&] {
        QFile ini(table);
        ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
        QByteArray text = ini.readAll();
        ini.close();
        // Cuts at the newline addImage wrote before its section, which gives back the earlier
        // table byte for byte. The section must be present; the image file itself stays in the
        // folder.
        text.truncate(text.indexOf("\n[Disk3]"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(text);
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        bool queued;
        int disksAfter;
    };
    // The rows depend on their order: the first takes the three demo disks to four, and the second
    // removes the entry the first one added.
    const Case cases[] = {
        {"an image added, an operation queued", addImage, true, 4},
        {"the added image removed again", removeImage, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.queued) QueueOneOperation();
        auto window = Build(1);
        Activate(window.get());
        window->slotUpdateWindow(Model());
        window->SuspendDevNotify(false);
        AnswerModals(kAccept);

        c.change();
        QElapsedTimer clock;
        clock.start();
        // Two recorded texts mean that the question was answered and the reload has begun.
        while (Modals().size() < 2 && clock.elapsed() < 20000) {
            QEventLoop wait;
            QTimer::singleShot(20, &wait, &QEventLoop::quit);
            wait.exec();
        }
        window->SuspendDevNotify(true);
        EXPECT_EQ(Modals(), QStringList({kQuestion, QStringLiteral("Updating system information...")}));
        EXPECT_EQ(Manager()->GetCount(), 0);
        QVector<CDiskPartInfo> disks;
        BuildDiskPartInfoList(disks, Model(), true);
        EXPECT_EQ(disks.size(), c.disksAfter);
        ClearRecords();
        guitest::RefuseModals();
    }
}

}  // namespace
