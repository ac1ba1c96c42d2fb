// Usage events: the one entry point through which every window reports what the user does
// and what the program finds. Each event is handed to the statistics library binding,
// which records it only while the user has agreed; a failure is never seen by the sender.
// Callable from any thread: the usage events' binding serialises the library calls.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include "dialogs/stats/DiskStatEvents.h"

class CBPPopWnd;
class CStatWrapper;

using StatStringMap = QMap<QString, QString>;
using StatStringLists = QMap<QString, QStringList>;
using StatMapOfLists = QMap<QString, StatStringLists>;
using StatListMaps = QMap<QString, QList<StatStringMap>>;

// The application identifier every event carries.
inline constexpr const char* kStatApplicationId = "ALIYUN_{5E2A1F07-3B8C-4D6E-9F10-2A7C4B8E6D35}";

// One event with the keys "Window", "Activity", "Attribute" and "Source"; an empty
// attribute or source is left out. The pairs go out in the order Window, Source, Activity,
// Attribute.
void SendStatInfo(const QString& window, const QString& activity, const QString& attribute = QString(),
                  const QString& source = QString());
// The attribute as the compact JSON text of the map's string members; an empty map sends
// the event without attribute.
void SendStatInfoMap(const QString& window, const QString& activity, const QMap<QString, QString>& attributes,
                     const QString& source = QString());
// The attribute as the object's compact JSON text; an empty object sends nothing.
void SendStatInfoJson(const QString& window, const QString& activity, const QJsonObject& attribute,
                      const QString& source = QString());
// {key: [values], ...}; an empty map sends the event without attribute.
void SendStatInfoStringLists(const QString& window, const QString& activity, const StatStringLists& lists,
                             const QString& source = QString());
// {outer: {inner: [values], ...}, ...}; an empty map sends the event without attribute.
void SendStatInfoMapOfLists(const QString& window, const QString& activity, const StatMapOfLists& maps,
                            const QString& source = QString());
// The string pairs, then the arrays, in one object; both empty: the event without attribute.
void SendStatInfoMapAndStringLists(const QString& window, const QString& activity, const StatStringMap& pairs,
                                   const StatStringLists& lists, const QString& source = QString());
// The string pairs, then for each key an array of objects; all empty sends nothing.
void SendStatInfoListMaps(const QString& window, const QString& activity, const StatStringMap& pairs,
                          const StatListMaps& listMaps, const QString& source = QString());
// The arrays, the string pairs and the arrays of objects in one object; all three empty:
// the event without attribute.
void SendStatInfoAllForms(const QString& window, const QString& activity, const StatStringLists& lists,
                          const StatStringMap& pairs, const StatListMaps& listMaps, const QString& source = QString());

// "Info_Error" with the code as "0x%1" in lower-case hexadecimal; nothing for code 0; the
// window "Home" when empty.
void SendStatError(unsigned code, const QString& window);

// How a pop-up ended, as the activity "Close" (closed by the user), "Cancel" (result 256) or
// "OK"; nothing without a pop-up.
void SendPopupResultEvent(CBPPopWnd* popup, const QString& window);

// A session of key/value pairs: opened, filled and closed in one call.
void SendStatSession(const QList<QPair<QString, QString>>& pairs);

// Flushes the statistics library's cache; called once after the event loop has ended.
void FlushStatCache();

// The usage events' own binding (the statistics library as loaded at start-up). Tests load
// a library into it when the program folder holds none.
CStatWrapper& UsageEventsStatWrapper();
