// The pending-operation tool bar over the demo disks: its buttons' states through a queue
// of steps, and apply's refusal when a target image went away after the disks were read.
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "CBPToolButton.h"

#include <functional>

#include "CMsgBox.h"
#include "GuiTestKit.h"
#include "shell/devnotify/CDevNotifyManager.h"
#include "shell/pending/CApplyProgressWnd.h"
#include "shell/pending/CPendingOperationFrame.h"

namespace {

class PendingFrameTest : public guitest::DemoDisks {
protected:
    void SetUp() override {
        guitest::DemoDisks::SetUp();
        m_frame.SetDevNotifyManager(&m_monitor);
        m_monitor.MarkDisksRead();
        guitest::AnswerModals([this](QWidget* window, const QString& text) { return Answer(window, text); });
    }
    void TearDown() override {
        m_monitor.StopMonitor();
        guitest::DemoDisks::TearDown();
    }

    // Label dialogs get m_label; confirmations are accepted; message boxes are recorded.
    int Answer(QWidget* window, const QString& text) {
        m_shown << (window ? window->objectName() : QString()) + ": " + text;
        if (auto* edit = window ? window->findChild<QLineEdit*>(QStringLiteral("label")) : nullptr)
            edit->setText(m_label);
        if (qobject_cast<CMsgBox*>(window)) return CMsgBox::Ok;
        return QDialog::Accepted;
    }

    // Queues a label change of the partition at entry `index` of the data disk (the EFI
    // system partition, entry 0, is the small one to apply).
    void QueueLabel(int index, const QString& label) {
        m_label = label;
        Model()->SetSelectedItem(Entry(1, index));
        ASSERT_EQ(CUIPublic::AddOperation(QStringLiteral("20_CPartitionLabelController"), nullptr, false, false), 0);
    }
    // The bar's buttons by name, clicked as a person does (a disabled one ignores it).
    struct BarButton {
        QWidget* widget;
        void click() const { QTest::mouseClick(widget, Qt::LeftButton); }
        bool isEnabled() const { return widget->isEnabled(); }
        QString text() const {
            auto* tool = qobject_cast<CBPToolButton*>(widget);
            return tool ? tool->GetText() : QString();
        }
        QString toolTip() const { return widget->toolTip(); }
        const BarButton* operator->() const { return this; }
    };
    BarButton Button(const char* name) {
        auto* widget = m_frame.findChild<QWidget*>(QStringLiteral("id_toolbtn_") + QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return {widget};
    }
    // The result the progress window shows after an apply (the window is closed then).
    QString TakeApplyResult() {
        QString text;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<CApplyProgressWnd*>(top)) {
                if (window->isVisible()) text = window->ResultText();
                window->close();
            }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return text;
    }
    QStringList TipNames() {
        QStringList names;
        if (QWidget* tip = m_frame.PendingTip())
            for (QLabel* label : tip->findChildren<QLabel*>()) names << label->text();
        return names;
    }

