// Export marker of the UI services library (DwServices): the build hides every symbol,
// and what other libraries and the program call is marked with DWSERVICES_EXPORT.
#pragma once

#define DWSERVICES_EXPORT __attribute__((visibility("default")))
