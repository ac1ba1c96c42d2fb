// The product switch and the product's registry values: the per-user product key
// ("software\Varnok\Varnok Diskwright" or "...\Varnok Diskmend") and the OEM tag.
#include <cstring>
#include <vector>

#include <platform/WinRegistry.h>

#include "CBPIniParser.h"
#include "HubState.h"

namespace {
constexpr REGSAM kProductAccess = 0x2001F;  // read, set value, create sub key

// Opens the key, creating it when absent. Null means failure; otherwise the caller has to close
// the handle.
HKEY CreateKey(HKEY parent, const char* name) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, kProductAccess, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return nullptr;
    return key;
}
}  // namespace

bool CUIPublic::IsKSV() {
    CUIPublic* hub = Instance();
    if (!hub) return true;
    {
        std::lock_guard<std::mutex> guard(hub->m_stateLock);
        // -1 stands for "not read yet". GetInt also gives -1 for an absent key, so in that case
        // the answer is false and the configuration is asked again next time; 0 and 1 are kept
        // from then on.
        if (hub->m_isKsv != -1) return hub->m_isKsv == 1;
    }
    int value = -1;
    {
        // ConfigLocked needs this lock. It is released before m_stateLock is taken again below, so
        // the two are not nested.
        std::lock_guard<std::recursive_mutex> guard(ConfigLock());
        CBPIniParser* config = hub->ConfigLocked();
        if (!config) return true;
        value = config->GetInt(QStringLiteral("IsKSV"), QStringLiteral("Public"));
    }
    std::lock_guard<std::mutex> guard(hub->m_stateLock);
    hub->m_isKsv = value;
    return value == 1;
}

// Walks down one key at a time, creating what is absent, and closes each parent once the child is
// open; a child handle stays valid without its parent. The caller closes the returned key.
HKEY CUIPublic::OpenProductRegKey() {
    HKEY software = CreateKey(HKEY_CURRENT_USER, "software");
    if (!software) return nullptr;
    HKEY vendor = CreateKey(software, "Varnok");
    RegCloseKey(software);
    if (!vendor) return nullptr;
    HKEY product = CreateKey(vendor, IsKSV() ? "Varnok Diskwright" : "Varnok Diskmend");
    RegCloseKey(vendor);
    return product;
}

HKEY CUIPublic::CreateProductRegSubKey(const char* subKey) {
    HKEY product = OpenProductRegKey();
    if (!product) return nullptr;
    // A null or empty name gives null, so the readers and writers below cannot touch values of the
    // product key itself.
    HKEY key = (subKey && *subKey) ? CreateKey(product, subKey) : nullptr;
    RegCloseKey(product);
    return key;
}

bool CUIPublic::WriteRegString(const char* subKey, const char* valueName, const char* text) {
    if (!text) return false;
    HKEY key = CreateProductRegSubKey(subKey);
    if (!key) return false;
    const LSTATUS status = RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                          static_cast<DWORD>(std::strlen(text)));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

bool CUIPublic::WriteRegDword(const char* subKey, const char* valueName, int value) {
    HKEY key = CreateProductRegSubKey(subKey);
    if (!key) return false;
    // The bit pattern is kept: -1 is stored as 0xFFFFFFFF, and ReadRegDword casts it back to -1.
    const DWORD data = static_cast<DWORD>(value);
    const LSTATUS status =
        RegSetValueExA(key, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

// The sub key is opened through CreateProductRegSubKey, so even a read creates it when absent. A
// value longer than four bytes makes the query fail and gives the default.
int CUIPublic::ReadRegDword(const char* subKey, const char* valueName, int defaultValue) {
    HKEY key = CreateProductRegSubKey(subKey);
    if (!key) return defaultValue;
    DWORD data = 0;  // a shorter value leaves no stray bytes
    DWORD size = sizeof data;
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(&data), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? static_cast<int>(data) : defaultValue;
}

std::string CUIPublic::ReadRegString(const char* subKey, const char* valueName, const char* defaultText) {
    std::string result = defaultText ? defaultText : "";
    if (!subKey || !valueName) return result;
    HKEY key = CreateProductRegSubKey(subKey);
    if (!key) return result;
    DWORD type = 0;
    DWORD size = 0;
    // The first query asks only for the size. A value of 1 MiB (1048576 bytes) or more is not read
    // and the default stands.
    if (RegQueryValueExA(key, valueName, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size < (1u << 20)) {
        // The extra byte ends the text even when the stored value has no closing zero, as with
        // WriteRegString, which stores "abc" as three bytes.
        std::vector<char> buffer(size + 1, '\0');
        DWORD got = size;
        if (RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &got) ==
            ERROR_SUCCESS) {
            // If the value grew after the size query, the second query fails and the default
            // stays. On success the text ends at its first zero byte.
            buffer[qMin(got, size)] = '\0';
            result = buffer.data();
        }
    }
    RegCloseKey(key);
    return result;
}

// Returns the registry status, 0 for success; on failure the tag is empty. The buffer is zeroed
// and one byte larger than the size offered, so the text is ended within it.
int ReadOemTag(std::string& tag) {
    tag.clear();
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\VARNOK\\KSV\\Version", 0, KEY_READ, &key);
    if (status != ERROR_SUCCESS) return status;
    char buffer[261] = {};
    DWORD size = 260;
    DWORD type = 0;
    status = RegQueryValueExA(key, "OEM", nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(key);
    if (status == ERROR_SUCCESS) tag.assign(buffer, strnlen(buffer, 259));
    return status;
}

bool IsOemTag(const char* tag, bool prefix) {
    if (!tag) return false;
    std::string oem;
    ReadOemTag(oem);
    // Without a tag nothing matches, not even an empty prefix.
    if (oem.empty()) return false;
    // Case-sensitive: the tag "MainLand2" matches the prefix "MainLand", but "mainland" does not.
    // A stored tag shorter than the prefix compares unequal.
    if (prefix) return oem.compare(0, std::strlen(tag), tag) == 0;
    return oem == tag;
}
