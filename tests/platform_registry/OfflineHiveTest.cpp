// An installed Windows' offline SYSTEM hive: loaded under HKEY_LOCAL_MACHINE by name with
// the registry calls, and read with the offline-hive library.
#include "TestSupport.h"

#include "HiveAccess.h"
#include "platform/HiveFile.h"
#include "platform/WinHost.h"
#include "platform/WinPrivilege.h"
#include "platform/WinRegistry.h"

#include <cstring>
#include <map>

using namespace platform;
using namespace regtest;

namespace {

// MountedDevices as an MBR Windows has them: 12 bytes (disk signature, byte offset) per
// letter, a GPT form and a volume-name entry.
const std::map<std::string, std::vector<uint8_t>> kMounted = {
    {"\\DosDevices\\C:", {0x9e, 0x2a, 0x7b, 0x1d, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {"\\DosDevices\\D:", {0x9e, 0x2a, 0x7b, 0x1d, 0x00, 0x00, 0x50, 0x06, 0x01, 0x00, 0x00, 0x00}},
    {"\\DosDevices\\E:", {'D',  'M',  'I',  'O',  ':',  'I',  'D',  ':',  0x11, 0x22, 0x33, 0x44,
                          0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00}},
    {"\\??\\Volume{0d5e1fb1-0000-0000-0000-100000000000}",
     {0x9e, 0x2a, 0x7b, 0x1d, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00}},
};

// Writes bytes as the comma-separated lower-case pairs that .reg files use, high half first:
// {0x9e, 0x2a} becomes 9e,2a. The comma goes before each byte but the first, so none trails, and
// an empty vector gives an empty string.
std::string RegHex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ',';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Doubles each backslash, as quoted names in .reg files require: \DosDevices\C: becomes
// \\DosDevices\\C:. Other characters pass unchanged, so a name given here must not contain a
// double quote.
std::string Escape(const std::string& name) {
    std::string out;
    for (char c : name) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
}

// Gives each test a fresh SYSTEM hive holding the kMounted values and a ProductOptions key. The
// content is written as .reg text and merged by hivexregedit, so the code under test reads data
// that another program stored.
class OfflineHiveTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        m_hive = m_temp.File("Windows/System32/config/SYSTEM");
        ASSERT_EQ(0, RunTool({"mkdir", "-p", m_temp.File("Windows/System32/config")}));
        // The root key is named CMI-CreateHive{...} and not SYSTEM, so paths that begin with
        // SYSTEM cannot be matched against the root's own name.
        ASSERT_EQ(ERROR_SUCCESS, HiveFile::CreateEmpty(m_hive, "CMI-CreateHive{2A7FB991-7BBE-4F9D-B91E-7CB51D4737F5}"));
        std::string reg = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SYSTEM\\MountedDevices]\n";
        for (const auto& v : kMounted) reg += "\"" + Escape(v.first) + "\"=hex:" + RegHex(v.second) + "\n";
        reg +=
            "\n[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001]\n\n[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Control]\n";
        reg += "\n[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Control\\ProductOptions]\n\"ProductType\"=\"LanmanNT\"\n";
        WriteText(m_temp.File("fixture.reg"), reg);
        std::string out;
        // --prefix takes HKEY_LOCAL_MACHINE\SYSTEM off the key paths, so MountedDevices and
        // ControlSet001 end up directly below the hive's root.
        ASSERT_EQ(0, RunTool({"hivexregedit", "--merge", "--prefix", "HKEY_LOCAL_MACHINE\\SYSTEM", m_hive,
                              m_temp.File("fixture.reg")},
                             &out))
            << out;
    }
    // Host path of the hive file, as opposed to the name it gets when loaded.
    std::string m_hive;
};

