// The low-space alert and the right-hand panel's buttons as a person meets them: the alert is
// on screen once the panel is shown over nearly full disks, built from the widget library's
// shadow frame, image buttons and push button; real clicks page through the disks and ask for
// the adjustment of the disk shown; the panel's operation buttons are the library's buttons and
// a real click on one runs its operation; clicks given to the window where the notices' buttons
// are reach those buttons after the selection changed beneath them.
#include <gtest/gtest.h>

#include <QTest>
#include <QTextDocumentFragment>

#include "CBPImageButton.h"
#include "CBPIniParser.h"
#include "CBPLabel.h"
#include "CBPPushBtn.h"
#include "CBPShadowWinFrm.h"
#include "LayoutDisks.h"
#include "shell/notices/CNewDiskFloatWnd.h"
#include "shell/notices/CSmartSpaceFloatWnd.h"
#include "shell/operpanel/CRightDiskOperPanel.h"

namespace {

using paneltest::kGiB;

class Notices : public paneltest::LayoutDisksTest {};

QString Plain(QWidget* window, const char* name) {
    auto* label = window->findChild<CBPLabel*>(QString::fromLatin1(name));
    return label ? QTextDocumentFragment::fromHtml(label->text()).toPlainText() : QStringLiteral("(no CBPLabel)");
}

TEST_F(Notices, TheLowSpaceAlertIsShownAndAnswersRealClicks) {
    Use({{100 * kGiB, {{51200, "NTFS", 95, 'E'}, {51198, "NTFS", 10, 'F'}}},
         {100 * kGiB, {{40000, "NTFS", 99, 'G'}, {60000, "NTFS", 20, 'H'}}}});
    CRightDiskOperPanel panel;
    panel.resize(258, 600);
    panel.InitFloatWindows(Model());
    panel.SetCurrentItem(Entry(0, 0));
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));

    CSmartSpaceFloatWnd* alert = panel.SmartAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_NE(qobject_cast<CBPShadowWinFrm*>(alert), nullptr);
    EXPECT_EQ(Plain(alert, "smart_title"), QStringLiteral("Low disk space alter (1/2)"));
    EXPECT_EQ(Plain(alert, "smart_message"), QStringLiteral("Free space on partition (E:) on disk 0 is low."));
    auto* right = alert->findChild<CBPImageButton*>(QStringLiteral("smart_right_arrow"));
    auto* left = alert->findChild<CBPImageButton*>(QStringLiteral("smart_left_arrow"));
    auto* adjust = alert->findChild<CBPPushBtn*>(QStringLiteral("smart_adjust"));
    ASSERT_TRUE(right && left && adjust && alert->findChild<CBPImageButton*>(QStringLiteral("smart_close")));
    EXPECT_TRUE(right->isVisible() && left->isVisible() && adjust->isVisible());
    // It covers nothing of the panel: the usage ring starts below it.
    auto* ring = panel.findChild<QWidget*>(QStringLiteral("right_info_pie"));
    ASSERT_NE(ring, nullptr);
    EXPECT_GT(ring->mapTo(&panel, QPoint(0, 0)).y(), alert->geometry().bottom());

    QTest::mouseClick(right, Qt::LeftButton);
    EXPECT_EQ(Plain(alert, "smart_title"), QStringLiteral("Low disk space alter (2/2)"));
    EXPECT_EQ(Plain(alert, "smart_message"), QStringLiteral("Free space on partition (G:) on disk 1 is low."));
    EXPECT_FALSE(right->isEnabled());
    EXPECT_TRUE(left->isEnabled());

    QList<IManagerItem*> requests;
    QObject::connect(alert, &CSmartSpaceFloatWnd::sigOneAdjustBtnClick, [&](IManagerItem* disk) { requests << disk; });
    QTest::mouseClick(adjust, Qt::LeftButton);
    EXPECT_EQ(requests, QList<IManagerItem*>({Disk(1)}));
}

