// The program started as a child process in a program tree of its own (bin/ with the built
// program and libraries, res/, multi/, demo disks, registry, a private runtime folder for
// its named objects): it survives bad input files, a second start brings the first forward,
// and a crash leaves a report and ends with the signal; the autoplay value a crash left
// changed is put back at the next start. Each run must also end cleanly under the sanitizers.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DiskAutoPlay.h"
#include "StartupTestKit.h"
#include "support/CopyTree.h"
#include "platform/WinRegistry.h"
#include "platform/WinSync.h"
#include "shell/startup/crash/CExceptionHandler.h"
#include "shell/startup/checks/CInstanceActivator.h"
#include "shell/startup/checks/StartupChecks.h"

namespace {

using startuptest::ReadFile;
using startuptest::WriteFile;

// An upper limit of two minutes for a single wait, not a delay: a wait returns as soon as its
// process has started or ended.
constexpr int kRunMs = 120000;

// The program tree is built once for the suite and shared by its tests, because copying it and
// making the disks is the costly part. Tests may overwrite the settings, the host profile and the
// disk table, since SetUp writes the saved texts back. A test that changes another file must
// restore it or add it to SetUp.
class ProgramRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        guitest::EnsureApp();
        s_dir = new QTemporaryDir;
        ASSERT_TRUE(s_dir->isValid());
        const QString dist = guitest::DistFolder();
        // Hard links keep the program's own path in the tree (the program folder is where
        // the running file lies); a copy serves across file systems.
        ASSERT_TRUE(testsupport::CopyTree(dist + "/bin", Root() + "/bin", true));
        // Passed false, unlike bin: WriteFile truncates a file in place, so through a hard link a
        // test's change to res would reach the dist folder as well.
        ASSERT_TRUE(testsupport::CopyTree(dist + "/res", Root() + "/res", false));
        ASSERT_TRUE(testsupport::CopyTree(dist + "/multi", Root() + "/multi", false));
        QProcess maker;
        // The tool runs from the tree's own bin, so this has to come after the copy.
        maker.start(Root() + "/bin/make-demo-disks", {Root() + "/disks"});
        ASSERT_TRUE(maker.waitForFinished(kRunMs));
        ASSERT_EQ(maker.exitCode(), 0) << maker.readAllStandardError().toStdString();
        // Nothing of a test run goes to the network.
        QByteArray config = ReadFile(Root() + "/res/UIConfig.ini");
        config.replace("onlineConfig=", "onlineConfigOff=");
        WriteFile(Root() + "/res/UIConfig.ini", config);
        // The snapshot is taken after the key was renamed, so restoring it in SetUp, or editing it
        // in ChangeUiConfig, keeps the online setting off.
        s_uiConfig = new QByteArray(config);
        s_hostProfile = new QByteArray(ReadFile(Root() + "/res/platform.ini"));
        s_diskTable = new QByteArray(ReadFile(Root() + "/disks/disks.ini"));
        QDir().mkpath(Root() + "/registry");
        QDir().mkpath(Root() + "/runtime");
        // mkpath leaves the mode to the umask, while a folder named by XDG_RUNTIME_DIR is required
        // to be open to its owner only.
        chmod(QFile::encodeName(Root() + "/runtime").constData(), 0700);
    }
    // Also works after a set-up that stopped early: pointers not yet assigned are null, and
    // deleting null does nothing. Deleting s_dir removes the tree from disk.
    static void TearDownTestSuite() {
        delete s_uiConfig;
        delete s_hostProfile;
        delete s_diskTable;
        delete s_dir;
    }

    // The table tests call this again for each row, so it must work any number of times, whatever
    // state the row before left. The rename is therefore tried only when the module was moved
    // away. The registry, bin/UIDebugInfo.log and added disk images are left as they are.
    void SetUp() override {
        // Every test starts from the tree's own files and an empty log.
        if (QFile::exists(Root() + "/bin/DeviceManager.mo.off"))
            QFile::rename(Root() + "/bin/DeviceManager.mo.off", Root() + "/bin/DeviceManager.mo");
        WriteFile(Root() + "/res/platform.ini", *s_hostProfile);
        WriteFile(Root() + "/res/UIConfig.ini", *s_uiConfig);
        WriteFile(Root() + "/disks/disks.ini", *s_diskTable);
        QDir(Root() + "/log").removeRecursively();
    }

    static QString Root() { return s_dir->path(); }
    // The tree's settings file with one text replaced.
    static void ChangeUiConfig(const QByteArray& from, const QByteArray& to) {
        // Starts from the saved text, not from the file, so a second call drops the change of the
        // first. If the text to replace does not occur, the settings are written unchanged and no
        // failure is raised.
        QByteArray config = *s_uiConfig;
        config.replace(from, to);
        WriteFile(Root() + "/res/UIConfig.ini", config);
    }
    // ReadFile gives an empty array for a file it cannot open, so a run that wrote no log fails
    // the callers' text checks instead of stopping here.
    static QString Log() { return QString::fromUtf8(ReadFile(Root() + "/log/diskwright.log")); }

    // The program, started; quitAfterMs 0 leaves it running until it is asked to stop.
    static void Start(QProcess& process, int quitAfterMs) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // Named objects are looked up below this folder, so a copy of the program running on the
        // desktop is not taken for the first instance.
        env.insert("XDG_RUNTIME_DIR", Root() + "/runtime");
        if (quitAfterMs > 0)
            env.insert("DW_QUIT_AFTER_MS", QString::number(quitAfterMs));
        else
            env.remove("DW_QUIT_AFTER_MS");
        process.setProcessEnvironment(env);
        // The child's output goes straight to the test's own, which leaves nothing to read from
        // the process object afterwards.
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(Root() + "/bin/diskwright", QStringList());
        ASSERT_TRUE(process.waitForStarted(kRunMs));
    }
    // Both checks are needed: exitStatus tells an exit from a death by signal, and the exit code
    // tells success from a refused start, which ends normally too but with 255.
    static void ExpectCleanEnd(QProcess& process, int exitCode) {
        ASSERT_TRUE(process.waitForFinished(kRunMs));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), exitCode);
    }
    // Asks the running program, as a second start does, to bring its window forward until it
    // has one shown.
    static bool WaitUntilShown(QProcess& program) {
        // The request is sent from the test process itself, so this process must look for named
        // objects where the child keeps them: the diskwright/objects folder below the
        // XDG_RUNTIME_DIR that Start sets. The setting is undone before returning.
        platform::SetNamedObjectFolder((Root() + "/runtime/diskwright/objects").toStdString());
        QElapsedTimer clock;
        clock.start();
        bool shown = false;
        while (!shown && clock.elapsed() < kRunMs && program.state() == QProcess::Running) {
            // A request fails while the program is still starting, so it is repeated after a pause
            // of 100 ms.
            shown = CInstanceActivator::ActivateRunning(QString::fromLatin1(SingleInstanceMutexName()), 1000);
            if (!shown) QThread::msleep(100);
        }
        platform::SetNamedObjectFolder(std::string());
        return shown;
    }

    // Reads the value in the test process, from the registry folder of the tree. A key or value
    // that cannot be read gives -1, which matches neither the 0 nor the 1 the crash test expects,
    // so a missing value cannot pass for a setting.
    static int Autoplay() {
        platform::SetRegistryFolder((Root() + "/registry").toStdString());
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, DiskAutoPlay::GetSubKey(), 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
        DWORD value = 0, type = 0, size = sizeof(value);
        const LSTATUS status = RegQueryValueExA(key, DiskAutoPlay::GetValueName(), nullptr, &type,
                                                reinterpret_cast<LPBYTE>(&value), &size);
        RegCloseKey(key);
        return status == ERROR_SUCCESS ? static_cast<int>(value) : -1;
    }

    static inline QTemporaryDir* s_dir = nullptr;
    static inline QByteArray* s_uiConfig = nullptr;
    static inline QByteArray* s_hostProfile = nullptr;
    static inline QByteArray* s_diskTable = nullptr;
};

