// Version, processor, WOW64, metrics and system-folder calls, answered from the host profile.
#include "platform/WinFirmware.h"
#include "platform/WinHost.h"

#include "LogWriter.h"

#include <cstring>
#include <map>
#include <unistd.h>

using namespace platform;

namespace {

// Windows uses the same pseudo-handle of -1 for the calling process, so it needs no closing.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// Follows the Windows convention: on success the length without the terminator, otherwise the size
// needed with it and an untouched buffer. "C:\Windows" has 10 characters, so a size of 11 returns
// 10 and a size of 10 returns 11. A result larger than the size passed therefore means the buffer
// was too small.
template <typename Char>
UINT CopyPath(const std::string& text, Char* buffer, UINT size) {
    const UINT len = static_cast<UINT>(text.size());
    if (!buffer || size <= len) return len + 1;  // size needed, terminator included
    for (UINT i = 0; i < len; ++i) buffer[i] = static_cast<Char>(static_cast<unsigned char>(text[i]));
    buffer[len] = 0;
    return len;
}

// Windows PE runs from drive X, so the profile's system drive is not used in that case.
std::string WindowsFolder() {
    HostProfile p = CurrentHostProfile();
    char drive = p.winPE ? 'X' : p.systemDrive;
    return std::string(1, drive) + ":\\Windows";
}

// Serves both system-info calls. On a 64-bit host with wow64 set, the native view reports AMD64
// and the plain view reports Intel, as a 32-bit process would see it; without wow64 the two views
// agree. A null pointer is ignored.
void FillSystemInfo(LPSYSTEM_INFO info, bool nativeView) {
    if (!info) return;
    HostProfile p = CurrentHostProfile();
    std::memset(info, 0, sizeof(*info));
    bool x64 = p.is64Bit && !(p.wow64 && !nativeView);
    info->wProcessorArchitecture = x64 ? PROCESSOR_ARCHITECTURE_AMD64 : PROCESSOR_ARCHITECTURE_INTEL;
    info->dwPageSize = 4096;
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(x64 ? 0x7FFFFFFEFFFFull : 0x7FFEFFFFull);
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    // The count comes from the real machine and not from the profile; sysconf gives -1 on failure,
    // which becomes one processor.
    info->dwNumberOfProcessors = cpus > 0 ? static_cast<DWORD>(cpus) : 1;
    // One bit per processor, so 4 processors give 0xF. Shifting a 64-bit value by 64 is undefined,
    // hence the separate case for 64 and more.
    info->dwActiveProcessorMask = info->dwNumberOfProcessors >= 64 ? ~0ull : ((1ull << info->dwNumberOfProcessors) - 1);
    info->dwProcessorType = x64 ? 8664 : 586;
    info->dwAllocationGranularity = 65536;
    info->wProcessorLevel = 6;
}

}  // namespace

