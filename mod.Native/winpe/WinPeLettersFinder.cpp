/*
 * Decides whether a volume holds an installed Windows that regards this very volume as its system
 * drive. A candidate folder passes three tests in order: the expected files exist, the SystemRoot
 * text in its SOFTWARE hive names that folder, and the MountedDevices entry for SystemRoot's
 * letter in its SYSTEM hive matches m_key. Call TryWindowsFolder first, then StartFind, then
 * NextWindowsFolder until it returns false; that search leaves WINDOWS out.
 */
#include "WinPeLettersFinder.h"

#include <cstring>
#include <vector>

#include <HiveAccess.h>
#include <platform/WinRegistry.h>

#include "SystemFileText.h"
#include "WinPeLettersCrc64.h"

namespace {

const char16_t* const kWindowsFiles[] = {
    u"\\system",
    u"\\system32\\drivers",
    u"\\System32\\ntoskrnl.exe",
    u"\\System32\\config\\SAM",
    u"\\System32\\config\\SOFTWARE",
    u"\\System32\\config\\SYSTEM",
    u"\\System32\\config\\SECURITY",
    u"\\System32\\config\\DEFAULT",
};

bool IsLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

// An open hive of the offline-hive library, closed on every way out.
class CHive {
public:
    explicit CHive(const std::u16string& file) {
        // Reset on failure, so that Get reports no hive and the destructor has nothing to close.
        if (RegAPI::OpenHiveW(file.c_str(), &m_hive, false) != 0) m_hive = nullptr;
    }
    ~CHive() {
        if (m_hive) RegAPI::CloseHive(&m_hive);
    }
    CHive(const CHive&) = delete;
    CHive& operator=(const CHive&) = delete;
    HANDLE Get() const { return m_hive; }

private:
    HANDLE m_hive = nullptr;
};

}  // namespace

bool IsWindowsDirectory(const std::u16string& folder) {
    if (folder.empty()) return false;
    for (const char16_t* tail : kWindowsFiles)
        if (GetFileAttributesW((folder + tail).c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    return true;
}

bool ReadOfflineSystemRoot(const std::u16string& windowsFolder, std::u16string* systemRoot) {
    CHive hive(windowsFolder + u"\\System32\\config\\SOFTWARE");
    if (!hive.Get()) return false;
    HKEY key = nullptr;
    if (RegAPI::RegOpenKeyExW(hive.Get(), u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_ALL_ACCESS,
                              &key) != 0 ||
        !key)
        return false;
    // One character more than the 1024 bytes offered, so the text ends in a null even when the
    // value fills them.
    char16_t buffer[513] = {};
    DWORD size = 1024, type = REG_NONE;
    const LONG status =
        RegAPI::RegQueryValueExW(key, u"SystemRoot", nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
    // The key has to go before the hive it belongs to, which closes when this function returns.
    RegAPI::RegCloseKey(key);
    if (status != 0 || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    *systemRoot = sysfiles::FromBuffer(buffer, size / 2);
    return true;
}

COfflineWindowsFinder::COfflineWindowsFinder(const VolumeKey& key, const std::u16string& root)
    : m_key(key), m_root(root), m_rootLength(root.size()) {}

COfflineWindowsFinder::~COfflineWindowsFinder() { CloseFind(); }

void COfflineWindowsFinder::CloseFind() {
    if (m_find != INVALID_HANDLE_VALUE) FindClose(m_find);
    m_find = INVALID_HANDLE_VALUE;
}

bool COfflineWindowsFinder::TryWindowsFolder(std::u16string* hivePath) {
    // The name is appended directly, so m_root has to end in a backslash.
    const std::u16string folder = m_root + u"WINDOWS";
    if (!IsWindowsDirectory(folder) || !IsInstalledWindows(folder, u"WINDOWS")) return false;
    *hivePath = folder + u"\\System32\\config\\SYSTEM";
    return true;
}

bool COfflineWindowsFinder::StartFind() {
    CloseFind();
    m_find = FindFirstFileW((m_root + u"*").c_str(), &m_entry);
    return m_find != INVALID_HANDLE_VALUE;
}

bool COfflineWindowsFinder::NextWindowsFolder(std::u16string* hivePath) {
    while (m_find != INVALID_HANDLE_VALUE) {
        // m_entry holds an entry not yet examined, either from StartFind or from the advance at
        // the end of the previous round.
        const std::u16string name = sysfiles::FromBuffer(m_entry.cFileName, MAX_PATH);
        const DWORD attributes = m_entry.dwFileAttributes;
        bool found = false;
        // Encrypted folders, reparse points and names longer than 12 characters are passed over,
        // and WINDOWS is left to TryWindowsFolder.
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(attributes & (FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_REPARSE_POINT)) && !name.empty() &&
            name[0] != u'.' && name.size() <= 12 && !sysfiles::SameTextNoCase(name, u"WINDOWS")) {
            const std::u16string folder = m_root + name;
            if (IsWindowsDirectory(folder) && IsInstalledWindows(folder, name)) {
                *hivePath = folder + u"\\System32\\config\\SYSTEM";
                found = true;
            }
        }
        // Advances before returning, so the next call goes on with the following entry. A match in
        // the last entry is still reported, because found outlives the closed search.
        if (!FindNextFileW(m_find, &m_entry)) CloseFind();
        if (found) return true;
    }
    return false;
}

bool COfflineWindowsFinder::IsInstalledWindows(const std::u16string& folder, const std::u16string& folderName) const {
    std::u16string systemRoot;
    if (!ReadOfflineSystemRoot(folder, &systemRoot) || systemRoot.size() <= 3) return false;
    // Drops the drive part: "D:\WINNT" leaves "WINNT" to compare with the folder, and D is the
    // letter looked up in MountedDevices.
    if (!sysfiles::SameTextNoCase(systemRoot.substr(3), folderName)) return false;
    // The drive letter read from the hive becomes part of a value name: a letter only.
    if (!IsLetter(systemRoot[0]) || systemRoot[1] != u':') return false;
    CHive system(folder + u"\\System32\\config\\SYSTEM");
    return system.Get() && CheckMountedDeviceSignature(system.Get(), Upper(systemRoot[0]));
}

bool COfflineWindowsFinder::CheckMountedDeviceSignature(void* systemHive, char16_t letter) const {
    HKEY key = nullptr;
    if (RegAPI::RegOpenKeyExW(systemHive, u"SYSTEM\\MountedDevices", 0, KEY_ALL_ACCESS, &key) != 0 || !key)
        return false;
    const std::u16string name = std::u16string(u"\\DosDevices\\") + letter + u":";
    uint8_t data[24] = {};
    DWORD size = sizeof data, type = REG_BINARY;
    const LONG status = RegAPI::RegQueryValueExW(key, name.c_str(), nullptr, &type, data, &size);
    RegAPI::RegCloseKey(key);
    if (status != 0) return false;
    // An MBR entry is a 4-byte disk signature and an 8-byte partition offset, the same pair that
    // m_key holds for such a volume. Data that is neither this nor the GPT form below, such as a
    // device path, does not match.
    if (size == 12) {
        uint32_t signature;
        uint64_t offset;
        std::memcpy(&signature, data, 4);
        std::memcpy(&offset, data + 4, 8);
        return signature == m_key.first && offset == m_key.second;
    }
    // A Windows on a GPT disk names its system volume by partition GUID.
    if (size == 24 && std::memcmp(data, "DMIO:ID:", 8) == 0)
        return m_key.first == 0 && m_key.second == ComputeCrc64(data + 8, 16);
    return false;
}
