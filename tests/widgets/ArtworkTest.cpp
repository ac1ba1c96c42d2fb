// The artwork and the style sheet of the runnable tree: every image the program names loads,
// the busy animation and the window icon are readable, and the style sheet parses and leaves
// the library's self-painted buttons their sizes.
#include <QDirIterator>
#include <QFile>
#include <QImageReader>
#include <QMovie>
#include <QRegularExpression>
#include <QSet>

#include "CBPPushBtn.h"
#include "CUIPublic.h"
#include "WidgetTestKit.h"

namespace {

QString Source() { return QString::fromLocal8Bit(qgetenv("DW_SOURCE")); }
QString ProgramFolder() { return guitest::DistFolder() + "/bin"; }

// Every "../res/<name>" image that the program's sources and ini files name literally.
QStringList NamedImages() {
    static const QRegularExpression pattern(QStringLiteral(R"(\.\./res/([A-Za-z0-9_./%-]+\.(?:png|ico|gif|jpg)))"));
    QSet<QString> names;
    const QStringList roots{"mod.Main", "libs", "modules", "tools", "res"};
    for (const QString& root : roots) {
        QDirIterator files(Source() + "/" + root, {"*.cpp", "*.h", "*.ini"}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (!file.open(QIODevice::ReadOnly)) continue;
            QString text = QString::fromUtf8(file.readAll());
            // Names in comments are examples, not images the program loads.
            static const QRegularExpression comments(
                QStringLiteral(R"(/\*.*?\*/|(^|\s)//[^\n]*|^\s*;[^\n]*)"),
                QRegularExpression::DotMatchesEverythingOption | QRegularExpression::MultilineOption);
            text.remove(comments);
            for (auto match = pattern.globalMatch(text); match.hasNext();) {
                const QString name = match.next().captured(1);
                // Downloads land in "_temp" files; formatted names are expanded by their owner.
                if (!name.section('/', -1).startsWith("_temp") && !name.contains('%')) names.insert(name);
            }
        }
    }
    QStringList sorted = names.values();
    sorted.sort();
    return sorted;
}

class ArtworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        guitest::EnsureApp();
        ASSERT_FALSE(Source().isEmpty());
        ASSERT_FALSE(guitest::DistFolder().isEmpty());
        Util::setProgramFolder(ProgramFolder());
    }
    void TearDown() override { Util::setProgramFolder(QString()); }
};

TEST_F(ArtworkTest, EveryImageTheProgramNamesLoads) {
    const QStringList names = NamedImages();
    // The title bar alone names six images; far more are named in all.
    ASSERT_GT(names.size(), 60);
    for (const QString& name : names) {
        const QString path = ProgramFolder() + "/../res/" + name;
        QImageReader reader(path);
        EXPECT_FALSE(reader.read().isNull()) << name.toStdString() << ": " << reader.errorString().toStdString();
    }
    // The busy frames of the wait buttons are named by number.
    const QStringList frames = CUIPublic::GetLoadingFrames();
    EXPECT_EQ(frames.size(), 8);
    for (const QString& frame : frames) EXPECT_FALSE(QImage(frame).isNull()) << frame.toStdString();
}

TEST_F(ArtworkTest, TheBusyAnimationAndTheWindowIconAreReadable) {
    const QString gif = ProgramFolder() + "/../res/loading.gif";
    QMovie movie(gif);
    ASSERT_TRUE(movie.isValid());
    EXPECT_EQ(movie.frameCount(), 8);
    // Every frame decodes, and the frames turn (no two neighbours are equal).
    QImageReader reader(gif);
    QVector<QImage> frames;
    for (QImage frame = reader.read(); !frame.isNull(); frame = reader.read()) frames << frame;
    ASSERT_EQ(frames.size(), 8) << reader.errorString().toStdString();
    for (int i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].size(), QSize(32, 32));
        EXPECT_NE(frames[i], frames[(i + 1) % frames.size()]) << i;
    }

    QImageReader icon(ProgramFolder() + "/../res/192_192_32.ico");
    EXPECT_EQ(icon.read().size(), QSize(192, 192)) << icon.errorString().toStdString();
}

TEST_F(ArtworkTest, TheStyleSheetParsesAndLeavesLibraryButtonsTheirSize) {
    QFile sheet(ProgramFolder() + "/../res/StyleSheet.css");
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { warnings << m; });
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    CBPPushBtn details("Details", -1, 1, false);
    details.setFixedSize(130, 26);
    details.SetPixelSize(12);
    details.ensurePolished();
    qInstallMessageHandler(previous);
    qApp->setStyleSheet(QString());
    for (const QString& w : warnings) EXPECT_FALSE(w.contains("parse", Qt::CaseInsensitive)) << w.toStdString();
    EXPECT_EQ(details.size(), QSize(130, 26));
    EXPECT_EQ(details.font().pixelSize(), 12);
}

}  // namespace
