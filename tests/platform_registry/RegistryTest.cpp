// The Reg* calls over the hives of the registry folder.
#include "TestSupport.h"

#include "platform/HiveFile.h"
#include "platform/WinHost.h"
#include "platform/WinRegistry.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

using namespace platform;
using namespace regtest;

namespace {

// Runs the Reg* calls against hive files in a temporary registry folder and checks the results
// twice: through the calls themselves and with the hivex tools on the files.
// HKEY_LOCAL_MACHINE\SOFTWARE maps to the file SOFTWARE and HKEY_CURRENT_USER to NTUSER.DAT.
// Writes are expected on disk when the call returns, so the tools can run right after it. Reads
// are expected to leave the file untouched. Other tests cover the 32-bit view, bad handles and
// damaged hives, and writes from several threads.
class RegistryTest : public PlatformTest {
protected:
    // Host path of a hive file in the registry folder, for the tools and for direct file checks.
    std::string Hive(const char* name) const { return m_temp.File(std::string("registry/") + name); }

    // hivexget's answer for one value ("" when it fails).
    std::string HivexGet(const char* hive, const std::string& key, const std::string& value) const {
        std::string out;
        // A failed run gives the text <missing>, which cannot be confused with a value whose
        // content is empty. On success the tool's output keeps its line end, so the expected
        // strings end in a newline.
        if (RunTool({"hivexget", Hive(hive), key, value}, &out) != 0) return "<missing>";
        return out;
    }

    // Creates or opens a key and returns its handle, which the caller must close. A failure is
    // recorded here without stopping the test, so callers check the result for null before using
    // it.
    HKEY Create(HKEY root, const char* path, REGSAM sam = KEY_ALL_ACCESS) {
        HKEY key = nullptr;
        DWORD disposition = 0;
        EXPECT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &key, &disposition));
        return key;
    }
};