TEST_F(ProgramRun, StartsDespiteUnreadableInputsAndEndsCleanly) {
    struct Row {
        const char* name;
        // A plain function pointer: the lambdas capture nothing and get the tree's path as an
        // argument. They can still use the fixture's static members, as the test body is a member
        // of a derived class.
        void (*prepare)(const QString& root);
        const char* logged;  // a line the run must log about the input
    };
    // Rows that name "Main leave.(ret=0)" ask for no message about the input; for them it is
    // enough that the run ends well.
    const Row rows[] = {
        {"the shipped files", [](const QString&) {}, "pModule->CreateDeviceManager end."},
        {"a disk table listing a missing and a corrupt image",
         [](const QString& root) {
             // One MiB of 0x5a with the GPT signature at byte 512, the second sector at 512 bytes
             // each. The image looks like a GPT disk, but its header fields are filler.
             QByteArray corrupt(1024 * 1024, '\x5a');
             corrupt.replace(512, 8, "EFI PART");
             WriteFile(root + "/disks/corrupt.img", corrupt);
             // The bad entries are added to the good table, so the run has readable disks beside
             // them.
             WriteFile(root + "/disks/disks.ini",
                       *s_diskTable + "\n[Disk7]\nImage=missing.img\n[Disk8]\nImage=corrupt.img\n");
         },
         "missing.img\" is missing"},
        {"no device-model module",
         [](const QString& root) { QFile::rename(root + "/bin/DeviceManager.mo", root + "/bin/DeviceManager.mo.off"); },
         "no DeviceManager module; the window opens without disks"},
        {"a malformed disk table",
         [](const QString& root) {
             WriteFile(root + "/disks/disks.ini", "\x01\x02 not a table\n[Disk0]\nImage=\n[DiskX]\nImage=system.img\n");
         },
         "Main leave.(ret=0)"},
        {"a malformed host profile",
         [](const QString& root) {
             WriteFile(root + "/res/platform.ini", "[Host]\nMajorVersion=ten\nSafeMode=7\n\x01\x02 garbage\n");
         },
         "ignored MajorVersion"},
        {"no host profile", [](const QString& root) { QFile::remove(root + "/res/platform.ini"); },
         "using the default host"},
        {"a malformed settings file",
         [](const QString& root) { WriteFile(root + "/res/UIConfig.ini", QByteArray("\x00\xff[Public\n=\n\x01", 13)); },
         "Main leave.(ret=0)"},
        {"Windows PE",
         [](const QString& root) {
             // Windows PE is set in both places, the program's settings and the host profile, so
             // that the two agree.
             ChangeUiConfig("IsWinPE=false", "IsWinPE=true");
             WriteFile(root + "/res/platform.ini", "[Host]\nWinPE=1\n");
         },
         "Windows PE: drive letters of the installed Windows restored"},
        {"a stale Qt debug log while it is on",
         [](const QString& root) {
             ChangeUiConfig("SaveUiDebugInfo=false", "SaveUiDebugInfo=true");
             WriteFile(root + "/bin/UIDebugInfo.log", "stale line of an earlier run\n");
         },
         "Main leave.(ret=0)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The framework calls SetUp once per test, not per row; without this call a row would
        // inherit the damaged files of the one before.
        SetUp();
        row.prepare(Root());
        QProcess program;
        Start(program, 300);
        ExpectCleanEnd(program, 0);
        const QString log = Log();
        EXPECT_TRUE(log.contains("Main leave.(ret=0)")) << log.toStdString();
        EXPECT_TRUE(log.contains(QString::fromUtf8(row.logged))) << log.toStdString();
        // SetUp removed the log folder, so a report found here could only come from this run.
        EXPECT_FALSE(QFile::exists(Root() + "/log/dump0.dmp"));
    }
    // Looks at the file the last row prepared. An emptied, rewritten or deleted file passes, as
    // ReadFile gives an empty array when there is none.
    EXPECT_FALSE(ReadFile(Root() + "/bin/UIDebugInfo.log").contains("stale"));
}

TEST_F(ProgramRun, ASecondStartBringsTheFirstForwardAndEnds) {
    // With the debug log on, a second start that went too far would clear the file the first is
    // using; the marker line written below would then be lost.
    ChangeUiConfig("SaveUiDebugInfo=false", "SaveUiDebugInfo=true");
    QProcess first;
    Start(first, 0);
    ASSERT_TRUE(WaitUntilShown(first)) << Log().toStdString();
    QFile debugLog(Root() + "/bin/UIDebugInfo.log");
    ASSERT_TRUE(debugLog.open(QIODevice::Append));
    debugLog.write("a line of the running instance\n");
    debugLog.close();

    QProcess second;
    Start(second, 0);
    // The second was started without a quit time, so it has to end by itself.
    ExpectCleanEnd(second, 255);
    // The refused start leaves what the running instance owns alone.
    EXPECT_TRUE(ReadFile(Root() + "/bin/UIDebugInfo.log").contains("a line of the running instance"));
    EXPECT_TRUE(Log().contains("a second start asked for the main window (brought forward)")) << Log().toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);

    // Asked to stop, the first ends as after a normal close.
    kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ExpectCleanEnd(first, 0);
    const QString log = Log();
    // Both processes write to the same log: the second leaves with 255 and the first with 0, hence
    // one line of each and two banners. The requests of WaitUntilShown add no banner, as they
    // start no program.
    EXPECT_EQ(log.count("Main leave.(ret=255)"), 1) << log.toStdString();
    EXPECT_EQ(log.count("Main leave.(ret=0)"), 1) << log.toStdString();
    EXPECT_EQ(log.count("Version: Varnok"), 2) << "both starts logged their banner";
}

