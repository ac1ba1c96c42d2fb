/*
 * Runs a private Xvfb and drives a program on it from outside. Start launches the server and
 * learns its display number, which every later xdotool or screenshot command receives through
 * DISPLAY, so it must succeed before any input is sent. Finding widgets is separate and static:
 * each question opens its own connection to the program's probe socket and reads lines until an
 * end mark. WaitFor ties the two together by repeating such questions until the screen has caught
 * up with the input.
 */
#include "DisplaySession.h"

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// POSIX leaves this declaration to the program; it hands our environment on to the server.
extern char** environ;

namespace e2e {

namespace {
constexpr int kServerStartMs = 30000;
constexpr int kCommandMs = 20000;
constexpr int kProbeMs = 5000;
}  // namespace

DisplaySession::~DisplaySession() {
    // Without a server there is nothing to stop, and kill with -1 would signal every process this
    // user may signal.
    if (m_server <= 0) return;
    kill(m_server, SIGTERM);
    int status = 0;
    // Waiting collects the ended server, so no zombie is left behind.
    waitpid(m_server, &status, 0);
}

bool DisplaySession::Start(QString* error) {
    int fds[2];
    if (pipe(fds) != 0) {
        *error = QStringLiteral("no pipe");
        return false;
    }
    // The server writes the display number it chose to -displayfd once it accepts clients.
    const std::string writeEnd = std::to_string(fds[1]);
    // All words are in place before their addresses are taken below, since a growing vector would
    // move the strings.
    std::vector<std::string> words = {"Xvfb",         "-displayfd", writeEnd, "-screen", "0",
                                      "1600x1000x24", "-nolisten",  "tcp",    "-noreset"};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The server inherits the write end under the same number, which is why it can be named as
    // text; the read end is of no use to it.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const int spawned = posix_spawnp(&m_server, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With our copy of the write end closed, a server that dies early shows up as end of file
    // instead of a wait for the full limit.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        // A failed spawn leaves the process id unspecified, so it is reset for the destructor's
        // check.
        m_server = -1;
        *error = QStringLiteral("Xvfb cannot be started (package xvfb)");
        return false;
    }
    QByteArray number;
    pollfd wait = {fds[0], POLLIN, 0};
    QElapsedTimer clock;
    clock.start();
    // Reads byte by byte up to the newline, in waits of 200 ms so that the overall limit is
    // checked: "99\n" gives display ":99".
    while (!number.endsWith('\n') && clock.elapsed() < kServerStartMs) {
        if (poll(&wait, 1, 200) <= 0) continue;
        char c = 0;
        if (read(fds[0], &c, 1) != 1) break;
        number += c;
    }
    close(fds[0]);
    // The server may still be running here; the destructor stops it.
    if (!number.endsWith('\n')) {
        *error = QStringLiteral("Xvfb did not report a display");
        return false;
    }
    m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    return true;
}

bool DisplaySession::Xdotool(const QStringList& arguments) const {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("xdotool"), arguments);
    // The exit code means something only after a normal exit, so a timeout, a crash and a nonzero
    // code all count as failure.
    return tool.waitForFinished(kCommandMs) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

bool DisplaySession::Click(QPoint at, int button) const {
    // The click goes wherever the pointer is, so it is sent only if the move succeeded. Buttons
    // follow X numbering: 3 is right, 5 is wheel down.
    return Hover(at) && Xdotool({QStringLiteral("click"), QString::number(button)});
}

bool DisplaySession::Hover(QPoint at) const {
    return Xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
}

bool DisplaySession::Keys(const QStringList& keys) const { return Xdotool(QStringList{QStringLiteral("key")} + keys); }

bool DisplaySession::Type(const QString& text) const {
    return Xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("50"), text});
}

bool DisplaySession::Screenshot(const QString& path) const {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
    return tool.waitForFinished(kCommandMs) && tool.exitCode() == 0;
}

QVector<WidgetRect> DisplaySession::Find(const QString& socket, const QString& name, const QString& property) {
    // Spaces separate the parts of a question, so the name is encoded: "right_btn_Initialize to
    // GPT" becomes "right_btn_Initialize%20to%20GPT".
    QByteArray question = "rects " + name.toUtf8().toPercentEncoding();
    if (!property.isEmpty()) question += ' ' + property.toUtf8();
    return Ask(socket, question);
}

QVector<WidgetRect> DisplaySession::FindMenuEntry(const QString& socket, const QString& text) {
    return Ask(socket, "entry " + text.toUtf8().toPercentEncoding());
}

QVector<WidgetRect> DisplaySession::Ask(const QString& socket, const QByteArray& question) {
    QVector<WidgetRect> found;
    QLocalSocket probe;
    probe.connectToServer(socket);
    if (!probe.waitForConnected(kProbeMs)) return found;
    probe.write(question + '\n');
    if (!probe.waitForBytesWritten(kProbeMs)) return found;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kProbeMs) {
        // Lines may already be buffered, so it waits for more only when no complete one is there.
        if (!probe.canReadLine() && !probe.waitForReadyRead(kProbeMs)) break;
        while (probe.canReadLine()) {
            const QString line = QString::fromUtf8(probe.readLine()).trimmed();
            if (line == QLatin1String("end") || line == QLatin1String("error")) return found;
            // "<value> <x> <y> <width> <height> <enabled>"; the value may hold spaces.
            QStringList words = line.split(QLatin1Char(' '));
            if (words.size() < 6) continue;
            WidgetRect rect;
            // Fields are taken from the back because only the value may contain spaces: "Disk 4 10
            // 20 300 40 1" leaves "Disk 4" at (10, 20), 300 by 40, enabled.
            rect.enabled = words.takeLast() == QLatin1String("1");
            rect.height = words.takeLast().toInt();
            rect.width = words.takeLast().toInt();
            rect.y = words.takeLast().toInt();
            rect.x = words.takeLast().toInt();
            rect.value = words.join(QLatin1Char(' '));
            found.push_back(rect);
        }
    }
    // An answer without its end mark is dropped whole, so callers never act on a partial list.
    return {};
}

bool DisplaySession::WaitFor(const std::function<bool()>& ready, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so it runs at least once even with a limit of 0,
    // and a slow check can overrun the limit.
    while (!ready()) {
        if (clock.elapsed() > timeoutMs) return false;
        QThread::msleep(100);
    }
    return true;
}

}  // namespace e2e