// Lays text out as UTF-16 with the low byte first, the form in which registry strings are stored:
// U+00C4 gives c4 00. With withZero set, a two-byte terminator follows; without it the bytes end
// with the text.
std::vector<uint8_t> Utf16Bytes(const std::u16string& s, bool withZero) {
    std::vector<uint8_t> out;
    for (char16_t c : s) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    if (withZero) {
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

TEST_F(RegistryTest, ValuesOfEveryTypeReadBackWithTheHivexTools) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\VARNOK\\KSV");
    ASSERT_TRUE(key);

    const std::u16string language = U("Deutsch ÄÖÜ");
    const std::vector<uint8_t> languageBytes = Utf16Bytes(language, true);
    const uint32_t startChk = 1;
    // Eight different bytes, so a swapped or halved value cannot pass unnoticed.
    const uint64_t big = 0x0102030405060708ull;
    const uint8_t binary[] = {0x9e, 0x2a, 0x7b, 0x1d, 0x00, 0x7e, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // The length 8 is given explicitly because the literal contains zeros that would otherwise end
    // it: two times three characters and a zero. The added terminator is the second zero that
    // closes the list, which makes 18 bytes.
    const std::vector<uint8_t> multi = Utf16Bytes(std::u16string(u"{a}\0{b}\0", 8), true);
    const std::vector<uint8_t> expand = Utf16Bytes(U("%SystemRoot%\\x"), true);

    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, U("Language").c_str(), 0, REG_SZ, languageBytes.data(),
                                            static_cast<DWORD>(languageBytes.size())));
    // The size 8 covers the letters of MainLand without its zero; the read further down expects
    // that same size.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Oem", 0, REG_SZ, reinterpret_cast<const BYTE*>("MainLand"), 8));
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExA(key, "StartChk", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&startChk), 4));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Big", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&big), 8));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Bin", 0, REG_BINARY, binary, sizeof binary));
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExW(key, U("Order").c_str(), 0, REG_MULTI_SZ, multi.data(), static_cast<DWORD>(multi.size())));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, U("Path").c_str(), 0, REG_EXPAND_SZ, expand.data(),
                                            static_cast<DWORD>(expand.size())));
    ASSERT_EQ(ERROR_SUCCESS, RegCloseKey(key));

    // Every write is on disk at once, readable by the real peers.
    EXPECT_EQ("Deutsch ÄÖÜ\n", HivexGet("SOFTWARE", "VARNOK\\KSV", "Language"));
    EXPECT_EQ("MainLand\n", HivexGet("SOFTWARE", "VARNOK\\KSV", "Oem"));
    EXPECT_EQ("1\n", HivexGet("SOFTWARE", "VARNOK\\KSV", "StartChk"));
    // 0x0102030405060708 in decimal.
    EXPECT_EQ("72623859790382856\n", HivexGet("SOFTWARE", "VARNOK\\KSV", "Big"));
    std::string reg;
    ASSERT_EQ(0,
              RunTool({"hivexregedit", "--export", "--prefix", "HKEY_LOCAL_MACHINE\\SOFTWARE", Hive("SOFTWARE"), "\\"},
                      &reg));
    EXPECT_NE(std::string::npos, reg.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\VARNOK\\KSV]"));
    EXPECT_NE(std::string::npos, reg.find("\"Bin\"=hex(3):9e,2a,7b,1d,00,7e,00,00,00,00,00,00")) << reg;
    EXPECT_NE(std::string::npos, reg.find("\"StartChk\"=dword:00000001")) << reg;
    // hex(7) is REG_MULTI_SZ. The 18 bytes are {a}, a zero, {b}, a zero and the closing zero, two
    // bytes for each character.
    EXPECT_NE(std::string::npos, reg.find("\"Order\"=hex(7):7b,00,61,00,7d,00,00,00,7b,00,62,00,7d,00,00,00,00,00"))
        << reg;

    // Read back through the calls, in both forms, with the buffer conventions.
    HKEY read = nullptr;
    // The key was created as Software\VARNOK\KSV, so this open also checks that paths match
    // without case.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\varnok\\ksv", 0, KEY_READ, &read));
    DWORD type = 0, size = 0;
    // With a null buffer the call succeeds and reports the type and the size needed: 11 characters
    // and a zero, 24 bytes.
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(read, U("LANGUAGE").c_str(), nullptr, &type, nullptr, &size));
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    EXPECT_EQ(languageBytes.size(), size);
    std::vector<uint8_t> buf(size);
    // 4 bytes are too few for 24. The call fails with ERROR_MORE_DATA but still stores the full
    // size in small, so a caller can allocate and try again.
    DWORD small = 4;
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(read, U("Language").c_str(), nullptr, &type, buf.data(), &small));
    EXPECT_EQ(languageBytes.size(), small);
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(read, U("Language").c_str(), nullptr, &type, buf.data(), &size));
    EXPECT_EQ(languageBytes, buf);

    char text[100] = {};
    // The size was overwritten by the previous query, so it must be set to the capacity before
    // each new one.
    size = sizeof text;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(read, "Language", nullptr, &type, reinterpret_cast<BYTE*>(text), &size));
    // The A form converts the stored UTF-16 to the encoding of this file's narrow strings, umlauts
    // included.
    EXPECT_STREQ("Deutsch ÄÖÜ", text);
    size = sizeof text;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(read, "oem", nullptr, &type, reinterpret_cast<BYTE*>(text), &size));
    EXPECT_EQ(8u, size);  // stored without a terminating zero, as written

    uint8_t bin[12] = {};
    size = sizeof bin;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(read, "Bin", nullptr, &type, bin, &size));
    EXPECT_EQ(0, std::memcmp(bin, binary, sizeof bin));
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);

    DWORD values = 0, maxName = 0, maxData = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(read, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                                              &maxName, &maxData, nullptr, nullptr));
    // Language, Oem, StartChk, Big, Bin, Order and Path.
    EXPECT_EQ(7u, values);
    // Counted in characters and without the terminating zero.
    EXPECT_EQ(8u, maxName);             // "StartChk", "Language"
    // Path has 14 characters and a zero, 30 bytes, against 24 for Language and 18 for Order.
    EXPECT_EQ(expand.size(), maxData);  // the longest value
    // The handle was opened with KEY_READ, and the access asked for at opening limits what it may
    // do later.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegSetValueExA(read, "X", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&startChk), 4))
        << "a key opened for reading takes no writes";
    RegCloseKey(read);
}

