/*
 * Turns the feed's JSON text into a checked VersionFeed and answers from it whether an update is
 * newer and which link to offer. Parse accepts a feed whole or not at all: the helpers fill a
 * local copy, which replaces the object only after every field has passed.
 */
#include "VersionFeed.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

namespace {

bool ReadNumber(const QJsonObject& object, const char* key, double max, bool required, uint32_t& out) {
    const QJsonValue value = object.value(QLatin1String(key));
    // A missing optional number leaves out untouched, so build keeps its default of 0.
    if (value.isUndefined()) return !required;
    if (!value.isDouble()) return false;
    const double number = value.toDouble();
    // The range is tested before the cast, as converting a double that does not fit uint32_t is
    // undefined. The round trip then refuses fractions: 1.5 becomes 1, which differs.
    if (number < 0 || number > max || number != static_cast<double>(static_cast<uint32_t>(number))) return false;
    out = static_cast<uint32_t>(number);
    return true;
}

bool IsFeedLink(const QString& link) {
    // 259 bytes plus the terminating zero fill the caller's 260-byte link buffer, so an accepted
    // link is not cut. The length is counted in UTF-8, the form in which it is copied out.
    if (link.isEmpty() || link.toUtf8().size() > 259) return false;
    for (const QChar c : link)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
    const QUrl url(link, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) &&
           !url.host().isEmpty();
}

bool ReadLinks(const QJsonObject& object, const char* key, QMap<QString, QString>& out) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined()) return true;
    if (!value.isObject()) return false;
    const QJsonObject links = value.toObject();
    for (auto it = links.begin(); it != links.end(); ++it) {
        // One bad link refuses the whole feed. Entries already inserted do no harm, since Parse
        // then drops its local copy.
        if (!it.value().isString() || !IsFeedLink(it.value().toString())) return false;
        out.insert(it.key(), it.value().toString());
    }
    return true;
}

}  // namespace

bool VersionFeed::Parse(const QByteArray& text) {
    *this = VersionFeed();
    if (text.size() > kMaxFeedBytes) return false;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return false;
    const QJsonObject object = document.object();
    VersionFeed feed;
    uint32_t major = 0;
    uint32_t minor = 0;
    // Two to four groups of one to five digits: "13.6" matches, "13" does not.
    static const QRegularExpression kVersion(QStringLiteral("^[0-9]{1,5}(\\.[0-9]{1,5}){1,3}$"));
    feed.version = object.value(QLatin1String("version")).toString();
    feed.link = object.value(QLatin1String("link")).toString();
    if (!kVersion.match(feed.version).hasMatch() || !IsFeedLink(feed.link) ||
        !ReadNumber(object, "major", 0xFFFF, true, major) || !ReadNumber(object, "minor", 0xFFFF, true, minor) ||
        !ReadNumber(object, "build", 4294967295.0, false, feed.build) ||
        !ReadLinks(object, "links", feed.languageLinks) || !ReadLinks(object, "oem", feed.oemLinks))
        return false;
    // Both halves were limited to 0xFFFF, so they cannot overlap: 13 and 6 give 0x000D0006, and
    // words compare in version order.
    feed.word = major << 16 | minor;
    *this = feed;
    return true;
}

bool VersionFeed::IsNewerThan(uint32_t installedWord, uint32_t installedBuild) const {
    // The build decides only between equal words; a lower word is not newer, however high its
    // build.
    if (word != installedWord) return word > installedWord;
    return build > installedBuild;
}

QString VersionFeed::LinkFor(const QString& language, const QString& oemTag) const {
    // A tag or language the feed does not list falls through to the next choice, ending at the
    // required default link.
    if (!oemTag.isEmpty() && oemLinks.contains(oemTag)) return oemLinks.value(oemTag);
    if (!language.isEmpty() && languageLinks.contains(language)) return languageLinks.value(language);
    return link;
}
