// The clone service client: the three calls of the optional library "VKCloneClient.dll". The
// library is loaded once per process on first use and each export looked up at most once;
// a missing library or export makes the call answer -1. Called by main on the UI thread only.
#pragma once

#include <string>

// The export's address, loading the library on first use; null when missing.
void* GetCloneClientProc(const char* procName);
int CloneClientSetServerPath(const std::u16string& path);
int CloneClientCreateServer();
int CloneClientCloseServer();
