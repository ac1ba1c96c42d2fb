// The environment checks main runs before any window, over host profiles and the disk table,
// and the service calls over the platform's service table.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "StartupTestKit.h"
#include "platform/DiskTable.h"
#include "platform/WinDisk.h"
#include "platform/WinHost.h"
#include "platform/WinServices.h"
#include "platform/WinSync.h"
#include "shell/startup/checks/StartupChecks.h"

namespace {

// Runs the start-up checks and service helpers against a machine the tests can set: a host
// profile, a service table, a folder of named objects and a table of disks. Most tests walk
// through rows, each of which sets the machine up anew, makes the call and compares the answer
// with the row. These settings belong to the process and not to the fixture, so whatever a test
// changes has to be put back before the next one.
class StartupChecks : public guitest::DemoDisks {
protected:
    void TearDown() override {
        // The single-instance mutex is given up while its object folder is still set, and the base
        // class is torn down last.
        ReleaseSingleInstanceForTests();
        SetAdministratorAnswerForTests(-1);
        platform::ResetHostProfile();
        platform::ResetServiceTable();
        platform::SetNamedObjectFolder(std::string());
        guitest::DemoDisks::TearDown();
    }
    // A named-object folder of its own, so that every case starts as the only instance.
    std::string FreshObjectFolder() {
        // The counter gives folders 0, 1, 2 and so on, so a mutex left in an earlier folder is not
        // found in the new one.
        const std::string folder = m_objects.path().toStdString() + "/" + std::to_string(m_next++);
        QDir().mkpath(QString::fromStdString(folder));
        // Set explicitly, because the mode mkpath leaves depends on the umask.
        chmod(folder.c_str(), 0700);
        platform::SetNamedObjectFolder(folder);
        return folder;
    }

    QTemporaryDir m_objects;
    int m_next = 0;
};

TEST_F(StartupChecks, HostProfilesDecideWhetherTheRunGoesOn) {
    struct Row {
        const char* name;
        int administrator;
        bool otherInstance;
        // 0 is a normal start, 1 the minimal safe mode and 2 safe mode with networking.
        int safeMode;
        DWORD major, minor;
        bool versionFails;
        bool winPE;
        bool goOn;
        int kind;          // of the one message shown, -1 for none
        const char* text;  // of that message, %1 the product name
    };
    const Row rows[] = {
        {"current Windows, administrator", 1, false, 0, 10, 0, false, false, true, -1, ""},
        {"not an administrator", 0, false, 0, 10, 0, false, false, false, 2,
         "You must run %1 with administrator privileges."},
        // The rights come first: no single-instance test, so no second message.
        {"not an administrator while another instance runs", 0, true, 0, 10, 0, false, false, false, 2,
         "You must run %1 with administrator privileges."},
        {"another instance that cannot be reached", 1, true, 0, 10, 0, false, false, false, 2, "%1 is running."},
        {"Windows PE", 1, false, 0, 10, 0, false, true, true, -1, ""},
        {"safe mode, minimal", 1, false, 1, 10, 0, false, false, false, 3, "Cannot run into safe mode.!"},
        {"safe mode with networking", 1, false, 2, 10, 0, false, false, false, 3, "Cannot run into safe mode.!"},
        {"Windows 2000, too old for GPT", 1, false, 0, 5, 0, false, false, true, -1, ""},
        {"a version that cannot be read", 1, false, 0, 10, 0, true, false, true, -1, ""},
    };
    const std::u16string mutexName = QString::fromLatin1(SingleInstanceMutexName()).toStdU16String();
    // Points into mutexName, which has to live as long as this pointer is used.
    const char16_t* kMutex = mutexName.c_str();
    const QString product = CUIPublic::GetProductName(true);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FreshObjectFolder();
        platform::HostProfile profile;
        profile.safeMode = row.safeMode;
        profile.majorVersion = row.major;
        profile.minorVersion = row.minor;
        profile.versionQueryFails = row.versionFails;
        profile.winPE = row.winPE;
        platform::SetHostProfile(profile);
        SetAdministratorAnswerForTests(row.administrator);
        // The other instance is nothing more than this mutex, made before the checks run. It has
        // no window to bring forward, hence the message that the program is running.
        HANDLE other = row.otherInstance ? CreateMutexW(nullptr, TRUE, kMutex) : nullptr;

        // Has to exist before the checks run, so that it receives their messages.
        startuptest::MessageRecorder messages;
        EXPECT_EQ(RunEnvironmentChecks(), row.goOn);
        if (row.kind < 0) {
            EXPECT_TRUE(messages.All().isEmpty()) << messages.All().value(0).text.toStdString();
        } else {
            ASSERT_EQ(messages.All().size(), 1);
            EXPECT_EQ(messages.All()[0].kind, row.kind);
            QString text = QString::fromUtf8(row.text);
            // The safe mode text has no %1, and QString::arg warns when it finds no place marker.
            if (text.contains(QLatin1String("%1"))) text = text.arg(product);
            EXPECT_EQ(messages.All()[0].text, text);
        }
        // With another instance the mutex exists anyway, so opening it would prove nothing.
        // Without one it shows how far the checks came: the safe mode rows expect it to be held
        // although the run is refused, the row without administrator rights expects none.
        if (!other) {
            // Only an administrator's check takes the single-instance mutex.
            HANDLE held = OpenMutexW(0, FALSE, kMutex);
            EXPECT_EQ(held != nullptr, row.administrator == 1);
            if (held) CloseHandle(held);
        } else {
            CloseHandle(other);
        }
        ReleaseSingleInstanceForTests();
    }
}

