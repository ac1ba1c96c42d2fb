/*
 * Gathers a command line through chained setters; Run then finds the program, starts it with
 * stdout and stderr on one pipe, and takes turns reading that pipe and asking whether the child
 * has ended. Bytes collect in `pending` and are cut into lines, which go to the kept output and to
 * the handler on the thread that called Run. Run resets the results but not the settings, so a
 * second Run repeats the same arguments.
 */
#include "writer/tools/CToolRunner.h"

#include <QFileInfo>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "LogWriter.h"
#include "platform/ToolSpawn.h"

extern char** environ;

namespace inplace {

namespace {
constexpr int kKeptOutput = 64 * 1024;

// Monotonic time, so setting the wall clock neither shortens nor stretches a time limit.
int64_t NowMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// This process's environment with LC_ALL=C and the given NAME=value entries in place of their
// names' earlier values.
std::vector<std::string> ChildEnvironment(const QStringList& extra) {
    std::vector<std::string> entries;
    std::vector<std::string> set{"LC_ALL=C"};
    // The name includes its '=', so "LANG=de" gives "LANG=". An entry without '=' gives an empty
    // name, since npos + 1 wraps to 0.
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
    // A later entry replaces an earlier one of its name (a tool that needs LC_ALL=C.UTF-8).
    for (const QString& entry : extra) {
        const std::string added = entry.toStdString();
        set.erase(
            std::remove_if(set.begin(), set.end(), [&](const std::string& s) { return nameOf(s) == nameOf(added); }),
            set.end());
        set.push_back(added);
    }
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const std::string& s : set) replaced = replaced || nameOf(s) == nameOf(entry);
        if (!replaced) entries.push_back(entry);
    }
    entries.insert(entries.end(), set.begin(), set.end());
    return entries;
}
}  // namespace

CToolRunner::CToolRunner(const QString& program) : m_program(program) {}

CToolRunner& CToolRunner::Arg(const QString& argument) {
    m_arguments << argument;
    return *this;
}

CToolRunner& CToolRunner::OptionValue(const QString& option, const QString& userText) {
    if (!userText.isEmpty()) m_arguments << option + userText;
    return *this;
}

CToolRunner& CToolRunner::EndOfOptions() {
    m_arguments << QStringLiteral("--");
    return *this;
}

// Only the number is kept: the caller must leave the descriptor open until Run has started the
// child.
CToolRunner& CToolRunner::Inherit(int fd) {
    m_inherit.push_back(fd);
    return *this;
}

CToolRunner& CToolRunner::Env(const QString& name, const QString& value) {
    m_environment << name + QLatin1Char('=') + value;
    return *this;
}

CToolRunner& CToolRunner::OnLine(std::function<void(const QString&)> handler) {
    m_onLine = std::move(handler);
    return *this;
}

CToolRunner& CToolRunner::TimeLimit(int milliseconds) {
    m_timeLimit = milliseconds;
    return *this;
}

QString CToolRunner::Locate(const QString& program) {
    // The first folder with an executable file of this name wins, so the order decides between two
    // installed copies.
    for (const char* folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        const QFileInfo file(QString::fromLatin1(folder) + QLatin1Char('/') + program);
        if (file.isFile() && file.isExecutable()) return file.filePath();
    }
    return QString();
}

