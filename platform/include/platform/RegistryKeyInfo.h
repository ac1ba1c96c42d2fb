// RegQueryInfoKey's and RegEnumKeyEx's out-parameters filled from a hive key's HiveKeyInfo,
// shared by the registry calls and the offline-hive library so both answer alike.
#pragma once

#include "platform/HiveFile.h"

#include <cstdint>

namespace platform {

// A last-write time in FILETIME units, split into the caller's FILETIME.
inline void StoreFileTime(int64_t when, PFILETIME out) {
    out->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(when));
    out->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(when) >> 32);
}

// Hive keys have no class: an empty class text and length.
template <typename Char>
void StoreEmptyClass(Char* lpClass, LPDWORD lpcchClass) {
    if (lpClass && lpcchClass && *lpcchClass > 0) lpClass[0] = 0;
    if (lpcchClass) *lpcchClass = 0;
}

// Every out-parameter of RegQueryInfoKey the caller passed; null ones are skipped.
template <typename Char>
void StoreKeyInfo(const HiveKeyInfo& info, Char* lpClass, LPDWORD lpcchClass, LPDWORD lpcSubKeys,
                  LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                  LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
    StoreEmptyClass(lpClass, lpcchClass);
    if (lpcSubKeys) *lpcSubKeys = info.subKeys;
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = info.maxSubKeyNameLen;
    if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
    if (lpcValues) *lpcValues = info.values;
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = info.maxValueNameLen;
    if (lpcbMaxValueLen) *lpcbMaxValueLen = info.maxValueDataLen;
    if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
    if (lpftLastWriteTime) StoreFileTime(info.lastWriteTime, lpftLastWriteTime);
}

}  // namespace platform