TEST_F(OfflineHiveTest, LoadedUnderMachineReadsMountedDevicesByteExactAndUnloads) {
    // The privilege dance of the callers succeeds and changes nothing.
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), MAXIMUM_ALLOWED, &token));
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    // The low part of the LUID is the privilege constant itself and the high part is 0, which the
    // lookup of SeBackupPrivilege below confirms.
    tp.Privileges[0].Luid = {SE_RESTORE_PRIVILEGE, 0};
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr));
    // AdjustTokenPrivileges can return TRUE without having assigned each privilege, and then says
    // so through the last error; the return value alone proves little.
    EXPECT_EQ(ERROR_SUCCESS, GetLastError());
    LUID luid{};
    EXPECT_TRUE(LookupPrivilegeValueA(nullptr, "SeBackupPrivilege", &luid));
    EXPECT_EQ(static_cast<DWORD>(SE_BACKUP_PRIVILEGE), luid.LowPart);

    ASSERT_EQ(ERROR_SUCCESS, RegLoadKeyW(HKEY_LOCAL_MACHINE, U("TempSystem").c_str(), U(m_hive).c_str()));
    HKEY key = nullptr;
    // The hive's keys appear below the name chosen at loading, so its MountedDevices is reached
    // through TempSystem.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "TempSystem\\MountedDevices", 0, KEY_ALL_ACCESS, &key));

    std::map<std::string, std::vector<uint8_t>> seen;
    for (DWORD i = 0;; ++i) {
        char16_t name[16384];
        uint8_t data[2048];
        // The two lengths go in as capacities and come out as actual sizes, so they are set anew
        // on each pass. Otherwise a short entry would shrink the buffer offered to the next one.
        DWORD cch = 16384, type = 0, size = sizeof data;
        LSTATUS st = RegEnumValueW(key, i, name, &cch, nullptr, &type, data, &size);
        if (st == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(ERROR_SUCCESS, st);
        EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
        // On return cch is the name's length without the zero and size the exact byte count.
        seen[Utf16ToUtf8(name, cch)] = std::vector<uint8_t>(data, data + size);
    }
    // Comparing maps keeps the check independent of the order of enumeration.
    EXPECT_EQ(kMounted, seen);

    // Repoint C: as a rewrite would, then unload: the file holds the change.
    const uint8_t moved[12] = {0x9e, 0x2a, 0x7b, 0x1d, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00};
    // Bytes 4 to 11 are the little-endian partition offset. It moves from 00 00 10 00, which is
    // 0x100000 or 1 MiB, to 00 00 20 00, which is 0x200000 or 2 MiB; the disk signature in bytes 0
    // to 3 stays.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, U("\\DosDevices\\C:").c_str(), 0, REG_BINARY, moved, 12));
    ASSERT_EQ(ERROR_SUCCESS, RegFlushKey(key));
    // An open key below the loaded hive blocks unloading, so callers must close their keys first.
    // The same call succeeds once the key is closed.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegUnLoadKeyW(HKEY_LOCAL_MACHINE, U("TempSystem").c_str())) << "a key is open";
    ASSERT_EQ(ERROR_SUCCESS, RegCloseKey(key));
    ASSERT_EQ(ERROR_SUCCESS, RegUnLoadKeyW(HKEY_LOCAL_MACHINE, U("TempSystem").c_str()));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "TempSystem\\MountedDevices", 0, KEY_READ, &key));

    std::string reg;
    // With the hive unloaded, the tool reads the file itself, and its paths start at the hive's
    // root.
    ASSERT_EQ(0, RunTool({"hivexregedit", "--export", m_hive, "\\MountedDevices"}, &reg));
    // hex(3) is the export's spelling of REG_BINARY. D: is checked as well, to show that rewriting
    // C: left its neighbour alone.
    EXPECT_NE(std::string::npos, reg.find("\"\\\\DosDevices\\\\C:\"=hex(3):9e,2a,7b,1d,00,00,20,00,00,00,00,00"))
        << reg;
    EXPECT_NE(std::string::npos, reg.find("\"\\\\DosDevices\\\\D:\"=hex(3):9e,2a,7b,1d,00,00,50,06,01,00,00,00"))
        << reg;
}

