// The surface test on images: a partition or disk whose chosen sectors fail to read (EIO, from
// the preloaded read-fail shim) shows exactly those sectors as unreadable, on the map and in
// its list; a sound one reads through; stopping ends it early; the image is never written.
#include <QElapsedTimer>
#include <QLabel>

#include <cstdlib>

#include "CBPPopWnd.h"
#include "CatalogueFixture.h"

using namespace catalogue;

class SurfaceTest : public CatalogueFixture {
protected:
    void SetUp() override {
        CatalogueFixture::SetUp();
        if (!std::getenv("LD_PRELOAD") || !std::strstr(std::getenv("LD_PRELOAD"), "read_fail"))
            GTEST_SKIP() << "runs with the read-fail shim preloaded (ctest does)";
    }
    void TearDown() override {
        unsetenv("DW_EIO_FILE");
        unsetenv("DW_EIO_SECTORS");
        CatalogueFixture::TearDown();
    }

    // Runs the controller on the item; the answerer waits for the window's test to end (or
    // stops it at once) and keeps what the window showed.
    struct Seen {
        QString status, unreadable;
        QString cells;  // '.' untested, 'g' read, 'x' unreadable
        bool finished = false;
    };
    Seen RunTest(const char* controller, IManagerItem* item, bool stopAtOnce = false) {
        Seen seen;
        WidgetKit::SetModalAnswerer([&](QWidget* window, const QString&) {
            auto* dialog = qobject_cast<CBPPopWnd*>(window);
            if (!dialog || window->objectName() != "SurfaceTestDialog") return 0;
            if (stopAtOnce) EXPECT_FALSE(dialog->ClickBtn(CBPPopWnd::Ok)) << "Stop keeps the window";
            QElapsedTimer timer;
            timer.start();
            while (!window->property("finished").toBool() && timer.elapsed() < 120000)
                QCoreApplication::processEvents();
            seen.finished = window->property("finished").toBool();
            seen.status = window->findChild<QLabel*>("surface_status")->text();
            seen.unreadable = window->findChild<QLabel*>("surface_unreadable")->text();
            seen.cells = window->findChild<QWidget*>("surface_map")->property("cells").toString();
            return 1;  // "Close"
        });
        EXPECT_EQ(AddOperation(controller, item), -8);
        return seen;
    }
};

TEST_F(SurfaceTest, UnreadableSectorsOfAPartitionAreFoundAndNothingIsWritten) {
    const QString image = MakeMbrDisk("bad.img");
    UseDisks({image});
    const QByteArray before = HashRange(image, 0, 128 * kMiB);
    // Two sectors of the FAT partition (1 MiB to 41 MiB) and one outside it.
    setenv("DW_EIO_FILE", image.toUtf8().constData(), 1);
    setenv("DW_EIO_SECTORS", "4000,4001,50000,90000", 1);
    const Seen seen = RunTest("26_CPartSurfaceTestController", Allocated(0)[0]);
    ASSERT_TRUE(seen.finished);
    EXPECT_EQ(seen.unreadable.toStdString(), "Unreadable sectors: 4000-4001, 50000");
    EXPECT_EQ(seen.status.toStdString(), "Finished: 3 unreadable sector(s).");
    // The cells of those sectors are red, the rest green.
    const int cells = seen.cells.size();
    const auto cellOf = [&](int64_t sector) { return int((sector - 2048) * cells / 81920); };
    for (int i = 0; i < cells; ++i) {
        const bool bad = i == cellOf(4000) || i == cellOf(50000);
        EXPECT_EQ(seen.cells[i], bad ? QChar('x') : QChar('g')) << "cell " << i;
    }
    unsetenv("DW_EIO_FILE");
    EXPECT_EQ(HashRange(image, 0, 128 * kMiB), before) << "the surface test wrote to the disk";
}

TEST_F(SurfaceTest, ASoundDiskReadsThroughAndStoppingEndsEarly) {
    const QString image = MakeRawDisk("sound.img", 256);
    UseDisks({image});
    const Seen whole = RunTest("27_CDiskSurfaceTestController", Disk(0));
    ASSERT_TRUE(whole.finished);
    EXPECT_TRUE(whole.unreadable.isEmpty());
    EXPECT_EQ(whole.status.toStdString(), "Finished: every sector could be read.");
    EXPECT_EQ(whole.cells, QString(whole.cells.size(), 'g'));

    const Seen stopped = RunTest("27_CDiskSurfaceTestController", Disk(0), true);
    ASSERT_TRUE(stopped.finished);
    EXPECT_TRUE(stopped.status.startsWith("Stopped: ")) << stopped.status.toStdString();
    EXPECT_TRUE(stopped.cells.endsWith('.')) << stopped.cells.toStdString();
}