    DevNotifyProc::CDevNotifyManager m_monitor;
    CPendingOperationFrame m_frame;
    QString m_label;
    QStringList m_shown;
};

TEST_F(PendingFrameTest, ButtonStatesFollowTheQueue) {
    struct Step {
        const char* what;
        std::function<void()> act;
        bool undo, redo, apply;
        QString applyText;
        int tipEntries;
    };
    const std::vector<Step> steps = {
        {"nothing queued", [] {}, false, false, false, "No pending operation", 0},
        {"one label change", [this] { QueueLabel(2, "A"); }, true, false, true, "1 operation waiting", 1},
        {"a second one", [this] { QueueLabel(3, "B"); }, true, false, true, "2 operations waiting", 2},
        {"undo", [this] { Button("undo")->click(); }, true, true, true, "1 operation waiting", 1},
        {"redo", [this] { Button("redo")->click(); }, true, false, true, "2 operations waiting", 2},
        {"undo twice", [this] { Button("undo")->click(), Button("undo")->click(); }, false, true, false,
         "No pending operation", 0},
        {"reload discards", [this] { Button("Refresh")->click(); }, false, false, false, "No pending operation", 0},
        {"queue again", [this] { QueueLabel(0, "NEWLABEL"); }, true, false, true, "1 operation waiting", 1},
        {"apply", [this] { Button("apply")->click(); }, false, false, false, "No pending operation", 0},
    };
    for (const Step& step : steps) {
        step.act();
        m_frame.SetManager(Model());
        EXPECT_EQ(Button("undo")->isEnabled(), step.undo) << step.what;
        EXPECT_EQ(Button("redo")->isEnabled(), step.redo) << step.what;
        EXPECT_EQ(Button("apply")->isEnabled(), step.apply) << step.what;
        EXPECT_EQ(Button("apply")->text(), step.applyText) << step.what;
        EXPECT_EQ(TipNames().size(), step.tipEntries) << step.what;
        if (!step.apply) {
            EXPECT_EQ(Button("apply")->toolTip(), "There is no operation waiting to be executed") << step.what;
        }
    }
    // The apply ran: it says so, the disks now hold the new label, and the monitor took them as read.
    EXPECT_EQ(TakeApplyResult(), "All pending operations were applied successfully.");
    PartInfo data;
    FillPartInfo(Entry(1, 0), data);
    EXPECT_EQ(data.label, "NEWLABEL");
    EXPECT_TRUE(m_monitor.ChangesSinceRead().empty());
}

TEST_F(PendingFrameTest, TheWaitingOperationsShowInATipWhileTheMouseIsOnApply) {
    m_frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_frame));
    QueueLabel(2, "A");
    QueueLabel(3, "B");
    m_frame.SetManager(Model());
    QWidget* apply = Button("apply").widget;
    EXPECT_TRUE(apply->toolTip().isEmpty()) << "the tool tip saying nothing waits stood over the list";
    QWidget* tip = m_frame.PendingTip();
    ASSERT_NE(tip, nullptr);
    EXPECT_FALSE(tip->isVisible());
    // The mouse goes on to the button: the list shows below it, in queue order; off it, it goes.
    QTest::mouseMove(apply, apply->rect().center());
    QTRY_VERIFY(tip->isVisible());
    EXPECT_EQ(TipNames().size(), 2);
    EXPECT_GE(tip->geometry().top(), apply->mapToGlobal(apply->rect().bottomLeft()).y());
    QTest::mouseMove(Button("undo").widget, Button("undo").widget->rect().center());
    QTRY_VERIFY(!tip->isVisible());
    // Undone while the mouse is on the button: the shorter list shows at once.
    QTest::mouseMove(apply, apply->rect().center());
    QTRY_VERIFY(m_frame.PendingTip()->isVisible());
    ASSERT_TRUE(Manager()->UndoOperation());
    m_frame.SetManager(Model());
    ASSERT_NE(m_frame.PendingTip(), nullptr);
    EXPECT_TRUE(m_frame.PendingTip()->isVisible());
    EXPECT_EQ(TipNames().size(), 1);
}

TEST_F(PendingFrameTest, AFailedOperationIsReportedWithItsTargetAndStopsTheRun) {
    Model()->SetSelectedItem(Entry(1, 2));
    ASSERT_EQ(CUIPublic::AddOperation(QStringLiteral("28_CHidePartitionController"), nullptr, false, false), 0);
    QueueLabel(0, "BROKEN");
    Model()->SetSelectedItem(Entry(1, 3));
    ASSERT_EQ(CUIPublic::AddOperation(QStringLiteral("28_CHidePartitionController"), nullptr, false, false), 0);
    m_frame.SetManager(Model());
    // The EFI system partition's file system is wrecked behind the program's back, and the
    // disks are taken as read again, so the apply is not refused up front.
    {
        QFile image(DisksFolder() + "/data.img");
        ASSERT_TRUE(image.open(QIODevice::ReadWrite));
        image.seek(1024 * 1024);
        image.write(QByteArray(4096, '\xEE'));
    }
    m_monitor.MarkDisksRead();
    Button("apply")->click();
    const QString result = TakeApplyResult();
    EXPECT_TRUE(result.contains("on partition *: on disk 1 failed. The operations after it were not run."))
        << result.toStdString();
    EXPECT_TRUE(result.contains("1 operation(s) before it were applied.")) << result.toStdString();
    // The partition after the failed step was not hidden.
    PartInfo data, linux;
    FillPartInfo(Entry(1, 2), data);
    FillPartInfo(Entry(1, 3), linux);
    EXPECT_TRUE(data.hidden);
    EXPECT_FALSE(linux.hidden);
}

TEST_F(PendingFrameTest, ApplyRefusesWhenATargetImageWasRemoved) {
    QueueLabel(2, "A");
    m_frame.SetManager(Model());
    ASSERT_TRUE(QFile::remove(DisksFolder() + "/data.img"));
    ASSERT_TRUE(QFile::remove(DisksFolder() + "/empty.img"));  // no operation targets it
    m_shown.clear();
    Button("apply")->click();
    ASSERT_EQ(m_shown.size(), 1) << m_shown.join('\n').toStdString();
    EXPECT_TRUE(m_shown[0].contains("Disk 1")) << m_shown[0].toStdString();
    EXPECT_FALSE(m_shown[0].contains("Disk 2")) << m_shown[0].toStdString();
    EXPECT_EQ(Manager()->GetDoneCount(), 1);
    EXPECT_FALSE(QFile::exists(DisksFolder() + "/data.img"));
}

}  // namespace
