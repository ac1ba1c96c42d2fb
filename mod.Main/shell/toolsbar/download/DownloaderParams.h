// The downloader's parameters: key=value pairs joined by " ||| ", in the order
// DOWNLOAD_VERSION, INSTALL_TYPE, PRODUCT_NAME, LANG, WINDOW_NAME. The main window builds the
// text and passes it as one argument of an argument list; the downloader joins its
// arguments with blanks before it reads them, so both the one-argument form and the text
// split at blanks read alike. Shared by both programs; any thread.
//
// Decided here: a value holding "|||", a line break or a zero character, or a key that is
// not a plain upper-case word, is refused; nothing is built (or read) from it.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace toolparams {

inline constexpr char kSeparator[] = " ||| ";

// Whether a value may go into the text.
bool IsSafeValue(const QString& value);
// "DOWNLOAD_VERSION=free ||| INSTALL_TYPE=1 ||| PRODUCT_NAME=%1 ||| LANG=%2 ||| WINDOW_NAME=%3";
// empty when a value is not safe.
QString BuildParameterText(const QString& productName, const QString& language, const QString& windowName);
// The pairs of the arguments (joined with blanks); false when a part is not "KEY=value", a
// key repeats, or a value is not safe.
bool ParseArguments(const QStringList& arguments, QMap<QString, QString>* pairs);

}  // namespace toolparams
