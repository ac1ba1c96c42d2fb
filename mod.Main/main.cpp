// Program entry: the partition manager's front end.
#include <QApplication>
#include <QLabel>
#include <QTimer>

#include "LogWriter.h"
#include "MainModule.h"

int main(int argc, char** argv) {
    CLogWriter::Log("Main enter.");
    GetModule(nullptr);
    QApplication app(argc, argv);
    QLabel notice(QObject::tr("Varnok Diskwright\n\nThe main window is not part of this build yet."));
    notice.setAlignment(Qt::AlignCenter);
    notice.resize(520, 240);
    notice.show();
    // Under a test display the program can be asked to end by itself.
    const QByteArray quitAfter = qgetenv("DW_QUIT_AFTER_MS");
    if (!quitAfter.isEmpty()) QTimer::singleShot(quitAfter.toInt(), &app, &QApplication::quit);
    int ret = app.exec();
    CLogWriter::Log("Main leave.(ret=%d)", ret);
    return ret;
}
