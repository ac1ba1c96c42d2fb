// The device-change monitor: which notification entries count, one notice per change of
// the disk table (debounced, one per arming), starting and stopping, and what apply asks
// of it (the disks changed since they were read).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <functional>

#include "GuiTestKit.h"
#include "shell/devnotify/CDevNotifyManager.h"
#include "shell/devnotify/CDiskTableNotify.h"
#include "shell/devnotify/CUdevBlockNotify.h"
#include "shell/devnotify/DevNotification.h"

namespace {

using namespace DevNotifyProc;

// Tests the classification of notification entries and udev events with plain tables, then lets a
// CDevNotifyManager watch a temporary folder of image files listed in disks.ini. The fixture's
// callback counts notices; a test changes files, serves events until the count moves, and then
// keeps serving for a while to catch extra ones. The disks folder and the debounce interval are
// set outside the monitor object, so SetUp sets both before a monitor starts, and TearDown puts
// the interval back to 300 ms.
TEST(DevNotificationTest, TakesTheFirstAcceptedEntryOfADelivery) {
    struct Case {
        const char* what;
        std::vector<DevNotification> entries;
        int type;
        int code;
    };
    // Order and company matter within a delivery. A disk arrival wins over the partition entry
    // behind it, while a pack entry gives way to a partition arrival and is reported, as volume
    // code 3, when it stands alone. A volume modify counts at 50 but not at 100. Type 0 with code
    // 0 means there is nothing to report.
    const std::vector<Case> cases = {
        {"disk modify and volume modify at 100 %",
         {{kObjectDisk, kDiskModify}, {kObjectVolume, kVolumeModify, 100}},
         0,
         0},
        {"pack, then partition arrival", {{kObjectPack, 3}, {kObjectPartition, kPartitionArrive}}, kTypePartition, 11},
        {"pack alone", {{kObjectPack, 3}}, kTypeVolume, 3},
        {"volume rebuilding progress", {{kObjectVolume, kVolumeRebuilding, 40}}, 0, 0},
        {"volume modify under way", {{kObjectVolume, kVolumeModify, 50}}, kTypeVolume, 6},
        {"disk arrival before a partition", {{kObjectDisk, kDiskArrive}, {kObjectPartition, 12}}, kTypeDisk, 8},
        {"other object types", {{12, 1}, {14, 2}}, 0, 0},
    };
    for (const Case& c : cases) {
        const DevChange change = ClassifyNotifications(c.entries);
        EXPECT_EQ(change.eventType, c.type) << c.what;
        EXPECT_EQ(change.eventCode, c.code) << c.what;
    }
}

// Both the device type and the action must be known: "bind" on a disk and "add" on a loop device
// are refused.
TEST(DevNotificationTest, MapsUdevEventsOfDisksAndPartitions) {
    struct Case {
        const char* devtype;
        const char* action;
        bool taken;
        int objectType;
        int event;
    };
    const std::vector<Case> cases = {
        {"disk", "add", true, kObjectDisk, kDiskArrive},
        {"disk", "remove", true, kObjectDisk, kDiskDepart},
        {"disk", "change", true, kObjectDisk, kDiskModify},
        {"partition", "add", true, kObjectPartition, kPartitionArrive},
        {"partition", "remove", true, kObjectPartition, kPartitionDepart},
        {"partition", "change", true, kObjectPartition, kPartitionModify},
        {"disk", "bind", false, 0, 0},
        {"loop", "add", false, 0, 0},
    };
    for (const Case& c : cases) {
        DevNotification entry;
        ASSERT_EQ(CUdevBlockNotify::EntryFor(c.devtype, c.action, entry), c.taken) << c.devtype << " " << c.action;
        // For a refused event the zeros in the row are only fillers, so the entry's contents are
        // not compared.
        if (!c.taken) continue;
        EXPECT_EQ(entry.objectType, c.objectType) << c.devtype << " " << c.action;
        EXPECT_EQ(entry.event, c.event) << c.devtype << " " << c.action;
    }
}

// A disk table of small image files in a temporary folder.
class DiskTableFixture : public ::testing::Test {
protected:
    void SetUp() override {
        guitest::EnsureApp();
        ASSERT_TRUE(m_dir.isValid());
        platform::SetDisksFolder(m_dir.path().toStdString());
        // Short enough that the 400 ms wait in CallsAfterQuiet spans about six intervals.
        CDiskTableNotify::SetDebounceMs(60);
        AddImage(0, "a.img");
        AddImage(1, "b.img");
    }
    void TearDown() override {
        m_monitor.StopMonitor();
        // The callback holds a raw pointer to this fixture, so it is removed before the fixture
        // goes away.
        m_monitor.SetCallback(nullptr, nullptr);
        CDiskTableNotify::SetDebounceMs(300);
    }

