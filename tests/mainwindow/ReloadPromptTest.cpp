// The device-change prompt: when it is asked, what accepting and declining do with the queue,
// the flag and the timer, and that a question is never asked twice at once.
#include <QApplication>
#include <QTimer>

#include "MainWinFixture.h"

namespace {

class ReloadPrompt : public mwtest::MainWinFixture {
protected:
    static constexpr int kAccept = 0x800;
    static constexpr int kDecline = 0x1000;
    const QString kQuestion = QStringLiteral(
        "The disk or partition information has been changed.\nDo you want to reload the disk information? (The "
        "pending operation will be canceled.");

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
        Manager()->DiscardAllOperations();
        if (c.queued) QueueOneOperation();
        auto window = Build(c.mode);
        QWidget other;
        Activate(c.active ? static_cast<QWidget*>(window.get()) : &other);
        window->SetTitle(QStringLiteral("stale title"));

        IManager* before = Model();
        CMainWin::OnDevNotify(0, window.get());
        AnswerModals(c.answer);
        window->slotNotifyTimeOut();

        QStringList expected;
        if (c.asked) expected << kQuestion;
        if (c.reloaded) expected << QStringLiteral("Updating system information...");
        EXPECT_EQ(Modals(), expected);
        EXPECT_EQ(Model() != before, c.reloaded);
        EXPECT_EQ(Manager()->GetCount(), c.queuedAfter);
        EXPECT_EQ(window->IsDeviceChanged(), c.flagAfter);
        EXPECT_EQ(window->NotifyTimer()->isActive(), c.timerAfter);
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
        if (text != kQuestion) return 0;
        ++asked;
        window->slotNotifyTimeOut();  // the timer ticks inside the question's loop
        return kAccept;
    });
    window->slotNotifyTimeOut();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(window->IsDeviceChanged());
}

}  // namespace