TEST_F(OfflineHiveTest, LoadConflictsAndMissingFiles) {
    LogCapture log;
    ASSERT_EQ(ERROR_SUCCESS, RegLoadKeyA(HKEY_LOCAL_MACHINE, "TmpSoftWare", m_hive.c_str()));
    // The copy has the same content under another path, so a conflict over a name can be told from
    // a conflict over a file.
    const std::string copy = m_temp.File("copy");
    const std::vector<uint8_t> bytes = ReadBytes(m_hive);
    WriteText(copy, std::string(bytes.begin(), bytes.end()));

    struct Case {
        const char* name;
        std::string file;
        LSTATUS expected;
    };
    // The first row differs from TmpSoftWare in case alone and still collides. All rows fail, so
    // TmpBCD stays free and can serve several of them.
    const Case cases[] = {
        {"tmpsoftware", copy, ERROR_ALREADY_EXISTS},  // the name is in use
        {"SYSTEM", copy, ERROR_ALREADY_EXISTS},       // a hive of the registry folder
        {"TmpBCD", m_hive, ERROR_SHARING_VIOLATION},  // the file is mounted already
        {"TmpBCD", m_temp.File("none"), ERROR_FILE_NOT_FOUND},
        {"TmpBCD", m_temp.File("fixture.reg"), ERROR_BADDB},  // not a hive
        {"Two\\Levels", copy, ERROR_INVALID_PARAMETER},
        {"TmpBCD", "Q:\\Boot\\BCD", ERROR_PATH_NOT_FOUND},  // a volume nobody knows
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, RegLoadKeyA(HKEY_LOCAL_MACHINE, c.name, c.file.c_str())) << c.name << " " << c.file;
    EXPECT_TRUE(log.Contains("in use"));
    EXPECT_TRUE(log.Contains("already mounted"));

    // A volume path goes through the resolver.
    SetHivePathResolver([&](const std::string& windowsPath, std::string* host) {
        // Returning false tells the caller that the path has no host file.
        if (windowsPath != "C:\\Windows\\System32\\Config\\SYSTEM") return false;
        *host = copy;
        return true;
    });
    EXPECT_EQ(ERROR_SUCCESS, RegLoadKeyA(HKEY_LOCAL_MACHINE, "TempSystem", "C:\\Windows\\System32\\Config\\SYSTEM"));
    // The hive is found by name without regard to case, and the answer is the resolved host path,
    // not the volume path passed in.
    EXPECT_EQ(copy, LoadedHiveFile("TEMPSYSTEM"));
    // The resolver refers to the local variable copy, so it must be removed before this test
    // returns.
    SetHivePathResolver(nullptr);
    EXPECT_EQ(ERROR_SUCCESS, RegUnLoadKeyA(HKEY_LOCAL_MACHINE, "TempSystem"));
    EXPECT_EQ(ERROR_SUCCESS, RegUnLoadKeyA(HKEY_LOCAL_MACHINE, "TmpSoftWare"));
}

