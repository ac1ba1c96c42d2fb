#include "writer/tools/CToolRunner.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <fcntl.h>

#include "LogWriter.h"

namespace inplace {

namespace {
constexpr int kKeptOutput = 64 * 1024;

// A process whose child keeps the given descriptors across exec.
class InheritingProcess : public QProcess {
public:
    explicit InheritingProcess(const std::vector<int>& fds) : m_fds(fds) {}

protected:
    // Runs in the child between fork and exec: only async-signal-safe calls.
    void setupChildProcess() override {
        for (int fd : m_fds) {
            const int flags = ::fcntl(fd, F_GETFD);
            if (flags >= 0) ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
        }
    }

private:
    std::vector<int> m_fds;
};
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
    for (const char* folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        const QFileInfo file(QString::fromLatin1(folder) + QLatin1Char('/') + program);
        if (file.isFile() && file.isExecutable()) return file.filePath();
    }
    return QString();
}

bool CToolRunner::Run() {
    m_started = false;
    m_exitCode = -1;
    m_output.clear();
    const QString path = Locate(m_program);
    if (path.isEmpty()) {
        CLogWriter::Log("In place: %s is not installed", m_program.toUtf8().constData());
        return false;
    }
    InheritingProcess process(m_inherit);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    for (const QString& entry : m_environment) {
        const int eq = entry.indexOf(QLatin1Char('='));
        environment.insert(entry.left(eq), entry.mid(eq + 1));
    }
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(path, m_arguments);
    if (!process.waitForStarted(10000)) {
        CLogWriter::Log("In place: cannot start %s", path.toUtf8().constData());
        return false;
    }
    m_started = true;
    QElapsedTimer clock;
    clock.start();
    QByteArray pending;
    auto takeLines = [&](bool all) {
        pending += process.readAll();
        int end;
        while ((end = pending.indexOf('\n')) >= 0 || (all && !pending.isEmpty())) {
            if (end < 0) end = pending.size();
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            if (m_output.size() < kKeptOutput) m_output += line + QLatin1Char('\n');
            if (m_onLine && !line.isEmpty()) m_onLine(line);
        }
    };
    for (;;) {
        if (process.waitForFinished(100) || process.state() == QProcess::NotRunning) break;
        takeLines(false);
        if (clock.elapsed() > m_timeLimit) {
            CLogWriter::Log("In place: %s ran longer than %d ms and was stopped", m_program.toUtf8().constData(),
                            m_timeLimit);
            process.kill();
            process.waitForFinished(5000);
            return false;
        }
    }
    takeLines(true);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        CLogWriter::Log("In place: %s %s failed (%d): %s", m_program.toUtf8().constData(),
                        m_arguments.join(QLatin1Char(' ')).toUtf8().constData(), m_exitCode,
                        m_output.toUtf8().constData());
        return false;
    }
    m_exitCode = 0;
    return true;
}

}  // namespace inplace