    QString Path(const QString& name) const { return m_dir.filePath(name); }
    // Opening with ReadWrite creates a missing file but does not truncate an existing one, so the
    // same file is changed in place. Each round opens and closes the file anew and writes the next
    // 512 bytes: 20 rounds are 20 separate changes and cover 10240 bytes.
    void WriteImage(const QString& name, int times = 1) {
        for (int i = 0; i < times; ++i) {
            QFile file(Path(name));
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            file.seek(512 * i);
            file.write(QByteArray(512, char('a' + i % 26)));
        }
    }
    // The image is written before the table names it, so disks.ini never lists a new file that
    // does not exist yet. Sections pile up in m_table and the whole file is rewritten each time,
    // so every call needs a disk number not used before.
    void AddImage(int number, const QString& name) {
        WriteImage(name);
        m_table += QStringLiteral("[Disk%1]\nImage=%2\n").arg(number).arg(name);
        QFile ini(Path("disks.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(m_table.toUtf8());
    }

    static bool Record(int eventType, void* user) {
        auto* self = static_cast<DiskTableFixture*>(user);
        // The type is stored before the count goes up, so a test that sees the new count also sees
        // the type belonging to it.
        self->m_lastType = eventType;
        ++self->m_calls;
        return true;
    }
    void Listen() { m_monitor.SetCallback(&Record, this); }

    // Serves events until pred holds or the time is up.
    static bool ServeUntil(const std::function<bool()>& pred, int ms) {
        QElapsedTimer timer;
        timer.start();
        while (!pred() && timer.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
        // Asked once more after the loop, so a condition that came true during the last round
        // still counts.
        return pred();
    }
    // Serves events for a while (several debounce intervals) and answers the calls seen.
    int CallsAfterQuiet() {
        ServeUntil([] { return false; }, 400);
        return m_calls.load();
    }

    QTemporaryDir m_dir;
    QString m_table;
    // Declared after m_dir and so destroyed before it: the monitor is gone by the time the folder
    // is deleted.
    CDevNotifyManager m_monitor;
    std::atomic<int> m_calls{0};
    std::atomic<int> m_lastType{0};
};

TEST_F(DiskTableFixture, AddingChangingAndRemovingAnImageEachGiveOneNotice) {
    Listen();
    struct Step {
        const char* what;
        std::function<void()> act;
        int type;
    };
    // A change in which disks exist is reported as a disk change, a change of an image's contents
    // as a partition change. The removal step deletes only the file; disks.ini still lists it.
    const std::vector<Step> steps = {
        {"adding an image", [this] { AddImage(2, "c.img"); }, kTypeDisk},
        {"writing an image many times", [this] { WriteImage("a.img", 20); }, kTypePartition},
        {"removing an image", [this] { QFile::remove(Path("b.img")); }, kTypeDisk},
    };
    for (const Step& step : steps) {
        m_calls = 0;
        ASSERT_TRUE(m_monitor.StartMonitor()) << step.what;
        step.act();
        EXPECT_TRUE(ServeUntil([this] { return m_calls > 0; }, 5000)) << step.what;
        // The wait above ends at the first notice. This one gives a second notice time to show up,
        // which the 20 writes would cause without debouncing.
        EXPECT_EQ(CallsAfterQuiet(), 1) << step.what;
        EXPECT_EQ(m_lastType, step.type) << step.what;
        // A start while the monitor runs returns false, so the next step's ASSERT_TRUE depends on
        // this stop. It also makes the next start arm the monitor afresh.
        m_monitor.StopMonitor();
    }
}

TEST_F(DiskTableFixture, OneNoticePerArmingUntilStoppedAndStarted) {
    Listen();
    ASSERT_TRUE(m_monitor.StartMonitor());
    EXPECT_FALSE(m_monitor.StartMonitor());  // a second start starts nothing
    WriteImage("a.img");
    ASSERT_TRUE(ServeUntil([this] { return m_calls > 0; }, 5000));
    // The first notice has used up the arming, so these two changes leave the count at 1.
    WriteImage("b.img");
    AddImage(2, "c.img");
    EXPECT_EQ(CallsAfterQuiet(), 1);

    // Changes while stopped are never reported; the next start is armed again.
    m_monitor.StopMonitor();
    EXPECT_FALSE(m_monitor.IsRunning());
    WriteImage("a.img");
    ASSERT_TRUE(m_monitor.StartMonitor());
    // Still the 1 from before the stop: the write made in between is not caught up on.
    EXPECT_EQ(CallsAfterQuiet(), 1);
    WriteImage("b.img");
    EXPECT_TRUE(ServeUntil([this] { return m_calls == 2; }, 5000));
}

TEST_F(DiskTableFixture, RefreshArmsAgainAfterAQuietPeriod) {
    Listen();
    ASSERT_TRUE(m_monitor.StartMonitor());
    // Fed in directly, without touching a file, so the test controls exactly when a change
    // arrives.
    m_monitor.NotifyDevChange(kTypeDisk, 8);
    ASSERT_TRUE(ServeUntil([this] { return m_calls == 1; }, 3000));
    // Arms the monitor again but ignores changes for the next 60000 ms, far longer than the test
    // runs. The later call with 0 ends that period at once.
    m_monitor.RefreshMonitor(60000);
    m_monitor.NotifyDevChange(kTypeDisk, 8);  // inside the quiet period
    EXPECT_EQ(CallsAfterQuiet(), 1);
    m_monitor.RefreshMonitor(0);
    // A different type from the earlier calls, so the check of m_lastType shows which change got
    // through.
    m_monitor.NotifyDevChange(kTypePartition, 13);
    EXPECT_TRUE(ServeUntil([this] { return m_calls == 2; }, 3000));
    EXPECT_EQ(m_lastType, kTypePartition);
}

TEST_F(DiskTableFixture, WithoutADisksFolderTheMonitorDoesNotStart) {
    Listen();
    platform::SetDisksFolder(Path("missing").toStdString());
    EXPECT_FALSE(m_monitor.StartMonitor());
    EXPECT_FALSE(m_monitor.IsRunning());
}

TEST_F(DiskTableFixture, TellsWhichDisksChangedSinceTheyWereRead) {
    // Takes the present disks as the baseline that ChangesSinceRead compares with.
    m_monitor.MarkDisksRead();
    EXPECT_TRUE(m_monitor.ChangesSinceRead().empty());
    QFile::remove(Path("b.img"));
    // a.img replaced by another file moved over it
    WriteImage("other.img");
    // The name a.img stays in the table but now belongs to another file, which is why disk 0
    // counts as replaced. Writing into a.img would have kept the same file.
    ASSERT_EQ(::rename(Path("other.img").toLocal8Bit().constData(), Path("a.img").toLocal8Bit().constData()), 0);
    // This rewrites disks.ini with b.img still listed. Disk 1 is reported as removed all the same,
    // because its file is gone.
    AddImage(2, "c.img");
    const std::vector<DiskChange> changes = m_monitor.ChangesSinceRead();
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].diskNumber, 0);
    EXPECT_EQ(changes[0].kind, DiskChangeKind::Replaced);
    EXPECT_EQ(changes[1].diskNumber, 1);
    EXPECT_EQ(changes[1].kind, DiskChangeKind::Removed);
    EXPECT_EQ(changes[2].diskNumber, 2);
    EXPECT_EQ(changes[2].kind, DiskChangeKind::Added);
    // Passing disk numbers limits the answer to those disks. The earlier query did not use up the
    // changes; only MarkDisksRead sets a new baseline.
    ASSERT_EQ(m_monitor.ChangesSinceRead({1}).size(), 1u);
    m_monitor.MarkDisksRead();
    EXPECT_TRUE(m_monitor.ChangesSinceRead().empty());
}

}  // namespace
