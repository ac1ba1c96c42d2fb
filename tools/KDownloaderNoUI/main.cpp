// KDownloaderNoUI: installs one companion tool without a window and reports to the main
// window. Arguments: the parameter text (DOWNLOAD_VERSION=free ||| INSTALL_TYPE=1 |||
// PRODUCT_NAME=... ||| LANG=... ||| WINDOW_NAME=...), as one argument or split at blanks.
// Settings: group "Downloader" of "../res/ToolsApp.ini" ("Manifest", "ProgramsFolder"),
// relative to this program's folder. It reports only when it reaches the main window's
// channel (through "ksvHwnd.ini" beside it); otherwise it installs nothing. The exit code is
// the result code of the final message.
#include <QCoreApplication>
#include <QDir>
#include <QSettings>

#include "LogWriter.h"
#include "ProgressChannel.h"
#include "ToolInstaller.h"
#include "shell/toolsbar/download/DownloaderParams.h"
#include "shell/toolsbar/download/ToolMessage.h"
#include "shell/toolsbar/download/ToolPaths.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString folder = QCoreApplication::applicationDirPath();
    QDir().mkpath(folder + QStringLiteral("/../log"));
    CLogWriter::SetLogFile(QDir::cleanPath(folder + QStringLiteral("/../log/KDownloaderNoUI.log")).toStdString());

    QMap<QString, QString> parameters;
    const QString product = toolparams::ParseArguments(app.arguments().mid(1), &parameters)
                                ? parameters.value(QStringLiteral("PRODUCT_NAME"))
                                : QString();

    ProgressChannel channel;
    QString why;
    if (!channel.Connect(folder, &why)) {
        CLogWriter::Log("KDownloaderNoUI: the main window cannot be reached: %s", why.toUtf8().constData());
        return toolmsg::kToolNoChannel;
    }
    if (product.isEmpty()) {
        CLogWriter::Log("KDownloaderNoUI: refused parameters: %s",
                        app.arguments().mid(1).join(QLatin1Char(' ')).toUtf8().constData());
        return toolmsg::kToolBadParameters;
    }

    QSettings settings(QDir(folder).filePath(QLatin1String(toolpaths::kSettingsFile)), QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    settings.beginGroup(QLatin1String(toolpaths::kSettingsGroup));
    ToolInstaller::Settings where;
    where.manifest = settings.value(QStringLiteral("Manifest")).toString().trimmed();
    QString programs = settings.value(QStringLiteral("ProgramsFolder")).toString().trimmed();
    if (programs.isEmpty()) programs = QLatin1String(toolpaths::kDefaultProgramsFolder);
    where.programsFolder = toolpaths::ResolveSetting(programs, folder);

    ToolInstaller installer(where,
                            [&](int value, bool isDownload) { channel.Send(product, value, isDownload, false); });
    const int result = installer.Install(product);
    channel.Send(product, result, false, true);
    return result;
}
