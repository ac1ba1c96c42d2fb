// Pop-up windows: their standard buttons, texts and results; links in message boxes and their
// whole texts; the frame's Esc switch; the link button's two signals.
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "CBPImageButton.h"
#include "CBPLinkerButton.h"
#include "CBPPopWnd.h"
#include "CBPPushBtn.h"
#include "CMsgBox.h"
#include "LinkOpener.h"
#include "ModalSeam.h"
#include "WidgetTestKit.h"

namespace {

// The tests build real pop-ups, message boxes and link buttons and check what they report. Where a
// test runs a window, Run() calls the answerer set through WidgetKit, which inspects or clicks the
// window; its return value answers the run, or kRunNormally lets the real modal loop go. Checks on
// layout show the window first, and the others read signals and getters directly.
class PopWndTest : public widgettest::ProgramTree {
protected:
    // The answerer outlives the test body unless cleared, and some answerers capture the test's
    // locals by reference.
    void TearDown() override {
        WidgetKit::SetModalAnswerer({});
        ProgramTree::TearDown();
    }
};

TEST_F(PopWndTest, StandardButtonsComeInAFixedOrderWithTheirTexts) {
    CBPPopWnd popup;
    popup.Init();
    popup.AppendBtn(CBPPopWnd::Cancel | CBPPopWnd::Ok);
    popup.AppendBtn(CBPPopWnd::Yes);  // a later call adds to the row, keeping the order
    // Ids are single bits, so the two calls combine to 4 + 256 + 2048 = 2308.
    EXPECT_EQ(popup.GetButtons(), 4 | 256 | 2048);
    ASSERT_TRUE(popup.GetBtn(4) && popup.GetBtn(256) && popup.GetBtn(2048));
    EXPECT_EQ(popup.GetBtn(16), nullptr);
    EXPECT_EQ(popup.GetBtn(4)->text(), "OK");
    EXPECT_EQ(popup.GetBtn(256)->text(), "Cancel");
    popup.show();
    // One turn of the event loop lets the layout place the buttons; their x positions mean nothing
    // before that. The expected row is Yes, OK, Cancel, although Yes was added last.
    QTest::qWait(1);
    EXPECT_LT(popup.GetBtn(2048)->x(), popup.GetBtn(4)->x());
    EXPECT_LT(popup.GetBtn(4)->x(), popup.GetBtn(256)->x());
    popup.ResetBtnText(4, "Install");
    EXPECT_EQ(popup.GetBtn(4)->text(), "Install");
    // A pressed button ends the run with its id.
    WidgetKit::SetModalAnswerer([](QWidget* w, const QString&) {
        // The click comes first so that GetResult() returns what the button itself stored; a
        // literal 256 would not show that.
        static_cast<CBPPopWnd*>(w)->GetBtn(256)->click();
        return static_cast<CBPPopWnd*>(w)->GetResult();
    });
    EXPECT_EQ(popup.Run(), 256);
}

TEST_F(PopWndTest, EscapeClosesUnlessDisabledAndTheCloseButtonAlwaysCloses) {
    for (bool disabled : {false, true}) {
        SCOPED_TRACE(disabled);
        CBPPopWnd popup;
        popup.Init();
        popup.SetDisableEscAndF4Flag(disabled);
        WidgetKit::SetModalAnswerer([](QWidget*, const QString&) { return WidgetKit::kRunNormally; });
        // Queued before Run() because Run() blocks; the timer fires once its loop is turning.
        QTimer::singleShot(0, &popup, [&popup] {
            QTest::keyClick(&popup, Qt::Key_Escape);
            // If Escape left the window open, title button 8 ends the run; otherwise Run() would
            // not return.
            if (popup.isVisible()) popup.GetTitleBtn(8)->btn_released(8);
        });
        EXPECT_EQ(popup.Run(), 0);
        EXPECT_TRUE(popup.IsUserClickClose());
    }
}

TEST_F(PopWndTest, TheHelpButtonShowsForAHelpLinkAndOpensItThroughTheOpener) {
    QStringList opened;
    WidgetKit::SetLinkOpener([&opened](const QString& link) {
        opened << link;
        return true;
    });
    CBPPopWnd popup;
    popup.Init();
    QStringList shownHelp;
    WidgetKit::SetModalAnswerer([&shownHelp](QWidget* w, const QString&) {
        auto* window = static_cast<CBPPopWnd*>(w);
        // The first run has no link, so nothing is recorded; the second adds one entry to each
        // list.
        if (window->IsTitleBtnShown(1)) {
            shownHelp << window->GetHelpLink();
            emit window->GetTitleBtn(1)->btn_released(1);
        }
        return 4;
    });
    popup.Run();
    popup.Run("https://www.varnok.example/help");
    // TearDown resets only the answerer, and this opener refers to the local list.
    WidgetKit::SetLinkOpener({});
    EXPECT_EQ(shownHelp, QStringList({"https://www.varnok.example/help"}));
    EXPECT_EQ(opened, QStringList({"https://www.varnok.example/help"}));
}

TEST_F(PopWndTest, AMessageBoxReportsItsLinksInsteadOfOpeningThem) {
    CMsgBox box;
    QSignalSpy links(&box, &CMsgBox::sigLinkClicked);
    box.messageNoRun(0, "Copy the address: <a href=\"mailto:help@varnok.example\">copy</a>", QString(), 4);
    auto* text = box.findChild<QLabel*>("id_msgbox_text");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->textFormat(), Qt::AutoText);
    // A QLabel that opens links itself does not emit linkActivated, so the box would have nothing
    // to pass on.
    EXPECT_FALSE(text->openExternalLinks());
    emit text->linkActivated("mailto:help@varnok.example");
    ASSERT_EQ(links.count(), 1);
    EXPECT_EQ(links.at(0).at(0).toString(), "mailto:help@varnok.example");
}

