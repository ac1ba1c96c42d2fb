// Run-time lookup of an export of an optional library of the program folder, by the file
// name the program knows it by ("VkDownload.dll" is bin/libVkDownload.so). The library is
// loaded by absolute path, stays loaded, and a missing library or export gives null.
#pragma once

#include <QString>

// The absolute path of the library file that stands for `dllName` in the library folder.
QString OptionalLibraryPath(const char* dllName);
// The export, or null (the failure is logged once per call).
void* OptionalLibraryProc(const char* dllName, const char* exportName);
// The folder libraries are looked up in: the program's own folder unless a test set one
// (an empty text restores the default).
void SetOptionalLibraryFolder(const QString& folder);
