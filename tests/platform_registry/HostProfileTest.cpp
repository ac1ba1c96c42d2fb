// Host profiles switch what the version, WOW64, metrics and folder calls answer.
#include "TestSupport.h"

#include "platform/WinHost.h"

#include <cstdlib>
#include <cstring>

using namespace platform;
using namespace regtest;

namespace {

// Checks that the version, architecture, WOW64, metrics and folder calls answer from the current
// host profile. The profile comes from built-in defaults, from an ini file named by
// SetHostProfileFile, or straight from SetHostProfile. Each test installs its profile first and
// then asks the Windows calls, comparing the answers with expected values. The profile outlives a
// single call, so the tests that name an ini file drop that setting at their end.
class HostProfileTest : public PlatformTest {};

TEST_F(HostProfileTest, DefaultIsA64BitWindows10Workstation) {
    ResetHostProfile();
    // Nothing writes absent.ini, so the answers below have to come from the built-in defaults.
    SetHostProfileFile(m_temp.File("absent.ini"));
    OSVERSIONINFOEXA v{};
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_TRUE(GetVersionExA(&v));
    EXPECT_EQ(10u, v.dwMajorVersion);
    EXPECT_EQ(0u, v.dwMinorVersion);
    EXPECT_EQ(static_cast<DWORD>(VER_PLATFORM_WIN32_NT), v.dwPlatformId);
    EXPECT_EQ(VER_NT_WORKSTATION, v.wProductType);
    SYSTEM_INFO si{};
    GetNativeSystemInfo(&si);
    EXPECT_EQ(PROCESSOR_ARCHITECTURE_AMD64, si.wProcessorArchitecture);
    BOOL wow = TRUE;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow));
    EXPECT_FALSE(wow);
    EXPECT_EQ(0, GetSystemMetrics(SM_CLEANBOOT));
    char dir[260];
    // On success the length comes back without the terminating zero: C:\Windows\system32 has 19
    // characters.
    ASSERT_EQ(19u, GetSystemDirectoryA(dir, sizeof dir));
    EXPECT_STREQ("C:\\Windows\\system32", dir);

    // The shipped res/platform.ini describes the same host.
    const char* source = getenv("DW_SOURCE");
    ASSERT_TRUE(source);
    HostProfile shipped;
    ASSERT_TRUE(ReadHostProfile(std::string(source) + "/res/platform.ini", &shipped));
    // A default-constructed profile holds the built-in values, so a change to a default compared
    // here needs the same change in platform.ini.
    const HostProfile builtIn;
    EXPECT_EQ(builtIn.majorVersion, shipped.majorVersion);
    EXPECT_EQ(builtIn.buildNumber, shipped.buildNumber);
    EXPECT_EQ(builtIn.productType, shipped.productType);
    EXPECT_EQ(builtIn.is64Bit, shipped.is64Bit);
    EXPECT_EQ(builtIn.winPE, shipped.winPE);
    EXPECT_EQ(builtIn.safeMode, shipped.safeMode);
    EXPECT_EQ(builtIn.uefi, shipped.uefi);
    EXPECT_TRUE(shipped.missingExports.empty());
    ResetHostProfile();
    SetHostProfileFile("");
}

