/*
 * Builds the downloader's parameter text and reads it back. Both directions apply IsSafeValue, so
 * a value can neither start another pair nor break the line. ParseArguments fills the map as it
 * goes and may leave earlier pairs in it when it fails, so the map is to be used only after it
 * returned true.
 */
#include "shell/toolsbar/download/DownloaderParams.h"

#include <QRegularExpression>

namespace toolparams {

bool IsSafeValue(const QString& value) {
    return !value.contains(QLatin1String("|||")) && !value.contains(QLatin1Char('\n')) &&
           !value.contains(QLatin1Char('\r')) && !value.contains(QChar(0));
}

QString BuildParameterText(const QString& productName, const QString& language, const QString& windowName) {
    if (!IsSafeValue(productName) || !IsSafeValue(language) || !IsSafeValue(windowName)) return QString();
    const QStringList pairs{QStringLiteral("DOWNLOAD_VERSION=free"), QStringLiteral("INSTALL_TYPE=1"),
                            QStringLiteral("PRODUCT_NAME=") + productName, QStringLiteral("LANG=") + language,
                            QStringLiteral("WINDOW_NAME=") + windowName};
    return pairs.join(QLatin1String(kSeparator));
}

bool ParseArguments(const QStringList& arguments, QMap<QString, QString>* pairs) {
    static const QRegularExpression key(QStringLiteral("^[A-Z][A-Z_]{0,31}$"));
    pairs->clear();
    const QString text = arguments.join(QLatin1Char(' '));
    if (text.isEmpty()) return false;
    for (const QString& part : text.split(QLatin1String(kSeparator))) {
        const int equals = part.indexOf(QLatin1Char('='));
        // Only the first '=' divides a pair, so "LANG=a=b" has the value "a=b". Position 0 means
        // an empty key, -1 no '=' at all.
        if (equals <= 0) return false;
        const QString name = part.left(equals);
        const QString value = part.mid(equals + 1);
        if (!key.match(name).hasMatch() || pairs->contains(name) || !IsSafeValue(value)) return false;
        pairs->insert(name, value);
    }
    return true;
}

}  // namespace toolparams
