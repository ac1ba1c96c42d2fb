// Export marker of the boot-file classes and functions: the program (drive-letter
// restoration in Windows PE) and the tests reach them in the native library.
#pragma once

#ifndef DW_NATIVE_EXPORT
#define DW_NATIVE_EXPORT __attribute__((visibility("default")))
#endif
