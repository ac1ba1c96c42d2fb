// Temporary files a killed run left beside the conversion's recovery record: its next write
// clears them (a link by such a name goes, its target stays; other names stay). The offline
// SYSTEM hive of the MountedDevices rewrite is a file of the Windows volume's file system inside
// the disk's image: it is changed only while the disk's lock is held, the lock every change of a
// disk's file systems takes (a change goes through the disk's write record, so a killed one
// leaves no temporary beside the hive).
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTextStream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "ConversionRecovery.h"
#include "GuiTestKit.h"
#include "SystemFileText.h"
#include "platform/DiskTable.h"
#include "platform/HiveFile.h"
#include "platform/WinFile.h"
#include "MountedDevicesRewrite.h"

namespace {

// Started again with DW_FAULTS_HOLD_LOCK naming a file, the program only takes that file's
// lock as the platform takes a disk's lock (flock on the image) and keeps it until it is killed.
struct LockHolder {
    LockHolder() {
        const char* file = getenv("DW_FAULTS_HOLD_LOCK");
        if (!file) return;
        const int fd = ::open(file, O_RDONLY);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(2);
        for (;;) pause();
    }
} g_lockHolder;

void Touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("left by a killed run");
}

// Whether /proc/locks shows a flock on the inode, held or (waiting) blocked.
bool FlockOn(ino_t inode, bool waiting) {
    QFile locks("/proc/locks");
    if (!locks.open(QIODevice::ReadOnly)) return false;
    const QString suffix = ":" + QString::number(qulonglong(inode));
    for (const QString& line : QTextStream(&locks).readAll().split('\n')) {
        const QStringList fields = line.simplified().split(' ');
        const int kind = fields.indexOf("FLOCK");
        // "<n>: [->] FLOCK ADVISORY WRITE <pid> <major>:<minor>:<inode> ..."
        if (kind < 1 || fields.size() < kind + 5 || !fields[kind + 4].endsWith(suffix)) continue;
        if ((fields[1] == "->") == waiting) return true;
    }
    return false;
}

// Polls until the condition holds; false after a minute.
bool Eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 6000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class Leftovers : public guitest::DemoDisks {};

TEST_F(Leftovers, TheRecoveryRecordsTemporariesGoAtTheNextSave) {
    platform::DiskRecord disk;
    ASSERT_TRUE(platform::FindDisk(0, &disk));
    const QString record = QString::fromStdString(disk.imagePath) + ".convert-undo";
    const QString outside = DisksFolder() + "/not-a-temporary";
    Touch(outside);
    for (const char* stale : {".tmpAb12Cd", ".tmp-Xy9Z0q", ".tmp4711"}) Touch(record + stale);
    ASSERT_TRUE(QFile::link(outside, record + ".tmp-LnK123"));
    Touch(record + ".tmp-notes.txt");  // not a temporary's name

    CConversionJournal journal;
    ASSERT_TRUE(journal.Attach(0));
    journal.Protect(0, 1);
    ASSERT_TRUE(journal.Save());
    EXPECT_TRUE(QFile::exists(record));
    const QStringList left =
        QDir(DisksFolder()).entryList({QFileInfo(record).fileName() + ".tmp*"}, QDir::System | QDir::Files);
    EXPECT_EQ(left, QStringList{QFileInfo(record).fileName() + ".tmp-notes.txt"});
    EXPECT_TRUE(QFile::exists(outside)) << "a link's target stays";
    journal.Finish();
    EXPECT_FALSE(QFile::exists(record));
}

// The value of MountedDevices in the installed Windows' SYSTEM hive (on C:), read through a
// fresh copy of the hive out of the volume's file system; empty when there is none.
std::vector<uint8_t> MountedDevicesValue(const std::string& name) {
    std::string copy;
    if (!platform::ResolveWindowsPath("C:\\Windows\\System32\\config\\SYSTEM", &copy)) return {};
    DWORD error = 0;
    auto file = platform::HiveFile::Open(copy, false, &error);
    platform::HiveValue value;
    if (!file || file->GetValue("MountedDevices", name, &value) != ERROR_SUCCESS) return {};
    return value.data;
}

TEST_F(Leftovers, TheMountedDevicesRewriteWaitsForTheDisksLock) {
    // The demo system disk's Windows calls a GPT partition Q:; its SYSTEM hive is changed as the
    // registry changes it (a copy out of the volume, committed back into it).
    const std::vector<uint8_t> from = MountedDevicesGptForm(GUID{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}});
    const std::vector<uint8_t> to = MountedDevicesMbrForm(0xAABBCCDD, 1048576);
    {
        std::string copy;
        ASSERT_TRUE(platform::ResolveWindowsPath("C:\\Windows\\System32\\config\\SYSTEM", &copy));
        DWORD error = 0;
        auto file = platform::HiveFile::Open(copy, true, &error);
        ASSERT_TRUE(file) << error;
        ASSERT_EQ(file->SetValue("MountedDevices", "\\DosDevices\\Q:", REG_BINARY, from.data(), from.size()),
                  ERROR_SUCCESS);
        ASSERT_EQ(file->Commit(), ERROR_SUCCESS);
    }
    ASSERT_EQ(MountedDevicesValue("\\DosDevices\\Q:"), from);
    const std::vector<uint8_t> windows = MountedDevicesValue("\\DosDevices\\C:");
    ASSERT_FALSE(windows.empty());

    platform::VolumeRecord volume;
    platform::DiskRecord disk;
    ASSERT_TRUE(platform::FindVolumeByLetter('C', &volume));
    ASSERT_TRUE(platform::FindDisk(volume.diskNumber, &disk));
    struct stat image {};
    ASSERT_EQ(stat(disk.imagePath.c_str(), &image), 0);
    ASSERT_FALSE(FlockOn(image.st_ino, false)) << "no one holds the disk's lock yet";

    // Another process holds the disk's lock, as a change of one of its file systems does.
    QProcess holder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DW_FAULTS_HOLD_LOCK", QString::fromStdString(disk.imagePath));
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    holder.setProcessEnvironment(env);
    holder.start(QString::fromLatin1("/proc/%1/exe").arg(getpid()), {"--gtest_filter=-*"});
    ASSERT_TRUE(holder.waitForStarted(10000));
    ASSERT_TRUE(Eventually([&] { return FlockOn(image.st_ino, false); }));

    std::future<bool> rewrite =
        std::async(std::launch::async, [&] { return RewriteMountedDevicesValues(sysfiles::Widen("C:\\"), from, to); });
    // (No fatal failure before the holder is gone: the rewrite's future waits for it.)
    EXPECT_TRUE(Eventually([&] { return FlockOn(image.st_ino, true); })) << "the rewrite waits for the disk's lock";
    EXPECT_EQ(MountedDevicesValue("\\DosDevices\\Q:"), from) << "nothing is written before the lock is held";
    holder.kill();
    holder.waitForFinished(10000);
    EXPECT_TRUE(rewrite.get());

    EXPECT_EQ(MountedDevicesValue("\\DosDevices\\Q:"), to);
    EXPECT_EQ(MountedDevicesValue("\\DosDevices\\C:"), windows) << "a value of another form stays";
}

}  // namespace