// Types beyond the named ones (a hive may hold any 32-bit type) round-trip unchanged, in
// both directions with the hivex tools.
TEST_F(RegistryTest, TypesAboveTheNamedOnesKeepTheirValue) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\VARNOK\\Types");
    ASSERT_TRUE(key);
    const uint8_t data[] = {1, 2, 3};
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Odd", 0, 0x12345678, data, sizeof data));
    ASSERT_EQ(ERROR_SUCCESS, RegCloseKey(key));
    std::string reg;
    ASSERT_EQ(0, RunTool({"hivexregedit", "--export", Hive("SOFTWARE"), "\\VARNOK\\Types"}, &reg));
    // The tool writes unnamed types as hex(type) with the type in hexadecimal, so 0x12345678
    // appears digit for digit.
    EXPECT_NE(std::string::npos, reg.find("\"Odd\"=hex(12345678):01,02,03")) << reg;

    const std::string merge = m_temp.File("types.reg");
    // The types in this text are hexadecimal too: hex(10) is type 0x10, or 16, and ffffffff is the
    // largest 32-bit type.
    WriteText(merge,
              "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\VARNOK\\Types]\n"
              "\"Wide\"=hex(ffffffff):aa\n\"Sixteen\"=hex(10):bb\n");
    // This merge changes the hive file behind the back of the registry calls. The open that
    // follows must see the new values, so a hive already in memory may not be used without
    // noticing that its file changed. The test's key was closed beforehand.
    ASSERT_EQ(
        0, RunTool({"hivexregedit", "--merge", "--prefix", "HKEY_LOCAL_MACHINE\\SOFTWARE", Hive("SOFTWARE"), merge}));
    HKEY read = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\VARNOK\\Types", 0, KEY_READ, &read));
    const struct {
        const char* name;
        DWORD type;
    } expected[] = {{"Odd", 0x12345678}, {"Wide", 0xFFFFFFFF}, {"Sixteen", 0x10}};
    for (const auto& e : expected) {
        DWORD type = 0, size = 0;
        // Null data asks for type and size alone, which is enough here.
        EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(read, e.name, nullptr, &type, nullptr, &size)) << e.name;
        EXPECT_EQ(e.type, type) << e.name;
    }
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(read));
}

TEST_F(RegistryTest, EnumerationAndDeletion) {
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers");
    ASSERT_TRUE(key);
    const uint32_t one = 1;
    for (const char* name : {"DisableAutoplay", "Second"})
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4));

    char16_t name[64];
    DWORD cch = 64, type = 0, data = 0, size = 4;
    ASSERT_EQ(ERROR_SUCCESS, RegEnumValueW(key, 0, name, &cch, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size));
    // cch comes back as the name's length, so it bounds the string.
    EXPECT_EQ(U("DisableAutoplay"), std::u16string(name, cch));
    // Three characters cannot hold Second, which needs six and a zero.
    cch = 3;
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueW(key, 1, name, &cch, nullptr, nullptr, nullptr, nullptr));
    cch = 64;
    // Two values exist, at indexes 0 and 1, so index 2 is past the end.
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueW(key, 2, name, &cch, nullptr, nullptr, nullptr, nullptr));

    ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueA(key, "SECOND"));
    // The first deletion matched SECOND without case; repeating it in the original spelling shows
    // that the value is really gone.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueA(key, "Second"));
    RegCloseKey(key);
    // The deletion must have reached the file as well, while the neighbouring value stays.
    EXPECT_EQ(
        "<missing>",
        HivexGet("NTUSER.DAT", "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers", "Second"));
    EXPECT_EQ("1\n", HivexGet("NTUSER.DAT", "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers",
                              "DisableAutoplay"));

    HKEY parent = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer",
                                           0, KEY_ALL_ACCESS, &parent));
    char sub[64];
    // The length counts characters; sizeof fits because a char is one byte. It is set again before
    // the next enumeration, as the call overwrites it.
    cch = sizeof sub;
    ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExA(parent, 0, sub, &cch, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ("AutoplayHandlers", sub);
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(parent, "autoplayhandlers"));
    cch = sizeof sub;
    // Index 0 held the key just deleted, so the parent has no subkeys left.
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyExA(parent, 0, sub, &cch, nullptr, nullptr, nullptr, nullptr));
    // Software still contains Microsoft, and RegDeleteKeyA does not remove a tree.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_CURRENT_USER, "Software")) << "a key with subkeys stays";
    RegCloseKey(parent);

    // Names outside ASCII match without case too.
    HKEY wide = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, U("Software\\Ключ Änderung").c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &wide, nullptr));
    RegCloseKey(wide);
    EXPECT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(HKEY_CURRENT_USER, U("SOFTWARE\\КЛЮЧ äNDERUNG").c_str(), 0, KEY_READ, &wide));
    RegCloseKey(wide);

    // HKEY_LOCAL_MACHINE lists its hives; nothing is made directly below it.
    HKEY lm = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "", 0, KEY_READ, &lm));
    cch = sizeof sub;
    ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExA(lm, 0, sub, &cch, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ("SOFTWARE", sub);
    RegCloseKey(lm);
    HKEY bad = nullptr;
    // The entries directly below this root are hives, so a new one comes from loading a file, not
    // from creating a key.
    EXPECT_EQ(ERROR_ACCESS_DENIED,
              RegCreateKeyExA(HKEY_LOCAL_MACHINE, "NewTop", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &bad, nullptr));
}

