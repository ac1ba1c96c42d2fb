// Prints the stored settings as the next start of the program reads them, one "name=value"
// line each. Argument: the program tree (bin/, res/, registry/); the statistics library's
// folder comes from the environment as for the program.
#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <string>

#include "CUIPublic.h"
#include "Util.h"
#include "dialogs/settings/SettingLanguages.h"
#include "dialogs/stats/CStatWrapper.h"
#include "platform/WinRegistry.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    const QString tree = QString::fromLocal8Bit(argv[1]);
    QDir::setCurrent(tree + QStringLiteral("/bin"));
    Util::setProgramFolder(tree + QStringLiteral("/bin"));
    platform::SetRegistryFolder((tree + QStringLiteral("/registry")).toStdString());
    const QByteArray library = qgetenv("DW_DIST") + "/bin/libStatWrap.so";
    SettingsStatWrapper().ResolveStatsExports(library.constData());
    CUIPublic hub;
    CUIPublic::SetInstanceForTests(&hub);

    std::string language;
    ReadUiLanguage(language);
    QString userLanguage;
    GetLanguage(userLanguage);
    std::printf("language=%s\n", language.c_str());
    std::printf("userLanguage=%s\n", userLanguage.toUtf8().constData());
    std::printf("newDiskHint=%d\n", CUIPublic::IsShowNewDiskHint() ? 1 : 0);
    std::printf("startChk=%d\n", CUIPublic::ReadRegDword("AutoUpdate", "StartChk", 0));
    std::printf("experience=%d\n", QueryUserInfoCollect() ? 1 : 0);
    CUIPublic::SetInstanceForTests(nullptr);
    return 0;
}
