// Usage events. Until the statistics binding is in place the events go nowhere.
#include "dialogs/stats/UsageEvents.h"

void SendStatInfo(const QString&, const QString&, const QString&, const QString&) {}

void SendStatInfoMap(const QString& window, const QString& activity, const QMap<QString, QString>& attributes,
                     const QString& source) {
    if (attributes.isEmpty()) return SendStatInfo(window, activity, QString(), source);
}

void SendStatInfoJson(const QString&, const QString&, const QJsonObject&, const QString&) {}

void SendStatError(unsigned, const QString&) {}

void FlushStatCache() {}
