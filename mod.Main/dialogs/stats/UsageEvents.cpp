/*
 * Turns window, activity, attribute and source texts into key/value pairs and hands them to one
 * shared statistics wrapper. The senders that take maps or lists first build a JSON object with
 * the Insert helpers, then pass it to SendStatInfoJson, which makes compact text of it for
 * SendStatInfo and finally SendStatValues. Error events and sessions call the wrapper directly.
 * The UTF-16 copies of the texts live in the sending function until the library call has returned.
 */
#include "dialogs/stats/UsageEvents.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPair>

#include <string>

#include "CBPPopWnd.h"
#include "dialogs/stats/CStatWrapper.h"

namespace {

// The same instance is handed out by UsageEventsStatWrapper, so a library loaded through that
// reference is the one the events go to.
CStatWrapper g_statWrapper;

// The text as a zero-terminated UTF-16 string.
std::u16string QStringToWString(const QString& text) {
    // size() counts UTF-16 units, so a surrogate pair is copied whole. A text with an embedded
    // zero keeps its full length here, but readers of c_str() stop at that zero.
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

// Exactly one library call with the pairs present, in the order Window, Source, Activity,
// Attribute; a null text is absent.
void SendStatValues(const std::u16string* window, const std::u16string* activity, const std::u16string* attribute,
                    const std::u16string* source) {
    // Four pairs of key and value fill the eight slots. The array only borrows the pointers of the
    // caller's strings, which must stay alive until the library call returns.
    const char16_t* pairs[8];
    int count = 0;
    auto add = [&](const char16_t* key, const std::u16string* value) {
        // Skipping an absent value leaves no gap: with window, activity and attribute but no
        // source, count ends at 6 and the switch takes case 3 with Window, Activity, Attribute.
        if (!value) return;
        pairs[count++] = key;
        pairs[count++] = value->c_str();
    };
    add(u"Window", window);
    add(u"Source", source);
    add(u"Activity", activity);
    add(u"Attribute", attribute);
    CStatWrapper& stat = g_statWrapper;
    switch (count / 2) {
    case 1:
        stat.SendStatPairs1(pairs[0], pairs[1], kStatApplicationId);
        break;
    case 2:
        stat.SendStatPairs2(pairs[0], pairs[1], pairs[2], pairs[3], kStatApplicationId);
        break;
    case 3:
        stat.SendStatPairs3(pairs[0], pairs[1], pairs[2], pairs[3], pairs[4], pairs[5], kStatApplicationId);
        break;
    case 4:
        stat.SendStatPairs4(pairs[0], pairs[1], pairs[2], pairs[3], pairs[4], pairs[5], pairs[6], pairs[7],
                            kStatApplicationId);
        break;
    default:
        break;
    }
}

QJsonArray ToArray(const QStringList& values) { return QJsonArray::fromStringList(values); }

QJsonObject ToObject(const StatStringMap& pairs) {
    QJsonObject object;
    for (auto it = pairs.cbegin(); it != pairs.cend(); ++it) object.insert(it.key(), it.value());
    return object;
}

// insert replaces a member of the same name, so when several helpers fill one object the last one
// to write a key wins. An empty list keeps its key and becomes an empty array.
void InsertLists(QJsonObject& object, const StatStringLists& lists) {
    for (auto it = lists.cbegin(); it != lists.cend(); ++it) object.insert(it.key(), ToArray(it.value()));
}

void InsertListMaps(QJsonObject& object, const StatListMaps& listMaps) {
    for (auto it = listMaps.cbegin(); it != listMaps.cend(); ++it) {
        QJsonArray array;
        for (const StatStringMap& map : it.value()) array.append(ToObject(map));
        object.insert(it.key(), array);
    }
}

void InsertPairs(QJsonObject& object, const StatStringMap& pairs) {
    for (auto it = pairs.cbegin(); it != pairs.cend(); ++it) object.insert(it.key(), it.value());
}

}  // namespace

CStatWrapper& UsageEventsStatWrapper() { return g_statWrapper; }

void SendStatInfo(const QString& window, const QString& activity, const QString& attribute, const QString& source) {
    const std::u16string w = QStringToWString(window);
    const std::u16string a = QStringToWString(activity);
    const std::u16string attr = QStringToWString(attribute);
    const std::u16string s = QStringToWString(source);
    // Window and activity are passed even when empty, so at least two pairs go out; a null pointer
    // makes SendStatValues leave out the other two.
    SendStatValues(&w, &a, attribute.isEmpty() ? nullptr : &attr, source.isEmpty() ? nullptr : &s);
}

void SendStatInfoJson(const QString& window, const QString& activity, const QJsonObject& attribute,
                      const QString& source) {
    // Ends the event altogether, so senders that still want one without data must test for empty
    // input before they come here.
    if (attribute.isEmpty()) return;
    const QString text = QString::fromUtf8(QJsonDocument(attribute).toJson(QJsonDocument::Compact));
    if (text.isEmpty()) return;
    SendStatInfo(window, activity, text, source);
}

void SendStatInfoMap(const QString& window, const QString& activity, const QMap<QString, QString>& attributes,
                     const QString& source) {
    // Bypasses SendStatInfoJson, which would drop the event for an empty map.
    if (attributes.isEmpty()) return SendStatInfo(window, activity, QString(), source);
    SendStatInfoJson(window, activity, ToObject(attributes), source);
}

void SendStatInfoStringLists(const QString& window, const QString& activity, const StatStringLists& lists,
                             const QString& source) {
    if (lists.isEmpty()) return SendStatInfo(window, activity, QString(), source);
    QJsonObject object;
    InsertLists(object, lists);
    SendStatInfoJson(window, activity, object, source);
}

void SendStatInfoMapOfLists(const QString& window, const QString& activity, const StatMapOfLists& maps,
                            const QString& source) {
    if (maps.isEmpty()) return SendStatInfo(window, activity, QString(), source);
    QJsonObject object;
    for (auto it = maps.cbegin(); it != maps.cend(); ++it) {
        QJsonObject inner;
        InsertLists(inner, it.value());
        // An outer key with an empty inner map is still written, as an empty object.
        object.insert(it.key(), inner);
    }
    SendStatInfoJson(window, activity, object, source);
}

void SendStatInfoMapAndStringLists(const QString& window, const QString& activity, const StatStringMap& pairs,
                                   const StatStringLists& lists, const QString& source) {
    if (pairs.isEmpty() && lists.isEmpty()) return SendStatInfo(window, activity, QString(), source);
    QJsonObject object;
    InsertPairs(object, pairs);
    // The lists go in second and so replace a string pair of the same key.
    InsertLists(object, lists);
    SendStatInfoJson(window, activity, object, source);
}

void SendStatInfoListMaps(const QString& window, const QString& activity, const StatStringMap& pairs,
                          const StatListMaps& listMaps, const QString& source) {
    // Empty maps need no test here: the object stays empty and SendStatInfoJson then sends
    // nothing.
    QJsonObject object;
    InsertPairs(object, pairs);
    InsertListMaps(object, listMaps);
    SendStatInfoJson(window, activity, object, source);
}

void SendStatInfoAllForms(const QString& window, const QString& activity, const StatStringLists& lists,
                          const StatStringMap& pairs, const StatListMaps& listMaps, const QString& source) {
    if (lists.isEmpty() && pairs.isEmpty() && listMaps.isEmpty())
        return SendStatInfo(window, activity, QString(), source);
    // For a key present in all three inputs the array of objects remains, because it is inserted
    // last.
    QJsonObject object;
    InsertLists(object, lists);
    InsertPairs(object, pairs);
    InsertListMaps(object, listMaps);
    SendStatInfoJson(window, activity, object, source);
}

void SendStatError(unsigned code, const QString& window) {
    if (code == 0) return;
    const std::u16string w = QStringToWString(window.isEmpty() ? QStringLiteral("Home") : window);
    const std::u16string a = u"Info_Error";
    // Base 16 without padding: code 255 gives "0xff" and code 5 gives "0x5".
    const std::u16string attr = QStringToWString(QStringLiteral("0x%1").arg(code, 0, 16));
    g_statWrapper.SendStatPairs3(u"Window", w.c_str(), u"Activity", a.c_str(), u"Attribute", attr.c_str(),
                                 kStatApplicationId);
}

void SendPopupResultEvent(CBPPopWnd* popup, const QString& window) {
    if (!popup) return;
    // The close test comes first, so a pop-up closed by the user reports "Close" even if its
    // result is Cancel. Any other result than Cancel counts as "OK".
    const QString activity = popup->IsUserClickClose()                 ? QStringLiteral("Close")
                             : popup->GetResult() == CBPPopWnd::Cancel ? QStringLiteral("Cancel")
                                                                       : QStringLiteral("OK");
    SendStatInfo(window, activity);
}

void SendStatSession(const QList<QPair<QString, QString>>& pairs) {
    void* session = g_statWrapper.OpenSession(0);
    // Without a session there is nothing to fill or close. Past this point no path returns early,
    // so an opened session reaches CloseSession.
    if (!session) return;
    for (const auto& pair : pairs) {
        const std::u16string key = QStringToWString(pair.first);
        const std::u16string value = QStringToWString(pair.second);
        g_statWrapper.AddParamToSessionW(session, key.c_str(), value.c_str());
    }
    g_statWrapper.CloseSession(session);
}

void FlushStatCache() { g_statWrapper.EndCache(); }
