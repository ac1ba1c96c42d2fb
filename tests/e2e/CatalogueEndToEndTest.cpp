// The catalogue's operations through the whole program on a real display: the demo's empty disk
// (no partition table) is initialised to GPT from the right-hand panel, a partition is created
// on it, and the queue is applied; then sgdisk finds a sound GPT, sfdisk the one partition, blkid
// its file system, and the other demo disks are unchanged. The program runs in a program tree of
// its own on fresh demo disks, under a private Xvfb, driven with real input (xdotool); widgets are
// found by their object names through the test build's probe.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include "DisplaySession.h"
#include "GuiTestKit.h"
#include "ImagePeers.h"

namespace {

using e2e::DisplaySession;
using e2e::WidgetRect;

// Limits in milliseconds: kStartMs covers making the demo disks and the first sight of the main
// window, kStepMs one step in the window, kApplyMs the whole apply.
constexpr int kStartMs = 120000;
constexpr int kStepMs = 30000;
constexpr int kApplyMs = 180000;
// Table entries count in sectors of this size while the file system probe wants bytes, so a start
// of 2048 becomes byte 1048576.
constexpr uint64_t kSector = 512;

// Each test gets its own program tree, display and process. Members are destroyed in reverse
// order: the process object first, then the X server, then the folder both were using.
class CatalogueEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        guitest::EnsureApp();
        ASSERT_TRUE(m_dir.isValid());
        const QString dist = guitest::DistFolder();
        QDirIterator it(dist + "/bin", QDir::Files);
        ASSERT_TRUE(QDir().mkpath(Root() + "/bin"));
        while (it.hasNext()) {
            const QString file = it.next();
            const QString target = Root() + "/bin/" + it.fileName();
            // A hard link costs no space but cannot cross file systems, so a failed link falls
            // back to a copy.
            ASSERT_TRUE(link(QFile::encodeName(file).constData(), QFile::encodeName(target).constData()) == 0 ||
                        QFile::copy(file, target));
        }
        guitest::CopyFolder(dist + "/res", Root() + "/res");
        guitest::CopyFolder(dist + "/multi", Root() + "/multi");
        QFile config(Root() + "/res/UIConfig.ini");
        ASSERT_TRUE(config.open(QIODevice::ReadWrite));
        QByteArray text = config.readAll();
        text.replace("onlineConfig=", "onlineConfigOff=");  // nothing goes to the network
        // The empty demo disk is new: no guide opens over the window at start.
        text.replace("showNewDiskHint=true", "showNewDiskHint=false");
        // The file is cut to nothing before the write, which also moves the position back from the
        // end that readAll left it at. Without this the old settings would stay in front of the
        // new text.
        config.resize(0);
        config.write(text);
        config.close();
        ASSERT_TRUE(QDir().mkpath(Root() + "/registry"));
        ASSERT_TRUE(QDir().mkpath(Root() + "/runtime"));
        // This folder becomes the program's XDG_RUNTIME_DIR, which has to be accessible to its
        // owner alone. The probe's socket lives in it too.
        chmod(QFile::encodeName(Root() + "/runtime").constData(), 0700);
        QProcess maker;
        maker.start(Root() + "/bin/make-demo-disks", {Root() + "/disks"});
        ASSERT_TRUE(maker.waitForFinished(kStartMs));
        ASSERT_EQ(maker.exitCode(), 0);
        // The fingerprints are taken before the program ever runs, so the comparison at the end of
        // the test covers everything it did to the disks.
        for (const QString& image : QDir(Root() + "/disks").entryList({"*.img"}, QDir::Files))
            m_before.insert(image, e2e::Fingerprint(Disk(image)));
        ASSERT_TRUE(m_before.contains("empty.img"));
        QString error;
        ASSERT_TRUE(m_display.Start(&error)) << error.toStdString();
    }

    void TearDown() override {
        // The screenshot has to come before the kill below, while the window that made a step fail
        // is still on the display.
        if (HasFailure() && m_program.state() != QProcess::NotRunning)
            m_display.Screenshot(QDir::currentPath() + "/e2e-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png");
        // A test that ran to its end has already quit the program, so only one that stopped early
        // reaches the kill. The wait after it collects the process before the fixture's members
        // go.
        if (m_program.state() == QProcess::NotRunning) return;
        m_program.kill();
        m_program.waitForFinished(kStepMs);
    }

    QString Root() const { return m_dir.path(); }
    QString Disk(const QString& image) const { return Root() + "/disks/" + image; }
    QString ProbeSocket() const { return Root() + "/runtime/probe"; }

    // Returning without a failure means only that the process started; callers still have to wait
    // for a widget before they send input.
    void StartProgram() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", m_display.Display());
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("XDG_RUNTIME_DIR", Root() + "/runtime");
        env.insert("DW_WIDGET_PROBE", ProbeSocket());
        // A value inherited from the caller's environment must not reach the program under test.
        env.remove("DW_QUIT_AFTER_MS");
        m_program.setProcessEnvironment(env);
        m_program.setProcessChannelMode(QProcess::ForwardedChannels);
        m_program.start(Root() + "/bin/diskwright", QStringList());
        ASSERT_TRUE(m_program.waitForStarted(kStepMs));
    }

    QVector<WidgetRect> Find(const QString& name, const QString& property = QString()) const {
        return DisplaySession::Find(ProbeSocket(), name, property);
    }
    // Polls until exactly one visible widget has the name; none or several count as not ready.
    // Once QProcess reports the program as ended, the lambda returns true just to stop the
    // polling, and the last condition turns that into false. `found` is written only on success.
    bool WaitForWidget(const QString& name, WidgetRect* found, bool enabled, int timeoutMs = kStepMs) {
        return DisplaySession::WaitFor(
                   [&] {
                       if (m_program.state() == QProcess::NotRunning) return true;
                       const QVector<WidgetRect> all = Find(name);
                       if (all.size() != 1 || (enabled && !all[0].enabled)) return false;
                       *found = all[0];
                       return true;
                   },
                   timeoutMs) &&
               m_program.state() != QProcess::NotRunning;
    }
    void ClickWidget(const QString& name) {
        WidgetRect rect;
        ASSERT_TRUE(WaitForWidget(name, &rect, true)) << name.toStdString() << " is not there";
        ASSERT_TRUE(m_display.Click(rect.Centre()));
    }
    // Clicks the window's main button with the keyboard once the window is there.
    void Accept(const QString& window) {
        WidgetRect rect;
        ASSERT_TRUE(WaitForWidget(window, &rect, true)) << window.toStdString() << " did not open";
        // xdotool sends keys to whichever window has the focus, so the dialog is clicked before
        // Return is pressed.
        ASSERT_TRUE(m_display.Click(rect.Centre()));
        ASSERT_TRUE(m_display.Keys({"Return"}));
        ASSERT_TRUE(DisplaySession::WaitFor([&] { return Find(window).isEmpty(); }, kStepMs));
    }
    // Holds only when Apply is enabled and neither animated item is visible in the same poll, so
    // the next click does not land while an operation is still on its way into the queue.
    bool WaitUntilQueued() {
        return DisplaySession::WaitFor(
            [&] {
                const QVector<WidgetRect> apply = Find("id_toolbtn_apply");
                return apply.size() == 1 && apply[0].enabled && Find("task_animated_item").isEmpty() &&
                       Find("task_animated_pending_item").isEmpty();
            },
            kStepMs);
    }

    QTemporaryDir m_dir;
    DisplaySession m_display;
    QProcess m_program;
    // Image file name to its fingerprint, filled in SetUp.
    QMap<QString, QByteArray> m_before;
};

