// Firmware variables live in the platform's firmware folder, never in the machine's.
#include "TestSupport.h"

#include "platform/HiveFile.h"
#include "platform/WinFirmware.h"
#include "platform/WinHost.h"
#include "platform/WinRegistry.h"

#include <sys/stat.h>

using namespace platform;
using namespace regtest;

namespace {

// Drives the firmware variable calls and checks their effect on disk: a variable written through
// the W setter is found as a file, read back through the ExW and A getters, then deleted. A second
// test switches the host to a BIOS profile and expects the calls to fail. Where a failure code
// matters, GetLastError is read straight after the failing call, before another call can replace
// it. Both tests use the GUID in kGlobal as the namespace of their named variables.
class FirmwareTest : public PlatformTest {};

const char kGlobal[] = "{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}";

TEST_F(FirmwareTest, VariablesRoundTripAsFilesOfTheFirmwareFolder) {
    EXPECT_EQ(m_temp.File("registry") + "/firmware", FirmwareFolder());

    // The UEFI probe of the boot-file generator.
    uint8_t probe[64];
    EXPECT_EQ(0u, GetFirmwareEnvironmentVariableW(U("").c_str(), U("{00000000-0000-0000-0000-000000000000}").c_str(),
                                                  probe, sizeof probe));
    EXPECT_EQ(ERROR_NOACCESS, GetLastError());

    const uint8_t order[] = {0x01, 0x00, 0x00, 0x00};
    // No attributes are passed here, yet the read below reports some.
    ASSERT_TRUE(SetFirmwareEnvironmentVariableW(U("BootOrder").c_str(), U(kGlobal).c_str(), const_cast<uint8_t*>(order),
                                                sizeof order));
    struct stat st {};
    // The file name is the variable name, a hyphen and the GUID in lower case without its braces.
    EXPECT_EQ(0, stat((FirmwareFolder() + "/BootOrder-8be4df61-93ca-11d2-aa0d-00e098032b8c").c_str(), &st));

    uint8_t back[16] = {};
    DWORD attributes = 0;
    EXPECT_EQ(4u, GetFirmwareEnvironmentVariableExW(U("BootOrder").c_str(), U(kGlobal).c_str(), back, sizeof back,
                                                    &attributes));
    EXPECT_EQ(0, memcmp(order, back, 4));
    EXPECT_EQ(7u, attributes);
    // The variable holds 4 bytes and the buffer 2, so the call returns 0 instead of a shortened
    // copy.
    EXPECT_EQ(0u, GetFirmwareEnvironmentVariableA("BootOrder", kGlobal, back, 2));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());

    struct Case {
        const char* name;
        const char* guid;
        DWORD error;
    };
    const Case cases[] = {
        {"Boot0001", kGlobal, ERROR_ENVVAR_NOT_FOUND},
        {"../../etc/passwd", kGlobal, ERROR_INVALID_PARAMETER},
        {"BootOrder", "{not-a-guid}", ERROR_INVALID_PARAMETER},
    };
    // The name becomes part of a file name, so one with path separators must fail as a bad
    // parameter, not as a variable that was not found.
    for (const Case& c : cases) {
        EXPECT_EQ(0u, GetFirmwareEnvironmentVariableA(c.name, c.guid, back, sizeof back)) << c.name;
        EXPECT_EQ(c.error, GetLastError()) << c.name;
    }
    EXPECT_FALSE(SetFirmwareEnvironmentVariableA("../escape", kGlobal, back, 4));

    // Null data of size 0 deletes the variable, which the next read confirms.
    ASSERT_TRUE(SetFirmwareEnvironmentVariableW(U("BootOrder").c_str(), U(kGlobal).c_str(), nullptr, 0));
    EXPECT_EQ(0u, GetFirmwareEnvironmentVariableA("BootOrder", kGlobal, back, sizeof back));
    EXPECT_EQ(ERROR_ENVVAR_NOT_FOUND, GetLastError());
}

TEST_F(FirmwareTest, BiosHostsHaveNoVariables) {
    HostProfile bios;
    bios.uefi = false;
    SetHostProfile(bios);
    uint8_t buf[64];
    EXPECT_EQ(0u, GetFirmwareEnvironmentVariableW(U("").c_str(), U("{00000000-0000-0000-0000-000000000000}").c_str(),
                                                  buf, sizeof buf));
    // The UEFI host answers the same probe with ERROR_NOACCESS, so the code tells the two kinds of
    // host apart.
    EXPECT_EQ(ERROR_INVALID_FUNCTION, GetLastError());
    EXPECT_FALSE(SetFirmwareEnvironmentVariableA("BootOrder", kGlobal, buf, 2));
    EXPECT_EQ(ERROR_INVALID_FUNCTION, GetLastError());
}

}  // namespace
