/*
 * Turns ini-like text into nested maps, from group to key to value, and checks one group at a time
 * into a usable entry. Parse is lenient and drops lines it cannot place; soundness is judged in
 * Find, so Parse has to run first. Find also needs the address Parse kept, to resolve relative
 * links.
 */
#include "Manifest.h"

#include <QDir>
#include <QRegularExpression>
#include <QUrl>

void Manifest::Parse(const QByteArray& text, const QString& address) {
    m_groups.clear();
    m_address = address;
    QString group;
    bool inGroup = false;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2).trimmed();
            // A header with a blank name, such as "[ ]", switches collecting off, so the keys
            // below it do not fall into the group before.
            inGroup = !group.isEmpty();
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        // An "=" in first place means an empty key, and the line is dropped. Only the first "="
        // splits, so a value may contain more of them.
        if (!inGroup || equals <= 0) continue;
        // A repeated key keeps its last value, and a repeated header adds to the same group. A
        // group without any key is not stored, so Find reports "no entry" for it.
        m_groups[group].insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
}

bool Manifest::Find(const QString& product, ManifestEntry* entry, QString* why) const {
    static const QRegularExpression digest(QStringLiteral("^[0-9a-fA-F]{64}$"));
    static const QString kUninstallRoot = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");
    const auto group = m_groups.constFind(product);
    if (group == m_groups.constEnd()) {
        *why = QStringLiteral("no entry");
        return false;
    }
    const QString url = group->value(QStringLiteral("Url"));
    const QString sha = group->value(QStringLiteral("Sha256"));
    const QString program = group->value(QStringLiteral("Program"));
    const QString key = group->value(QStringLiteral("UninstallKey"));
    if (url.isEmpty()) {
        *why = QStringLiteral("no Url");
        return false;
    }
    if (!digest.match(sha).hasMatch()) {
        *why = QStringLiteral("no SHA-256 digest");
        return false;
    }
    // Cleaning first exposes detours: "a/../../b" becomes "../b" and "a/.." becomes ".", and both
    // are refused below.
    const QString cleaned = QDir::cleanPath(program);
    if (program.isEmpty() || QDir::isAbsolutePath(program) || cleaned == QLatin1String("..") ||
        cleaned.startsWith(QLatin1String("../")) || cleaned == QLatin1String(".")) {
        *why = QStringLiteral("Program is not a path inside the tool's folder");
        return false;
    }
    // The leaf means something only once the prefix test has passed. A backslash in it would name
    // a key deeper than one level below the root.
    const QString leaf = key.mid(kUninstallRoot.size());
    if (!key.startsWith(kUninstallRoot, Qt::CaseInsensitive) || leaf.isEmpty() || leaf.contains(QLatin1Char('\\'))) {
        *why = QStringLiteral("UninstallKey is not an uninstall entry");
        return false;
    }
    entry->url = QUrl(m_address).resolved(QUrl(url)).toString();
    // The installer compares this byte for byte with a lower-case hex digest, so upper-case digits
    // from the manifest must be folded here.
    entry->sha256 = sha.toLower().toLatin1();
    entry->program = cleaned;
    entry->uninstallKey = key;
    return true;
}