// A message box is as tall as its text needs at its width: every wrapped line shows, above the
// buttons (a long text was once cut at its top and bottom), for one line and for many.
TEST_F(PopWndTest, AMessageBoxShowsItsWholeText) {
    const QString texts[] = {
        "Done.",
        "The pending operations were not applied: the disk image of Disk 4 was removed, replaced or changed by "
        "another program after the disk information was read. Reload the disk information and add the operations "
        "again.",
        QString("A line that goes on. ").repeated(40),
    };
    for (const QString& message : texts) {
        SCOPED_TRACE(message.left(30).toStdString());
        CMsgBox box;
        box.messageNoRun(3, message, QString(), CBPPopWnd::Ok);
        QString cut;
        WidgetKit::SetModalAnswerer([&](QWidget* window, const QString&) {
            // Sizes are final only once the window is shown and laid out; it is hidden again
            // before the answer is given.
            window->show();
            QTest::qWait(1);
            auto* text = window->findChild<QLabel*>("id_msgbox_text");
            auto* ok = static_cast<CMsgBox*>(window)->GetBtn(CBPPopWnd::Ok);
            if (!text || !ok) return 4;
            // Window coordinates, so that the label can be compared with the button's top and the
            // window's rectangle. A label at y 40 and 60 high has bottom 99: a button at y 100
            // passes, one at 99 fails.
            const QRect shown(text->mapTo(window, QPoint(0, 0)), text->size());
            if (text->heightForWidth(text->width()) > text->height())
                cut = QString("%1 px of text in %2").arg(text->heightForWidth(text->width())).arg(text->height());
            else if (shown.bottom() >= ok->mapTo(window, QPoint(0, 0)).y())
                cut = "the text runs into the buttons";
            else if (!window->rect().contains(shown))
                cut = "the text lies outside the window";
            window->hide();
            return 4;
        });
        box.Run();
        EXPECT_TRUE(cut.isEmpty()) << cut.toStdString();
    }
}

TEST_F(PopWndTest, ALinkButtonClickSendsBothSignalsWithItsValue) {
    CBPLinkerButton link("One-click Adjust", 0, 255);
    // Without a layout the button needs a size of its own, so that the point (3, 3) lies inside
    // it.
    link.resize(link.sizeHint());
    QSignalSpy plain(&link, qOverload<>(&CBPLinkerButton::sigLinkerClick));
    QSignalSpy valued(&link, qOverload<int>(&CBPLinkerButton::sigLinkerClick));
    QTest::mouseClick(&link, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    QTest::mousePress(&link, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    QTest::mouseRelease(&link, Qt::LeftButton, Qt::NoModifier, QPoint(-20, 3));  // released elsewhere
    // Of the two presses only the first counts, since the second was released outside the button.
    EXPECT_EQ(plain.count(), 1);
    ASSERT_EQ(valued.count(), 1);
    EXPECT_EQ(valued.at(0).at(0).toInt(), 255);
}

}  // namespace
