// The BCD store guard: whether the system boots through a BCD store, whether a partition
// holds a store file, and an exclusive lock on that file while its partition is changed.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <mutex>
#include <string>

#include <platform/WinFile.h>
#include <platform/WinHost.h>
#include <platform/WinRegistry.h>

#include "BootFixer.h"

namespace {

struct BcdState {
    // Functions that touch the fields below hold this lock for their whole body or from the first
    // access on.
    std::mutex lock;
    bool initialised = false;
    bool vistaBoot = false;
    std::map<char, int> lockedFiles;  // drive letter -> descriptor holding the lock
};

BcdState& State() {
    static BcdState state;
    return state;
}

// Tried in this order, so a partition that has both files is represented by the first.
const char* const kStoreFiles[] = {"\\Boot\\BCD", "\\EFI\\Microsoft\\Boot\\BCD"};

bool ValidLetter(int partition) { return std::isalpha(partition) != 0; }

// The Linux path of the partition's store file, or empty.
std::string StoreFileOf(int partition) {
    if (!ValidLetter(partition)) return {};
    for (const char* tail : kStoreFiles) {
        // The letter is put in upper case: 'c' gives "C:\Boot\BCD" on the first pass.
        std::string windowsPath = std::string(1, static_cast<char>(std::toupper(partition))) + ":" + tail;
        DWORD attributes = GetFileAttributesA(windowsPath.c_str());
        // A missing file and a directory of that name are treated alike: the next candidate is
        // tried. The same happens when the path cannot be resolved below.
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        std::string linuxPath;
        if (platform::ResolveWindowsPath(windowsPath, &linuxPath)) return linuxPath;
    }
    return {};
}

}  // namespace

bool Bcd_Init(void* /*context*/) {
    BcdState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    OSVERSIONINFOEXA version{};
    version.dwOSVersionInfoSize = sizeof(version);
    s.initialised = GetVersionExA(&version) != 0;
    // Major version 6 is Windows Vista, the first to boot through a BCD store. When the version
    // query fails this stays false.
    s.vistaBoot = s.initialised && version.dwMajorVersion >= 6;
    return s.initialised;
}

bool Bcd_IsVistaBoot() {
    BcdState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.initialised && s.vistaBoot;
}

bool Bcd_IsUsingBcdFile() {
    HKEY key = nullptr;
    // Windows loads the system's BCD store under this registry key. Any failure to open it, not
    // just a missing key, gives true.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "BCD00000000", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return true;
    RegCloseKey(key);
    return false;
}

bool Bcd_IsBcdPartition(int partition) { return !StoreFileOf(partition).empty(); }

bool Bcd_LockBcdFile(int partition) {
    std::string path = StoreFileOf(partition);
    if (path.empty()) return false;
    BcdState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    char letter = static_cast<char>(std::toupper(partition));
    // One descriptor is kept per letter. A second entry would overwrite the first and leave nobody
    // able to close it, so a repeated lock is refused.
    if (s.lockedFiles.count(letter)) return false;
    // O_CLOEXEC keeps a started program from inheriting the descriptor and with it the lock;
    // O_NOFOLLOW makes the open fail if the last path component is a symbolic link.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    // LOCK_NB returns at once when another holder has the file, instead of waiting with the state
    // lock held. The lock is advisory: it stops only those who also use flock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    // The descriptor must stay open, since closing it would release the lock.
    s.lockedFiles[letter] = fd;
    return true;
}

bool Bcd_UnlockBcdFile(int partition) {
    BcdState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // Found by letter alone, without looking for the store file again, so the lock can be released
    // even if the file has gone meanwhile.
    auto it = s.lockedFiles.find(static_cast<char>(std::toupper(partition)));
    if (it == s.lockedFiles.end()) return false;
    ::flock(it->second, LOCK_UN);
    ::close(it->second);
    s.lockedFiles.erase(it);
    return true;
}

void Bcd_Uninit() {
    BcdState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    for (auto& entry : s.lockedFiles) {
        ::flock(entry.second, LOCK_UN);
        ::close(entry.second);
    }
    s.lockedFiles.clear();
    s.initialised = false;
}