TEST_F(Notices, ThePanelsOperationButtonsAreTheLibrarysAndRunTheirOperation) {
    Use({{100 * kGiB, {{51200, "NTFS", 20, 'E'}}}});
    CRightDiskOperPanel panel;
    Model()->SetSelectedItem(Entry(0, 1));
    panel.SetCurrentItem(Entry(0, 1), true);  // the free space behind the partition
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    ASSERT_FALSE(panel.Buttons().isEmpty());
    for (QWidget* button : panel.Buttons()) {
        EXPECT_NE(qobject_cast<CBPPushBtn*>(button), nullptr) << button->objectName().toStdString();
        EXPECT_TRUE(button->isVisible()) << button->objectName().toStdString();
    }
    QStringList windows;
    guitest::AnswerModals([&](QWidget* window, const QString&) {
        windows << window->objectName();
        return 0;  // cancelled
    });
    QTest::mouseClick(panel.findChild<CBPPushBtn*>(QStringLiteral("right_btn_Create")), Qt::LeftButton);
    guitest::RefuseModals();
    EXPECT_EQ(windows, QStringList({"CreatePartitionDialog"}));
}

TEST_F(Notices, ClicksOnTheNoticesReachTheirButtonsAfterTheSelectionChanged) {
    // A nearly full partition (the alert) and an empty disk (the new-disk notice). The panel's
    // contents are rebuilt for each selection, as the main window does after the notices are up.
    Use({{100 * kGiB, {{51200, "NTFS", 95, 'E'}, {51198, "NTFS", 10, 'F'}}}, {16 * kGiB, {}}});
    CUIPublic::SetShowNewDiskHint(true);
    CRightDiskOperPanel panel;
    panel.resize(258, 600);
    panel.InitFloatWindows(Model());
    panel.SetCurrentItem(Entry(0, 0));
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    panel.SetCurrentItem(Entry(0, 1));
    ASSERT_NE(panel.SmartAlert(), nullptr);
    ASSERT_NE(panel.NewDiskNotice(), nullptr);

    QStringList windows;
    guitest::AnswerModals([&](QWidget* window, const QString&) {
        windows << window->objectName();
        return 0;  // cancelled
    });
    QList<IManagerItem*> adjusted;
    QObject::connect(panel.SmartAlert(), &CSmartSpaceFloatWnd::sigOneAdjustBtnClick,
                     [&](IManagerItem* disk) { adjusted << disk; });
    // A click given to the window at a button's centre, found there as the window system's
    // would be (not handed to the button).
    const auto clickAt = [&](QWidget* button) {
        ASSERT_NE(button, nullptr);
        const QPoint centre = button->mapTo(&panel, button->rect().center());
        EXPECT_EQ(panel.childAt(centre), button) << button->objectName().toStdString() << " is covered";
        QTest::mouseClick(panel.windowHandle(), Qt::LeftButton, Qt::NoModifier, centre);
        QCoreApplication::processEvents();
    };
    clickAt(panel.SmartAlert()->findChild<CBPPushBtn*>(QStringLiteral("smart_adjust")));
    EXPECT_EQ(adjusted, QList<IManagerItem*>({Disk(0)}));
    windows.clear();
    // Details opens the guide the notice is about.
    clickAt(panel.NewDiskNotice()->findChild<CBPPushBtn*>(QStringLiteral("new_disk_details")));
    EXPECT_EQ(windows.join(", ").toStdString(), "NewDiskGuideDialog");
    guitest::RefuseModals();
    // The guide showed the disk (it was cancelled): it is no longer new, the notice is gone.
    EXPECT_EQ(panel.NewDiskNotice(), nullptr);
    // Its mark gone, the notice is back; the close button takes it away.
    CUIPublic::GetConfigIni()->SetString(QStringLiteral("markedDisk"), QString(), QStringLiteral("QuickPartition"));
    panel.InitFloatWindows(Model());
    ASSERT_NE(panel.NewDiskNotice(), nullptr);
    clickAt(panel.NewDiskNotice()->findChild<QWidget*>(QStringLiteral("new_disk_close")));
    EXPECT_EQ(panel.NewDiskNotice(), nullptr);
}

}  // namespace
