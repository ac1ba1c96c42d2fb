// The folder of the single-instance guard below the system temporary folder, made first by
// somebody else or left open: the program never reads it as "another instance runs".
// Another user's folder, a link or a file in its place is refused and the run goes on
// without the guard; a folder of the user's own with a looser mode is moved aside and made
// anew, and the guard then works across processes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "GuiTestKit.h"
#include "HubTestTree.h"
#include "platform/WinSync.h"
#include "shell/startup/checks/StartupChecks.h"

namespace {

constexpr uid_t kOtherUser = 65534;

// Started again as a second process with DW_FAULTS_SECOND_INSTANCE set, the program only asks
// the guard and exits: 10 another instance runs, 11 it is the first.
struct SecondInstance {
    SecondInstance() {
        if (!getenv("DW_FAULTS_SECOND_INSTANCE")) return;
        guitest::EnsureApp();
        _exit(IsAnotherInstanceRunning() ? 10 : 11);
    }
} g_secondInstance;

class InstanceFolder : public HubTestTree {
protected:
    void SetUp() override {
        HubTestTree::SetUp();
        guitest::EnsureApp();
        ASSERT_TRUE(QDir(m_dir.path()).mkpath("tmp"));
        m_oldTmp = Env("TMPDIR");
        m_oldRuntime = Env("XDG_RUNTIME_DIR");
        setenv("TMPDIR", Tmp().c_str(), 1);
        unsetenv("XDG_RUNTIME_DIR");
        platform::SetNamedObjectFolder(std::string());
        CLogWriter::SetCaptureHook([this](const std::string& line) { m_log += line + "\n"; });
    }
    void TearDown() override {
        ReleaseSingleInstanceForTests();
        Restore("TMPDIR", m_oldTmp);
        Restore("XDG_RUNTIME_DIR", m_oldRuntime);
        HubTestTree::TearDown();
    }

    static std::string Env(const char* name) {
        const char* value = getenv(name);
        return value ? std::string(value) + '\1' : std::string();
    }
    static void Restore(const char* name, const std::string& saved) {
        if (saved.empty())
            unsetenv(name);
        else
            setenv(name, saved.substr(0, saved.size() - 1).c_str(), 1);
    }
    std::string Tmp() const { return Path("tmp").toStdString(); }
    std::string GuardFolder() const { return Tmp() + "/diskwright-" + std::to_string(geteuid()); }

    // The guard as a second process of the program sees it.
    int SecondProcess() const {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DW_FAULTS_SECOND_INSTANCE", "1");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        child.setProcessEnvironment(env);
        child.start(QString::fromLatin1("/proc/%1/exe").arg(getpid()), {"--gtest_filter=-*"});
        EXPECT_TRUE(child.waitForFinished(60000));
        return child.exitCode();
    }

    std::string m_log;
    std::string m_oldTmp, m_oldRuntime;
};

TEST_F(InstanceFolder, AFolderThatIsNotTheUsersOwnIsRefusedAndTheRunGoesOnWithoutTheGuard) {
    if (geteuid() != 0) GTEST_SKIP() << "planting another user's folder needs root";
    struct Case {
        const char* what;
        std::function<void(const std::string& guard)> plant;
    };
    const std::string elsewhere = Path("elsewhere").toStdString();
    const Case cases[] = {
        {"another user's folder",
         [](const std::string& guard) {
             ASSERT_EQ(mkdir(guard.c_str(), 0755), 0);
             ASSERT_EQ(chown(guard.c_str(), kOtherUser, kOtherUser), 0);
         }},
        {"another user's open folder holding a lock file of the name",
         [](const std::string& guard) {
             ASSERT_EQ(mkdir(guard.c_str(), 0777), 0);
             ASSERT_EQ(mkdir((guard + "/objects").c_str(), 0777), 0);
             ASSERT_EQ(chmod(guard.c_str(), 0777), 0);
             ASSERT_EQ(chmod((guard + "/objects").c_str(), 0777), 0);
             const std::string lock = guard + "/objects/" + SingleInstanceMutexName() + ".lock";
             FILE* file = fopen(lock.c_str(), "w");
             ASSERT_NE(file, nullptr);
             fclose(file);
             for (const std::string& path : {guard, guard + "/objects", lock})
                 ASSERT_EQ(chown(path.c_str(), kOtherUser, kOtherUser), 0);
         }},
        {"a link to a folder of the user's own",
         [&](const std::string& guard) {
             ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
             ASSERT_EQ(symlink(elsewhere.c_str(), guard.c_str()), 0);
         }},
        {"a file",
         [](const std::string& guard) {
             FILE* file = fopen(guard.c_str(), "w");
             ASSERT_NE(file, nullptr);
             fclose(file);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(Path("tmp")).removeRecursively();
        QDir(Path("elsewhere")).removeRecursively();
        ASSERT_TRUE(QDir(m_dir.path()).mkpath("tmp"));
        ASSERT_NO_FATAL_FAILURE(c.plant(GuardFolder()));
        struct stat before {};
        ASSERT_EQ(lstat(GuardFolder().c_str(), &before), 0);
        m_log.clear();

        EXPECT_FALSE(IsAnotherInstanceRunning());
        EXPECT_NE(m_log.find(GuardFolder()), std::string::npos) << m_log;
        EXPECT_NE(m_log.find("going on without it"), std::string::npos) << m_log;
        EXPECT_EQ(SecondProcess(), 11) << "a second start is not stopped either";

        // What was planted is left as it was, and nothing was made inside it.
        struct stat after {};
        ASSERT_EQ(lstat(GuardFolder().c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_FALSE(QFileInfo::exists(Path("elsewhere/objects")));
        ReleaseSingleInstanceForTests();
    }
}

TEST_F(InstanceFolder, AFolderOfTheUsersOwnLeftOpenIsMovedAsideAndTheGuardWorks) {
    ASSERT_EQ(mkdir(GuardFolder().c_str(), 0777), 0);
    ASSERT_EQ(chmod(GuardFolder().c_str(), 0777), 0);
    ASSERT_EQ(mkdir((GuardFolder() + "/objects").c_str(), 0777), 0);

    EXPECT_FALSE(IsAnotherInstanceRunning());
    struct stat st {};
    ASSERT_EQ(lstat(GuardFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(lstat((GuardFolder() + "/objects").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    const QStringList aside = QDir(Path("tmp")).entryList({"diskwright-*.moved-*"}, QDir::Dirs);
    ASSERT_EQ(aside.size(), 1) << m_log;
    EXPECT_TRUE(QFileInfo::exists(Path("tmp/" + aside.first() + "/objects"))) << "moved aside whole, not deleted";

    EXPECT_EQ(SecondProcess(), 10) << "the second start finds the first";
    ReleaseSingleInstanceForTests();
    EXPECT_EQ(SecondProcess(), 11);
}

}  // namespace
