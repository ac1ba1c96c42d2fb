// OpenUrl: the one way the program opens a link. Only http, https and mailto links with
// a host (or, for mailto, an address) are handed to the desktop; anything else (file:,
// javascript:, a program path, text with control characters) is refused and logged.
#pragma once

#include <QString>
#include <functional>

namespace shell {

// True when `link` is a link OpenUrl would open.
bool IsOpenableUrl(const QString& link);

// Opens the link with the desktop's handler; false (and a log line) when it is refused or
// the desktop could not open it.
bool OpenUrl(const QString& link);

// Test seam: replaces the desktop handler (an empty function restores it).
void SetUrlHandlerForTests(std::function<bool(const QString&)> handler);

}  // namespace shell
