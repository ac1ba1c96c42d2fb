// The update check against a loopback feed: what each outcome shows on the manual road and
// on the silent road, the feeds that are refused, and the silent check's stop at shutdown.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "CBPLabel.h"
#include "CBPLinkerButton.h"
#include "OnlineTree.h"
#include "dialogs/update/CCheckVerThread.h"
#include "dialogs/update/CNewVersionDlg.h"
#include "dialogs/update/UpdateCheck.h"

namespace {

using onlinetest::Feed;
using onlinetest::FeedServer;

// The window texts are compared whole. The network text is expected only for the port that does
// not answer; a feed or address that is refused is expected to show the other one.
const QString kNetworkText = QStringLiteral("Failed to check for updates, please check your network connection.");
const QString kFailedText = QStringLiteral("Failed to check update.");

class UpdateCheckTest : public onlinetest::OnlineTree {
protected:
    void SetUp() override {
        OnlineTree::SetUp();
        // Events are recorded only once the user has agreed, so without this line
        // UpdateActivities() would find nothing to return.
        m_stats.Agree(true);
        // The window's texts are read while it is "shown".
        Inspect([this](QWidget* window, const QString&) {
            if (auto* dialog = qobject_cast<CNewVersionDlg*>(window)) {
                m_heading = dialog->Heading() ? dialog->Heading()->text() : QString();
                m_body = dialog->Body() ? dialog->Body()->text() : QStringLiteral("<none>");
                m_link = dialog->LinkButton() ? dialog->LinkButton()->text() : QString();
            }
            return 0;
        });
    }
    void SetFeedUrl(const QString& url) { CUIPublic::WriteRegString("AutoUpdate", "URL", url.toUtf8().constData()); }
    // Works by position: pair 0 is the window and pair 1 the activity. That holds for events sent
    // without a source, since a source would be placed before the activity and move it to pair 2.
    QStringList UpdateActivities() const {
        QStringList activities;
        for (const onlinetest::Pairs& event : m_stats.Events())
            if (event.value(0).second == QLatin1String("Update")) activities << event.value(1).second;
        return activities;
    }

