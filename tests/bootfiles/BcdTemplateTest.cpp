// The carried BCD templates and the raw BCD patch: template content read back with hivexget,
// the choice by version, and the byte-exact rewrite of device identities in a store file.
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

#include <BcdRawPatch.h>
#include <BcdTemplates.h>
#include <SystemFileBios.h>
#include <SystemFileUefi.h>
#include <WinPeLettersCrc64.h>

#include "BootFixture.h"

using namespace bootfixture;

namespace {

// Checks the boot store templates and the code that rewrites disk and partition identities inside
// them, both on raw bytes and on values that hivexget reads back. Count, Le and MbrRecords find or
// build byte patterns without the code under test, so they can judge its results. kTemplates says
// what each template must contain and drives the content test. The patch tests write a template or
// hand-made cells to a temporary store, run the patch and compare the bytes before and after. The
// last tests call the checksum, path prefix and template replacement functions directly on
// buffers.
const char* const kBootMgr = "\\Objects\\{9dea862c-5cdd-4e70-acc1-f32b344d4795}";

// Looks at each byte position, so a match needs no alignment. The bound is a sum rather than a
// difference, so a needle longer than hay gives 0 instead of an unsigned wrap.
size_t Count(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle) {
    size_t n = 0;
    for (size_t i = 0; i + needle.size() <= hay.size(); ++i)
        if (std::memcmp(&hay[i], needle.data(), needle.size()) == 0) ++n;
    return n;
}

// Little-endian bytes of v, padded with zeros: Le(0x200000, 16) is 00 00 20 followed by 13 zero
// bytes. The limit of 8 keeps the shift below 64 bits, beyond which it would be undefined.
std::vector<uint8_t> Le(uint64_t v, size_t bytes) {
    std::vector<uint8_t> out(bytes);
    for (size_t i = 0; i < bytes && i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
    return out;
}

// Positions of MBR device records (offset at p, signature at p + 24).
std::vector<size_t> MbrRecords(const std::vector<uint8_t>& bytes, uint64_t offset, uint32_t signature) {
    std::vector<size_t> at;
    // Only positions that are multiples of 4 are tried; p + 28 is the end of the signature, the
    // last field read.
    for (size_t p = 0; p + 28 <= bytes.size(); p += 4) {
        uint64_t o;
        uint32_t s;
        std::memcpy(&o, &bytes[p], 8);
        std::memcpy(&s, &bytes[p + 24], 4);
        if (o == offset && s == signature) at.push_back(p);
    }
    return at;
}

// The version holds the major number in its upper 32 bits and the minor number in the lower ones:
// 0x600000001 is 6.1.
struct TemplateCase {
    const char* name;
    BcdFirmware firmware;
    uint64_t version;
    uint32_t size;
    const char* loader;       // the Windows loader object
    const char* description;  // its 12000004
    const char* loaderPath;   // its 12000002
};

// Each version here is just one that selects the template; ChoiceByTargetVersion covers further
// ones. The three UEFI templates have equal sizes, so a size alone cannot tell them apart.
const TemplateCase kTemplates[] = {
    {"uefi_win7", BcdFirmware::Uefi, 0x600000001ull, 32768, "{c31a2e3f-6dc9-11e3-b483-9a15da3825f7}", "Windows 7",
     "\\Windows\\system32\\winload.efi"},
    {"uefi_win8", BcdFirmware::Uefi, 0x600000003ull, 32768, "{c31a2e3f-6dc9-11e3-b483-9a15da3825f7}", "Windows 8",
     "\\Windows\\system32\\winload.efi"},
    {"uefi_win10", BcdFirmware::Uefi, 0xA00000000ull, 32768, "{c31a2e3f-6dc9-11e3-b483-9a15da3825f7}", "Windows 10",
     "\\Windows\\system32\\winload.efi"},
    {"bios_win7", BcdFirmware::Bios, 0x600000000ull, 24576, "{5028d455-c75e-11e3-afd4-977265cb29a6}", "Windows 7",
     "\\Windows\\system32\\winload.exe"},
    {"bios_win8", BcdFirmware::Bios, 0x600000002ull, 24576, "{5028d455-c75e-11e3-afd4-977265cb29a6}", "Windows 8",
     "\\Windows\\system32\\winload.exe"},
    {"bios_win10", BcdFirmware::Bios, 0x600000004ull, 28672, "{5028d455-c75e-11e3-afd4-977265cb29a6}", "Windows 10",
     "\\Windows\\system32\\winload.exe"},
};

}  // namespace

TEST(BcdTemplates, EachTemplateIsAHiveWithTheStoreLayout) {
    for (const auto& t : kTemplates) {
        SCOPED_TRACE(t.name);
        const std::string file = TemplatePath(t.name);
        const auto bytes = ReadFile(file);
        // Fatal on purpose: the memcmp calls and fixed offsets below rely on this length.
        ASSERT_EQ(bytes.size(), t.size);
        const BcdTemplate embedded = SelectBcdTemplate(t.firmware, t.version);
        ASSERT_NE(embedded.data, nullptr);
        ASSERT_EQ(embedded.size, t.size);
        EXPECT_EQ(std::memcmp(embedded.data, bytes.data(), t.size), 0) << "embedded copy differs from the hive file";
        EXPECT_EQ(std::memcmp(bytes.data(), "regf", 4), 0);
        // The shift binds tighter than the or, so both sides are built alike: major 1 in the low
        // byte and minor 3 above it give 0x301.
        EXPECT_EQ(bytes[0x14] | bytes[0x18] << 8, 1 | 3 << 8) << "hive version 1.3";

        EXPECT_EQ(HivexGet(file, "\\Description", "KeyName"), "BCD00000001");
        const std::string loader = std::string("\\Objects\\") + t.loader + "\\Elements";
        EXPECT_EQ(HivexGet(file, loader + "\\12000004", "Element"), t.description);
        EXPECT_EQ(HivexGet(file, loader + "\\12000002", "Element"), t.loaderPath);
        // The boot manager's element must name the loader object, braces included, which ties the
        // two objects of the store together.
        EXPECT_EQ(HivexGet(file, std::string(kBootMgr) + "\\Elements\\23000003", "Element"), t.loader);

        if (t.firmware == BcdFirmware::Uefi) {
            // The counts pin how many places a GUID replacement has to reach; the first GUID is
            // also the placeholder used in the ReplaceGuid check at the end.
            EXPECT_EQ(Count(bytes, GuidBytes("8A68CBBF-9926-4243-BCA0-CFD6B68E2D4E")), 6u);
            EXPECT_EQ(Count(bytes, GuidBytes("F010A2B2-DC73-465D-B059-C0ED34C56316")), 4u);
            EXPECT_EQ(Count(bytes, GuidBytes("36C9066D-7754-46D9-BCD2-E83FA2152612")), 2u);
            EXPECT_EQ(HivexGetBytes(file, std::string(kBootMgr) + "\\Description", "FirmwareVariable").size(), 336u);
        } else {
            // Both kinds of record carry the same disk signature and differ by partition offset, 1
            // MiB against 101 MiB. The patch test relies on this to change four records and leave
            // two alone.
            EXPECT_EQ(MbrRecords(bytes, 0x100000, 0xAE3CDCE8).size(), 2u);
            EXPECT_EQ(MbrRecords(bytes, 0x6500000, 0xAE3CDCE8).size(), 4u);
        }
    }
    // The generations differ where they should: 7 has no 17000077 in its loader, 10 has.
    EXPECT_EQ(HivexGet(TemplatePath("uefi_win7"),
                       "\\Objects\\{c31a2e3f-6dc9-11e3-b483-9a15da3825f7}\\Elements\\17000077", "Element"),
              "");
    // The element is 8 bytes long: the value fills the low four and the rest are zero.
    EXPECT_EQ(HivexGetBytes(TemplatePath("uefi_win10"),
                            "\\Objects\\{c31a2e3f-6dc9-11e3-b483-9a15da3825f7}\\Elements\\17000077", "Element"),
              Le(0x15000075, 8));
}

TEST(BcdTemplates, ChoiceByTargetVersion) {
    struct Case {
        uint64_t version;
        uint32_t uefiSize;
        uint32_t biosSize;
    } cases[] = {{0x600000000ull, 32768, 24576}, {0x600000001ull, 32768, 24576}, {0x600000003ull, 32768, 24576},
                 {0x600000004ull, 32768, 28672}, {0xA00000000ull, 32768, 28672}, {0x600000005ull, 0, 0},
                 {0x500000002ull, 0, 0},         {0xA00000001ull, 0, 0},         {0xB00000000ull, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(SelectBcdTemplate(BcdFirmware::Uefi, c.version).size, c.uefiSize);
        EXPECT_EQ(SelectBcdTemplate(BcdFirmware::Bios, c.version).size, c.biosSize);
    }
    // Versions 6.1 and 6.2 must give different UEFI templates; only the pointers can show it,
    // since both are 32768 bytes long.
    EXPECT_NE(SelectBcdTemplate(BcdFirmware::Uefi, 0x600000001ull).data,
              SelectBcdTemplate(BcdFirmware::Uefi, 0x600000002ull).data);
}

// Gives each patch test a folder of its own, as the test framework makes a new fixture object per
// test. Stores written below m_dir go with it in TearDown, which also runs after a fatal assertion
// in the test body.
class BcdRawPatch : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array is needed because mkdtemp replaces the six X characters in place.
        char tmpl[] = "/tmp/dw-bcdpatch-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        MakeDirs(m_dir + "/Boot");
        m_store = m_dir + "/Boot/BCD";
    }
    void TearDown() override { bootfixture::Run({"rm", "-rf", m_dir}); }
    std::string m_dir, m_store;
};

