// The questions the program asks about the running Windows (version record, product type,
// bitness, WOW64, Windows PE, safe mode, system folder, display metrics), answered from a
// host profile: res/platform.ini, or a profile a test sets. Default: a current 64-bit
// Windows 10 workstation, not Windows PE, not in safe mode, system drive C:, UEFI.
#pragma once

#include "platform/HostTypes.h"

#include <set>
#include <string>

// The plain version record (148 bytes) and the extended one (156 bytes), Windows layout.
struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char szCSDVersion[128];
};
struct OSVERSIONINFOEXA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
static_assert(sizeof(OSVERSIONINFOA) == 148, "OSVERSIONINFOA");
static_assert(sizeof(OSVERSIONINFOEXA) == 156, "OSVERSIONINFOEXA");
static_assert(offsetof(OSVERSIONINFOEXA, wServicePackMajor) == 148, "OSVERSIONINFOEXA layout");
static_assert(offsetof(OSVERSIONINFOEXA, wProductType) == 154, "OSVERSIONINFOEXA layout");
using LPOSVERSIONINFOA = OSVERSIONINFOA*;
using LPOSVERSIONINFOEXA = OSVERSIONINFOEXA*;

// Processor information of GetNativeSystemInfo / GetSystemInfo, Windows layout (64-bit).
struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    uint64_t dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};
static_assert(sizeof(SYSTEM_INFO) == 48, "SYSTEM_INFO");
using LPSYSTEM_INFO = SYSTEM_INFO*;

enum : DWORD {
    VER_PLATFORM_WIN32s = 0,
    VER_PLATFORM_WIN32_WINDOWS = 1,
    VER_PLATFORM_WIN32_NT = 2,
};
enum : BYTE {
    VER_NT_WORKSTATION = 1,
    VER_NT_DOMAIN_CONTROLLER = 2,
    VER_NT_SERVER = 3,
};
enum : WORD {
    VER_SUITE_SMALLBUSINESS = 0x0001,
    VER_SUITE_ENTERPRISE = 0x0002,
    VER_SUITE_TERMINAL = 0x0010,
    VER_SUITE_DATACENTER = 0x0080,
    VER_SUITE_SINGLEUSERTS = 0x0100,
    VER_SUITE_PERSONAL = 0x0200,
    VER_SUITE_BLADE = 0x0400,
};
enum : WORD {
    PROCESSOR_ARCHITECTURE_INTEL = 0,
    PROCESSOR_ARCHITECTURE_IA64 = 6,
    PROCESSOR_ARCHITECTURE_AMD64 = 9,
    PROCESSOR_ARCHITECTURE_ARM64 = 12,
};
// GetProductInfo answers.
enum : DWORD {
    PRODUCT_UNDEFINED = 0x00,
    PRODUCT_ULTIMATE = 0x01,
    PRODUCT_HOME_BASIC = 0x02,
    PRODUCT_HOME_PREMIUM = 0x03,
    PRODUCT_ENTERPRISE = 0x04,
    PRODUCT_HOME_BASIC_N = 0x05,
    PRODUCT_BUSINESS = 0x06,
    PRODUCT_STARTER = 0x0B,
    PRODUCT_HOME_PREMIUM_N = 0x1A,
    PRODUCT_PROFESSIONAL = 0x30,
};
// GetSystemMetrics indexes.
enum : int {
    SM_CXSCREEN = 0,
    SM_CYSCREEN = 1,
    SM_CYCAPTION = 4,
    SM_CXBORDER = 5,
    SM_CYBORDER = 6,
    SM_CXFULLSCREEN = 16,
    SM_CYFULLSCREEN = 17,
    SM_CXFRAME = 32,
    SM_CYFRAME = 33,
    SM_CXSIZEFRAME = 32,
    SM_CYSIZEFRAME = 33,
    SM_CLEANBOOT = 67,
    SM_CMONITORS = 80,
    SM_STARTER = 88,
    SM_CXVIRTUALSCREEN = 78,
    SM_CYVIRTUALSCREEN = 79,
    SM_SERVERR2 = 89,
};

// Fills the record from the host profile. The size field must be 148 or 156, else
// ERROR_INSUFFICIENT_BUFFER; a profile with VersionQueryFails makes it fail likewise.
DW_PLATFORM_EXPORT BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);
inline BOOL GetVersionExA(LPOSVERSIONINFOEXA info) { return GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(info)); }
// The machine's processor architecture (AMD64 or INTEL by the profile's bitness).
DW_PLATFORM_EXPORT void GetNativeSystemInfo(LPSYSTEM_INFO lpSystemInfo);
// The process's view: INTEL under WOW64, else as GetNativeSystemInfo.
DW_PLATFORM_EXPORT void GetSystemInfo(LPSYSTEM_INFO lpSystemInfo);
// The pseudo handle of the current process.
DW_PLATFORM_EXPORT HANDLE GetCurrentProcess();
// Whether the process runs under WOW64 (the profile's Wow64 flag); only the current process.
DW_PLATFORM_EXPORT BOOL IsWow64Process(HANDLE hProcess, BOOL* Wow64Process);
// The profile's product type (PRODUCT_*); FALSE on versions before 6.0.
DW_PLATFORM_EXPORT BOOL GetProductInfo(DWORD dwOSMajorVersion, DWORD dwOSMinorVersion, DWORD dwSpMajorVersion,
                                       DWORD dwSpMinorVersion, LPDWORD pdwReturnedProductType);