// Every call that only reads (opening, querying, enumerating, creating a key that is there, a
// flush with nothing changed) leaves the hive file as it was: the same bytes, the same change
// time, the same file, and no other file beside it.
TEST_F(RegistryTest, ReadsLeaveTheHiveFileAsItWas) {
    // A user hive whose Software\Bench holds 200 keys, written in one commit.
    const std::string hive = Hive("NTUSER.DAT");
    // HiveFile is used here without the registry calls, so the folder is made by hand first.
    ASSERT_EQ(0, RunTool({"mkdir", "-p", m_temp.File("registry")}));
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), HiveFile::CreateEmpty(hive, "ROOT"));
    {
        DWORD error = 0;
        // The inner block destroys this object before the registry calls open the same file, so
        // two copies of the hive are not in use at once.
        std::unique_ptr<HiveFile> file = HiveFile::Open(hive, true, &error);
        ASSERT_TRUE(file);
        for (DWORD k = 0; k < 200; ++k) {
            const std::string key = "Software\\Bench\\Key" + std::to_string(k);
            ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), file->CreateKey(key));
            // Each key stores its own index, so Key42 must later read back as 42.
            ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), file->SetValue(key, "Value", REG_DWORD, &k, 4));
        }
        ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), file->Commit());
    }
    // A change time in the past, so that any rewrite shows in it.
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, hive.c_str(), past, 0));
    struct stat before {};
    // Taken after the time was set back, so the record holds the old time and the inode to compare
    // with.
    ASSERT_EQ(0, stat(hive.c_str(), &before));
    const std::vector<uint8_t> bytes = ReadBytes(hive);
    std::string listing;
    // -a lists hidden names too, so a leftover file beside the hive shows even if its name starts
    // with a dot.
    ASSERT_EQ(0, RunTool({"ls", "-a", m_temp.File("registry")}, &listing));

    for (int round = 0; round < 2; ++round) {  // a second round reads the hive already loaded
        HKEY key = nullptr;
        // The case differs from the stored Software\Bench\Key42, so the match without case is also
        // covered by the unchanged-file check.
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\bench\\KEY42", 0, KEY_READ, &key));
        DWORD value = 0, size = 4, type = 0;
        EXPECT_EQ(ERROR_SUCCESS,
                  RegQueryValueExA(key, "value", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size));
        EXPECT_EQ(42u, value);
        size = 4;
        EXPECT_EQ(ERROR_SUCCESS,
                  RegQueryValueExW(key, U("Value").c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size));
        // A failed lookup is a read as well and may not touch the file.
        EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(key, "Missing", nullptr, nullptr, nullptr, nullptr));
        // Nothing was changed, so the flush must succeed without writing.
        EXPECT_EQ(ERROR_SUCCESS, RegFlushKey(key));
        EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));

        HKEY parent = nullptr;
        DWORD disposition = 0;
        // Creating a key that exists opens it. KEY_ALL_ACCESS matters here: merely holding write
        // access must not mark the hive as changed.
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Bench", 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &parent, &disposition));
        EXPECT_EQ(static_cast<DWORD>(REG_OPENED_EXISTING_KEY), disposition);
        DWORD subKeys = 0;
        EXPECT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(parent, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(200u, subKeys);
        char name[64];
        DWORD cch = sizeof name;
        FILETIME written{};
        // The 200 keys have indexes 0 to 199, so this reads the last one.
        EXPECT_EQ(ERROR_SUCCESS, RegEnumKeyExA(parent, 199, name, &cch, nullptr, nullptr, nullptr, &written));
        cch = sizeof name;
        // The values sit in the subkeys and Bench has none of its own, so index 0 is already past
        // the end.
        EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueA(parent, 0, name, &cch, nullptr, nullptr, nullptr, nullptr));
        // The names run from Key0 to Key199, so Key200 is the first that does not exist.
        EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(parent, "Key200", 0, KEY_READ, &key));
        EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(parent));
    }

    struct stat after {};
    ASSERT_EQ(0, stat(hive.c_str(), &after));
    // A rewrite through a temporary file and a rename would give the path a new inode, even with
    // equal bytes and a restored time.
    EXPECT_EQ(before.st_ino, after.st_ino) << "the hive was replaced";
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(bytes, ReadBytes(hive));
    std::string listingAfter;
    ASSERT_EQ(0, RunTool({"ls", "-a", m_temp.File("registry")}, &listingAfter));
    EXPECT_EQ(listing, listingAfter);
}

