// The tools the program starts do not outlive it, and no start puts a disk back while a writer
// is still left on it. A child process stands for the program: it resizes an ext4 (resize2fs
// through the resize guard), makes one (mkfs.ext4 through the tool runner) or checks one (e2fsck
// as Check File System runs it) on an image made by sfdisk and mkfs.ext4, and a preloaded shim
// holds the tool at its first write to the image (the checker: at its first read).
// The test kills the child there and only then lets the write go: the tool must be dead by then
// (killed with the program), so the image keeps the bytes it had when the program died. And a
// writer left on the image (a process the tool forked, holding its descriptors) keeps the
// disk's lock: the next start's recovery waits for it, and puts back the whole resize after its
// write. No timing: the test learns everything through pipes and waitpid (it is the
// subreaper of what its children leave). A resize killed midway is put back from its journal
// when the image and journal were copied elsewhere afterwards (the disk is known by what it
// holds), and the journal beside another disk is refused.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FileSystemKit.h"
#include "support/KillChild.h"
#include "support/MissingTool.h"

extern char** environ;

namespace {

constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kImageBytes = 64 * kMiB;
constexpr int64_t kPartOffset = kMiB;
constexpr int64_t kPartBytes = 48 * kMiB;
constexpr int64_t kShrunkBytes = 36 * kMiB;

// One line from a descriptor, read a byte at a time; false at its end with nothing read.
bool ReadLine(int fd, std::string* line) {
    line->clear();
    char c;
    for (ssize_t n; (n = ::read(fd, &c, 1)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (c == '\n') return true;
        *line += c;
    }
    return !line->empty();
}

std::string ReadLine(int fd) {
    std::string line;
    ReadLine(fd, &line);
    return line;
}

// Waits for every process this one still has (its children, and what they left to it).
void ReapAll() {
    int status = 0;
    while (::waitpid(-1, &status, 0) > 0 || errno == EINTR) {
    }
}

class ToolLifetime : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = copytest::MissingTool();
        if (!missing.empty()) DW_MISSING_TOOL() << missing << " is missing";
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        ::signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(m_dir.isValid());
        m_disks = m_dir.path().toStdString() + "/disks";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(m_disks)));
        m_image = m_disks + "/a.img";
        ASSERT_TRUE(copytest::MakeImage(m_image, kImageBytes, "label: dos\nstart=2048, size=98304, type=83\n"));
        const copytest::Files files = copytest::SampleFiles(9, 16, 300 * 1024, true);
        std::string why;
        ASSERT_TRUE(copytest::MakeFileSystem(m_image, kPartOffset, kPartBytes, "ext4", files, "DATA", &why)) << why;
        m_files = copytest::HashesOf(files);
        m_hash = Hash();
        std::ofstream(m_disks + "/disks.ini") << "[Disk0]\nImage=a.img\n";
        m_child = killtest::ProgramFolder() + "/guard_tool_child";
        m_shim = killtest::ProgramFolder() + "/libguard_stall_shim.so";
    }
    void TearDown() override {
        if (m_release >= 0) ::close(m_release);
        if (m_signal >= 0) ::close(m_signal);
        ReapAll();
    }

    std::string Hash() const { return Hash(m_image); }
    static std::string Hash(const std::string& image) { return copytest::Sha256(image, 0, kImageBytes); }
    std::string Arg(int64_t n) const { return std::to_string(n); }

    // Starts the program child with the shim's pipes (the child's ends inherited, this side's
    // closed on exec), or, with output given, a start whose standard output comes to *output.
    // Standard input is /dev/null.
    pid_t Start(const std::vector<std::string>& args, bool fork, int* output = nullptr) {
        int signal[2] = {-1, -1}, release[2] = {-1, -1}, out[2] = {-1, -1};
        const bool stall = !output;  // the program child; a start (with its output read) has none
        if (stall) {
            EXPECT_EQ(::pipe2(signal, O_CLOEXEC), 0);
            EXPECT_EQ(::pipe2(release, O_CLOEXEC), 0);
        } else {
            EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        }
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0) env.push_back(*e);
        if (stall) {
            env.push_back("DW_STALL_IMAGE=" + m_image);
            env.push_back("DW_STALL_SIGNAL_FD=" + std::to_string(signal[1]));
            env.push_back("DW_STALL_RELEASE_FD=" + std::to_string(release[0]));
            env.push_back(std::string("DW_STALL_FORK=") + (fork ? "1" : "0"));
            env.push_back("DW_STALL_AT=" + std::to_string(m_stallAt));
            env.push_back(std::string("DW_STALL_READ=") + (m_stallReads ? "1" : "0"));
        }
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        std::vector<std::string> all{m_child};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (stall) {
            // dup2 onto itself: kept across exec.
            posix_spawn_file_actions_adddup2(&actions, signal[1], signal[1]);
            posix_spawn_file_actions_adddup2(&actions, release[0], release[0]);
        } else {
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        }
        pid_t pid = -1;
        EXPECT_EQ(::posix_spawn(&pid, m_child.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        if (stall) {
            ::close(signal[1]);
            ::close(release[0]);
            if (m_signal >= 0) ::close(m_signal);
            if (m_release >= 0) ::close(m_release);
            m_signal = signal[0];
            m_release = release[1];
        } else {
            ::close(out[1]);
            *output = out[0];
        }
        return pid;
    }
    // Kills the program child and waits until it is gone.
    static void Kill(pid_t program) {
        ASSERT_EQ(::kill(program, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(program, &status, 0), program);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    // Lets a held write go; when no process is left to read it (EPIPE), none is left to write.
    void Release() {
        const ssize_t n = ::write(m_release, "g", 1);
        ASSERT_TRUE(n == 1 || (n < 0 && errno == EPIPE)) << std::strerror(errno);
    }
    // The next start's recovery run to its end; its output.
    std::string Recover() {
        int out = -1;
        const pid_t pid = Start({"recover", m_disks}, false, &out);
        std::string text;
        for (std::string line; ReadLine(out, &line);) text += line + "\n";
        ::close(out);
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
        return text;
    }
    void ExpectAsMade() {
        EXPECT_EQ(Hash(), m_hash);
        std::string report;
        EXPECT_TRUE(copytest::FileSystemClean(m_image, kPartOffset, kPartBytes, "ext4", &report)) << report;
        EXPECT_EQ(copytest::FileHashes(m_image, kPartOffset, kPartBytes, "ext4"), m_files);
        struct stat st {};
        EXPECT_NE(::lstat((m_image + ".resize-undo").c_str(), &st), 0) << "the journal was put back and removed";
    }

    QTemporaryDir m_dir;
    std::string m_disks, m_image, m_hash, m_child, m_shim;
    std::map<std::string, std::string> m_files;
    int m_signal = -1, m_release = -1;
    long m_stallAt = 1;         // the write of the tool's the shim holds
    bool m_stallReads = false;  // a read of the image is held instead
};

TEST_F(ToolLifetime, AToolDiesWithTheProgramAndWritesNothingAfterIt) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool putBack;  // the tool's writes are journaled and the next start puts them back
        bool reads;    // a checker: held at its first read of the image
    };
    const Case cases[] = {
        {"resize2fs through the resize guard",
         {"resize", m_disks, m_shim, Arg(kPartOffset), Arg(kPartBytes), Arg(kShrunkBytes)},
         true,
         false},
        {"mkfs.ext4 through the tool runner",
         {"format", m_disks, m_shim, Arg(kPartOffset), Arg(kPartBytes)},
         false,
         false},
        {"e2fsck of Check File System", {"check", m_disks, m_shim, Arg(kPartOffset), Arg(kPartBytes)}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_stallReads = c.reads;
        const pid_t program = Start(c.args, false);
        std::istringstream held(ReadLine(m_signal));
        pid_t tool = 0;
        ASSERT_TRUE(held >> tool) << "the tool never reached its first write";
        ASSERT_NO_FATAL_FAILURE(Kill(program));
        const std::string atKill = Hash();

        // Let the held write go: only a tool that outlived the program would carry it out.
        ASSERT_NO_FATAL_FAILURE(Release());
        int status = 0;
        ASSERT_EQ(::waitpid(tool, &status, 0), tool) << "the tool is handed to this process when the program dies";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the tool outlived the program (status " << status << ")";
        ReapAll();
        EXPECT_EQ(Hash(), atKill) << "nothing was written after the program died";
        if (c.putBack) {
            const std::string log = Recover();
            EXPECT_NE(log.find("unfinished 0"), std::string::npos) << log;
            ExpectAsMade();
        }
    }
}

TEST_F(ToolLifetime, TheNextStartWaitsForAWriterLeftOnTheImage) {
    const pid_t program =
        Start({"resize", m_disks, m_shim, Arg(kPartOffset), Arg(kPartBytes), Arg(kShrunkBytes)}, true);
    std::istringstream held(ReadLine(m_signal));
    pid_t tool = 0, writer = 0;
    ASSERT_TRUE(held >> tool >> writer) << "the tool never reached its first write";
    ASSERT_NO_FATAL_FAILURE(Kill(program));

    // The next start: its recovery must wait while the writer holds the disk.
    int out = -1;
    const pid_t start = Start({"recover", m_disks}, false, &out);
    bool waited = false;
    std::string log;
    for (std::string line; !waited && ReadLine(out, &line);) {
        log += line + "\n";
        waited = line.find("another process holds") != std::string::npos;
    }
    EXPECT_TRUE(waited) << "the recovery ran while a writer was left on the image:\n" << log;
    // The writer writes and ends; then the recovery goes on.
    ASSERT_NO_FATAL_FAILURE(Release());
    for (std::string line; ReadLine(out, &line);) log += line + "\n";
    ::close(out);
    int status = 0;
    ASSERT_EQ(::waitpid(start, &status, 0), start);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
    EXPECT_NE(log.find("unfinished 0"), std::string::npos) << log;
    ReapAll();
    // The put-back came after the writer's write: the file system is as it was made.
    ExpectAsMade();
}

TEST_F(ToolLifetime, AResizeKilledMidwayIsPutBackOnItsImageCopiedElsewhere) {
    // Killed at resize2fs's 6th write to the image: five are made, the sixth is journaled.
    m_stallAt = 6;
    const pid_t program =
        Start({"resize", m_disks, m_shim, Arg(kPartOffset), Arg(kPartBytes), Arg(kShrunkBytes)}, false);
    std::istringstream held(ReadLine(m_signal));
    pid_t tool = 0;
    ASSERT_TRUE(held >> tool) << "the tool never reached its 6th write";
    ASSERT_NO_FATAL_FAILURE(Kill(program));
    ASSERT_NO_FATAL_FAILURE(Release());
    ReapAll();
    ASSERT_NE(Hash(), m_hash) << "the resize had written nothing";

    // The image and its journal copied with cp (new inodes) and the originals gone; beside
    // another disk made by the same script (another disk identifier), a copy of the journal.
    const std::string copy = m_disks + "/copy.img", other = m_disks + "/other.img";
    for (const std::string suffix : {"", ".resize-undo"}) {
        ASSERT_EQ(std::system(("cp --sparse=always '" + m_image + suffix + "' '" + copy + suffix + "'").c_str()), 0);
        ASSERT_EQ(::unlink((m_image + suffix).c_str()), 0);
    }
    ASSERT_TRUE(copytest::MakeImage(other, kImageBytes, "label: dos\nstart=2048, size=98304, type=83\n"));
    std::string why;
    ASSERT_TRUE(copytest::MakeFileSystem(other, kPartOffset, kPartBytes, "ext4",
                                         copytest::SampleFiles(9, 16, 300 * 1024, true), "DATA", &why))
        << why;
    ASSERT_EQ(std::system(("cp '" + copy + ".resize-undo' '" + other + ".resize-undo'").c_str()), 0);
    const std::string otherHash = Hash(other);
    std::ofstream(m_disks + "/disks.ini", std::ios::trunc) << "[Disk0]\nImage=copy.img\n[Disk1]\nImage=other.img\n";

    const std::string log = Recover();
    EXPECT_NE(log.find("unfinished 1"), std::string::npos) << "only the other disk's journal is refused:\n" << log;
    EXPECT_NE(log.find("belongs to another image"), std::string::npos) << log;
    EXPECT_EQ(Hash(other), otherHash);
    struct stat st {};
    EXPECT_EQ(::lstat((other + ".resize-undo").c_str(), &st), 0) << "the refused journal stays";
    m_image = copy;
    ExpectAsMade();
}

}  // namespace
