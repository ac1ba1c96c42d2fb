// Util: resource paths below the program folder and a plain ini reader and writer.
// readIni/writeIni treat every value as one plain string: commas, quotes and a leading
// "@" have no special meaning (unlike QSettings), so "a,b" is one value and nothing is
// ever deserialised. Groups and keys match without regard to case, as the system's
// private-profile reader does.
#pragma once

#include <QString>

#include "WidgetKitExport.h"

namespace Util {

// The folder relative resource paths are resolved against; by default the current
// directory (the program makes its own folder current at start-up). Tests set it.
WIDGETKIT_EXPORT void setProgramFolder(const QString& absoluteFolder);
WIDGETKIT_EXPORT QString programFolder();

// The absolute, cleaned form of a path relative to the program folder ("../res/x.png");
// a trailing separator is kept. An absolute path is only cleaned.
WIDGETKIT_EXPORT QString getResFullPath(const QString& relativePath);

// Reads key of group from file into value; false (value emptied) when the file, the group
// or the key is missing, the file is no regular file or larger than 1 MiB (refused without
// blocking and noted for the user, see RegularFile.h) or the line is malformed.
WIDGETKIT_EXPORT bool readIni(const QString& group, const QString& key, QString& value, const QString& file);

// Writes key = value into group of file (created when missing), keeping every other line;
// the file is replaced atomically. Refuses (false) a value or name holding a line break,
// an empty group or key, or a name holding "]" or "=".
WIDGETKIT_EXPORT bool writeIni(const QString& group, const QString& key, const QString& value, const QString& file);

}  // namespace Util
