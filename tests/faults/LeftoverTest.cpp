// Temporary files a killed run left beside the files it replaces: the conversion's recovery
// record and the offline SYSTEM hive of the MountedDevices rewrite. The next write of each
// file clears them (a link by such a name goes, its target stays; other names stay), and the
// hive is changed only while its folder's lock is held, as the registry changes hives.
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
#include "platform/HiveFile.h"
#include "platform/WinFile.h"
#include "MountedDevicesRewrite.h"

namespace {

// Started again with DW_FAULTS_HOLD_LOCK naming a folder, the program only takes that
// folder's lock as the registry takes it and keeps it until it is killed.
struct LockHolder {
    LockHolder() {
        const char* folder = getenv("DW_FAULTS_HOLD_LOCK");
        if (!folder) return;
        const int fd = ::open(folder, O_RDONLY | O_DIRECTORY);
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

TEST_F(Leftovers, TheMountedDevicesRewriteWaitsForTheHiveFoldersLockAndClearsTemporaries) {
    std::string config;
    ASSERT_TRUE(platform::ResolveWindowsPath("C:\\Windows", &config));
    config += "/System32/config";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(config)));
    const std::string hive = config + "/SYSTEM";
    const std::vector<uint8_t> from = MountedDevicesGptForm(GUID{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}});
    const std::vector<uint8_t> to = MountedDevicesMbrForm(0xAABBCCDD, 1048576);
    {
        ASSERT_EQ(platform::HiveFile::CreateEmpty(hive, "SYSTEM", true), ERROR_SUCCESS);
        DWORD error = 0;
        auto file = platform::HiveFile::Open(hive, true, &error);
        ASSERT_TRUE(file);
        ASSERT_EQ(file->CreateKey("MountedDevices"), ERROR_SUCCESS);
        ASSERT_EQ(file->SetValue("MountedDevices", "\\DosDevices\\C:", REG_BINARY, from.data(), from.size()),
                  ERROR_SUCCESS);
        ASSERT_EQ(file->Commit(), ERROR_SUCCESS);
    }
    const QString stale = QString::fromStdString(hive) + ".tmp-Qw3rTy";
    Touch(stale);
    struct stat folder {};
    ASSERT_EQ(stat(config.c_str(), &folder), 0);

    // Another process holds the folder's lock, as the registry does while it changes a hive.
    QProcess holder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DW_FAULTS_HOLD_LOCK", QString::fromStdString(config));
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    holder.setProcessEnvironment(env);
    holder.start(QString::fromLatin1("/proc/%1/exe").arg(getpid()), {"--gtest_filter=-*"});
    ASSERT_TRUE(holder.waitForStarted(10000));
    ASSERT_TRUE(Eventually([&] { return FlockOn(folder.st_ino, false); }));

    std::future<bool> rewrite =
        std::async(std::launch::async, [&] { return RewriteMountedDevicesValues(sysfiles::Widen("C:\\"), from, to); });
    ASSERT_TRUE(Eventually([&] { return FlockOn(folder.st_ino, true); })) << "the rewrite waits for the lock";
    EXPECT_TRUE(QFile::exists(stale)) << "nothing is cleared before the lock is held";
    holder.kill();
    holder.waitForFinished(10000);
    EXPECT_TRUE(rewrite.get());

    EXPECT_FALSE(QFile::exists(stale));
    DWORD error = 0;
    auto file = platform::HiveFile::Open(hive, false, &error);
    ASSERT_TRUE(file);
    platform::HiveValue value;
    ASSERT_EQ(file->GetValue("MountedDevices", "\\DosDevices\\C:", &value), ERROR_SUCCESS);
    EXPECT_EQ(value.data, to);
}

}  // namespace
