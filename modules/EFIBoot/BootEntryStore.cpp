/*
 * Builds and parses UEFI load options and moves them, together with the boot order, through the
 * platform's firmware-variable calls. A load option is laid out as attributes, path length, a
 * zero-ended UTF-16 description and a chain of device path nodes, all little-endian.
 * BuildLoadOption writes that layout and LoadOptionPartition walks it back to the GPT signature.
 * FindEntry joins the two sides by reading the options listed in BootOrder until one carries the
 * wanted signature. The store keeps no state, so its results reflect the variables at the time of
 * the call.
 */
#include "BootEntryStore.h"

#include <cstdio>
#include <cstring>

#include <platform/HiveFile.h>
#include <platform/WinFirmware.h>

namespace efiboot {
namespace {

// The firmware's global variable namespace.
constexpr const char16_t* kGlobalNamespace = u"{8be4df61-93ca-11d2-aa0d-00e098032b8c}";
constexpr uint32_t kLoadOptionActive = 1;
// Serves both as the read buffer of ReadOption and as the largest option LoadOptionPartition
// accepts, so an option that was read in full is never refused for its size.
constexpr size_t kMaxOption = 4096;

// Appends the low bytes of v, least significant first: Put(out, 42, 2) adds 2A 00.
void Put(std::vector<uint8_t>& out, uint64_t v, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Widens each byte to one 16-bit unit, which is correct UTF-16 only for ASCII text such as the two
// constants written here.
void PutText(std::vector<uint8_t>& out, const char* text) {
    for (const char* p = text; *p; ++p) Put(out, static_cast<uint8_t>(*p), 2);
    Put(out, 0, 2);
}

// Does no bounds check; the caller must know that at + 1 lies inside the vector.
uint16_t Get16(const std::vector<uint8_t>& v, size_t at) { return static_cast<uint16_t>(v[at] | (v[at + 1] << 8)); }

}  // namespace

std::vector<uint8_t> BuildLoadOption(const UefiBootEntryRecord& esp, bool active) {
    std::vector<uint8_t> path;
    Put(path, 0x04, 1), Put(path, 0x01, 1), Put(path, 42, 2);  // media: hard drive
    Put(path, esp.partitionNumber, 4);
    Put(path, esp.startSector, 8);
    Put(path, esp.sectorCount, 8);
    path.insert(path.end(), esp.espGuid, esp.espGuid + 16);
    Put(path, 0x02, 1), Put(path, 0x02, 1);  // GPT, GUID signature
    // The node length counts its own 4-byte header and the terminator: a path of 32 characters
    // gives 4 + 2 * 33 = 70.
    const size_t fileNode = 4 + 2 * (std::strlen(kBootManagerPath) + 1);
    Put(path, 0x04, 1), Put(path, 0x04, 1), Put(path, fileNode, 2);  // media: file path
    PutText(path, kBootManagerPath);
    Put(path, 0x7F, 1), Put(path, 0xFF, 1), Put(path, 4, 2);  // end of the device path

    // The path is built first because its byte length has to be stored ahead of the description.
    std::vector<uint8_t> option;
    Put(option, active ? kLoadOptionActive : 0, 4);
    Put(option, path.size(), 2);
    PutText(option, kEntryDescription);
    option.insert(option.end(), path.begin(), path.end());
    return option;
}

bool LoadOptionPartition(const std::vector<uint8_t>& option, uint8_t signature[16]) {
    // Six bytes are the attributes (4) and the path length (2), the least needed before the
    // description starts.
    if (option.size() < 6 || option.size() > kMaxOption) return false;
    const size_t pathLength = Get16(option, 4);
    size_t at = 6;
    while (at + 1 < option.size() && Get16(option, at) != 0) at += 2;  // description
    at += 2;
    if (at + pathLength > option.size()) return false;
    const size_t end = at + pathLength;
    while (at + 4 <= end) {
        const uint8_t type = option[at], subtype = option[at + 1];
        const size_t length = Get16(option, at + 2);
        // A node shorter than its header would stall the walk, and one running past the path would
        // be read out of bounds; type 0x7F ends the path without a match.
        if (length < 4 || at + length > end || type == 0x7F) return false;
        // Within the 42-byte node the signature sits at 24, after header 4, partition number 4,
        // start 8 and size 8; byte 41 holds the signature type, where 2 means GUID.
        if (type == 0x04 && subtype == 0x01 && length == 42 && option[at + 41] == 0x02) {
            std::memcpy(signature, &option[at + 24], 16);
            return true;
        }
        at += length;
    }
    return false;
}

// Four uppercase hexadecimal digits, so number 26 becomes Boot001A.
std::u16string CBootEntryStore::VariableName(uint16_t number) {
    char text[16];
    std::snprintf(text, sizeof text, "Boot%04X", number);
    return platform::Utf8ToUtf16(text);
}

uint32_t CBootEntryStore::ReadBootOrder(std::vector<uint16_t>* order) const {
    order->clear();
    uint8_t buffer[2 * 1024];
    const DWORD n = GetFirmwareEnvironmentVariableW(u"BootOrder", kGlobalNamespace, buffer, sizeof buffer);
    // A missing BootOrder counts as an empty list, so the first entry can be created on firmware
    // that has none.
    if (n == 0) {
        const DWORD error = GetLastError();
        return error == ERROR_ENVVAR_NOT_FOUND ? 0 : error;
    }
    // The i + 1 bound drops an odd trailing byte: 5 bytes yield two numbers.
    for (DWORD i = 0; i + 1 < n; i += 2) order->push_back(static_cast<uint16_t>(buffer[i] | (buffer[i + 1] << 8)));
    return 0;
}

uint32_t CBootEntryStore::WriteBootOrder(const std::vector<uint16_t>& order) const {
    std::vector<uint8_t> bytes;
    for (uint16_t n : order) Put(bytes, n, 2);
    if (SetFirmwareEnvironmentVariableW(u"BootOrder", kGlobalNamespace, bytes.data(), static_cast<DWORD>(bytes.size())))
        return 0;
    return GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
}

uint32_t CBootEntryStore::ReadOption(uint16_t number, std::vector<uint8_t>* option) const {
    option->assign(kMaxOption, 0);
    const DWORD n = GetFirmwareEnvironmentVariableW(VariableName(number).c_str(), kGlobalNamespace, option->data(),
                                                    static_cast<DWORD>(option->size()));
    if (n == 0) {
        option->clear();
        return GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
    }
    option->resize(n);
    return 0;
}

uint32_t CBootEntryStore::WriteOption(uint16_t number, const std::vector<uint8_t>& option) const {
    std::vector<uint8_t> copy = option;
    if (SetFirmwareEnvironmentVariableW(VariableName(number).c_str(), kGlobalNamespace, copy.data(),
                                        static_cast<DWORD>(copy.size())))
        return 0;
    return GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
}

uint32_t CBootEntryStore::DeleteOption(uint16_t number) const {
    if (SetFirmwareEnvironmentVariableW(VariableName(number).c_str(), kGlobalNamespace, nullptr, 0)) return 0;
    return GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
}

bool CBootEntryStore::FindEntry(const uint8_t signature[16], uint16_t* number) const {
    std::vector<uint16_t> order;
    if (ReadBootOrder(&order) != 0) return false;
    for (uint16_t n : order) {
        std::vector<uint8_t> option;
        uint8_t partition[16];
        if (ReadOption(n, &option) == 0 && LoadOptionPartition(option, partition) &&
            std::memcmp(partition, signature, 16) == 0) {
            *number = n;
            return true;
        }
    }
    return false;
}

bool CBootEntryStore::FreeNumber(uint16_t* number) const {
    // The counter is wider than 16 bits so that it can pass 0xFFFF and end the loop.
    for (uint32_t n = 0; n <= 0xFFFF; ++n) {
        std::vector<uint8_t> option;
        const uint32_t status = ReadOption(static_cast<uint16_t>(n), &option);
        if (status == ERROR_ENVVAR_NOT_FOUND) {
            *number = static_cast<uint16_t>(n);
            return true;
        }
        // Any other error stops the search, since a number that cannot be read may still be in
        // use.
        if (status != 0) return false;
    }
    return false;
}

}  // namespace efiboot
