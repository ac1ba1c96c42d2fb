// The registry behind the Reg* calls: predefined keys mapped onto mounted hive files, key
// handles, the 32-bit view and the hives loaded by name. Names are UTF-8 here; the A and W
// calls convert. One lock guards everything, so the calls may come from any thread.
#pragma once

#include "platform/HiveFile.h"
#include "platform/WinRegistry.h"

#include <string>
#include <vector>

namespace platform {
namespace reg {

// Opens (or with create, creates) hKey\subKey. *disposition gets REG_CREATED_NEW_KEY or
// REG_OPENED_EXISTING_KEY when asked.
LSTATUS OpenKey(HKEY hKey, const std::string& subKey, REGSAM sam, bool create, HKEY* result, DWORD* disposition);
LSTATUS CloseKey(HKEY hKey);
LSTATUS QueryValue(HKEY hKey, const std::string& name, HiveValue* value);
LSTATUS SetValue(HKEY hKey, const std::string& name, DWORD type, const uint8_t* data, size_t size);
LSTATUS DeleteValue(HKEY hKey, const std::string& name);
LSTATUS DeleteKey(HKEY hKey, const std::string& subKey);
LSTATUS EnumValue(HKEY hKey, DWORD index, HiveValue* value);
LSTATUS EnumKey(HKEY hKey, DWORD index, std::string* name, int64_t* lastWrite);
LSTATUS QueryInfo(HKEY hKey, HiveKeyInfo* info);
LSTATUS Flush(HKEY hKey);
LSTATUS Load(HKEY hKey, const std::string& name, const std::string& file);
LSTATUS Unload(HKEY hKey, const std::string& name);

}  // namespace reg
}  // namespace platform