// The caller must set dwOSVersionInfoSize first, since it tells which of the two structures was
// passed. A profile with versionQueryFails gets the same error as a wrong size.
BOOL GetVersionExA(LPOSVERSIONINFOA info) {
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD size = info->dwOSVersionInfoSize;
    if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    HostProfile p = CurrentHostProfile();
    if (p.versionQueryFails) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Clears everything after the size field, and no more than the announced size, so the shorter
    // structure is not overrun.
    std::memset(reinterpret_cast<char*>(info) + sizeof(DWORD), 0, size - sizeof(DWORD));
    info->dwMajorVersion = p.majorVersion;
    info->dwMinorVersion = p.minorVersion;
    info->dwBuildNumber = p.buildNumber;
    info->dwPlatformId = p.platformId;
    // strncpy adds no terminator when the text fills the space; the last byte, cleared above, ends
    // the string.
    std::strncpy(info->szCSDVersion, p.servicePack.c_str(), sizeof(info->szCSDVersion) - 1);
    if (size == sizeof(OSVERSIONINFOEXA)) {
        // The longer structure begins with the same members as the shorter one, so the fields
        // already filled stay valid under this cast.
        auto* ex = reinterpret_cast<LPOSVERSIONINFOEXA>(info);
        ex->wServicePackMajor = p.servicePackMajor;
        ex->wServicePackMinor = p.servicePackMinor;
        ex->wSuiteMask = p.suiteMask;
        ex->wProductType = p.productType;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

void GetNativeSystemInfo(LPSYSTEM_INFO info) { FillSystemInfo(info, true); }
void GetSystemInfo(LPSYSTEM_INFO info) { FillSystemInfo(info, false); }

HANDLE GetCurrentProcess() { return kCurrentProcess; }

// Accepts just the pseudo-handle from GetCurrentProcess. When both arguments are bad, the handle
// error is the one reported.
BOOL IsWow64Process(HANDLE process, BOOL* wow64) {
    if (process != kCurrentProcess || !wow64) {
        SetLastError(process != kCurrentProcess ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *wow64 = CurrentHostProfile().wow64 ? TRUE : FALSE;
    return TRUE;
}

// Of the version arguments only the major number counts. Below 6 the product is undefined and the
// call fails, as product types begin with Windows Vista.
BOOL GetProductInfo(DWORD major, DWORD, DWORD, DWORD, LPDWORD type) {
    if (!type) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (major < 6) {
        *type = PRODUCT_UNDEFINED;
        return FALSE;
    }
    *type = CurrentHostProfile().productInfo;
    return TRUE;
}

// Describes one monitor from the profile, so the virtual screen equals the primary one.
// Full-screen height leaves out the caption: 1080 with a caption of 23 gives 1057. An unlisted
// index gives 0.
int GetSystemMetrics(int index) {
    HostProfile p = CurrentHostProfile();
    switch (index) {
    case SM_CXSCREEN:
    case SM_CXFULLSCREEN:
    case SM_CXVIRTUALSCREEN:
        return p.screenWidth;
    case SM_CYSCREEN:
    case SM_CYVIRTUALSCREEN:
        return p.screenHeight;
    case SM_CYFULLSCREEN:
        return p.screenHeight - p.captionHeight;
    case SM_CYCAPTION:
        return p.captionHeight;
    case SM_CXBORDER:
    case SM_CYBORDER:
        return 1;
    case SM_CXFRAME:
    case SM_CYFRAME:
        return p.frameWidth;
    case SM_CLEANBOOT:
        return p.safeMode;
    case SM_CMONITORS:
        return 1;
    case SM_STARTER:
        return p.starter ? 1 : 0;
    default:
        return 0;
    }
}

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) { return CopyPath(WindowsFolder(), buffer, size); }
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) { return CopyPath(WindowsFolder(), buffer, size); }
UINT GetSystemDirectoryA(LPSTR buffer, UINT size) { return CopyPath(WindowsFolder() + "\\system32", buffer, size); }
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) { return CopyPath(WindowsFolder() + "\\system32", buffer, size); }

// There is no redirection to switch off. The old value is set to null so that the caller has
// something defined to hand to the revert call, which ignores it.
BOOL Wow64DisableWow64FsRedirection(PVOID* oldValue) {
    if (oldValue) *oldValue = nullptr;
    return TRUE;
}

BOOL Wow64RevertWow64FsRedirection(PVOID) { return TRUE; }

namespace platform {

// Stands in for a lookup by name in kernel32. Names match with exact case, and the caller must
// cast the pointer back to the function's real signature.
void* GetKernel32Export(const char* name) {
    if (!name) return nullptr;
    static const std::map<std::string, void*> exports = {
        {"GetVersionExA", reinterpret_cast<void*>(static_cast<BOOL (*)(LPOSVERSIONINFOA)>(&GetVersionExA))},
        {"GetNativeSystemInfo", reinterpret_cast<void*>(&GetNativeSystemInfo)},
        {"GetSystemInfo", reinterpret_cast<void*>(&GetSystemInfo)},
        {"IsWow64Process", reinterpret_cast<void*>(&IsWow64Process)},
        {"GetProductInfo", reinterpret_cast<void*>(&GetProductInfo)},
        {"Wow64DisableWow64FsRedirection", reinterpret_cast<void*>(&Wow64DisableWow64FsRedirection)},
        {"Wow64RevertWow64FsRedirection", reinterpret_cast<void*>(&Wow64RevertWow64FsRedirection)},
        {"GetFirmwareEnvironmentVariableW", reinterpret_cast<void*>(&GetFirmwareEnvironmentVariableW)},
        {"SetFirmwareEnvironmentVariableW", reinterpret_cast<void*>(&SetFirmwareEnvironmentVariableW)},
        {"GetFirmwareEnvironmentVariableExW", reinterpret_cast<void*>(&GetFirmwareEnvironmentVariableExW)},
        {"SetFirmwareEnvironmentVariableExW", reinterpret_cast<void*>(&SetFirmwareEnvironmentVariableExW)},
        {"GetFirmwareEnvironmentVariableA", reinterpret_cast<void*>(&GetFirmwareEnvironmentVariableA)},
        {"SetFirmwareEnvironmentVariableA", reinterpret_cast<void*>(&SetFirmwareEnvironmentVariableA)},
    };
    auto it = exports.find(name);
    // The table is built once, but the profile is asked on every successful lookup, so a change to
    // missingExports takes effect at once. A listed name looks just like an unknown one, which
    // lets a profile imitate a Windows without that function.
    if (it == exports.end() || CurrentHostProfile().missingExports.count(name)) return nullptr;
    return it->second;
}

}  // namespace platform
