// Questions about the running Windows: the cached version record and the predicates over
// it, bitness, WOW64 and Windows PE.
#include <cstring>

#include <platform/WinDisk.h>
#include <platform/WinHost.h>

#include "CBPIniParser.h"
#include "HubState.h"

namespace {
using IsWow64ProcessFn = BOOL (*)(HANDLE, BOOL*);
using GetProductInfoFn = BOOL (*)(DWORD, DWORD, DWORD, DWORD, LPDWORD);
using GetNativeSystemInfoFn = void (*)(LPSYSTEM_INFO);
}  // namespace

// A null dst merely asks whether the version is known. Without a hub the call returns before the
// once flag is touched, so a later call with a hub can still run the query. On failure dst is
// zeroed, so callers read no stale data.
bool CUIPublic::GetOSVersion(OSVERSIONINFOEXA* dst) {
    CUIPublic* hub = Instance();
    if (!hub) {
        if (dst) std::memset(dst, 0, sizeof *dst);
        return false;
    }
    VersionCache& cache = *hub->m_version;
    // Asked once per process, from whichever thread comes first; a failure is not retried.
    std::call_once(cache.once, [&cache] {
        OSVERSIONINFOEXA info{};
        info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
        BOOL ok = GetVersionExA(&info);
        if (!ok) {
            // The retry asks for the shorter structure. Wiping the record first leaves the
            // extended fields zero, so IsServerSystem then finds no product type and answers
            // false.
            std::memset(&info, 0, sizeof info);
            info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
            ok = GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&info));
        }
        std::memcpy(cache.record.data(), &info, sizeof info);
        cache.state = ok ? 1 : 2;
    });
    if (dst) {
        std::memset(dst, 0, sizeof *dst);
        if (cache.state == 1) std::memcpy(dst, cache.record.data(), sizeof *dst);
    }
    return cache.state == 1;
}

namespace {
bool Version(OSVERSIONINFOEXA& info) { return CUIPublic::GetOSVersion(&info); }
}  // namespace

bool CUIPublic::IsXPOrLater() {
    OSVERSIONINFOEXA v;
    return Version(v) && (v.dwMajorVersion > 5 || (v.dwMajorVersion == 5 && v.dwMinorVersion >= 1));
}

bool CUIPublic::IsWindowsXP32() {
    OSVERSIONINFOEXA v;
    return Version(v) && !IsWow64() && v.dwMajorVersion == 5 && v.dwMinorVersion == 1;
}

bool CUIPublic::IsGptDiskSupported() {
    OSVERSIONINFOEXA v;
    if (!Version(v)) return false;
    // Version 5.2 qualifies only with service pack text: "Service Pack 1" starts with 'S', 83, and
    // passes, while a bare terminator, 0, fails.
    const signed char firstServicePackChar = static_cast<signed char>(v.szCSDVersion[0]);
    return v.dwMajorVersion > 5 || (v.dwMajorVersion == 5 && v.dwMinorVersion >= 2 && firstServicePackChar >= 1);
}

bool CUIPublic::OsSupportsGptDisks() { return IsGptDiskSupported(); }

// Not the plain opposite of IsGptDiskSupported: without a hub both answer false. With a hub whose
// version query failed, this one answers true.
bool CUIPublic::IsGptDiskUnsupported() { return Instance() && !IsGptDiskSupported(); }

bool CUIPublic::IsWindows7Sp1() {
    OSVERSIONINFOEXA v;
    return Version(v) && v.dwMajorVersion == 6 && v.dwMinorVersion == 1 && v.dwBuildNumber == 7601;
}

bool CUIPublic::IsWindows7OrLater() {
    OSVERSIONINFOEXA v;
    return Version(v) && (v.dwMajorVersion > 6 || (v.dwMajorVersion == 6 && v.dwMinorVersion >= 1));
}

bool CUIPublic::IsServerSystem() {
    OSVERSIONINFOEXA v;
    return Version(v) && v.dwPlatformId == VER_PLATFORM_WIN32_NT &&
           (v.wProductType == VER_NT_SERVER || v.wProductType == VER_NT_DOMAIN_CONTROLLER);
}

