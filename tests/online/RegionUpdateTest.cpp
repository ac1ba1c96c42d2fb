// The region update over file:// and loopback sources: what replaces the region settings
// and the follow-us image, what is refused and left in place, and the stop at shutdown.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <QUrl>

#include "LogWriter.h"
#include "OnlineTree.h"
#include "Util.h"
#include "dialogs/region/MainLandUpdateThread.h"

namespace {

// Runs the region update against an installed tree, with a second temporary folder or a loopback
// server as the remote side. The table test writes both sides afresh in each round, runs the
// update to its end through RunOnce, and reads the installed settings and image back. The other
// test stops an update while its request is still open. SetUp sends log lines into m_log, which
// the table test empties before each run so that a refusal must leave its own message.
class RegionUpdateTest : public onlinetest::OnlineTree {
protected:
    void SetUp() override {
        OnlineTree::SetUp();
        ASSERT_TRUE(m_remote.isValid());
        // The update only acts under this edition tag. The end of the table test switches to
        // another tag and expects no change.
        SetOem("MainLand");
        CLogWriter::SetCaptureHook([this](const std::string& line) { m_log << QString::fromStdString(line); });
    }

    QString Remote(const char* name) const { return m_remote.path() + QLatin1Char('/') + QLatin1String(name); }
    QString RemoteUrl(const char* name) const { return QUrl::fromLocalFile(Remote(name)).toString(); }
    // Colour and side both differ between the two images in use, so comparing bytes shows which
    // one is installed.
    static QByteArray Png(Qt::GlobalColor colour, int side) {
        QImage image(side, side, QImage::Format_RGB32);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on without
    // the remote file.
    void WriteRemote(const char* name, const QByteArray& content) {
        QFile file(Remote(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    // The leading comment line and the comma in QQUrl are there to be looked for after an update.
    // Both must survive the rewriting of the file.
    QByteArray Region(const QString& updateUrl, int version, const QString& imageUrl) const {
        return "; region settings\n[MainLand]\nUpdateUrl=" + updateUrl.toUtf8() +
               "\nWeChatResVersion=" + QByteArray::number(version) + "\nWeChatUpdateUrl=" + imageUrl.toUtf8() +
               "\nQQUrl=https://www.varnok.example/cn/contact,team\n";
    }
    // The long wait lets the update finish before the stop is asked for. The second test passes
    // 300 instead, to get past the wait with the request still open.
    void RunOnce() {
        StartMainLandUpdate(30000);
        EXPECT_TRUE(StopMainLandUpdate());
    }
    // Names that must not remain in res after a run, whether it succeeded, was refused or was
    // stopped. Hidden files count too.
    QStringList Leftovers() const {
        return QDir(Path("res")).entryList({"_temp*", "*.vkd"}, QDir::Files | QDir::Hidden);
    }

    QTemporaryDir m_remote;
    QStringList m_log;
};

TEST_F(RegionUpdateTest, DownloadsReplaceOnlyWhatPassesItsChecks) {
    const QByteArray oldImage = Png(Qt::red, 8);
    const QByteArray newImage = Png(Qt::blue, 16);
    struct Case {
        const char* name;
        QString updateUrl;       // of the installed settings
        QByteArray remoteIni;    // empty: no file behind the address
        QByteArray remoteImage;  // empty: no file behind the address
        bool iniReplaced;
        // Compared only when iniReplaced is set. Otherwise the whole file must equal the installed
        // one, version line included.
        int installedVersion;  // WeChatResVersion afterwards
        bool imageReplaced;
    };
    const QString iniUrl = RemoteUrl("region.ini");
    const QString imageUrl = RemoteUrl("qr.png");
    // Settings and image are judged separately. With version 1 installed and 2 offered, a bad
    // image still lets the new settings in, but their version is put back to 1, so 2 still counts
    // as new at the next run. The oversized case appends 71,680 semicolons, which form one long
    // comment line, so its size alone is the reason for refusal.
    const QList<Case> cases{
        {"same image version", iniUrl, Region(iniUrl, 1, imageUrl), newImage, true, 1, false},
        {"new image version", iniUrl, Region(iniUrl, 2, imageUrl), newImage, true, 2, true},
        {"image that is no PNG", iniUrl, Region(iniUrl, 2, imageUrl), "GIF89a not a png", true, 1, false},
        {"image missing", iniUrl, Region(iniUrl, 2, imageUrl), QByteArray(), true, 1, false},
        {"settings missing", iniUrl, QByteArray(), newImage, false, 1, false},
        {"settings without an address", iniUrl, "[MainLand]\nWeChatResVersion=2\n", newImage, false, 1, false},
        {"settings that are no ini", iniUrl, QByteArray("\x01\x02 PK garbage"), newImage, false, 1, false},
        {"oversized settings", iniUrl, Region(iniUrl, 2, imageUrl) + QByteArray(70 * 1024, ';'), newImage, false, 1,
         false},
        {"settings with a foreign address", iniUrl, Region(QStringLiteral("ftp://x.example/r.ini"), 2, imageUrl),
         newImage, false, 1, false},
        {"no address installed", QString(), Region(iniUrl, 2, imageUrl), newImage, false, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray installed = Region(c.updateUrl, 1, imageUrl);
        Write(QStringLiteral("res/mainland.ini"), installed);
        Write(QStringLiteral("res/Varnok_WXCode.png"), oldImage);
        // Files of the round before must go, or a case with empty remote content would find them
        // instead of a missing file.
        QFile::remove(Remote("region.ini"));
        QFile::remove(Remote("qr.png"));
        if (!c.remoteIni.isEmpty()) WriteRemote("region.ini", c.remoteIni);
        if (!c.remoteImage.isEmpty()) WriteRemote("qr.png", c.remoteImage);
        m_log.clear();

        RunOnce();

        const QByteArray ini = Read(QStringLiteral("res/mainland.ini"));
        if (c.iniReplaced) {
            QString version;
            ASSERT_TRUE(Util::readIni("MainLand", "WeChatResVersion", version, Path("res/mainland.ini")));
            EXPECT_EQ(version.toInt(), c.installedVersion);
            QString contact;  // a value with a comma stays one value
            ASSERT_TRUE(Util::readIni("MainLand", "QQUrl", contact, Path("res/mainland.ini")));
            EXPECT_EQ(contact, QStringLiteral("https://www.varnok.example/cn/contact,team"));
            // In the rounds where the version is put back, the file is no plain copy of the remote
            // one, and its comment line must still be there.
            EXPECT_TRUE(ini.startsWith("; region settings\n"));
        } else {
            EXPECT_EQ(ini, installed);
        }
        EXPECT_EQ(Read(QStringLiteral("res/Varnok_WXCode.png")), c.imageReplaced ? newImage : oldImage);
        EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(' ').toStdString();
        // A message is expected only when settings were fetched and refused. A missing remote file
        // or a missing address asks for none.
        if (!c.updateUrl.isEmpty() && !c.remoteIni.isEmpty() && !c.iniReplaced) {
            EXPECT_TRUE(m_log.join('\n').contains(QStringLiteral("MainLandUpdateThread"))) << "nothing logged";
        }
    }

    // Only the region edition updates.
    SetOem("Pelix");
    Write(QStringLiteral("res/mainland.ini"), Region(iniUrl, 1, imageUrl));
    // These settings would pass every check, with 5 against the installed 1, so only the edition
    // tag can hold them back.
    WriteRemote("region.ini", Region(iniUrl, 5, imageUrl));
    RunOnce();
    EXPECT_EQ(Read(QStringLiteral("res/mainland.ini")), Region(iniUrl, 1, imageUrl));
}

TEST_F(RegionUpdateTest, StopsWhileTheServerHoldsTheAnswer) {
    onlinetest::FeedServer holding(QByteArray(), false);
    const QByteArray installed = Region(holding.Url(), 1, QString());
    Write(QStringLiteral("res/mainland.ini"), installed);
    StartMainLandUpdate(300);  // start-up goes on after its wait
    // The stop must fall into an open request. Without waiting for the connection it could come
    // before the request, and the test would show nothing.
    QElapsedTimer waited;
    waited.start();
    while (holding.Connections() == 0 && waited.elapsed() < 10000) QTest::qWait(20);
    ASSERT_EQ(holding.Connections(), 1);

    // A timer of its own, so that the wait for the connection does not count towards the stop.
    QElapsedTimer stopping;
    stopping.start();
    EXPECT_TRUE(StopMainLandUpdate());
    EXPECT_LT(stopping.elapsed(), 20000);  // well inside the configured network time-out
    EXPECT_EQ(Read(QStringLiteral("res/mainland.ini")), installed);
    EXPECT_TRUE(Leftovers().isEmpty());
}

}  // namespace