TEST_F(HostProfileTest, ProfilesFromIniFilesSwitchTheAnswers) {
    struct Case {
        const char* what;
        const char* ini;
        DWORD major, minor, build;
        const char* servicePack;
        BYTE productType;
        bool wow64;
        int cleanBoot;
        const char* systemDir;
        WORD nativeArch;
    };
    // Keys missing from a row keep their defaults, hence 10.0 build 19045 in the last two rows.
    // WinPE reports drive X: although the row sets SystemDrive=D. In the last row
    // MajorVersion=banana is dropped and leaves 10, while SystemDrive=E: works with its colon.
    const Case cases[] = {
        {"Windows 7 SP1", "MajorVersion=6\nMinorVersion=1\nBuildNumber=7601\nServicePack=Service Pack 1\n", 6, 1, 7601,
         "Service Pack 1", 1, false, 0, "C:\\Windows\\system32", PROCESSOR_ARCHITECTURE_AMD64},
        {"Server 2003 x86", "MajorVersion=5\nMinorVersion=2\nBuildNumber=3790\nProductType=3\nBitness=32\n", 5, 2, 3790,
         "", 3, false, 0, "C:\\Windows\\system32", PROCESSOR_ARCHITECTURE_INTEL},
        {"WinPE under WOW64", "WinPE=1\nWow64=1\nSystemDrive=D\n", 10, 0, 19045, "", 1, true, 0,
         "X:\\Windows\\system32", PROCESSOR_ARCHITECTURE_AMD64},
        {"safe mode, bad keys ignored", "SafeMode=2\nMajorVersion=banana\nSystemDrive=E:\nUnknown=1\n", 10, 0, 19045,
         "", 1, false, 2, "E:\\Windows\\system32", PROCESSOR_ARCHITECTURE_AMD64},
    };
    for (const Case& c : cases) {
        const std::string ini = m_temp.File("platform.ini");
        // The row's keys land under [Host]. MajorVersion=99 sits under [Other], so a reader that
        // ignored sections would report 99.
        WriteText(ini, std::string("; test host\n[Other]\nMajorVersion=99\n[Host]\n") + c.ini);
        ResetHostProfile();
        SetHostProfileFile(ini);

        OSVERSIONINFOEXA v{};
        // The fill makes a field that GetVersionExA leaves unwritten show up as 0x5A bytes instead
        // of a plausible zero. The size is set afterwards because the fill overwrites it too.
        std::memset(&v, 0x5A, sizeof v);
        v.dwOSVersionInfoSize = sizeof v;
        ASSERT_TRUE(GetVersionExA(&v)) << c.what;
        EXPECT_EQ(c.major, v.dwMajorVersion) << c.what;
        EXPECT_EQ(c.minor, v.dwMinorVersion) << c.what;
        EXPECT_EQ(c.build, v.dwBuildNumber) << c.what;
        EXPECT_STREQ(c.servicePack, v.szCSDVersion) << c.what;
        EXPECT_EQ(c.productType, v.wProductType) << c.what;
        BOOL wow = FALSE;
        IsWow64Process(GetCurrentProcess(), &wow);
        EXPECT_EQ(c.wow64, wow != FALSE) << c.what;
        EXPECT_EQ(c.cleanBoot, GetSystemMetrics(SM_CLEANBOOT)) << c.what;
        char dir[260];
        GetSystemDirectoryA(dir, sizeof dir);
        EXPECT_STREQ(c.systemDir, dir) << c.what;
        SYSTEM_INFO si{};
        GetNativeSystemInfo(&si);
        // The native call reports the machine and not the process, so the WOW64 row still expects
        // AMD64; Bitness=32 gives INTEL.
        EXPECT_EQ(c.nativeArch, si.wProcessorArchitecture) << c.what;
    }
    SetHostProfileFile("");
}

TEST_F(HostProfileTest, VersionRecordSizesAndFailures) {
    HostProfile p;
    p.majorVersion = 6;
    p.minorVersion = 0;
    SetHostProfile(p);

    OSVERSIONINFOA plain{};
    // The size field tells the call which record it was given. Both the plain and the extended
    // size are accepted, and 100 matches neither.
    plain.dwOSVersionInfoSize = sizeof plain;
    EXPECT_TRUE(GetVersionExA(&plain));
    EXPECT_EQ(6u, plain.dwMajorVersion);

    OSVERSIONINFOEXA wrong{};
    wrong.dwOSVersionInfoSize = 100;
    EXPECT_FALSE(GetVersionExA(&wrong));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());

    p.versionQueryFails = true;
    p.missingExports = {"GetProductInfo"};
    SetHostProfile(p);
    OSVERSIONINFOEXA v{};
    v.dwOSVersionInfoSize = sizeof v;
    EXPECT_FALSE(GetVersionExA(&v));
    // An export listed as missing and a name that is not known at all both give null, so callers
    // need a single check.
    EXPECT_EQ(nullptr, GetKernel32Export("GetProductInfo"));
    EXPECT_EQ(reinterpret_cast<void*>(&IsWow64Process), GetKernel32Export("IsWow64Process"));
    EXPECT_EQ(nullptr, GetKernel32Export("NoSuchExport"));

    char small[4];
    // When the buffer is too small the result counts the zero: 19 characters plus 1 is 20, against
    // 19 on success.
    EXPECT_EQ(20u, GetSystemDirectoryA(small, sizeof small)) << "the size needed, with the zero";
    BOOL wow = FALSE;
    EXPECT_FALSE(IsWow64Process(reinterpret_cast<HANDLE>(0x1234), &wow));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

}  // namespace
