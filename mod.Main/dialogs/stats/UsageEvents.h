// Usage events: the one entry point through which every window reports what the user does
// and what the program finds. Each event is handed to the statistics library binding,
// which records it only while the user has agreed; a failure is never seen by the sender.
#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>

// One event with the keys "Window", "Activity", "Attribute" and "Source"; an empty
// attribute or source is left out.
void SendStatInfo(const QString& window, const QString& activity, const QString& attribute = QString(),
                  const QString& source = QString());
// The attribute as the compact JSON text of the map's string members; an empty map sends
// the event without attribute.
void SendStatInfoMap(const QString& window, const QString& activity, const QMap<QString, QString>& attributes,
                     const QString& source = QString());
// The attribute as the object's compact JSON text; an empty object sends nothing.
void SendStatInfoJson(const QString& window, const QString& activity, const QJsonObject& attribute,
                      const QString& source = QString());
// "Info_Error" with the code as "0x%1" in lower-case hexadecimal; nothing for code 0.
void SendStatError(unsigned code, const QString& window);
// Flushes the statistics library's cache; called once after the event loop has ended.
void FlushStatCache();
