// The Reg* calls in their A and W forms: argument checks, text conversion (8-bit text is
// UTF-8 here; string data is stored as UTF-16 as on Windows) and the buffer conventions.
#include "Registry.h"

#include "platform/RegistryBuffers.h"
#include "platform/RegistryKeyInfo.h"

#include "LogWriter.h"

using namespace platform;

namespace {

// Puts the A and W entry points on top of the shared reg:: functions, which take UTF-8 names.
// Names are converted on the way in, the reg:: status is returned unchanged on failure, and
// results go out through the buffer helpers. For string types the A forms also convert the data
// between UTF-8 and the stored UTF-16, while the W forms pass the stored bytes as they are.
// Enumeration and key information share templates over the character type, and no state is kept
// here.
std::string A(LPCSTR s) { return s ? std::string(s) : std::string(); }
// Null becomes an empty name, as in A(), so a call that must tell the two apart has to test the
// pointer before converting.
std::string W(LPCWSTR s) { return s ? Utf16ToUtf8(s) : std::string(); }

// 8-bit string data of an A call to the stored UTF-16LE bytes.
std::vector<uint8_t> NarrowToStored(const BYTE* data, DWORD size) {
    // The explicit size keeps embedded zeros, which REG_MULTI_SZ needs between its strings. A
    // terminator is stored only when the caller counted it in size.
    std::u16string wide = Utf8ToUtf16(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<uint8_t> out(wide.size() * 2);
    for (size_t i = 0; i < wide.size(); ++i) {
        // Low byte first, the order StoredToNarrow reads back: 0x20AC becomes AC 20.
        out[2 * i] = static_cast<uint8_t>(wide[i]);
        out[2 * i + 1] = static_cast<uint8_t>(wide[i] >> 8);
    }
    return out;
}

// Char picks the CopyRegistryName overload and narrow picks the data conversion. The two must
// agree, as in char with true and char16_t with false, or the name and the string data would reach
// the caller in different encodings.
template <typename Char>
LSTATUS EnumValueT(HKEY hKey, DWORD dwIndex, Char* lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData, bool narrow) {
    if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    HiveValue v;
    LSTATUS st = reg::EnumValue(hKey, dwIndex, &v);
    if (st != ERROR_SUCCESS) return st;
    // The name goes out first: when it does not fit, the call ends before type, data and data size
    // are touched. When only the data does not fit, the name, the type and the needed byte count
    // have already been written.
    st = CopyRegistryName(v.name, lpValueName, lpcchValueName);
    if (st != ERROR_SUCCESS) return st;
    if (lpType) *lpType = v.type;
    // Converted before the copy, so that the room check and the reported size count what the
    // caller receives: stored 41 00 00 00 counts as 2 bytes for the A form and 4 for the W form.
    const std::vector<uint8_t> data = narrow && IsRegistryStringType(v.type) ? StoredToNarrow(v.data) : v.data;
    return CopyRegistryData(data, lpData, lpcbData);
}

// Class and time are reached only once the name has been copied, so a caller that retries with a
// larger buffer must take them from the successful call.
template <typename Char>
LSTATUS EnumKeyT(HKEY hKey, DWORD dwIndex, Char* lpName, LPDWORD lpcchName, LPDWORD lpReserved, Char* lpClass,
                 LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (lpReserved) return ERROR_INVALID_PARAMETER;
    std::string name;
    int64_t when = 0;
    LSTATUS st = reg::EnumKey(hKey, dwIndex, &name, &when);
    if (st != ERROR_SUCCESS) return st;
    st = CopyRegistryName(name, lpName, lpcchName);
    if (st != ERROR_SUCCESS) return st;
    StoreEmptyClass(lpClass, lpcchClass);
    if (lpftLastWriteTime) StoreFileTime(when, lpftLastWriteTime);
    return ERROR_SUCCESS;
}

// Char only sets the type of the class buffer here. Both forms hand the same HiveKeyInfo to
// StoreKeyInfo, and nothing is written to the caller's pointers unless reg::QueryInfo succeeded.
template <typename Char>
LSTATUS QueryInfoT(HKEY hKey, Char* lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                   LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                   LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
    if (lpReserved) return ERROR_INVALID_PARAMETER;
    HiveKeyInfo info;
    LSTATUS st = reg::QueryInfo(hKey, &info);
    if (st != ERROR_SUCCESS) return st;
    StoreKeyInfo(info, lpClass, lpcchClass, lpcSubKeys, lpcbMaxSubKeyLen, lpcbMaxClassLen, lpcValues,
                 lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor, lpftLastWriteTime);
    return ERROR_SUCCESS;
}

}  // namespace

// A null lpSubKey is passed on as an empty path, unlike in the create calls, which refuse it. The
// unnamed DWORD argument has no effect.
LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, HKEY* phkResult) {
    return reg::OpenKey(hKey, A(lpSubKey), samDesired, false, phkResult, nullptr);
}

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, HKEY* phkResult) {
    return reg::OpenKey(hKey, W(lpSubKey), samDesired, false, phkResult, nullptr);
}

