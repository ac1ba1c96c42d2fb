// Export marker of the widget library: the build hides every symbol, and the classes and
// functions other libraries use are marked with WIDGETKIT_EXPORT.
#pragma once

#define WIDGETKIT_EXPORT __attribute__((visibility("default")))