TEST_F(CatalogueEndToEnd, TheEmptyDiskIsInitialisedToGptAndTakesAPartition) {
    const QString empty = Disk("empty.img");
    // The image must start without partitions, or the single entry found at the end would not
    // prove that the program made it.
    ASSERT_TRUE(e2e::ReadTable(empty).isEmpty());
    // An ASSERT inside a helper leaves only that helper; this wrapper makes its failure end the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    WidgetRect panel;
    // Visible is enough here, since no disk is selected yet; the long limit covers the whole
    // start-up.
    ASSERT_TRUE(WaitForWidget("right_disk_oper_panel", &panel, false, kStartMs)) << "the main window did not show";

    // The empty disk's row in the map: its head selects the disk.
    WidgetRect row;
    ASSERT_TRUE(WaitForWidget("disk_row_2", &row, false));
    // Aims 40 pixels in from the row's left edge at half its height: a row at x 100, y 300 and 80
    // high is clicked at (140, 340).
    ASSERT_TRUE(m_display.Click({row.x + 40, row.y + row.height / 2}));
    ClickWidget("right_btn_Initialize to GPT");
    ASSERT_NO_FATAL_FAILURE(Accept("InitDiskDialog"));
    ASSERT_TRUE(WaitUntilQueued());

    // The disk now shows one stretch of free space: select it and create a partition.
    WidgetRect space;
    uint64_t start = 0;
    ASSERT_TRUE(DisplaySession::WaitFor(
        [&] {
            // The wildcard returns the boxes of all disks, each keyed "<disk>:<first sector>". A
            // key of "2:2048" splits into disk 2 and sector 2048; boxes of other disks are passed
            // over.
            for (const WidgetRect& box : Find("partition_box_*", "itemKey")) {
                const QStringList key = box.value.split(':');
                if (key.size() == 2 && key[0] == "2") {
                    start = key[1].toULongLong();
                    space = box;
                    return true;
                }
            }
            return false;
        },
        kStepMs))
        << "no free space on the initialised disk";
    ASSERT_TRUE(m_display.Click(space.Centre()));
    ClickWidget("right_btn_Create");
    WidgetRect size, fileSystem;
    ASSERT_TRUE(WaitForWidget("sizeMiB", &size, true));
    ASSERT_TRUE(m_display.Click(size.Centre()));
    // Selecting the old number makes the typed one replace it instead of being added to it.
    ASSERT_TRUE(m_display.Keys({"ctrl+a"}));
    ASSERT_TRUE(m_display.Type("256"));
    ASSERT_TRUE(WaitForWidget("fileSystem", &fileSystem, true));
    ASSERT_TRUE(m_display.Click(fileSystem.Centre()));
    ASSERT_TRUE(m_display.Keys({"Down", "Return"}));  // FAT32
    // xdotool returns once the input is sent, not once the program has handled it. Both fields are
    // therefore read back before Return accepts the dialog.
    ASSERT_TRUE(DisplaySession::WaitFor(
        [&] {
            const QVector<WidgetRect> shown = Find("fileSystem", "currentText");
            const QVector<WidgetRect> chosen = Find("sizeMiB", "value");
            return shown.size() == 1 && shown[0].value == "FAT32" && chosen.size() == 1 && chosen[0].value == "256";
        },
        kStepMs));
    ASSERT_TRUE(m_display.Keys({"Return"}));
    ASSERT_TRUE(DisplaySession::WaitFor([&] { return Find("CreatePartitionDialog").isEmpty(); }, kStepMs));
    ASSERT_TRUE(WaitUntilQueued());

    ClickWidget("id_toolbtn_apply");
    ASSERT_NO_FATAL_FAILURE(Accept("ConfirmDialog"));
    WidgetRect close;
    // The close button becoming enabled is taken as the end of the apply, hence the longer limit.
    ASSERT_TRUE(WaitForWidget("apply_progress_close", &close, true, kApplyMs)) << "the apply did not end";
    // The result is read before the click that closes its window, because the probe reports
    // visible widgets only.
    const QVector<WidgetRect> result = Find("apply_progress_text", "text");
    ASSERT_EQ(result.size(), 1);
    EXPECT_EQ(result[0].value.toStdString(), "All pending operations were applied successfully.");
    ASSERT_TRUE(m_display.Click(close.Centre()));
    // The program ends before the image is examined, so nothing is still being written while the
    // tools read it.
    m_program.terminate();
    ASSERT_TRUE(m_program.waitForFinished(kStepMs));
    EXPECT_EQ(m_program.exitCode(), 0);

    QString report;
    EXPECT_TRUE(e2e::VerifyGpt(empty, &report)) << report.toStdString();
    const QVector<e2e::TableEntry> table = e2e::ReadTable(empty);
    ASSERT_EQ(table.size(), 1);
    // 256 MiB is 524288 sectors of 512 bytes.
    EXPECT_EQ(table[0].size * kSector, 256ull * 1024 * 1024);
    // blkid reports FAT32 under the type name "vfat".
    EXPECT_EQ(e2e::ProbeAt(empty, table[0].start * kSector).value("TYPE"), "vfat");
    for (auto it = m_before.cbegin(); it != m_before.cend(); ++it)
        if (it.key() != "empty.img")
            EXPECT_EQ(e2e::Fingerprint(Disk(it.key())), it.value()) << it.key().toStdString() << " changed";
}

}  // namespace
