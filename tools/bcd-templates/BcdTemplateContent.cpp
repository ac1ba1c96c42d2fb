/*
 * Builds, in memory, the key tree of a boot configuration store for one pair of firmware and
 * Windows generation. Small encoders turn text, numbers and device records into Value entries,
 * ObjectBuilder gathers those into one object with a Description and an Elements key, and
 * BuildTemplate hangs the finished objects under the root. Firmware picks identifiers, device
 * records and file paths, while the generation adds or drops single elements. Objects refer to one
 * another by identifier text, so an identifier used in a list has to match the name of the object
 * it means. TemplateName and TemplateSize describe the file for the same pair.
 */
#include "BcdTemplateContent.h"

#include <cstring>
#include <stdexcept>

namespace bcdtemplates {
namespace {

// Object identifiers of the stores.
const char* const kBootMgr = "{9dea862c-5cdd-4e70-acc1-f32b344d4795}";
const char* const kFwBootMgr = "{a5a30fa2-3d06-4e9f-b5f4-a01df9d1fcba}";
const char* const kMemDiag = "{b2721d73-1db4-4c62-bf78-c548a880142d}";
const char* const kGlobal = "{7ea2e1ac-2e61-4728-aaa3-896d9d0a9f0e}";
const char* const kDebugger = "{4636856e-540f-4170-a130-a84776f4c654}";
const char* const kEms = "{0ce4991b-e6b3-4b16-b23c-5e0d9250e5d9}";
const char* const kBadMemory = "{5189b25c-5558-4bf2-bca4-289b11bd29e2}";
const char* const kLoaderSettings = "{6efb52bf-1766-41db-a6b3-0ee5eff72bd7}";
const char* const kHypervisor = "{7ff607e0-4395-11db-b0de-0800200c9a66}";
const char* const kResumeSettings = "{1afa9c49-16ab-4a5c-901b-212802da9460}";

// The identifiers that differ between the firmware kinds. The boot manager, the loader and the
// resume object all quote them, so BuildTemplate picks one set and uses it throughout; mixing the
// sets would leave references that match no object.
struct LoaderIds {
    const char* loader;
    const char* resume;
    const char* resumeExtra;  // the resume application's 14000008 entry
};
const LoaderIds kUefiIds = {"{c31a2e3f-6dc9-11e3-b483-9a15da3825f7}", "{c31a2e3e-6dc9-11e3-b483-9a15da3825f7}",
                            "{94145fe7-3920-11e4-aa87-bad9782f5591}"};
const LoaderIds kBiosIds = {"{5028d455-c75e-11e3-afd4-977265cb29a6}", "{5028d454-c75e-11e3-afd4-977265cb29a6}",
                            "{5028d456-c75e-11e3-afd4-977265cb29a6}"};

// Placeholder identities the program replaces when it writes a store.
const char* const kUefiDiskPlaceholder = "8A68CBBF-9926-4243-BCA0-CFD6B68E2D4E";
const char* const kUefiWindowsPlaceholder = "F010A2B2-DC73-465D-B059-C0ED34C56316";
const char* const kUefiEspPlaceholder = "36C9066D-7754-46D9-BCD2-E83FA2152612";
constexpr uint64_t kBiosBootOffset = 0x100000;
constexpr uint64_t kBiosWindowsOffset = 0x6500000;
constexpr uint32_t kBiosSignature = 0xAE3CDCE8;

// Widens each byte to a 16-bit unit with a zero high byte, so "A" becomes 41 00. This is right for
// ASCII text; a multi-byte UTF-8 character would turn into several wrong ones. No terminator is
// added, because callers differ in where they need it.
std::vector<uint8_t> Utf16(const std::string& text) {
    std::vector<uint8_t> out;
    for (unsigned char c : text) {
        out.push_back(c);
        out.push_back(0);
    }
    return out;
}

// The terminator belongs to the stored data and counts in its size: "en-US" takes 5 * 2 + 2 = 12
// bytes.
Value Sz(const std::string& name, const std::string& text) {
    auto data = Utf16(text);
    data.push_back(0);
    data.push_back(0);
    return {name, kRegSz, data};
}

// Each item carries its own terminator and one more closes the list, so a single 38-character
// identifier takes 76 + 2 + 2 = 80 bytes. An empty item would read as the end of the list.
Value MultiSz(const std::string& name, const std::vector<std::string>& items) {
    std::vector<uint8_t> data;
    for (const auto& item : items) {
        auto part = Utf16(item);
        data.insert(data.end(), part.begin(), part.end());
        data.push_back(0);
        data.push_back(0);
    }
    data.push_back(0);
    data.push_back(0);
    return {name, kRegMultiSz, data};
}

// Copies the number in the host's byte order, so the tool has to run on a little-endian machine,
// unlike PutLe, which gives the same bytes anywhere.
Value Dword(const std::string& name, uint32_t v) {
    std::vector<uint8_t> data(4);
    std::memcpy(data.data(), &v, 4);
    return {name, kRegDword, data};
}

// Writes the low bytes of v first and drops those beyond the count. Nothing is checked: the range
// must already lie inside data, and bytes may be at most 8, the width of v.
void PutLe(std::vector<uint8_t>& data, size_t at, uint64_t v, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) data[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// 16-byte form of a GUID text "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (Windows byte order).
std::vector<uint8_t> GuidBytes(const std::string& text) {
    // The positions used below count from the bare text without braces, so the braced object
    // identifiers above don't fit here. Text that is not hexadecimal makes stoull throw.
    auto hex = [&](size_t at, size_t digits) { return std::stoull(text.substr(at, digits), nullptr, 16); };
    std::vector<uint8_t> out(16);
    // The first three groups are numbers and are stored low byte first; the last eight bytes keep
    // the order of the text. So 8A68CBBF-9926-4243-BCA0-... becomes BF CB 68 8A, 26 99, 43 42, BC
    // A0 and so on.
    PutLe(out, 0, hex(0, 8), 4);
    PutLe(out, 4, hex(9, 4), 2);
    PutLe(out, 6, hex(14, 4), 2);
    for (int i = 0; i < 2; ++i) out[8 + i] = static_cast<uint8_t>(hex(19 + 2 * i, 2));
    for (int i = 0; i < 6; ++i) out[10 + i] = static_cast<uint8_t>(hex(24 + 2 * i, 2));
    return out;
}

// The 88-byte partition-device record of elements 11000001 and 21000001.
std::vector<uint8_t> GptDevice(const char* partition, const char* disk) {
    std::vector<uint8_t> rec(88, 0);
    PutLe(rec, 0x10, 6, 4);
    PutLe(rec, 0x18, 0x48, 4);
    auto p = GuidBytes(partition), d = GuidBytes(disk);
    std::memcpy(&rec[0x20], p.data(), 16);
    // The record is already zero here; the line is the counterpart of the 1 that MbrDevice writes
    // at the same place, the field in which the two kinds of record differ.
    PutLe(rec, 0x34, 0, 4);
    std::memcpy(&rec[0x38], d.data(), 16);
    return rec;
}

// Same size and frame as GptDevice, but the partition is given by its 8-byte offset at 0x20 and
// the disk by a 4-byte signature at 0x38. The rest of both 16-byte fields stays zero. The
// signature 0xAE3CDCE8 is stored as E8 DC 3C AE.
std::vector<uint8_t> MbrDevice(uint64_t offset, uint32_t signature) {
    std::vector<uint8_t> rec(88, 0);
    PutLe(rec, 0x10, 6, 4);
    PutLe(rec, 0x18, 0x48, 4);
    PutLe(rec, 0x20, offset, 8);
    PutLe(rec, 0x34, 1, 4);
    PutLe(rec, 0x38, signature, 4);
    return rec;
}

Value Binary(const std::vector<uint8_t>& data) { return {"Element", kRegBinary, data}; }

// Takes eight bytes however small the number is: 30 is stored as 1E followed by seven zeros.
Value Integer(uint64_t v) {
    std::vector<uint8_t> data(8);
    PutLe(data, 0, v, 8);
    return Binary(data);
}

Value Boolean(bool v) { return Binary({static_cast<uint8_t>(v ? 1 : 0)}); }

// One object: its Description (Type and extra values) and its Elements.
class ObjectBuilder {
public:
    // Add and DescriptionValue reach these two children by index, so Description must stay first
    // and Elements second.
    ObjectBuilder(const char* id, uint32_t type) {
        m_key.name = id;
        Key description{"Description", {Dword("Type", type)}, {}};
        m_key.children.push_back(description);
        m_key.children.push_back(Key{"Elements", {}, {}});
    }
    // Each element is a subkey named by its code, holding a single value. The value's name is
    // overwritten here, which is why Text and List can pass an empty one. Adding the same code
    // twice is not caught and gives two subkeys of one name.
    ObjectBuilder& Add(const char* element, Value value) {
        value.name = "Element";
        m_key.children[1].children.push_back(Key{element, {value}, {}});
        return *this;
    }
    ObjectBuilder& Text(const char* element, const std::string& text) { return Add(element, Sz("", text)); }
    ObjectBuilder& List(const char* element, const std::vector<std::string>& ids) {
        return Add(element, MultiSz("", ids));
    }
    // Keeps the name the value came with, unlike Add, since these values sit side by side with
    // Type in one key.
    ObjectBuilder& DescriptionValue(Value value) {
        m_key.children[0].values.push_back(value);
        return *this;
    }
    Key Done() const { return m_key; }

private:
    Key m_key;
};

// A firmware load-option image kept in the boot manager's description, as a store that was
// created on a UEFI machine carries it; the program never changes it.
std::vector<uint8_t> FirmwareVariableImage() {
    std::vector<uint8_t> image;
    auto put = [&](uint64_t v, size_t bytes) {
        for (size_t i = 0; i < bytes; ++i) image.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto text = Utf16("Windows Boot Manager");
    auto file = Utf16("\\EFI\\Microsoft\\Boot\\bootmgfw.efi");
    // These lengths must agree with the bytes put below. The hard drive node is 4 + 4 + 8 + 8 + 16
    // + 1 + 1 = 42; the file node is 4 + 64 + 2 = 70 for its 32 characters and terminator. With
    // the end node the path list is 116 bytes long.
    const size_t hardDriveNode = 42, fileNode = 4 + file.size() + 2, endNode = 4;
    put(1, 4);                                   // active
    put(hardDriveNode + fileNode + endNode, 2);  // length of the device path list
    image.insert(image.end(), text.begin(), text.end());
    put(0, 2);
    put(0x04, 1), put(0x01, 1), put(hardDriveNode, 2);  // media: hard drive
    put(0, 4), put(0, 8), put(0, 8);                    // partition number, start, size: unset
    for (int i = 0; i < 16; ++i) put(0, 1);             // signature: unset
    put(2, 1), put(2, 1);                               // GPT, GUID signature
    put(0x04, 1), put(0x04, 1), put(fileNode, 2);       // media: file path
    image.insert(image.end(), file.begin(), file.end());
    put(0, 2);
    put(0x7F, 1), put(0xFF, 1), put(4, 2);  // end of the device path
    // The content ends at 4 + 2 + 40 + 2 + 116 = 164 bytes and zeros fill the rest. Content longer
    // than 336 bytes would be cut off here.
    image.resize(336, 0);
    return image;
}

// The settings objects that are the same in all templates. Their 14000006 lists form a chain: the
// loader settings name the global and hypervisor objects, and the global object names the
// debugger, EMS and bad memory ones. Bad memory has no elements but is still needed, as the global
// list names it.
std::vector<Key> SettingsObjects() {
    std::vector<Key> objects;
    objects.push_back(ObjectBuilder(kGlobal, 0x20100000).List("14000006", {kDebugger, kEms, kBadMemory}).Done());
    objects.push_back(ObjectBuilder(kDebugger, 0x20100000)
                          .Add("15000011", Integer(0))
                          .Add("15000013", Integer(1))
                          .Add("15000014", Integer(115200))
                          .Done());
    objects.push_back(ObjectBuilder(kEms, 0x20100000).Add("16000020", Boolean(true)).Done());
    objects.push_back(ObjectBuilder(kBadMemory, 0x20100000).Done());
    objects.push_back(ObjectBuilder(kLoaderSettings, 0x20200003).List("14000006", {kGlobal, kHypervisor}).Done());
    objects.push_back(ObjectBuilder(kHypervisor, 0x20200003)
                          .Add("250000f3", Integer(0))
                          .Add("250000f4", Integer(1))
                          .Add("250000f5", Integer(115200))
                          .Done());
    objects.push_back(ObjectBuilder(kResumeSettings, 0x20200004).List("14000006", {kGlobal}).Done());
    return objects;
}

// Without a default case, a compiler can warn when a new generation is missing from the switch;
// the empty text is returned only for a value outside the enumeration.
const char* LoaderDescription(Generation g) {
    switch (g) {
    case Generation::Win7:
        return "Windows 7";
    case Generation::Win8:
        return "Windows 8";
    case Generation::Win10:
        return "Windows 10";
    }
    return "";
}

}  // namespace

Key BuildTemplate(Firmware firmware, Generation generation) {
    const bool uefi = firmware == Firmware::Uefi;
    const bool win10 = generation == Generation::Win10;
    const bool win7 = generation == Generation::Win7;
    const LoaderIds& ids = uefi ? kUefiIds : kBiosIds;
    const std::string ext = uefi ? ".efi" : ".exe";

    // Both records name the same disk. This one goes into the boot manager and the memory tester,
    // the next one twice each into the loader and the resume object, so replacing an identity
    // means changing every copy.
    const Value bootDevice = Binary(uefi ? GptDevice(kUefiEspPlaceholder, kUefiDiskPlaceholder)
                                         : MbrDevice(kBiosBootOffset, kBiosSignature));
    const Value windowsDevice = Binary(uefi ? GptDevice(kUefiWindowsPlaceholder, kUefiDiskPlaceholder)
                                            : MbrDevice(kBiosWindowsOffset, kBiosSignature));

    std::vector<Key> objects;

    // Elements are added in ascending order of their codes, here and in the objects below, which
    // is why the conditional ones stand between the others. The serializer sorts subkey lists
    // itself, so the order affects only where cells are placed.
    ObjectBuilder bootMgr(kBootMgr, 0x10100002);
    bootMgr.Add("11000001", bootDevice);
    if (uefi) bootMgr.Text("12000002", "\\EFI\\Microsoft\\Boot\\bootmgfw.efi");
    bootMgr.Text("12000004", "Windows Boot Manager").Text("12000005", "en-US").List("14000006", {kGlobal});
    if (win10) bootMgr.Add("1500004b", Integer(1));
    if (win10 && uefi) bootMgr.Add("1600007e", Boolean(true));
    bootMgr.Text("23000003", ids.loader)
        .Text("23000006", ids.resume)
        .List("24000001", {ids.loader})
        .List("24000010", {kMemDiag})
        .Add("25000004", Integer(30));
    if (uefi) bootMgr.DescriptionValue({"FirmwareVariable", kRegBinary, FirmwareVariableImage()});
    objects.push_back(bootMgr.Done());

    // Only UEFI stores have this object; its list holds the boot manager. It makes 12 objects for
    // UEFI against 11 for BIOS.
    if (uefi)
        objects.push_back(
            ObjectBuilder(kFwBootMgr, 0x10100001).List("24000001", {kBootMgr}).Add("25000004", Integer(2)).Done());

    ObjectBuilder loader(ids.loader, 0x10200003);
    loader.Add("11000001", windowsDevice)
        .Text("12000002", "\\Windows\\system32\\winload" + ext)
        .Text("12000004", LoaderDescription(generation))
        .Text("12000005", "en-US")
        .List("14000006", {kLoaderSettings});
    if (win10) loader.Add("1500004b", Integer(1));
    loader.Add("16000009", Boolean(true));
    if (uefi && !win7) loader.Add("16000060", Boolean(true));
    if (uefi && win10) loader.Add("1600007e", Boolean(true));
    if (!win7) loader.Add("17000077", Integer(0x15000075));
    loader.Add("21000001", windowsDevice).Text("22000002", "\\Windows").Text("23000003", ids.resume);
    loader.Add("25000020", Integer(0));
    if (!win7) loader.Add("250000c2", Integer(1));
    objects.push_back(loader.Done());

    ObjectBuilder resume(ids.resume, 0x10200004);
    resume.Add("11000001", windowsDevice)
        .Text("12000002", "\\Windows\\system32\\winresume" + ext)
        .Text("12000004", "Windows Resume Application")
        .Text("12000005", "en-US")
        .List("14000006", {kResumeSettings});
    // Windows 7 gets neither of these elements, nor the other conditional ones below. For Windows
    // 8 on BIOS the additions are 14000008, 16000009, 17000077 and 25000008; UEFI also gets
    // 16000060.
    if (!win7) resume.List("14000008", {ids.resumeExtra}).Add("16000009", Boolean(true));
    if (!win7 && uefi) resume.Add("16000060", Boolean(true));
    if (!win7) resume.Add("17000077", Integer(0x15000075));
    resume.Add("21000001", windowsDevice).Text("22000002", "\\hiberfil.sys");
    if (!win7) resume.Add("25000008", Integer(1));
    resume.Add("26000006", Boolean(false));
    objects.push_back(resume.Done());

    objects.push_back(ObjectBuilder(kMemDiag, 0x10200005)
                          .Add("11000001", bootDevice)
                          .Text("12000002", uefi ? "\\EFI\\Microsoft\\Boot\\memtest.efi" : "\\boot\\memtest.exe")
                          .Text("12000004", "Windows Memory Diagnostic")
                          .Text("12000005", "en-US")
                          .List("14000006", {kGlobal})
                          .Add("1600000b", Boolean(true))
                          .Done());

    for (auto& settings : SettingsObjects()) objects.push_back(settings);

    Key root{"NewStoreRoot", {}, {}};
    root.children.push_back(Key{"Description", {Sz("KeyName", "BCD00000001"), Dword("System", 1)}, {}});
    root.children.push_back(Key{"Objects", {}, objects});
    return root;
}

// The comparison gives row 0 for UEFI and 1 for BIOS, and the column is the enumerator's number,
// so Bios with Win8 reads names[1][1], "bios_win8". Reordering Generation would silently swap the
// names.
const char* TemplateName(Firmware firmware, Generation generation) {
    static const char* const names[2][3] = {{"uefi_win7", "uefi_win8", "uefi_win10"},
                                            {"bios_win7", "bios_win8", "bios_win10"}};
    return names[firmware == Firmware::Bios][static_cast<int>(generation)];
}

// Sizes are whole 4096-byte pages, 8 for UEFI and 7 or 6 for BIOS, of which the first is the file
// header. SerializeHive throws if the content outgrows them, so added elements may call for a
// larger size.
uint32_t TemplateSize(Firmware firmware, Generation generation) {
    if (firmware == Firmware::Uefi) return 32768;
    return generation == Generation::Win10 ? 28672 : 24576;
}

}  // namespace bcdtemplates
