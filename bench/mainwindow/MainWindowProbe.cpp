// The program the main-window benchmark starts. "bare" shows a plain QMainWindow; "main <root>
// <dist>" runs the main-window runner as the program does (splash, start-up work, window), over
// the demo disks of <root>/disks with the program's files from <dist>. Each prints "painted
// <resident kB>" on standard output once its window has painted for the first time, then ends.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include "CUIPublic.h"
#include "LogWriter.h"
#include "Module.h"
#include "Util.h"
#include "platform/DiskTable.h"
#include "platform/WinRegistry.h"
#include "shell/mainwin/CMainWin.h"
#include "shell/mainwin/RunMainWindow.h"
#include "shell/startup/process/ProcessHelpers.h"

namespace {

long ResidentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Reports the first paint of the watched window (or of anything inside it) and ends the event
// loop. Without a window, the first main window's.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget* window) : m_window(window) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (m_seen || event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
        QWidget* window = static_cast<QWidget*>(watched)->window();
        if (m_window ? window == m_window : qobject_cast<CMainWin*>(window) != nullptr) {
            m_seen = true;
            // Once the paint has been delivered.
            QTimer::singleShot(0, [] {
                std::printf("painted %ld\n", ResidentKb());
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return false;
    }

private:
    QWidget* m_window;
    bool m_seen = false;
};

int ShowBare() {
    QMainWindow window;
    window.resize(1200, 850);
    FirstPaint watch(&window);
    window.show();
    return QApplication::exec();
}

int ShowMain(const QString& root, const QString& dist) {
    QDir::setCurrent(root + QStringLiteral("/bin"));
    Util::setProgramFolder(root + QStringLiteral("/bin"));
    MomSetModuleFolder((dist + QStringLiteral("/bin")).toStdString());
    CUIPublic::SetPanelHostFolder(dist + QStringLiteral("/bin"));
    platform::SetDisksFolder((root + QStringLiteral("/disks")).toStdString());
    platform::SetRegistryFolder((root + QStringLiteral("/registry")).toStdString());
    CLogWriter::SetLogFile((root + QStringLiteral("/log/diskwright.log")).toStdString());
    LoadStyleSheet(qApp);
    FirstPaint watch(nullptr);
    return RunMainWindow(qApp);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "bare") == 0) return ShowBare();
    if (argc > 3 && std::strcmp(argv[1], "main") == 0)
        return ShowMain(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    std::fprintf(stderr, "usage: mainwindow_probe bare | main <root> <dist>\n");
    return 2;
}
