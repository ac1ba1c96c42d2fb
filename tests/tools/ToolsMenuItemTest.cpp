// One entry of the companion-tool menu: its status (waiting, percentage, final image), the
// progress bar's outline, the shortened name and its tool tip; and the tool-tip label.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QHelpEvent>
#include <QLabel>
#include <QToolTip>

#include "GuiTestKit.h"
#include "shell/toolsbar/CToolTipLabel.h"
#include "shell/toolsbar/CToolsMenuItem.h"

namespace {

// Relative to the program's bin folder; Util::getResFullPath resolves them against the folder set
// in SetUp, so expected paths must go through it too.
const QString kSuccess = QStringLiteral("../res/InstallYes.png");
const QString kFailure = QStringLiteral("../res/InstallNo.png");

class MenuItem : public ::testing::Test {
protected:
    void SetUp() override {
        guitest::EnsureApp();
        Util::setProgramFolder(guitest::DistFolder() + "/bin");
    }
    // The size is fixed because the shortening of the name depends on the entry's width. The logo
    // is always given; a test for an entry without one builds it directly.
    static std::unique_ptr<CToolsMenuItem> Make(const QString& name, int width = 300, bool images = true) {
        auto item = std::make_unique<CToolsMenuItem>(Util::getResFullPath("../res/tools/brightbox.png"), name);
        item->setFixedSize(width, 48);
        if (images) item->SetStatusImages(Util::getResFullPath(kSuccess), Util::getResFullPath(kFailure));
        return item;
    }
};

TEST_F(MenuItem, ProgressShowsPercentagesAndIgnoresValuesOutOfRange) {
    auto item = Make("Tool");
    EXPECT_TRUE(item->StatusLabel()->isHidden()) << "no status before the first one";
    struct Step {
        int value;
        const char* shown;
        int progress;
    };
    // The steps share one entry, so their order matters. -1 comes while nothing is shown and
    // leaves the status empty; 101 comes after 50 and must leave 50 in place; 100 is still in
    // range.
    const Step steps[] = {{-1, "", 0}, {0, "0%", 0}, {50, "50%", 50}, {101, "50%", 50}, {100, "100%", 100}};
    for (const Step& step : steps) {
        item->SetProgress(step.value);
        EXPECT_EQ(item->StatusLabel()->text().toStdString(), step.shown) << step.value;
        EXPECT_EQ(item->Progress(), step.progress) << step.value;
    }
    EXPECT_FALSE(item->StatusLabel()->isHidden());
}

TEST_F(MenuItem, TheBarIsAnArrowUpToTheProgressOnlyBetweenOneAndNinetyNine) {
    struct Case {
        QRect rect;
        int progress;
        QPolygon outline;
    };
    // The points run from the top left corner through the tip and back. The slanted side starts at
    // left + width * (progress - 1) / 100 and the tip lies 5 pixels further: for width 200 and 50
    // percent, 200 * 49 / 100 = 98 and 103. At 1 percent the side falls on the left edge and only
    // the tip is left; at 99 the tip passes the right edge, at 201. 0 and 100 give no outline.
    const Case cases[] = {
        {QRect(0, 0, 200, 48), 1, QPolygon({{0, 0}, {0, 0}, {5, 24}, {0, 48}, {0, 48}, {0, 0}})},
        {QRect(0, 0, 200, 48), 50, QPolygon({{0, 0}, {98, 0}, {103, 24}, {98, 48}, {0, 48}, {0, 0}})},
        {QRect(0, 0, 200, 48), 99, QPolygon({{0, 0}, {196, 0}, {201, 24}, {196, 48}, {0, 48}, {0, 0}})},
        // An odd height: the tip sits at the rounded-down half, the bottom one pixel above.
        {QRect(10, 4, 100, 47), 51, QPolygon({{10, 4}, {60, 4}, {65, 27}, {60, 50}, {10, 50}, {10, 4}})},
        {QRect(0, 0, 200, 48), 0, QPolygon()},
        {QRect(0, 0, 200, 48), 100, QPolygon()},
    };
    for (const Case& c : cases) EXPECT_EQ(CToolsMenuItem::ProgressArrow(c.rect, c.progress), c.outline) << c.progress;
}

TEST_F(MenuItem, TheFinalStatusShowsTheResultImageAndTheFailureTip) {
    struct Case {
        const char* what;
        bool images;
        bool failed;
        QString image;
        bool tip;
    };
    // In the third case the installation succeeded, yet with no success image the entry falls back
    // to the failure image together with its tip.
    const Case cases[] = {
        {"success", true, false, kSuccess, false},
        {"failure", true, true, kFailure, true},
        {"success without a success image", false, false, kFailure, true},
    };
    for (const Case& c : cases) {
        auto item = Make("Tool", 300, true);
        // Replaces the pair set by Make with one that has an empty success path.
        if (!c.images) item->SetStatusImages(QString(), Util::getResFullPath(kFailure));
        item->SetProgress(40);
        item->SetFinished(c.failed, "Program is not successfully installed. Please try again.");
        // Finishing sets the progress to 100 even after a failure, and at that value ProgressArrow
        // draws nothing, so no bar stays behind the image.
        EXPECT_EQ(item->Progress(), 100) << c.what;
        EXPECT_EQ(item->StatusImage(), Util::getResFullPath(c.image)) << c.what;
        // The path alone would not show that the picture could be loaded; the label must really
        // hold one.
        EXPECT_FALSE(item->StatusLabel()->pixmap(Qt::ReturnByValue).isNull()) << c.what;
        CToolTipLabel* status = item->StatusLabel();
        if (c.tip) {
            EXPECT_EQ(status->ToolTipText().toStdString(), "Program is not successfully installed. Please try again.");
            EXPECT_EQ(status->ToolTipColour().toStdString(), "rgb(255,168,0)");
            EXPECT_EQ(status->ToolTipBackground().toStdString(), "rgb(242,242,227)");
        } else {
            EXPECT_TRUE(status->ToolTipText().isEmpty()) << c.what;
        }
    }
}

TEST_F(MenuItem, ResetAfterAFailureShowsWaitingWithoutTip) {
    auto item = Make("Tool");
    // Leaves progress 100, a failure image and a tip behind, so each check after Reset sees
    // something that had to be cleared.
    item->SetFinished(true, "failed");
    item->Reset("waiting", true);
    EXPECT_EQ(item->StatusLabel()->text().toStdString(), "waiting");
    EXPECT_TRUE(item->StatusImage().isEmpty());
    EXPECT_EQ(item->Progress(), 0);
    EXPECT_TRUE(item->StatusLabel()->ToolTipText().isEmpty());
    // Without the flag the progress stays.
    item->SetProgress(30);
    item->Reset("waiting", false);
    EXPECT_EQ(item->Progress(), 30);
}

TEST_F(MenuItem, ALongNameIsShortenedBesideTheStatusAndShownWholeInItsTip) {
    const QString longName = QStringLiteral("Varnok Keepsafe Backup and Restore for Every Computer");
    auto item = Make(longName, 200);
    // The status takes its width from the name, so it has to be set before the name is measured.
    item->SetProgress(45);
    CToolTipLabel* name = item->NameLabel();
    const int status = item->StatusLabel()->fontMetrics().boundingRect("45%").width();
    // What remains for the name after the logo, the status text and 20 pixels of spacing. With a
    // logo of 48 and a status of 30 that would be 200 - 48 - 30 - 20 = 102.
    const int room = 200 - item->LogoLabel()->width() - status - 20;
    EXPECT_EQ(name->text(), name->fontMetrics().elidedText(longName, Qt::ElideRight, room));
    EXPECT_NE(name->text(), longName);
    EXPECT_EQ(name->FullText(), longName);
    EXPECT_EQ(name->ToolTipText(), longName);
    EXPECT_EQ(name->ToolTipColour().toStdString(), "rgb(0,0,0)");
    EXPECT_EQ(name->ToolTipBackground().toStdString(), "rgb(255,255,255)");

    // The counterpart: a name that fits stays whole and gets no tip, since a tip would only repeat
    // it.
    auto shortItem = Make("Brightbox", 300);
    shortItem->SetProgress(45);
    EXPECT_EQ(shortItem->NameLabel()->text().toStdString(), "Brightbox");
    EXPECT_TRUE(shortItem->NameLabel()->ToolTipText().isEmpty());
}

TEST_F(MenuItem, AnEntryWithoutLogoHasAnEmptyLogoOfNoFixedWidth) {
    CToolsMenuItem item(QString(), "Tool");
    EXPECT_TRUE(item.LogoLabel()->pixmap(Qt::ReturnByValue).isNull());
    // A minimum of 0 and a maximum of QWIDGETSIZE_MAX are Qt's defaults, so together they show
    // that no fixed width was set. An entry with a logo is fixed to the width of its picture.
    EXPECT_EQ(item.LogoLabel()->minimumWidth(), 0);
    EXPECT_EQ(item.LogoLabel()->maximumWidth(), QWIDGETSIZE_MAX);
    auto withLogo = Make("Tool");
    EXPECT_EQ(withLogo->LogoLabel()->width(), withLogo->LogoLabel()->pixmap(Qt::ReturnByValue).width());
}

TEST_F(MenuItem, HoverFollowsTheMouse) {
    auto item = Make("Tool");
    QEvent enter(QEvent::Enter);
    // The events are sent directly, so the result does not depend on where the real pointer is.
    QApplication::sendEvent(item.get(), &enter);
    EXPECT_TRUE(item->IsHovered());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(item.get(), &leave);
    EXPECT_FALSE(item->IsHovered());
}

TEST(ToolTipLabel, ShowsItsOwnEscapedTipAndHidesAnyTipWhenItHasNone) {
    guitest::EnsureApp();
    CToolTipLabel label("Tool");
    label.resize(100, 20);
    label.show();
    // The text holds markup characters on purpose: they must appear literally in the tip, while
    // the paragraph with the colours around them is real markup.
    label.SetToolTipStyle("<b>A & B</b>", "rgb(0,0,0)", "rgb(255,255,255)");
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), label.mapToGlobal(QPoint(5, 5)));
    EXPECT_TRUE(QApplication::sendEvent(&label, &help));
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text().toStdString(),
              "<p style=\"color:rgb(0,0,0);background:rgb(255,255,255);\">&lt;b&gt;A &amp; B&lt;/b&gt;</p>");

    // The tip from the first event is still up at this point, so the second event has something to
    // hide.
    label.SetToolTipStyle(QString(), "rgb(0,0,0)", "rgb(255,255,255)");
    QHelpEvent again(QEvent::ToolTip, QPoint(5, 5), label.mapToGlobal(QPoint(5, 5)));
    EXPECT_TRUE(QApplication::sendEvent(&label, &again)) << "the event counts as handled";
    // The tip fades out on its own timer.
    QElapsedTimer timer;
    // The limit of five seconds turns a tip that never goes away into a failed check instead of an
    // endless loop.
    timer.start();
    while (QToolTip::isVisible() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(QToolTip::isVisible()) << "the visible tip was hidden, no empty tip shown";
}

}  // namespace