// GetProductInfo is looked up at run time because systems before 6.0 do not export it; there, or
// when the call fails, the starter metric decides instead.
bool CUIPublic::IsNonHomeEdition() {
    OSVERSIONINFOEXA v;
    if (!Version(v) || v.dwMajorVersion < 5) return false;
    auto getProductInfo = reinterpret_cast<GetProductInfoFn>(platform::GetKernel32Export("GetProductInfo"));
    DWORD type = 0;
    if (!getProductInfo ||
        !getProductInfo(v.dwMajorVersion, v.dwMinorVersion, v.wServicePackMajor, v.wServicePackMinor, &type))
        return !GetSystemMetrics(SM_STARTER);
    switch (type) {
    case PRODUCT_UNDEFINED:
    case PRODUCT_HOME_BASIC:
    case PRODUCT_HOME_BASIC_N:
    case PRODUCT_STARTER:
        return false;
    // Home Premium depends on the version: 6.0 gives false, 6.1 gives true.
    case PRODUCT_HOME_PREMIUM:
    case PRODUCT_HOME_PREMIUM_N:
        return !(v.dwMajorVersion == 6 && v.dwMinorVersion == 0);
    default:
        return true;
    }
}

// Asks for the native architecture, so a 32-bit process under WOW64 still gets true on 64-bit
// Windows.
bool CUIPublic::Is64BitWindows() {
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
           info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64;
}

bool CUIPublic::IsWow64() {
    auto isWow64Process = reinterpret_cast<IsWow64ProcessFn>(platform::GetKernel32Export("IsWow64Process"));
    if (!isWow64Process) return false;
    BOOL wow64 = FALSE;
    return isWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

bool CUIPublic::IsNotWinPE() { return !IsWinPE(); }

// A set IsWinPE flag in the configuration settles the question at once. Otherwise two signs must
// both hold: the system folder lies on drive X, and that volume's first extent carries disk number
// 0xFFFFFFFF. A failed step answers 0.
int IsWinPE() {
    if (CBPIniParser* config = CUIPublic::GetConfigIni())
        if (config->GetBool(QStringLiteral("IsWinPE"), QStringLiteral("Public"))) return 1;
    char systemFolder[261] = {};
    const UINT length = GetSystemDirectoryA(systemFolder, 260);
    // A result of 260 or more is the size needed, not a copied length, so the buffer would hold no
    // usable path.
    if (length == 0 || length >= 260) return 0;
    if (systemFolder[0] != 'X' && systemFolder[0] != 'x') return 0;
    char volume[8] = {};
    // For X this builds \\.\X:, six characters plus the terminator in eight bytes. Without a
    // trailing backslash the name opens the volume itself, not its root folder.
    std::snprintf(volume, sizeof volume, "\\\\.\\%c:", systemFolder[0]);
    HANDLE handle = CreateFileA(volume, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE || !handle) return 0;
    alignas(8) unsigned char buffer[272] = {};
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(handle, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer, sizeof buffer,
                                    &returned, nullptr);
    // Closed before the result is tested, so the failure path releases the handle too.
    CloseHandle(handle);
    if (!ok) return 0;
    const auto* extents = reinterpret_cast<const VOLUME_DISK_EXTENTS*>(buffer);
    return extents->NumberOfDiskExtents > 0 && extents->Extents[0].DiskNumber == 0xFFFFFFFFu ? 1 : 0;
}

// Returns false, with bits left untouched, for an architecture not listed here; callers must check
// the result before using bits. A missing export counts as 32-bit.
bool GetOSBitness(int& bits) {
    auto getNativeSystemInfo =
        reinterpret_cast<GetNativeSystemInfoFn>(platform::GetKernel32Export("GetNativeSystemInfo"));
    if (!getNativeSystemInfo) {
        bits = 32;
        return true;
    }
    SYSTEM_INFO info{};
    getNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
    case PROCESSOR_ARCHITECTURE_IA64:
        bits = 64;
        return true;
    case PROCESSOR_ARCHITECTURE_INTEL:
        bits = 32;
        return true;
    default:
        return false;
    }
}
