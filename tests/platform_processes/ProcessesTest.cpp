// Two real processes on one disk, one hive and one named mutex: the second never undoes or
// loses what the first did. The other process is process_peer (beside this program).
#include <gtest/gtest.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <set>

#include "../devicemodel/Fixture.h"
#include "LogWriter.h"
#include "platform/HiveFile.h"
#include "platform/WinSync.h"

extern char** environ;

using namespace dmtest;

namespace {

// process_peer with its standard input and output on pipes.
class Peer {
public:
    explicit Peer(const std::vector<std::string>& args) {
        char self[PATH_MAX] = {};
        ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
        std::string program = std::string(self, n > 0 ? size_t(n) : 0);
        program = program.substr(0, program.find_last_of('/') + 1) + "process_peer";
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~Peer() {
        if (m_in >= 0) close(m_in);
        if (m_out >= 0) close(m_out);
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // The next line it writes; empty when none comes within the time.
    std::string Line(int milliseconds = 20000) {
        for (;;) {
            size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, milliseconds) <= 0) return {};
            char chunk[256];
            ssize_t n = read(m_out, chunk, sizeof(chunk));
            if (n <= 0) return {};
            m_buffer.append(chunk, size_t(n));
        }
    }
    void Go() { ASSERT_EQ(write(m_in, "\n", 1), 1); }
    int Wait() {
        int status = -1;
        if (m_pid > 0 && waitpid(m_pid, &status, 0) == m_pid) m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    std::string m_buffer;
};

class TwoProcesses : public ::testing::Test {
protected:
    void SetUp() override { CLogWriter::SetLogFile("/dev/null"); }
    TempDir dir;
};

TEST_F(TwoProcesses, APlanMadeBeforeAnotherProcessChangedTheDiskIsRefused) {
    const int64_t MiB = 1024 * 1024;
    const std::string image = dir.File("shared.img");
    MakeSparseFile(image, 64 * MiB);
    ASSERT_EQ(RunTool({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", image}, nullptr,
                      "label: dos\nstart=2048, size=16MiB, type=7\n"),
              0);
    UseDiskTable(dir.Path(), {{image, 512, ""}});

    // One process holds the disk (an apply running); both others plan on the disk as it is.
    Peer holder({"hold", dir.Path()});
    ASSERT_EQ(holder.Line(), "held");
    Peer first({"plan", dir.Path(), "40960", "57343"});
    Peer second({"plan", dir.Path(), "81920", "98303"});
    ASSERT_EQ(first.Line(), "planned");
    ASSERT_EQ(second.Line(), "planned");

    // The first waits for the holder, then writes; the second finds the disk changed.
    first.Go();
    EXPECT_EQ(first.Line(500), "") << "wrote while another process held the disk";
    holder.Go();
    EXPECT_EQ(first.Line(), "written");
    second.Go();
    EXPECT_EQ(second.Line(), "refused " + std::to_string(ERROR_MEDIA_CHANGED));

    PeerTable table;
    ASSERT_TRUE(SfdiskJson(image, 512, &table));
    ASSERT_EQ(table.partitions.size(), 2u) << "the first process's partition is kept, the second's never written";
    EXPECT_EQ(table.partitions[0].start, 2048);
    EXPECT_EQ(table.partitions[1].start, 40960);
}

TEST_F(TwoProcesses, TwoWritersOfOneHiveKeepEveryValue) {
    const int kEach = 40;
    Peer a({"hive", dir.Path(), "a", std::to_string(kEach)});
    ASSERT_EQ(a.Line(), "ready");  // the first made the hive; the second opens it
    Peer b({"hive", dir.Path(), "b", std::to_string(kEach)});
    ASSERT_EQ(b.Line(), "ready");
    a.Go();
    b.Go();
    EXPECT_EQ(a.Line(60000), "done 0");
    EXPECT_EQ(b.Line(60000), "done 0");

    DWORD error = 0;
    auto hive = platform::HiveFile::Open(dir.File("SOFTWARE"), false, &error);
    ASSERT_NE(hive, nullptr) << error;
    std::vector<platform::HiveValue> values;
    ASSERT_EQ(hive->ListValues("Peers", &values), 0u);
    std::set<std::string> names;
    for (const auto& v : values) names.insert(v.name);
    EXPECT_EQ(names.size(), size_t(2 * kEach)) << "acknowledged values were lost";
}

TEST_F(TwoProcesses, ANamedMutexExcludesTheOtherProcess) {
    platform::SetNamedObjectFolder(dir.File("objects"));
    const std::string name = "Global\\DiskwrightHardeningMutex";
    HANDLE mine = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(mine, nullptr);

    // The other process owns it: this one waits until it lets go.
    Peer other({"mutex", dir.File("objects"), name});
    ASSERT_EQ(other.Line(), "owned");
    EXPECT_EQ(WaitForSingleObject(mine, 200), static_cast<DWORD>(WAIT_TIMEOUT));
    other.Go();
    EXPECT_EQ(other.Line(), "released");
    EXPECT_EQ(WaitForSingleObject(mine, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(other.Wait(), 0);

    // This one owns it: the next process waits until it is released here.
    Peer next({"mutex", dir.File("objects"), name});
    EXPECT_EQ(next.Line(300), "") << "owned by two processes at once";
    ASSERT_TRUE(ReleaseMutex(mine));
    EXPECT_EQ(next.Line(), "owned");
    next.Go();
    EXPECT_EQ(next.Line(), "released");
    platform::CloseSyncHandle(mine);
}

}  // namespace