    QString m_heading, m_body, m_link;
};

// Runs the manual check once for each table row and compares both the return value and the ordered
// texts of the windows that were run. Only a newer version makes the check return true, although
// the same and older versions also end in the normal result window.
TEST_F(UpdateCheckTest, ManualCheckReportsEveryOutcome) {
    QTemporaryDir files;
    const QString bigFeed = files.path() + QStringLiteral("/big.json");
    {
        // The inner block closes the file, and so flushes it, before any check reads it. Cutting
        // the last character of the feed removes its closing brace, so a "pad" member of 70 * 1024
        // = 71680 bytes can be added and the text still ends as a complete JSON object.
        QFile big(bigFeed);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        big.write(Feed().chopped(1) + ",\"pad\":\"" + QByteArray(70 * 1024, 'x') + "\"}");
    }
    QTcpServer closed;  // a port that nobody answers on once closed
    // No port is given, so the system picks a free one. The address must be built before close(),
    // because serverPort() returns 0 once the server no longer listens.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString silentPort = QStringLiteral("http://127.0.0.1:%1/feed.json").arg(closed.serverPort());
    closed.close();

    struct Case {
        const char* name;
        QByteArray feed;  // served on loopback unless url is set
        QString url;
        bool shown;
        QStringList runs;  // the wait window, then what the user saw
    };
    const QString title = QStringLiteral("Check for Updates");
    const QString wait = QStringLiteral("Checking update...");
    // The installed version is 12.5. 12.6 is newer and 12.5 equal, while 11.9 is older even though
    // its minor number 9 is above 5, because the major number is compared first.
    const QList<Case> cases{
        {"newer", Feed(12, 6), {}, true, {wait, title}},
        {"same version", Feed(12, 5), {}, false, {wait, title}},
        {"older", Feed(11, 9), {}, false, {wait, title}},
        {"not json", "<html>update</html>", {}, false, {wait, kFailedText}},
        {"missing link", R"({"version":"12.6","major":12,"minor":6})", {}, false, {wait, kFailedText}},
        {"link of another kind", Feed(12, 6, QStringLiteral("file:///etc/passwd")), {}, false, {wait, kFailedText}},
        {"version text as markup",
         Feed(12, 6, QStringLiteral("https://dl.example/v"), QStringLiteral("<b>9</b>")),
         {},
         false,
         {wait, kFailedText}},
        {"minor out of range", Feed(12, 70000), {}, false, {wait, kFailedText}},
        {"oversized", {}, QUrl::fromLocalFile(bigFeed).toString(), false, {wait, kFailedText}},
        {"nobody answers", {}, silentPort, false, {wait, kNetworkText}},
        {"plain http elsewhere", {}, QStringLiteral("http://192.0.2.1/feed.json"), false, {wait, kFailedText}},
        {"no address", {}, QStringLiteral(""), false, {wait, kFailedText}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<FeedServer> server;
        // Null, not empty, marks a row that is served on loopback; an empty string that is not
        // null would still be written as the address. The server lives until the end of the
        // iteration, so it is listening for the whole check.
        if (c.url.isNull()) server = std::make_unique<FeedServer>(c.feed);
        SetFeedUrl(server ? server->Url() : c.url);
        // Run texts pile up across checks, so without this each row would also see the windows of
        // the rows before it.
        m_runs.clear();
        m_heading.clear();
        EXPECT_EQ(CheckForUpdates(nullptr, true), c.shown) << c.name;
        EXPECT_EQ(RunTexts(), c.runs) << c.name;
    }
}

// Three manual checks in a row: a newer version, the same one with German set, then an equal
// version in English. The texts come from the hook installed in SetUp, which overwrites them for
// each result window.
TEST_F(UpdateCheckTest, WindowTextsAndEventsOfBothContents) {
    FeedServer newer(Feed(12, 6));
    SetFeedUrl(newer.Url());
    ASSERT_TRUE(CheckForUpdates(nullptr, true));
    EXPECT_EQ(m_heading, QStringLiteral("New version of Varnok Diskwright is available!"));
    EXPECT_EQ(m_body, QStringLiteral("Varnok Diskwright 12.6 is available. The current version is 12.5."));
    EXPECT_EQ(m_link, QStringLiteral("https://dl.example/v"));
    // The trigger event goes with a newer version only; the check that finds 12.5 again further
    // down expects the click alone.
    EXPECT_EQ(UpdateActivities(), (QStringList{"Trigger_Checkupdate", "Click_OK"}));

    // The language's own link wins over the default one.
    SetMachineString("Software\\VARNOK\\KSV", "Language", "German");
    m_stats.Clear();
    ASSERT_TRUE(CheckForUpdates(nullptr, true));
    EXPECT_EQ(m_link, QStringLiteral("https://dl.example/de"));

    SetMachineString("Software\\VARNOK\\KSV", "Language", "English");
    FeedServer same(Feed(12, 5));
    SetFeedUrl(same.Url());
    // Drops the events of the German check, which would otherwise stand in front of the one
    // expected here.
    m_stats.Clear();
    EXPECT_FALSE(CheckForUpdates(nullptr, true));
    EXPECT_EQ(m_heading, QStringLiteral("The current version is the latest!"));
    EXPECT_EQ(m_body, QStringLiteral("<none>"));
    // With nothing newer to download, the link is the product page and not the address carried by
    // the feed.
    EXPECT_EQ(m_link, QStringLiteral("https://www.varnok.example/diskwright"));
    EXPECT_EQ(UpdateActivities(), (QStringList{"Click_OK"}));
}

TEST_F(UpdateCheckTest, CheckWithoutBeingAskedRunsOnlyWhenConfiguredAndShowsOnlyNewerVersions) {
    FeedServer same(Feed(12, 5));
    SetFeedUrl(same.Url());
    // The zero connections below show that the setting is consulted before the feed is contacted,
    // not just before a window is shown.
    EXPECT_FALSE(CheckForUpdates(nullptr, false));  // "StartChk" absent: nothing at all
    EXPECT_TRUE(m_runs.empty());
    EXPECT_EQ(same.Connections(), 0);

    CUIPublic::WriteRegDword("AutoUpdate", "StartChk", 1);
    EXPECT_FALSE(CheckForUpdates(nullptr, false));
    EXPECT_EQ(RunTexts(), QStringList{QStringLiteral("Checking update...")});  // the wait window only
    EXPECT_EQ(same.Connections(), 1);

    FeedServer newer(Feed(12, 6));
    SetFeedUrl(newer.Url());
    // "StartChk" is still 1 from above, so this call differs from the previous one only in the
    // version served.
    EXPECT_TRUE(CheckForUpdates(nullptr, false));
}

// The thread reports through sigUpdated alone and never opens a window, which the last line checks
// for all three feeds together.
TEST_F(UpdateCheckTest, SilentThreadSignalsOnlyANewerVersion) {
    FeedServer newer(Feed(13, 0));
    SetFeedUrl(newer.Url());
    {
        CCheckVerThread thread(nullptr);
        // The spy has to be connected before start(), or a quick answer could be signalled before
        // anything listens. The arguments are the current version, the new version and the link,
        // in that order.
        QSignalSpy updated(&thread, &CCheckVerThread::sigUpdated);
        thread.start();
        ASSERT_TRUE(updated.wait(15000));
        EXPECT_EQ(updated.at(0), (QVariantList{"12.5", "13.0", "https://dl.example/v"}));
    }
    for (const QByteArray& feed : {Feed(12, 5), QByteArray("not a feed")}) {
        FeedServer server(feed);
        SetFeedUrl(server.Url());
        CCheckVerThread thread(nullptr);
        QSignalSpy updated(&thread, &CCheckVerThread::sigUpdated);
        // A missing signal proves something only after the thread has ended, so these two feeds
        // are waited for through finished and not through sigUpdated.
        QSignalSpy finished(&thread, &QThread::finished);
        thread.start();
        ASSERT_TRUE(finished.wait(15000));
        EXPECT_TRUE(updated.isEmpty());
    }
    EXPECT_TRUE(m_runs.empty());
}

TEST_F(UpdateCheckTest, SilentThreadStopsWhileTheServiceHoldsTheAnswer) {
    FeedServer holding(QByteArray(), false);
    SetFeedUrl(holding.Url());
    auto* owner = new QWidget;  // the main window: deleting it deletes the thread
    auto* thread = new CCheckVerThread(owner);
    QSignalSpy updated(thread, &CCheckVerThread::sigUpdated);
    thread->start();
    // Bounds the polling loop below to ten seconds. The loop uses qWait because the loopback
    // server accepts connections from this thread's event loop, which a plain sleep would block.
    QElapsedTimer waited;
    waited.start();
    while (holding.Connections() == 0 && waited.elapsed() < 10000) QTest::qWait(20);
    // The stop is worth timing only if the thread is really waiting for an answer, hence
    // assertions on both the connection and the running state.
    ASSERT_EQ(holding.Connections(), 1);
    ASSERT_TRUE(thread->isRunning());

    QElapsedTimer stopping;
    stopping.start();
    delete owner;
    EXPECT_LT(stopping.elapsed(), 20000);  // well inside the configured network time-out
    // The spy keeps its own list, so it can still be read after the thread it watched has been
    // deleted.
    EXPECT_TRUE(updated.isEmpty());
}

}  // namespace
