/*
 * Reads the network time-out from the settings file and clamps it: "600" gives 120000 ms, while
 * "0" or "abc" keeps the default, 15000 ms.
 */
#include "dialogs/region/NetworkTimeout.h"

#include <QtGlobal>

#include "Util.h"

int NetworkTimeoutMs() {
    int seconds = 15;
    QString text;
    if (Util::readIni(QStringLiteral("Public"), QStringLiteral("NetworkTimeoutSec"), text,
                      Util::getResFullPath(QStringLiteral("../res/UIConfig.ini")))) {
        bool ok = false;
        const int value = text.trimmed().toInt(&ok);
        if (ok && value > 0) seconds = value;
    }
    return qBound(1, seconds, 120) * 1000;
}
