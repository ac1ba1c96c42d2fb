// The About window's texts from the configuration, its link, and the window without one.
#include <gtest/gtest.h>

#include <QDate>
#include <QGridLayout>
#include <QTest>

#include "CBPLabel.h"
#include "CBPLinkerButton.h"
#include "OnlineTree.h"
#include "dialogs/about/CAboutDlg.h"
#include "shell/common/UrlOpener.h"

namespace {

// Builds the About window over the tree's configuration and compares its labels, style and link
// with the values written there, then does the same with the configuration object removed. The
// window is filled as it is constructed, so each test prepares its state first. Link clicks go to
// a handler that records them, so no browser starts.
class AboutDlgTest : public onlinetest::OnlineTree {};

TEST_F(AboutDlgTest, TextsComeFromTheConfigurationAndTheLinkOpensWhatItShows) {
    QStringList opened;
    shell::SetUrlHandlerForTests([&](const QString& link) {
        opened << link;
        return true;
    });
    CAboutDlg window(nullptr);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("About"));
    EXPECT_EQ(window.findChild<CBPLabel*>("id_AboutVersion")->text(), QStringLiteral("Version: 12.5 "));
    EXPECT_EQ(window.findChild<CBPLabel*>("id_AboutProduct")->text(), QStringLiteral("Varnok Diskwright"));
    EXPECT_TRUE(window.findChild<CBPLabel*>("id_AboutProduct")
                    ->styleSheet()
                    .endsWith("QLabel{color:#000000;font:22px;font-family:\"Segoe UI Semibold\";font-weight:Bold;}"));
    EXPECT_EQ(window.findChild<CBPLabel*>("id_AboutCopyright")->text(),
              QStringLiteral("Copyright \u00A9 2009-%1 Varnok").arg(QDate::currentDate().year()));
    EXPECT_EQ(window.findChild<CBPLabel*>("id_AboutCompany")->text(), QStringLiteral("Tarn Software Ltd."));
    auto* link = window.findChild<CBPLinkerButton*>("id_AboutHomeLink");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->text(), QStringLiteral("https://www.varnok.example/diskwright"));
    QTest::mouseClick(link, Qt::LeftButton);
    EXPECT_EQ(opened, QStringList{link->text()});
    // The handler refers to the local list, so it is removed before the list goes out of scope.
    shell::SetUrlHandlerForTests({});

    // A text without placeholders comes back unchanged; in the next one both places of %1 are
    // filled.
    EXPECT_EQ(CAboutDlg::CopyrightNotice(QStringLiteral("All rights reserved."), 2031),
              QStringLiteral("All rights reserved."));
    EXPECT_EQ(CAboutDlg::CopyrightNotice(QStringLiteral("%1 %2 %1"), 2031), QStringLiteral("\u00A9 2031 \u00A9"));
}

TEST_F(AboutDlgTest, WithoutAConfigurationTheInformationBlockStaysEmpty) {
    CUIPublic::SetInstanceForTests(nullptr);
    CAboutDlg window(nullptr);
    EXPECT_EQ(window.InfoGrid()->count(), 0);
    // The number sits between "Version: " and a closing space, so an empty number leaves two
    // spaces.
    EXPECT_EQ(window.findChild<CBPLabel*>("id_AboutVersion")->text(), QStringLiteral("Version:  "));
}

}  // namespace
