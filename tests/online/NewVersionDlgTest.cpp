// The new-version window: its link, its help link per OEM tag, its events however it is
// closed, text from the service shown as plain text; and the checking window's dots.
#include <gtest/gtest.h>

#include <QTest>

#include "CBPLabel.h"
#include "CBPLinkerButton.h"
#include "ModalSeam.h"
#include "OnlineTree.h"
#include "dialogs/update/CCheckingNewVersionDlg.h"
#include "dialogs/update/CNewVersionDlg.h"
#include "shell/common/UrlOpener.h"

namespace {

// Drives the update windows and checks what they show, which links they open and which usage
// events they record. The fixture catches opened links in a list and reads events back through the
// tree's recorder, while modal runs are answered by the function given to Inspect. Tests clear the
// recorder just before the step they measure, so earlier events don't count.
class NewVersionDlgTest : public onlinetest::OnlineTree {
protected:
    void SetUp() override {
        OnlineTree::SetUp();
        m_stats.Agree(true);
        shell::SetUrlHandlerForTests([this](const QString& link) {
            m_opened << link;
            return true;
        });
    }
    // The link handler captures this fixture, so it goes before the tree is taken down.
    void TearDown() override {
        shell::SetUrlHandlerForTests({});
        OnlineTree::TearDown();
    }
    // The activity is the second pair of an event. An event with fewer pairs gives an empty string
    // here, not an access past the end.
    QStringList Activities() const {
        QStringList activities;
        for (const onlinetest::Pairs& event : m_stats.Events()) activities << event.value(1).second;
        return activities;
    }
    QStringList m_opened;
};

TEST_F(NewVersionDlgTest, LinkOpensOnlyWebLinksAndTheWindowStaysOpen) {
    struct Case {
        QString link;
        QStringList opened;
    };
    // Only the https link is opened, but the click is recorded in all three cases, with an empty
    // link too.
    for (const Case& c : {Case{QStringLiteral("https://dl.example/v"), {QStringLiteral("https://dl.example/v")}},
                          Case{QString(), {}}, Case{QStringLiteral("file:///bin/sh"), {}}}) {
        CNewVersionDlg window(nullptr);
        window.SetNewVersionInfo(QStringLiteral("12.5"), QStringLiteral("12.6"), c.link);
        m_opened.clear();
        m_stats.Clear();
        QTest::mouseClick(window.LinkButton(), Qt::LeftButton);
        EXPECT_EQ(m_opened, c.opened) << c.link.toStdString();
        EXPECT_EQ(Activities(), QStringList{QStringLiteral("Click_Link")});
    }
}

TEST_F(NewVersionDlgTest, HelpLinkOnlyForTheExactOemTagAndClickOkAfterEveryClose) {
    QString helpLink;
    // Runs inside ShowNewVersionDlg, while the window is up. The cast is unchecked and relies on
    // the window shown being a CBPWinFrm.
    Inspect([&](QWidget* window, const QString&) {
        helpLink = static_cast<CBPWinFrm*>(window)->GetHelpLink();
        return WidgetKit::kCloseWindow;  // closed from the title bar
    });
    struct Case {
        const char* tag;
        QString help;
    };
    // "PelixX" shows that the tag is compared whole and not by its beginning.
    for (const Case& c : {Case{"Pelix", QStringLiteral("https://www.varnok.example/diskwright/help")},
                          Case{"PelixX", QString()}, Case{"", QString()}}) {
        SetOem(c.tag);
        CNewVersionDlg window(nullptr);
        window.SetLatestVersionInfo(QStringLiteral("The current version is the latest!"), QString());
        m_stats.Clear();
        // A marker unlike an empty link: if the modal run never happened, the cases expecting no
        // help link would fail too.
        helpLink = QStringLiteral("unset");
        ShowNewVersionDlg(&window);
        EXPECT_EQ(helpLink, c.help) << c.tag;
        EXPECT_EQ(Activities(), QStringList{QStringLiteral("Click_OK")}) << c.tag;
    }
}

TEST_F(NewVersionDlgTest, ServiceTextIsPlainAndTheHeadingCarriesItsRule) {
    CNewVersionDlg window(nullptr);
    // Markup in the version and the link must show as typed.
    window.SetNewVersionInfo(QStringLiteral("12.5"), QStringLiteral("<img src=x>"), QStringLiteral("<a href=x>y</a>"));
    EXPECT_EQ(window.Body()->textFormat(), Qt::PlainText);
    EXPECT_EQ(window.LinkButton()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(window.Body()->text().contains(QStringLiteral("<img src=x>")));
    EXPECT_TRUE(window.Heading()->styleSheet().endsWith(
        QStringLiteral("\nQLabel{font:16px;font-family:\"Segoe UI Semibold\";font-weight:bold;}")));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Check for Updates"));
}

TEST_F(NewVersionDlgTest, CheckingWindowCyclesItsDots) {
    CCheckingNewVersionDlg window(nullptr);
    const QString base = QStringLiteral("Varnok Diskwright is checking for the latest version");
    EXPECT_EQ(window.Label()->text(), base);
    // The first update still shows no dots; the cycle has four steps, so the fifth update is back
    // at none.
    for (const char* dots : {"", ".", "..", "...", "", "."}) {
        window.slotUpdateText();
        EXPECT_EQ(window.Label()->text(), base + QString::fromLatin1(dots));
    }
}

TEST_F(NewVersionDlgTest, PopupResultNamesHowThePopupEnded) {
    struct Case {
        int answer;
        const char* activity;
    };
    for (const Case& c :
         {Case{CBPPopWnd::Ok, "OK"}, Case{CBPPopWnd::Cancel, "Cancel"}, Case{WidgetKit::kCloseWindow, "Close"}}) {
        CBPPopWnd popup(nullptr);
        popup.AppendBtn(CBPPopWnd::Ok | CBPPopWnd::Cancel);
        Inspect([&](QWidget*, const QString&) { return c.answer; });
        popup.Run();
        // Cleared after the run, so that only the event sent for the popup's result is compared.
        m_stats.Clear();
        SendPopupResultEvent(&popup, QStringLiteral("ScanResult"));
        EXPECT_EQ(Activities(), QStringList{QString::fromLatin1(c.activity)});
    }
    m_stats.Clear();
    // Without a popup there is no result to name, and no event is recorded.
    SendPopupResultEvent(nullptr, QStringLiteral("ScanResult"));
    EXPECT_TRUE(m_stats.Events().isEmpty());
}

}  // namespace