TEST_F(OfflineHiveTest, OfflineLibraryReadsTheHiveByItsOwnRootName) {
    HANDLE hive = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegAPI::OpenHiveW(U(m_hive).c_str(), &hive, false));
    ASSERT_TRUE(hive);

    HKEY key = nullptr;
    // Offline paths start with SYSTEM, though the root key of this hive has another name.
    ASSERT_EQ(ERROR_SUCCESS, RegAPI::RegOpenKeyExW(hive, U("SYSTEM\\MountedDevices").c_str(), 0, KEY_ALL_ACCESS, &key));
    char16_t cls[260];
    DWORD clsLen = 260, values = 0, maxName = 0, maxData = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegAPI::RegQueryInfoKeyW(key, cls, &clsLen, nullptr, nullptr, nullptr, nullptr, &values,
                                                      &maxName, &maxData, nullptr, nullptr));
    EXPECT_EQ(kMounted.size(), values);
    // The longest entry is E:, with 8 characters of DMIO:ID: and 16 further bytes, 24 in all.
    EXPECT_EQ(24u, maxData);

    std::map<std::string, std::vector<uint8_t>> seen;
    std::vector<char16_t> name(16384);
    // Sized from maxData, so the enumeration fails if the reported maximum is too small.
    std::vector<uint8_t> data(maxData);
    for (DWORD i = 0; i < values; ++i) {
        DWORD cch = 16384, type = 0, size = maxData;
        ASSERT_EQ(ERROR_SUCCESS, RegAPI::RegEnumValueW(key, i, name.data(), &cch, nullptr, &type, data.data(), &size));
        seen[Utf16ToUtf8(name.data(), cch)] = std::vector<uint8_t>(data.begin(), data.begin() + size);
    }
    EXPECT_EQ(kMounted, seen);
    DWORD cch = 16384;
    // Valid indexes run from 0 to values - 1, so the index values is the first one past the end.
    EXPECT_EQ(ERROR_NO_MORE_ITEMS,
              RegAPI::RegEnumValueW(key, values, name.data(), &cch, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegAPI::RegCloseKey(key));

    // The A form the start-up check uses, closing the subkey with CloseHive as it does.
    HKEY options = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegAPI::RegOpenKeyExA(hive, "SYSTEM\\ControlSet001\\Control\\ProductOptions", 0, 0xF003F, &options));
    char text[260] = {};
    DWORD type = 0, size = sizeof text;
    ASSERT_EQ(ERROR_SUCCESS,
              RegAPI::RegQueryValueExA(options, "ProductType", nullptr, &type, reinterpret_cast<BYTE*>(text), &size));
    EXPECT_STREQ("LanmanNT", text);
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    HANDLE asHive = options;
    // CloseHive takes a subkey's handle too, and sets the caller's variable to null.
    EXPECT_EQ(ERROR_SUCCESS, RegAPI::CloseHive(&asHive));
    EXPECT_EQ(nullptr, asHive);

    // Keys opened on a closed hive and unknown handles answer with codes, not crashes.
    ASSERT_EQ(ERROR_SUCCESS, RegAPI::RegOpenKeyExA(hive, "SYSTEM\\MountedDevices", 0, KEY_READ, &key));
    // Closing the hive succeeds while a key in it is still open.
    ASSERT_EQ(ERROR_SUCCESS, RegAPI::CloseHive(&hive));
    size = sizeof text;
    EXPECT_EQ(ERROR_KEY_DELETED, RegAPI::RegQueryValueExA(key, "x", nullptr, nullptr, nullptr, &size));
    // The orphaned key's handle stays valid for closing, once. The second close finds it unknown.
    EXPECT_EQ(ERROR_SUCCESS, RegAPI::RegCloseKey(key));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegAPI::RegCloseKey(key));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegAPI::CloseHive(&hive));
}

TEST_F(OfflineHiveTest, OfflineLibraryRefusesMissingAndDamagedHives) {
    LogCapture log;
    // A non-null start value shows that a failed open overwrites the output with null.
    HANDLE hive = reinterpret_cast<HANDLE>(1);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegAPI::OpenHiveA(m_temp.File("Windows/System32/config/SOFTWARE").c_str(), &hive, false));
    EXPECT_EQ(nullptr, hive);
    EXPECT_EQ(ERROR_BADDB, RegAPI::OpenHiveA(m_temp.File("fixture.reg").c_str(), &hive, false));
    EXPECT_TRUE(log.Contains("unusable"));
    HKEY key = nullptr;
    // The address of a local variable was not handed out as a handle, so it must be looked up and
    // refused, not dereferenced as one.
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegAPI::RegOpenKeyExA(&key, "SYSTEM", 0, KEY_READ, &key));
}

}  // namespace