TEST_F(BcdRawPatch, MbrIdentityBecomesGptInEveryMatchingRecordAndNowhereElse) {
    const auto original = ReadFile(TemplatePath("bios_win10"));
    WriteFile(m_store, original);
    GUID disk, partition;
    const auto diskBytes = GuidBytes("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    const auto partBytes = GuidBytes("11223344-5566-7788-99aa-bbccddeeff00");
    std::memcpy(&disk, diskBytes.data(), 16);
    std::memcpy(&partition, partBytes.data(), 16);

    CMBRGPTBcdProc direct;
    // The last argument tells the two sides apart: true sets the identity to look for, false the
    // one to write in its place.
    direct.SetMbrIdentity(0xAE3CDCE8, 0x6500000, true);
    direct.SetGptIdentity(disk, partition, false);
    // A plain host path: the store is the file named by the root and the "\Boot\BCD" tail.
    const std::string root = m_dir + "/root";
    // Backslashes are ordinary characters in a Linux file name, so this is one file called
    // "root\Boot\BCD" directly in m_dir, not a file in nested folders.
    WriteFile(root + "\\Boot\\BCD", original);
    // True selects the "\Boot\BCD" tail; false selects "\Efi\MicroSoft\Boot\BCD".
    direct.SetBcdPath(root.c_str(), true);
    ASSERT_TRUE(direct.Process());

    const auto patched = ReadFile(root + "\\Boot\\BCD");
    ASSERT_EQ(patched.size(), original.size());
    const auto records = MbrRecords(original, 0x6500000, 0xAE3CDCE8);
    ASSERT_EQ(records.size(), 4u);
    std::vector<bool> expectedChange(original.size(), false);
    // A record spans 40 bytes: the partition GUID at 0 to 15, the style word at 20 to 23 and the
    // disk GUID at 24 to 39. The GUIDs replace the MBR offset and signature at the same positions.
    for (size_t p : records) {
        EXPECT_EQ(std::memcmp(&patched[p], partBytes.data(), 16), 0);
        uint32_t style;
        std::memcpy(&style, &patched[p + 20], 4);
        EXPECT_EQ(style, 0u) << "style word GPT";
        EXPECT_EQ(std::memcmp(&patched[p + 24], diskBytes.data(), 16), 0);
        for (size_t i = p; i < p + 40; ++i) expectedChange[i] = true;
    }
    for (size_t i = 0; i < original.size(); ++i) {
        if (expectedChange[i]) continue;
        // Fatal, so that a misplaced write reports its first byte rather than one failure for each
        // byte that follows.
        ASSERT_EQ(patched[i], original[i]) << "byte " << i << " changed";
    }
    // The boot manager's records (other offset) are untouched, and the store still reads.
    EXPECT_EQ(MbrRecords(patched, 0x100000, 0xAE3CDCE8).size(), 2u);
    EXPECT_EQ(HivexGet(root + "\\Boot\\BCD", "\\Description", "KeyName"), "BCD00000001");

    // A second run finds nothing more to change.
    ASSERT_TRUE(direct.Process());
    // The identities stay set in the object, but the records no longer hold the MBR identity it
    // looks for, so the same call leaves the file as it is.
    EXPECT_EQ(ReadFile(root + "\\Boot\\BCD"), patched);
}

// Finding no matching record counts as success and leaves the file unchanged, while a store that
// does not exist makes Process return false.
TEST_F(BcdRawPatch, NonMatchingRecordsAndMissingStores) {
    const auto original = ReadFile(TemplatePath("bios_win7"));
    const std::string root = m_dir + "/r";
    WriteFile(root + "\\Boot\\BCD", original);
    CMBRGPTBcdProc patch;
    patch.SetBcdPath(root.c_str(), true);
    patch.SetMbrIdentity(0xAE3CDCE8, 0x6600000, true);  // signature matches, offset does not
    // With a new identity set as well, a wrong match on the signature alone would show up as
    // changed bytes.
    patch.SetMbrIdentity(0x01020304, 0x100000, false);
    ASSERT_TRUE(patch.Process());
    EXPECT_EQ(ReadFile(root + "\\Boot\\BCD"), original);

    CMBRGPTBcdProc missing;
    missing.SetBcdPath((m_dir + "/nothing").c_str(), false);
    EXPECT_EQ(missing.GetPath(), m_dir + "/nothing\\Efi\\MicroSoft\\Boot\\BCD");
    EXPECT_FALSE(missing.Process());
}

TEST_F(BcdRawPatch, LongFormAfterElementNameAndSameStyleRewrite) {
    // A hand-made stretch of cells: an "Element" value cell followed by a long device record
    // (-264), then an "Element" cell with a short record (-96), both holding MBR identity
    // (signature 0x11111111, offset 0x200000).
    std::vector<uint8_t> bytes(1024, 0xCC);
    auto put = [&](size_t at, const std::vector<uint8_t>& v) { std::memcpy(&bytes[at], v.data(), v.size()); };
    // Builds a 32-byte cell: a registry hive marks a cell in use by a negative size, and
    // 0xFFFFFFE0 is -32. The name follows the 4-byte size and 20 bytes of value header, hence
    // offset 24.
    auto element = [&](size_t cell) {
        put(cell, Le(0xFFFFFFE0u, 4));
        put(cell + 24, {'E', 'l', 'e', 'm', 'e', 'n', 't', 0});
    };
    element(64);
    // Directly after the first element cell: 64 + 32 = 96.
    const size_t longCell = 96;
    put(longCell, Le(0xFFFFFEF8u, 4));
    // The 4 skips the cell's size word. Both cells use the same record layout from their own
    // start, style at +20 and signature at +24: here 0x54, 0x68 and 0x6C, in the short cell 0x20,
    // 0x34 and 0x38.
    put(longCell + 4 + 0x54, Le(0x200000, 16));
    put(longCell + 4 + 0x68, Le(1, 4));
    put(longCell + 4 + 0x6C, Le(0x11111111, 16));
    element(368);
    const size_t shortCell = 400;
    put(shortCell, Le(0xFFFFFFA0u, 4));
    put(shortCell + 4, std::vector<uint8_t>(16, 0));
    put(shortCell + 4 + 0x20, Le(0x200000, 16));
    put(shortCell + 4 + 0x34, Le(1, 4));
    put(shortCell + 4 + 0x38, Le(0x11111111, 16));
    const std::string root = m_dir + "/l";
    WriteFile(root + "\\Efi\\MicroSoft\\Boot\\BCD", bytes);

    CMBRGPTBcdProc patch;
    patch.SetBcdPath(root.c_str(), false);
    patch.SetMbrIdentity(0x11111111, 0x200000, true);
    patch.SetMbrIdentity(0x22222222, 0x300000, false);
    ASSERT_TRUE(patch.Process());
    const auto patched = ReadFile(root + "\\Efi\\MicroSoft\\Boot\\BCD");
    // These are the record starts in the file, 96 + 4 + 0x54 = 184 and 400 + 4 + 0x20 = 436.
    for (size_t data : {longCell + 4 + 0x54, shortCell + 4 + 0x20}) {
        EXPECT_EQ(std::vector<uint8_t>(&patched[data], &patched[data + 16]), Le(0x300000, 16));
        EXPECT_EQ(std::vector<uint8_t>(&patched[data + 20], &patched[data + 24]), Le(1, 4)) << "style kept";
        EXPECT_EQ(std::vector<uint8_t>(&patched[data + 24], &patched[data + 40]), Le(0x22222222, 16));
    }
    size_t changed = 0;
    for (size_t i = 0; i < bytes.size(); ++i) changed += bytes[i] != patched[i];
    // From 0x200000 to 0x300000 one byte differs, from 0x11111111 to 0x22222222 all four do; two
    // records make 10 changed bytes.
    EXPECT_EQ(changed, 2u * (1 + 4)) << "only the offsets' and signatures' differing bytes";
}

TEST(BootByteRules, Crc64AndDevicePathPrefix) {
    EXPECT_EQ(ComputeCrc64("123456789", 9), 0xCAA717168609F281ull);
    EXPECT_EQ(ComputeCrc64("abc", 3), 0xF10896EFC03E0514ull);
    // Empty input yields all ones, and a null pointer gives the same even with a length of 5.
    EXPECT_EQ(ComputeCrc64("", 0), ~0ull);
    EXPECT_EQ(ComputeCrc64(nullptr, 5), ~0ull);
    uint64_t out = 0;
    // The return value is a status and the checksum goes through the pointer. Starting from 0,
    // "abc" gives the same result as the single ComputeCrc64 call above.
    EXPECT_EQ(Crc64Update(nullptr, 1, &out), 0xFFFF0002u);
    EXPECT_EQ(Crc64Update("abc", 3, &out), 0u);
    EXPECT_EQ(out, 0xF10896EFC03E0514ull);

    const std::u16string usb = u"\\??\\USB#Disk&Ven_X#123#{guid}";
    EXPECT_EQ(DevicePathPrefixLength(usb.data(), 2 * usb.size()), 38u);
    const std::u16string single = u"\\??\\SCSI#Disk";
    EXPECT_EQ(DevicePathPrefixLength(single.data(), 2 * single.size()), 0u);
}

TEST(BootByteRules, TemplatePatchesFindEveryOccurrence) {
    // BIOS device data: both placeholders, counted.
    auto bios = ReadFile(TemplatePath("bios_win10"));
    EXPECT_EQ(CGenBIOSSystemFile::ReplaceMbrDeviceData(bios.data(), bios.size(), 0x6500000, 0xAE3CDCE8, 0x7E00000,
                                                       0x0BADF00D),
              4u);
    // The first call already rewrote the four records, so the old pair of offset and signature is
    // gone and nothing is counted.
    EXPECT_EQ(CGenBIOSSystemFile::ReplaceMbrDeviceData(bios.data(), bios.size(), 0x6500000, 0xAE3CDCE8, 0, 0), 0u);
    EXPECT_EQ(MbrRecords(bios, 0x7E00000, 0x0BADF00D).size(), 4u);

    // The UEFI copy's loader switch: any case, only when a zero character follows.
    const std::u16string text = u"xx\\WINLOAD.EXE" + std::u16string(1, u'\0') + u"\\winload.exe.bak" +
                                std::u16string(1, u'\0') + u"winload.exe" + std::u16string(1, u'\0');
    std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()),
                               reinterpret_cast<const uint8_t*>(text.data()) + 2 * text.size());
    EXPECT_EQ(CGenBIOSSystemFile::SwitchLoaderToEfi(bytes.data(), bytes.size()), 2u);
    const std::u16string after(reinterpret_cast<const char16_t*>(bytes.data()), text.size());
    // The new name is written in lower case whatever the case of the old one, and it has the same
    // 11 characters, so nothing after it moves.
    EXPECT_EQ(after, u"xx\\winload.efi" + std::u16string(1, u'\0') + u"\\winload.exe.bak" + std::u16string(1, u'\0') +
                         u"winload.efi" + std::u16string(1, u'\0'));

    // The UEFI placeholder search steps one byte at a time.
    int32_t status = 0;
    // Null arguments give status -1, which the starting value of 0 makes visible; the object can
    // still load and patch template bytes.
    CGenUEFISystemFile generator(nullptr, nullptr, &status);
    EXPECT_EQ(status, -1);
    std::vector<uint8_t> buffer(64, 0);
    const auto placeholder = GuidBytes("8A68CBBF-9926-4243-BCA0-CFD6B68E2D4E");
    // Odd offsets 5 and 37 would be missed by a search in steps of 2 or 4; the second copy ends at
    // 53, inside the 64 bytes.
    std::memcpy(&buffer[5], placeholder.data(), 16);
    std::memcpy(&buffer[37], placeholder.data(), 16);
    generator.LoadTemplateBytes(buffer.data(), static_cast<uint32_t>(buffer.size()));
    GUID from, to;
    std::memcpy(&from, placeholder.data(), 16);
    const auto replacement = GuidBytes("01010101-0202-0303-0404-050505050505");
    std::memcpy(&to, replacement.data(), 16);
    EXPECT_TRUE(generator.ReplaceGuid(from, to));
    EXPECT_EQ(Count(generator.TemplateBytes(), replacement), 2u);
    // The result tells whether anything was replaced: after the first call no placeholder is left,
    // so the same call returns false.
    EXPECT_FALSE(generator.ReplaceGuid(from, to));
}