// The child starts with posix_spawn (a vfork underneath): forking this whole process would copy
// its page tables and fault in its pages before the tool even starts.
bool CToolRunner::Run() {
    m_started = false;
    m_exitCode = -1;
    m_output.clear();
    const QString path = Locate(m_program);
    if (path.isEmpty()) {
        CLogWriter::Log("In place: %s is not installed", m_program.toUtf8().constData());
        return false;
    }
    const std::string program = path.toStdString();
    std::vector<std::string> arguments{program};
    for (const QString& argument : m_arguments) arguments.push_back(argument.toStdString());
    std::vector<std::string> environment = ChildEnvironment(m_environment);
    std::vector<char*> envp;
    // envp points into the strings of `environment`, so that vector must stay alive and unchanged
    // until SpawnTool returns.
    for (std::string& e : environment) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    int output[2] = {-1, -1};
    // Both ends close on exec: the child keeps the write end only as its descriptors 1 and 2, and
    // a program started meanwhile by another thread does not hold the pipe open. This process
    // closes its own write end after the spawn, or the read would never see the end of the output.
    if (::pipe2(output, O_CLOEXEC) != 0) {
        CLogWriter::Log("In place: no pipe for %s (%s)", program.c_str(), std::strerror(errno));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, output[1], 2);
    // dup2 onto itself keeps the descriptor open across exec.
    for (int fd : m_inherit) posix_spawn_file_actions_adddup2(&actions, fd, fd);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Blocked and ignored signals are passed on through exec, so without the empty mask and the
    // defaults a tool could start deaf to SIGTERM or SIGPIPE.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = platform::SpawnTool(&pid, program, arguments, &actions, &attributes, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(output[1]);
    // The error is the return value, as with posix_spawn, so strerror takes it and not errno.
    if (spawned != 0) {
        ::close(output[0]);
        CLogWriter::Log("In place: cannot start %s (%s)", program.c_str(), std::strerror(spawned));
        return false;
    }
    m_started = true;

    QByteArray pending;
    // Cuts finished lines off `pending` and leaves an unfinished one for the next read; with `all`
    // set, the rest counts as a line too. After "a\nb", "a" is taken at once and "b" only by the
    // last call.
    auto takeLines = [&](bool all) {
        int end;
        while ((end = pending.indexOf('\n')) >= 0 || (all && !pending.isEmpty())) {
            if (end < 0) end = pending.size();
            // Decoded a whole line at a time, so a UTF-8 character split between two reads is
            // joined again first.
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            // The limit is tested before the append, so a line is kept whole and may carry
            // m_output past it. Later lines still reach the handler.
            if (m_output.size() < kKeptOutput) m_output += line + QLatin1Char('\n');
            if (m_onLine && !line.isEmpty()) m_onLine(line);
        }
    };
    // Output until the tool closes it; a descendant that keeps it open does not hold the run
    // once the tool itself has ended.
    const int64_t deadline = NowMs() + m_timeLimit;
    int status = 0;
    bool ended = false, open = true, late = false;
    char buffer[4096];
    // Reading and waiting alternate because a tool that fills the pipe blocks until someone reads
    // it; waiting for its exit first could hang both sides.
    while (!ended) {
        if (open) {
            pollfd watch{output[0], POLLIN, 0};
            const int ready = ::poll(&watch, 1, 100);
            if (ready > 0) {
                const ssize_t n = ::read(output[0], buffer, sizeof buffer);
                if (n > 0) {
                    pending.append(buffer, int(n));
                    takeLines(false);
                } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                    open = false;
                }
            }
        }
        const pid_t done = ::waitpid(pid, &status, open ? WNOHANG : 0);
        ended = done == pid || (done < 0 && errno != EINTR);
        if (!ended && NowMs() > deadline) {
            CLogWriter::Log("In place: %s ran longer than %d ms and was stopped", m_program.toUtf8().constData(),
                            m_timeLimit);
            ::kill(pid, SIGKILL);
            // The killed child is reaped before Run returns, so no zombie remains and the tool no
            // longer runs when the caller sees the failure.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            late = true;
            break;
        }
    }
    // What is left in the pipe once the tool has ended.
    ::fcntl(output[0], F_SETFL, O_NONBLOCK);
    // A descendant may still hold the write end; without O_NONBLOCK this read would wait for it.
    // An empty pipe now gives EAGAIN and ends the loop.
    for (ssize_t n; open && (n = ::read(output[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        pending.append(buffer, int(n));
    }
    ::close(output[0]);
    takeLines(true);
    // m_exitCode is still -1 here, and m_output keeps what the tool had said.
    if (late) return false;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // A tool ended by a signal has no exit code and leaves -1. Otherwise the code is kept for
        // callers to judge: e2fsck, for one, exits with 1 after correcting errors.
        m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        CLogWriter::Log("In place: %s %s failed (%d): %s", m_program.toUtf8().constData(),
                        m_arguments.join(QLatin1Char(' ')).toUtf8().constData(), m_exitCode,
                        m_output.toUtf8().constData());
        return false;
    }
    m_exitCode = 0;
    return true;
}

}  // namespace inplace