TEST_F(StartupChecks, ServicesStartAndStopThroughTheServiceTable) {
    struct Row {
        const char* name;
        const char* service;
        bool running, startable, known;
        // Also the expected running state after the start and the expected result of the stop: a
        // service that did not start cannot be stopped.
        bool started;  // StartServiceByName
    };
    const Row rows[] = {
        {"the driver service, stopped", "KSVNTDRV", false, true, true, true},
        {"a service already running", "KSVNTDRV", true, true, true, true},
        {"a service that cannot start", "Broken", false, false, true, false},
        {"a service that does not exist", "Missing", false, true, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        platform::ResetServiceTable();
        // The table was just reset, so a service left out here does not exist at all, and its
        // other columns have no effect.
        if (row.known) platform::AddKnownService(row.service, row.running, row.startable);
        EXPECT_EQ(StartServiceByName(row.service), row.started);
        EXPECT_EQ(platform::IsServiceRunning(row.service), row.started);
        // Stopping works exactly for a service that now runs.
        EXPECT_EQ(StopServiceByName(row.service), row.started);
        EXPECT_FALSE(platform::IsServiceRunning(row.service));
    }
}

TEST_F(StartupChecks, WaitingForTheServiceDatabaseEndsAtTheFirstUnlockedAnswer) {
    // No pause between two polls, so the locked case below does not slow the test; the last line
    // sets 1000 again.
    SetServiceLockPollMs(0);
    platform::SetServiceDatabaseLocked(false);
    EXPECT_FALSE(IsServiceDatabaseLocked());
    EXPECT_FALSE(WaitServiceDatabaseUnlocked());
    platform::SetServiceDatabaseLocked(true);
    EXPECT_TRUE(IsServiceDatabaseLocked());
    // Nothing unlocks the database during this call, so the wait has to give up by itself. It then
    // answers true, still locked, where the unlocked case above answers false.
    EXPECT_TRUE(WaitServiceDatabaseUnlocked());
    platform::SetServiceDatabaseLocked(false);
    SetServiceLockPollMs(1000);
}

// Administrator here: root, or a user that can open every disk of the table for writing. The
// answer of a user other than root is taken in a child process that runs as "nobody" when
// the test runs as root.
TEST_F(StartupChecks, AnAdministratorCanWriteEveryDiskOfTheTable) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // QTemporaryDir makes a folder that only its owner may enter. Without this the child running
    // as another user could not reach the image, whatever the image's own mode.
    chmod(QFile::encodeName(dir.path()).constData(), 0755);
    const QString image = dir.path() + "/a.img";
    struct Row {
        const char* name;
        const char* table;  // disks.ini
        mode_t mode;        // of a.img
        bool administrator;
    };
    // Only a disk that should be writable and is not makes the answer no. A disk marked ReadOnly,
    // a missing image and a table without disks do not count against the user.
    const Row rows[] = {
        {"an image the user may write", "[Disk0]\nImage=a.img\n", 0666, true},
        {"an image the user may only read", "[Disk0]\nImage=a.img\n", 0444, false},
        {"a read-only disk the user may only read", "[Disk0]\nImage=a.img\nReadOnly=1\n", 0444, true},
        {"a missing image beside a writable one", "[Disk0]\nImage=a.img\n[Disk1]\nImage=gone.img\n", 0666, true},
        {"an empty table", "", 0444, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        startuptest::WriteFile(image, QByteArray(4096, '\0'));
        // The rows share one image file, so its mode is set again for each of them.
        chmod(QFile::encodeName(image).constData(), row.mode);
        startuptest::WriteFile(dir.path() + "/disks.ini", row.table);
        platform::SetDisksFolder(dir.path().toStdString());
        platform::ListDisks();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group is changed first, since after setuid the process no longer has the right
            // to change it. Exit code 3 means the rights could not be dropped and matches neither
            // expected answer. When the test does not run as root, the child keeps the current
            // user.
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
            // _exit leaves without the exit handlers and buffered output copied from the test
            // process. Here 1 means administrator and 0 means not.
            _exit(IsUserAdministrator() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child ended by a signal has no exit code to compare.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), row.administrator ? 1 : 0);
    }
    // Back to the demo disks before the base class is torn down.
    platform::SetDisksFolder(DisksFolder().toStdString());
}

}  // namespace