// Display size, frame and caption sizes, safe mode (SM_CLEANBOOT), Starter edition.
DW_PLATFORM_EXPORT int GetSystemMetrics(int nIndex);
// "<system drive>:\Windows\system32" / "<system drive>:\Windows" (X: in Windows PE). Answers
// the length copied, or the size needed (with the zero) when the buffer is too small.
DW_PLATFORM_EXPORT UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);
DW_PLATFORM_EXPORT UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize);
DW_PLATFORM_EXPORT UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);
DW_PLATFORM_EXPORT UINT GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize);
// WOW64 file-system redirection: accepted and ignored (nothing is redirected here).
DW_PLATFORM_EXPORT BOOL Wow64DisableWow64FsRedirection(PVOID* OldValue);
DW_PLATFORM_EXPORT BOOL Wow64RevertWow64FsRedirection(PVOID OlValue);

namespace platform {

// The host the program believes it runs on. Keys of res/platform.ini section [Host] in
// brackets.
struct HostProfile {
    DWORD majorVersion = 10;               // [MajorVersion]
    DWORD minorVersion = 0;                // [MinorVersion]
    DWORD buildNumber = 19045;             // [BuildNumber]
    DWORD platformId = 2;                  // [PlatformId]
    std::string servicePack;               // [ServicePack] szCSDVersion, e.g. "Service Pack 1"
    WORD servicePackMajor = 0;             // [ServicePackMajor]
    WORD servicePackMinor = 0;             // [ServicePackMinor]
    WORD suiteMask = 0x0100;               // [SuiteMask] VER_SUITE_*
    BYTE productType = 1;                  // [ProductType] 1 workstation, 2 domain controller, 3 server
    DWORD productInfo = 0x30;              // [ProductInfo] GetProductInfo answer
    bool starter = false;                  // [Starter] GetSystemMetrics(SM_STARTER)
    bool is64Bit = true;                   // [Bitness] 64 or 32
    bool wow64 = false;                    // [Wow64] the process runs under WOW64
    bool winPE = false;                    // [WinPE]
    int safeMode = 0;                      // [SafeMode] 0 normal, 1 minimal, 2 with network
    char systemDrive = 'C';                // [SystemDrive] letter of the Windows volume
    bool uefi = true;                      // [Firmware] UEFI or BIOS
    int screenWidth = 1920;                // [ScreenWidth]
    int screenHeight = 1080;               // [ScreenHeight]
    int frameWidth = 4;                    // [FrameWidth] SM_CXFRAME / SM_CYFRAME
    int captionHeight = 23;                // [CaptionHeight] SM_CYCAPTION
    bool versionQueryFails = false;        // [VersionQueryFails] GetVersionExA fails
    std::set<std::string> missingExports;  // [MissingExports] comma list: kernel32 names absent
};

// The profile in force (a copy; safe from any thread).
DW_PLATFORM_EXPORT HostProfile CurrentHostProfile();
// Test seam: use this profile until ResetHostProfile.
DW_PLATFORM_EXPORT void SetHostProfile(const HostProfile& profile);
// Back to the profile file (read again on the next question).
DW_PLATFORM_EXPORT void ResetHostProfile();
// Reads a profile file; missing keys keep their defaults. False (and the defaults) when
// the file cannot be read; unknown or malformed values are logged and ignored.
DW_PLATFORM_EXPORT bool ReadHostProfile(const std::string& iniPath, HostProfile* profile);
// The profile file: <program folder>/../res/platform.ini unless set (tests).
DW_PLATFORM_EXPORT void SetHostProfileFile(const std::string& iniPath);
DW_PLATFORM_EXPORT std::string HostProfileFile();
// The program folder: the folder of the running executable.
DW_PLATFORM_EXPORT std::string ProgramFolder();

// Run-time lookup of a kernel32 export by name, as the program does with GetProcAddress:
// the address of this layer's function ("IsWow64Process", "GetNativeSystemInfo",
// "GetProductInfo", "GetFirmwareEnvironmentVariableW", "SetFirmwareEnvironmentVariableW",
// ...), or null when unknown or listed in the profile's MissingExports.
DW_PLATFORM_EXPORT void* GetKernel32Export(const char* name);

}  // namespace platform