// Takes the same route as RegOpenKeyExA with create set, so an existing key is opened and
// lpdwDisposition tells which of the two happened. The unnamed arguments, among them the security
// attributes, are ignored.
LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired, LPSECURITY_ATTRIBUTES,
                        HKEY* phkResult, LPDWORD lpdwDisposition) {
    // Has to come before A(), which would turn null into an empty path and hide the missing
    // argument.
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    return reg::OpenKey(hKey, A(lpSubKey), samDesired, true, phkResult, lpdwDisposition);
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired, LPSECURITY_ATTRIBUTES,
                        HKEY* phkResult, LPDWORD lpdwDisposition) {
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    return reg::OpenKey(hKey, W(lpSubKey), samDesired, true, phkResult, lpdwDisposition);
}

LSTATUS RegCloseKey(HKEY hKey) { return reg::CloseKey(hKey); }

// With lpData null and lpcbData set this is a size query: CopyRegistryData stores the byte count
// and reports success. For string types that is the UTF-8 count, so a size obtained from the W
// form must not be reused here.
LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
    if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    HiveValue v;
    LSTATUS st = reg::QueryValue(hKey, A(lpValueName), &v);
    if (st != ERROR_SUCCESS) return st;
    // Written before the copy, so a caller that gets ERROR_MORE_DATA already knows the type.
    if (lpType) *lpType = v.type;
    return CopyRegistryData(IsRegistryStringType(v.type) ? StoredToNarrow(v.data) : v.data, lpData, lpcbData);
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
    if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    HiveValue v;
    LSTATUS st = reg::QueryValue(hKey, W(lpValueName), &v);
    if (st != ERROR_SUCCESS) return st;
    if (lpType) *lpType = v.type;
    // Bytes go out exactly as stored; no terminator is added to a string that was stored without
    // one.
    return CopyRegistryData(v.data, lpData, lpcbData);
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
    // Must precede the conversion, which would otherwise read cbData bytes through a null pointer.
    if (cbData && !lpData) return ERROR_NOACCESS;
    if (IsRegistryStringType(dwType)) {
        std::vector<uint8_t> stored = NarrowToStored(lpData, cbData);
        // The size is that of the converted bytes, not cbData: "ab" with its terminator comes in
        // as 3 bytes and is stored as 6. The vector must live until SetValue returns.
        return reg::SetValue(hKey, A(lpValueName), dwType, stored.data(), stored.size());
    }
    return reg::SetValue(hKey, A(lpValueName), dwType, lpData, cbData);
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
    // Null data is accepted only with a zero size, and is then passed on as it is.
    if (cbData && !lpData) return ERROR_NOACCESS;
    return reg::SetValue(hKey, W(lpValueName), dwType, lpData, cbData);
}

// A null value name is passed on as an empty one instead of being refused, matching the query and
// set calls.
LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) { return reg::DeleteValue(hKey, A(lpValueName)); }
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) { return reg::DeleteValue(hKey, W(lpValueName)); }

LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    // Unlike a null value name, a null subkey is refused, so it does not reach reg::DeleteKey as
    // an empty path.
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    return reg::DeleteKey(hKey, A(lpSubKey));
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    return reg::DeleteKey(hKey, W(lpSubKey));
}

LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    return EnumValueT<char>(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData, lpcbData, true);
}

// The two counts have different units: lpcchValueName is in char16_t units, lpcbData in bytes.
LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    return EnumValueT<char16_t>(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData, lpcbData,
                                false);
}

LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    return EnumKeyT<char>(hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass, lpftLastWriteTime);
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    return EnumKeyT<char16_t>(hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass, lpftLastWriteTime);
}

LSTATUS RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         PFILETIME lpftLastWriteTime) {
    return QueryInfoT<char>(hKey, lpClass, lpcchClass, lpReserved, lpcSubKeys, lpcbMaxSubKeyLen, lpcbMaxClassLen,
                            lpcValues, lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor, lpftLastWriteTime);
}

LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         PFILETIME lpftLastWriteTime) {
    return QueryInfoT<char16_t>(hKey, lpClass, lpcchClass, lpReserved, lpcSubKeys, lpcbMaxSubKeyLen, lpcbMaxClassLen,
                                lpcValues, lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor,
                                lpftLastWriteTime);
}

LSTATUS RegFlushKey(HKEY hKey) { return reg::Flush(hKey); }

LSTATUS RegLoadKeyA(HKEY hKey, LPCSTR lpSubKey, LPCSTR lpFile) {
    if (!lpSubKey || !lpFile) return ERROR_INVALID_PARAMETER;
    return reg::Load(hKey, A(lpSubKey), A(lpFile));
}

// The file path is converted along with the name, so reg::Load gets UTF-8 for both whichever form
// was called.
LSTATUS RegLoadKeyW(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpFile) {
    if (!lpSubKey || !lpFile) return ERROR_INVALID_PARAMETER;
    return reg::Load(hKey, W(lpSubKey), W(lpFile));
}

LSTATUS RegUnLoadKeyA(HKEY hKey, LPCSTR lpSubKey) {
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    return reg::Unload(hKey, A(lpSubKey));
}

// The name takes the same conversion as in RegLoadKeyW, so unloading needs no knowledge of which
// form loaded the hive.
LSTATUS RegUnLoadKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    return reg::Unload(hKey, W(lpSubKey));
}
