// A runnable program tree of a test's own in a temporary folder: bin/ (hard links to this
// build's program, modules and libraries, so that the program folder is where the running
// file lies), copies of res/ and multi/, fresh demo disks, registry/ and a private runtime
// folder; the program is started in it as a child process and its log read afterwards.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include "GuiTestKit.h"
#include "support/CopyTree.h"

namespace faulttest {

class ProgramTree {
public:
    // Makes the tree; false (with a failure) when it cannot be made.
    bool Make() {
        if (!m_dir.isValid()) return false;
        const QString dist = guitest::DistFolder();
        if (!testsupport::CopyTree(dist + "/bin", Path("bin"), true) ||
            !testsupport::CopyTree(dist + "/res", Path("res"), false) ||
            !testsupport::CopyTree(dist + "/multi", Path("multi"), false)) {
            ADD_FAILURE() << "the program tree could not be copied";
            return false;
        }
        QProcess maker;
        maker.start(Path("bin/make-demo-disks"), {Path("disks")});
        if (!maker.waitForFinished(120000) || maker.exitCode() != 0) {
            ADD_FAILURE() << "make-demo-disks failed: " << maker.readAllStandardError().toStdString();
            return false;
        }
        // Nothing of a test run goes to the network.
        QByteArray config = Read("res/UIConfig.ini");
        config.replace("onlineConfig=", "onlineConfigOff=");
        Write("res/UIConfig.ini", config);
        QDir().mkpath(Path("registry"));
        QDir().mkpath(Path("runtime"));
        chmod(QFile::encodeName(Path("runtime")).constData(), 0700);
        return true;
    }

    QString Path(const QString& relative) const { return m_dir.path() + '/' + relative; }
    QByteArray Read(const QString& relative) const {
        QFile file(Path(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void Write(const QString& relative, const QByteArray& text) const {
        QFile::remove(Path(relative));
        QFile file(Path(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << relative.toStdString();
        file.write(text);
    }
    QString Log() const { return QString::fromUtf8(Read("log/diskwright.log")); }

    // Runs the program until it ends by itself after quitAfterMs; false when it did not end
    // within two minutes (it is killed then) or ended otherwise than cleanly with code 0.
    bool RunAndQuit(int quitAfterMs) const {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", Path("runtime"));
        env.insert("DW_QUIT_AFTER_MS", QString::number(quitAfterMs));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(Path("bin/diskwright"), QStringList());
        if (!program.waitForStarted(120000)) return false;
        if (!program.waitForFinished(120000)) {
            program.kill();
            program.waitForFinished(10000);
            ADD_FAILURE() << "the program did not end";
            return false;
        }
        return program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0;
    }

private:
    QTemporaryDir m_dir;
};

}  // namespace faulttest