TEST_F(ProgramRun, ACrashLeavesAReportAndTheNextStartPutsAutoplayBack) {
    struct Row {
        const char* mode;
        int signal;
        const char* name;
        const char* where;       // a line of the report that tells where it failed
        const char* stderrText;  // what the user was told first, if anything
    };
    // The last two rows share the signal and the report line, so only the message on standard
    // error tells running out of memory from a plain abort.
    const Row rows[] = {
        {"segv-worker", SIGSEGV, "SIGSEGV", "Address: 0x0000000000000010", ""},
        {"abort", SIGABRT, "SIGABRT", "Sent by process: ", ""},
        {"bad-alloc", SIGABRT, "SIGABRT", "Sent by process: ",
         "has encountered a memory problem and needs to close.\nWe are sorry for the inconvenience.\nYou can enlarge "
         "your virtual memory and try again."},
    };
    // The crash event: drained first, posted by each crash.
    sem_t* event = sem_open(CExceptionHandler::CrashEventName(), O_CREAT, 0600, 0);
    // O_CREAT opens a semaphore that already exists with the count it has and ignores the initial
    // 0, so posts of earlier runs may still be in it.
    ASSERT_NE(event, SEM_FAILED);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        SetUp();
        QDir().mkpath(Root() + "/log");
        // Takes one post per round until none is left; the successful wait after the child has
        // ended then proves a new one.
        while (sem_trywait(event) == 0) {
        }
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(DW_CRASH_CHILD, {row.mode, Root() + "/log", Root() + "/registry"});
        ASSERT_TRUE(child.waitForFinished(kRunMs));
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
        // After a crash on Unix, QProcess gives the signal's number as the exit code, for example
        // 11 for SIGSEGV on Linux. The child must therefore die by the signal itself, not exit
        // after writing its report.
        EXPECT_EQ(child.exitCode(), row.signal);
        EXPECT_TRUE(QString::fromUtf8(child.readAllStandardError()).contains(QString::fromUtf8(row.stderrText)));
        EXPECT_EQ(sem_trywait(event), 0) << "the crash event was posted";

        const QString dump = Root() + "/log/dump0.dmp";
        ASSERT_TRUE(QFile::exists(dump));
        struct stat st {};
        ASSERT_EQ(stat(QFile::encodeName(dump).constData(), &st), 0);
        // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "the report is the user's alone";
        const QString report = QString::fromUtf8(ReadFile(dump));
        EXPECT_TRUE(report.startsWith("Crash report\n")) << report.toStdString();
        EXPECT_TRUE(report.contains(QStringLiteral("Signal: %1 (%2)\n").arg(row.signal).arg(row.name)));
        EXPECT_TRUE(report.contains(row.where)) << report.toStdString();
        EXPECT_TRUE(report.contains("\nThread: "));
        EXPECT_TRUE(report.contains("Backtrace:\n"));
        EXPECT_TRUE(report.contains("startup_crash_child")) << report.toStdString();
        // The closing line shows that the report was written to its end.
        EXPECT_TRUE(report.endsWith("End of report\n"));

        EXPECT_EQ(Autoplay(), 1) << "the crash left autoplay off";
        QProcess program;
        Start(program, 300);
        ExpectCleanEnd(program, 0);
        // The registry folder outlives the row, so this also means the next row's crash starts
        // from 0 again.
        EXPECT_EQ(Autoplay(), 0) << "the next start put it back";
        EXPECT_TRUE(Log().contains("DiskAutoPlay: autoplay value 0 put back")) << Log().toStdString();
    }
    sem_close(event);
}

}  // namespace
