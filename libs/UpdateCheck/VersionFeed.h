// VersionFeed: the update service's answer, a small JSON object:
//   {"version": "13.6", "major": 13, "minor": 6, "build": 0,
//    "link": "https://...", "links": {"<language>": "https://..."}, "oem": {"<tag>": "https://..."}}
// "version", "major", "minor" and "link" are required; "build" (default 0), "links" and
// "oem" are optional. Parse refuses anything else: another shape, numbers out of range, a
// version text that is not dotted digits, a link that is not http(s) with a host or is
// longer than 259 bytes, a feed larger than kMaxFeedBytes.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <cstdint>

struct VersionFeed {
    static constexpr int kMaxFeedBytes = 64 * 1024;

    QString version;
    uint32_t word = 0;   // major << 16 | minor
    uint32_t build = 0;  // compared with the installed build when the words are equal
    QString link;
    QMap<QString, QString> languageLinks;
    QMap<QString, QString> oemLinks;

    // False (and the feed left empty) when the text is not a valid feed.
    bool Parse(const QByteArray& text);
    // Whether the feed's version is newer than the installed version word and build.
    bool IsNewerThan(uint32_t installedWord, uint32_t installedBuild) const;
    // The OEM tag's link, else the language's, else the default link.
    QString LinkFor(const QString& language, const QString& oemTag) const;
};