TEST_F(RegistryTest, TheThirtyTwoBitViewLandsUnderWow6432Node) {
    // One combination of process kind, requested view and path, with the place where the key must
    // appear in the SOFTWARE hive.
    struct Case {
        const char* what;
        bool wow64Process;
        REGSAM view;
        const char* path;
        const char* expectedKey;  // below the SOFTWARE hive's root
    };
    // The flag decides if there is one; otherwise the process kind does. In the first row
    // SOFTWARE\Varnok\KSV with the 32-bit flag becomes Wow6432Node\Varnok\KSV. The last path
    // already names the node, which must not be inserted twice. Each row has its own last key, so
    // a value found cannot come from an earlier row.
    const Case cases[] = {
        {"64-bit process, 32-bit view", false, KEY_WOW64_32KEY, "SOFTWARE\\Varnok\\KSV", "Wow6432Node\\Varnok\\KSV"},
        {"64-bit process, default view", false, 0, "SOFTWARE\\Varnok\\KLT", "Varnok\\KLT"},
        {"WOW64 process, default view", true, 0, "SOFTWARE\\Varnok\\W1", "Wow6432Node\\Varnok\\W1"},
        {"WOW64 process, 64-bit view", true, KEY_WOW64_64KEY, "SOFTWARE\\Varnok\\W2", "Varnok\\W2"},
        {"explicit node, 32-bit view", false, KEY_WOW64_32KEY, "SOFTWARE\\Wow6432Node\\Varnok\\W3",
         "Wow6432Node\\Varnok\\W3"},
    };
    for (const Case& c : cases) {
        HostProfile profile;
        profile.wow64 = c.wow64Process;
        // The profile must be in place before the key is created, since it decides the default
        // view.
        SetHostProfile(profile);
        HKEY key = Create(HKEY_LOCAL_MACHINE, c.path, KEY_ALL_ACCESS | c.view);
        ASSERT_TRUE(key) << c.what;
        // The size 2 is the letter x and its zero.
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Language", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2));
        RegCloseKey(key);
        EXPECT_EQ("x\n", HivexGet("SOFTWARE", c.expectedKey, "Language")) << c.what;
    }
    // The two views see different keys.
    SetHostProfile(HostProfile());
    HKEY key = nullptr;
    // Row one wrote KSV through the 32-bit view and no row wrote it through the other, so the
    // default view of a 64-bit process must not find it.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Varnok\\KSV", 0, KEY_READ, &key));
    EXPECT_EQ(ERROR_SUCCESS,
              RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Varnok\\KSV", 0, KEY_READ | KEY_WOW64_32KEY, &key));
    RegCloseKey(key);
}

TEST_F(RegistryTest, BadInputGivesWindowsCodesAndALogLine) {
    // Collects log lines from here on, so the checks below can match each failure with its
    // message.
    LogCapture log;
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Varnok");
    ASSERT_TRUE(key);
    const uint32_t dword = 7;
    HKEY out = nullptr;
    // 300 characters exceed the 255 allowed in a single key name.
    const std::string longName(300, 'n');

    int dummy = 0;
    // A real, readable address that the registry calls did not hand out. It must be rejected as
    // unknown instead of being read as a key.
    HKEY bogus = reinterpret_cast<HKEY>(&dummy);
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegSetValueExA(bogus, "x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), 4));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(bogus));
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegOpenKeyExA(HKEY_CURRENT_USER, ("Software\\" + longName).c_str(), 0, KEY_READ, &out));
    // A REG_DWORD must be exactly 4 bytes and a REG_QWORD 8; 3 and 4 are refused rather than
    // padded.
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegSetValueExA(key, "Short", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), 3));
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegSetValueExA(key, "Q", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&dword), 4));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "NotLoaded\\Key", 0, KEY_READ, &out));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegUnLoadKeyA(HKEY_LOCAL_MACHINE, "NotLoaded"));
    EXPECT_TRUE(log.Contains("invalid key handle"));
    EXPECT_TRUE(log.Contains("longer than 255"));
    EXPECT_TRUE(log.Contains("do not fit value type"));
    EXPECT_TRUE(log.Contains("no hive loaded as NotLoaded"));
    EXPECT_TRUE(log.Contains("no hive is loaded as NotLoaded"));

    // A damaged SYSTEM hive is reported and never overwritten.
    const std::string system = Hive("SYSTEM");
    // The text starts with regf, the signature of a hive, so a check of the first four bytes alone
    // would accept it.
    WriteText(system, "regf but not really a hive");
    const std::vector<uint8_t> before = ReadBytes(system);
    EXPECT_EQ(ERROR_BADDB, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\Select", 0, KEY_READ, &out));
    // Creating is the riskier call, as it makes a missing hive. A damaged one must count as an
    // error and not as missing, or the file would be replaced by an empty hive.
    EXPECT_EQ(ERROR_BADDB, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\Select", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                           &out, nullptr));
    EXPECT_EQ(before, ReadBytes(system));
    EXPECT_TRUE(log.Contains("unusable"));
    RegCloseKey(key);

    // A key deleted or a registry folder switched under an open handle.
    key = Create(HKEY_CURRENT_USER, "Software\\Gone");
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Gone"));
    // The handle is still known, so the code is ERROR_KEY_DELETED and not ERROR_INVALID_HANDLE.
    EXPECT_EQ(ERROR_KEY_DELETED, RegSetValueExA(key, "x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), 4));
    RegCloseKey(key);
    key = Create(HKEY_CURRENT_USER, "Software\\Old");
    // Open handles belong to the hives of the old folder. After the switch they must not write
    // into the new one.
    SetRegistryFolder(m_temp.File("other"));
    EXPECT_EQ(ERROR_KEY_DELETED, RegSetValueExA(key, "x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), 4));
    // Closing still works on a stale handle, so callers can release it as usual.
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
}

TEST_F(RegistryTest, WritesFromSeveralThreadsAllLand) {
    constexpr int kThreads = 4, kWrites = 25;
    // Worker threads count failures here, and the assertion runs on the main thread after the
    // join.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while threads may still be starting.
        threads.emplace_back([t, &failures] {
            HKEY key = nullptr;
            // Each thread has its own key, but all keys lie in the same hive, so the writes
            // compete for one file.
            std::string path = "Software\\Threads\\T" + std::to_string(t);
            if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                nullptr) != ERROR_SUCCESS) {
                ++failures;
                return;
            }
            for (DWORD i = 0; i < kWrites; ++i) {
                std::string name = "V" + std::to_string(i);
                DWORD back = 0, size = 4;
                // Each write is read back at once, so a write lost to another thread's update
                // shows immediately. The read is skipped when the write fails, so one round adds
                // at most one failure.
                if (RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4) != 0 ||
                    RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&back), &size) != 0 ||
                    back != i)
                    ++failures;
            }
            RegCloseKey(key);
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(0, failures.load());
    std::string reg;
    ASSERT_EQ(0, RunTool({"hivexregedit", "--export", Hive("NTUSER.DAT"), "\\"}, &reg));
    // The closing bracket ties the match to the key's own header line, followed directly by its
    // first value.
    for (int t = 0; t < kThreads; ++t)
        EXPECT_NE(std::string::npos, reg.find("\\Software\\Threads\\T" + std::to_string(t) + "]\n\"V0\"")) << t;
    // 4 threads with 25 writes give 100 values. Counting them in the exported file shows that none
    // was lost on disk, even if the reads in memory succeeded.
    EXPECT_EQ(static_cast<size_t>(kThreads * kWrites), [&] {
        size_t n = 0;
        // Searching on from at + 1 steps past the current match; without it the loop would find
        // the same one forever.
        for (size_t at = reg.find("=dword:"); at != std::string::npos; at = reg.find("=dword:", at + 1)) ++n;
        return n;
    }());
}

}  // namespace
