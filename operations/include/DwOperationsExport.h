// Marks what the operation library exports to the program, the UI-manager library and tests.
#pragma once

#ifndef DWOPS_EXPORT
#define DWOPS_EXPORT __attribute__((visibility("default")))
#endif
