// Export marker of the in-place library (DwInPlace): the build hides every symbol, and what
// the operations, the modules and the tests call is marked with DW_INPLACE_EXPORT.
#pragma once

#define DW_INPLACE_EXPORT __attribute__((visibility("default")))
